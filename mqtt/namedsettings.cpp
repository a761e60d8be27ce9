// The network output's settings one at a time, by the names of their rows.
#include <cstdlib>

#include "mqtt/settings.h"
#include "store/settings.h"

namespace {

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Accepts only plain digits, at most nine of them, so atol cannot overflow a long. An empty text,
// a sign or a space fails. With the range 1 to 65535, "65536" fails and "443" passes.
bool IsNumberIn(const std::string& text, long low, long high) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) return false;
  const long v = std::atol(text.c_str());
  return v >= low && v <= high;
}

}  // namespace

// Loads the whole settings on each call and matches the name without regard to case. An unknown
// name returns false and leaves *value untouched. PASSWORD always reads back as empty, so the
// stored secret never leaves through this path.
bool GetMqttSettingByName(const std::string& raw_name, std::string* value) {
  const std::string name = Upper(raw_name);
  const MqttSettings s = LoadMqttSettings();
  if (name == "ENABLED") *value = s.enabled ? "1" : "0";
  else if (name == "HOST") *value = s.host;
  else if (name == "PORT") *value = std::to_string(s.port);
  else if (name == "TLS") *value = s.tls ? "1" : "0";
  else if (name == "CAFILE") *value = s.ca_file;
  else if (name == "USERNAME") *value = s.username;
  else if (name == "PASSWORD") *value = "";
  else if (name == "CLIENTID") *value = s.client_id;
  else if (name == "STATION") *value = s.station;
  else if (name == "TOPIC") *value = s.topic;
  else if (name == "PAYLOAD") *value = s.json ? "JSON" : "RAW";
  else if (name == "QOS") *value = std::to_string(s.qos);
  else if (name == "RETAIN") *value = s.retain ? "1" : "0";
  else if (name == "OUTBOXMB") *value = std::to_string(s.outbox_mb);
  else if (name == "PORTS") *value = s.ports;
  else if (name == "COMMANDPORTS") *value = s.command_ports;
  else return false;
  return true;
}

// Checks the value against the named setting's rules, then writes it as one row under kMqttGroup
// with the upper-cased name. An unknown name fails before anything is stored, so no stray rows
// appear.
Result SetMqttSettingByName(const std::string& raw_name, const std::string& value) {
  const std::string name = Upper(raw_name);
  std::string problem;
  // QOS is held to 0 or 1 here, like the on/off switches.
  if (name == "ENABLED" || name == "TLS" || name == "RETAIN" || name == "QOS") {
    if (value != "0" && value != "1") return Result::Failed(name + " takes 0 or 1.");
  } else if (name == "PORT") {
    if (!IsNumberIn(value, 1, 65535)) return Result::Failed("PORT takes a number from 1 to 65535.");
  } else if (name == "OUTBOXMB") {
    // The upper bound 1 << 20 is 1048576 megabytes.
    if (!IsNumberIn(value, 1, 1 << 20)) return Result::Failed("OUTBOXMB takes a number of megabytes from 1.");
  } else if (name == "PAYLOAD") {
    if (Upper(value) != "RAW" && Upper(value) != "JSON") return Result::Failed("PAYLOAD takes RAW or JSON.");
  } else if (name == "PORTS" || name == "COMMANDPORTS") {
    if (!MqttValidPortList(value, &problem)) return Result::Failed(problem);
  } else if (name == "PASSWORD") {
    // Through the settings, so that it is stored protected.
    MqttSettings s = LoadMqttSettings();
    s.password = value;
    return SaveMqttSettings(s);
  } else if (name != "HOST" && name != "CAFILE" && name != "USERNAME" && name != "CLIENTID" &&
             name != "STATION" && name != "TOPIC") {
    return Result::Failed("there is no network setting \"" + raw_name + "\".");
  }
  // PAYLOAD is stored upper-cased, so "json" is kept as "JSON"; every other value is stored as
  // given.
  return SetProgram_SQLINI_like(kMqttGroup, name.c_str(), name == "PAYLOAD" ? Upper(value).c_str() : value.c_str());
}

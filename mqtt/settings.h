// The network output's settings: the rows of SMX_INI_LIKE with prop_group "MQTT", which
// the Network (MQTT) dialog, the automation server and deployment scripts write alike.
// The password is kept protected for the machine (PASSWORD holds "DPAPI:" and the
// protected bytes in base64); a clear-text value written by a script is taken once and
// stored protected in its place.
#pragma once

#include <functional>
#include <string>

#include "core/result.h"

constexpr const char* kMqttGroup = "MQTT";
constexpr const char* kMqttDefaultTopic = "serimux/$STATION/$PORT";

struct MqttSettings {
  bool enabled = false;
  std::string host;
  int port = 1883;
  bool tls = false;
  std::string ca_file;  // empty: the server's certificate is checked against the Windows store
  std::string username;
  std::string password;  // clear text, in memory only
  std::string client_id;  // empty: "serimux-<station>"
  std::string station;    // the name records go out under; empty: the computer's name
  std::string topic = kMqttDefaultTopic;
  bool json = false;  // PAYLOAD: RAW or JSON
  int qos = 1;
  bool retain = false;
  int outbox_mb = 64;
  std::string ports = "*";
  std::string command_ports;

  bool operator==(const MqttSettings& o) const;
  bool operator!=(const MqttSettings& o) const { return !(*this == o); }
};

// Protecting and unprotecting the password: the platform's data-protection service,
// installed by app/. Without one (tests, native builds) the password is kept as written.
struct MqttSecretCodec {
  std::function<bool(const std::string& clear, std::string* sealed)> protect;
  std::function<bool(const std::string& sealed, std::string* clear)> unprotect;
};
void SetMqttSecretCodec(MqttSecretCodec codec);

// Reads the MQTT rows; missing rows give the defaults, values out of range their
// nearest allowed value. A clear-text password is stored protected (when a codec is
// installed). A stored password that cannot be unprotected (another machine's) is
// reported in *problem and read as empty.
MqttSettings LoadMqttSettings(std::string* problem = nullptr);
// The same, with the rows read by read(key, default) rather than on the store's main
// connection: the network thread keeps a read-only connection of its own for them, so
// that it never queries the connection the windows and the readers share. (A clear-text
// password is still sealed through the store.)
using MqttRowReader = std::function<std::string(const char* key, const char* default_text)>;
MqttSettings LoadMqttSettings(std::string* problem, const MqttRowReader& read);
// Writes every row, the password protected.
Result SaveMqttSettings(const MqttSettings& settings);

// Whether a port list ("*", or numbers and names such as "5,7,KBD1" or "COM5; KBD2")
// names the slot.
bool MqttPortListed(const std::string& list, int slot);
// A port list as the user wrote it, or why not ("COMX is not a port").
bool MqttValidPortList(const std::string& list, std::string* problem);

// Topics that follow from the record topic's template: the station's status ("online",
// "offline") with the port's level as "status"; a port's commands below its record topic,
// and the filter that takes every port's commands (empty when the template names no
// port: then commands cannot say which port they are for).
std::string MqttStatusTopic(const MqttSettings& settings, const std::string& station);
std::string MqttCommandTopic(const MqttSettings& settings, const std::string& station, int slot);
std::string MqttCommandFilter(const MqttSettings& settings, const std::string& station);
// A computer name as a topic level: '/', '+' and '#' would make it several, or a wildcard.
std::string MqttTopicLevel(const std::string& name);

// The protected form of the password, base64 of the sealed bytes behind "DPAPI:".
std::string MqttBase64(const std::string& bytes);
bool MqttUnbase64(const std::string& text, std::string* bytes);

// One setting by its row name (HOST, PORTS, ...), as scripts see it through the
// automation server. Reading PASSWORD gives "" (it is never handed out); false for a
// name that is not a setting.
bool GetMqttSettingByName(const std::string& name, std::string* value);
// Writes one setting after checking its value; the password is stored protected.
Result SetMqttSettingByName(const std::string& name, const std::string& value);

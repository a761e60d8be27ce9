/*
 * Loads and saves the MQTT settings rows, turns port lists into slots, and derives the status and
 * command topics from the record topic's template. Every row is read through Read, which uses the
 * reader that LoadMqttSettings(problem, read) installs on the calling thread for the length of
 * that call, and otherwise the store's main connection. The password goes between clear text in
 * memory and kSealedPrefix plus base64 of the codec's sealed bytes in the row; the codec is shared
 * under a mutex and copied out before use.
 */
#include "mqtt/settings.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/portrecord.h"
#include "mqtt/packets.h"
#include "mqtt/payload.h"
#include "store/settings.h"

namespace {

// LoadMqttSettings compares and strips this prefix by its length, 6, written as a literal there,
// so the prefix cannot change length alone.
constexpr const char* kSealedPrefix = "DPAPI:";

std::mutex g_codec_mutex;
MqttSecretCodec g_codec;

// A copy, so protect and unprotect run without the mutex held; a SetMqttSecretCodec during a load
// or save does not change the codec already taken.
MqttSecretCodec Codec() {
  std::lock_guard<std::mutex> lock(g_codec_mutex);
  return g_codec;
}

// The rows as the store reads them, on the main connection.
std::string StoreRow(const char* key, const char* default_text) {
  char value[2048];
  GetProgram_SQLINI_like(kMqttGroup, key, value, default_text);
  return value;
}

// Points at the reader only while a LoadMqttSettings call is running, through its Using guard;
// thread_local, so one thread's load never reads through another's reader. An empty reader, as the
// one-argument overload passes, falls back to StoreRow.
thread_local const MqttRowReader* t_reader = nullptr;

std::string Read(const char* key, const char* default_text) {
  return t_reader && *t_reader ? (*t_reader)(key, default_text) : StoreRow(key, default_text);
}

// An empty or non-numeric row gives the default, "12abc" reads as 12, and values outside [low,
// high] are clamped: PORT "70000" gives 65535, QOS "2" gives 1.
int ReadInt(const char* key, int default_value, int low, int high) {
  const std::string text = Read(key, "");
  if (text.empty()) return default_value;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str()) return default_value;
  if (v < low) v = low;
  if (v > high) v = high;
  return static_cast<int>(v);
}

std::string Trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// One entry of a port list as a slot: "5" and "COM5" are COM5, "KBD1" the first
// keyboard device; 0 when it names no port.
int EntrySlot(const std::string& entry) {
  // "kbd2" becomes "KBD2", base kFirstKbdSlot - 1 and n 2, so slot kFirstKbdSlot + 1; "5" has no
  // prefix, keeps base 0 and gives slot 5.
  std::string e = Upper(Trimmed(entry));
  int base = 0;
  if (e.compare(0, 3, "COM") == 0) {
    e = e.substr(3);
  } else if (e.compare(0, 3, "KBD") == 0) {
    e = e.substr(3);
    base = kFirstKbdSlot - 1;
  }
  // At most three digits, so atoi cannot overflow; "COM" alone, "COM0" and "0" all give 0.
  if (e.empty() || e.size() > 3 || e.find_first_not_of("0123456789") != std::string::npos) return 0;
  const int n = std::atoi(e.c_str());
  const int slot = base + n;
  if (n < 1) return 0;
  if (base == 0 && slot > kLastComSlot) return 0;
  if (base != 0 && slot > kLastSlot) return 0;
  return slot;
}

template <typename Visit>
bool ForEachEntry(const std::string& list, Visit visit) {
  size_t start = 0;
  // The <= visits the text after a trailing separator as well; it trims to empty and is skipped,
  // so "" and "5," both pass without a visit to an empty entry.
  while (start <= list.size()) {
    size_t end = list.find_first_of(",;", start);
    if (end == std::string::npos) end = list.size();
    const std::string entry = Trimmed(list.substr(start, end - start));
    // A visit returning false stops the walk, and ForEachEntry then returns false.
    if (!entry.empty() && !visit(entry)) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

// The clear-text password is compared too, so changing only the password makes two settings
// differ.
bool MqttSettings::operator==(const MqttSettings& o) const {
  return enabled == o.enabled && host == o.host && port == o.port && tls == o.tls &&
         ca_file == o.ca_file && username == o.username && password == o.password &&
         client_id == o.client_id && station == o.station && topic == o.topic && json == o.json && qos == o.qos &&
         retain == o.retain && outbox_mb == o.outbox_mb && ports == o.ports &&
         command_ports == o.command_ports;
}

void SetMqttSecretCodec(MqttSecretCodec codec) {
  std::lock_guard<std::mutex> lock(g_codec_mutex);
  g_codec = std::move(codec);
}

MqttSettings LoadMqttSettings(std::string* problem) { return LoadMqttSettings(problem, MqttRowReader()); }

MqttSettings LoadMqttSettings(std::string* problem, const MqttRowReader& read) {
  struct Using {
    // The destructor clears t_reader even when a read throws, so a later load on this thread
    // cannot reach a reader that is gone.
    explicit Using(const MqttRowReader& r) { t_reader = &r; }
    ~Using() { t_reader = nullptr; }
  } using_reader(read);
  MqttSettings s;
  s.enabled = ReadInt("ENABLED", 0, 0, 1) == 1;
  s.host = Trimmed(Read("HOST", ""));
  s.port = ReadInt("PORT", 0, 0, 65535);
  s.tls = ReadInt("TLS", 0, 0, 1) == 1;
  // 0 means the row was missing, blank or "0"; TLS is already read, so the default is 8883 with
  // TLS and 1883 without.
  if (s.port == 0) s.port = s.tls ? 8883 : 1883;
  s.ca_file = Trimmed(Read("CAFILE", ""));
  s.username = Read("USERNAME", "");
  s.client_id = Trimmed(Read("CLIENTID", ""));
  s.station = Trimmed(Read("STATION", ""));
  s.topic = Trimmed(Read("TOPIC", kMqttDefaultTopic));
  // A TOPIC row of blanks trims to empty and must not yield an empty topic.
  if (s.topic.empty()) s.topic = kMqttDefaultTopic;
  // Any value other than JSON, in any letter case, means raw.
  s.json = Upper(Trimmed(Read("PAYLOAD", "RAW"))) == "JSON";
  s.qos = ReadInt("QOS", 1, 0, 1);
  s.retain = ReadInt("RETAIN", 0, 0, 1) == 1;
  s.outbox_mb = ReadInt("OUTBOXMB", 64, 1, 1 << 20);
  s.ports = Trimmed(Read("PORTS", "*"));
  s.command_ports = Trimmed(Read("COMMANDPORTS", ""));

  const std::string stored = Read("PASSWORD", "");
  const MqttSecretCodec codec = Codec();
  // Any failure here (no unprotect, bad base64, unprotect refusing) leaves the password empty and
  // the row as it was.
  if (stored.compare(0, 6, kSealedPrefix) == 0) {
    std::string sealed;
    if (!codec.unprotect || !MqttUnbase64(stored.substr(6), &sealed) ||
        !codec.unprotect(sealed, &s.password)) {
      s.password.clear();
      if (problem)
        *problem = "The MQTT password stored in velmora.db cannot be read on this computer: "
                   "enter it again in Output > Network (MQTT).";
    }
  } else {
    s.password = stored;
    // A password a script wrote in clear text is kept readable no longer than this.
    std::string sealed;
    // An empty password is not sealed; with no codec, or when protect fails, the row keeps the
    // clear text and the next load tries again.
    if (!stored.empty() && codec.protect && codec.protect(stored, &sealed))
      SetProgram_SQLINI_like(kMqttGroup, "PASSWORD", (kSealedPrefix + MqttBase64(sealed)).c_str());
  }
  return s;
}

Result SaveMqttSettings(const MqttSettings& s) {
  std::string password = s.password;
  const MqttSecretCodec codec = Codec();
  std::string sealed;
  // Sealing comes before any write, so a protect failure returns with no row changed.
  if (!password.empty() && codec.protect) {
    if (!codec.protect(password, &sealed))
      return Result::Failed("The password could not be protected for this computer.");
    password = kSealedPrefix + MqttBase64(sealed);
  }
  const std::pair<const char*, std::string> rows[] = {
      {"ENABLED", s.enabled ? "1" : "0"},
      {"HOST", s.host},
      {"PORT", std::to_string(s.port)},
      {"TLS", s.tls ? "1" : "0"},
      {"CAFILE", s.ca_file},
      {"USERNAME", s.username},
      {"PASSWORD", password},
      {"CLIENTID", s.client_id},
      {"STATION", s.station},
      {"TOPIC", s.topic},
      {"PAYLOAD", s.json ? "JSON" : "RAW"},
      {"QOS", std::to_string(s.qos)},
      {"RETAIN", s.retain ? "1" : "0"},
      {"OUTBOXMB", std::to_string(s.outbox_mb)},
      {"PORTS", s.ports},
      {"COMMANDPORTS", s.command_ports},
  };
  // The first failing write returns its Result; rows before it stay written.
  for (const auto& row : rows) {
    Result r = SetProgram_SQLINI_like(kMqttGroup, row.first, row.second.c_str());
    if (!r) return r;
  }
  return Result::Ok();
}

bool MqttPortListed(const std::string& list, int slot) {
  // An entry that names no port gives slot 0: it must not list slot 0.
  if (!IsValidSlot(slot)) return false;
  bool found = false;
  // Returning !found stops the walk at the first match; "*" lists every valid slot.
  ForEachEntry(list, [&](const std::string& entry) {
    if (entry == "*" || EntrySlot(entry) == slot) found = true;
    return !found;
  });
  return found;
}

bool MqttValidPortList(const std::string& list, std::string* problem) {
  // The first entry that is neither "*" nor a port names the problem and stops the walk.
  return ForEachEntry(list, [&](const std::string& entry) {
    if (entry == "*" || EntrySlot(entry) != 0) return true;
    if (problem) *problem = "\"" + entry + "\" is not a port (write COM5 or 5, KBD1, or *).";
    return false;
  });
}

std::string MqttTopicLevel(const std::string& name) {
  std::string level = name;
  for (char& c : level)
    if (c == '/' || c == '+' || c == '#') c = '_';
  return level;
}

namespace {
bool NamesPort(const std::string& topic_template) {
  const std::string t = Upper(topic_template);
  return t.find("$PORT") != std::string::npos || t.find("$COMPORT") != std::string::npos;
}
}  // namespace

std::string MqttStatusTopic(const MqttSettings& settings, const std::string& station) {
  // Without a port placeholder, "plant/$STATION" becomes "plant/<station>/status".
  if (!NamesPort(settings.topic)) return MqttExpandTopic(settings.topic, station, "", 0) + "/status";
  // The port's level becomes "status": serimux/<station>/COM5 gives serimux/<station>/status.
  std::string t = settings.topic;
  for (const char* token : {"$COMPORT", "$PORT"}) {
    size_t at;
    std::string u = Upper(t);
    // The search runs on an upper-cased copy because placeholders ignore letter case, and the copy
    // is rebuilt after each replace so its positions match t again.
    while ((at = u.find(token)) != std::string::npos) {
      t.replace(at, strlen(token), "status");
      u = Upper(t);
    }
  }
  return MqttExpandTopic(t, station, "status", 0);
}

std::string MqttCommandTopic(const MqttSettings& settings, const std::string& station, int slot) {
  // A port's command topic is its record topic with "/command" appended, e.g.
  // "serimux/<station>/COM5/command".
  return MqttExpandTopic(settings.topic, station, GetDeviceDisplayName(slot), slot) + "/command";
}

std::string MqttCommandFilter(const MqttSettings& settings, const std::string& station) {
  if (!NamesPort(settings.topic)) return "";
  std::string t = settings.topic;
  for (const char* token : {"$COMPORT", "$PORT"}) {
    size_t at;
    std::string u = Upper(t);
    while ((at = u.find(token)) != std::string::npos) {
      t.replace(at, strlen(token), "+");
      u = Upper(t);
    }
  }
  // The placeholders become '+', which must be a whole level: "x/COM$COMPORT" gives
  // "x/COM+/command", an invalid filter, so "" is returned.
  const std::string filter = MqttExpandTopic(t, station, "+", 0) + "/command";
  return MqttValidTopicFilter(filter) ? filter : "";
}

std::string MqttBase64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Each group of three bytes becomes four digits, six bits at a time from the high end.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  // A tail of one byte gives two digits and "==", of two bytes three digits and "="; "ab" gives
  // "YWI=".
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool MqttUnbase64(const std::string& text, std::string* bytes) {
  bytes->clear();
  unsigned v = 0;
  int bits = 0;
  size_t pad = 0;
  for (char c : text) {
    int d;
    if (c >= 'A' && c <= 'Z') d = c - 'A';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
    else if (c >= '0' && c <= '9') d = c - '0' + 52;
    else if (c == '+') d = 62;
    else if (c == '/') d = 63;
    else if (c == '=') { ++pad; continue; }
    else return false;
    if (pad) return false;  // nothing after the padding
    // Six bits come in per digit and a byte goes out as soon as eight are held; the bits the
    // padding leaves over are dropped.
    v = (v << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes->push_back(static_cast<char>((v >> bits) & 0xFF));
    }
  }
  // The length and padding count are checked only at the end, so on false *bytes may hold the
  // bytes decoded so far.
  return (text.size() % 4) == 0 && pad <= 2;
}

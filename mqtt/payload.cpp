#include "mqtt/payload.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool TokenAt(const std::string& text, size_t at, const std::string& token) {
  if (text.size() - at < token.size()) return false;
  for (size_t i = 0; i < token.size(); ++i) {
    if (AsciiUpper(text[at + i]) != token[i]) return false;
  }
  return true;
}

// Rounds toward minus infinity: a moment before 1970 belongs to the day it falls in,
// not to the one after.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct CivilDate {
  int64_t year;
  unsigned month, day;
};

// Days since 1970-01-01 to a date of the Gregorian calendar, also before 1582. The year
// is counted from March, so the leap day is the last day of its year, and in eras of
// 400 years (146097 days), which repeat exactly.
CivilDate CivilFromDays(int64_t days) {
  days += 719468;  // 1970-01-01 counted from 0000-03-01
  const int64_t era = FloorDiv(days, 146097);
  const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);                 // 0..146096
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;  // 0..399
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned march_month = (5 * day_of_year + 2) / 153;  // 0 for March .. 11 for February
  CivilDate date;
  date.day = day_of_year - (153 * march_month + 2) / 5 + 1;
  date.month = march_month < 10 ? march_month + 3 : march_month - 9;
  date.year = static_cast<int64_t>(year_of_era) + era * 400 + (date.month <= 2 ? 1 : 0);
  return date;
}

}  // namespace

std::string MqttExpandTopic(const std::string& topic_template, const std::string& station,
                            const std::string& port, int slot) {
  // Longest first, should a name ever start another one.
  const std::pair<std::string, std::string> placeholders[] = {
      {"$STATION", station}, {"$COMPORT", std::to_string(slot)}, {"$PORT", port}};
  std::string topic;
  for (size_t at = 0; at < topic_template.size();) {
    const std::pair<std::string, std::string>* found = nullptr;
    if (topic_template[at] == '$') {
      for (const auto& placeholder : placeholders) {
        if (TokenAt(topic_template, at, placeholder.first)) {
          found = &placeholder;
          break;
        }
      }
    }
    if (found) {
      topic += found->second;  // never read again: a station named "$PORT" stays so
      at += found->first.size();
    } else {
      topic += topic_template[at++];
    }
  }
  return topic;
}

// Lower-case hex in \u00xx, as JSON.stringify writes control characters.
std::string MqttJsonString(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string json;
  json.reserve(bytes.size() + 2);
  json += '"';
  for (const char c : bytes) {
    const unsigned char byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"': json += "\\\""; break;
      case '\\': json += "\\\\"; break;
      case '\b': json += "\\b"; break;
      case '\f': json += "\\f"; break;
      case '\n': json += "\\n"; break;
      case '\r': json += "\\r"; break;
      case '\t': json += "\\t"; break;
      default:
        if (byte >= 0x20 && byte <= 0x7E) {
          json += c;
        } else {
          // Bytes above 0x7E too: raw they would not be UTF-8, and a reader must get
          // back the byte, not a character its decoder guessed.
          json += "\\u00";
          json += kHex[byte >> 4];
          json += kHex[byte & 0x0F];
        }
    }
  }
  json += '"';
  return json;
}

// Years 0000..9999 print as ISO 8601 has them; a year outside (no record's arrival)
// prints with more digits or a sign.
std::string MqttIsoTime(int64_t time_ms, int offset_min, bool utc) {
  const int64_t wall_ms = utc ? time_ms : time_ms + static_cast<int64_t>(offset_min) * 60000;
  const int64_t days = FloorDiv(wall_ms, 86400000);
  const int64_t ms_of_day = wall_ms - days * 86400000;
  const CivilDate date = CivilFromDays(days);
  const int ms = static_cast<int>(ms_of_day % 1000);
  const int seconds = static_cast<int>(ms_of_day / 1000 % 60);
  const int minutes = static_cast<int>(ms_of_day / 60000 % 60);
  const int hours = static_cast<int>(ms_of_day / 3600000);
  char text[64];
  int n = std::snprintf(text, sizeof text, "%04" PRId64 "-%02u-%02uT%02d:%02d:%02d.%03d", date.year,
                        date.month, date.day, hours, minutes, seconds, ms);
  if (utc) {
    std::snprintf(text + n, sizeof text - n, "Z");
  } else {
    const int offset = offset_min < 0 ? -offset_min : offset_min;
    std::snprintf(text + n, sizeof text - n, "%c%02d:%02d", offset_min < 0 ? '-' : '+', offset / 60,
                  offset % 60);
  }
  return text;
}

std::string MqttJsonPayload(const std::string& station, const OutboxRecord& record) {
  std::string json = "{\"station\":" + MqttJsonString(station);
  json += ",\"port\":" + MqttJsonString(record.port);
  json += ",\"seq\":" + std::to_string(record.seq);
  json += ",\"time\":\"" + MqttIsoTime(record.time_ms, record.offset_min, true);
  json += "\",\"local\":\"" + MqttIsoTime(record.time_ms, record.offset_min, false);
  json += "\",\"data\":" + MqttJsonString(record.data);
  json += '}';
  return json;
}

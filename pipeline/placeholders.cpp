#include "pipeline/placeholders.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

std::atomic<int> records_total{1};
std::atomic<int> record_counter[kSlotCount];

namespace {

// ------------------------------------------------------------ clock

std::mutex g_clock_mutex;
ClockSource g_clock;
std::atomic<bool> g_clock_injected{false};

ClockReading SystemClock() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const time_t seconds = system_clock::to_time_t(now);
  ClockReading reading;
#ifdef _WIN32
  localtime_s(&reading.local, &seconds);
#else
  localtime_r(&seconds, &reading.local);
#endif
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  reading.milliseconds = static_cast<int>(ms < 0 ? ms + 1000 : ms);
  return reading;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long DaysFromCivil(long y, int m, int d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153L * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The fields every code needs, with day of week and of year taken from the date
// itself: an injected reading need not fill them, and a wrong one cannot leak out.
struct DateParts {
  int year, month, day, hour, minute, second, ms, wday, yday;
};

DateParts Parts(const ClockReading& now) {
  DateParts p;
  p.year = now.local.tm_year + 1900;
  p.month = now.local.tm_mon + 1;
  if (p.month < 1 || p.month > 12) p.month = 1;
  p.day = now.local.tm_mday;
  p.hour = now.local.tm_hour;
  p.minute = now.local.tm_min;
  p.second = now.local.tm_sec;
  p.ms = now.milliseconds;
  const long days = DaysFromCivil(p.year, p.month, p.day);
  p.wday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
  p.yday = static_cast<int>(days - DaysFromCivil(p.year, 1, 1));
  return p;
}

std::string Printf(const char* format, long value) {
  char buffer[64];
  snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string Hex0(long value) { return Printf("0%lX", value); }

// A single byte of the value; a zero cannot travel in a zero-terminated text, so it
// goes as the token that byte-writing consumers turn back into a zero.
std::string ByteOf(int value) {
  if ((value & 0xFF) == 0) return "{NUL}";
  return std::string(1, static_cast<char>(value));
}

int Hour12(int hour) { return hour % 12 == 0 ? 12 : hour % 12; }

const char* const kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Position of token (upper case) in text from `from` on, letter case ignored.
size_t FindNoCase(const std::string& text, const char* token, size_t from) {
  const size_t n = strlen(token);
  if (n == 0 || text.size() < n) return std::string::npos;
  for (size_t i = from; i + n <= text.size(); ++i) {
    size_t k = 0;
    while (k < n && AsciiUpper(text[i + k]) == token[k]) ++k;
    if (k == n) return i;
  }
  return std::string::npos;
}

// Replaces every occurrence left to right; the value is made once, on the first hit.
template <typename MakeValue>
void ReplaceAllNoCase(std::string& text, const char* token, MakeValue make_value) {
  size_t at = FindNoCase(text, token, 0);
  if (at == std::string::npos) return;
  const std::string value = make_value();
  const size_t n = strlen(token);
  while (at != std::string::npos) {
    text.replace(at, n, value);
    at = FindNoCase(text, token, at + value.size());
  }
}

void CutTo(std::string& text, size_t limit) {
  if (text.size() > limit) text.resize(limit);
}

// A token's value: a clock code (0..30) or one of these.
enum TokenSource : int {
  kTab = -1,
  kCrLf = -2,
  kCr = -3,
  kLf = -4,
  kSlotCounter = -5,   // record_counter of the slot
  kTotalCounter = -6,  // records_total
  kSlotNumber = -7,
};

struct Token {
  const char* name;  // upper case
  int source;        // a clock code or a TokenSource
  bool pad = false;  // left-padded with "0" to two characters
};

std::string TokenValue(const Token& token, const ClockReading& now, int slot) {
  switch (token.source) {
    case kTab: return "\t";
    case kCrLf: return "\r\n";
    case kCr: return "\r";
    case kLf: return "\n";
    case kSlotCounter:
      return std::to_string(slot >= 0 && slot < kSlotCount ? record_counter[slot].load() : 0);
    case kTotalCounter: return std::to_string(records_total.load());
    case kSlotNumber: return std::to_string(slot);
    default: break;
  }
  std::string value = FormatTimeField(token.source, now);
  if (token.pad && value.size() < 2) value.insert(0, 2 - value.size(), '0');
  return value;
}

}  // namespace

void SetClockSource(ClockSource source) {
  std::lock_guard<std::mutex> lock(g_clock_mutex);
  g_clock = std::move(source);
  g_clock_injected = static_cast<bool>(g_clock);
}

ClockReading ReadClock() {
  if (g_clock_injected) {
    ClockSource source;
    {
      std::lock_guard<std::mutex> lock(g_clock_mutex);
      source = g_clock;
    }
    if (source) return source();
  }
  return SystemClock();
}

ClockReading MakeClockReading(int year, int month, int day, int hour, int minute, int second,
                              int milliseconds) {
  ClockReading r;
  r.local.tm_year = year - 1900;
  r.local.tm_mon = month - 1;
  r.local.tm_mday = day;
  r.local.tm_hour = hour;
  r.local.tm_min = minute;
  r.local.tm_sec = second;
  r.local.tm_isdst = -1;
  r.milliseconds = milliseconds;
  return r;
}

std::string FormatTimeField(int code) { return FormatTimeField(code, ReadClock()); }

std::string FormatTimeField(int code, const ClockReading& now) {
  const DateParts p = Parts(now);
  const int yy = p.year % 100;
  switch (code) {
    case 0: {
      char buffer[32];
      snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", p.hour, p.minute, p.second);
      return buffer;
    }
    case 1: return Printf("%02ld", p.hour);
    case 2: return Printf("%02ld", p.minute);
    case 3: return Printf("%02ld", p.second);
    case 4: return p.hour < 12 ? "AM" : "PM";
    case 5: return Printf("%ld", p.year);
    case 6: return Printf("%02ld", p.month);
    case 7: return Printf("%02ld", p.day);
    case 8: return kDayNames[p.wday];
    case 9: return Printf("%ld", p.wday);
    case 10: return Printf("%03ld", p.yday + 1);
    case 11: return Printf("%02ld", (p.yday + 7 - p.wday) / 7);
    case 12: return Printf("%02ld", yy);
    case 13: return Printf("%02ld", Hour12(p.hour));
    case 14: return Printf("00%lX", p.year);
    case 15: return Hex0(yy);
    case 16: return Hex0(p.day);
    case 17: return Hex0(p.month);
    case 18: return Hex0(p.hour);
    case 19: return Hex0(Hour12(p.hour));
    case 20: return Hex0(p.minute);
    case 21: return Hex0(p.second);
    case 22: return ByteOf(p.day);
    case 23: return ByteOf(p.month);
    case 24: return ByteOf(p.year / 100) + ByteOf(yy);
    case 25: return ByteOf(yy);
    case 26: return ByteOf(p.hour);
    case 27: return ByteOf(Hour12(p.hour));
    case 28: return ByteOf(p.minute);
    case 29: return ByteOf(p.second);
    case 30: return Printf("%03ld", p.ms);
    default: return std::string();
  }
}

std::string IntToText(int value) { return Printf("%ld", value); }

std::string UIntToText(unsigned long value) {
  char buffer[32];
  snprintf(buffer, sizeof buffer, "%lu", value);
  return buffer;
}

std::string HexToText(unsigned value) {
  char buffer[16];
  snprintf(buffer, sizeof buffer, "%X", value);
  return buffer;
}

std::string RealToText(double value) {
  char buffer[64];
  snprintf(buffer, sizeof buffer, "% .15G", value);
  return buffer;
}

std::string ExpandPlaceholders(const std::string& text, int slot) {
  if (text.find('{') == std::string::npos) {
    std::string same = text;
    CutTo(same, kMaxExpandedText);
    return same;
  }
  const ClockReading now = ReadClock();
  // The order matters: a value that looks like a later token is expanded by it.
  static const Token kTokens[] = {
      {"{DAY}", 7},          {"{MONTH}", 6},         {"{YEAR}", 5},
      {"{YR}", 12},          {"{HOUR}", 1},          {"{HOUR12}", 13},
      {"{MINUTE}", 2},       {"{SECOND}", 3},        {"{HEX_DAY}", 16},
      {"{HEX_MONTH}", 17},   {"{HEX_YEAR}", 14},     {"{HEX_YR}", 15},
      {"{HEX_HOUR}", 18},    {"{HEX_HOUR12}", 19},   {"{HEX_MINUTE}", 20},
      {"{HEX_SECOND}", 21},  {"{ASCII_DAY}", 22},    {"{ASCII_MONTH}", 23},
      {"{ASCII_YEAR}", 24},  {"{ASCII_YR}", 25},     {"{ASCII_HOUR}", 26},
      {"{ASCII_HOUR12}", 27}, {"{ASCII_MINUTE}", 28}, {"{ASCII_SECOND}", 29},
      {"{AM_PM}", 4},        {"{WEEKDAY}", 9},       {"{YEARDAY}", 10},
      {"{DAYNAME}", 8},      {"{WEEK}", 11},         {"{TAB}", kTab},
      {"{ENTER}", kCrLf},    {"{RETURN}", kCrLf},    {"{CR}", kCr},
      {"{LF}", kLf},         {"{PCOUNTER}", kSlotCounter}, {"{SCOUNTER}", kTotalCounter},
      {"{MILSEC}", 30},      {"{COMPORT}", kSlotNumber},
  };
  std::string work = text;
  for (const Token& token : kTokens) {
    if (work.find('{') == std::string::npos) break;
    ReplaceAllNoCase(work, token.name, [&] { return TokenValue(token, now, slot); });
  }
  return DecodeByteCodes(work);
}

void ExpandPlaceholders(char* text, size_t capacity, int slot) {
  if (!text || capacity == 0) return;
  text[capacity - 1] = '\0';
  if (!strchr(text, '{')) return;
  const std::string result = ExpandPlaceholders(std::string(text), slot);
  const size_t n = std::min(result.size(), capacity - 1);
  memcpy(text, result.data(), n);
  text[n] = '\0';
}

std::string DecodeByteCodes(const std::string& text) {
  std::string out;
  out.reserve(std::min(text.size(), static_cast<size_t>(kMaxExpandedText)));
  size_t i = 0;
  while (i < text.size() && out.size() < static_cast<size_t>(kMaxExpandedText)) {
    if (text[i] != '{') {
      out += text[i++];
      continue;
    }
    const size_t close = text.find('}', i + 1);
    if (close == std::string::npos) break;  // an unclosed brace ends the text
    bool digits = close > i + 1;
    unsigned value = 0;
    for (size_t k = i + 1; k < close && digits; ++k) {
      if (text[k] < '0' || text[k] > '9') digits = false;
      // Only the low 8 bits count, so a long run of digits cannot overflow.
      value = (value * 10 + static_cast<unsigned>(text[k] - '0')) & 0xFFu;
    }
    if (digits && value != 0)
      out += static_cast<char>(value);
    else
      out.append(text, i, close - i + 1);
    i = close + 1;
  }
  CutTo(out, kMaxExpandedText);
  return out;
}

int ExpandZeroTokens(char* bytes, int length) {
  if (!bytes || length <= 0) return length < 0 ? 0 : length;
  int group = -1;  // index of the brace that opened the group being collected
  for (int i = 0; i < length; ++i) {
    if (bytes[i] == '{') {
      group = i;
      continue;
    }
    if (bytes[i] != '}' || group < 0) continue;
    const int group_length = i - group + 1;
    bool match = false;
    if (group_length == 3) {
      match = bytes[group + 1] == '0';
    } else if (group_length == 5) {
      match = AsciiUpper(bytes[group + 1]) == 'N' && AsciiUpper(bytes[group + 2]) == 'U' &&
              AsciiUpper(bytes[group + 3]) == 'L';
    }
    if (match) {
      bytes[group] = '\0';
      memmove(bytes + group + 1, bytes + i + 1, static_cast<size_t>(length - i - 1));
      length -= group_length - 1;
      i = group;
    }
    group = -1;
  }
  return length;
}

std::string ExpandFileTemplate(const std::string& text, int forDirectory, int slot) {
  return ExpandFileTemplate(text, forDirectory, slot, ReadClock());
}

std::string ExpandFileTemplate(const std::string& text, int forDirectory, int slot,
                               const ClockReading& now) {
  // Longer tokens first, so "$YEARDAY" is not read as "$YEAR" followed by "DAY".
  static const Token kTokens[] = {
      {"$YEARDAY", 10}, {"$YEAR", 5, true},   {"$MONTH", 6, true},  {"$DAYNAME", 8},
      {"$DAY", 7, true}, {"$HOUR", 1, true},  {"$AM_PM", 4},        {"$MINUTE", 2, true},
      {"$SECOND", 3, true}, {"$WEEKDAY", 9},  {"$WEEK", 11},        {"$COMPORT", kSlotNumber},
  };
  std::string work = text;
  CutTo(work, kMaxExpandedText);
  if (work.find('$') != std::string::npos) {
    for (const Token& token : kTokens)
      ReplaceAllNoCase(work, token.name, [&] { return TokenValue(token, now, slot); });
  }
  if (forDirectory == 1) {
    while (!work.empty() && (work.back() == ' ' || work.back() == '\t')) work.pop_back();
    const bool ends_in_separator = !work.empty() && (work.back() == '\\' || work.back() == '/');
    if (!ends_in_separator) {
      // Keep the separator the path already uses; Windows paths use '\'.
      const bool slashes = work.find('/') != std::string::npos &&
                           work.find('\\') == std::string::npos;
      CutTo(work, kMaxExpandedText - 1);
      work += slashes ? '/' : '\\';
    }
  }
  CutTo(work, kMaxExpandedText);
  return work;
}

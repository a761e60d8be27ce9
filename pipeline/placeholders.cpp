#include "pipeline/placeholders.h"

#include "core/text.h"
#include "serial/porttable.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

std::atomic<int> records_total{1};

namespace {

// ------------------------------------------------------------ clock

std::mutex g_clock_mutex;
ClockSource g_clock;
std::atomic<bool> g_clock_injected{false};

// The local time is worked out once per second and thread: the conversion takes the
// C library's time-zone lock, and a dated prefix reads the clock for every record.
ClockReading SystemClock() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const time_t seconds = system_clock::to_time_t(now);
  thread_local bool t_known = false;
  thread_local time_t t_seconds = 0;
  thread_local struct tm t_local = {};
  if (!t_known || seconds != t_seconds) {
#ifdef _WIN32
    localtime_s(&t_local, &seconds);
#else
    localtime_r(&seconds, &t_local);
#endif
    t_seconds = seconds;
    t_known = true;
  }
  ClockReading reading;
  reading.local = t_local;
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

// ------------------------------------------------------------ number writers

// Room for any field or token value: a long in decimal or hexadecimal with its
// padding, two bytes as "{NUL}{NUL}", a day name.
constexpr size_t kValueRoom = 32;

// printf's "%lX".
size_t PutHex(char* out, unsigned long value) {
  static const char kDigits[] = "0123456789ABCDEF";
  char digits[24];
  size_t count = 0;
  do {
    digits[count++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  size_t n = 0;
  while (count != 0) out[n++] = digits[--count];
  return n;
}

size_t PutText(char* out, const char* text) {
  const size_t n = strlen(text);
  memcpy(out, text, n);
  return n;
}

// "0%lX": the field's value (an int) as printf sees it through a long.
size_t Hex0(char* out, long value) {
  out[0] = '0';
  return 1 + PutHex(out + 1, static_cast<unsigned long>(value));
}

// A single byte of the value; a zero cannot travel in a zero-terminated text, so it
// goes as the token that byte-writing consumers turn back into a zero.
size_t ByteOf(char* out, int value) {
  if ((value & 0xFF) == 0) return PutText(out, "{NUL}");
  out[0] = static_cast<char>(value);
  return 1;
}

int Hour12(int hour) { return hour % 12 == 0 ? 12 : hour % 12; }

const char* const kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};

// FormatTimeField into out (kValueRoom bytes); returns the length.
size_t TimeFieldTo(int code, const DateParts& p, char* out) {
  const int yy = p.year % 100;
  switch (code) {
    case 0: {
      size_t n = PutDecimal(out, p.hour, 2);
      out[n++] = ':';
      n += PutDecimal(out + n, p.minute, 2);
      out[n++] = ':';
      return n + PutDecimal(out + n, p.second, 2);
    }
    case 1: return PutDecimal(out, p.hour, 2);
    case 2: return PutDecimal(out, p.minute, 2);
    case 3: return PutDecimal(out, p.second, 2);
    case 4: return PutText(out, p.hour < 12 ? "AM" : "PM");
    case 5: return PutDecimal(out, p.year);
    case 6: return PutDecimal(out, p.month, 2);
    case 7: return PutDecimal(out, p.day, 2);
    case 8: return PutText(out, kDayNames[p.wday]);
    case 9: return PutDecimal(out, p.wday);
    case 10: return PutDecimal(out, p.yday + 1, 3);
    case 11: return PutDecimal(out, (p.yday + 7 - p.wday) / 7, 2);
    case 12: return PutDecimal(out, yy, 2);
    case 13: return PutDecimal(out, Hour12(p.hour), 2);
    case 14:
      out[0] = out[1] = '0';
      return 2 + PutHex(out + 2, static_cast<unsigned long>(static_cast<long>(p.year)));
    case 15: return Hex0(out, yy);
    case 16: return Hex0(out, p.day);
    case 17: return Hex0(out, p.month);
    case 18: return Hex0(out, p.hour);
    case 19: return Hex0(out, Hour12(p.hour));
    case 20: return Hex0(out, p.minute);
    case 21: return Hex0(out, p.second);
    case 22: return ByteOf(out, p.day);
    case 23: return ByteOf(out, p.month);
    case 24: {
      const size_t n = ByteOf(out, p.year / 100);
      return n + ByteOf(out + n, yy);
    }
    case 25: return ByteOf(out, yy);
    case 26: return ByteOf(out, p.hour);
    case 27: return ByteOf(out, Hour12(p.hour));
    case 28: return ByteOf(out, p.minute);
    case 29: return ByteOf(out, p.second);
    case 30: return PutDecimal(out, p.ms, 3);
    default: return 0;
  }
}

// ------------------------------------------------------------ tokens

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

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

constexpr size_t NameLength(const char* name) {
  size_t n = 0;
  while (name[n] != '\0') ++n;
  return n;
}

struct Token {
  constexpr Token(const char* token_name, int token_source, bool padded = false)
      : name(token_name), length(NameLength(token_name)), source(token_source), pad(padded) {}
  const char* name;  // upper case; the first character ('{' or '$') has no case
  size_t length;
  int source;        // a clock code or a TokenSource
  bool pad;          // left-padded with "0" to two characters
};

// The token's value into out (kValueRoom bytes); what it read is noted in used.
size_t TokenValueTo(const Token& token, const DateParts& parts, int slot, char* out,
                    PlaceholderMemo::Inputs* used) {
  switch (token.source) {
    case kTab: return PutText(out, "\t");
    case kCrLf: return PutText(out, "\r\n");
    case kCr: return PutText(out, "\r");
    case kLf: return PutText(out, "\n");
    case kSlotCounter: {
      const int value = slot >= 0 && slot < kSlotCount ? PortTable[slot].record_counter.load() : 0;
      if (used) {
        used->slot_counter = true;
        used->slot_counter_value = value;
      }
      return PutDecimal(out, value);
    }
    case kTotalCounter: {
      const int value = records_total.load();
      if (used) {
        used->total_counter = true;
        used->total_counter_value = value;
      }
      return PutDecimal(out, value);
    }
    case kSlotNumber: return PutDecimal(out, slot);
    default: break;
  }
  if (used) (token.source == 30 ? used->milliseconds : used->date_time) = true;
  size_t n = TimeFieldTo(token.source, parts, out);
  if (token.pad && n < 2) {
    memmove(out + (2 - n), out, n);
    memset(out, '0', 2 - n);
    n = 2;
  }
  return n;
}

// A text being expanded. It lives on the stack and moves to the heap only when the
// values make it outgrow that: a text of several kilobytes, or a reading far outside
// the calendar (with real dates no value is longer than its token).
class WorkText {
 public:
  WorkText() = default;
  WorkText(const char* text, size_t size) {
    if (size > capacity_) Grow(size);
    memcpy(data_, text, size);
    size_ = size;
  }
  WorkText(const WorkText&) = delete;
  WorkText& operator=(const WorkText&) = delete;

  const char* data() const { return data_; }
  size_t size() const { return size_; }
  bool Has(char c) const { return memchr(data_, c, size_) != nullptr; }

  void Append(const char* bytes, size_t n) {
    if (size_ + n > capacity_) Grow(size_ + n);
    memcpy(data_ + size_, bytes, n);
    size_ += n;
  }

  void Replace(size_t at, size_t length, const char* value, size_t value_length) {
    const size_t new_size = size_ - length + value_length;
    if (new_size > capacity_) Grow(new_size);
    memmove(data_ + at + value_length, data_ + at + length, size_ - at - length);
    memcpy(data_ + at, value, value_length);
    size_ = new_size;
  }

  // Position of token (upper case, first character caseless) from `from` on, letter
  // case ignored; npos when there is none.
  size_t Find(const char* token, size_t length, size_t from) const {
    if (length == 0 || size_ < length) return npos;
    const size_t last = size_ - length;  // the last position a whole token fits at
    while (from <= last) {
      const void* hit = memchr(data_ + from, token[0], last - from + 1);
      if (!hit) return npos;
      const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - data_);
      size_t k = 1;
      while (k < length && AsciiUpper(data_[at + k]) == token[k]) ++k;
      if (k == length) return at;
      from = at + 1;
    }
    return npos;
  }

  static constexpr size_t npos = static_cast<size_t>(-1);

 private:
  void Grow(size_t need) {
    const size_t capacity = std::max(need, capacity_ * 2);
    std::unique_ptr<char[]> bigger(new char[capacity]);
    memcpy(bigger.get(), data_, size_);
    heap_ = std::move(bigger);
    data_ = heap_.get();
    capacity_ = capacity;
  }

  char local_[4096];
  std::unique_ptr<char[]> heap_;
  char* data_ = local_;
  size_t size_ = 0;
  size_t capacity_ = sizeof local_;
};

// Replaces every occurrence left to right; the value is made once, on the first hit,
// and the search goes on behind it.
template <typename MakeValue>
void ReplaceAllNoCase(WorkText& text, const Token& token, MakeValue make_value) {
  const char* name = token.name;
  const size_t length = token.length;
  size_t at = text.Find(name, length, 0);
  if (at == WorkText::npos) return;
  char value[kValueRoom];
  const size_t value_length = make_value(value);
  while (at != WorkText::npos) {
    text.Replace(at, length, value, value_length);
    at = text.Find(name, length, at + value_length);
  }
}

// DecodeByteCodes of text[0..size) into out (kMaxExpandedText bytes); returns the length.
size_t DecodeByteCodesTo(const char* text, size_t size, char* out) {
  constexpr size_t kLimit = kMaxExpandedText;
  size_t n = 0;
  size_t i = 0;
  while (i < size && n < kLimit) {
    if (text[i] != '{') {
      out[n++] = text[i++];
      continue;
    }
    const void* hit = memchr(text + i + 1, '}', size - i - 1);
    if (!hit) break;  // an unclosed brace ends the text
    const size_t close = static_cast<size_t>(static_cast<const char*>(hit) - text);
    bool digits = close > i + 1;
    unsigned value = 0;
    for (size_t k = i + 1; k < close && digits; ++k) {
      if (text[k] < '0' || text[k] > '9') digits = false;
      // Only the low 8 bits count, so a long run of digits cannot overflow.
      value = (value * 10 + static_cast<unsigned>(text[k] - '0')) & 0xFFu;
    }
    if (digits && value != 0) {
      out[n++] = static_cast<char>(value);
    } else {
      const size_t group = std::min(close - i + 1, kLimit - n);
      memcpy(out + n, text + i, group);
      n += group;
    }
    i = close + 1;
  }
  return n;
}

// The order matters: a value that looks like a later token is expanded by it.
constexpr Token kBraceTokens[] = {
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

constexpr size_t kBraceTokenCount = sizeof kBraceTokens / sizeof *kBraceTokens;
static_assert(kBraceTokenCount <= 64, "one bit per token");
constexpr size_t kLongestBraceToken = 14;  // "{ASCII_HOUR12}"

// Index in kBraceTokens of the token that text[at..] (a "{") starts with; -1 when
// none does. A token has one "}", its last character, so the first "}" after at ends
// the candidate.
int TokenIndexAt(const char* text, size_t size, size_t at) {
  const size_t limit = std::min(size, at + kLongestBraceToken);
  for (size_t k = at + 1; k < limit; ++k) {
    if (text[k] == '{') return -1;
    if (text[k] != '}') continue;
    const size_t length = k - at + 1;
    for (size_t t = 0; t < kBraceTokenCount; ++t) {
      if (kBraceTokens[t].length != length) continue;
      const char* name = kBraceTokens[t].name;
      size_t i = 1;
      while (i < length && AsciiUpper(text[at + i]) == name[i]) ++i;
      if (i == length) return static_cast<int>(t);
    }
    return -1;
  }
  return -1;
}

uint64_t TokenBitAt(const char* text, size_t size, size_t at) {
  const int t = TokenIndexAt(text, size, at);
  return t < 0 ? 0 : uint64_t{1} << t;
}

// The tokens that occur in the text.
uint64_t TokensIn(const char* text, size_t size) {
  uint64_t present = 0;
  for (const char* at = text; (at = static_cast<const char*>(memchr(at, '{', size - (at - text))));
       ++at)
    present |= TokenBitAt(text, size, static_cast<size_t>(at - text));
  return present;
}

// A value written at text[at..] can complete a token only around itself: values hold
// no "{" (but for "{NUL}", which is no token), so such a token starts at the last "{"
// before the value.
uint64_t TokenAroundValue(const char* text, size_t size, size_t at) {
  const size_t stop = at > kLongestBraceToken ? at - kLongestBraceToken : 0;
  for (size_t k = at; k > stop; --k)
    if (text[k - 1] == '{') return TokenBitAt(text, size, k - 1);
  return 0;
}

// Whether some "{" of the text is followed by another "{" before a "}". Only then can
// a value complete a token: the token would start at a "{" before the value, and the
// value replaced a token that began with a "{" of its own.
bool HasNestedBrace(const char* text, size_t size) {
  bool open = false;
  for (size_t i = 0; i < size; ++i) {
    if (text[i] == '{') {
      if (open) return true;
      open = true;
    } else if (text[i] == '}') {
      open = false;
    }
  }
  return false;
}

// The tokens of a text without nested braces, replaced in one pass from left to
// right. Tokens never overlap, and no value can complete a token here, so this gives
// what the passes token by token give; each token's value is made once, at its first
// occurrence.
void ExpandInOnePass(const char* text, size_t size, int slot, const DateParts& parts,
                     PlaceholderMemo::Inputs* used, WorkText& work) {
  char values[kBraceTokenCount][kValueRoom];
  size_t lengths[kBraceTokenCount];
  uint64_t made = 0;
  size_t copied = 0;  // text[0..copied) is in work
  for (const char* at = text; (at = static_cast<const char*>(memchr(at, '{', size - (at - text))));) {
    const size_t position = static_cast<size_t>(at - text);
    const int t = TokenIndexAt(text, size, position);
    if (t < 0) {
      ++at;
      continue;
    }
    const uint64_t bit = uint64_t{1} << t;
    if (!(made & bit)) {
      lengths[t] = TokenValueTo(kBraceTokens[t], parts, slot, values[t], used);
      made |= bit;
    }
    work.Append(text + copied, position - copied);
    work.Append(values[t], lengths[t]);
    copied = position + kBraceTokens[t].length;
    at = text + copied;
  }
  work.Append(text + copied, size - copied);
}

// ExpandPlaceholders of a text that holds a "{", with the clock already read, into
// out (kMaxExpandedText bytes); returns the length. What the tokens read goes to used.
//
// Every occurrence of one token is replaced before the next token in kBraceTokens is
// looked for. A pass only runs for a token that is in the text by then: the ones in
// it from the start, and the ones that a value completed (checked at each value).
size_t ExpandBraceTokens(const char* text, size_t size, int slot, const ClockReading& now,
                         PlaceholderMemo::Inputs* used, char* out) {
  const DateParts parts = Parts(now);
  if (!HasNestedBrace(text, size)) {
    WorkText work;
    ExpandInOnePass(text, size, slot, parts, used, work);
    return DecodeByteCodesTo(work.data(), work.size(), out);
  }
  WorkText work(text, size);
  uint64_t present = TokensIn(work.data(), work.size());
  for (size_t t = 0; t < kBraceTokenCount && present != 0; ++t) {
    const uint64_t bit = uint64_t{1} << t;
    if (!(present & bit)) continue;
    present &= ~bit;
    const Token& token = kBraceTokens[t];
    const size_t length = token.length;
    size_t at = work.Find(token.name, length, 0);
    if (at == WorkText::npos) continue;
    char value[kValueRoom];
    const size_t value_length = TokenValueTo(token, parts, slot, value, used);
    while (at != WorkText::npos) {
      work.Replace(at, length, value, value_length);
      // Only a later token matters; this one's search goes on behind the value.
      present |= TokenAroundValue(work.data(), work.size(), at) & ~((bit << 1) - 1);
      at = work.Find(token.name, length, at + value_length);
    }
  }
  return DecodeByteCodesTo(work.data(), work.size(), out);
}

bool SameSecond(const struct tm& a, const struct tm& b) {
  return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour &&
         a.tm_mday == b.tm_mday && a.tm_mon == b.tm_mon && a.tm_year == b.tm_year;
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
  char value[kValueRoom];
  return std::string(value, TimeFieldTo(code, Parts(now), value));
}

std::string IntToText(int value) {
  char buffer[kValueRoom];
  return std::string(buffer, PutDecimal(buffer, value));
}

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
  if (text.find('{') == std::string::npos)
    return text.substr(0, static_cast<size_t>(kMaxExpandedText));
  const ClockReading now = ReadClock();
  char out[kMaxExpandedText];
  return std::string(out, ExpandBraceTokens(text.data(), text.size(), slot, now, nullptr, out));
}

void ExpandPlaceholders(char* text, size_t capacity, int slot) {
  if (!text || capacity == 0) return;
  text[capacity - 1] = '\0';
  if (!strchr(text, '{')) return;
  const ClockReading now = ReadClock();
  char out[kMaxExpandedText];
  const size_t length = ExpandBraceTokens(text, strlen(text), slot, now, nullptr, out);
  const size_t n = std::min(length, capacity - 1);
  memcpy(text, out, n);
  text[n] = '\0';
}

void PlaceholderMemo::Reset(const std::string& text) {
  text_ = text;
  has_brace_ = text_.find('{') != std::string::npos;
  valid_ = false;
}

bool PlaceholderMemo::StillHolds(int slot, const ClockReading& now) const {
  if (!valid_ || slot != slot_) return false;
  if (inputs_.date_time && !SameSecond(now.local, reading_.local)) return false;
  if (inputs_.milliseconds && now.milliseconds != reading_.milliseconds) return false;
  if (inputs_.slot_counter &&
      (slot >= 0 && slot < kSlotCount ? PortTable[slot].record_counter.load() : 0) !=
          inputs_.slot_counter_value)
    return false;
  if (inputs_.total_counter && records_total.load() != inputs_.total_counter_value) return false;
  return true;
}

const char* PlaceholderMemo::Expand(int slot, size_t* length) {
  if (!has_brace_) {
    *length = std::min(text_.size(), static_cast<size_t>(kMaxExpandedText));
    return text_.data();
  }
  const ClockReading now = ReadClock();
  if (!StillHolds(slot, now)) {
    // Made from this reading alone: an expansion that read the same fields, counters
    // and slot gives the same bytes, so it stands until one of those changes.
    Inputs used;
    length_ = ExpandBraceTokens(text_.data(), text_.size(), slot, now, &used, result_);
    inputs_ = used;
    reading_ = now;
    slot_ = slot;
    valid_ = true;
  }
  *length = length_;
  return result_;
}

std::string DecodeByteCodes(const std::string& text) {
  char out[kMaxExpandedText];
  return std::string(out, DecodeByteCodesTo(text.data(), text.size(), out));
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
  static constexpr Token kTokens[] = {
      {"$YEARDAY", 10}, {"$YEAR", 5, true},   {"$MONTH", 6, true},  {"$DAYNAME", 8},
      {"$DAY", 7, true}, {"$HOUR", 1, true},  {"$AM_PM", 4},        {"$MINUTE", 2, true},
      {"$SECOND", 3, true}, {"$WEEKDAY", 9},  {"$WEEK", 11},        {"$COMPORT", kSlotNumber},
  };
  WorkText expanded(text.data(), std::min(text.size(), static_cast<size_t>(kMaxExpandedText)));
  if (expanded.Has('$')) {
    const DateParts parts = Parts(now);
    for (const Token& token : kTokens)
      ReplaceAllNoCase(expanded, token, [&](char* value) {
        return TokenValueTo(token, parts, slot, value, nullptr);
      });
  }
  std::string work(expanded.data(), expanded.size());
  if (forDirectory == 1) {
    while (!work.empty() && (work.back() == ' ' || work.back() == '\t')) work.pop_back();
    const bool ends_in_separator = !work.empty() && (work.back() == '\\' || work.back() == '/');
    if (!ends_in_separator) {
      // Keep the separator the path already uses; Windows paths use '\'.
      const bool slashes = work.find('/') != std::string::npos &&
                           work.find('\\') == std::string::npos;
      if (work.size() > kMaxExpandedText - 1) work.resize(kMaxExpandedText - 1);
      work += slashes ? '/' : '\\';
    }
  }
  if (work.size() > kMaxExpandedText) work.resize(kMaxExpandedText);
  return work;
}

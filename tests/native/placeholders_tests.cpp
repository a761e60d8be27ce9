// Clock fields, brace tokens, byte codes, zero tokens and file templates.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "core/portrecord.h"
#include "native/testkit.h"
#include "pipeline/placeholders.h"
#include "serial/porttable.h"

namespace {

// Takes an explicit length so embedded zero bytes stay in the string; built from a plain const
// char* it would end at the first zero.
std::string Bytes(const char* text, size_t length) { return std::string(text, length); }

// Sunday 5 January 2025, 09:07:03.045
const ClockReading kSunday = MakeClockReading(2025, 1, 5, 9, 7, 3, 45);
// Readings chosen for edge fields: the last day of a leap year (day 366, PM, week 52), midnight of
// 2000 with every time field zero, a year that begins on a Sunday, and hour 0 at half past
// midnight.
const ClockReading kNewYearsEve = MakeClockReading(2024, 12, 31, 23, 59, 59, 999);
const ClockReading kMillennium = MakeClockReading(2000, 1, 1, 0, 0, 0, 0);
const ClockReading kSundayFirst = MakeClockReading(2023, 1, 1, 12, 0, 0, 0);
const ClockReading kHalfPastMidnight = MakeClockReading(2025, 3, 12, 0, 30, 13, 7);
const ClockReading kYear77 = MakeClockReading(2077, 6, 1, 10, 20, 30, 456);  // yy is 'M'

// SetUp saves records_total and slot 3's record_counter and fixes the clock at kSunday. TearDown
// clears the injected clock and puts the counters back, so tests that set them leave no trace for
// later tests.
class Placeholders : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_total_ = records_total.load();
    saved_slot3_ = PortTable[3].record_counter.load();
    UseClock(kSunday);
  }
  void TearDown() override {
    SetClockSource({});
    records_total = saved_total_;
    PortTable[3].record_counter = saved_slot3_;
  }
  // Captures the reading by value, so the source stays valid after the caller's reading is gone.
  // Each call replaces the previous source.
  static void UseClock(const ClockReading& reading) {
    SetClockSource([reading] { return reading; });
  }

 private:
  int saved_total_ = 0;
  int saved_slot3_ = 0;
};

}  // namespace

// Each code selects one field of the injected reading, and codes outside 0..30 give "". Code 14
// prints the year in hex after "00": 2025 = 0x7E9 gives "007E9". Code 16 prints day 31 as "01F".
// Code 24 gives the century and two-digit year as raw bytes 20 and 25. Code 13 turns hour 0 into
// 12 and 23 into 11. Code 10 is the 1-based day of year, 366 on 31 December 2024. Code 11 counts
// weeks as strftime's %U does, so 1 January 2000, a Saturday, is week 00.
TEST_F(Placeholders, TimeFieldCodesFormatTheReading) {
  struct Case {
    const ClockReading* clock;
    int code;
    std::string expected;
  } cases[] = {
      {&kSunday, 0, "09:07:03"},          {&kSunday, 1, "09"},
      {&kSunday, 2, "07"},                {&kSunday, 3, "03"},
      {&kSunday, 4, "AM"},                {&kSunday, 5, "2025"},
      {&kSunday, 6, "01"},                {&kSunday, 7, "05"},
      {&kSunday, 8, "Sunday"},            {&kSunday, 9, "0"},
      {&kSunday, 10, "005"},              {&kSunday, 11, "01"},
      {&kSunday, 12, "25"},               {&kSunday, 13, "09"},
      {&kSunday, 14, "007E9"},            {&kSunday, 15, "019"},
      {&kSunday, 16, "05"},               {&kSunday, 17, "01"},
      {&kSunday, 18, "09"},               {&kSunday, 19, "09"},
      {&kSunday, 20, "07"},               {&kSunday, 21, "03"},
      {&kSunday, 22, "\x05"},             {&kSunday, 23, "\x01"},
      {&kSunday, 24, "\x14\x19"},         {&kSunday, 25, "\x19"},
      {&kSunday, 26, "\x09"},             {&kSunday, 27, "\x09"},
      {&kSunday, 28, "\x07"},             {&kSunday, 29, "\x03"},
      {&kSunday, 30, "045"},              {&kSunday, 31, ""},
      {&kSunday, -1, ""},
      {&kNewYearsEve, 4, "PM"},           {&kNewYearsEve, 8, "Tuesday"},
      {&kNewYearsEve, 9, "2"},            {&kNewYearsEve, 10, "366"},
      {&kNewYearsEve, 11, "52"},          {&kNewYearsEve, 13, "11"},
      {&kNewYearsEve, 16, "01F"},         {&kNewYearsEve, 17, "0C"},
      {&kNewYearsEve, 18, "017"},         {&kNewYearsEve, 19, "0B"},
      {&kNewYearsEve, 20, "03B"},         {&kNewYearsEve, 30, "999"},
      {&kMillennium, 8, "Saturday"},      {&kMillennium, 11, "00"},
      {&kMillennium, 12, "00"},           {&kMillennium, 13, "12"},
      {&kMillennium, 15, "00"},           {&kMillennium, 22, "\x01"},
      {&kMillennium, 24, "\x14{NUL}"},    {&kMillennium, 25, "{NUL}"},
      {&kMillennium, 26, "{NUL}"},        {&kMillennium, 27, "\x0C"},
      {&kMillennium, 28, "{NUL}"},        {&kMillennium, 29, "{NUL}"},
      {&kMillennium, 30, "000"},
      {&kSundayFirst, 11, "01"},          {&kSundayFirst, 8, "Sunday"},
      {&kSundayFirst, 4, "PM"},           {&kSundayFirst, 13, "12"},
  };
  for (const Case& c : cases) {
    UseClock(*c.clock);
    // The message formats code 0 from the case's reading through the two-argument overload, naming
    // which clock was active.
    EXPECT_EQ(Shown(FormatTimeField(c.code)), Shown(c.expected))
        << "code " << c.code << " at " << FormatTimeField(0, *c.clock);
  }
}

// Tokens match in any letter case. {PCOUNTER} is the given slot's record_counter, {SCOUNTER} is
// records_total, and {COMPORT} is the slot. {ENTER} and {RETURN} both give CR LF. Unknown tokens,
// {0} and {NUL} are left, "$" tokens are untouched, and an unclosed "{65" at the end is dropped.
// Worked example: in "{HOUR{MONTH}}" on 31 December, {MONTH} becomes 12, leaving {HOUR12}, which
// gives 11.
TEST_F(Placeholders, BraceTokensExpandInAnyLetterCase) {
  PortTable[3].record_counter = 42;
  records_total = 7;
  struct Case {
    const ClockReading* clock;
    std::string text;
    std::string expected;
  } cases[] = {
      {&kSunday, "Scale {DAY}.{MONTH}.{YR}", "Scale 05.01.25"},
      {&kSunday, "{year}-{Month}-{day} {HOUR}:{minute}:{SECOND}", "2025-01-05 09:07:03"},
      {&kNewYearsEve, "{hex_day}", "01F"},
      {&kNewYearsEve, "{HEX_MONTH}/{HEX_YEAR}/{HEX_YR}", "0C/007E8/018"},
      {&kNewYearsEve, "{HEX_HOUR} {HEX_HOUR12} {HEX_MINUTE} {HEX_SECOND}", "017 0B 03B 03B"},
      {&kNewYearsEve, "{HOUR}{HOUR12}", "2311"},
      {&kSunday, "{ASCII_DAY}{ASCII_MONTH}{ASCII_YEAR}{ASCII_YR}", "\x05\x01\x14\x19\x19"},
      {&kHalfPastMidnight, "{ASCII_HOUR}", "{NUL}"},
      {&kHalfPastMidnight, "{ascii_hour12}{ASCII_MINUTE}{ASCII_SECOND}", "\x0C\x1E\x0D"},
      {&kSunday, "{AM_PM} {WEEKDAY} {YEARDAY} {DAYNAME} {WEEK} {MILSEC}",
       "AM 0 005 Sunday 01 045"},
      {&kSunday, "a{TAB}b{ENTER}c{RETURN}d{CR}e{lf}", "a\tb\r\nc\r\nd\re\n"},
      {&kSunday, "{PCOUNTER}/{SCOUNTER}/{COMPORT}", "42/7/3"},
      {&kSunday, "{YEAR}{13}{10}", "2025\r\n"},
      // A value completing a byte code is decoded after the tokens.
      {&kSunday, "{{DAY}}", "\x05"},
      {&kSunday, "{UNKNOWN} {0} {NUL}", "{UNKNOWN} {0} {NUL}"},
      {&kSunday, "no braces $YEAR $COMPORT", "no braces $YEAR $COMPORT"},
      {&kSunday, "cut {65", "cut "},
      // Tokens are replaced one kind after the other over the whole text, so a value
      // can complete a token that comes later in the order.
      {&kNewYearsEve, "{HOUR{MONTH}}", "11"},
      {&kYear77, "{{ASCII_YR}ILSEC}", "456"},
      // ...but not one that came before.
      {&kYear77, "{{ASCII_YR}ONTH}", "{MONTH}"},
      {&kNewYearsEve, "{{DAY}}{YEAR}{HOUR{MONTH}}{x}{TAB}", "\x1F" "202411{x}\t"},
  };
  for (const Case& c : cases) {
    UseClock(*c.clock);
    EXPECT_EQ(Shown(ExpandPlaceholders(c.text, 3)), Shown(c.expected)) << c.text;
  }
}

// Passes only while records_total holds its starting value, which the fixture's TearDown restores
// after tests that change it.
TEST_F(Placeholders, SCounterReadsOneOnTheFirstRecord) {
  // No record has been counted in this process: the counter starts at 1.
  EXPECT_EQ(ExpandPlaceholders("{SCOUNTER}", 1), "1");
}

// The source returns 2024-12-31 23:59:59 on its first call and 2025-01-01 afterwards. An expansion
// mixing both would give a wrong date, so the first check proves one read per text and the second
// that the next call reads again.
TEST_F(Placeholders, OneTextReadsTheClockOnce) {
  int reads = 0;
  SetClockSource([&reads] {
    return reads++ == 0 ? MakeClockReading(2024, 12, 31, 23, 59, 59)
                        : MakeClockReading(2025, 1, 1, 0, 0, 0);
  });
  EXPECT_EQ(ExpandPlaceholders("{YEAR}-{MONTH}-{DAY} {HOUR}:{MINUTE}", 1), "2024-12-31 23:59");
  EXPECT_EQ(ExpandFileTemplate("$YEAR$MONTH$DAY", 0, 1), "20250101");
}

TEST_F(Placeholders, ExpansionInPlaceIsCutToTheBuffer) {
  // The lowest int has the longest text, 11 characters with its sign.
  PortTable[3].record_counter = -2147483647 - 1;  // the longest value a token can give
  char record[2048];
  // 2037 characters plus the value's 11 make 2048, one more than a 2048-byte buffer holds with its
  // terminator. The last digit is cut and strlen is 2047.
  CopyText(record, std::string(2037, 'a') + "{PCOUNTER}");
  ExpandPlaceholders(record, sizeof record, 3);
  EXPECT_EQ(strlen(record), 2047u);
  EXPECT_EQ(std::string(record + 2037), "-214748364");

  // Eleven bytes hold ten characters and the terminator, so the same value loses its last digit
  // here too.
  char small[11] = "{PCOUNTER}";
  ExpandPlaceholders(small, sizeof small, 3);
  EXPECT_STREQ(small, "-214748364");

  // In-place expansion handles brace tokens only, so "$YEAR" comes back as it was.
  char plain[16] = "$YEAR";
  ExpandPlaceholders(plain, sizeof plain, 3);
  EXPECT_STREQ(plain, "$YEAR");
}

// A group of digits becomes one byte holding the value's low 8 bits: 257 gives 1, while 0 and 256
// give zero and stay as text. Non-digits, an empty group or a blank inside leave the group as
// text; leading zeros are fine. 10^21 is a multiple of 256, so it stays, and 2^64 + 65 leaves 65,
// "A". An unclosed "{" drops itself and everything after it.
TEST(ByteCodes, DecimalGroupsBecomeOneByte) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"{65}{66}", "AB"},
      {"{13}", "\r"},
      {"a{9}b", "a\tb"},
      {"{0}", "{0}"},
      {"{256}", "{256}"},
      {"{257}", "\x01"},
      {"{6a}", "{6a}"},
      {"{}", "{}"},
      {"{ 65}", "{ 65}"},
      {"x{65", "x"},
      {"a{65}b{c", "aAb"},
      {"{{65}", "{{65}"},
      {"{65}}", "A}"},
      {"{000000000000000000065}", "A"},
      // Only the low 8 bits count, whatever the length: 10^21 and 2^64 + 65.
      {"{1000000000000000000000}", "{1000000000000000000000}"},
      {"{18446744073709551681}", "A"},
      {"no codes", "no codes"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Shown(DecodeByteCodes(c.text)), Shown(c.expected)) << c.text;

  // Output is cut at 2047 bytes: after 2046 "z" only "A" fits, and "{66}" is lost.
  EXPECT_EQ(DecodeByteCodes(std::string(3000, 'z')).size(), 2047u);
  EXPECT_EQ(DecodeByteCodes(std::string(2046, 'z') + "{65}{66}"), std::string(2046, 'z') + "A");
}

// Works in place on a buffer with an explicit length and returns the new length. Only exactly {0}
// or {NUL}, in any case, becomes a zero byte, so {00} and {NULL} stay. A zero byte already in the
// input does not end the scan.
TEST(ZeroTokens, ZeroAndNulGroupsBecomeZeroBytes) {
  struct Case {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"a{0}b", Bytes("a\0b", 3)},
      {"{nul}{NUL}{Nul}", Bytes("\0\0\0", 3)},
      {"{{0}", Bytes("{\0", 2)},
      {"{0}{", Bytes("\0{", 2)},
      {"}{0}}", Bytes("}\0}", 3)},
      {"{00}", "{00}"},
      {"{NULL}", "{NULL}"},
      {"{N}", "{N}"},
      {"{NUL", "{NUL"},
      {"{13}", "{13}"},
      {"", ""},
      {Bytes("x\0{0}", 5), Bytes("x\0\0", 3)},
  };
  for (const Case& c : cases) {
    std::string data = c.bytes;
    const int length = ExpandZeroTokens(data.data(), static_cast<int>(data.size()));
    ASSERT_GE(length, 0) << c.bytes;
    EXPECT_EQ(Shown(data.substr(0, static_cast<size_t>(length))), Shown(c.expected)) << c.bytes;
  }
}

// "$" tokens match in any case, and a longer name is read as the token plus text, so "$COMPORTLOG"
// gives the slot followed by "LOG". Brace tokens and unknown "$X" stay. With for_directory 1,
// trailing blanks go and a missing separator is added: "/" for "/tmp/logs", a backslash for the
// other cases, so an empty text gives a lone backslash. With 0, blanks are kept.
TEST_F(Placeholders, FileTemplatesExpandDollarTokens) {
  struct Case {
    std::string text;
    int for_directory;
    int slot;
    std::string expected;
  } cases[] = {
      {"$COMPORT_$YEAR$MONTH$DAY.log", 0, 3, "3_20250105.log"},
      {"SMX_COM$COMPORTLOG.TXT", 0, 1, "SMX_COM1LOG.TXT"},
      {"SMX_COM$COMPORTLOG.TXT", 0, 257, "SMX_COM257LOG.TXT"},
      {"$yearday $dayname $weekday $week $am_pm $hour$minute$second", 0, 1,
       "005 Sunday 0 01 AM 090703"},
      {"{DAY}$X.txt", 0, 1, "{DAY}$X.txt"},
      {"D:\\Logs\\ ", 1, 1, "D:\\Logs\\"},
      {"D:\\Logs", 1, 1, "D:\\Logs\\"},
      {"D:\\Logs\\$YEAR\\$MONTH  ", 1, 1, "D:\\Logs\\2025\\01\\"},
      {"/tmp/logs", 1, 1, "/tmp/logs/"},
      {"/tmp/logs/", 1, 1, "/tmp/logs/"},
      {"", 1, 1, "\\"},
      {"D:\\Logs ", 0, 1, "D:\\Logs "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExpandFileTemplate(c.text, c.for_directory, c.slot), c.expected) << c.text;

  // An overlong directory text is cut to 2047 characters, with the separator kept as the last one.
  EXPECT_EQ(ExpandFileTemplate(std::string(3000, 'd'), 1, 1).size(), 2047u);
  EXPECT_EQ(ExpandFileTemplate(std::string(3000, 'd'), 1, 1).back(), '\\');
}

// RealToText matches printf's "% G": a blank where a plus sign would go, and an upper-case
// exponent as in " 1E+20".
TEST(NumberFormatters, FormatAsTheirPrintfForms) {
  EXPECT_EQ(IntToText(-5), "-5");
  EXPECT_EQ(IntToText(2147483647), "2147483647");
  EXPECT_EQ(UIntToText(4294967295ul), "4294967295");
  EXPECT_EQ(HexToText(255), "FF");
  EXPECT_EQ(HexToText(0), "0");
  EXPECT_EQ(RealToText(1.5), " 1.5");
  EXPECT_EQ(RealToText(-2), "-2");
  EXPECT_EQ(RealToText(1e20), " 1E+20");
  EXPECT_EQ(RealToText(0.1), " 0.1");
}

// Readings outside the calendar (an injected clock may give any) format exactly as
// printf formats the fields.
TEST_F(Placeholders, FieldsOutsideTheCalendarFormatAsPrintfDoes) {
  // Fields outside their calendar ranges. Expectations are rebuilt from the same tm fields with
  // printf, and only the month is corrected, to 01 when outside 1..12.
  const ClockReading odd[] = {
      MakeClockReading(-44, 3, 0, -3, 75, -1, -7),
      MakeClockReading(123456, 14, 45, 99, 100, 61, 12345),
      MakeClockReading(7, 0, -20, 12, -60, 0, 1000000),
  };
  for (const ClockReading& r : odd) {
    const int year = r.local.tm_year + 1900;
    int month = r.local.tm_mon + 1;
    if (month < 1 || month > 12) month = 1;
    const int day = r.local.tm_mday, hour = r.local.tm_hour, minute = r.local.tm_min,
              second = r.local.tm_sec, yy = year % 100;
    // 12 for hours that are multiples of 12, otherwise hour % 12. Hour 99 gives 3, printed "03";
    // hour -3 stays -3.
    const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    char buffer[64];
    const auto printed = [&buffer](const char* format, long value) {
      snprintf(buffer, sizeof buffer, format, value);
      return std::string(buffer);
    };
    snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", hour, minute, second);
    const std::string time = buffer;
    struct Case {
      int code;
      std::string expected;
    } cases[] = {
        {0, time},
        {1, printed("%02ld", hour)},
        {2, printed("%02ld", minute)},
        {3, printed("%02ld", second)},
        {5, printed("%ld", year)},
        {6, printed("%02ld", month)},
        {7, printed("%02ld", day)},
        {12, printed("%02ld", yy)},
        {13, printed("%02ld", hour12)},
        {14, printed("00%lX", year)},
        {15, printed("0%lX", yy)},
        {16, printed("0%lX", day)},
        {18, printed("0%lX", hour)},
        {20, printed("0%lX", minute)},
        {21, printed("0%lX", second)},
        {30, printed("%03ld", r.milliseconds)},
    };
    for (const Case& c : cases)
      EXPECT_EQ(FormatTimeField(c.code, r), c.expected)
          << "code " << c.code << " year " << year << " hour " << hour;
  }
}

// The system clock's local time is worked out once per second and thread; whatever
// thread asks, it is the local time of a moment within the call.
TEST(SystemClock, GivesTheLocalTimeOnEveryThread) {
  const auto local_time = [](time_t t) {
    struct tm local = {};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char buffer[96];
    snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return std::string(buffer);
  };
  // Each thread runs 200 rounds 3 ms apart, about 0.6 s, so rounds cross second boundaries while
  // the other thread is also asking.
  const auto check = [&local_time] {
    for (int i = 0; i < 200; ++i) {
      // time() may lag the clock the program reads by a tick: read that same clock.
      using std::chrono::system_clock;
      const time_t before = system_clock::to_time_t(system_clock::now());
      const std::string now = ExpandPlaceholders("{YEAR}-{MONTH}-{DAY} {HOUR}:{MINUTE}:{SECOND}", 1);
      const time_t after = system_clock::to_time_t(system_clock::now());
      bool within = false;
      // The text must equal the local time of some whole second from before to after inclusive,
      // usually one or two seconds.
      for (time_t t = before; t <= after; ++t) within = within || now == local_time(t);
      EXPECT_TRUE(within) << now;
      // Milliseconds always format as three digits.
      const std::string ms = FormatTimeField(30);
      EXPECT_EQ(ms.size(), 3u);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  };
  std::thread other(check);
  check();
  other.join();
}

// A memo hands out what ExpandPlaceholders gives at that moment, whatever moved
// between two calls.
TEST_F(Placeholders, MemoGivesWhatExpandPlaceholdersGives) {
  const std::string texts[] = {
      "{DAY}.{MONTH}.{YR} {HOUR}:{MINUTE}:{SECOND} ",
      "{MILSEC}",
      "#{PCOUNTER}/{SCOUNTER} @{COMPORT}",
      "{CR}{LF}",
      "{HOUR{MONTH}}|{{DAY}}|{ASCII_HOUR}",
      "no braces",
      std::string(3000, 'n'),
      std::string(2040, 'b') + "{DAYNAME}{TAB}",
      "{65",
  };
  ClockReading clock = kNewYearsEve;
  // Captured by reference, so each step's change to clock shows up at the next read. Steps are
  // cumulative, and the counter steps change globals instead of the reading.
  SetClockSource([&clock] { return clock; });
  PortTable[3].record_counter = 1;
  records_total = 1;
  struct Step {
    const char* what;
    void (*change)(ClockReading&);
    int slot;
  } steps[] = {
      {"same", [](ClockReading&) {}, 3},
      {"millisecond", [](ClockReading& c) { c.milliseconds = 5; }, 3},
      {"second", [](ClockReading& c) { c.local.tm_sec = 0; }, 3},
      {"new year", [](ClockReading& c) { c = MakeClockReading(2025, 1, 1, 0, 0, 0, 5); }, 3},
      {"slot counter", [](ClockReading&) { PortTable[3].record_counter = 2; }, 3},
      {"total counter", [](ClockReading&) { records_total = 99; }, 3},
      {"slot", [](ClockReading&) {}, 4},
      {"back", [](ClockReading&) {}, 3},
      {"hour", [](ClockReading& c) { c.local.tm_hour = 13; }, 3},
      {"back in time", [](ClockReading& c) { c = kHalfPastMidnight; }, 3},
  };
  // A fresh memo per text. Overlong and near-limit texts check that the memo cuts where
  // ExpandPlaceholders does, and "back in time" gives a reading earlier than the previous one.
  for (const std::string& text : texts) {
    PlaceholderMemo memo;
    memo.Reset(text);
    for (const Step& step : steps) {
      step.change(clock);
      size_t length = 0;
      const char* result = memo.Expand(step.slot, &length);
      EXPECT_EQ(Shown(std::string(result, length)), Shown(ExpandPlaceholders(text, step.slot)))
          << text.substr(0, 60) << " after " << step.what;
    }
  }
  // A new text replaces the old one's result.
  PlaceholderMemo memo;
  memo.Reset("{YEAR}");
  size_t length = 0;
  const char* result = memo.Expand(3, &length);
  EXPECT_EQ(std::string(result, length), "2025");
  memo.Reset("{MONTH}");
  result = memo.Expand(3, &length);
  EXPECT_EQ(std::string(result, length), "03");
}

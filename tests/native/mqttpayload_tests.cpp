// What the network output sends for a record: the topic from the user's template and the
// JSON object, whose strings must give a reader back every byte exactly.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mqtt/payload.h"
#include "native/testkit.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A JSON string literal read back as a reader would, each character U+0000..U+00FF to the
// byte of its number. False for anything JSON refuses (a raw control character, an
// unescaped quote, an unknown escape), a character above U+00FF, or any byte that is not
// ASCII (the literal must be plain ASCII, so valid UTF-8 whatever the data).
bool DecodeJsonString(const std::string& json, std::string* bytes) {
  bytes->clear();
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') return false;
  const size_t end = json.size() - 1;  // the closing quote
  for (size_t i = 1; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(json[i]);
    if (c < 0x20 || c > 0x7E || c == '"') return false;
    if (c != '\\') {
      bytes->push_back(static_cast<char>(c));
      continue;
    }
    if (++i >= end) return false;
    switch (json[i]) {
      case '"': bytes->push_back('"'); break;
      case '\\': bytes->push_back('\\'); break;
      case '/': bytes->push_back('/'); break;
      case 'b': bytes->push_back('\b'); break;
      case 'f': bytes->push_back('\f'); break;
      case 'n': bytes->push_back('\n'); break;
      case 'r': bytes->push_back('\r'); break;
      case 't': bytes->push_back('\t'); break;
      case 'u': {
        if (i + 4 >= end) return false;
        int code = 0;
        for (int k = 1; k <= 4; ++k) {
          const int digit = HexDigit(json[i + k]);
          if (digit < 0) return false;
          code = code * 16 + digit;
        }
        if (code > 0xFF) return false;
        bytes->push_back(static_cast<char>(code));
        i += 4;
        break;
      }
      default: return false;
    }
  }
  return true;
}

TEST(MqttPayload, TopicPlaceholdersExpandInAnyLetterCaseAndNothingElseChanges) {
  struct Case {
    const char* topic_template;
    const char* station;
    const char* port;
    int slot;
    const char* topic;
  };
  const Case cases[] = {
      {"serimux/$STATION/$PORT", "LAB-PC", "COM5", 5, "serimux/LAB-PC/COM5"},
      {"$station/$port/$comport", "LAB-PC", "COM5", 5, "LAB-PC/COM5/5"},
      {"$StAtIoN-$ComPort", "LAB-PC", "KBD1", 257, "LAB-PC-257"},
      {"line/$COMPORT/$PORT", "pc", "COM12", 12, "line/12/COM12"},
      {"$COMPORT$PORT$STATION", "pc", "COM3", 3, "3COM3pc"},
      {"$PORTS", "pc", "COM5", 5, "COM5S"},        // a name runs only as far as it is spelt
      {"a$$PORT", "pc", "COM5", 5, "a$COM5"},
      {"$STAT/$COMPOR/$POR/$", "pc", "COM5", 5, "$STAT/$COMPOR/$POR/$"},
      {"$COM/$SLOT/cost $5", "pc", "COM5", 5, "$COM/$SLOT/cost $5"},
      {"plain/topic", "pc", "COM5", 5, "plain/topic"},
      {"", "pc", "COM5", 5, ""},
      {"x/$STATION/y", "$PORT", "COM5", 5, "x/$PORT/y"},  // a value is never read again
      {"x/$PORT", "pc", "$COMPORT", 7, "x/$COMPORT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic_template);
    EXPECT_EQ(MqttExpandTopic(c.topic_template, c.station, c.port, c.slot), c.topic);
  }
}

TEST(MqttPayload, EveryByteComesBackFromTheJsonString) {
  std::vector<std::string> texts;
  std::string all, all_backwards;
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    texts.push_back(std::string(1, byte));
    texts.push_back(std::string("a") + byte + "z");
    texts.push_back(std::string(2, byte));
    all += byte;
    all_backwards.insert(all_backwards.begin(), byte);
  }
  texts.push_back(all);
  texts.push_back(all_backwards);
  texts.push_back("");
  texts.push_back("\\u0041 \\\" \\n");  // escapes spelt out as text stay text
  for (const std::string& text : texts) {
    SCOPED_TRACE(Shown(text));
    const std::string json = MqttJsonString(text);
    std::string back;
    ASSERT_TRUE(DecodeJsonString(json, &back)) << json;
    EXPECT_EQ(back, text) << json;
  }
}

TEST(MqttPayload, JsonStringUsesTheShortEscapesAndLowerCaseHex) {
  struct Case {
    std::string bytes;
    const char* json;
  };
  const Case cases[] = {
      {"A b~", R"("A b~")"},
      {"/", R"("/")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string(1, '\0'), R"("\u0000")"},
      {"\x01\x0b\x1f", R"("\u0001\u000b\u001f")"},
      {"\x7f\x80\xe9\xff", R"("\u007f\u0080\u00e9\u00ff")"},
      {"\xc3\xa9", R"("\u00c3\u00a9")"},  // UTF-8 in the data is bytes like any other
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.bytes));
    EXPECT_EQ(MqttJsonString(c.bytes), c.json);
  }
}

TEST(MqttPayload, IsoTimeIsUtcOrTheLocalWallTimeWithItsOffset) {
  struct Case {
    int64_t time_ms;
    int offset_min;
    bool utc;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, true, "1970-01-01T00:00:00.000Z"},
      {0, 0, false, "1970-01-01T00:00:00.000+00:00"},
      {0, 60, false, "1970-01-01T01:00:00.000+01:00"},
      {0, -30, false, "1969-12-31T23:30:00.000-00:30"},
      {1797228839123, 60, true, "2026-12-14T06:13:59.123Z"},
      {1797228839123, 60, false, "2026-12-14T07:13:59.123+01:00"},
      {1797228839123, 345, false, "2026-12-14T11:58:59.123+05:45"},
      {1797228839123, -210, false, "2026-12-14T02:43:59.123-03:30"},
      {1797228839123, -300, false, "2026-12-14T01:13:59.123-05:00"},
      // Into, through and out of a leap day.
      {1709164799999, 60, false, "2024-02-29T00:59:59.999+01:00"},
      {1709251199999, 0, true, "2024-02-29T23:59:59.999Z"},
      {1709251200000, 0, true, "2024-03-01T00:00:00.000Z"},
      {1709251199999, 60, false, "2024-03-01T00:59:59.999+01:00"},
      {1709251199999, -300, false, "2024-02-29T18:59:59.999-05:00"},
      // Year ends, both ways, and the centuries' leap rules.
      {946684799999, 0, true, "1999-12-31T23:59:59.999Z"},
      {946684800000, 0, true, "2000-01-01T00:00:00.000Z"},
      {946692000000, -210, false, "1999-12-31T22:30:00.000-03:30"},
      {1735693200000, -300, false, "2024-12-31T20:00:00.000-05:00"},
      {1735686000000, 345, false, "2025-01-01T04:45:00.000+05:45"},
      {951782400000, 0, true, "2000-02-29T00:00:00.000Z"},
      {4107542400000, 0, true, "2100-03-01T00:00:00.000Z"},
      {253402300799999, 0, true, "9999-12-31T23:59:59.999Z"},
      // Before 1970: the day a moment falls in, not the one after.
      {-1, 0, true, "1969-12-31T23:59:59.999Z"},
      {-86400000, 0, true, "1969-12-31T00:00:00.000Z"},
      {-2203891200000, 0, true, "1900-03-01T00:00:00.000Z"},
      {-2208988800000, 0, true, "1900-01-01T00:00:00.000Z"},
      {-2208988800000, -60, false, "1899-12-31T23:00:00.000-01:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.time_ms) + " " + std::to_string(c.offset_min));
    EXPECT_EQ(MqttIsoTime(c.time_ms, c.offset_min, c.utc), c.text);
  }
}

// The C library's calendar as the second opinion, a few times of each of ~146,000 days.
TEST(MqttPayload, IsoTimeAgreesWithTheCLibraryFrom1900To2300) {
  const int64_t first_day = -25567;  // 1900-01-01
  const int64_t last_day = 120894;   // 2300-12-31
  const int64_t times_of_day[] = {0, 1, 43200000 + 7, 86399999};
  const int offsets[] = {0, 345, -210, 840, -720};
  int mismatches = 0;
  size_t n = 0;
  for (int64_t day = first_day; day <= last_day && mismatches < 5; ++day) {
    for (int64_t time_of_day : times_of_day) {
      const int64_t time_ms = day * 86400000 + time_of_day;
      const int offset = offsets[n++ % (sizeof offsets / sizeof offsets[0])];
      const int64_t wall_ms = time_ms + offset * 60000LL;
      const time_t seconds = static_cast<time_t>(wall_ms >= 0 ? wall_ms / 1000 : (wall_ms - 999) / 1000);
      struct tm parts {};
      ASSERT_NE(gmtime_r(&seconds, &parts), nullptr);
      char date[40];
      strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &parts);
      char expected[64];
      const int ms = static_cast<int>(wall_ms - seconds * 1000LL);
      const int magnitude = offset < 0 ? -offset : offset;
      snprintf(expected, sizeof expected, "%s.%03d%c%02d:%02d", date, ms, offset < 0 ? '-' : '+',
               magnitude / 60, magnitude % 60);
      const std::string local = MqttIsoTime(time_ms, offset, false);
      if (local != expected) {
        ADD_FAILURE() << time_ms << " " << offset << ": " << local << " against " << expected;
        ++mismatches;
      }
    }
  }
}

TEST(MqttPayload, JsonPayloadHoldsTheRecordInOneObjectWithoutSpaces) {
  struct Case {
    const char* station;
    OutboxRecord record;
    std::string json;
  };
  OutboxRecord com5;
  com5.port = "COM5";
  com5.slot = 5;
  com5.seq = 42;
  com5.time_ms = 1797228839123;
  com5.offset_min = 60;
  com5.data = std::string("12.5 kg\r\n\0\xff", 11);
  OutboxRecord kbd1;
  kbd1.port = "KBD1";
  kbd1.slot = 257;
  kbd1.seq = 9007199254740993;  // past a double's exact integers: written as digits, not rounded
  kbd1.time_ms = -1;
  kbd1.offset_min = -210;
  const Case cases[] = {
      {"LAB-PC", com5,
       R"({"station":"LAB-PC","port":"COM5","seq":42,"time":"2026-12-14T06:13:59.123Z",)"
       R"("local":"2026-12-14T07:13:59.123+01:00","data":"12.5 kg\r\n\u0000\u00ff"})"},
      {"Hall \"B\"\\2", kbd1,
       R"({"station":"Hall \"B\"\\2","port":"KBD1","seq":9007199254740993,)"
       R"("time":"1969-12-31T23:59:59.999Z","local":"1969-12-31T20:29:59.999-03:30","data":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.station);
    EXPECT_EQ(MqttJsonPayload(c.station, c.record), c.json);
  }
}

}  // namespace

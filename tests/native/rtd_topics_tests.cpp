// The real-time data server's model: what a topic's strings mean, the number cut out of
// a record, the values of every field, and which topics are due a new value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/requestcode.h"
#include "server/rtdtopics.h"

// The first string names the port and an optional second names the field, with blanks and letter
// case ignored. COMn maps to slot n and KBDn to slot 256 + n, so KBD1 is 257 and kbd98 is 354. An
// empty field string means DATA. NUMBER alone picks the first number, and NUMBERk picks the k-th
// for k from 1 to 99.
TEST(RtdTopic, StringsNameAPortAndAField) {
  struct Case {
    std::vector<std::wstring> strings;
    int slot;
    RtdField field;
    // Defaults to 1 so that only the NUMBERk rows need to spell it out.
    int number = 1;
  } cases[] = {
      {{L"COM5"}, 5, RtdField::kData},
      {{L" com5 ", L" number "}, 5, RtdField::kNumber},
      {{L"COM256", L"TIME"}, 256, RtdField::kTime},
      {{L"COM1", L"Count"}, 1, RtdField::kCount},
      {{L"KBD1", L"STATUS"}, 257, RtdField::kStatus},
      {{L"kbd98", L"DATA"}, 354, RtdField::kData},
      {{L"COM7", L""}, 7, RtdField::kData},
      {{L"COM7", L"number7"}, 7, RtdField::kNumber, 7},
      {{L"COM7", L"NUMBER1"}, 7, RtdField::kNumber, 1},
      {{L"COM7", L"NUMBER99"}, 7, RtdField::kNumber, 99},
  };
  for (const Case& c : cases) {
    const RtdTopic t = ParseRtdTopic(c.strings);
    EXPECT_EQ(t.slot, c.slot) << c.strings[0].size();
    EXPECT_EQ(t.field, c.field) << t.slot;
    EXPECT_EQ(t.number, c.number) << t.slot;
    // A topic that parsed carries an empty problem text, which is how a good topic is told from a
    // bad one.
    EXPECT_TRUE(t.problem.empty()) << t.slot;
  }
}

// A rejected topic keeps slot 0 and carries text meant for the user. With no strings, or only
// blanks, it asks for a port. A bad port or field string is quoted back as given: COM0 and COM257
// fall outside 1 to 256, COM05 has a leading zero, KBD99 passes 98, and COM5x has a trailing
// letter. NUMBER0 and NUMBER100 fall outside 1 to 99.
TEST(RtdTopic, AnythingElseSaysWhyAndNamesNoPort) {
  struct Case {
    std::vector<std::wstring> strings;
    std::wstring problem;
  } cases[] = {
      {{}, L"Serimux: name a port, such as \"COM5\" or \"KBD1\"."},
      {{L"  "}, L"Serimux: name a port, such as \"COM5\" or \"KBD1\"."},
      {{L"LPT1"}, L"Serimux: \"LPT1\" is no port; name one such as \"COM5\" or \"KBD1\"."},
      {{L"COM0"}, L"Serimux: \"COM0\" is no port; name one such as \"COM5\" or \"KBD1\"."},
      {{L"COM257"}, L"Serimux: \"COM257\" is no port; name one such as \"COM5\" or \"KBD1\"."},
      {{L"COM05"}, L"Serimux: \"COM05\" is no port; name one such as \"COM5\" or \"KBD1\"."},
      {{L"KBD99"}, L"Serimux: \"KBD99\" is no port; name one such as \"COM5\" or \"KBD1\"."},
      {{L"COM5x"}, L"Serimux: \"COM5x\" is no port; name one such as \"COM5\" or \"KBD1\"."},
      {{L"COM5", L"WEIGHT"}, L"Serimux: \"WEIGHT\" is no field; use DATA, TIME, COUNT, STATUS or NUMBER."},
      {{L"COM5", L"NUMBER0"}, L"Serimux: \"NUMBER0\" is no field; use DATA, TIME, COUNT, STATUS or NUMBER."},
      {{L"COM5", L"NUMBER100"}, L"Serimux: \"NUMBER100\" is no field; use DATA, TIME, COUNT, STATUS or NUMBER."},
      {{L"COM5", L"NUMBER2X"}, L"Serimux: \"NUMBER2X\" is no field; use DATA, TIME, COUNT, STATUS or NUMBER."},
  };
  for (const Case& c : cases) {
    const RtdTopic t = ParseRtdTopic(c.strings);
    // Slot 0 is the mark of a rejection, whatever the problem text says.
    EXPECT_EQ(t.slot, 0);
    EXPECT_EQ(t.problem, c.problem);
  }
}

// NthNumber reads digits with at most one point, so "1.2.3" gives 1.2 and a comma stops the
// number. A lone leading point still counts (".5" gives 0.5). Blanks may sit between a sign and
// its digits. A hyphen right after a letter is not a sign, even with blanks between them.
TEST(RtdNumber, TheFirstDecimalNumberWithItsSign) {
  struct Case {
    const wchar_t* record;
    double value;
  } cases[] = {
      {L"ST,GS,+ 0012.41 kg\r\n", 12.41},
      {L"ST,GS,-  0012.41 kg", -12.41},
      {L"NT,-1.5", -1.5},
      {L"-7", -7},
      {L"ID-12 W 5.0", 12},       // a hyphen in a word is no sign
      {L"W: .5 g", 0.5},
      {L"12. kg", 12},            // a point without digits ends the number
      {L"1.2.3", 1.2},
      {L"1,234.5", 1},            // no grouping: the comma ends it
      {L"T 20.123456789012345678", 20.123456789012345678},
      {L"+ - 3", -3},             // the sign nearest the digits
      {L"x-  2", 2},              // a hyphen after a letter, even with blanks between
      {L"\t-\t4.25", -4.25},
  };
  for (const Case& c : cases) {
    // Starts at 99 so that a call which wrote nothing would show.
    double v = 99;
    // The wide record is narrowed to bytes only to print it when the check fails.
    ASSERT_TRUE(NthNumber(c.record, 1, &v)) << std::string(c.record, c.record + wcslen(c.record)).c_str();
    EXPECT_EQ(v, c.value) << std::string(c.record, c.record + wcslen(c.record)).c_str();
  }
  double v = 99;
  // A record with no digits at all yields false.
  EXPECT_FALSE(NthNumber(L"ST,GS, kg", 1, &v));
  // A later number: past a date stamp, the weight is the seventh.
  const wchar_t* stamped = L"2026-12-14 09:38:06 ST,GS,- 0012.41 kg";
  struct Nth {
    int n;
    double value;
  } nths[] = {{1, 2026}, {2, 12}, {3, 14}, {4, 9}, {6, 6}, {7, -12.41}};
  for (const Nth& c : nths) {
    ASSERT_TRUE(NthNumber(stamped, c.n, &v)) << c.n;
    EXPECT_EQ(v, c.value) << c.n;
  }
  EXPECT_FALSE(NthNumber(stamped, 8, &v));
  EXPECT_FALSE(NthNumber(L"", 1, &v));
  // Both failing calls leave the last value found, -12.41 from n = 7, in place.
  EXPECT_EQ(v, -12.41) << "left as it was by the calls that found none";
}

TEST(RtdValues, EveryFieldOfAPortAndTheStatesWithAndWithoutSerimux) {
  RtdPorts ports;
  const RtdTopic data = ParseRtdTopic({L"COM5"});
  const RtdTopic time = ParseRtdTopic({L"COM5", L"TIME"});
  const RtdTopic count = ParseRtdTopic({L"COM5", L"COUNT"});
  const RtdTopic number = ParseRtdTopic({L"COM5", L"NUMBER"});
  const RtdTopic status = ParseRtdTopic({L"COM5", L"STATUS"});
  // The expected text value keeps RtdValue's default kind; only the text is set.
  auto text = [](const std::wstring& t) {
    RtdValue v;
    v.text = t;
    return v;
  };
  // The expected number value gets kNumber unless a kind such as kTime is passed.
  auto num = [](double n, RtdValue::Kind kind = RtdValue::Kind::kNumber) {
    RtdValue v;
    v.kind = kind;
    v.number = n;
    return v;
  };
  // Nothing yet: empty texts, a count of 0; serimux not linked.
  EXPECT_EQ(ports.ValueOf(data), text(L""));
  EXPECT_EQ(ports.ValueOf(time), text(L""));
  // COUNT is a number even before any record: 0.
  EXPECT_EQ(ports.ValueOf(count), num(0));
  EXPECT_EQ(ports.ValueOf(number), text(L""));
  // While not linked, STATUS reports that serimux is not running, whatever the port's own state.
  EXPECT_EQ(ports.ValueOf(status), text(L"serimux is not running"));

  ports.Linked(true);
  // Once linked, a port with no state set reads "closed".
  EXPECT_EQ(ports.ValueOf(status), text(L"closed"));
  ports.State(5, kPortStateOpen);
  EXPECT_EQ(ports.ValueOf(status), text(L"open"));
  // Record takes the slot, the record text and its time as an OLE date. After two records: DATA is
  // the newest text, TIME is the newest time with kind kTime, COUNT is 2, and NUMBER is the first
  // number of the newest record, "- 0001.50", which gives -1.5.
  ports.Record(5, L"ST,GS,+ 0012.41 kg", 46000.5);
  ports.Record(5, L"ST,GS,- 0001.50 kg", 46000.75);
  EXPECT_EQ(ports.ValueOf(data), text(L"ST,GS,- 0001.50 kg"));
  EXPECT_EQ(ports.ValueOf(time), num(46000.75, RtdValue::Kind::kTime));
  EXPECT_EQ(ports.ValueOf(count), num(2));
  EXPECT_EQ(ports.ValueOf(number), num(-1.5));
  ports.Record(5, L"no number", 46001);
  // NUMBER looks only at the newest record and falls back to empty text rather than the earlier
  // -1.5.
  EXPECT_EQ(ports.ValueOf(number), text(L"")) << "the newest record has none";
  ports.State(5, kPortStateDeviceGone);
  EXPECT_EQ(ports.ValueOf(status), text(L"device gone"));
  // State is kept per slot, so COM6, never set, still reads "closed".
  EXPECT_EQ(ports.ValueOf(ParseRtdTopic({L"COM6", L"STATUS"})), text(L"closed")) << "another port";
  ports.Linked(false);
  EXPECT_EQ(ports.ValueOf(status), text(L"serimux is not running"));
  // A topic that failed to parse shows its problem text as its value.
  EXPECT_EQ(ports.ValueOf(ParseRtdTopic({L"LPT1"})).text, ParseRtdTopic({L"LPT1"}).problem);
}

// A client is told only when its first topic becomes due; a fetch takes every due topic
// once, with the newest value, however many records came meanwhile.
TEST(RtdTopicTable, DueTopicsAreToldOnceAndFetchedWithTheNewestValue) {
  RtdPorts ports;
  ports.Linked(true);
  RtdTopicTable table;
  table.Connect(1, ParseRtdTopic({L"COM5"}));
  table.Connect(2, ParseRtdTopic({L"COM5", L"COUNT"}));
  table.Connect(3, ParseRtdTopic({L"COM6"}));
  table.Connect(4, ParseRtdTopic({L"LPT1"}));  // never changes

  // Changed(5) is true only for the first record, when COM5's topics become due. The other 999
  // arrive while those topics are still due and return false, so the client is told once.
  for (int i = 1; i <= 1000; ++i) {
    ports.Record(5, L"r" + std::to_wstring(i), 46000);
    EXPECT_EQ(table.Changed(5), i == 1) << i;
  }
  // The due pairs hold the topic id and its value, read from the ports at fetch time. So DATA
  // shows r1000 and COUNT shows 1000. COM6's topic and the LPT1 topic are not due.
  auto due = table.TakeDue(ports);
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].first, 1);
  EXPECT_EQ(due[0].second.text, L"r1000");
  EXPECT_EQ(due[1].first, 2);
  EXPECT_EQ(due[1].second.number, 1000);
  // A fetch clears the due marks, so a second fetch right after finds nothing.
  EXPECT_TRUE(table.TakeDue(ports).empty()) << "nothing due after a fetch";

  // Every port at once (serimux came or went); a topic disconnected is never due.
  table.Disconnect(2);
  // Changed(0) marks topics on every port at once. Topic 2 is gone and the LPT1 topic names no
  // port, so only topics 1 and 3 come back.
  EXPECT_TRUE(table.Changed(0));
  due = table.TakeDue(ports);
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].first, 1);
  EXPECT_EQ(due[1].first, 3);
  EXPECT_FALSE(table.Changed(9)) << "no topic on COM9";
  // Three topics remain connected: 1, 3 and the LPT1 topic. Only topic 2 was disconnected.
  EXPECT_EQ(table.size(), 3u);
}

// OleDate counts days from 1899-12-30, with the time of day as a fraction. 1900-01-01 is day 2,
// 06:00 adds 0.25, and 500 ms adds 0.5 / 86400.
TEST(RtdTime, OleDatesOfKnownDays) {
  struct Case {
    int y, mo, d, h, mi, s, ms;
    double date;
  } cases[] = {
      {1899, 12, 30, 0, 0, 0, 0, 0.0},
      {1900, 1, 1, 0, 0, 0, 0, 2.0},
      {1970, 1, 1, 0, 0, 0, 0, 25569.0},
      {2000, 2, 29, 12, 0, 0, 0, 36585.5},
      {2026, 12, 14, 6, 0, 0, 0, 46370.25},
      {2026, 12, 14, 0, 0, 0, 500, 46370.0 + 0.5 / 86400},
  };
  // The comparison allows a few units in the last place, since fractions such as 0.5 / 86400 are
  // not exact in binary.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(OleDate(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), c.date) << c.y;
}

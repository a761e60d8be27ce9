// The filter chain, its loaders and the rules of the filter dialogs and menus.
#include <gtest/gtest.h>

#include <climits>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "native/store_fixture.h"
#include "native/testkit.h"
#include "pipeline/dispatch.h"
#include "pipeline/filters.h"
#include "pipeline/placeholders.h"
#include "serial/porttable.h"

namespace {

// Text that breaks any statement that pastes it between quotes unescaped.
const char* kHostile = "O'Brien's {13}'); drop table SMX_COM_PORT_FILTERS;--";

// Builds an entry with no replacement text, the shape used for remove filters. The kind itself
// comes from where the entry is placed in text_filters: indices below 20 are remove filters, 20
// and above are replace filters.
TextFilterEntry Remove(const std::string& find, int scope) {
  return MakeTextFilterEntry(find, "", scope);
}

// Fixture over the store: it gives each test a program-wide filter set with nothing configured and
// a fixed clock, and saves slot 1's record counter so tests may set it freely.
class Filters : public StoreTest {
 protected:
  // StoreTest::SetUp runs first so the store exists before anything here touches filter state.
  void SetUp() override {
    StoreTest::SetUp();
    SetFilterSettings(FilterSettings());
    // With this clock, {DAY}.{MONTH} expands to "05.01" and {YR} to "25", as the prefix cases
    // below expect.
    SetClockSource([] { return MakeClockReading(2025, 1, 5, 9, 7, 3); });
    // PortTable[1].record_counter is atomic and is read by {PCOUNTER}. Keeping its value lets
    // TearDown undo the 9, 4 or 5 that tests store in it.
    saved_counter_ = PortTable[1].record_counter.load();
  }
  // Undoes SetUp in reverse order, leaving the base store teardown for last.
  void TearDown() override {
    SetFilterSettings(FilterSettings());
    SetClockSource({});
    PortTable[1].record_counter = saved_counter_;
    StoreTest::TearDown();
  }

  // The record as the chain leaves it in a buffer as large as the dispatch's.
  std::string Filter(const std::string& record, int slot = 1) {
    // The buffer has the dispatch's size plus one, and its size is passed along, so the chain's
    // growth cut behaves here as it would in dispatch. Returning the buffer keeps only the text up
    // to the first zero byte.
    char buffer[kDispatchRecordMax + 1];
    CopyText(buffer, record);
    ApplyFilters(buffer, sizeof buffer, slot);
    return buffer;
  }

  // Inserts one filter row directly. %q in sqlite3_mprintf doubles single quotes, so texts such as
  // kHostile are stored byte for byte rather than breaking the statement.
  void AddRow(int type, int comport, int i1, int i2, const std::string& s1,
              const std::string& s2 = "") {
    SqlText sql(sqlite3_mprintf(
        "insert into SMX_COM_PORT_FILTERS (filtertype, comport, filterdatai1, filterdatai2, "
        "filterdatas1, filterdatas2) values (%d, %d, %d, %d, '%q', '%q')",
        type, comport, i1, i2, s1.c_str(), s2.c_str()));
    Sql(sql.c_str());
  }

  // Counts the table rows of one filter type, so a test can check how many rows a save or flag
  // change left behind.
  int Rows(int type) {
    return Scalar("select count(*) from SMX_COM_PORT_FILTERS where filtertype = " +
                  std::to_string(type));
  }

 private:
  // Slot 1's record counter as it was before the test, written back in TearDown.
  int saved_counter_ = 0;
};

}  // namespace

// Each case builds a fresh settings set, installs it, filters one record through slot 1, and
// compares both the output and the exact log lines. The cases together pin the order first-n, case
// conversion, character-class removal, CR removal, last-n, remove filters, replace filters, then
// prefix and suffix. For example, "abcd" loses "a", becomes "BCD", then loses "D", giving "BC".
// Upper and swap change ASCII letters only, while toggle also flips some bytes above 127.
TEST_F(Filters, ChainStepsShapeTheRecord) {
  using Setup = std::function<void(FilterSettings&)>;
  struct Case {
    const char* name;
    Setup setup;
    std::string record;
    std::string expected;
    std::vector<std::string> log;  // exactly the lines the chain writes
  } cases[] = {
      {"first 3 on a short record", [](FilterSettings& s) { s.remove_first_n = 3; }, "AB", "AB",
       {}},
      {"first 3", [](FilterSettings& s) { s.remove_first_n = 3; }, "ABCD", "D",
       {"FILTER COM1 > Remove first 3 bytes (ABC)"}},
      {"last 2 on a short record", [](FilterSettings& s) { s.remove_last_n = 2; }, "AB", "AB", {}},
      {"last 2", [](FilterSettings& s) { s.remove_last_n = 2; }, "ABCD", "AB",
       {"FILTER COM1 > Remove Last 2 bytes (CD)"}},
      {"no rows", [](FilterSettings&) {}, "AbCd\r\n", "AbCd\r\n", {}},
      {"first, case and last in order",
       [](FilterSettings& s) {
         // Three steps are set at once so the expected log shows their order: first-n, then case
         // conversion, then last-n.
         s.remove_first_n = 1;
         s.remove_last_n = 1;
         s.case_conversion = kCaseUpper;
       },
       "abcd", "BC",
       {"FILTER COM1 > Remove first 1 bytes (a)", "FILTER COM1 > CONVERSION (UPPER CASE)",
        "FILTER COM1 > Remove Last 1 bytes (D)"}},
      {"upper", [](FilterSettings& s) { s.case_conversion = kCaseUpper; }, "aBc1\xE9", "ABC1\xE9",
       {"FILTER COM1 > CONVERSION (UPPER CASE)"}},
      {"lower", [](FilterSettings& s) { s.case_conversion = kCaseLower; }, "aBc1\xC9", "abc1\xC9",
       {"FILTER COM1 > CONVERSION (LOWER CASE)"}},
      {"toggle", [](FilterSettings& s) { s.case_conversion = kCaseToggle; },
       "aB\xE9\xC9\xFF\x9F\x9A\xD7\xDF", "Ab\xC9\xE9\x9F\xFF\x8A\xD7\xDF",
       {"FILTER COM1 > CONVERSION (TOGGLE CASE)"}},
      {"swap", [](FilterSettings& s) { s.case_conversion = kCaseSwap; }, "aB\xE9[", "Ab\xE9[",
       {"FILTER COM1 > CONVERSION (SWAP CASE)"}},
      {"unknown case mode", [](FilterSettings& s) { s.case_conversion = 5; }, "aB", "aB", {}},
      {"non-numeric", [](FilterSettings& s) { s.remove_non_numeric = 1; }, "Wt: -12.50 kg,",
       "-12.50,", {"FILTER COM1 > Remove Non Numeric Characters."}},
      {"non-numeric wins over non-alphanumeric",
       [](FilterSettings& s) {
         // When both character-class flags are set, only the non-numeric pass runs and logs.
         // Digits, '-', '.' and ',' survive it.
         s.remove_non_numeric = 1;
         s.remove_non_alnum = 1;
       },
       "Wt: -12.50 kg,", "-12.50,", {"FILTER COM1 > Remove Non Numeric Characters."}},
      {"non-alphanumeric", [](FilterSettings& s) { s.remove_non_alnum = 1; },
       "Wt: -12.50 kg,\xE9_", "Wt-12.50kg,",
       {"FILTER COM1 > Remove Non Alpha Numeric Characters."}},
      {"carriage return", [](FilterSettings& s) { s.remove_cr = 1; }, "12\r\n", "12",
       {"FILTER COM1 > Remove Carriage Return."}},
      {"carriage return everywhere", [](FilterSettings& s) { s.remove_cr = 2; }, "1\n2\r3", "123",
       {"FILTER COM1 > Remove Carriage Return."}},
      {"remove is one pass",
       [](FilterSettings& s) { s.text_filters[0] = Remove("ab", 0); }, "aabb", "ab",
       {"Remove Filter, removing ab from read data (scope: all bytes)."}},
      {"replace is one pass",
       [](FilterSettings& s) { s.text_filters[20] = MakeTextFilterEntry("a", "aa", 0); }, "a",
       "aa", {"Replace Filter, replace a with aa from read data (scope: all bytes)."}},
      {"replace does not search its own joins",
       [](FilterSettings& s) { s.text_filters[20] = MakeTextFilterEntry("ab", "b", 0); }, "aabb",
       "abb", {"Replace Filter, replace ab with b from read data (scope: all bytes)."}},
      {"first 2 bytes", [](FilterSettings& s) { s.text_filters[0] = Remove("0", 2); }, "0010",
       "10", {"Remove Filter, removing 0 from read data (scope: first2 bytes)."}},
      {"last 2 bytes", [](FilterSettings& s) { s.text_filters[0] = Remove("0", -2); }, "0010",
       "001", {"Remove Filter, removing 0 from read data (scope: last2 bytes)."}},
      {"scope past the end", [](FilterSettings& s) { s.text_filters[0] = Remove("0", -10); },
       "0010", "1", {"Remove Filter, removing 0 from read data (scope: last10 bytes)."}},
      {"match across the scope edge stays",
       [](FilterSettings& s) { s.text_filters[0] = Remove("ab", 2); }, "xabab", "xabab",
       {"Remove Filter, removing ab from read data (scope: first2 bytes)."}},
      {"replace in last bytes",
       [](FilterSettings& s) { s.text_filters[20] = MakeTextFilterEntry("a", "b", -3); },
       "aaaaa", "aabbb",
       {"Replace Filter, replace a with b from read data (scope: last3 bytes)."}},
      {"byte code 13 removes CR",
       [](FilterSettings& s) { s.text_filters[0] = Remove("{13}", 0); }, "a\rb\r", "ab",
       {"Remove Filter, removing {13} from read data (scope: all bytes)."}},
      {"braced 0 is literal", [](FilterSettings& s) { s.text_filters[0] = Remove("{0}", 0); },
       "x{0}y0", "xy0", {"Remove Filter, removing {0} from read data (scope: all bytes)."}},
      {"empty search text changes nothing",
       [](FilterSettings& s) { s.text_filters[0] = Remove("", 0); }, "abc", "abc",
       {"Remove Filter, removing  from read data (scope: all bytes)."}},
      {"entries stop at the first unused one",
       [](FilterSettings& s) {
         // Index 1 stays unused, so the chain stops there and the "b" filter at index 2 never
         // runs.
         s.text_filters[0] = Remove("a", 0);
         s.text_filters[2] = Remove("b", 0);
       },
       "abc", "bc", {"Remove Filter, removing a from read data (scope: all bytes)."}},
      {"removes then replaces",
       [](FilterSettings& s) {
         // Both removes run before the replace: "-12+12" becomes "1212", and then each "12"
         // becomes the decoded TAB.
         s.text_filters[0] = Remove("-", 0);
         s.text_filters[1] = Remove("+", 0);
         s.text_filters[20] = MakeTextFilterEntry("12", "{9}", 0);
       },
       "-12+12", "\t\t",
       {"Remove Filter, removing - from read data (scope: all bytes).",
        "Remove Filter, removing + from read data (scope: all bytes).",
        "Replace Filter, replace 12 with {9} from read data (scope: all bytes)."}},
      {"prefix and suffix on an emptied record",
       [](FilterSettings& s) {
         // Prefix and suffix are still added after the record has been emptied, giving "05.01>" +
         // "" + "\r\n".
         s.text_filters[0] = Remove("XX", 0);
         s.prefix = "{DAY}.{MONTH}>";
         s.suffix = "{CR}{LF}";
       },
       "XX", "05.01>\r\n", {"Remove Filter, removing XX from read data (scope: all bytes)."}},
      {"prefix with counters and slot",
       [](FilterSettings& s) { s.prefix = "Scale {DAY}.{MONTH}.{YR} #{PCOUNTER} COM{COMPORT}: "; },
       "12.5", "Scale 05.01.25 #9 COM1: 12.5", {}},
      {"growth is cut at 2047",
       [](FilterSettings& s) {
         // The cut to 2047 bytes comes after each replace filter. "aa" grows to 4000 'b', is cut
         // to 2047, and then doubles to 4094 'c', which is cut to 2047 again. No room is left, so
         // the suffix "!" is lost.
         s.text_filters[20] = MakeTextFilterEntry("a", std::string(2000, 'b'), 0);
         s.text_filters[21] = MakeTextFilterEntry("b", "cc", 0);
         s.suffix = "!";
       },
       "aa", std::string(2047, 'c'), {"Replace Filter, replace a with " +
                                            std::string(2000, 'b') +
                                            " from read data (scope: all bytes).",
                                            "Replace Filter, replace b with cc from read data "
                                            "(scope: all bytes)."}},
      {"growth is cut after every replace filter",
       [](FilterSettings& s) {
         // Only a cut after the first replace explains the output. 4002 bytes are cut to 2000 'b'
         // + "X" + 46 'b', and removing 'b' leaves "X". Without that cut, the output would be
         // "XX".
         s.text_filters[20] = MakeTextFilterEntry("a", std::string(2000, 'b') + "X", 0);
         s.text_filters[21] = MakeTextFilterEntry("b", "", 0);
       },
       "aa", "X", {"Replace Filter, replace a with " + std::string(2000, 'b') +
                   "X from read data (scope: all bytes).",
                   "Replace Filter, replace b with  from read data (scope: all bytes)."}},
  };
  // Set once for all cases so that {PCOUNTER} in the counters-and-slot case gives "#9".
  PortTable[1].record_counter = 9;
  for (const Case& c : cases) {
    FilterSettings s;
    c.setup(s);
    SetFilterSettings(s);
    // The log is cleared before each record so the comparison holds only that record's lines.
    sink.status.clear();
    EXPECT_EQ(Shown(Filter(c.record)), Shown(c.expected)) << c.name;
    EXPECT_EQ(sink.status, c.log) << c.name;
  }
}

// Slot 257 is labelled KBD1 in the log, where COM slots are labelled COM1 and so on. Slot 258
// gives KBD2 in a later test.
TEST_F(Filters, LabelNamesTheKeyboardDeviceSlot) {
  FilterSettings s;
  s.remove_first_n = 1;
  SetFilterSettings(s);
  EXPECT_EQ(Filter("xy", 257), "y");
  EXPECT_EQ(sink.status, std::vector<std::string>{"FILTER KBD1 > Remove first 1 bytes (x)"});
}

// The record ends at the first zero byte, so the suffix lands after "ab" and "cd" is dropped.
TEST_F(Filters, SuffixFollowsTheFirstZeroByte) {
  FilterSettings s;
  s.suffix = "]";
  SetFilterSettings(s);
  char record[2048] = {};
  memcpy(record, "ab\0cd", 5);
  ApplyFilters(record, sizeof record, 1);
  EXPECT_STREQ(record, "ab]");
}

TEST_F(Filters, LoadFilterSettingsReadsEveryTypeProgramWide) {
  // The lambda is called at once to install a non-default set. This shows that loading from an
  // empty table resets every flag and list entry, but not the prefix.
  SetFilterSettings([] {
    FilterSettings stale;
    stale.remove_cr = 5;
    stale.prefix = "kept";
    stale.text_filters[3] = Remove("stale", 0);
    return stale;
  }());
  // Loading with no rows sets every flag to -1 and marks every text entry unused.
  LoadFilterSettings();
  FilterSettings empty = GetFilterSettings();
  for (int v : {empty.remove_cr, empty.remove_non_numeric, empty.remove_non_alnum,
                empty.suppress_duplicates, empty.case_conversion, empty.remove_first_n,
                empty.remove_last_n})
    EXPECT_EQ(v, -1);
  for (const auto& e : empty.text_filters) EXPECT_FALSE(e.in_use);
  EXPECT_EQ(empty.prefix, "kept");  // the prefix has its own loader

  // Each flag's value comes from filterdatai1. The comport column is not used for the program-wide
  // flags.
  AddRow(kFilterCase, 0, 3, 0, "");
  AddRow(kFilterRemoveCr, 0, 1, 0, "");
  AddRow(kFilterNonNumeric, 0, 2, 0, "");
  AddRow(kFilterNonAlnum, 0, 4, 0, "");
  AddRow(kFilterDuplicates, 0, 1, 0, "");
  AddRow(kFilterRemoveFirst, 7, 6, 0, "");  // saved from slot 7's dialog, used by every slot
  AddRow(kFilterRemoveLast, 8, 8, 0, "");
  // Stored out of order: the position column decides.
  AddRow(kFilterRemoveText, 2, -3, 2, "{13}");
  // For text rows, filterdatai2 is the position, filterdatai1 the scope, and filterdatas1 and
  // filterdatas2 the find and replace texts. Position p lands at index p-1, so 1, 2 and 21 go to
  // 0, 1 and 20. Braced codes are decoded into find_text and replace_text, as "{65}b" becomes
  // "Ab".
  AddRow(kFilterRemoveText, 1, 0, 1, kHostile);
  AddRow(kFilterReplaceText, 1, 4, 21, "a", "{65}b");
  LoadFilterSettings();
  FilterSettings s = GetFilterSettings();
  EXPECT_EQ(s.case_conversion, 3);
  EXPECT_EQ(s.remove_cr, 1);
  EXPECT_EQ(s.remove_non_numeric, 2);
  EXPECT_EQ(s.remove_non_alnum, 4);
  EXPECT_EQ(s.suppress_duplicates, 1);
  // The duplicate test reads the suppress_duplicates value that was just loaded.
  EXPECT_TRUE(DuplicateSuppressionOn());
  EXPECT_EQ(s.remove_first_n, 6);
  EXPECT_EQ(s.remove_last_n, 8);

  struct Expected {
    int index;
    std::string find_display, find_text, replace_display, replace_text;
    int scope;
  } expected[] = {
      {0, kHostile, "O'Brien's \r'); drop table SMX_COM_PORT_FILTERS;--", "", "", 0},
      {1, "{13}", "\r", "", "", -3},
      {20, "a", "a", "{65}b", "Ab", 4},
  };
  for (const auto& x : expected) {
    const TextFilterEntry& e = s.text_filters[x.index];
    EXPECT_TRUE(e.in_use) << x.index;
    EXPECT_EQ(e.find_display, x.find_display) << x.index;
    EXPECT_EQ(e.find_text, x.find_text) << x.index;
    EXPECT_EQ(e.replace_display, x.replace_display) << x.index;
    EXPECT_EQ(e.replace_text, x.replace_text) << x.index;
    EXPECT_EQ(e.scope, x.scope) << x.index;
  }
  // Only two remove rows and one replace row exist, so the entries that follow each kind stay
  // unused.
  EXPECT_FALSE(s.text_filters[2].in_use);
  EXPECT_FALSE(s.text_filters[21].in_use);
  // A successful load shows no box, even with quotes and SQL-like text in the rows.
  EXPECT_TRUE(sink.boxes.empty());
}

// Remove positions 1 to 22 fill only indices 0 to 19, so r21 and r22 are dropped. Replace
// positions 21 to 45 fill only indices 20 to 39, so p41 and later are dropped.
TEST_F(Filters, RowsBeyondTwentyOfAKindAreIgnored) {
  for (int i = 1; i <= 22; ++i) AddRow(kFilterRemoveText, 1, 0, i, "r" + std::to_string(i));
  for (int i = 21; i <= 45; ++i) AddRow(kFilterReplaceText, 1, 0, i, "p" + std::to_string(i), "x");
  LoadFilterSettings();
  FilterSettings s = GetFilterSettings();
  for (int i = 0; i < kTextFilterEntries; ++i) EXPECT_TRUE(s.text_filters[i].in_use) << i;
  EXPECT_EQ(s.text_filters[19].find_display, "r20");
  EXPECT_EQ(s.text_filters[20].find_display, "p21");
  EXPECT_EQ(s.text_filters[39].find_display, "p40");
}

// Filtertype 50 is the remove-text type here and 60 the replace-text type, as the raw statements
// show. "abcd" loses "a" and "b", and "c" becomes "C", giving "Cd".
TEST_F(Filters, AFilterDeletedFromTheTableStopsApplying) {
  AddRow(kFilterRemoveText, 1, 0, 1, "a");
  AddRow(kFilterRemoveText, 1, 0, 2, "b");
  AddRow(kFilterReplaceText, 1, 0, 21, "c", "C");
  LoadFilterSettings();
  EXPECT_EQ(Filter("abcd"), "Cd");

  // Once position 2 ("b") is deleted and the set reloaded, only "a" is removed, giving "bCd".
  Sql("delete from SMX_COM_PORT_FILTERS where filtertype = 50 and filterdatai2 = 2");
  LoadFilterSettings();
  EXPECT_EQ(Filter("abcd"), "bCd");

  Sql("delete from SMX_COM_PORT_FILTERS");
  LoadFilterSettings();
  EXPECT_EQ(Filter("abcd"), "abcd");
}

// A failing statement returns 0 and raises one box. The caption is the function's name, and the
// text starts with a fixed phrase and includes the SQLite result code (1 for a generic SQL error).
TEST_F(Filters, LoadSQLRemoveReplacesReportsADatabaseError) {
  TextFilterTable table;
  EXPECT_EQ(LoadSQLRemoveReplaces("select nothing from NO_SUCH_TABLE", 0, table), 0);
  ASSERT_EQ(sink.boxes.size(), 1u);
  EXPECT_EQ(sink.boxes[0].caption, "LoadSQLRemoveReplaces");
  EXPECT_EQ(sink.boxes[0].text.rfind("LoadSQLRemoveReplaces - SQL statement failed ", 0), 0u)
      << sink.boxes[0].text;
  EXPECT_NE(sink.boxes[0].text.find("err code: 1"), std::string::npos) << sink.boxes[0].text;
  // The style carries the system-modal, error-icon and OK flags, all three together.
  EXPECT_EQ(sink.boxes[0].style, kBoxSystemModal | kBoxIconError | kBoxOk);
}

TEST_F(Filters, PrefixAndSuffixComeFromTheFirstRowOfTheirType) {
  // The loader keeps the first row of each type whatever its comport, so slot 2's prefix row,
  // added later, is ignored.
  AddRow(kFilterPrefix, 1, 0, 0, "[{COMPORT}|");
  AddRow(kFilterPrefix, 2, 0, 0, "other slot's prefix");
  AddRow(kFilterSuffix, 2, 0, 0, "]");
  LoadPrefixSuffix();
  const FilterSettings s = GetFilterSettings();
  EXPECT_EQ(s.prefix, "[{COMPORT}|");
  EXPECT_EQ(s.suffix, "]");
  // Both slots use the same pair; only the slot's own number differs.
  EXPECT_EQ(Filter("x", 1), "[1|x]");
  EXPECT_EQ(Filter("x", 2), "[2|x]");

  // With no rows left, reloading clears both prefix and suffix.
  Sql("delete from SMX_COM_PORT_FILTERS");
  LoadPrefixSuffix();
  EXPECT_EQ(Filter("x", 1), "x");
}

// SetGlobalFilterFlag returns 1 and updates both the in-memory field and the table. A nonzero
// value leaves one row of that type, while 0 or kCaseNone leaves none. For a type that is not a
// flag, such as the prefix, it returns 0.
TEST_F(Filters, MenuFlagsChangeMemoryAndTable) {
  struct Case {
    int type, value;
    // Pointer to the settings member each flag type drives, so one loop can check any of them.
    int FilterSettings::*field;
    int rows_after;
  } cases[] = {
      {kFilterRemoveCr, 1, &FilterSettings::remove_cr, 1},
      {kFilterRemoveCr, 0, &FilterSettings::remove_cr, 0},
      {kFilterDuplicates, 1, &FilterSettings::suppress_duplicates, 1},
      {kFilterCase, kCaseSwap, &FilterSettings::case_conversion, 1},
      {kFilterCase, kCaseNone, &FilterSettings::case_conversion, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetGlobalFilterFlag(c.type, c.value), 1) << c.type;
    EXPECT_EQ(GetFilterSettings().*c.field, c.value) << c.type;
    EXPECT_EQ(Rows(c.type), c.rows_after) << c.type;
  }
  EXPECT_EQ(SetGlobalFilterFlag(kFilterPrefix, 1), 0);
}

// Turning either character-class flag on turns the other off, in memory and in the table. Turning
// one off leaves the other alone.
TEST_F(Filters, NumericAndAlphanumericFiltersExcludeEachOther) {
  ASSERT_EQ(SetGlobalFilterFlag(kFilterNonAlnum, 1), 1);
  ASSERT_EQ(SetGlobalFilterFlag(kFilterNonNumeric, 1), 1);
  FilterSettings s = GetFilterSettings();
  EXPECT_EQ(s.remove_non_numeric, 1);
  EXPECT_EQ(s.remove_non_alnum, 0);
  EXPECT_EQ(Rows(kFilterNonAlnum), 0);

  ASSERT_EQ(SetGlobalFilterFlag(kFilterNonAlnum, 1), 1);
  s = GetFilterSettings();
  EXPECT_EQ(s.remove_non_alnum, 1);
  EXPECT_EQ(s.remove_non_numeric, 0);
  EXPECT_EQ(Rows(kFilterNonNumeric), 0);
  EXPECT_EQ(Rows(kFilterNonAlnum), 1);

  // Switching one off leaves the other as it is.
  ASSERT_EQ(SetGlobalFilterFlag(kFilterNonNumeric, 0), 1);
  EXPECT_EQ(GetFilterSettings().remove_non_alnum, 1);
}

// The number is read as a decimal, with the fraction dropped and the sign ignored. FirstBytes
// gives a positive scope and LastBytes a negative one, while AllBytes always gives 0. Text that is
// empty or not a number gives 0, and a value too large is clamped to INT_MAX.
TEST_F(Filters, DialogScopeNumbers) {
  struct Case {
    ScopeChoice choice;
    const char* text;
    int expected;
  } cases[] = {
      {ScopeChoice::AllBytes, "5", 0},       {ScopeChoice::FirstBytes, "2", 2},
      {ScopeChoice::FirstBytes, "2.7", 2},   {ScopeChoice::LastBytes, "3", -3},
      {ScopeChoice::LastBytes, "-3", -3},    {ScopeChoice::FirstBytes, "-4", 4},
      {ScopeChoice::FirstBytes, "abc", 0},   {ScopeChoice::FirstBytes, "", 0},
      {ScopeChoice::FirstBytes, "1e20", INT_MAX}, {ScopeChoice::LastBytes, "1e20", -INT_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(ScopeFromDialog(c.choice, c.text), c.expected) << c.text;
}

// TextFilterLines reads the program-wide set installed with SetFilterSettings, while
// TextFilterListLines formats a list it is given.
TEST_F(Filters, DialogListLines) {
  EXPECT_EQ(TextFilterLines(TextFilterKind::Remove), std::vector<std::string>{"Not defined."});
  EXPECT_EQ(TextFilterLines(TextFilterKind::Replace), std::vector<std::string>{"Not defined."});
  FilterSettings s;
  s.text_filters[0] = Remove("{13}", 0);
  s.text_filters[1] = Remove("kg", 2);
  s.text_filters[20] = MakeTextFilterEntry(",", ".", 0);
  SetFilterSettings(s);
  EXPECT_EQ(TextFilterLines(TextFilterKind::Remove),
            (std::vector<std::string>{"Remove: [{13}] from input data.",
                                      "Remove: [kg] from input data."}));
  EXPECT_EQ(TextFilterLines(TextFilterKind::Replace),
            std::vector<std::string>{"Replace: [,] with: [.] from input data."});
}

// Nineteen listed filters may still grow by one; twenty are refused with an "Error" box. The
// remove and Replace messages differ in the capital letter of the kind.
TEST_F(Filters, TheTwentyFirstFilterIsRefused) {
  struct Case {
    TextFilterKind kind;
    int listed;
    bool allowed;
    const char* text;
  } cases[] = {
      {TextFilterKind::Remove, 19, true, nullptr},
      {TextFilterKind::Remove, 20, false,
       "Max (20) number of remove filters reached. Unable to add new filter."},
      {TextFilterKind::Replace, 20, false,
       "Max (20) number of Replace filters reached. Unable to add new filter."},
  };
  for (const Case& c : cases) {
    sink.boxes.clear();
    EXPECT_EQ(CanAddTextFilter(c.kind, c.listed), c.allowed);
    if (c.allowed) {
      EXPECT_TRUE(sink.boxes.empty());
      continue;
    }
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].caption, "Error");
    EXPECT_EQ(sink.boxes[0].text, c.text);
    EXPECT_TRUE(sink.boxes[0].style & kBoxSystemModal);
  }
}

// Saving a kind deletes every row of that kind, including slot 9's, and leaves the other kind's
// rows in place. It then inserts the list at positions 1 upward for remove or 21 upward for
// replace, with the slot as comport and "COM<slot>" as raw_device_name. Memory is replaced as
// well: the four stale entries become the two saved ones.
TEST_F(Filters, SavedTextFiltersReplaceEveryRowOfTheirKind) {
  AddRow(kFilterRemoveText, 9, 0, 1, "old row of another slot");
  AddRow(kFilterReplaceText, 9, 0, 21, "untouched", "x");
  FilterSettings s;
  for (int i = 0; i < 4; ++i) s.text_filters[i] = Remove("stale", 0);
  SetFilterSettings(s);

  std::vector<TextFilterEntry> list = {Remove(kHostile, 0), Remove("{13}", -2)};
  // SaveTextFilters returns 1 when the save succeeds.
  ASSERT_EQ(SaveTextFilters(TextFilterKind::Remove, list, 3), 1);
  EXPECT_EQ(Rows(kFilterRemoveText), 2);
  EXPECT_EQ(Rows(kFilterReplaceText), 1);
  EXPECT_EQ(Text("select filterdatas1 from SMX_COM_PORT_FILTERS where filtertype = 50 and "
                 "filterdatai2 = 1 and comport = 3 and raw_device_name = 'COM3'"),
            kHostile);
  EXPECT_EQ(Scalar("select filterdatai1 from SMX_COM_PORT_FILTERS where filtertype = 50 and "
                   "filterdatai2 = 2"),
            -2);

  const FilterSettings now = GetFilterSettings();
  EXPECT_EQ(now.text_filters[1].find_text, "\r");
  EXPECT_FALSE(now.text_filters[2].in_use);  // the stale entries after the list are gone
  EXPECT_FALSE(now.text_filters[3].in_use);

  // Reloading from the table must give back what the save already put in memory, including scope
  // -2 and the in_use marks.
  LoadFilterSettings();
  const FilterSettings loaded = GetFilterSettings();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(loaded.text_filters[i].in_use, now.text_filters[i].in_use) << i;
    EXPECT_EQ(loaded.text_filters[i].find_display, now.text_filters[i].find_display) << i;
    EXPECT_EQ(loaded.text_filters[i].scope, now.text_filters[i].scope) << i;
  }

  std::vector<TextFilterEntry> replaces = {MakeTextFilterEntry("a'", "'b", 4)};
  // Saving one replace filter also removes slot 9's "untouched" replace row. Quotes at either end
  // of the replacement are stored unchanged.
  ASSERT_EQ(SaveTextFilters(TextFilterKind::Replace, replaces, 2), 1);
  EXPECT_EQ(Text("select filterdatas2 from SMX_COM_PORT_FILTERS where filtertype = 60 and "
                 "filterdatai2 = 21"),
            "'b");
  EXPECT_EQ(Rows(kFilterReplaceText), 1);
  EXPECT_TRUE(sink.boxes.empty());
}

// The trigger aborts the second insert. Delete and inserts must then be rolled back together: the
// save returns 0, shows a box, keeps the old "old" row, and leaves no transaction open.
// sqlite3_get_autocommit is nonzero outside a transaction.
TEST_F(Filters, AFailedSaveKeepsTheOldRowsAndNoTransactionOpen) {
  AddRow(kFilterRemoveText, 1, 0, 1, "old");
  Sql("create trigger refuse before insert on SMX_COM_PORT_FILTERS when new.filterdatas1 = 'boom' "
      "begin select raise(abort, 'refused'); end;");
  std::vector<TextFilterEntry> list = {Remove("fine", 0), Remove("boom", 0)};
  EXPECT_EQ(SaveTextFilters(TextFilterKind::Remove, list, 1), 0);
  EXPECT_FALSE(sink.boxes.empty());
  EXPECT_EQ(Text("select group_concat(filterdatas1) from SMX_COM_PORT_FILTERS"), "old");
  EXPECT_NE(sqlite3_get_autocommit(db_main.handle()), 0);

  sink.boxes.clear();
  // The prefix save follows the same rule: a refused "boom" keeps both the stored and the
  // in-memory "keep".
  ASSERT_EQ(SavePrefixSuffix(kFilterPrefix, 1, "keep"), 1);
  EXPECT_EQ(SavePrefixSuffix(kFilterPrefix, 2, "boom"), 0);
  EXPECT_FALSE(sink.boxes.empty());
  EXPECT_EQ(Text("select group_concat(filterdatas1) from SMX_COM_PORT_FILTERS where filtertype = 13"),
            "keep");
  EXPECT_EQ(GetFilterSettings().prefix, "keep");
  EXPECT_NE(sqlite3_get_autocommit(db_main.handle()), 0);
}

// DeleteTextFilter takes an index into the combined array. Remove accepts 0 to 19 and Replace 20
// to 39. Later entries of the kind move up by one, and the last entry of the kind becomes unused.
TEST_F(Filters, DeletingAnEntryMovesTheRestUp) {
  FilterSettings s;
  for (int i = 0; i < kTextFiltersPerKind; ++i) s.text_filters[i] = Remove("r" + std::to_string(i), 0);
  s.text_filters[20] = MakeTextFilterEntry("p", "q", 0);
  s.text_filters[21] = MakeTextFilterEntry("s", "t", 0);
  SetFilterSettings(s);

  EXPECT_EQ(DeleteTextFilter(TextFilterKind::Remove, 1), 1);
  EXPECT_EQ(DeleteTextFilter(TextFilterKind::Replace, 20), 1);
  const FilterSettings after = GetFilterSettings();
  EXPECT_EQ(after.text_filters[0].find_display, "r0");
  EXPECT_EQ(after.text_filters[1].find_display, "r2");
  EXPECT_EQ(after.text_filters[18].find_display, "r19");
  EXPECT_FALSE(after.text_filters[19].in_use);
  EXPECT_EQ(after.text_filters[20].find_display, "s");
  EXPECT_FALSE(after.text_filters[21].in_use);
  EXPECT_TRUE(sink.boxes.empty());

  struct Case {
    TextFilterKind kind;
    int index;
  } refused[] = {{TextFilterKind::Remove, 20}, {TextFilterKind::Remove, -1},
                 {TextFilterKind::Replace, 19}, {TextFilterKind::Replace, 40}};
  for (const Case& c : refused) {
    sink.boxes.clear();
    EXPECT_EQ(DeleteTextFilter(c.kind, c.index), 0) << c.index;
    ASSERT_EQ(sink.boxes.size(), 1u) << c.index;
    EXPECT_EQ(sink.boxes[0].caption, "err");
    EXPECT_EQ(sink.boxes[0].text, "Error deleting filter");
    EXPECT_EQ(sink.boxes[0].style, kBoxSystemModal | kBoxIconError | kBoxOk);
  }
  EXPECT_EQ(GetFilterSettings().text_filters[1].find_display, "r2");
}

// The field is read as in ScopeFromDialog, so " 4 " gives 4 and "2.9" gives 2. A blank or empty
// field sets -1 and removes the row. There is only ever one row per type, whichever slot saved it,
// and a type other than first or last is refused with 0.
TEST_F(Filters, RemoveFirstLastDialogKeepsOneRowPerType) {
  struct Case {
    int type;
    int slot;
    const char* field;
    int memory;
    int rows;
  } cases[] = {
      {kFilterRemoveFirst, 1, " 4 ", 4, 1},
      {kFilterRemoveFirst, 2, "6", 6, 1},  // another slot's save replaces the row
      {kFilterRemoveFirst, 2, "  ", -1, 0},
      {kFilterRemoveLast, 5, "2.9", 2, 1},
      {kFilterRemoveLast, 5, "", -1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SaveRemoveFirstLast(c.type, c.slot, c.field), 1) << c.field;
    const FilterSettings s = GetFilterSettings();
    EXPECT_EQ(c.type == kFilterRemoveFirst ? s.remove_first_n : s.remove_last_n, c.memory);
    EXPECT_EQ(Rows(c.type), c.rows) << c.field;
    LoadFilterSettings();
    const FilterSettings loaded = GetFilterSettings();
    EXPECT_EQ(c.type == kFilterRemoveFirst ? loaded.remove_first_n : loaded.remove_last_n,
              c.memory)
        << c.field;
  }
  EXPECT_EQ(SaveRemoveFirstLast(kFilterPrefix, 1, "3"), 0);
}

// There is one prefix row in all: slot 2's save replaces slot 1's and records comport 2, "COM2"
// and fenabled 1. The in-memory prefix changes with it.
TEST_F(Filters, PrefixDialogSavesQuotedTextForEverySlot) {
  ASSERT_EQ(SavePrefixSuffix(kFilterPrefix, 1, "first"), 1);
  ASSERT_EQ(SavePrefixSuffix(kFilterPrefix, 2, kHostile), 1);
  EXPECT_EQ(Rows(kFilterPrefix), 1);
  EXPECT_EQ(Text("select filterdatas1 || '|' || comport || '|' || raw_device_name || '|' || "
                 "fenabled from SMX_COM_PORT_FILTERS where filtertype = 13"),
            std::string(kHostile) + "|2|COM2|1");
  EXPECT_EQ(GetFilterSettings().prefix, kHostile);

  ASSERT_EQ(SavePrefixSuffix(kFilterSuffix, 3, "{CR}{LF}"), 1);
  // The suffix saved from slot 3 applies to every slot. The prefix's "{13}" expands to CR, and
  // "{CR}{LF}" adds "\r\n".
  EXPECT_EQ(Filter("x", 3), "O'Brien's \r'); drop table SMX_COM_PORT_FILTERS;--x\r\n");

  // Saving empty text removes the row of that type and clears it in memory, leaving the other type
  // untouched.
  ASSERT_EQ(SavePrefixSuffix(kFilterPrefix, 2, ""), 1);
  EXPECT_EQ(Rows(kFilterPrefix), 0);
  EXPECT_EQ(GetFilterSettings().prefix, "");
  EXPECT_EQ(GetFilterSettings().suffix, "{CR}{LF}");
  EXPECT_TRUE(sink.boxes.empty());
}

// The dialogs write the program-wide rows (slot 0) with no device name, and the next
// start loads them from there.
TEST_F(Filters, ProgramWideRowsCarryNoDeviceNameAndLoadAgain) {
  // count(raw_device_name) counts only non-null values, so "3/0" means all three slot-0 rows have
  // no device name.
  ASSERT_EQ(SavePrefixSuffix(kFilterPrefix, 0, "all "), 1);
  ASSERT_EQ(SaveRemoveFirstLast(kFilterRemoveFirst, 0, "2"), 1);
  ASSERT_EQ(SaveTextFilters(TextFilterKind::Remove, {Remove("x", 0)}, 0), 1);
  EXPECT_EQ(Text("select count(*) || '/' || count(raw_device_name) from SMX_COM_PORT_FILTERS "
                 "where comport = 0"),
            "3/0")
      << "no \"COM0\" or other name on a program-wide row";
  SetFilterSettings(FilterSettings());
  LoadFilterSettings();
  LoadPrefixSuffix();
  // After the reload, "abxcd" loses its first two bytes and becomes "xcd". The remove filter then
  // drops "x", and the prefix gives "all cd".
  EXPECT_EQ(Filter("abxcd"), "all cd");
  EXPECT_TRUE(sink.boxes.empty());
}

// Each thread runs the chain on its own copy of the set: every way the set changes
// must reach the next record of a thread that has already filtered with the old one.
TEST_F(Filters, EveryChangeOfTheSetReachesTheNextRecord) {
  // Each kind of change is followed by one record, to show the chain uses the new set on that very
  // record.
  FilterSettings s;
  s.text_filters[0] = Remove("a", 0);
  SetFilterSettings(s);
  EXPECT_EQ(Filter("abcA"), "bcA");

  ASSERT_EQ(SetGlobalFilterFlag(kFilterCase, kCaseLower), 1);
  sink.status.clear();
  // The lowercase pass runs before the remove filter, so the final "A" becomes "a" and is removed
  // as well. The log order shows the same thing.
  EXPECT_EQ(Filter("abcA"), "bc");
  EXPECT_EQ(sink.status, (std::vector<std::string>{
                             "FILTER COM1 > CONVERSION (LOWER CASE)",
                             "Remove Filter, removing a from read data (scope: all bytes)."}));

  ASSERT_EQ(SetGlobalFilterFlag(kFilterCase, kCaseNone), 1);
  ASSERT_EQ(DeleteTextFilter(TextFilterKind::Remove, 0), 1);
  sink.status.clear();
  EXPECT_EQ(Filter("abcA"), "abcA");
  EXPECT_TRUE(sink.status.empty());

  ASSERT_EQ(SaveTextFilters(TextFilterKind::Replace, {MakeTextFilterEntry("b", "B", 0)}, 1), 1);
  EXPECT_EQ(Filter("abcA"), "aBcA");

  ASSERT_EQ(SaveRemoveFirstLast(kFilterRemoveFirst, 1, "1"), 1);
  EXPECT_EQ(Filter("abcA"), "BcA");
  ASSERT_EQ(SaveRemoveFirstLast(kFilterRemoveFirst, 1, ""), 1);
  EXPECT_EQ(Filter("abcA"), "aBcA");

  ASSERT_EQ(SavePrefixSuffix(kFilterPrefix, 1, "<{COMPORT}|"), 1);
  EXPECT_EQ(Filter("abcA"), "<1|aBcA");
  ASSERT_EQ(SavePrefixSuffix(kFilterPrefix, 1, "["), 1);
  EXPECT_EQ(Filter("abcA"), "[aBcA");

  // Loading from the table replaces the lists and flags; the prefix stays.
  AddRow(kFilterRemoveCr, 0, 1, 0, "");
  Sql("delete from SMX_COM_PORT_FILTERS where filtertype = 60");
  LoadFilterSettings();
  EXPECT_EQ(Filter("ab\r\n"), "[ab");
  // Only LoadPrefixSuffix rereads the prefix. With its row deleted, the prefix is gone from the
  // next record.
  Sql("delete from SMX_COM_PORT_FILTERS where filtertype = 13");
  LoadPrefixSuffix();
  EXPECT_EQ(Filter("ab\r\n"), "ab");

  // Duplicate suppression follows both the flag call and a whole new set.
  ASSERT_EQ(SetGlobalFilterFlag(kFilterDuplicates, 1), 1);
  EXPECT_TRUE(DuplicateSuppressionOn());
  ASSERT_EQ(SetGlobalFilterFlag(kFilterDuplicates, 0), 1);
  EXPECT_FALSE(DuplicateSuppressionOn());
  s.suppress_duplicates = 1;
  SetFilterSettings(s);
  EXPECT_TRUE(DuplicateSuppressionOn());
}

TEST_F(Filters, AReaderThreadSeesAChangeMadeOnAnotherThread) {
  FilterSettings s;
  s.suffix = "!";
  SetFilterSettings(s);

  // Access to step goes through m. The reader waits for step 2 before filtering again, so the
  // second record is filtered only after SetFilterSettings has returned.
  std::mutex m;
  std::condition_variable cv;
  int step = 0;  // 1: the reader filtered its first record; 2: the set was changed
  std::string first, second;
  std::thread reader([&] {
    char record[2048];
    CopyText(record, "ab");
    ApplyFilters(record, sizeof record, 1);
    first = record;
    std::unique_lock<std::mutex> lock(m);
    step = 1;
    cv.notify_all();
    // The reader has already filtered once with the old set. Its second record must still pick up
    // the new suffix and upper case.
    cv.wait(lock, [&] { return step == 2; });
    CopyText(record, "ab");
    ApplyFilters(record, sizeof record, 1);
    second = record;
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return step == 1; });
  }
  s.suffix = "?";
  s.case_conversion = kCaseUpper;
  SetFilterSettings(s);
  {
    std::lock_guard<std::mutex> lock(m);
    step = 2;
  }
  cv.notify_all();
  // Joining before reading first, second and the log ensures the reader's writes have finished.
  reader.join();
  EXPECT_EQ(first, "ab!");
  EXPECT_EQ(second, "AB?");
  // Only the second record logs anything, since the first set had just a suffix.
  EXPECT_EQ(sink.status, std::vector<std::string>{"FILTER COM1 > CONVERSION (UPPER CASE)"});
}

// The prefix and suffix are expanded anew whenever what they read has moved: the
// clock's second (and millisecond, for {MILSEC}), a counter, the slot.
TEST_F(Filters, PrefixFollowsClockCountersAndSlotFromRecordToRecord) {
  // The clock is read through the captured reference, so assigning clock changes the next record's
  // stamp. The reading starts one second before midnight of the year's last day.
  ClockReading clock = MakeClockReading(2024, 12, 31, 23, 59, 58, 999);
  SetClockSource([&clock] { return clock; });
  FilterSettings s;
  s.prefix = "{YEAR}-{MONTH}-{DAY} {HOUR}:{MINUTE}:{SECOND} {DAYNAME} #{PCOUNTER}/{SCOUNTER} ";
  s.suffix = " {MILSEC}@{COMPORT}";
  SetFilterSettings(s);
  PortTable[1].record_counter = 4;
  PortTable[2].record_counter = 40;
  // records_total drives {SCOUNTER}; its old value is put back at the end of the test.
  const int saved_total = records_total.load();
  records_total = 10;

  // {YEAR} has four digits, {DAYNAME} is the full name, {MILSEC} is three zero-padded digits,
  // {PCOUNTER} is the slot's counter and {SCOUNTER} is records_total.
  EXPECT_EQ(Filter("x"), "2024-12-31 23:59:58 Tuesday #4/10 x 999@1");
  EXPECT_EQ(Filter("y"), "2024-12-31 23:59:58 Tuesday #4/10 y 999@1");
  clock = MakeClockReading(2024, 12, 31, 23, 59, 59, 999);
  EXPECT_EQ(Filter("x"), "2024-12-31 23:59:59 Tuesday #4/10 x 999@1");
  // Across midnight, the month and the year at once.
  clock = MakeClockReading(2025, 1, 1, 0, 0, 0, 0);
  EXPECT_EQ(Filter("x"), "2025-01-01 00:00:00 Wednesday #4/10 x 000@1");
  // Only the millisecond moves here, and {MILSEC} must follow it.
  clock.milliseconds = 1;
  EXPECT_EQ(Filter("x"), "2025-01-01 00:00:00 Wednesday #4/10 x 001@1");
  PortTable[1].record_counter = 5;
  EXPECT_EQ(Filter("x"), "2025-01-01 00:00:00 Wednesday #5/10 x 001@1");
  records_total = 11;
  EXPECT_EQ(Filter("x"), "2025-01-01 00:00:00 Wednesday #5/11 x 001@1");
  // Slot 2 uses its own counter, 40, and going back to slot 1 must give 5 again.
  EXPECT_EQ(Filter("x", 2), "2025-01-01 00:00:00 Wednesday #40/11 x 001@2");
  EXPECT_EQ(Filter("x", 1), "2025-01-01 00:00:00 Wednesday #5/11 x 001@1");
  // A reading that goes back is followed as well.
  clock = MakeClockReading(2024, 12, 31, 23, 59, 59, 1);
  EXPECT_EQ(Filter("x"), "2024-12-31 23:59:59 Tuesday #5/11 x 001@1");

  // A prefix that reads no clock field stays right however the clock moves.
  s.prefix = "{TAB}";
  s.suffix = "{PCOUNTER}";
  SetFilterSettings(s);
  EXPECT_EQ(Filter("x"), "\tx5");
  clock = MakeClockReading(2030, 6, 15, 12, 0, 0, 500);
  PortTable[1].record_counter = 6;
  EXPECT_EQ(Filter("x"), "\tx6");
  records_total = saved_total;
}

// The lines that name the slot are made once per slot; records of several slots on
// one thread (the keyboard capture's) must each get their own.
TEST_F(Filters, LinesNameTheSlotOfEachRecord) {
  // Case conversion logs before CR removal. Each record's lines carry its own slot's label, even
  // when slots alternate.
  FilterSettings s;
  s.case_conversion = kCaseSwap;
  s.remove_cr = 1;
  SetFilterSettings(s);
  EXPECT_EQ(Filter("a\r", 1), "A");
  EXPECT_EQ(Filter("b\r", 258), "B");
  EXPECT_EQ(Filter("c\r", 1), "C");
  EXPECT_EQ(sink.status,
            (std::vector<std::string>{
                "FILTER COM1 > CONVERSION (SWAP CASE)", "FILTER COM1 > Remove Carriage Return.",
                "FILTER KBD2 > CONVERSION (SWAP CASE)", "FILTER KBD2 > Remove Carriage Return.",
                "FILTER COM1 > CONVERSION (SWAP CASE)", "FILTER COM1 > Remove Carriage Return."}));
  s.case_conversion = kCaseToggle;
  // With toggle and non-alphanumeric removal, the log runs case, then character class, then CR.
  // '-' survives the non-alphanumeric pass.
  s.remove_non_alnum = 1;
  SetFilterSettings(s);
  sink.status.clear();
  EXPECT_EQ(Filter("a-\r", 1), "A-");
  EXPECT_EQ(sink.status, (std::vector<std::string>{
                             "FILTER COM1 > CONVERSION (TOGGLE CASE)",
                             "FILTER COM1 > Remove Non Alpha Numeric Characters.",
                             "FILTER COM1 > Remove Carriage Return."}));
}

// A caller's buffer may be larger than a record's: the chain works on all of it and
// cuts the result to 2047 bytes; the cut lines carry every byte they cut.
TEST_F(Filters, ABufferLargerThanARecord) {
  // A 4096-byte buffer with a 3001-byte record shows that the steps see all 3001 bytes and that
  // only the result is cut to 2047.
  std::vector<char> buffer(4096);
  const auto run = [&buffer](const std::string& record) {
    memcpy(buffer.data(), record.c_str(), record.size() + 1);
    ApplyFilters(buffer.data(), buffer.size(), 1);
    return std::string(buffer.data());
  };
  const std::string record = std::string(1000, 'a') + std::string(2000, 'b') + "c";
  EXPECT_EQ(run(record), record.substr(0, 2047));

  FilterSettings s;
  s.remove_first_n = 1000;
  s.remove_last_n = 1;
  s.prefix = "<";
  SetFilterSettings(s);
  sink.status.clear();
  // Remove-last logs "c", the 3001st byte, which proves the cut to 2047 had not yet happened. 1000
  // 'a' and the final "c" go, leaving 2000 'b' after "<".
  EXPECT_EQ(run(record), "<" + std::string(2000, 'b'));
  EXPECT_EQ(sink.status, (std::vector<std::string>{
                             "FILTER COM1 > Remove first 1000 bytes (" + std::string(1000, 'a') + ")",
                             "FILTER COM1 > Remove Last 1 bytes (c)"}));

  s.remove_first_n = -1;
  // 3001 - 2500 leaves 501 bytes, all 'a'. The remove filter, with scope first 10, then drops 10
  // of them, so remove-last runs before the remove filters.
  s.remove_last_n = 2500;
  s.text_filters[0] = Remove("a", 10);
  SetFilterSettings(s);
  sink.status.clear();
  EXPECT_EQ(run(record), "<" + std::string(491, 'a'));  // 501 bytes kept, 10 removed
  ASSERT_EQ(sink.status.size(), 2u);
  EXPECT_EQ(sink.status[0],
            "FILTER COM1 > Remove Last 2500 bytes (" + record.substr(501) + ")");

  // No zero within the buffer: the whole buffer is the record.
  std::vector<char> full(3000, 'z');
  SetFilterSettings(FilterSettings());
  // With no zero byte anywhere in the buffer, the whole 3000 bytes are the record. The result is
  // cut to 2047 bytes and ends with a zero.
  ApplyFilters(full.data(), full.size(), 1);
  EXPECT_EQ(std::string(full.data()), std::string(2047, 'z'));
}

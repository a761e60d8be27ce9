/*
 * Checks error reporting. ReportError, ReportCaught and ReportRuntimeError fill an in-memory list
 * read through ErrorListSnapshot. AddConfigError fills a ring of configuration-error slots that
 * ReplayConfigErrors writes back as status lines, and BuildErrorListPage renders both as one
 * escaped HTML table. RecordingSink captures the balloons and status lines these calls produce,
 * while hooks count terminal shows and message pumps. The list, ring, reminders, hooks and closing
 * flag are shared globals that the fixture resets around each test. The crash-report tests call
 * the formatters and the post-dialog decision directly, then check that BuildCrashReport joins the
 * pieces in order.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/notify.h"
#include "errors/crashreport.h"
#include "errors/errorlist.h"
#include "native/testkit.h"
#include "store/portrows.h"

namespace {

// Every page starts with this title, heading and table opening, and the expected pages are built
// around it.
const std::string kPageHead =
    "<html><head><title>Error List</title></head><body><h1>Error List:</h1>"
    "<table border=\"1\" style=\"width: 700px;\">";
const std::string kRule = "<tr><td><hr></td></tr>";
// Each listed entry ends with kRule, and the tail adds one more rule before closing. An empty list
// therefore shows its single row between two rules.
const std::string kPageTail = kRule + "</table></body></html>";

// Plain functions for the hooks. They count calls into globals that Reset zeroes.
int g_show_terminal_calls = 0;
void CountShowTerminal() { ++g_show_terminal_calls; }
int g_pump_calls = 0;
void CountPump() { ++g_pump_calls; }

// Every test starts from an empty list and ring, as the program does.
class ErrorReporting : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  // Static so the runtime-error test can reset between its cases. The closing flag is cleared too,
  // because ReportRuntimeError acts differently while it is set.
  static void Reset() {
    ClearErrorList();
    ClearConfigErrors();
    ResetErrorReminders();
    SetShowTerminalHook(nullptr);
    SetMessagePumpHook(nullptr);
    closing = 0;
    g_show_terminal_calls = 0;
    g_pump_calls = 0;
  }
  RecordingSink sink;
};

// Rebuilds an entry's rows from the snapshot's own time, so the expectation does not depend on the
// clock. The date adds 1900 to the year and 1 to the month with no padding, so 5 March 2026 reads
// 2026/3/5.
std::string EntryRows(const ErrorEntry& e) {
  const struct tm& t = e.time;
  return "<tr><td><b>Error Source:</b><br>" + e.source + "</td></tr>" +
         "<tr><td><b>Error Description:</b><br>" + e.description + "</td></tr>" +
         "<tr><td>Last System Error: " + std::to_string(e.system_error) + "</td></tr>" +
         "<tr><td>Timestamp: YYYY/MM/DD HH:MM:SS = " + std::to_string(t.tm_year + 1900) + "/" +
         std::to_string(t.tm_mon + 1) + "/" + std::to_string(t.tm_mday) + " " +
         std::to_string(t.tm_hour) + ":" + std::to_string(t.tm_min) + ":" +
         std::to_string(t.tm_sec) + "</td></tr>" + kRule;
}

}  // namespace

TEST_F(ErrorReporting, NoErrorsPageHasSingleRowBetweenTwoRules) {
  EXPECT_EQ(BuildErrorListPage(), kPageHead + "<tr><td>No Errors Detected!</td></tr>" + kPageTail);
}

// Configuration errors come first, under the fixed source COM Port Configuration with system error
// 0 and an advice row. They are not in ErrorListSnapshot, which holds only the two reported
// entries in arrival order.
TEST_F(ErrorReporting, PageListsConfigErrorsThenEntriesInArrivalOrder) {
  AddConfigError("Baud rate not supported", "COM3");
  ReportError("PortOpen", "Cannot open COM7", 5, 0);
  ReportCaught("GetRawDeviceNameAtIndex");
  const std::vector<ErrorEntry> entries = ErrorListSnapshot();
  ASSERT_EQ(entries.size(), 2u);

  const std::string config_rows =
      "<tr><td><b>Error Source:</b><br>COM Port Configuration</td></tr>"
      "<tr><td><b>Error Description:</b><br>Error on COM3: Baud rate not supported</td></tr>"
      "<tr><td>Last System Error: 0</td></tr>"
      "<tr><td>Click on COM Port settings and review. Compare settings with device OEM "
      "documentation.</td></tr>" +
      kRule;
  EXPECT_EQ(BuildErrorListPage(),
            kPageHead + config_rows + EntryRows(entries[0]) + EntryRows(entries[1]) + kPageTail);
}

// The regex allows no leading zero in month or day. The parsed fields go back through mktime with
// tm_isdst -1 so local time and daylight saving are resolved, and the stamp must fall between the
// two clock reads taken around the report.
TEST_F(ErrorReporting, TimestampRowShowsLocalTimeWithoutPadding) {
  const time_t before = time(nullptr);
  ReportError("PortOpen", "x", 0, 0);
  const time_t after = time(nullptr);
  const std::string page = BuildErrorListPage();
  std::smatch m;
  const std::regex row(
      "<tr><td>Timestamp: YYYY/MM/DD HH:MM:SS = "
      "([1-9][0-9]{3})/([1-9][0-9]?)/([1-9][0-9]?) "
      "([0-9]{1,2}):([0-9]{1,2}):([0-9]{1,2})</td></tr>");
  ASSERT_TRUE(std::regex_search(page, m, row)) << page;
  struct tm shown = {};
  shown.tm_year = std::stoi(m[1]) - 1900;
  shown.tm_mon = std::stoi(m[2]) - 1;
  shown.tm_mday = std::stoi(m[3]);
  shown.tm_hour = std::stoi(m[4]);
  shown.tm_min = std::stoi(m[5]);
  shown.tm_sec = std::stoi(m[6]);
  shown.tm_isdst = -1;
  const time_t stamp = mktime(&shown);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

// Source is cut to 255 characters and description to 2047: 3000 becomes 2047 and 300 becomes 255,
// while texts at the limits and empty texts stay whole. The balloon is built from the cut values.
TEST_F(ErrorReporting, ReportErrorCutsFieldsAndShowsBalloon) {
  struct Case {
    size_t source_length, description_length;
    size_t stored_source, stored_description;
  } cases[] = {
      {10, 3000, 10, 2047},
      {255, 2047, 255, 2047},
      {300, 20, 255, 20},
      {0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    ClearErrorList();
    sink.balloons.clear();
    const std::string source(c.source_length, 's');
    const std::string description(c.description_length, 'd');
    // System error 1450 and flag 1 are stored as given.
    ReportError(source.c_str(), description.c_str(), 1450, 1);
    const std::vector<ErrorEntry> entries = ErrorListSnapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].source, source.substr(0, c.stored_source));
    EXPECT_EQ(entries[0].description, description.substr(0, c.stored_description));
    EXPECT_EQ(entries[0].system_error, 1450u);
    EXPECT_EQ(entries[0].flag, 1);
    ASSERT_EQ(sink.balloons.size(), 1u);
    EXPECT_EQ(sink.balloons[0].title, "Serimux Vidozive");
    EXPECT_EQ(sink.balloons[0].text, entries[0].source +
                                         "\n\nClick Help - Error Logs for more info.\n\n" +
                                         entries[0].description);
  }
}

TEST_F(ErrorReporting, CaughtExceptionIsListedUnderTheFunctionName) {
  ReportCaught("CaptureKeyboard");
  const std::vector<ErrorEntry> entries = ErrorListSnapshot();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].source, "CaptureKeyboard");
  EXPECT_EQ(entries[0].description, "Function - crash - catch block");
  EXPECT_EQ(entries[0].system_error, 0u);
  EXPECT_EQ(entries[0].flag, 1);
}

// Null texts still make entries. ReportError and ReportRuntimeError add one each, while
// AddConfigError fills a slot outside the list, so the count is 2.
TEST_F(ErrorReporting, NullTextsAreListedEmpty) {
  ReportError(nullptr, nullptr, 0, 0);
  ReportRuntimeError(nullptr);
  AddConfigError(nullptr, nullptr);
  EXPECT_EQ(ErrorListSnapshot().size(), 2u);
}

// A reminder balloon and status line come when the new error is the sixth and the list was never
// opened, or when the reminder flag is set. Opening the list without the flag stops them. While
// closing nothing reminds and the terminal is not shown, yet in every case the message is the
// first status line.
TEST_F(ErrorReporting, RuntimeErrorRemindsOnlyWhenRemindersAreOn) {
  struct Case {
    const char* name;
    int earlier_errors;
    bool list_opened, reminder_flag, closing;
    bool reminded, terminal_shown;
  } cases[] = {
      {"first error", 0, false, false, false, false, true},
      {"fifth error", 4, false, false, false, false, true},
      {"sixth error", 5, false, false, false, true, true},
      {"many, list already opened", 10, true, false, false, false, true},
      {"reminder flag", 0, true, true, false, true, true},
      {"closing", 0, false, false, true, false, false},
  };
  const std::string reminder_balloon =
      "Error encountered! See Serimux Terminal -> Help -> Show Errors";
  const std::string reminder_status = "See Serimux Terminal -> Help -> Show Errors for more info";
  for (const auto& c : cases) {
    Reset();
    SetShowTerminalHook(CountShowTerminal);
    // Earlier errors go through ReportError and count toward the sixth.
    for (int i = 0; i < c.earlier_errors; ++i) ReportError("earlier", "error", 0, 0);
    if (c.list_opened) MarkErrorListOpened();
    SetErrorReminder(c.reminder_flag);
    closing = c.closing ? 1 : 0;
    sink.balloons.clear();
    sink.status.clear();

    ReportRuntimeError("Port COM4 stopped responding");

    const std::vector<ErrorEntry> entries = ErrorListSnapshot();
    ASSERT_EQ(entries.size(), size_t(c.earlier_errors + 1)) << c.name;
    EXPECT_EQ(entries.back().source, "runtime error") << c.name;
    EXPECT_EQ(entries.back().description, "Port COM4 stopped responding") << c.name;
    ASSERT_FALSE(sink.status.empty()) << c.name;
    EXPECT_EQ(sink.status[0], "Port COM4 stopped responding") << c.name;

    // The balloon must be the reminder text, and the size check shows ReportRuntimeError adds no
    // other balloon.
    const bool balloon = !sink.balloons.empty() && sink.balloons.back().text == reminder_balloon;
    EXPECT_EQ(balloon, c.reminded) << c.name;
    EXPECT_EQ(sink.balloons.size(), c.reminded ? 1u : 0u) << c.name;
    EXPECT_EQ(sink.LogContains(reminder_status), c.reminded) << c.name;
    EXPECT_EQ(g_show_terminal_calls, c.terminal_shown ? 1 : 0) << c.name;
  }
}

// The list keeps its first kMaxErrorEntries entries and counts the 7 beyond them. The page reports
// them in one row, and ClearErrorList zeroes the count.
TEST_F(ErrorReporting, ListKeepsItsFirstEntriesAndCountsTheRest) {
  for (size_t i = 0; i < kMaxErrorEntries + 7; ++i)
    ReportRuntimeError(("Err, unable to write log file [" + std::to_string(i) + "]").c_str());
  const std::vector<ErrorEntry> listed = ErrorListSnapshot();
  ASSERT_EQ(listed.size(), kMaxErrorEntries);
  EXPECT_EQ(listed.front().description, "Err, unable to write log file [0]");
  EXPECT_EQ(UnlistedErrorCount(), 7u);
  EXPECT_NE(BuildErrorListPage().find("<tr><td>7 more errors were reported and not listed.</td></tr>"),
            std::string::npos);
  ClearErrorList();
  EXPECT_EQ(UnlistedErrorCount(), 0u);
}

// The prefix Error on <source>: appears only when a source is given, and the text itself is cut to
// 1000 characters before the two are joined.
TEST_F(ErrorReporting, ConfigErrorCarriesSourceAndIsCutAt1000) {
  struct Case {
    const char* source;
    std::string text;
    std::string stored;
  } cases[] = {
      {"COM3", "Parity not supported", "Error on COM3: Parity not supported"},
      {nullptr, "Parity not supported", "Parity not supported"},
      {"COM3", std::string(1500, 'x'), "Error on COM3: " + std::string(1000, 'x')},
      {nullptr, std::string(1500, 'x'), std::string(1000, 'x')},
  };
  for (const auto& c : cases) {
    ClearConfigErrors();
    AddConfigError(c.text.c_str(), c.source);
    EXPECT_EQ(ConfigErrorSlots(), std::vector<std::string>{c.stored});
  }
  // The slot is 1024 bytes: a long source leaves less room for the text.
  ClearConfigErrors();
  const std::string long_source(100, 'S');
  AddConfigError(std::string(1500, 'x').c_str(), long_source.c_str());
  // With a 100-character source the prefix is 111 characters, so 1023 - 111 = 912 characters of
  // text fit, leaving one byte of the 1024.
  const std::string prefix = "Error on " + long_source + ": ";
  EXPECT_EQ(ConfigErrorSlots(),
            std::vector<std::string>{prefix + std::string(1023 - prefix.size(), 'x')});
}

// The ring holds 31 slots, so the 32nd error overwrites slot 0. ConfigErrorSlots lists by slot
// index, while ReplayConfigErrors writes oldest first, from error 2 to error 32.
TEST_F(ErrorReporting, ThirtySecondConfigErrorOverwritesTheOldest) {
  for (int i = 1; i <= 32; ++i) AddConfigError(("error " + std::to_string(i)).c_str(), nullptr);
  const std::vector<std::string> slots = ConfigErrorSlots();
  ASSERT_EQ(slots.size(), 31u);
  EXPECT_EQ(slots[0], "error 32");  // slot 0 reused
  EXPECT_EQ(slots[1], "error 2");
  EXPECT_EQ(slots[30], "error 31");

  ReplayConfigErrors();
  ASSERT_EQ(sink.status.size(), 31u);
  EXPECT_EQ(sink.status.front(), "error 2");  // oldest first
  EXPECT_EQ(sink.status.back(), "error 32");
}

// Slot 0 held the COM1 error with its prefix. The 32nd write, with no source, replaces the whole
// slot and leaves none of the old text.
TEST_F(ErrorReporting, ReusedSlotWithoutSourceDropsItsOldText) {
  AddConfigError("first", "COM1");
  for (int i = 0; i < 30; ++i) AddConfigError("filler", nullptr);
  AddConfigError("second", nullptr);
  EXPECT_EQ(ConfigErrorSlots()[0], "second");
}

// With one stored error, the replay calls the pump hook 100 times and writes the line once.
TEST_F(ErrorReporting, ReplayPumpsMessagesForAboutASecond) {
  AddConfigError("Baud rate not supported", "COM3");
  SetMessagePumpHook(CountPump);
  ReplayConfigErrors();
  EXPECT_EQ(g_pump_calls, 100);
  EXPECT_EQ(sink.status, std::vector<std::string>{"Error on COM3: Baud rate not supported"});
}

// Both fields are HTML-escaped: <, >, &, double and single quotes become entities. Text that
// already looks escaped is escaped again, so &amp; becomes &amp;amp;.
TEST_F(ErrorReporting, ErrorTextsAreShownAsTextNotMarkup) {
  struct Case {
    const char* source;
    const char* description;
    std::string source_shown;
    std::string description_shown;
  } cases[] = {
      {"PortOpen", "<script>x</script> & \"q\"", "PortOpen",
       "&lt;script&gt;x&lt;/script&gt; &amp; &quot;q&quot;"},
      {"R&D <probe>", "it's", "R&amp;D &lt;probe&gt;", "it&#39;s"},
      {"&amp;", "&lt;", "&amp;amp;", "&amp;lt;"},  // text that looks escaped already
  };
  for (const auto& c : cases) {
    ClearErrorList();
    ReportError(c.source, c.description, 0, 0);
    const std::string page = BuildErrorListPage();
    EXPECT_NE(page.find("<tr><td><b>Error Source:</b><br>" + c.source_shown + "</td></tr>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<tr><td><b>Error Description:</b><br>" + c.description_shown +
                        "</td></tr>"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
    EXPECT_EQ(page.find("<probe>"), std::string::npos) << page;
  }
}

TEST_F(ErrorReporting, ConfigErrorTextIsShownAsText) {
  AddConfigError("<b>9600</b> & up", "COM3");
  const std::string page = BuildErrorListPage();
  EXPECT_NE(page.find("<tr><td><b>Error Source:</b><br>COM Port Configuration</td></tr>"
                      "<tr><td><b>Error Description:</b><br>Error on COM3: "
                      "&lt;b&gt;9600&lt;/b&gt; &amp; up</td></tr>"),
            std::string::npos)
      << page;
  // The markup itself must not survive anywhere on the page.
  EXPECT_EQ(page.find("<b>9600</b>"), std::string::npos) << page;
}

// A row is at most 4095 characters, which leaves 4048 for the escaped text between the
// 37-character head and the 10-character tail. The text is cut after the last whole entity that
// fits. For example, 1012 copies of &lt; fill 4048 exactly, while with lead x only 1011 fit (4045
// characters), because a 1012th would need 4049.
TEST_F(ErrorReporting, LongEscapedDescriptionIsCutBeforeAWholeEntity) {
  const std::string head = "<tr><td><b>Error Description:</b><br>";
  const std::string tail = "</td></tr>";
  const size_t room = 4095 - head.size() - tail.size();  // a row is at most 4095 characters
  struct Case {
    std::string lead;  // typed as is, before the run of special characters
    char special;
    std::string entity;
  } cases[] = {
      {"", '<', "&lt;"},     {"", '&', "&amp;"},  {"", '"', "&quot;"},
      {"", '\'', "&#39;"},   {"x", '<', "&lt;"},  {"xy", '>', "&gt;"},
  };
  for (const auto& c : cases) {
    ClearErrorList();
    // Even after ReportError cuts the description to 2047 characters, its escaped form is far
    // longer than the room left in the row.
    const std::string description = c.lead + std::string(3000 - c.lead.size(), c.special);
    ReportError("PortOpen", description.c_str(), 0, 0);
    const std::string page = BuildErrorListPage();
    const size_t start = page.find(head);
    ASSERT_NE(start, std::string::npos) << c.entity;
    const size_t end = page.find(tail, start);
    ASSERT_NE(end, std::string::npos) << c.entity;
    const std::string shown = page.substr(start + head.size(), end - start - head.size());
    std::string expected = c.lead;
    while (expected.size() + c.entity.size() <= room) expected += c.entity;
    EXPECT_EQ(shown, expected) << c.lead << c.entity;
    EXPECT_EQ(shown.compare(shown.size() - c.entity.size(), c.entity.size(), c.entity), 0)
        << "the row ends in a whole entity: ..." << shown.substr(shown.size() - 8);
    const std::string next_row = "<tr><td>Last System Error: 0</td></tr>";
    // The cut row still closes, and the Last System Error row follows it directly.
    EXPECT_EQ(page.compare(end + tail.size(), next_row.size(), next_row), 0)
        << "the next row follows the cut one";
  }
}

// ---- crash report ----

TEST(CrashReport, AccessViolationNamesTheAccessAndAddress) {
  // The Error Line is the address minus code_start: 0x7FF6000022A0 - 0x7FF600001000 = 0x12A0. A
  // first parameter of 0 reports a read and 1 a write of the address in the second parameter,
  // shown in 16 hex digits. With a single parameter the access line is left out.
  struct Case {
    std::vector<uint64_t> params;
    std::string expected;
  } cases[] = {
      {{0, 0x48},
       "\nError Line: 0x12A0\r\nAccess Violation at Address: 0x00007FF6000022A0\r\n"
       "Tried to read address 0x0000000000000048\r\n"},
      {{1, 0xDEADBEEF},
       "\nError Line: 0x12A0\r\nAccess Violation at Address: 0x00007FF6000022A0\r\n"
       "Tried to write address 0x00000000DEADBEEF\r\n"},
      {{0}, "\nError Line: 0x12A0\r\nAccess Violation at Address: 0x00007FF6000022A0\r\n"},
  };
  for (const auto& c : cases) {
    ExceptionFacts facts;
    facts.code = kExAccessViolation;
    facts.address = 0x7FF6000022A0;
    facts.code_start = 0x7FF600001000;
    facts.params = c.params;
    EXPECT_EQ(DescribeException(facts), c.expected);
  }
}

// Codes without their own text print as signed 32-bit decimals, so 0xC0000409 reads -1073740791
// and 0x40000015 reads 1073741845. An empty std::exception detail leaves two spaces, and the
// module name goes in brackets. Of these codes, only access violation, the machine-mode illegal
// instruction and stack overflow are fatal.
TEST(CrashReport, EachExceptionCodeHasItsTextAndFatality) {
  struct Case {
    uint32_t code;
    std::string detail;
    const char* text;  // after the Error Line
    bool fatal;
  } cases[] = {
      {0xC0000005, "", "Access Violation at Address: 0x0000000140001010\r\n", true},
      {0xC000001D, "",
       "Illegal Instruction (running MMX code on non-MMX cpu?) at Address: 0x0000000140001010\r\n",
       false},
      {0xC000008E, "", "Float Divide by Zero at Address: 0x0000000140001010\r\n", false},
      {0xC0000094, "", "Integer Divide by Zero at Address: 0x0000000140001010\r\n", false},
      {0xC0000096, "",
       "Illegal Instruction (Instruction not allowed in the current machine mode?) at Address: "
       "0x0000000140001010\r\n",
       true},
      {0xC00000FD, "", "Stack Overflow at Address: 0x0000000140001010\r\n", true},
      {0xC06D007E, "hid.dll", "Module not found [hid.dll], at Address: 0x0000000140001010\r\n",
       false},
      {0xE06D7363, "bad cast", "std::exception 'bad cast' at Address: 0x0000000140001010\r\n",
       false},
      {0xE06D7363, "", "std::exception  at Address: 0x0000000140001010\r\n", false},
      {0xC0000409, "", "Unknown Exception(-1073740791) at Address: 0x0000000140001010\r\n", false},
      {0x40000015, "", "Unknown Exception(1073741845) at Address: 0x0000000140001010\r\n", false},
  };
  for (const auto& c : cases) {
    ExceptionFacts facts;
    facts.code = c.code;
    facts.address = 0x140001010;
    facts.code_start = 0x140001000;
    facts.detail = c.detail;
    EXPECT_EQ(DescribeException(facts), std::string("\nError Line: 0x10\r\n") + c.text)
        << std::hex << c.code;
    EXPECT_EQ(IsFatalException(c.code), c.fatal) << std::hex << c.code;
  }
}

// Across these cases only the continuable code 0xE0000001 resumes on Yes, on either thread. On the
// main thread, No and Cancel leave the exception to the system. On a worker every other code ends
// the process whatever the answer, and No to 0xE0000001 leaves it to the system.
TEST(CrashReport, YesResumesOnlyWhatWillNotFaultAgainAndAStuckWorkerEndsTheProgram) {
  struct Case {
    int answer;
    uint32_t code;
    bool noncontinuable, main_thread;
    CrashOutcome outcome;
  } cases[] = {
      // A worker that cannot go on may hold a lock every port needs: the program ends,
      // whatever the answer.
      {kIdYes, kExAccessViolation, false, false, CrashOutcome::EndProcess},
      {kIdNo, kExAccessViolation, false, false, CrashOutcome::EndProcess},
      {kIdCancel, kExIntegerDivideByZero, false, false, CrashOutcome::EndProcess},
      {kIdYes, kExIllegalInstruction, false, false, CrashOutcome::EndProcess},
      {kIdYes, 0x80000003, false, false, CrashOutcome::EndProcess},  // int3
      {kIdYes, kExCppException, true, false, CrashOutcome::EndProcess},
      {kIdYes, 0xE0000001, false, false, CrashOutcome::Resume},  // continuable: it goes on
      {kIdNo, 0xE0000001, false, false, CrashOutcome::LeaveToSystem},
      {kIdYes, kExAccessViolation, false, true, CrashOutcome::EndProcess},
      {kIdYes, kExStackOverflow, false, true, CrashOutcome::EndProcess},
      {kIdYes, 0xE0000001, false, true, CrashOutcome::Resume},      // RaiseException, continuable
      {kIdYes, kExCppException, true, true, CrashOutcome::EndProcess},
      {kIdNo, kExAccessViolation, false, true, CrashOutcome::LeaveToSystem},
      {kIdCancel, 0xE0000001, false, true, CrashOutcome::LeaveToSystem},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecideAfterCrash(c.answer, c.code, c.noncontinuable, c.main_thread), c.outcome)
        << std::hex << c.code << " answer " << c.answer;
  }
}

// 64-bit registers show 16 lowercase hex digits, segment registers and FPU words 4, and EFLAGS 8.
// The MMX values follow the registers block as plain lines ending in CRLF.
TEST(CrashReport, RegistersAreListedInFullWidth) {
  CrashRegisters r;
  r.rax = 0x1, r.rbx = 0x22, r.rcx = 0x333, r.rdx = 0x4444;
  r.rsi = 0x55555, r.rdi = 0x666666, r.rbp = 0x7777777, r.rsp = 0x000000000014FE28;
  r.r8 = 0x8, r.r9 = 0x9, r.r10 = 0xA, r.r11 = 0xB, r.r12 = 0xC, r.r13 = 0xD, r.r14 = 0xE;
  r.r15 = 0xFFFFFFFFFFFFFFFF;
  r.rip = 0x00007FF6ABCD1234;
  r.cs = 0x33, r.ds = 0x2B, r.es = 0x2B, r.fs = 0x53, r.gs = 0x2B, r.ss = 0x2B;
  r.eflags = 0x10246;
  r.fpu_control = 0x27F;
  r.fpu_tag = 0xFF;
  // The high half is 0x10 + i and the low half 0xA0 + i, so MM0 reads 00000010000000a0.
  for (int i = 0; i < 8; ++i) r.mmx[i] = (uint64_t(0x10 + i) << 32) | uint64_t(0xA0 + i);
  EXPECT_EQ(FormatRegisters(r),
            "<registers>"
            "<reg>RAX = 0000000000000001</reg><reg>RBX = 0000000000000022</reg>"
            "<reg>RCX = 0000000000000333</reg><reg>RDX = 0000000000004444</reg>"
            "<reg>RSI = 0000000000055555</reg><reg>RDI = 0000000000666666</reg>"
            "<reg>RBP = 0000000007777777</reg><reg>RSP = 000000000014fe28</reg>"
            "<reg>R8 = 0000000000000008</reg><reg>R9 = 0000000000000009</reg>"
            "<reg>R10 = 000000000000000a</reg><reg>R11 = 000000000000000b</reg>"
            "<reg>R12 = 000000000000000c</reg><reg>R13 = 000000000000000d</reg>"
            "<reg>R14 = 000000000000000e</reg><reg>R15 = ffffffffffffffff</reg>"
            "<reg>RIP = 00007ff6abcd1234</reg>"
            "<reg>CS = 0033</reg><reg>DS = 002b</reg><reg>ES = 002b</reg>"
            "<reg>FS = 0053</reg><reg>GS = 002b</reg><reg>SS = 002b</reg>"
            "<reg>EFLAGS = 00010246</reg><reg>FPUCW = 027f</reg><reg>FPUTW = 00ff</reg>"
            "</registers>\n"
            "MM0 = 00000010000000a0\r\n"
            "MM1 = 00000011000000a1\r\n"
            "MM2 = 00000012000000a2\r\n"
            "MM3 = 00000013000000a3\r\n"
            "MM4 = 00000014000000a4\r\n"
            "MM5 = 00000015000000a5\r\n"
            "MM6 = 00000016000000a6\r\n"
            "MM7 = 00000017000000a7\r\n");
}

// Frame lines print address and module offset in uppercase hex without padding. An empty trace is
// just the header.
TEST(CrashReport, StackTraceLineNamesModuleAndOffset) {
  std::vector<StackFrame> frames = {
      {0x7FF6ABCD1234, "C:\\Program Files\\Serimux\\crashprobe.exe", 0x1234},
      {0x7FFA00012ABC, "C:\\windows\\system32\\kernel32.dll", 0x12ABC},
  };
  EXPECT_EQ(FormatStackTrace(frames),
            "\r\nStack Trace \r\n"
            "7FF6ABCD1234 : C:\\Program Files\\Serimux\\crashprobe.exe - addr 1234\r\n"
            "7FFA00012ABC : C:\\windows\\system32\\kernel32.dll - addr 12ABC\r\n");
  EXPECT_EQ(FormatStackTrace({}), "\r\nStack Trace \r\n");
}

// Version 10.0 splits on build: 19045 names Windows 10 and 22631 Windows 11. Versions 3.51 and
// 12.2 fall back to Windows NT with the numbers and no Version word.
TEST(CrashReport, OperatingSystemIsNamedWithVersionAndBuild) {
  struct Case {
    OsVersion os;
    const char* lines;
  } cases[] = {
      {{5, 1, 2600}, "\r\nOP Sys: \r\nWindows XP Version 5.1 \r\nBuild 2600 \r\n"},
      {{5, 0, 2195}, "\r\nOP Sys: \r\nWindows NT 2000 Version 5.0 \r\nBuild 2195 \r\n"},
      {{6, 1, 7601}, "\r\nOP Sys: \r\nWindows 7 Version 6.1 \r\nBuild 7601 \r\n"},
      {{10, 0, 19045}, "\r\nOP Sys: \r\nWindows 10 Version 10.0 \r\nBuild 19045 \r\n"},
      {{10, 0, 22631}, "\r\nOP Sys: \r\nWindows 11 Version 10.0 \r\nBuild 22631 \r\n"},
      {{3, 51, 1057}, "\r\nOP Sys: \r\nWindows NT 3.51 \r\nBuild 1057 \r\n"},
      {{12, 2, 30000}, "\r\nOP Sys: \r\nWindows NT 12.2 \r\nBuild 30000 \r\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatOsLines(c.os), c.lines) << c.os.major << "." << c.os.minor;
}

// The report wraps, in html and body, a program line with version 6.0.2 and the build date. Then
// come the exception text, registers, stack trace and OS lines in that order. Params {0, 0} make
// it a read of address zero.
TEST(CrashReport, WholeReportIsAssembledInOrder) {
  ExceptionFacts facts;
  facts.code = kExAccessViolation;
  facts.address = 0x140001010;
  facts.code_start = 0x140001000;
  facts.params = {0, 0};
  CrashRegisters regs;
  std::vector<StackFrame> frames = {{0x140001010, "crashprobe.exe", 0x1010}};
  OsVersion os{10, 0, 19045};
  const std::string report = BuildCrashReport({6, 0, 2, "Jan  2 2026"}, facts, regs, frames, os);
  EXPECT_EQ(report,
            "<html><body>Program: SMX_STD6\t\n<br>\tVersion 6.0.2 date=Jan  2 2026</cmp>\n" +
                DescribeException(facts) + FormatRegisters(regs) + FormatStackTrace(frames) +
                FormatOsLines(os) + "</body></html>");
  EXPECT_NE(report.find("Tried to read address 0x0000000000000000\r\n"), std::string::npos);
}

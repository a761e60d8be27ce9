// One record's road through DispatchBlock, wired as serimux wires it: duplicate test,
// filters, echo, counting and delivery to the channels (automation, log file, DDE,
// keystrokes).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/wiring.h"
#include "core/globals.h"
#include "native/testkit.h"
#include "outputs/automation.h"
#include "outputs/dde.h"
#include "outputs/keys.h"
#include "pipeline/dispatch.h"
#include "pipeline/filters.h"
#include "pipeline/placeholders.h"
#include "serial/porttable.h"
#include "store/settings.h"

namespace {

using namespace std::string_literals;

// One keystroke delivery as the hook received it. The text is built from pointer and length, so
// zero bytes inside it are kept.
struct Typed {
  int slot;
  std::string text;
};

// Wires the record road as the program does and swaps its outputs for hooks. Automation notices
// and keystrokes append to events in call order, beeps are counted, and status lines land in sink.
// SetUp saves the settings and log templates that DispatchBlock reads; TearDown restores them and
// clears every hook.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearPortTable();
    saved_settings_ = g_program_settings;
    saved_dir_ = log_dir_template;
    saved_file_ = log_file_template;
    SetFilterSettings(FilterSettings{});
    // A fixed clock, 2026-03-05 14:30:00, makes date tokens in templates give known names such as
    // 20260305.
    SetClockSource([] { return MakeClockReading(2026, 3, 5, 14, 30, 0); });
    read_mode_global = 0;
    exit_flag = 0;
    // With the terminal log open, echo, duplicate and filter messages reach the sink.
    // DuplicateIsNotReportedWhileTerminalLogIsClosed closes it to show the difference.
    terminal_log_open = 1;
    g_program_settings.beep_on_good_read = 1;
    g_program_settings.char_translation = 0;
    // Logs go to the temporary folder. An empty file template gives the name SMX_COM<slot>LOG.TXT,
    // as the log tests show.
    CopyText(log_dir_template, dir.path());
    CopyText(log_file_template, "");
    WireRecordRoad();
    // Returning true tells the dispatch the notice was posted.
    // TextIsNotKeptWhenTheNotificationWasNotPosted shows that false leaves nothing queued.
    SetDeliveredRecordNotifier([this](int slot) {
      events.push_back("automation " + std::to_string(slot));
      return true;
    });
    SetKeystrokeDelivery([this](int slot, const char* text, int length) {
      typed.push_back({slot, std::string(text, length)});
      events.push_back("keys " + std::to_string(slot));
    });
    SetGoodReadBeep([this] { ++beeps; });
  }
  void TearDown() override {
    SetDeliveredRecordNotifier(nullptr);
    SetKeystrokeDelivery(nullptr);
    SetGoodReadBeep(nullptr);
    SetFilterSettings(FilterSettings{});
    SetClockSource(nullptr);
    // Records queued for any slot are taken off, so the next test's TakeDeliveredRecord starts
    // from an empty queue.
    std::string drained;
    for (int slot = 0; slot < kSlotCount; ++slot)
      while (TakeDeliveredRecord(slot, drained)) {
      }
    read_mode_global = 0;
    exit_flag = 0;
    terminal_log_open = 0;
    g_program_settings = saved_settings_;
    CopyText(log_dir_template, saved_dir_);
    CopyText(log_file_template, saved_file_);
  }

  // Hands text to the dispatch the way a reader does: the record's bytes in its buffer.
  std::string Send(int slot, const std::string& text) {
    // The slot must be active for anything to be delivered, as the inactive case of the counter
    // test shows.
    PortTable[slot].active = 1;
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\x7f');  // beyond the record: never delivered
    // Only the record's length is passed, so the sentinel byte stays outside it. The answer is
    // copied into a string before the buffer is freed.
    return std::string(DispatchBlock(slot, buffer.data(), static_cast<int>(text.size())));
  }

  RecordingSink sink;
  TempDir dir;
  std::vector<std::string> events;
  std::vector<Typed> typed;
  int beeps = 0;

 private:
  ProgramSettings saved_settings_;
  std::string saved_dir_, saved_file_;
};

TEST_F(Dispatch, ReadModeOneAppendsExactBytesToTheTemplatedFile) {
  struct Case {
    const char* file_template;
    int slot;
    std::vector<std::string> records;
    const char* file_name;
    std::string content;
  };
  // An empty template falls back to SMX_COM1LOG.TXT. The second case takes 2 from $COMPORT and
  // 20260305 from the clock, and writes {NUL} and {0} as zero bytes. Slot 258 keeps its number in
  // kbd258.txt. Records append, so two sends leave both lines in order.
  const Case cases[] = {
      {"", 1, {"12.5 kg\r\n", "13.0 kg\r\n"}, "SMX_COM1LOG.TXT", "12.5 kg\r\n13.0 kg\r\n"},
      {"$COMPORT_$YEAR$MONTH$DAY.log", 2, {"A{NUL}B{0}C\r"}, "2_20260305.log", "A\0B\0C\r"s},
      {"kbd$COMPORT.txt", 258, {"x\t"}, "kbd258.txt", "x\t"},
  };
  read_mode_global = 1;
  for (const Case& c : cases) {
    CopyText(log_file_template, c.file_template);
    for (const std::string& r : c.records) Send(c.slot, r);
    EXPECT_EQ(ReadWholeFile(dir.File(c.file_name)), c.content) << c.file_name;
  }
  // Read mode 1 writes to the file only: no keystrokes were typed.
  EXPECT_TRUE(typed.empty());
}

// Tokens work in the folder template too. The missing folders 2026/03 are made, and month and day
// come out as two digits.
TEST_F(Dispatch, LogFileInNewFolderFromDateTemplate) {
  read_mode_global = 1;
  CopyText(log_dir_template, dir.path() + "/$YEAR/$MONTH");
  CopyText(log_file_template, "day$DAY.txt");
  Send(4, "7\r\n");
  EXPECT_EQ(ReadWholeFile(dir.path() + "/2026/03/day05.txt"), "7\r\n");
}

TEST_F(Dispatch, DuplicatesAreDroppedPerSlot) {
  struct Case {
    const char* name;
    FilterSettings filters;
    std::vector<std::pair<int, std::string>> input;
    std::vector<std::pair<int, std::string>> delivered;
    std::vector<std::string> duplicate_lines;
  };
  FilterSettings on;
  on.suppress_duplicates = 1;
  FilterSettings on_cut_first = on;
  on_cut_first.remove_first_n = 1;
  // Suppression compares a record only with the last one of its own slot. The third A on slot 1 is
  // dropped although slot 2 came between, B resets slot 1, and the final A on slot 2 is dropped
  // after slot 2's earlier A. The last case shows the comparison uses the text before filtering:
  // xA and yA both become A, and both are delivered.
  const Case cases[] = {
      {"suppression on",
       on,
       {{1, "A"}, {1, "A"}, {2, "A"}, {1, "A"}, {1, "B"}, {1, "A"}, {2, "A"}},
       {{1, "A"}, {2, "A"}, {1, "B"}, {1, "A"}},
       {"Filter COM1: Remove Consecutive Duplicate Input...",
        "Filter COM1: Remove Consecutive Duplicate Input...",
        "Filter COM2: Remove Consecutive Duplicate Input..."}},
      {"suppression off",
       FilterSettings{},
       {{1, "A"}, {1, "A"}, {2, "A"}},
       {{1, "A"}, {1, "A"}, {2, "A"}},
       {}},
      {"equal only after filtering", on_cut_first, {{3, "xA"}, {3, "yA"}}, {{3, "A"}, {3, "A"}}, {}},
  };
  for (const Case& c : cases) {
    // Each case starts from a cleared port table and empty captures.
    ClearPortTable();
    typed.clear();
    sink.status.clear();
    beeps = 0;
    SetFilterSettings(c.filters);
    for (const auto& [slot, text] : c.input) Send(slot, text);
    std::vector<std::pair<int, std::string>> got;
    for (const Typed& t : typed) got.emplace_back(t.slot, t.text);
    EXPECT_EQ(got, c.delivered) << c.name;
    std::vector<std::string> duplicate_lines;
    for (const std::string& line : sink.status)
      if (line.find("Duplicate") != std::string::npos) duplicate_lines.push_back(line);
    EXPECT_EQ(duplicate_lines, c.duplicate_lines) << c.name;
    // A dropped duplicate still sounds the good-read beep.
    EXPECT_EQ(beeps, static_cast<int>(c.input.size())) << c.name;
  }
}

TEST_F(Dispatch, DuplicateIsNotReportedWhileTerminalLogIsClosed) {
  FilterSettings on;
  on.suppress_duplicates = 1;
  SetFilterSettings(on);
  terminal_log_open = 0;
  Send(1, "A");
  Send(1, "A");
  EXPECT_EQ(typed.size(), 1u);
  EXPECT_FALSE(sink.LogContains("Duplicate"));
}

// Records up to 2047 bytes are kept whole. Records of 2048 and 5000 bytes are cut to their first
// 2047, and the kTooBigDataBlock status line appears exactly once for each.
TEST_F(Dispatch, RecordIsCutTo2047Bytes) {
  struct Case {
    int slot;
    size_t length;
    bool truncation_message;
  };
  const Case cases[] = {{10, 2047, false}, {11, 2048, true}, {12, 5000, true}};
  read_mode_global = 1;
  for (const Case& c : cases) {
    sink.status.clear();
    std::string record(c.length, 'x');
    // Letters cycle from a to z, so a cut at any other offset would show in the file.
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>('a' + i % 26);
    Send(c.slot, record);
    const std::string file = dir.File("SMX_COM" + std::to_string(c.slot) + "LOG.TXT");
    EXPECT_EQ(ReadWholeFile(file), record.substr(0, 2047)) << c.length;
    int messages = 0;
    for (const std::string& line : sink.status)
      if (line == kTooBigDataBlock) ++messages;
    EXPECT_EQ(messages, c.truncation_message ? 1 : 0) << c.length;
  }
}

TEST_F(Dispatch, CountersMoveOnlyForDeliveredRecords) {
  struct Case {
    const char* name;
    std::string text;
    bool active;
    bool non_numeric;
    int counted;
  };
  const Case cases[] = {
      {"delivered", "12", true, false, 1},
      {"empty record", "", true, false, 0},
      {"starts with a zero byte", "\0AB"s, true, false, 0},
      {"slot not active", "12", false, false, 0},
      {"filtered to nothing", "kg", true, true, 0},
  };
  for (const Case& c : cases) {
    FilterSettings f;
    // Only the last case turns on removing non-numeric characters, which leaves nothing of kg.
    f.remove_non_numeric = c.non_numeric ? 1 : -1;
    SetFilterSettings(f);
    events.clear();
    const int total = records_total;
    // Slot 6 serves every case, so the counters are compared as differences from their values
    // before the call.
    const int per_slot = PortTable[6].record_counter;
    std::vector<char> buffer(c.text.begin(), c.text.end());
    buffer.push_back('\0');
    PortTable[6].active = c.active ? 1 : 0;
    const std::string_view delivered = DispatchBlock(6, buffer.data(), static_cast<int>(c.text.size()));
    EXPECT_EQ(records_total - total, c.counted) << c.name;
    EXPECT_EQ(PortTable[6].record_counter - per_slot, c.counted) << c.name;
    // A delivered record in read mode 0 makes two events, the automation notice and the
    // keystrokes. An undelivered one makes none.
    EXPECT_EQ(events.size(), c.counted ? 2u : 0u) << c.name;
    // The dispatch answers with the text it delivered, and with nothing when it did not.
    EXPECT_EQ(delivered, c.counted ? c.text : "") << c.name;
  }
}

TEST_F(Dispatch, ReadModeSelectsTheChannel) {
  struct Case {
    int mode;
    bool typed;
    bool file;
    bool dde;
  };
  // Modes 0, 3, 4 and 5 type the record, mode 1 writes the log file and mode 2 hands it to DDE.
  // Every mode still notifies automation and queues the record.
  const Case cases[] = {{0, true, false, false}, {1, false, true, false}, {2, false, false, true},
                        {3, true, false, false}, {4, true, false, false}, {5, true, false, false}};
  for (const Case& c : cases) {
    const int slot = 20 + c.mode;
    events.clear();
    read_mode_global = c.mode;
    PortTable[slot].active = 1;
    std::vector<int> published;
    SetDdeHandOffPoster([&](int s) {
      published.push_back(s);
      dde_busy = 0;  // the main thread's part: the record is out
      return true;
    });
    char text[] = "ab12{ENTER}";
    DispatchBlock(slot, text, static_cast<int>(strlen(text)));
    SetDdeHandOffPoster(nullptr);
    EXPECT_EQ(published, c.dde ? std::vector<int>{slot} : std::vector<int>{}) << c.mode;
    std::vector<std::string> expected = {"automation " + std::to_string(slot)};
    if (c.typed) expected.push_back("keys " + std::to_string(slot));
    // The automation server hears of the record before the channel runs.
    EXPECT_EQ(events, expected) << c.mode;
    const std::string file = dir.File("SMX_COM" + std::to_string(slot) + "LOG.TXT");
    EXPECT_EQ(std::filesystem::exists(file), c.file) << c.mode;
    std::string posted;
    // The queued text keeps the {ENTER} token as it was sent.
    ASSERT_TRUE(TakeDeliveredRecord(slot, posted)) << c.mode;
    EXPECT_EQ(posted, "ab12{ENTER}") << c.mode;
  }
  // Four of the six modes typed, and the first of them, mode 0, typed the text unchanged.
  ASSERT_EQ(typed.size(), 4u);
  EXPECT_EQ(typed[0].text, "ab12{ENTER}");
}

// Setting dde_sample_active adds the DDE hand-off to modes 0 and 1 while their own channel still
// runs. Mode 2 hands off with or without it.
TEST_F(Dispatch, DdeSampleGetsEveryRecordBesideTheReadMode) {
  struct Case {
    int mode;
    int sample;
    bool dde, typed, file;
  } cases[] = {
      {0, 0, false, true, false}, {0, 1, true, true, false}, {1, 1, true, false, true},
      {2, 0, true, false, false}, {2, 1, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " sample " + std::to_string(c.sample));
    // Each case gets its own slot, 40 + 2*mode + sample (for example 45 for mode 2 with sample 1),
    // so files and queues of different cases never mix.
    const int slot = 40 + c.mode * 2 + c.sample;
    std::vector<std::string> published;
    SetDdeHandOffPoster([&](int s) {
      published.push_back(PortTable[s].dde_text);
      dde_busy = 0;  // the main thread's part: the record is out
      return true;
    });
    read_mode_global = c.mode;
    dde_sample_active = c.sample;
    typed.clear();
    Send(slot, "w=1.5{NUL}kg");
    // Sampling is reset right after the send, so later cases and tests start with it off.
    dde_sample_active = 0;
    SetDdeHandOffPoster(nullptr);
    // DDE takes the text as filtered, whatever the log file made of its NUL token.
    EXPECT_EQ(published, c.dde ? std::vector<std::string>{"w=1.5{NUL}kg"} : std::vector<std::string>{});
    EXPECT_EQ(typed.size(), c.typed ? 1u : 0u);
    EXPECT_EQ(std::filesystem::exists(dir.File("SMX_COM" + std::to_string(slot) + "LOG.TXT")), c.file);
  }
}

// Records that arrive while the main thread has not taken the first share its
// notification; once all are taken, the next record is notified again.
TEST_F(Dispatch, PostedTextIsTheFilteredRecordInOrder) {
  // The prefix < marks the queued text as the filtered record rather than the raw input.
  FilterSettings f;
  f.prefix = "<";
  SetFilterSettings(f);
  read_mode_global = 1;
  Send(9, "one");
  Send(9, "two");
  EXPECT_EQ(events, (std::vector<std::string>{"automation 9"}));
  std::string first, second, none;
  ASSERT_TRUE(TakeDeliveredRecord(9, first));
  ASSERT_TRUE(TakeDeliveredRecord(9, second));
  EXPECT_EQ(first, "<one");
  EXPECT_EQ(second, "<two");
  EXPECT_FALSE(TakeDeliveredRecord(9, none));
  Send(9, "three");
  EXPECT_EQ(events, (std::vector<std::string>{"automation 9", "automation 9"}));
  ASSERT_TRUE(TakeDeliveredRecord(9, first));
  EXPECT_EQ(first, "<three");
}

// With a notifier that reports failure, the record is not queued at all.
TEST_F(Dispatch, TextIsNotKeptWhenTheNotificationWasNotPosted) {
  SetDeliveredRecordNotifier([](int) { return false; });
  Send(9, "lost");
  std::string posted;
  EXPECT_FALSE(TakeDeliveredRecord(9, posted));
}

// Removing non-numeric characters leaves nothing of kg\r\n. The dispatch writes a warning with the
// COM3 label and echoes nothing, and there is no notice, beep or file.
TEST_F(Dispatch, RecordFilteredToNothingIsReportedAndNotDelivered) {
  FilterSettings f;
  f.remove_non_numeric = 1;
  SetFilterSettings(f);
  read_mode_global = 1;
  Send(3, "kg\r\n");
  EXPECT_TRUE(
      sink.LogContains("COM3> all data filtered out - check if filters configured properly!"));
  EXPECT_FALSE(sink.LogContains("COM3> kg"));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(beeps, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.File("SMX_COM3LOG.TXT")));
}

// Slot 257 is labelled KBD1 in the echo, and with char_translation 0 the carriage return is shown
// as <CR>.
TEST_F(Dispatch, EchoShowsTheFilteredRecordWithItsLabel) {
  g_program_settings.char_translation = 0;
  Send(257, "A\r");
  EXPECT_TRUE(sink.LogContains("KBD1> A<CR>"));
}

// With exit_flag set, neither the keystroke mode nor the file mode delivers: there is no notice,
// status line, beep or file.
TEST_F(Dispatch, NothingIsDeliveredOnceExitIsFlagged) {
  for (int mode : {0, 1}) {
    read_mode_global = mode;
    exit_flag = 1;
    Send(5, "12\r\n");
  }
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(typed.empty());
  EXPECT_TRUE(sink.status.empty());
  EXPECT_EQ(beeps, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.File("SMX_COM5LOG.TXT")));
}

// With beep_on_good_read at 0 the record is still typed, but the beep hook is not called.
TEST_F(Dispatch, NoBeepWhenTheSettingIsOff) {
  g_program_settings.beep_on_good_read = 0;
  Send(1, "A");
  EXPECT_EQ(typed.size(), 1u);
  EXPECT_EQ(beeps, 0);
}

}  // namespace

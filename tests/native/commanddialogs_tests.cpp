// The window-free rules of the command dialogs: the wizard's prompts and its Next
// button, interval counts typed into a field, and the synchronized dialog's list.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "ui/commanddialogs.h"

namespace {

// A synchronized command keeps its list of ports in the name field, which is why the list entries
// print it after "Ports:".
CommandRecord Sync(const std::string& ports, const std::string& text, int count, int unit) {
  CommandRecord r;
  r.name = ports;
  r.text = text;
  r.count = count;
  r.unit = unit;
  return r;
}

}  // namespace

TEST(CommandWizard, PromptsAndNextFollowTheFieldsOfEachStep) {
  EXPECT_EQ(WizardPrompt(1), "What would you like to name this serial command?");
  EXPECT_EQ(WizardPrompt(2), "Select COM Port:");
  EXPECT_EQ(WizardPrompt(3), "Select Command Type (Automatic or Manual)");
  EXPECT_EQ(WizardPrompt(4), "Enter Command Text (write data to COM port): ");
  EXPECT_EQ(WizardPrompt(5), "");

  // Each case copies these fields, so one case's setting never reaches the next.
  WizardFields fresh;  // as the wizard opens: every field -1
  struct Case {
    int step;
    std::function<void(WizardFields&)> set;
    bool enabled;
  } cases[] = {
      {1, [](WizardFields&) {}, false},
      {1, [](WizardFields& f) { f.name = "Tare"; }, true},
      {2, [](WizardFields&) {}, false},  // no port chosen (none open): slot 0 is never stored
      {2, [](WizardFields& f) { f.port = 0; }, false},
      {2, [](WizardFields& f) { f.port = 5; }, true},
      {3, [](WizardFields&) {}, true},  // Next tells what is missing
      {4, [](WizardFields&) {}, false},
      {4, [](WizardFields& f) { f.text = "T"; }, true},
      {5, [](WizardFields&) {}, true},
  };
  for (const Case& c : cases) {
    WizardFields f = fresh;
    c.set(f);
    EXPECT_EQ(WizardNextEnabled(c.step, f), c.enabled) << "step " << c.step;
  }
}

// The typed count is read as a 64-bit number and cut down so that count times unit stays within
// kMaxCommandIntervalMs, which the check at 545 keeps at most 0x7FFFFFFE. For hours, 596 x
// 3,600,000 = 2,145,600,000 fits but 597 does not. 4294967297 ms would wrap to 1 in 32 bits but
// becomes 0x7FFFFFFE. first_unit 1 picks the automatic units (1 ms to 4 hours), and 0 picks the
// synchronized ones (0 ms to 3 hours).
TEST(CommandDialogs, IntervalCountsAreReadIn64BitsAndKeptWithinTheLongestInterval) {
  struct Case {
    const char* typed;
    int unit, first_unit;
    int count;
  } cases[] = {
      {"5", 2, 1, 5},
      {" 250 ", 1, 1, 250},
      {"", 2, 1, 0},
      {"abc", 2, 1, 0},
      {"-3", 0, 0, -3},  // kept: the dialogs refuse it
      {"-99999999999", 0, 0, INT_MIN},
      // 99999999999 hours would be far beyond 24.8 days; so would an int that wrapped.
      {"99999999999", 4, 1, 596},
      {"4294967297", 1, 1, 0x7FFFFFFE},
      {"600", 4, 1, 596},
      {"99999999999", 3, 0, 596},
      {"99999999999", 7, 1, 2147483},  // an unknown unit counts as seconds
      {"3000000", 1, 0, 2147483},
  };
  for (const Case& c : cases) {
    const int count = IntervalCountFromText(c.typed, c.unit, c.first_unit);
    EXPECT_EQ(count, c.count) << c.typed << " unit " << c.unit;
    // Counts of 0 or below are left to the dialogs to refuse, so only positive counts are checked
    // against the limit.
    if (count > 0) {
      const int64_t ms = c.first_unit ? AutoIntervalMs(count, c.unit) : SyncIntervalMs(count, c.unit);
      EXPECT_LE(ms, kMaxCommandIntervalMs) << c.typed;
    }
  }
}

TEST(SynchronizedDialog, SaveRefusesWhatCannotRunAndKeepsTheListAsItWas) {
  SyncDialogList list({Sync("5,6", "S", 300, 0)});
  const std::vector<std::string> before = {"Command(S), Interval: 300 Milliseconds, Ports: 5,6"};
  ASSERT_EQ(list.Entries(), before);
  struct Case {
    const char* ports;
    const char* text;
    int count, unit;
    const char* message;
  } cases[] = {
      {"5,300", "X", 1, 1, "Synchronized command not saved: port \"300\" is not a COM port 1..256."},
      {"0,5", "X", 1, 1, ""},  // every open port
      {"5;6", "X", 1, 1, "Synchronized command not saved: port \"5;6\" is not a COM port 1..256."},
      {"", "X", 1, 1, "Synchronized command not saved: no port listed."},
      {"5", "X", 0, 1, "Synchronized command not saved: interval count 0 is below 1."},
      {"5", "X", -4, 1, "Synchronized command not saved: interval count -4 is below 1."},
      {"5", "X", 20, 0, "Synchronized command not saved: the interval must be at least 21 ms."},
      {"5", "X", 21, 0, ""},
      {"5", "  ", 1, 1, "Command text is mandatory field! Enter command text and try again!"},
      {"257", "X", 1, 1, "Synchronized command not saved: port \"257\" is not a COM port 1..256."},
  };
  for (const Case& c : cases) {
    // Each case works on its own copy, so every case starts from the one-entry list.
    SyncDialogList copy = list;
    int line = 0;
    EXPECT_EQ(copy.Save(line, c.ports, c.text, c.count, c.unit), c.message) << c.ports;
    if (*c.message) {
      EXPECT_EQ(copy.Entries(), before) << c.ports;
    } else {
      EXPECT_EQ(copy.At(0)->name, c.ports);
    }
  }
}

TEST(SynchronizedDialog, DeletedEntriesStayDeletedThroughLaterSaves) {
  SyncDialogList list({Sync("5", "A", 1, 1), Sync("6", "B", 2, 1), Sync("7", "C'3", 3, 2)});
  // Delete hides a record from Entries and from the line numbers, which count only the records
  // still shown.
  list.Delete(0);
  EXPECT_EQ(list.Entries(), (std::vector<std::string>{"Command(B), Interval: 2 Seconds, Ports: 6",
                                                      "Command(C'3), Interval: 3 Minutes, Ports: 7"}));
  // Line 0 is now B: a save of it changes B, and A stays deleted.
  int line = 0;
  EXPECT_EQ(list.Save(line, " 6,8 ", "B2", 500, 0), "");
  EXPECT_EQ(line, 0);
  EXPECT_EQ(list.Entries(), (std::vector<std::string>{"Command(B2), Interval: 500 Milliseconds, Ports: 6,8",
                                                      "Command(C'3), Interval: 3 Minutes, Ports: 7"}));
  // A line of -1 appends a record and sets line to its position among the shown entries: B2, C'3,
  // D gives 2. At(3), past the last one, is null.
  line = -1;  // after New
  EXPECT_EQ(list.Save(line, "9", "D", 1, 3), "");
  EXPECT_EQ(line, 2);
  EXPECT_EQ(list.Entries().size(), 3u);
  EXPECT_EQ(list.At(2)->text, "D");
  EXPECT_EQ(list.At(3), nullptr);
  list.Delete(1);
  EXPECT_EQ(list.Entries(), (std::vector<std::string>{"Command(B2), Interval: 500 Milliseconds, Ports: 6,8",
                                                      "Command(D), Interval: 1 Hours, Ports: 9"}));
  // Every record goes to the confirmation, the deleted ones marked (their threads stop).
  std::vector<std::string> marks;
  // Records returns every record in its saved order, deleted ones included, so their threads can
  // be stopped.
  for (const CommandRecord& r : list.Records()) marks.push_back(r.text + (r.deleted ? "-" : "+"));
  EXPECT_EQ(marks, (std::vector<std::string>{"A-", "B2+", "C'3-", "D+"}));
}

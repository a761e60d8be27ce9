// Device commands: hotkey values, intervals, the rows of SMX_COMMANDS and
// SMX_SYNCCOMMANDS, the command menu and the rules of the wizard and the editor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/commands.h"
#include "native/store_fixture.h"

namespace {

ManualCommandRecord Manual(const std::string& name, int hotkey, int port) {
  ManualCommandRecord m;
  m.name = name;
  m.hotkey = hotkey;
  m.port = port;
  return m;
}

// Names only A (0x41) and F1 (0x70); any other key gives "?".
std::string KeyName(int vk) { return vk == 0x41 ? "A" : vk == 0x70 ? "F1" : "?"; }

}  // namespace

// The low byte is the key and the high byte holds the modifiers: 1 Shift, 2 Ctrl, 4 Alt. A, Z or
// space with no modifier is refused. F1 alone, a key past Z, or a modifier byte with no key is
// accepted.
TEST(CommandHotkeys, ValidityAndModifiersFollowTheTwoBytes) {
  struct Case {
    int hotkey;
    bool valid;
    unsigned modifiers;
  } cases[] = {
      {0, false, 0},                                     // nothing chosen
      {65, false, 0},                                    // A alone
      {32, false, 0},                                    // space alone
      {90, false, 0},                                    // Z alone
      {0x141, true, kModShift},                          // Shift+A
      {0x70, true, 0},                                   // F1 alone
      {91, true, 0},                                     // a key past Z
      {0x241, true, kModControl},                        // Ctrl+A
      {0x441, true, kModAlt},                            // Alt+A
      {0x741, true, kModAlt | kModControl | kModShift},  // all three
      {0x100, true, kModShift},                          // a modifier byte without a key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hotkey);
    EXPECT_EQ(HotkeyValid(c.hotkey), c.valid);
    EXPECT_EQ(HotkeyModifiers(c.hotkey), c.modifiers);
  }
  EXPECT_EQ(HotkeyVirtualKey(0x141), 0x41);
  // The atom name ends in the number passed.
  EXPECT_EQ(HotkeyAtomName(3), "SerimuxHotkeyCmd3");
}

// Automatic units run 1 ms, 2 seconds, 3 minutes, 4 hours. Synchronized units run 0 ms, 1 seconds,
// 2 minutes, 3 hours. Any other unit counts as seconds, such as 0 or 7 for automatic and 4 or -1
// for synchronized.
TEST(CommandIntervals, UnitsOfBothTablesAndTheUnknownUnitAsSeconds) {
  struct Case {
    bool sync;
    int count, unit;
    long ms;
  } cases[] = {
      {false, 5, 2, 5000},  {false, 5, 7, 5000},    {false, 250, 1, 250},
      {false, 2, 3, 120000}, {false, 1, 4, 3600000}, {false, 3, 0, 3000},
      {true, 100, 0, 100},  {true, 1, 1, 1000},     {true, 1, 2, 60000},
      {true, 1, 3, 3600000}, {true, 2, 4, 2000},     {true, 2, -1, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sync) + " " + std::to_string(c.count) + " " + std::to_string(c.unit));
    EXPECT_EQ(c.sync ? SyncIntervalMs(c.count, c.unit) : AutoIntervalMs(c.count, c.unit), c.ms);
  }
  // A 100 ms interval waits 80 and a 21 ms one waits 1, which is 20 less. A 20 ms interval is kept
  // as 20 instead of reaching 0.
  EXPECT_EQ(SyncWaitTimeoutMs(100), 80);
  EXPECT_EQ(SyncWaitTimeoutMs(21), 1);
  EXPECT_EQ(SyncWaitTimeoutMs(20), 20);
}

// Intervals too long for 32 bits are held at kMaxCommandIntervalMs: 600 hours is 2,160,000,000 ms,
// which is above it, while 596 hours is kept exactly. Counts of 0 or below give 1 ms.
TEST(CommandIntervals, LongIntervalsNeitherWrapNorBecomeForever) {
  struct Case {
    bool sync;
    int count, unit;
    int64_t ms;
  } cases[] = {
      {false, 600, 4, kMaxCommandIntervalMs},         // 600 h: beyond 32 bits of ms
      {false, 596, 4, int64_t{596} * 3600000},        // 2,145,600,000 ms still fits
      {false, 2147483647, 2, kMaxCommandIntervalMs},  // count x 1000 overflows 32 bits
      {true, 700, 3, kMaxCommandIntervalMs},
      {false, 0, 2, 1},                               // never a zero or negative wait
      {false, -5, 4, 1},
      {true, -1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sync) + " " + std::to_string(c.count) + " " + std::to_string(c.unit));
    EXPECT_EQ(c.sync ? SyncIntervalMs(c.count, c.unit) : AutoIntervalMs(c.count, c.unit), c.ms);
  }
  // The limit stays below 0x7FFFFFFF, so a wait for the longest interval is still a timed one.
  EXPECT_LE(kMaxCommandIntervalMs, int64_t{0x7FFFFFFF} - 1) << "a timed wait, never INFINITE";
}

// ClampAutoCommand raises a count below 1 to 1 and brings a character delay into 0..2000 ms,
// changing the record in place. It returns a note naming the command and port with each change,
// joined by "; ", or "" when nothing changed.
TEST(CommandIntervals, LoadedAutoCommandIsMadeSafeAndSaysSo) {
  struct Case {
    int count, delay;
    int want_count, want_delay;
    std::string note;
  } cases[] = {
      {5, 300, 5, 300, ""},
      {0, 0, 1, 0, "Auto command Poll on COM6: interval count 0 taken as 1"},
      {-1, 5000, 1, 2000,
       "Auto command Poll on COM6: interval count -1 taken as 1; character delay 5000 ms taken as "
       "2000 ms"},
      {2, -7, 2, 0, "Auto command Poll on COM6: character delay -7 ms taken as 0 ms"},
  };
  for (const Case& c : cases) {
    CommandRecord r;
    r.name = "Poll";
    r.port = 6;
    r.count = c.count;
    r.char_delay = c.delay;
    EXPECT_EQ(ClampAutoCommand(r), c.note) << c.count << " " << c.delay;
    EXPECT_EQ(r.count, c.want_count);
    EXPECT_EQ(r.char_delay, c.want_delay);
  }
}

// The ports, kept in the name field, are split on commas, and each trimmed field must be 0 or
// 1..256. An empty field, a sign, text or 257 is refused, as is an empty list, a count below 1 or
// an interval under 21 ms. The refusal names the command by its trimmed text, here "S".
TEST(SynchronizedCommands, RefusedWhenPortsOrTimingCannotWork) {
  struct Case {
    std::string ports;
    int count, unit;
    std::string refusal;  // "" runs
  } cases[] = {
      {"5,6,7", 500, 0, ""},
      {"0", 1, 1, ""},
      {" 5 , 256", 21, 0, ""},
      {"5,999", 500, 0, "port \"999\" is not a COM port 1..256."},
      {"257", 500, 0, "port \"257\" is not a COM port 1..256."},
      {"5,x", 500, 0, "port \"x\" is not a COM port 1..256."},
      {"5,,6", 500, 0, "port \"\" is not a COM port 1..256."},
      {"-3", 500, 0, "port \"-3\" is not a COM port 1..256."},
      {"", 500, 0, "no port listed."},
      {"5", 0, 1, "interval count 0 is below 1."},
      {"5", 20, 0, "the interval must be at least 21 ms."},
  };
  for (const Case& c : cases) {
    CommandRecord r;
    r.name = c.ports;
    r.text = " S ";
    r.count = c.count;
    r.unit = c.unit;
    const std::string refusal = SyncCommandRefusal(r);
    if (c.refusal.empty())
      EXPECT_EQ(refusal, "") << c.ports;
    else
      EXPECT_EQ(refusal, "Synchronized command (S) not started: " + c.refusal) << c.ports;
  }
}

class CommandRowsTest : public StoreTest {};

// Only slot 5's manual rows come back, ordered by sort: Zero (sort 1) before Tare'd (sort 2). The
// COM6 row and the automatic row are left out. Quotes in names and texts round-trip through the
// generated SQL.
TEST_F(CommandRowsTest, InsertedRowsLoadBackForTheirSlotInSortOrder) {
  struct Row {
    std::string name, text;
    int hotkey, port, type, value, unit, delay, crlf, sort;
  } rows[] = {
      {"Tare'd", "T'{13}", 0x141, 5, kManualCommand, -1, -1, 0, 1, 2},
      {"Zero", "Z", 0x70, 5, kManualCommand, -1, -1, 40, 0, 1},
      {"Other port", "X", 0x142, 6, kManualCommand, -1, -1, 0, 1, 3},
      {"Poll", "P?", -1, 5, kAutoCommand, 2, 2, 0, 1, 4},
  };
  std::string error;
  for (const Row& r : rows)
    ASSERT_EQ(ExecuteCommandSql(InsertCommandSql(r.name, r.text, r.hotkey, r.port, r.type, r.value,
                                                 r.unit, r.delay, r.crlf, r.sort),
                                error),
              1)
        << error;

  std::vector<ManualCommandRecord> manual;
  std::string what;
  int code = 0;
  ASSERT_TRUE(ReadManualCommandRows(ManualCommandsQuery(5).c_str(), manual, what, code)) << what;
  ASSERT_EQ(manual.size(), 2u);
  EXPECT_EQ(manual[0].name, "Zero");
  EXPECT_EQ(manual[0].char_delay, 40);
  EXPECT_EQ(manual[1].name, "Tare'd");
  EXPECT_EQ(manual[1].text, "T'{13}");
  EXPECT_EQ(manual[1].hotkey, 0x141);
  EXPECT_EQ(manual[1].append_crlf, 1);

  std::vector<CommandRecord> automatic;
  ASSERT_TRUE(ReadAutoCommandRows(AutoCommandsQuery(5).c_str(), automatic, what, code)) << what;
  ASSERT_EQ(automatic.size(), 1u);
  EXPECT_EQ(automatic[0].count, 2);
  EXPECT_EQ(automatic[0].unit, 2);
  EXPECT_EQ(automatic[0].sort, 4);
  // After rows sorted 1 to 4, the next sort value is 5.
  EXPECT_EQ(SQL_GetIntValue(kNextCommandSortQuery), 5);

  // One of slot 5's two manual rows is removed, so one remains.
  EXPECT_TRUE(DeleteCommandRow(kManualCommand, 2));
  manual.clear();
  ASSERT_TRUE(ReadManualCommandRows(ManualCommandsQuery(5).c_str(), manual, what, code));
  EXPECT_EQ(manual.size(), 1u);
}

// A synchronized row keeps its ports, its text with a quote and braces, its count and its unit,
// and stores -1 as its hotkey.
TEST_F(CommandRowsTest, SynchronizedRowsRoundTripAndFailuresCarryTheDatabaseText) {
  CommandRecord r;
  r.name = "5,6";
  r.text = "it's {TAB}";
  r.count = 100;
  r.unit = 0;
  std::string error;
  // Clearing the empty table returns 0.
  ASSERT_EQ(ExecuteCommandSql(kDeleteSyncCommandsSql, error), 0);
  ASSERT_EQ(ExecuteCommandSql(InsertSyncCommandSql(r, 0), error), 1) << error;
  std::vector<CommandRecord> rows;
  std::string what;
  int code = 0;
  ASSERT_TRUE(ReadSyncCommandRows(rows, what, code));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "5,6");
  EXPECT_EQ(rows[0].text, "it's {TAB}");
  EXPECT_EQ(rows[0].count, 100);
  EXPECT_EQ(rows[0].unit, 0);
  EXPECT_EQ(SQL_GetIntValue("select cmdHotkey from SMX_SYNCCOMMANDS"), -1);

  // Dropping the table makes both the read and the insert fail. The read returns false with the
  // database's text and code, which SqlFailedText joins into one line. The insert returns -1 with
  // an error naming the table.
  Sql("drop table SMX_COMMANDS");
  std::vector<ManualCommandRecord> manual;
  EXPECT_FALSE(ReadManualCommandRows(ManualCommandsQuery(5).c_str(), manual, what, code));
  EXPECT_EQ(SqlFailedText("SMXLoadManualCommands", what, code),
            "SMXLoadManualCommands - SQL statement failed " + what + " - err code: " +
                std::to_string(code));
  EXPECT_NE(what.find("SMX_COMMANDS"), std::string::npos) << what;
  EXPECT_EQ(ExecuteCommandSql(InsertCommandSql("a", "b", 0, 5, 1, -1, -1, 0, 0, 1), error), -1);
  EXPECT_NE(error.find("SMX_COMMANDS"), std::string::npos) << error;
}

// Modifiers are printed in the order Ctrl, Alt, Shift, joined by " + ". With no modifier, or with
// a modifier byte that has a bit beyond these three such as 8, the text is " [modifier byte -key
// code]", so F1 alone gives " [0 -112]".
TEST(CommandMenu, ElevenItemsWithHotkeyTextsAndUndefinedPositions) {
  struct Case {
    int hotkey;
    std::string text;
  } keys[] = {
      {0x141, " Shift + A"},          {0x241, " Ctrl + A"},           {0x341, " Ctrl + Shift + A"},
      {0x441, " Alt + A"},            {0x541, " Alt + Shift + A"},    {0x641, " Ctrl + Alt + A"},
      {0x741, " Ctrl + Alt + Shift + A"}, {0x70, " [0 -112]"},        {0x841, " [8 -65]"},
  };
  for (const Case& c : keys) EXPECT_EQ(HotkeyMenuText(c.hotkey, KeyName(c.hotkey & 0xFF)), c.text);

  // Once any manual command exists the menu has 11 items, with ids 5601 to 5611. Defined commands
  // show number, name, hotkey and port and are enabled; the rest read "Command N (Not Defined)"
  // and are disabled.
  EXPECT_TRUE(CommandMenuItems({}, KeyName).empty()) << "no manual command, no items";
  std::vector<ManualCommandRecord> manual = {Manual("Tare", 0x141, 5), Manual("Print", 0x70, 6)};
  std::vector<CommandMenuItem> items = CommandMenuItems(manual, KeyName);
  ASSERT_EQ(items.size(), 11u);
  EXPECT_EQ(items[0].id, 5601);
  EXPECT_EQ(items[0].text, "Manual command1 [Tare] Shift + A on COM5");
  EXPECT_TRUE(items[0].enabled);
  EXPECT_EQ(items[1].text, "Manual command2 [Print] [0 -112] on COM6");
  EXPECT_EQ(items[2].text, "Command 3 (Not Defined)");
  EXPECT_FALSE(items[2].enabled);
  EXPECT_EQ(items[10].id, 5611);

  // Twelve commands still give 11 items; the twelfth gets none.
  for (int i = 3; i <= 12; ++i) manual.push_back(Manual("C" + std::to_string(i), 0x141, 5));
  items = CommandMenuItems(manual, KeyName);
  ASSERT_EQ(items.size(), 11u) << "a twelfth command has no menu item";
  EXPECT_EQ(items[10].text, "Manual command11 [C11] Shift + A on COM5");
  // The index is printed one-based, so 11 reads as 12.
  EXPECT_EQ(InvalidManualIndexText(11, 2),
            "Execute Manual Command Failed! Invalid index at 12 of 2");
}

// SyncTargets keeps the listed order and drops slots that are not listed, not active, above 256 or
// not numbers. A 0, alone or beside 5, gives every listed active COM slot instead.
TEST(SynchronizedCommands, TargetsAndListEntries) {
  const std::vector<int> listed = {5, 6, 7, 9};
  // 300 is a keyboard slot: never a target, however active.
  auto active = [](int slot) { return slot == 5 || slot == 7 || slot == 9 || slot == 300; };
  struct Case {
    std::string ports;
    std::vector<int> targets;
  } cases[] = {
      {"0", {5, 7, 9}}, {"0,5", {5, 7, 9}}, {"5,6,7", {5, 7}},
      {"9, 5", {9, 5}}, {"", {}},           {"12,x,7", {7}},
      {"999,5", {5}},   {"300,7", {7}},
  };
  for (const Case& c : cases) EXPECT_EQ(SyncTargets(c.ports, listed, active), c.targets) << c.ports;

  CommandRecord r;
  r.name = "5,6";
  r.text = "  W\r\n ";
  r.count = 100;
  // The entry shows the text trimmed, line break included, and names units 0 to 3; unit 4 prints
  // an error text.
  for (auto [unit, name] : {std::pair<int, const char*>{0, "Milliseconds"}, {1, "Seconds"},
                            {2, "Minutes"}, {3, "Hours"}, {4, "Error ? Unit unknown"}}) {
    r.unit = unit;
    EXPECT_EQ(SyncListEntry(r), std::string("Command(W), Interval: 100 ") + name + ", Ports: 5,6");
  }
}

TEST(CommandWizard, StepRulesDelayAndSummary) {
  struct Delay {
    const char* typed;
    int ms;
  } delays[] = {{"", 0}, {"-150", 150}, {"12.9", 12}, {"5000", 2000}, {"abc", 0}, {"2000", 2000}};
  // The delay drops a minus sign and any fraction and is capped at 2000; text that is not a number
  // gives 0.
  for (const Delay& d : delays) EXPECT_EQ(CharDelayFromText(d.typed), d.ms) << d.typed;

  WizardFields f;
  f.name = "Tare";
  f.port = 5;
  f.text = "T";
  // Step 3 asks for a hotkey for manual commands, and for an interval count when it is 0 for
  // automatic ones. "" lets the wizard go on.
  EXPECT_EQ(WizardStep3Message(f),
            "Please Select Hotkey combination. This is required for manually triggered commands");
  f.hotkey = 0x741;
  EXPECT_EQ(WizardStep3Message(f), "");
  EXPECT_EQ(WizardSummary(f),
            "Command name: Tare\nSend to COM Port: COM5\nCommand Type: Manual\nActivated by "
            "Hotkey: Control + Alt + Shift + Virtual Key Code: [65 ]\nCommand: T");
  f.automatic = true;
  f.count = 0;
  EXPECT_EQ(WizardStep3Message(f),
            "Please enter timer interval. This is required for automaticaly triggered commands");
  f.count = 5;
  EXPECT_EQ(WizardStep3Message(f), "");
  // In the wizard summary the automatic units run 1 ms to 4 hours; any other unit prints "## ERROR
  // ##".
  for (auto [unit, name] : {std::pair<int, const char*>{1, " Milliseconds"}, {2, " Seconds"},
                            {3, " Minutes"}, {4, " Hours"}, {7, "## ERROR ##"}}) {
    f.unit = unit;
    EXPECT_EQ(WizardSummary(f), std::string("Command name: Tare\nSend to COM Port: COM5\nCommand "
                                            "Type: Automatic - Timer activated:\nSend command "
                                            "every: 5") +
                                    name + "\nCommand: T");
  }
  EXPECT_EQ(WizardTitle(2), "Serial Command Creation Wizard - Step 2 of 5");
  // Only slots whose callback returns 1 are offered; 0 and 10 both leave a slot out.
  EXPECT_EQ(WizardPortChoices({5, 6, 7}, [](int slot) { return slot == 6 ? 0 : slot == 7 ? 10 : 1; }),
            (std::vector<std::string>{"COM5", "COM7"}));
}

TEST(CommandEditor, EntriesSelectTheirCommandAndHeadersSelectNothing) {
  std::vector<ManualCommandRecord> manual = {Manual("Tare", 0x141, 5), Manual("Print", 0x70, 5)};
  CommandRecord poll;
  poll.name = "Poll";
  // Each list starts with its header and shows each command as "+ name"; a blank line separates
  // the two lists.
  const std::vector<std::string> entries = EditorListEntries(manual, {poll});
  EXPECT_EQ(entries, (std::vector<std::string>{"---- Manual Command List: ", "+ Tare", "+ Print", "",
                                                "---- Automatic Command List: ", "+ Poll"}));
  struct Case {
    int position, kind, index;
  } cases[] = {{0, 0, -1}, {1, kManualCommand, 0}, {2, kManualCommand, 1}, {3, 0, -1},
               {4, 0, -1}, {5, kAutoCommand, 0},   {6, kAutoCommand, 1}};
  // SelectEditorEntry knows only the manual count n. Positions 1..n are manual indexes, and n+1
  // and n+2 are the blank line and the header. Each later position maps to automatic index
  // position minus (n+3), so 6 gives 1 even with one automatic command.
  for (const Case& c : cases) {
    const EditorSelection s = SelectEditorEntry(c.position, manual.size());
    EXPECT_EQ(s.kind, c.kind) << c.position;
    if (c.kind) {
      EXPECT_EQ(s.index, c.index) << c.position;
    }
  }
  // A blank name is replaced with the default for the kind and number; any other name is kept,
  // trimmed.
  EXPECT_EQ(EditorDefaultName(kManualCommand, 2, "  "), "Manual command 2");
  EXPECT_EQ(EditorDefaultName(kAutoCommand, 5, ""), "Auto_Timer command 5");
  EXPECT_EQ(EditorDefaultName(kAutoCommand, 5, " Poll "), "Poll");
}

// The execute commands of the DRIVER and slot topics, on recorded actions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/testkit.h"
#include "outputs/dde.h"
#include "serial/porttable.h"

namespace {

// What the interpreters asked of the world, in order, one line per action.
class DdeExecuteTest : public ::testing::Test {
 protected:
  // Each action is replaced by a lambda that records what was asked as one line of done. Write and
  // line calls answer success unless line_ok is cleared.
  void SetUp() override {
    ClearPortTable();
    DdeActions actions;
    actions.write = [this](int slot, const char* bytes, int length) {
      done.push_back("write " + std::to_string(slot) + " " + std::string(bytes, length));
      return 1;
    };
    actions.open = [this](int slot) {
      done.push_back("open " + std::to_string(slot));
      // Whether a reopen leaves the slot active is the fixture's choice. A reset is judged by this
      // flag, not by the open call.
      if (opens) PortTable[slot].active = 1;
    };
    actions.close = [this](int slot) {
      done.push_back("close " + std::to_string(slot));
      PortTable[slot].active = 0;
    };
    actions.line_function = [this](int slot, int function) {
      done.push_back("line " + std::to_string(slot) + " " + std::to_string(function));
      return line_ok;
    };
    actions.unload = [this] { done.push_back("unload"); };
    actions.beep = [this] { done.push_back("beep"); };
    // This text is what a failed line call reports as its second status line.
    actions.last_error_text = [] { return std::string("System error 31"); };
    SetDdeActions(actions);
    SetManualCommandRunner(
        [this](int position) { done.push_back("run " + std::to_string(position)); });
  }
  // The empty actions and null runner keep later tests from recording into a destroyed fixture.
  void TearDown() override {
    SetDdeActions({});
    SetManualCommandRunner(nullptr);
    ClearPortTable();
  }

  RecordingSink sink;
  std::vector<std::string> done;
  // Cleared by a test to make open leave the slot closed.
  bool opens = true;
  bool line_ok = true;
};

using Actions = std::vector<std::string>;

}  // namespace

// Each command is trimmed of surrounding blanks and matched without regard to case. The written
// text is upper-cased ("ab" becomes "AB"), and EXECCOMMAND numbers 1 to 10 run positions 0 to 9.
TEST_F(DdeExecuteTest, DriverCommandsActAsListed) {
  struct Case {
    const char* command;
    int processed;
    Actions actions;
  } cases[] = {
      {"", 1, {}},
      {"[PREPARELIST]", 1, {}},
      {"[UNLOADSMX]", 1, {"unload"}},
      {" \t[bel]\r\n", 1, {"beep"}},
      {"[WRITETOCOM2(ab)]", 1, {"write 2 AB"}},
      {"[write(ab)]", 0, {}},
      {"[WRITETOCOM2 ab]", 0, {}},
      {"[RTS5HI]", 1, {"line 5 3"}},
      {"[rts7low]", 1, {"line 7 4"}},
      {"[DTR5HI]", 1, {"line 5 5"}},
      {"[DTR5LOW]", 1, {"line 5 6"}},
      {"[DTR5]", 0, {}},
      {"[EXECCOMMAND1]", 1, {"run 0"}},
      {"[EXECCOMMAND10]", 1, {"run 9"}},
      {"[EXECCOMMAND0]", 0, {}},
      {"[EXECCOMMAND11]", 0, {}},
      {"[RESETPORT6]", 1, {"close 6", "open 6"}},
      {"HELLO", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    done.clear();
    // A return of 1 means processed; an unknown or malformed command returns 0 and asks for no
    // action.
    EXPECT_EQ(DriverExecuteCommand(c.command), c.processed);
    EXPECT_EQ(done, c.actions);
  }
}

TEST_F(DdeExecuteTest, ResetPortThatDoesNotReopenIsNotProcessed) {
  opens = false;
  // Both steps are taken, but the port stays closed, so the reset reports failure.
  EXPECT_EQ(DriverExecuteCommand("[RESETPORT6]"), 0);
  EXPECT_EQ(done, (Actions{"close 6", "open 6"}));
}

// The topic form upper-cases the written text; the direct form sends it as given. OPEN needs a
// closed port, while CLOSE, RELOAD, RESETPORT and FLUSH need an open one. KBD2 addresses slot 2,
// and COM0, COM355 and a bare COM are rejected.
TEST_F(DdeExecuteTest, SlotCommandsActAsListed) {
  struct Case {
    const char* topic;  // "" for the direct form on slot 5
    const char* command;
    bool open;  // COM5 (and COM2) open before the command
    int processed;
    Actions actions;
  } cases[] = {
      {"COM5", "WRITE(hello)", true, 1, {"write 5 HELLO"}},
      {"", "WRITE(hello)", true, 1, {"write 5 hello"}},
      {"COM5", "  write ( hello) ", true, 1, {"write 5 HELLO"}},
      {"COM5", "WRITE_HEX(0x41,0X42, 0x0D,end)", true, 1, {"write 5 AB\rEND"}},
      {"COM5", "WRITE_HEX(0x00)", true, 1, {"write 5 {NUL}"}},
      {"COM5", "WRITE_HEX(0x100)", true, 1, {}},
      {"COM5", "WRITE(hello)", false, 0, {}},
      {"COM5", "[OPEN]", true, 0, {}},
      {"COM5", "[OPEN]", false, 1, {"open 5"}},
      {"COM5", "[CLOSE]", true, 1, {"close 5"}},
      {"COM5", "[CLOSE]", false, 0, {}},
      {"COM5", "[RELOAD]", true, 1, {"close 5", "open 5"}},
      {"COM5", "[RELOAD]", false, 0, {}},
      {"COM5", "[RESETPORT]", true, 1, {"close 5", "open 5"}},
      {"COM5", "[FLUSH]", true, 1, {"close 5", "open 5"}},
      {"COM5", "[SETBREAK]", true, 1, {"line 5 8"}},
      {"COM5", "[clrdtr]", true, 1, {"line 5 6"}},
      {"COM5", "[BOGUS]", true, 0, {}},
      {"COM5", "   ", true, 0, {}},
      {"KBD2", "WRITE(x)", true, 1, {"write 2 X"}},
      {"COM0", "WRITE(x)", true, 0, {}},
      {"COM355", "WRITE(x)", true, 0, {}},
      {"COM", "WRITE(x)", true, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.topic) + " " + c.command);
    done.clear();
    ClearPortTable();
    // Slot 2 is set too, for the KBD2 case.
    PortTable[5].active = PortTable[2].active = c.open ? 1 : 0;
    // An empty topic selects the direct form on slot 5.
    const int processed = *c.topic ? SlotTopicExecuteByName(c.topic, c.command)
                                   : SlotTopicExecuteDirect(5, c.command);
    EXPECT_EQ(processed, c.processed);
    EXPECT_EQ(done, c.actions);
  }
  // Expected to be 5 once every case has run, since the reload, reset and flush cases all act on
  // COM5.
  EXPECT_EQ(dde_last_reset_slot.load(), 5);
}

TEST_F(DdeExecuteTest, UnknownPortNumberIsLogged) {
  // Slot 0 fails before any action and is named in the log.
  EXPECT_EQ(SlotTopicExecuteByName("COM0", "[OPEN]"), 0);
  EXPECT_TRUE(sink.LogContains("Callback failed. Unknown COM Port: 0"));
  EXPECT_TRUE(done.empty());
}

TEST_F(DdeExecuteTest, LineControlsServeComSlotsOnlyAndReportFailures) {
  PortTable[258].active = 1;
  // Slot 258 is active, yet neither a line control nor a write reaches an action.
  EXPECT_EQ(SlotTopicExecuteDirect(258, "[SETBREAK]"), 0) << "a keyboard device has no lines";
  EXPECT_EQ(SlotTopicExecuteDirect(258, "WRITE(x)"), 0);
  EXPECT_TRUE(done.empty());

  PortTable[5].active = 1;
  line_ok = false;
  // A failed line call returns 0 and posts two status lines: the function name, then the last
  // error text.
  EXPECT_EQ(SlotTopicExecuteByName("COM5", "[SETXON]"), 0);
  ASSERT_EQ(sink.status.size(), 2u);
  EXPECT_EQ(sink.status[0], "DDE Function SETXON\t Line call failed!");
  EXPECT_EQ(sink.status[1], "System error 31");
}

// An empty field, or the end of the list, ends it; fields that are not hex are sent as their text.
TEST(DdeCommandText, WriteHexFieldsBecomeBytes) {
  struct Case {
    const char* list;
    std::string bytes;
  } cases[] = {
      {"0X41,0X42, 0X0D,END", "AB\rEND"},
      {"0X00", "{NUL}"},
      {"0XFFFFFFFF", "{NUL}"},  // negative as a 32-bit value
      {"0X100", ""},
      {"0X141", "A"},
      {"0x6a", "0x6a"},  // the direct form's text, not upper-cased: sent as written
      {"0X4G1", std::string(1, '\x01')},  // G takes a digit position: 0x401
      {"0X", ""},
      {"A,,0X42", "A"},  // an empty field ends the list
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WriteHexBytes(c.list), c.bytes) << c.list;
}

TEST(DdeCommandText, NumbersAreTruncatedDecimals) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"5", 5},      {"  12.9)", 12}, {"2(AB", 2}, {"-3", -3},
               {"1e3", 1000}, {"x5", 0},       {"", 0},     {"99999999999", 0}};
  // Leading blanks are skipped and the number stops at its first non-numeric character. Fractions
  // are truncated (12.9 gives 12), "1e3" reads as 1000, and a leading letter or a value too large
  // for an int gives 0.
  for (const Case& c : cases) EXPECT_EQ(ReadCommandNumber(c.text), c.value) << c.text;
}

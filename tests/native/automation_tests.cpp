// What serimux answers to the requests of serimuxsrv's clients, on recorded actions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/testkit.h"
#include "outputs/automation.h"
#include "outputs/dde.h"
#include "serial/portlist.h"
#include "serial/porttable.h"

namespace {

// Queries answer kTrue (-1) for a raised line or a set bit and kFalse (0) otherwise, so the
// expected replies below use only these two values.
constexpr int16_t kTrue = -1;
constexpr int16_t kFalse = 0;

// COM5 open (CTS and RING up, a break in the error mask), COM6 listed but closed, COM7
// open but not listed, KBD1 (257) open and listed. Two saved commands named "Tare".
class AutomationRequestTest : public ::testing::Test {
 protected:
  // Clears the port table and the list first, so nothing left by another test decides which slots
  // are open or listed. Every callback installed here appends a line to done, which lets each case
  // check exactly which actions its request took.
  void SetUp() override {
    ClearPortTable();
    ClearPortList();
    // Slots 5, 7 and 257 become open. Slot 6 stays closed though it is listed below, and slot 7
    // stays unlisted though it is open, which is what makes the device-info and query cases
    // differ.
    for (int slot : {5, 7, 257}) PortTable[slot].active = 1;
    AddPortListEntry("COM5", "USB Serial Port (COM5)", "COM5", nullptr);
    AddPortListEntry("COM6", "Communications Port (COM6)", "COM6", nullptr);
    // Its fields are the ones the keyboard's device-info reply is expected to print, and its raw
    // name is what its unique-id reply returns.
    KeyboardDevice kbd;
    kbd.raw_name = "\\\\?\\HID#VID_0C2E&PID_0200#1";
    kbd.description = "Keyboard: [Manufacturer Hand Held]";
    kbd.manufacturer = "Hand Held";
    kbd.product = "Scanner 4600";
    kbd.serial = "S123";
    kbd.vendor_id = 0x0C2E;
    kbd.product_id = 0x0200;
    SetKeyboardDevices({kbd});
    AddPortListEntry("KBD1", kbd.description.c_str(), kbd.raw_name.c_str(), &kbd);

    // Data writes and the bracketed COM-control commands reach these DDE callbacks and are logged
    // as "write" and "dde line". The line requests reach the automation callback and are logged as
    // "line", so the two paths can be told apart.
    DdeActions dde;
    dde.write = [this](int slot, const char* bytes, int length) {
      done.push_back("write " + std::to_string(slot) + " " + std::string(bytes, length));
      return 1;
    };
    dde.line_function = [this](int slot, int function) {
      done.push_back("dde line " + std::to_string(slot) + " " + std::to_string(function));
      return true;
    };
    SetDdeActions(dde);

    AutomationActions actions;
    actions.line_function = [this](int slot, int function) {
      done.push_back("line " + std::to_string(slot) + " " + std::to_string(function));
    };
    // Slot 5 reports CTS and RING, so its CTS and RING queries answer kTrue and its DSR and RLSD
    // queries answer kFalse. Setting modem_readable to false makes every read fail.
    actions.modem_status = [this](int slot, uint32_t& status) {
      if (!modem_readable) return false;
      status = slot == 5 ? (kModemCtsOn | kModemRingOn) : 0;
      return true;
    };
    // Every slot carries the framing bit 0x8, but only slot 5 adds the break bit. So the break
    // query on slot 7 answers kFalse, because only the break bit counts.
    actions.comm_errors = [](int slot, uint32_t& errors) {
      errors = slot == 5 ? kCommErrorBreak | 0x8 : 0x8;  // 0x8: a framing error beside it
      return true;
    };
    // " Tare " at position 1 matches "Tare" once trimmed, so "Tare" runs 1 and not the exact
    // "Tare" at 2. "tare" never matches "TARE", because the match is case-sensitive.
    actions.saved_command_names = [] {
      return std::vector<std::string>{"Zero", " Tare ", "Tare", "tare"};
    };
    actions.run_saved_command = [this](int position) {
      done.push_back("run " + std::to_string(position));
    };
    // Only HOST is known, so a request for any other name gets an empty text and a logged notice.
    actions.network_setting = [](const std::string& name, std::string* value) {
      if (name != "HOST") return false;
      *value = "broker.example";
      return true;
    };
    // Every call is logged. Only PORT=x fails, and its failure text is expected at the end of the
    // status line.
    actions.set_network_setting = [this](const std::string& name, const std::string& value) {
      done.push_back("set " + name + " " + value);
      return name == "PORT" && value == "x" ? Result::Failed("PORT takes a number.") : Result::Ok();
    };
    SetAutomationActions(actions);
  }
  // The installed callbacks capture this, so each one is replaced with an empty action before the
  // fixture goes away. The device and port lists are emptied for the next test.
  void TearDown() override {
    SetAutomationActions({});
    SetDdeActions({});
    SetKeyboardDevices({});
    ClearPortList();
    ClearPortTable();
  }

  // Collects the status lines logged while a request runs; each case clears it first.
  RecordingSink sink;
  std::vector<std::string> done;
  // Lets a test make the modem_status callback fail.
  bool modem_readable = true;
};

// has_value and has_text say which parts the answer is expected to carry.
struct Reply {
  bool has_value;
  int16_t value;
  bool has_text;
  std::string text;
};

// value is compared only when one is expected, but text is always compared, so an answer with no
// text must still carry an empty string.
void ExpectReply(const ServerReply& got, const Reply& want) {
  EXPECT_EQ(got.has_value, want.has_value);
  if (want.has_value) {
    EXPECT_EQ(got.value, want.value);
  }
  EXPECT_EQ(got.has_text, want.has_text);
  EXPECT_EQ(got.text, want.text);
}

const Reply kNone = {false, 0, false, ""};
using Actions = std::vector<std::string>;

}  // namespace

// Each case starts with done and the status lines cleared, so it sees only what its own request
// did. Ports 300 and 257 are refused with the invalid-event text. A query on port 400 or -1
// answers nothing and logs nothing.
TEST_F(AutomationRequestTest, EveryRequestCodeActsAndAnswersAsListed) {
  struct Case {
    int code, port;
    const char* text;
    Actions actions;
    Reply reply;
    const char* status;  // "" when nothing is logged
  } cases[] = {
      // Saved commands: trimmed, case-sensitive, first match only, nothing for no match.
      {kRequestExecSavedCommand, 0, "Tare", {"run 1"}, kNone, ""},
      {kRequestExecSavedCommand, 0, "  Zero\t", {"run 0"}, kNone, ""},
      {kRequestExecSavedCommand, 0, "TARE", {}, kNone, ""},
      {kRequestExecSavedCommand, 0, "", {}, kNone, ""},
      // Direct form: case kept; only "0X.." fields are converted; commands as given.
      {kRequestWriteData, 5, "hello", {"write 5 hello"}, kNone, ""},
      {kRequestWriteHexData, 5, "0X41,0x42", {"write 5 A0x42"}, kNone, ""},
      {kRequestComControl, 5, "[SETRTS]", {"dde line 5 3"}, kNone, ""},
      {kRequestComControl, 5, "[setrts]", {}, kNone, ""},
      {kRequestWriteData, 6, "closed", {}, kNone, ""},
      // Line requests on an open slot; a closed one is left alone.
      {kRequestSetDtr, 5, "", {"line 5 5"}, kNone, ""},
      {kRequestClearDtr, 5, "", {"line 5 6"}, kNone, ""},
      {kRequestSetRts, 5, "", {"line 5 3"}, kNone, ""},
      {kRequestClearRts, 5, "", {"line 5 4"}, kNone, ""},
      {kRequestSetBreak, 5, "", {"line 5 8"}, kNone, ""},
      {kRequestClearBreak, 5, "", {"line 5 9"}, kNone, ""},
      {kRequestSetDtr, 6, "", {}, kNone, ""},
      // Codes 0..9 for a keyboard slot number are refused.
      {kRequestWriteData, 300, "x", {}, kNone, kInvalidEventTypeText},
      {kRequestSetDtr, 257, "", {}, kNone, kInvalidEventTypeText},
      {kRequestExecSavedCommand, 257, "Tare", {}, kNone, kInvalidEventTypeText},
      // Queries read the lines of an open slot only.
      {kRequestGetCts, 5, "", {}, {true, kTrue, false, ""}, ""},
      {kRequestGetDsr, 5, "", {}, {true, kFalse, false, ""}, ""},
      {kRequestGetRing, 5, "", {}, {true, kTrue, false, ""}, ""},
      {kRequestGetRlsd, 5, "", {}, {true, kFalse, false, ""}, ""},
      {kRequestGetCts, 6, "", {}, kNone, ""},
      {kRequestGetCts, 400, "", {}, kNone, ""},
      {kRequestGetCts, -1, "", {}, kNone, ""},
      {kRequestGetBreak, 5, "", {}, {true, kTrue, false, ""}, ""},
      {kRequestGetBreak, 7, "", {}, {true, kFalse, false, ""}, ""},
      {kRequestGetBreak, 6, "", {}, kNone, ""},
      // Device texts come from the port list.
      {kRequestGetDeviceInfo, 5, "", {}, {false, 0, true, "USB Serial Port (COM5)"}, ""},
      {kRequestGetDeviceUniqueId, 5, "", {}, {false, 0, true, "COM5"}, ""},
      // A keyboard device: its identifier, manufacturer, serial number, product and ids.
      {kRequestGetDeviceInfo, 257, "", {}, {false, 0, true, "Identifier: \\\\?\\HID#VID_0C2E&PID_0200#1\n"
                                                          "Manufacturer: Hand Held\nSerial number: S123\n"
                                                          "Product: Scanner 4600\nvendorid: 0c2e, productid: 0200"}, ""},
      {kRequestGetDeviceUniqueId, 257, "", {}, {false, 0, true, "\\\\?\\HID#VID_0C2E&PID_0200#1"}, ""},
      {kRequestGetDeviceInfo, 7, "", {}, {false, 0, true, "device not found at index: 7"}, ""},
      {kRequestGetDeviceUniqueId, 7, "", {}, {false, 0, true, "device not found at index: 7"}, ""},
      {kRequestGetDeviceInfo, 6, "", {}, kNone, ""},
      // The network output's settings: the name before the first '=', the value after it.
      {kRequestGetNetworkSetting, 0, "HOST", {}, {false, 0, true, "broker.example"}, ""},
      {kRequestGetNetworkSetting, 0, "SPEED", {}, {false, 0, true, ""},
       "Automation: there is no network setting \"SPEED\"."},
      {kRequestSetNetworkSetting, 0, "TOPIC=a=b", {"set TOPIC a=b"}, kNone, "Automation: network setting TOPIC changed."},
      {kRequestSetNetworkSetting, 0, "HOST", {"set HOST "}, kNone, "Automation: network setting HOST changed."},
      {kRequestSetNetworkSetting, 0, "PORT=x", {"set PORT x"}, kNone,
       "Automation: network setting PORT not changed: PORT takes a number."},
      // Codes no one sends.
      {11, 5, "", {}, kNone, kInvalidEventTypeText},
      {99, 5, "", {}, kNone, kInvalidEventTypeText},
      {108, 5, "", {}, kNone, kInvalidEventTypeText},
      {-1, 5, "", {}, kNone, kInvalidEventTypeText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code) + " port " + std::to_string(c.port) + " text '" +
                 c.text + "'");
    done.clear();
    sink.status.clear();
    ExpectReply(AnswerServerRequest(c.code, c.port, c.text), c.reply);
    EXPECT_EQ(done, c.actions);
    // An empty status string means nothing may be logged. The message after EXPECT_TRUE is built
    // only when the check fails, which is exactly when the list has a first line.
    if (*c.status)
      EXPECT_EQ(sink.status, std::vector<std::string>{c.status});
    else
      EXPECT_TRUE(sink.status.empty()) << sink.status.front();
  }
}

// With modem_readable false, each query logs the failure text once and still answers with a value,
// kFalse.
TEST_F(AutomationRequestTest, UnreadableModemStatusIsLoggedAndAnsweredFalse) {
  modem_readable = false;
  for (int code : {kRequestGetDsr, kRequestGetCts, kRequestGetRing, kRequestGetRlsd}) {
    SCOPED_TRACE(code);
    sink.status.clear();
    ExpectReply(AnswerServerRequest(code, 5, ""), {true, kFalse, false, ""});
    EXPECT_EQ(sink.status, std::vector<std::string>{kModemStatusFailedText});
  }
}

// The throwing callback makes the request fail partway. The failure is logged once, and the reply
// carries neither a value nor a text.
TEST_F(AutomationRequestTest, FailureInsideARequestIsLoggedAndAnswersNothing) {
  AutomationActions throwing;
  // An int is thrown rather than a std::exception, so the request must catch any thrown type for
  // this test to pass.
  throwing.saved_command_names = []() -> std::vector<std::string> { throw 1; };
  // Replaces every action, so the other callbacks are empty; TearDown still resets them.
  SetAutomationActions(throwing);
  ExpectReply(AnswerServerRequest(kRequestExecSavedCommand, 0, "Tare"), kNone);
  EXPECT_EQ(sink.status, std::vector<std::string>{kRequestCaughtText});
}

// FindSavedCommand returns the position of the first name equal to the wanted one after both are
// trimmed, or -1. So " b\t" matches "b " at 0, an empty name matches "  " at 0, and "Tare scale"
// does not match "Tare", since there is no prefix matching.
TEST(AutomationSavedCommands, FirstTrimmedExactNameWins) {
  struct Case {
    std::vector<std::string> names;
    const char* wanted;
    int position;
  } cases[] = {
      {{"a", "b", "b"}, "b", 1},
      {{" b\t", "b"}, "b ", 0},
      {{"B"}, "b", -1},
      {{}, "b", -1},
      {{"", "x"}, "  ", 0},
      {{"Tare scale"}, "Tare", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    EXPECT_EQ(FindSavedCommand(c.names, c.wanted), c.position);
  }
}

namespace {

// A main thread that stops taking the records of a port: the port's queue keeps the
// newest, and its losses are told per episode, with their count when records go through
// again.
TEST(AutomationLosses, AFullQueueIsToldWhenItStartsAndWithItsCountWhenItEnds) {
  // Slot 5's queue holds 256 records and keeps the newest. The 300 deliveries push out r1 to r44,
  // so the first record kept is r45. The loss is logged once when it starts, and once with its
  // count, 44, when a record goes through again.
  ClearPortTable();
  RecordingSink sink;
  int notices = 0;
  // The notifier counts its calls and takes nothing, so the queue fills as if the main thread had
  // stopped reading.
  SetDeliveredRecordNotifier([&](int) { return ++notices > 0; });
  auto deliver = [](const std::string& text) {
    DeliveredRecord record;
    record.slot = 5;
    // text points into the string argument, which lives until Deliver returns.
    record.text = text.c_str();
    record.length = static_cast<int>(text.size());
    AutomationChannel().Deliver(record);
  };
  for (int i = 1; i <= 300; ++i) deliver("r" + std::to_string(i));
  ASSERT_EQ(sink.status.size(), 1u);
  EXPECT_EQ(sink.status[0],
            "Automation clients lose records: serimux's queue of COM5 is full, and records are not "
            "passed on while it stays full.");
  std::string text, first;
  int taken = 0;
  while (TakeDeliveredRecord(5, text)) {
    if (!taken++) first = text;
  }
  EXPECT_EQ(taken, 256);
  EXPECT_EQ(first, "r45") << "the newest kept";
  // The first delivery after the queue was drained ends the loss episode and logs its count.
  deliver("after");
  ASSERT_EQ(sink.status.size(), 2u);
  EXPECT_EQ(sink.status[1], "Automation clients missed 44 record(s): serimux's queue of COM5 was full.");
  deliver("more");
  EXPECT_EQ(sink.status.size(), 2u) << "nothing more to tell";
  // No episode is left open once it has been reported.
  EXPECT_TRUE(EndLossEpisodes().empty());
  // The notifier captures locals of this test, so it is removed before they go out of scope. The
  // loop that follows empties slot 5's queue of "after" and "more".
  SetDeliveredRecordNotifier(nullptr);
  while (TakeDeliveredRecord(5, text)) {
  }
}

// A read of more records than a port's queue holds: the handler is told as soon as the
// queue is full and takes them on the reading thread, so none is pushed out.
TEST(AutomationLosses, AReadOfMoreRecordsThanTheQueueHoldsLosesNone) {
  ClearPortTable();
  RecordingSink sink;
  std::vector<std::string> taken;
  // Draining the queue inside the notifier takes records on the delivering thread whenever it is
  // called. So all 600 arrive in order and nothing is logged.
  SetDeliveredRecordNotifier([&](int slot) {
    std::string text;
    while (TakeDeliveredRecord(slot, text)) taken.push_back(text);
    return true;
  });
  // BurstBegin and BurstEnd bracket the 600 deliveries as one read.
  AutomationChannel().BurstBegin();
  std::vector<std::string> sent;
  for (int i = 1; i <= 600; ++i) {
    sent.push_back("r" + std::to_string(i));
    DeliveredRecord record;
    record.slot = 5;
    record.text = sent.back().c_str();
    record.length = static_cast<int>(sent.back().size());
    AutomationChannel().Deliver(record);
  }
  AutomationChannel().BurstEnd();
  EXPECT_EQ(taken, sent);
  EXPECT_TRUE(sink.status.empty()) << sink.status.front();
  EXPECT_TRUE(EndLossEpisodes().empty());
  SetDeliveredRecordNotifier(nullptr);
}

// The count a server's answer carries, both ways.
TEST(AutomationLosses, TheServersAnswerCarriesHowManyClientsMissedARecord) {
  // Plain results such as 0, 1 and 0x80004005 carry no count. MissedByClientsCode and
  // ClientsThatMissed round-trip counts such as 1, 2 and 1000. A count too large to encode, such
  // as 1000000, comes back as kMissedCodeMax.
  EXPECT_EQ(ClientsThatMissed(0), 0);                  // S_OK
  EXPECT_EQ(ClientsThatMissed(1), 0);                  // S_FALSE
  EXPECT_EQ(ClientsThatMissed(static_cast<int32_t>(0x80004005)), 0);  // E_FAIL
  for (int32_t clients : {1, 2, 1000}) EXPECT_EQ(ClientsThatMissed(MissedByClientsCode(clients)), clients);
  EXPECT_EQ(ClientsThatMissed(MissedByClientsCode(1000000)), kMissedCodeMax);
}

}  // namespace

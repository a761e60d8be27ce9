// What the DDE items answer, the hand-off of records to the main thread, the DDEML
// error texts and the client-mode token.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/globals.h"
#include "native/testkit.h"
#include "outputs/dde.h"
#include "pipeline/placeholders.h"
#include "serial/portlist.h"
#include "serial/porttable.h"
#include "store/settings.h"

namespace {

// The slot the tests use for the keyboard device listed as KBD1.
constexpr int kKbd1 = 257;

// COM1, COM3 and COM5 and one keyboard device listed; the topics exist for all four.
class DdeRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearPortTable();
    ClearPortList();
    for (const char* label : {"COM1", "COM3", "COM5"}) AddPortListEntry(label, "", label, nullptr);
    KeyboardDevice keyboard;
    AddPortListEntry("KBD1", "scanner", "\\\\?\\HID#1", &keyboard);
    for (int slot : {1, 3, 5, kKbd1}) {
      ClearDdeTopic(slot);
      SetDdeTopicNames(slot);
      // Starting at 1, the counter item reads "0": the answer is one less than record_counter.
      PortTable[slot].record_counter = 1;
    }
    // With this on, the stored record is rewritten so it ends in a tab.
    g_program_settings.replace_crlf_with_tab = 1;
  }
  void TearDown() override {
    ClearPortList();
    ClearPortTable();
    for (int slot : {1, 3, 5, kKbd1}) ClearDdeTopic(slot);
    g_program_settings = ProgramSettings();
  }
  // The answer, or "<none>" when nothing is answered.
  static std::string Ask(const char* topic, const char* item) {
    std::string value;
    return DdeRequestValue(topic, item, value) ? value : "<none>";
  }
  static void Publish(int slot, const char* text) { strcpy(PortTable[slot].dde.data_text, text); }

  RecordingSink sink;
};

}  // namespace

TEST_F(DdeRequestTest, ListNamesTheOpenComPorts) {
  EXPECT_EQ(Ask("DRIVER", "LIST"), "");
  PortTable[1].active = PortTable[3].active = PortTable[kKbd1].active = 1;
  // Slot numbers, each followed by a tab. The keyboard slot is active but left out, and closed
  // COM5 is not listed.
  EXPECT_EQ(Ask("DRIVER", "LIST"), "1\t3\t");
  EXPECT_EQ(Ask("driver", "list"), "1\t3\t") << "names are compared without regard to case";
}

TEST_F(DdeRequestTest, ItemsBeforeAnyRecord) {
  PortTable[5].active = 1;
  // A data item with no record yet answers a single space.
  EXPECT_EQ(Ask("COM5", "COM5DATA"), " ");
  EXPECT_EQ(Ask("COM5", "COM5DATARAW"), " ");
  EXPECT_EQ(Ask("DRIVER", "COM5"), " ");
  EXPECT_EQ(Ask("COM5", "COM5COUNTER"), "0");
}

TEST_F(DdeRequestTest, ItemsAfterRecords) {
  struct Case {
    const char* record;
    int replace;
    const char* data;  // answered twice: the rewrite stays in the stored value
  } cases[] = {
      {"12.5\r\n", 1, "12.5\t"}, {"12.5", 1, "12.5\t"},   {"\r\n", 1, "\r\t"},
      {"12.5\r", 1, "12.5\t"},   {"12.5\t", 1, "12.5\t"}, {"12.5\r\n", 0, "12.5\r\n"},
  };
  PortTable[5].active = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    g_program_settings.replace_crlf_with_tab = c.replace;
    Publish(5, c.record);
    strcpy(PortTable[5].dde.raw_text, "raw 12.5\r\n");
    PortTable[5].record_counter = 4;
    // Asked twice, the second answer matches the first, so the rewrite is stored once and not
    // applied again. Counter 4 answers "3".
    EXPECT_EQ(Ask("COM5", "COM5DATA"), c.data);
    EXPECT_EQ(Ask("COM5", "COM5DATA"), c.data);
    EXPECT_EQ(Ask("COM5", "COM5DATARAW"), "raw 12.5\r\n");
    EXPECT_EQ(Ask("COM5", "COM5COUNTER"), "3");
    // The DRIVER item for a port keeps answering a space, even after records.
    EXPECT_EQ(Ask("DRIVER", "COM5"), " ");
    EXPECT_EQ(Ask("COM5", "TopicItemList"), "<none>") << "not a slot item";
  }
}

TEST_F(DdeRequestTest, KeyboardAndClosedSlotsAnswerNothing) {
  PortTable[kKbd1].active = 1;
  Publish(kKbd1, "kbd");
  Publish(3, "closed");
  // An active keyboard slot answers none of its items, and a closed COM slot answers neither its
  // own items nor the DRIVER item.
  EXPECT_EQ(Ask("KBD1", "KBD1DATA"), "<none>");
  EXPECT_EQ(Ask("KBD1", "KBD1COUNTER"), "<none>");
  EXPECT_EQ(Ask("COM3", "COM3DATA"), "<none>");
  EXPECT_EQ(Ask("DRIVER", "COM3"), "<none>");
  EXPECT_EQ(Ask("COM3", ""), "<none>");
}

TEST_F(DdeRequestTest, LongestRecordKeepsItsTabInsideTheBuffer) {
  PortTable[5].active = 1;
  memset(PortTable[5].dde_text, 'x', 2047);
  PortTable[5].dde_text[2047] = '\0';
  // The 2047 characters fill the buffer up to its terminator. The rewrite must place the tab in
  // the last character rather than past it.
  DdeTakeHandedOffRecord(5);
  const std::string value = Ask("COM5", "COM5DATA");
  ASSERT_EQ(value.size(), 2047u);
  EXPECT_EQ(value.back(), '\t');
  EXPECT_EQ(PortTable[5].dde.data_text[2047], '\0');
}

// ------------------------------------------------------------ hand-off

namespace {
class DdeHandOffTest : public ::testing::Test {
 protected:
  // The flags are process-wide, so each test resets them for the next.
  void TearDown() override {
    SetDdeHandOffPoster(nullptr);
    dde_busy = 0;
    exit_flag = 0;
    closing = 0;
    ClearPortTable();
    ClearDdeTopic(5);
  }
  std::vector<int> posted;
};
}  // namespace

TEST_F(DdeHandOffTest, RecordIsHandedOverAndTheLockHeldUntilPublished) {
  SetDdeHandOffPoster([this](int slot) {
    posted.push_back(slot);
    return true;
  });
  // Publishing copies the record into dde_text, posts the slot and keeps dde_busy and publishing
  // set. Only taking and releasing the hand-off clears them.
  DdePublishRecord(5, "12.5\r\n");
  EXPECT_EQ(posted, std::vector<int>{5});
  EXPECT_STREQ(PortTable[5].dde_text, "12.5\r\n");
  EXPECT_EQ(dde_busy.load(), 1);
  EXPECT_EQ(PortTable[5].dde.publishing.load(), 1);
  DdeTakeHandedOffRecord(5);
  DdeReleaseHandOff(5);
  EXPECT_STREQ(PortTable[5].dde.data_text, "12.5\r\n");
  EXPECT_EQ(dde_busy.load(), 0);
  EXPECT_EQ(PortTable[5].dde.publishing.load(), 0);
}

TEST_F(DdeHandOffTest, UnpostedRecordReleasesTheLock) {
  SetDdeHandOffPoster([](int) { return false; });
  DdePublishRecord(5, "12.5");
  // When posting fails no main thread will publish, so the publisher clears the lock itself.
  EXPECT_EQ(dde_busy.load(), 0) << "nobody would release it";
}

TEST_F(DdeHandOffTest, ShutdownEndsTheWaitForTheLock) {
  SetDdeHandOffPoster([this](int slot) {
    posted.push_back(slot);
    return true;
  });
  dde_busy = 1;  // a record the main thread will never publish
  exit_flag = 1;
  // With the lock already held and exit_flag set, publishing gives up: nothing is posted and
  // dde_text stays empty.
  DdePublishRecord(5, "late");
  EXPECT_TRUE(posted.empty());
  EXPECT_STREQ(PortTable[5].dde_text, "");
}

// ------------------------------------------------------------ texts

TEST(DdeTexts, ErrorTexts) {
  struct Case {
    unsigned code;
    const char* text;
  } cases[] = {
      {kDmlErrBusy, "remote DDE server is busy"},
      {kDmlErrExecAckTimeout, "remote DDE server did not respond."},
      {kDmlErrUnadvAckTimeout, "remote DDE server did not respond."},
      {kDmlErrInvalidParameter, "invalid parameter(s)"},
      {kDmlErrNotProcessed, "remote server cannot handle this command."},
      {kDmlErrServerDied, "the server terminated before completing the transaction."},
      {kDmlErrNoConvEstablished, "DDE Unknown Error or last command failed."},
  };
  // The two acknowledgement timeouts share one text, and an unlisted code gets the generic one.
  for (const Case& c : cases) EXPECT_EQ(DdeErrorTextFor(c.code), c.text) << c.code;
  EXPECT_EQ(DdeStringError(0), "Error DMLERR_NO_ERROR code=0");
  EXPECT_EQ(DdeStringError(kDmlErrInvalidParameter), "Error DMLERR_INVALIDPARAMETER code=16390");
  EXPECT_EQ(DdeStringError(kDmlErrSysError), "Error DMLERR_SYS_ERROR code=16399");
  // Only some codes are spelled out by name; the rest get the generic form with the number.
  EXPECT_EQ(DdeStringError(kDmlErrBusy), "DDE Error code=16385");
}

TEST(DdeTexts, ComPortTokenTakesTheSlot) {
  EXPECT_EQ(ReplaceComPortToken("[Run(\"Fetch\",$COMPORT)]", 5), "[Run(\"Fetch\",5)]");
  // Every occurrence is replaced, and the match is case-sensitive, so "$comport" stays as written.
  EXPECT_EQ(ReplaceComPortToken("COM$COMPORT-$COMPORT", 12), "COM12-12");
  EXPECT_EQ(ReplaceComPortToken("$comport", 3), "$comport");
}

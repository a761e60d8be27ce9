// Line settings as text and the comm-error report.
#include <gtest/gtest.h>

#include <string>

#include "errors/errorlist.h"
#include "native/testkit.h"
#include "serial/commerror.h"
#include "serial/lineconfig.h"

namespace {

// Fills only the line settings; every other field keeps PortRecord's defaults.
PortRecord Record(int baud, int parity, int databits, int stopbits, int flow) {
  PortRecord r;
  r.baud = baud;
  r.parity = parity;
  r.databits = databits;
  r.stopbits = stopbits;
  r.flowcontrol = flow;
  return r;
}

// The definition is built as baud, parity letter, data bits, then stop bits. Parity index 0 to 4
// gives n, o, e, m, s. Stop index 0, 1, 2 gives 1, 1.5, 2. A flow suffix follows: none for
// kFlowDefault and kFlowNone, p for DTR/DSR, RTS/CTS and hardware, and x for XON/XOFF and
// software.
TEST(LineConfig, DefinitionStringFollowsTheRecord) {
  struct Case {
    PortRecord record;
    const char* definition;
  } cases[] = {
      {Record(9600, 0, 8, 0, kFlowDefault), "9600,n,8,1"},
      {Record(9600, 0, 8, 0, kFlowNone), "9600,n,8,1"},
      {Record(19200, 2, 7, 2, kFlowDtrDsr), "19200,e,7,2,p"},
      {Record(115200, 1, 8, 0, kFlowRtsCts), "115200,o,8,1,p"},
      {Record(4800, 3, 8, 1, kFlowXonXoff), "4800,m,8,1.5,x"},
      {Record(57600, 4, 5, 0, kFlowHardware), "57600,s,5,1,p"},
      {Record(2400, 0, 6, 2, kFlowSoftware), "2400,n,6,2,x"},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildDcbDefinition(c.record), c.definition);
}

// by_definition selects the ">>" line with "Key:value" pairs; otherwise the ">" line with
// lower-case keys and commas is used. Both name the parity and the flow control in words.
TEST(LineConfig, StatusLineNamesEverySetting) {
  struct Case {
    PortRecord record;
    bool by_definition;
    const char* line;
  } cases[] = {
      {Record(9600, 0, 8, 0, kFlowNone), true,
       ">> COM5 Baud:9600 Parity:No Parity Data:8 Stop:1 Flow control=None"},
      {Record(19200, 2, 7, 2, kFlowDtrDsr), true,
       ">> COM5 Baud:19200 Parity:Even Data:7 Stop:2 Flow control=DTR/DSR"},
      {Record(115200, 1, 8, 1, kFlowRtsCts), true,
       ">> COM5 Baud:115200 Parity:Odd Data:8 Stop:1.5 Flow control=RTS/CTS"},
      {Record(300, 3, 8, 0, kFlowXonXoff), false,
       "> COM5 baud= 300, parity=Mark data=8, stop=1, flow control=XON/XOFF"},
      {Record(1200, 4, 6, 0, kFlowHardware), false,
       "> COM5 baud= 1200, parity=Space data=6, stop=1, flow control=Hardware"},
      {Record(9600, 0, 8, 0, kFlowDefault), false,
       "> COM5 baud= 9600, parity=No Parity data=8, stop=1, flow control=Default"},
      {Record(9600, 0, 8, 0, kFlowSoftware), true,
       ">> COM5 Baud:9600 Parity:No Parity Data:8 Stop:1 Flow control=Software"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LineSettingsLine("COM5", c.record, c.by_definition), c.line);
}

// Code 2 means the port was not found and 5 means it is in use. Any other code, 31 and 3 among
// them, gets the combined text.
TEST(LineConfig, OpenFailureTextTellsMissingFromBusy) {
  struct Case {
    unsigned error;
    const char* text;
  } cases[] = {
      {2, "COM9 Not Found."},
      {5, "COM9 is in use by another application."},
      {31, "COM9 is not available or in use by another application."},
      {3, "COM9 is not available or in use by another application."},
  };
  for (const Case& c : cases) EXPECT_EQ(OpenFailureText("COM9", c.error), c.text) << c.error;
}

// The upper bound 354 is the top slot, which is also KBD98's slot in the topic tests. Slot 0 falls
// below the range and gets the same message.
TEST(LineConfig, RangeMessageNamesTheSlotAndTheBound) {
  EXPECT_EQ(SlotRangeText(355), "Open COM355 Failed. COM355 is not in valid range (1 to 354)");
  EXPECT_EQ(SlotRangeText(0), "Open COM0 Failed. COM0 is not in valid range (1 to 354)");
}

// A default record has both sizes at zero, so it gets 8192 in and 4096 out. Once one size is set,
// both are taken as they stand, which leaves out at 0.
TEST(LineConfig, QueueSizesDefaultOnlyWhenBothAreZero) {
  PortRecord r;
  EXPECT_EQ(RequestedQueueSizes(r).in, 8192);
  EXPECT_EQ(RequestedQueueSizes(r).out, 4096);
  r.inbuffer = 1000;
  EXPECT_EQ(RequestedQueueSizes(r).in, 1000);
  EXPECT_EQ(RequestedQueueSizes(r).out, 0);
}

// Rates below 9600 get multiplier 14 and rates from 9600 up get 7, so 9599 and 9600 sit on either
// side of the line.
TEST(LineConfig, SlowLinesGetTwiceTheWriteTime) {
  EXPECT_EQ(WriteTimeoutMultiplier(4800), 14);
  EXPECT_EQ(WriteTimeoutMultiplier(9599), 14);
  EXPECT_EQ(WriteTimeoutMultiplier(9600), 7);
  EXPECT_EQ(WriteTimeoutMultiplier(115200), 7);
}

// Only listed rates pass: 14400 and 256000 are on the list, while 14000, 230400, 0 and negatives
// are not.
TEST(LineConfig, ManualFillKnowsOnlyTheListedRates) {
  for (int baud : {110, 300, 9600, 14400, 56000, 128000, 256000})
    EXPECT_TRUE(IsStandardBaud(baud)) << baud;
  for (int baud : {0, 100, 14000, 230400, -9600}) EXPECT_FALSE(IsStandardBaud(baud)) << baud;
}

// Flags are checked in a fixed order: frame, parity, DNS, IOE, mode, break, RX overflow, TX full,
// overrun, OOP, PTO. The first one set chooses the text. A flag with no text gives "Communication
// error: " and the decimal value, so 0x0020 gives 32.
TEST(CommError, FirstFlagInOrderChoosesTheText) {
  struct Case {
    uint32_t flags;
    std::string starts;
  } cases[] = {
      {kCommFrame | kCommRxParity, "The hardware detected a framing error"},
      {kCommRxParity, "The hardware detected a parity error."},
      {kCommDns | kCommIoe, "A parallel device is not selected."},
      {kCommIoe | kCommBreak, "An I/O error occurred"},
      {kCommMode | kCommBreak, "The requested mode is not supported"},
      {kCommBreak | kCommRxOver, "The hardware detected a break condition."},
      {kCommRxOver | kCommOverrun, "An input buffer overflow has occurred."},
      {kCommTxFull | kCommOverrun, "The application tried to transmit"},
      {kCommOverrun, "A character-buffer overrun has occurred."},
      {kCommOop, "A parallel device signaled that it is out of paper."},
      {kCommPto, "A time-out occurred on a parallel device."},
      {0x0020, "Communication error: 32"},
  };
  // rfind with position 0 tests whether the text starts with the expected words.
  for (const Case& c : cases)
    EXPECT_EQ(CommErrorText(c.flags).rfind(c.starts, 0), 0u)
        << c.flags << ": " << CommErrorText(c.flags);
}

// Each test starts with no remembered reports and an empty error list. The sink collects the
// status lines.
class CommErrorReport : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCommErrorReports();
    ClearErrorList();
  }
  RecordingSink sink;
};

// A report is dropped only when both slot and flags match the last report; flags 0 are never
// reported and leave that memory alone. An error list entry needs a slot other than the last
// report's and a slot/flags pair not listed before. Step 5 is on the same slot, so it is logged
// only. Step 7 is on slot 5 after slot 6, and (5, parity) was never listed, so it is listed.
TEST_F(CommErrorReport, SameFlagsForTheSameSlotAreReportedOnce) {
  struct Step {
    int slot;
    uint32_t flags;
    bool reported;
    size_t error_list_entries;  // after the step
  } steps[] = {
      {5, kCommFrame, true, 1},   // first report: new slot, error list entry
      {5, kCommFrame, false, 1},  // repeated: nothing
      {5, 0, false, 1},           // no error: nothing, and it does not reset the rule
      {5, kCommFrame, false, 1},
      {5, kCommRxParity, true, 1},  // other flags, same slot: log only
      {6, kCommRxParity, true, 2},  // other slot: error list again
      {5, kCommRxParity, true, 3},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(ReportCommError(s.slot, s.flags), s.reported) << s.slot << "/" << s.flags;
    EXPECT_EQ(ErrorListSnapshot().size(), s.error_list_entries);
  }
  // The entry's source names the port, and its description is the text for the flags.
  EXPECT_EQ(ErrorListSnapshot()[1].source, "Serimux Error Report On COM6");
  EXPECT_EQ(ErrorListSnapshot()[1].description, CommErrorText(kCommRxParity));
}

TEST_F(CommErrorReport, PortsTakingTurnsListEachErrorOncePerPortAndLogEveryReport) {
  struct Step {
    int slot;
    uint32_t flags;
    size_t error_list_entries;  // after the step
  } steps[] = {
      {5, kCommFrame, 1},    {6, kCommFrame, 2},    {5, kCommFrame, 2},   {6, kCommFrame, 2},
      {5, kCommFrame, 2},    {6, kCommRxParity, 3}, {5, kCommFrame, 3},   {6, kCommRxParity, 3},
      {6, kCommBreak, 3},  // same slot as the last report: the log only, as ever
      {5, kCommRxParity, 4}, {6, kCommFrame, 4},    {5, kCommRxParity, 4},
  };
  // Counts the reports so far, since each one adds four status lines.
  size_t reports = 0;
  for (const Step& s : steps) {
    // Slots alternate here, so no report repeats the one before it and every report returns true.
    EXPECT_TRUE(ReportCommError(s.slot, s.flags)) << s.slot << "/" << s.flags;
    ++reports;
    EXPECT_EQ(ErrorListSnapshot().size(), s.error_list_entries) << "after " << reports;
    // Every report still reaches the status log with its four lines.
    EXPECT_EQ(sink.status.size(), 4 * reports);
  }
  const auto errors = ErrorListSnapshot();
  ASSERT_EQ(errors.size(), 4u);
  struct Listed {
    const char* source;
    uint32_t flags;
  } listed[] = {{"Serimux Error Report On COM5", kCommFrame},
                {"Serimux Error Report On COM6", kCommFrame},
                {"Serimux Error Report On COM6", kCommRxParity},
                {"Serimux Error Report On COM5", kCommRxParity}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(errors[i].source, listed[i].source) << i;
    EXPECT_EQ(errors[i].description, CommErrorText(listed[i].flags)) << i;
  }

  // A new run (here: the reports forgotten) lists them afresh.
  ResetCommErrorReports();
  ClearErrorList();
  EXPECT_TRUE(ReportCommError(5, kCommFrame));
  EXPECT_EQ(ErrorListSnapshot().size(), 1u);
}

TEST_F(CommErrorReport, LogTellsTheUserWhatToCheck) {
  // Each report writes four lines: the error text, a hint to match the device's settings, a hint
  // naming the port's settings, and a pointer to the device documentation.
  ReportCommError(7, kCommFrame);
  ASSERT_EQ(sink.status.size(), 4u);
  EXPECT_EQ(sink.status[0], CommErrorText(kCommFrame));
  EXPECT_EQ(sink.status[1],
            "Select the same communication parameters that the serial device uses, otherwise "
            "data will not download correctly.");
  EXPECT_EQ(sink.status[2],
            "Click on COM7 - 'COM Settings' and re-check communication parameters.");
  EXPECT_EQ(sink.status[3], "You may check device OEM documentation for more information.");
}

}  // namespace

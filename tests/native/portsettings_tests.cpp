// The port settings dialog's rules: lists, titles, the quiet time of a terminator
// choice, the record its fields make, and the terminator that would end no record.
#include <gtest/gtest.h>

#include <string>

#include "ui/portsettings.h"

namespace {

TEST(PortSettings, ListsAndTitlesAreTheDialogs) {
  EXPECT_EQ(kBaudChoices.size(), 15u);
  EXPECT_EQ(kBaudChoices.front(), "110");
  EXPECT_EQ(kBaudChoices.back(), "256000");
  EXPECT_EQ(kTerminatorChoices[kTimeoutChoice], "TIMEOUT     '");
  EXPECT_EQ(kTerminatorChoices[kAsciiCodeChoice], "{}          'Enter ASCII code");
  EXPECT_EQ(PortSettingsTitle(5), "COM Port (COM5) settings");
  EXPECT_EQ(PortSettingsTitle(258), "Raw input device (Keyboard emulation) settings - KBD2");
}

TEST(PortSettings, TimeoutChoiceSetsAQuietTimeAndTheOthersClearIt) {
  for (int choice = 0; choice < static_cast<int>(kTerminatorChoices.size()); ++choice)
    EXPECT_EQ(QuietTimeForTerminatorChoice(choice), choice == kTimeoutChoice ? "500" : "0") << choice;
}

TEST(PortSettings, FieldsMakeTheRecordAndComeBackFromIt) {
  PortRecord r;
  r.idx = 5;
  PortSettingsFields f = FieldsOf(r);
  EXPECT_EQ(f.baud, "9600");
  EXPECT_EQ(f.databits, 3) << "8 data bits are the fourth entry";
  f.baud = "31250";  // typed by hand, not in the list: saved as typed
  f.parity = 2;
  f.databits = 2;
  f.stopbits = 2;
  f.flow = 3;
  f.dtr = true;
  f.inbuffer = "4096.9";
  f.outbuffer = "x";
  f.terminator = "{13}        'CR  - Enter";
  f.quiet_time = "0";
  ApplyFields(f, r);
  EXPECT_EQ(r.baud, 31250);
  EXPECT_EQ(r.parity, 2);
  EXPECT_EQ(r.databits, 7);
  EXPECT_EQ(r.stopbits, 2);
  EXPECT_EQ(r.flowcontrol, 3);
  EXPECT_EQ(r.setcts, 1);
  EXPECT_EQ(r.setrts, 0);
  EXPECT_EQ(r.inbuffer, 4096);
  EXPECT_EQ(r.outbuffer, 0);
  EXPECT_STREQ(r.terminator, "{13}        'CR  - Enter");
  EXPECT_EQ(r.readtimeout, 0);
  EXPECT_EQ(r.useoverlapped, 1);
  const PortSettingsFields back = FieldsOf(r);
  EXPECT_EQ(back.baud, "31250");
  EXPECT_EQ(back.databits, 2);
  EXPECT_TRUE(back.dtr);
}

// On a keyboard device only: a COM port's reader ends records on a quiet line by itself.
TEST(PortSettings, TerminatorThatEndsNoRecordIsRefusedForKeyboardDevices) {
  struct Case {
    const char* terminator;
    const char* quiet_time;
    bool refused;
  } cases[] = {
      {"{}          'Enter ASCII code", "0", true},
      {"{}          'Enter ASCII code", "250", false},
      {"{3}         'Enter ASCII code", "0", false},
      {"", "0", true},
      {"   'just a comment", "0", true},
      {"TIMEOUT     '", "0", false},
      {"{13}{10}    'CR+LF", "0", false},
      {"{13", "0", false},  // malformed: the reader tells the user when the port opens
  };
  for (const Case& c : cases) {
    PortSettingsFields f;
    f.terminator = c.terminator;
    f.quiet_time = c.quiet_time;
    EXPECT_EQ(TerminatorRefusal(f, true).empty(), !c.refused) << c.terminator << " / " << c.quiet_time;
    EXPECT_EQ(TerminatorRefusal(f, false), "") << "COM: " << c.terminator << " / " << c.quiet_time;
  }
}

}  // namespace

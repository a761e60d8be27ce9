// The send-text dialog's rules: which ports it offers, and what Send writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/porttable.h"
#include "serial/writerequest.h"
#include "ui/sendtext.h"

namespace {

// COM labels carry the slot number; keyboard labels carry slot - 256, so slot 257 becomes KBD1.
PortListEntry Entry(int slot, bool com) {
  PortListEntry e;
  e.slot = slot;
  e.isCom = com ? 1 : 0;
  e.label = (com ? "COM" : "KBD") + std::to_string(com ? slot : slot - 256);
  return e;
}

// Only COM entries whose PortTable row is active are offered, in list order. COM6 is inactive, and
// slot 257 is active but is a keyboard.
TEST(SendText, OffersOnlyOpenComPorts) {
  ClearPortTable();
  PortTable[5].active = 1;
  PortTable[9].active = 1;
  PortTable[257].active = 1;
  const std::vector<PortListEntry> list = {Entry(5, true), Entry(6, true), Entry(9, true),
                                           Entry(257, false)};
  EXPECT_EQ(SendTextPorts(list), (std::vector<std::string>{"COM5", "COM9"}));
  ClearPortTable();
  EXPECT_TRUE(SendTextPorts(list).empty());
}

// Surrounding blanks are trimmed, then the text is cut so that it and its line ending fit one
// request. With CR LF that is 2045 + 2 = 2047 bytes; without it, 2047. FillWriteRequest must
// accept each result with the same crlf flag.
TEST(SendText, TextIsTrimmedAndAlwaysFitsOneWriteRequest) {
  struct Case {
    std::string typed;
    bool crlf;
    std::string sent;
  } cases[] = {
      {" ABC ", true, "ABC"},
      {"  ", true, ""},
      {std::string(3000, 'x'), true, std::string(2045, 'x')},
      {std::string(3000, 'x'), false, std::string(2047, 'x')},
      {std::string(2045, 'y'), true, std::string(2045, 'y')},
  };
  for (const Case& c : cases) {
    const std::string sent = SendTextToWrite(c.typed, c.crlf);
    EXPECT_EQ(sent, c.sent) << c.typed.size() << " " << c.crlf;
    WriteRequest request;
    EXPECT_TRUE(FillWriteRequest(request, sent.data(), static_cast<int>(sent.size()), c.crlf ? 1 : 0))
        << "one request holds it";
  }
}

}  // namespace

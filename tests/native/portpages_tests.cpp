// The port pages of the terminal window: pages of ten, their titles, and the texts of
// a row for a COM port and a keyboard device, open and closed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/portpages.h"

namespace {

// Com builds a COM-port entry whose label is "COM" plus the number, so Com(5) has slot 5 and label
// "COM5"; it sets isCom to 1, which the keyboard entry in the second test does not set.
PortListEntry Com(int n, const std::string& description = "") {
  PortListEntry e;
  e.slot = n;
  e.isCom = 1;
  e.label = "COM" + std::to_string(n);
  e.description = description;
  return e;
}

// Ports start at COM5, so 25 ports give titles COM5 to COM14, COM15 to COM24 and COM25 to COM29.
// An empty list still yields one page, titled with the empty string. The page list is expected
// only in the cases with two or more pages.
TEST(PortPages, TenEntriesAPageTitledByTheirFirstAndLastLabels) {
  struct Case {
    int ports;
    std::vector<std::string> titles;
    bool page_list;
  } cases[] = {
      {0, {""}, false},
      {1, {"COM5 to COM5"}, false},
      {10, {"COM5 to COM14"}, false},
      {11, {"COM5 to COM14", "COM15 to COM15"}, true},
      {25, {"COM5 to COM14", "COM15 to COM24", "COM25 to COM29"}, true},
  };
  for (const Case& c : cases) {
    std::vector<PortListEntry> list;
    for (int i = 0; i < c.ports; ++i) list.push_back(Com(5 + i));
    const std::vector<PortPage> pages = BuildPortPages(list);
    std::vector<std::string> titles;
    for (const PortPage& p : pages) titles.push_back(p.title);
    EXPECT_EQ(titles, c.titles) << c.ports;
    EXPECT_EQ(ShowPageList(pages), c.page_list) << c.ports;
    // Adding up the entries of every page checks that the pages together hold as many entries as
    // there are ports, not only that the titles match.
    size_t shown = 0;
    for (const PortPage& p : pages) {
      EXPECT_LE(p.entries.size(), static_cast<size_t>(kPortRowsPerPage));
      shown += p.entries.size();
    }
    EXPECT_EQ(shown, static_cast<size_t>(c.ports));
  }
}

// The checkbox caption is the description, or the label when the description is empty (Com(7)
// gives "COM7"). The tooltip says open or close for a COM port and start or stop capture for a
// keyboard device, and keeps the parentheses even around an empty description, giving "()".
TEST(PortPages, RowTextsSayWhatAClickDoes) {
  PortListEntry kbd;
  kbd.slot = 257;
  kbd.label = "KBD1";
  kbd.description = "Keyboard: [Scanner]";
  struct Case {
    PortListEntry entry;
    bool active;
    PortRowTexts want;
  } cases[] = {
      {Com(5, "USB Serial Port (COM5)"), false,
       {"USB Serial Port (COM5)", "Click on checkbox to open connection to COM5 (USB Serial Port (COM5))",
        "COM Settings ...", "Change COM5 Settings <Baud Rate, Parity, Data Bits, Stop Bits,..>", "COM5"}},
      {Com(5, "USB Serial Port (COM5)"), true,
       {"USB Serial Port (COM5)", "Click on checkbox to close connection to COM5 (USB Serial Port (COM5))",
        "COM Settings ...", "Change COM5 Settings <Baud Rate, Parity, Data Bits, Stop Bits,..>", "COM5"}},
      {Com(7), false,
       {"COM7", "Click on checkbox to open connection to COM7 ()", "COM Settings ...",
        "Change COM7 Settings <Baud Rate, Parity, Data Bits, Stop Bits,..>", "COM7"}},
      {kbd, false,
       {"Keyboard: [Scanner]", "Click on checkbox to start capture KBD1 (Keyboard: [Scanner])",
        "Device Capture Settings ...", "Device Settings: [Keyboard: [Scanner]]", "KBD1"}},
      {kbd, true,
       {"Keyboard: [Scanner]", "Click on checkbox to stop capture KBD1 (Keyboard: [Scanner])",
        "Device Capture Settings ...", "Device Settings: [Keyboard: [Scanner]]", "KBD1"}},
  };
  for (const Case& c : cases) {
    const PortRowTexts t = RowTexts(c.entry, c.active);
    // The trace names the case, such as "KBD1 open", because the five checks below carry no
    // message of their own.
    SCOPED_TRACE(c.entry.label + (c.active ? " open" : " closed"));
    EXPECT_EQ(t.check, c.want.check);
    EXPECT_EQ(t.check_tooltip, c.want.check_tooltip);
    EXPECT_EQ(t.button, c.want.button);
    EXPECT_EQ(t.button_tooltip, c.want.button_tooltip);
    EXPECT_EQ(t.label, c.want.label);
  }
}

}  // namespace

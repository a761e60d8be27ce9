// The port pages of the terminal window: the port list shown ten entries a page, and
// what each row of a page says. Portable; ui/terminal_win32.cpp draws them.
#pragma once
#include <string>
#include <vector>

#include "serial/portlist.h"

constexpr int kPortRowsPerPage = 10;

// One page: its entry in the page list ("COM1 to COM9") and its entries, at most ten.
struct PortPage {
  std::string title;
  std::vector<PortListEntry> entries;
};
// Ten entries a page; a list of ten or fewer gives one page (the page list is then
// not shown). An empty list gives one empty page.
std::vector<PortPage> BuildPortPages(const std::vector<PortListEntry>& list);
// The page list is shown only when there is more than one page.
inline bool ShowPageList(const std::vector<PortPage>& pages) { return pages.size() > 1; }

// The texts of one row: the check box shows the entry's description, the button opens
// its settings, the label names the port or device.
struct PortRowTexts {
  std::string check;          // the description (the label when there is none)
  std::string check_tooltip;  // what a click on the box does now
  std::string button;
  std::string button_tooltip;
  std::string label;
};
PortRowTexts RowTexts(const PortListEntry& entry, bool active);

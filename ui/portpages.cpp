/*
 * Splits the port list into pages of kPortRowsPerPage entries, each titled by its first and last
 * labels. Also makes the texts of one row, which differ for COM ports and capture devices and for
 * an open or closed entry.
 */
#include "ui/portpages.h"

#include <algorithm>
#include <cstdio>

std::vector<PortPage> BuildPortPages(const std::vector<PortListEntry>& list) {
  std::vector<PortPage> pages;
  // For example, 23 entries give pages holding entries 0–9, 10–19 and 20–22; the last page holds
  // the remainder.
  for (size_t first = 0; first < list.size(); first += kPortRowsPerPage) {
    PortPage page;
    const size_t end = std::min(list.size(), first + kPortRowsPerPage);
    page.entries.assign(list.begin() + static_cast<long>(first), list.begin() + static_cast<long>(end));
    // Every page built in this loop has at least one entry, so front and back are valid.
    page.title = page.entries.front().label + " to " + page.entries.back().label;
    pages.push_back(std::move(page));
  }
  // An empty list still gives one page, with an empty title and no entries.
  if (pages.empty()) pages.emplace_back();
  return pages;
}

PortRowTexts RowTexts(const PortListEntry& entry, bool active) {
  PortRowTexts t;
  t.label = entry.label;
  t.check = entry.description.empty() ? entry.label : entry.description;
  char text[2300];
  // `active` picks the tooltip's wording: close or stop for an open entry, open or start for a
  // closed one.
  if (entry.isCom) {
    t.button = "COM Settings ...";
    snprintf(text, sizeof text, "Change COM%d Settings <Baud Rate, Parity, Data Bits, Stop Bits,..>",
             entry.slot);
    t.button_tooltip = text;
    snprintf(text, sizeof text,
             active ? "Click on checkbox to close connection to COM%d (%s)"
                    : "Click on checkbox to open connection to COM%d (%s)",
             entry.slot, entry.description.c_str());
    t.check_tooltip = text;
  } else {
    t.button = "Device Capture Settings ...";
    snprintf(text, sizeof text, "Device Settings: [%s]", entry.description.c_str());
    t.button_tooltip = text;
    snprintf(text, sizeof text,
             active ? "Click on checkbox to stop capture %s (%s)"
                    : "Click on checkbox to start capture %s (%s)",
             entry.label.c_str(), entry.description.c_str());
    t.check_tooltip = text;
  }
  return t;
}

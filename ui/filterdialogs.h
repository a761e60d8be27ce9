// The filter dialogs' own rules: what they show and how they edit their list before
// OK hands it to the filter set (pipeline/filters.h). Portable; ui/filterdialogs_win32.cpp
// is the dialogs. Every dialog edits the one program-wide set, so what it saves
// applies to the records of all ports.
#pragma once
#include <string>
#include <vector>

#include "pipeline/filters.h"

// The slot the dialogs save for: none in particular, the rows hold for every port.
constexpr int kAllPortsSlot = 0;

constexpr const char* kRemoveListAllPorts = "This list applies to all ports, entry by entry in list order.";
constexpr const char* kReplaceListAllPorts = kRemoveListAllPorts;
constexpr const char* kFirstLastAllPorts = "Each cut applies to all ports. An empty field switches it off.";
constexpr const char* kPrefixAllPorts = "The prefix applies to all ports: it goes before every record.";
constexpr const char* kSuffixAllPorts = "The suffix applies to all ports: it goes after every record.";

// The entries of the kind that the set holds, in list order.
std::vector<TextFilterEntry> TextFiltersOfKind(const FilterSettings& settings, TextFilterKind kind);
// What the dialog's list shows for entries: one line each, or "Not defined." alone.
std::vector<std::string> TextFilterListLines(TextFilterKind kind,
                                             const std::vector<TextFilterEntry>& entries);

// Add of a remove or replace dialog: the typed filter goes to the end of entries.
// Refused with a box, entries unchanged: a full list ("Max (20) ..."), or an empty
// search text, which would find nothing ("Error, unable to add filter! ").
bool AddTextFilterToList(TextFilterKind kind, std::vector<TextFilterEntry>& entries,
                         const std::string& find, const std::string& replace, ScopeChoice scope,
                         const std::string& number_text);
// Delete of a remove or replace dialog: the entry at index goes, the rest move up.
// An index outside the list is refused with the "Error deleting filter" box.
bool DeleteTextFilterFromList(std::vector<TextFilterEntry>& entries, int index);

// What the remove-first/last-n fields show for a stored n: empty while it is off (no row).
std::string RemoveFirstLastFieldText(int n);

/*
 * Portable list logic behind the remove and replace filter dialogs: it reads a kind's entries from
 * the settings, turns them into list lines, and adds or deletes entries in the dialog's working
 * copy, showing an error box on refusal.
 */
#include "ui/filterdialogs.h"

#include "core/messages.h"
#include "core/notify.h"

namespace {
constexpr unsigned kErrorBox = kBoxSystemModal | kBoxIconError | kBoxOk;
}  // namespace

std::vector<TextFilterEntry> TextFiltersOfKind(const FilterSettings& settings, TextFilterKind kind) {
  const int first = kind == TextFilterKind::Remove ? kFirstRemoveEntry : kFirstReplaceEntry;
  std::vector<TextFilterEntry> entries;
  // Starts at the kind's first slot and stops at the first unused slot or after
  // kTextFiltersPerKind, so an entry after a gap is not returned.
  for (int i = first; i < first + kTextFiltersPerKind && settings.text_filters[i].in_use; ++i)
    entries.push_back(settings.text_filters[i]);
  return entries;
}

std::vector<std::string> TextFilterListLines(TextFilterKind kind,
                                             const std::vector<TextFilterEntry>& entries) {
  std::vector<std::string> lines;
  for (const TextFilterEntry& e : entries) lines.push_back(TextFilterLine(kind, e));
  if (lines.empty()) lines.push_back(kFilterNotDefined);
  return lines;
}

bool AddTextFilterToList(TextFilterKind kind, std::vector<TextFilterEntry>& entries,
                         const std::string& find, const std::string& replace, ScopeChoice scope,
                         const std::string& number_text) {
  // A full list is refused here, with entries unchanged.
  if (!CanAddTextFilter(kind, static_cast<int>(entries.size()))) return false;
  if (find.empty()) {
    ShowBox(kErrorCaption, kAddFilterRefused, kErrorBox);
    return false;
  }
  entries.push_back(MakeTextFilterEntry(
      find, kind == TextFilterKind::Replace ? replace : std::string(),
      ScopeFromDialog(scope, number_text.c_str())));
  return true;
}

bool DeleteTextFilterFromList(std::vector<TextFilterEntry>& entries, int index) {
  // -1, which SelectedEntry gives with nothing chosen, lands here.
  if (index < 0 || index >= static_cast<int>(entries.size())) {
    ShowBox(kErrCaption, kDeleteFilterFailed, kErrorBox);
    return false;
  }
  entries.erase(entries.begin() + index);
  return true;
}

// A negative n means off and shows an empty field; 0 still shows "0".
std::string RemoveFirstLastFieldText(int n) { return n < 0 ? std::string() : std::to_string(n); }

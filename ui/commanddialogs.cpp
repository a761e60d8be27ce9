/*
 * Holds the command dialogs' rules that need no window: the wizard's prompt and Next state for
 * each step, the interval count read from typed text, and SyncDialogList, which edits its own copy
 * of the records. A list line is a position among the records not marked deleted. RecordIndex
 * turns a line into a vector index, and At, Save and Delete all go through it.
 */
#include "ui/commanddialogs.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "core/text.h"

std::string WizardPrompt(int step) {
  switch (step) {
    case 1: return "What would you like to name this serial command?";
    case 2: return "Select COM Port:";
    case 3: return "Select Command Type (Automatic or Manual)";
    case 4: return "Enter Command Text (write data to COM port): ";
    default: return "";
  }
}

bool WizardNextEnabled(int step, const WizardFields& fields) {
  switch (step) {
    case 1: return !fields.name.empty();
    case 2: return fields.port > 0;
    case 4: return !fields.text.empty();
    default: return true;
  }
}

int IntervalCountFromText(const std::string& text, int unit, int first_unit) {
  const long long typed = strtoll(TrimText(text).c_str(), nullptr, 10);
  // Zero or negative comes back unchanged, clamped at INT_MIN; empty or non-numeric text reads as
  // 0 through strtoll.
  if (typed <= 0) return static_cast<int>(std::max<long long>(typed, INT_MIN));
  // One count of the unit; the interval of a count is computed in 64 bits.
  const int64_t factor = first_unit == 0 ? SyncIntervalMs(1, unit) : AutoIntervalMs(1, unit);
  // The cap is the largest count whose interval fits kMaxCommandIntervalMs. Taking the minimum in
  // 64 bits before the cast keeps a typed 5000000000 from wrapping.
  const long long most = static_cast<long long>(kMaxCommandIntervalMs / factor);
  return static_cast<int>(std::min(typed, most));
}

SyncDialogList::SyncDialogList(std::vector<CommandRecord> records) : records_(std::move(records)) {
  // Clears every deleted mark, so the dialog starts with each record as a line.
  for (CommandRecord& r : records_) r.deleted = 0;
}

int SyncDialogList::RecordIndex(int line) const {
  if (line < 0) return -1;
  for (size_t i = 0; i < records_.size(); ++i) {
    if (records_[i].deleted) continue;
    if (line-- == 0) return static_cast<int>(i);
  }
  return -1;
}

std::vector<std::string> SyncDialogList::Entries() const {
  std::vector<std::string> entries;
  for (const CommandRecord& r : records_)
    if (!r.deleted) entries.push_back(SyncListEntry(r));
  return entries;
}

const CommandRecord* SyncDialogList::At(int line) const {
  const int i = RecordIndex(line);
  return i < 0 ? nullptr : &records_[static_cast<size_t>(i)];
}

std::string SyncDialogList::Save(int& line, const std::string& ports, const std::string& text,
                                 int count, int unit) {
  // A negative line, or one past the kept records, gives -1, so the record is appended instead of
  // overwritten.
  const int index = RecordIndex(line);
  CommandRecord r = index < 0 ? CommandRecord{} : records_[static_cast<size_t>(index)];
  r.name = TrimText(ports).substr(0, kCommandNameSize - 1);
  r.text = text.substr(0, kCommandTextSize - 1);
  r.count = count;
  r.unit = unit;
  // Both checks run on the copy r before records_ is touched, so a refused save leaves the list as
  // it was.
  if (TrimText(r.text).empty())
    return "Command text is mandatory field! Enter command text and try again!";
  const std::string problem = SyncCommandProblem(r);
  if (!problem.empty()) return "Synchronized command not saved: " + problem;
  if (index >= 0) {
    records_[static_cast<size_t>(index)] = r;
    return "";
  }
  records_.push_back(r);
  // The appended record is kept and last, so its line is the last entry.
  line = static_cast<int>(Entries().size()) - 1;
  return "";
}

void SyncDialogList::Delete(int line) {
  const int i = RecordIndex(line);
  // A line that maps to no record is ignored.
  if (i >= 0) records_[static_cast<size_t>(i)].deleted = 1;
}

// The rules of the command wizard, the command editor and the synchronized-commands
// dialog that do not need a window: the wizard's prompts and when Next may be pressed,
// the interval counts typed into a field, and the synchronized dialog's own copy of the
// command list. Portable; ui/commanddialogs_win32.cpp shows the windows.
#pragma once
#include <string>
#include <vector>

#include "commands/commands.h"

constexpr int kWizardSteps = 5;
// Step 2 without a port to choose: why, and the way on.
constexpr const char* kWizardNoOpenPortText =
    "No COM port is open, and a command is made for an open port. Cancel this wizard, "
    "tick the port's box in the terminal window to open it, then start the wizard again.";

// The prompt above the fields of a wizard step ("" for the summary of step 5).
std::string WizardPrompt(int step);
// Next may be pressed: step 1 with a name, step 2 with a port chosen (no port, no
// command: slot 0 would be stored), step 4 with a text; steps 3 and 5 always (step 3
// tells what is missing when Next is pressed).
bool WizardNextEnabled(int step, const WizardFields& fields);

// An interval count as typed: read in 64 bits, empty or not a number 0, a negative
// number kept (the dialogs refuse it), and at most the count whose interval stays
// within kMaxCommandIntervalMs in that unit. first_unit: 1 for automatic commands
// (units 1..4), 0 for synchronized ones (units 0..3); any other unit counts as seconds.
int IntervalCountFromText(const std::string& text, int unit, int first_unit);

// The synchronized dialog's copy of the commands. Deleted entries stay deleted until
// the dialog is confirmed or cancelled: Save shows the list again without them.
class SyncDialogList {
 public:
  explicit SyncDialogList(std::vector<CommandRecord> records);
  // The list's lines, "Command(%s), Interval: %d %s, Ports: %s", one per kept record.
  std::vector<std::string> Entries() const;
  // The record behind a line; nullptr for a line that is not there.
  const CommandRecord* At(int line) const;
  // Stores the fields into the record of line, or appends a new record when line < 0.
  // The record must be able to run: "" when saved, else the message that says why not
  // (and nothing changes). The line of the saved record comes back in line.
  std::string Save(int& line, const std::string& ports, const std::string& text, int count,
                   int unit);
  // Marks the record of line deleted; its line goes.
  void Delete(int line);
  // Every record, those marked deleted included (their threads stop on confirmation).
  const std::vector<CommandRecord>& Records() const { return records_; }

 private:
  int RecordIndex(int line) const;
  std::vector<CommandRecord> records_;
};

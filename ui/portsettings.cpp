/*
 * Holds the port settings dialog's choice lists and translates between a PortRecord and the
 * dialog's fields. FieldsOf turns stored numbers into texts and list positions, ApplyFields writes
 * them back, and TerminatorRefusal decides whether OK may save a keyboard device's terminator.
 * Numbers the user types go through Number, which clamps instead of overflowing.
 */
#include "ui/portsettings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/text.h"
#include "serial/framing.h"

const std::vector<std::string> kBaudChoices = {"110",   "300",   "600",    "1200",   "2400",
                                               "4800",  "9600",  "14400",  "19200",  "38400",
                                               "56000", "57600", "115200", "128000", "256000"};
const std::vector<std::string> kParityChoices = {"No Parity", "Odd", "Even", "Mark", "Space"};
const std::vector<std::string> kDataBitsChoices = {"5", "6", "7", "8"};
const std::vector<std::string> kStopBitsChoices = {"1", "1.5", "2"};
const std::vector<std::string> kFlowChoices = {"Default",  "None",     "DTR/DSR", "RTS/CTS",
                                               "XON/XOFF", "Hardware", "Software"};
const std::vector<std::string> kTerminatorChoices = {
    "{13}{10}    'CR+LF", "{13}        'CR  - Enter", "{10}        'LF",
    "{9}         'TAB",   "{}          'Enter ASCII code", "TIMEOUT     '"};

namespace {
// Reads the text as a double and clamps it into an int. NaN gives 0, values at or below
// -2147483648 give INT_MIN, and values at or above 2147483647 give INT_MAX. The rest are truncated
// toward zero, so 9600.7 gives 9600 and 1e12 gives 2147483647. Text with no number gives 0.
int Number(const std::string& text) {
  const double value = strtod(text.c_str(), nullptr);
  if (!(value > -2147483648.0)) return value != value ? 0 : -2147483647 - 1;
  if (!(value < 2147483647.0)) return 2147483647;
  return static_cast<int>(value);
}
// A stored value outside the list becomes position 0, so the combo box always gets a selection.
int Position(int value, size_t count) {
  return value >= 0 && value < static_cast<int>(count) ? value : 0;
}
}  // namespace

std::string PortSettingsTitle(int slot) {
  char text[96];
  if (IsComSlot(slot))
    snprintf(text, sizeof text, "COM Port (COM%d) settings", slot);
  else
    snprintf(text, sizeof text, "Raw input device (Keyboard emulation) settings - KBD%d", slot - 256);
  return text;
}

// Choosing TIMEOUT fills in 500; any other choice, including the ASCII-code entry, sets 0.
std::string QuietTimeForTerminatorChoice(int choice) { return choice == kTimeoutChoice ? "500" : "0"; }

PortSettingsFields FieldsOf(const PortRecord& r) {
  PortSettingsFields f;
  f.baud = std::to_string(r.baud);
  f.parity = Position(r.parity, kParityChoices.size());
  // Data bits 5 to 8 map to positions 0 to 3. For example, 8 gives position 3, and a stored 9
  // falls back to position 0 (5 bits).
  f.databits = Position(r.databits - 5, kDataBitsChoices.size());
  f.stopbits = Position(r.stopbits, kStopBitsChoices.size());
  f.flow = Position(r.flowcontrol, kFlowChoices.size());
  // The dtr box is read from setcts; only a stored 1 ticks either box.
  f.dtr = r.setcts == 1;
  f.rts = r.setrts == 1;
  f.inbuffer = std::to_string(r.inbuffer);
  f.outbuffer = std::to_string(r.outbuffer);
  f.terminator = r.terminator;
  f.quiet_time = std::to_string(r.readtimeout);
  return f;
}

void ApplyFields(const PortSettingsFields& f, PortRecord& r) {
  // Quiet time and terminator are written for every slot; the serial-line fields below are written
  // only for COM slots, so a keyboard record keeps its stored ones.
  r.readtimeout = Number(f.quiet_time);
  CopyText(r.terminator, f.terminator);
  if (IsComSlot(r.idx)) {
    // A COM record is always saved with overlapped I/O on and both event flags off, whatever it
    // held before.
    r.useoverlapped = 1;
    r.inouteventsenabled = 0;
    r.statuseventsenabled = 0;
    r.inbuffer = Number(f.inbuffer);
    r.outbuffer = Number(f.outbuffer);
    r.baud = Number(f.baud);
    // Positions go back to counts; position 3 gives 8 data bits.
    r.databits = f.databits + 5;
    r.stopbits = f.stopbits;
    r.parity = f.parity;
    r.flowcontrol = f.flow;
    r.setcts = f.dtr ? 1 : 0;
    r.setrts = f.rts ? 1 : 0;
  }
}

std::string TerminatorRefusal(const PortSettingsFields& f, bool keyboard) {
  // Only a keyboard device with a quiet time of 0 or less is checked; COM ports and any positive
  // quiet time pass.
  if (!keyboard || Number(f.quiet_time) > 0) return "";
  std::string text = f.terminator;
  // Text from the first quote on is the list's remark and is dropped before checking; for example,
  // the CR entry becomes {13}.
  const size_t quote = text.find('\'');
  if (quote != std::string::npos) text.resize(quote);
  text = TrimText(text);
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  // TIMEOUT anywhere in the remaining text is accepted.
  if (text.find("TIMEOUT") != std::string::npos) return "";
  // Only what would give no byte at all is refused; a malformed text is the reader's to
  // report when the port opens.
  std::string inner = text;
  // Removes every {} and { } until none is left. For example, {}{ } becomes empty and is refused,
  // while {13} stays and passes.
  for (const char* empty : {"{}", "{ }"})
    for (size_t at = inner.find(empty); at != std::string::npos; at = inner.find(empty))
      inner.erase(at, strlen(empty));
  return inner.empty() ? kNoRecordEndText : "";
}

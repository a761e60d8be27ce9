// The port settings dialog's rules: its lists, titles, the quiet time a terminator
// choice sets, and the record its fields make. Portable; ui/portsettings_win32.cpp
// is the dialog.
#pragma once
#include <string>
#include <vector>

#include "core/portrecord.h"

extern const std::vector<std::string> kBaudChoices;
extern const std::vector<std::string> kParityChoices;
extern const std::vector<std::string> kDataBitsChoices;
extern const std::vector<std::string> kStopBitsChoices;
extern const std::vector<std::string> kFlowChoices;
extern const std::vector<std::string> kTerminatorChoices;
constexpr int kTimeoutChoice = 5;    // "TIMEOUT     '"
constexpr int kAsciiCodeChoice = 4;  // "{}          'Enter ASCII code"

constexpr const char* kDtrTooltip = "Sends the DTR (data-terminal-ready) signal.";
constexpr const char* kRtsTooltip = "Sends the RTS (request-to-send) signal.";
constexpr const char* kInBufferTooltip =
    "Specifies the recommended size, in bytes, of the device's internal input buffer.";
constexpr const char* kOutBufferTooltip =
    "Specifies the recommended size, in bytes, of the device's internal output buffer.";
constexpr const char* kQuietTimeTooltip =
    "Specifies the constant, in milliseconds, used to identify end of transmission.";
// "COM Port (COM%d) settings" / "Raw input device (Keyboard emulation) settings - KBD%d".
std::string PortSettingsTitle(int slot);
// What choosing terminator entry `choice` puts into the quiet time field.
std::string QuietTimeForTerminatorChoice(int choice);

// The dialog's fields as the user left them.
struct PortSettingsFields {
  std::string baud;  // the list's text, typed or chosen
  int parity = 0, databits = 3, stopbits = 0, flow = 0;  // list positions
  bool dtr = false, rts = false;
  std::string inbuffer, outbuffer, terminator, quiet_time;
};
PortSettingsFields FieldsOf(const PortRecord& record);
// Fills the record's edited fields from the dialog (numbers read as typed, cut to int).
void ApplyFields(const PortSettingsFields& fields, PortRecord& record);

// Why OK must not save ("" when it may): on a keyboard device, a terminator that gives no
// byte (an empty code in braces, or nothing) with a quiet time of 0 would never end a
// record. A COM port's reader ends such records after its own short quiet time.
std::string TerminatorRefusal(const PortSettingsFields& fields, bool keyboard);
constexpr const char* kNoRecordEndText =
    "The terminator gives no character and the quiet time is 0: no record would ever end.\n"
    "Enter an ASCII code between the braces, choose TIMEOUT, or give a quiet time.";

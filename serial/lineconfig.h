// Line settings of a COM slot as text: the definition string the driver converts
// into a DCB, the names the status log shows, and the open-failure messages.
// Portable; serial/port_win32.cpp applies them to the device.
#pragma once
#include <string>

#include "core/messages.h"
#include "core/portrecord.h"

// Flow-control codes of PortRecord::flowcontrol.
enum FlowControl : int {
  kFlowDefault = 0,
  kFlowNone = 1,
  kFlowDtrDsr = 2,
  kFlowRtsCts = 3,
  kFlowXonXoff = 4,
  kFlowHardware = 5,
  kFlowSoftware = 6,
};

// "Default", "None", "DTR/DSR", "RTS/CTS", "XON/XOFF", "Hardware", "Software";
// an unknown code reads as "Default" (the validator maps it to 0 anyway).
const char* FlowControlName(int code);
// "No Parity", "Odd", "Even", "Mark", "Space".
const char* ParityName(int code);
// "n", "o", "e", "m", "s": the letter of the definition string.
const char* ParityLetter(int code);
// "1", "1.5", "2".
const char* StopBitsText(int code);

// "baud,parity,data,stop" with ",p" for hardware handshake (2, 3, 5) and ",x" for
// software handshake (4, 6); stop bits read "1", "1.5" or "2".
std::string BuildDcbDefinition(const PortRecord& record);

// The status line after the line settings were applied: the driver's conversion of
// the definition string (by_definition) or the manual fill.
std::string LineSettingsLine(const std::string& port_name, const PortRecord& record,
                             bool by_definition);

// Baud rates the manual fill accepts.
bool IsStandardBaud(int baud);
constexpr int kFallbackBaud = 9600;
constexpr const char* kBaudFallbackText =
    "Error Reading COM Properties! Default baud rate (9600) set.";

// Write time-outs set at open: per-byte multiplier and constant, in ms.
int WriteTimeoutMultiplier(int baud);
constexpr int kWriteTimeoutConstant = 100;

// Driver queue sizes: the record's, or 8192/4096 when both are 0; then the fallback.
struct QueueSizes {
  int in;
  int out;
};
QueueSizes RequestedQueueSizes(const PortRecord& record);
constexpr QueueSizes kFallbackQueueSizes = {1920, 1024};

// Win32 error codes the open-failure texts distinguish.
constexpr unsigned kErrorFileNotFound = 2;
constexpr unsigned kErrorAccessDenied = 5;
// "%s Not Found.", "%s is in use by another application." or "%s is not available
// or in use by another application." with the port name.
std::string OpenFailureText(const std::string& port_name, unsigned system_error);

// "Open COM%d Failed. COM%d is not in valid range (1 to 354)".
std::string SlotRangeText(int slot);

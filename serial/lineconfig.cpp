/*
 * Turns a PortRecord's numeric line codes into text and derives the driver's definition string,
 * the status lines, the write-timeout multiplier, the queue sizes and the open-failure messages
 * from it. Every code goes through Pick, so a code outside its table reads as that table's first
 * entry instead of indexing past it. The functions keep no state and share only the constant name
 * tables.
 */
#include "serial/lineconfig.h"

#include <cstdio>

namespace {
// Indexed by the FlowControl codes 0 to 6, so the order here must follow that enum.
const char* const kFlowNames[] = {"Default",  "None",     "DTR/DSR", "RTS/CTS",
                                  "XON/XOFF", "Hardware", "Software"};
const char* const kParityNames[] = {"No Parity", "Odd", "Even", "Mark", "Space"};
// Indexed by the same parity code as kParityNames, so both tables must keep the same order.
const char* const kParityLetters[] = {"n", "o", "e", "m", "s"};
const char* const kStopBits[] = {"1", "1.5", "2"};

template <size_t N>
const char* Pick(const char* const (&table)[N], int code) {
  // Any code below 0 or at N or above falls back to entry 0: ParityName(7) gives "No Parity" and
  // StopBitsText(-1) gives "1".
  return code >= 0 && code < static_cast<int>(N) ? table[code] : table[0];
}
}  // namespace

const char* FlowControlName(int code) { return Pick(kFlowNames, code); }
const char* ParityName(int code) { return Pick(kParityNames, code); }
const char* ParityLetter(int code) { return Pick(kParityLetters, code); }
const char* StopBitsText(int code) { return Pick(kStopBits, code); }

std::string BuildDcbDefinition(const PortRecord& r) {
  char text[64];
  const char* handshake = "";
  // Default, None and any unknown code get no handshake suffix.
  if (r.flowcontrol == kFlowDtrDsr || r.flowcontrol == kFlowRtsCts ||
      r.flowcontrol == kFlowHardware)
    handshake = ",p";
  else if (r.flowcontrol == kFlowXonXoff || r.flowcontrol == kFlowSoftware)
    handshake = ",x";  // "XON/XOFF" must not end up without XON/XOFF when the driver converts
  // For example, baud 9600, parity 2, databits 8, stopbits 0 and flowcontrol 3 give
  // "9600,e,8,1,p".
  snprintf(text, sizeof text, "%d,%s,%d,%s%s", r.baud, ParityLetter(r.parity), r.databits,
           StopBitsText(r.stopbits), handshake);
  return text;
}

std::string LineSettingsLine(const std::string& port_name, const PortRecord& r,
                             bool by_definition) {
  char line[256];
  // Only the prefix and the spelling of the labels differ between the two forms; a long port name
  // is cut at the 256-byte buffer.
  if (by_definition) {
    snprintf(line, sizeof line, ">> %s Baud:%d Parity:%s Data:%d Stop:%s Flow control=%s",
             port_name.c_str(), r.baud, ParityName(r.parity), r.databits, StopBitsText(r.stopbits),
             FlowControlName(r.flowcontrol));
  } else {
    snprintf(line, sizeof line, "> %s baud= %d, parity=%s data=%d, stop=%s, flow control=%s",
             port_name.c_str(), r.baud, ParityName(r.parity), r.databits, StopBitsText(r.stopbits),
             FlowControlName(r.flowcontrol));
  }
  return line;
}

bool IsStandardBaud(int baud) {
  static const int kRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                               19200, 38400, 56000, 57600, 115200, 128000, 256000};
  // Only an exact match counts: 9600 is accepted, 250000 is not.
  for (int rate : kRates)
    if (rate == baud) return true;
  return false;
}

// Rates below 9600 get twice the per-byte multiplier: 4800 gives 14, while 9600 and above give 7.
int WriteTimeoutMultiplier(int baud) { return baud < 9600 ? 14 : 7; }

QueueSizes RequestedQueueSizes(const PortRecord& r) {
  // The default pair applies only when both sizes are 0; a record with one size set, such as {0,
  // 2048}, is passed on unchanged.
  if (r.inbuffer == 0 && r.outbuffer == 0) return {8192, 4096};
  return {r.inbuffer, r.outbuffer};
}

std::string OpenFailureText(const std::string& port_name, unsigned system_error) {
  if (system_error == kErrorFileNotFound) return port_name + " Not Found.";
  if (system_error == kErrorAccessDenied) return port_name + " is in use by another application.";
  // Every other system error code gets this generic text.
  return port_name + " is not available or in use by another application.";
}

std::string SlotRangeText(int slot) {
  char text[128];
  snprintf(text, sizeof text, "Open COM%d Failed. COM%d is not in valid range (1 to %d)", slot,
           slot, kLastSlot);
  return text;
}

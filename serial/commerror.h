// The report of the communication errors that ClearCommError returns for a port.
// Portable: the reader passes the error flags it read.
#pragma once
#include <cstdint>
#include <string>

// Error flags of ClearCommError (CE_*), in the order their texts are chosen.
enum : uint32_t {
  kCommRxOver = 0x0001,
  kCommOverrun = 0x0002,
  kCommRxParity = 0x0004,
  kCommFrame = 0x0008,
  kCommBreak = 0x0010,
  kCommTxFull = 0x0100,
  kCommPto = 0x0200,
  kCommIoe = 0x0400,
  kCommDns = 0x0800,
  kCommOop = 0x1000,
  kCommMode = 0x8000,
};

// The text of the first flag present; "Communication error: %d" for any other bits.
std::string CommErrorText(uint32_t flags);

// Reports flags read for slot: the same flags for the same slot as last time are not
// reported again (a misconfigured line would flood the log otherwise); a slot other
// than the last reported one also gets an error-list entry. 0 reports nothing.
// True when something was reported. Callable from every reader thread.
bool ReportCommError(int slot, uint32_t flags);

// Forgets the last report (tests, and nothing else).
void ResetCommErrorReports();

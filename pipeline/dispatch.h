// The hand-off of one framed record from a reader or a keyboard capture to the
// pipeline. Portable.
#pragma once
#include <functional>

#include "core/portrecord.h"

// text: the record's bytes followed by a zero; length: its byte count; record: the
// caller's own copy of the slot's configuration. Records of all slots are processed
// one at a time.
void DispatchBlock(int slot, char* text, int length, PortRecord& record);

// Sees every record exactly as it was handed off (benchmarks and engine tests).
using RecordObserver = std::function<void(int slot, const char* text, int length)>;
// Installed before any reader starts; nullptr removes it.
void SetRecordObserver(RecordObserver observer);

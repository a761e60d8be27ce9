// The hand-off of one framed record from a reader or a keyboard capture to the
// pipeline: duplicate test, filters, echo, counting, and delivery to every channel
// (pipeline/channel.h). Portable; the platform actions (beeping) are installed as
// hooks by app/ and default to doing nothing.
#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "core/portrecord.h"

constexpr int kDispatchRecordMax = 2047;  // bytes of a record

constexpr const char* kTooBigDataBlock =
    "Err, config problem, too big data block! Truncating to 2048 bites.";
constexpr const char* kDuplicateInputFormat = "Filter %s: Remove Consecutive Duplicate Input...";
constexpr const char* kAllFilteredOutFormat =
    "%s> all data filtered out - check if filters configured properly!";

// 1 while the terminal window's status log is shown; duplicates are reported only then.
extern std::atomic<int> terminal_log_open;
// 1 while the spreadsheet DDE sample runs: every record goes to DDE as well as to the
// read mode's channel.
extern std::atomic<int> dde_sample_active;

// text: the record's length bytes, as framed. Records of all slots are processed one at
// a time; the call returns after every channel has taken the record. Returns the text
// as delivered (filtered), empty when nothing was delivered (a duplicate, a record
// filtered to nothing, a port that is not open); it stays valid until the calling
// thread dispatches its next record.
std::string_view DispatchBlock(int slot, const char* text, int length);

// The records of one read of a port: each channel may keep what it opened (the log
// file) from the first record to the last, and on to the port's next read. Called by
// the reader around its records; DispatchIdle when it is about to wait for input or
// ends, and channels let go of what they kept.
void DispatchBurstBegin();
void DispatchBurstEnd();
void DispatchIdle();

// Sees every record exactly as it was handed off, before it is cut or filtered
// (benchmarks and engine tests).
using RecordObserver = std::function<void(int slot, const char* text, int length)>;
// Installed before any reader starts; nullptr removes it.
void SetRecordObserver(RecordObserver observer);

// The good-read beep (after a delivered record or a dropped duplicate) when enabled.
using GoodReadBeep = std::function<void()>;
void SetGoodReadBeep(GoodReadBeep beep);

// The hand-off of one framed record from a reader or a keyboard capture to the
// pipeline: duplicate test, filters, echo, counting and delivery. Portable; the
// platform actions (posting to the main window, typing, beeping) are installed as
// hooks by the desktop and default to doing nothing.
#pragma once
#include <atomic>
#include <functional>
#include <string>

#include "core/portrecord.h"

// WM_COMMAND identifiers posted to the main window.
constexpr int kCmdFireDataEvent = 1111;  // push the delivered record to the automation server
constexpr int kCmdPublishDde = 1003;     // publish the slot's dde_text as its DDE items

constexpr int kDispatchRecordMax = 2047;  // bytes of a record; its buffer holds one more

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

// text: the record's bytes with room for a zero after them (written here); length:
// its byte count; record: the caller's own copy of the slot's configuration, whose
// output flags and log templates are overwritten. Records of all slots are processed
// one at a time; the call returns after the log-file or keystroke delivery finished.
void DispatchBlock(int slot, char* text, int length, PortRecord& record);

// Sees every record exactly as it was handed off, before it is cut or filtered
// (benchmarks and engine tests).
using RecordObserver = std::function<void(int slot, const char* text, int length)>;
// Installed before any reader starts; nullptr removes it.
void SetRecordObserver(RecordObserver observer);

// Posts code for slot to the main window; false when the notification was not posted.
// Called with the pipeline lock held, so it must not wait for the main thread.
using DispatchNotifier = std::function<bool(int code, int slot)>;
void SetDispatchNotifier(DispatchNotifier notifier);

// The handler of kCmdFireDataEvent takes the texts waiting for its slot until this
// returns false: a notification is posted only when the first text starts waiting, so
// one notification may stand for many. Oldest first, intact after the dispatch has
// cleared its buffer.
bool TakeDeliveredRecord(int slot, std::string& text);

// Types the record into the focused window (read modes other than 1 and 2); runs on
// the caller's thread with the pipeline lock held.
using KeystrokeDelivery = std::function<void(int slot, const char* text, int length)>;
void SetKeystrokeDelivery(KeystrokeDelivery delivery);

// The good-read beep (after a delivered record or a dropped duplicate) when enabled.
using GoodReadBeep = std::function<void()>;
void SetGoodReadBeep(GoodReadBeep beep);

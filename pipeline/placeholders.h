// Date, time, counter and byte-code placeholders of prefixes, suffixes, commands,
// keystroke texts and log-file templates. Portable.
//
// Results are returned by value; each call works in buffers of its own, so any
// thread may call any of these at the same time.
#pragma once
#include <atomic>
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>

#include "core/portrecord.h"

// Longest text any of these functions produces (a record buffer less its zero).
constexpr int kMaxExpandedText = 2047;

// ------------------------------------------------------------ the clock

// One reading of the local clock. Only the date and time of day of `local` are
// used; the day of week and of year are worked out from the date.
struct ClockReading {
  struct tm local = {};
  int milliseconds = 0;  // 0..999
};
using ClockSource = std::function<ClockReading()>;

// Replaces the system clock (tests); an empty source restores it.
void SetClockSource(ClockSource source);
ClockReading ReadClock();
// A reading for the given local date and time (tests, benchmarks).
ClockReading MakeClockReading(int year, int month, int day, int hour, int minute, int second,
                              int milliseconds = 0);

// ------------------------------------------------------------ counters

// Records delivered since start: 1 during the first record, because the dispatch
// counts a record only after its filters ran. Read by {SCOUNTER}.
extern std::atomic<int> records_total;
// Per slot: PortTable[slot].record_counter, records delivered on the slot; the DDE topic
// sets it to 1 when it is registered. Read by {PCOUNTER}.

// ------------------------------------------------------------ formatters

// Codes 0..30 (time, date, their hexadecimal and single-byte forms, milliseconds);
// any other code gives "". A zero in a single-byte form comes out as "{NUL}", which
// the consumers that write bytes turn into a real zero (ExpandZeroTokens).
std::string FormatTimeField(int code);
std::string FormatTimeField(int code, const ClockReading& now);

std::string IntToText(int value);            // "%d"
std::string UIntToText(unsigned long value); // "%lu"
std::string HexToText(unsigned value);       // "%X"
std::string RealToText(double value);        // "% .15G"

// ------------------------------------------------------------ expansions

// Brace tokens ({DAY}, {HEX_MONTH}, {ASCII_HOUR}, {TAB}, {ENTER}, {SCOUNTER}, ...;
// any letter case), then byte codes. A text without "{" comes back unchanged. The
// clock is read once per call, so the tokens of one text never straddle a tick.
// The result never holds a zero byte and is at most 2047 bytes.
std::string ExpandPlaceholders(const std::string& text, int slot);
// In place on a zero-terminated buffer of `capacity` bytes (2048 for a record).
void ExpandPlaceholders(char* text, size_t capacity, int slot);

// The expansion of one text that a thread expands again and again (the filter
// chain's prefix and suffix): the last result is kept with what it was made from, and
// handed out again while the clock fields, counters and slot it used are unchanged.
// The clock is still read once per call, as ExpandPlaceholders does. A memo belongs
// to one thread; Expand allocates nothing.
class PlaceholderMemo {
 public:
  PlaceholderMemo() = default;
  PlaceholderMemo(const PlaceholderMemo&) = delete;
  PlaceholderMemo& operator=(const PlaceholderMemo&) = delete;

  // Takes a new text and forgets the last result.
  void Reset(const std::string& text);
  // ExpandPlaceholders(text, slot): the result's bytes, valid until the next call or
  // Reset; *length receives their count (at most 2047).
  const char* Expand(int slot, size_t* length);

  // What an expansion read besides its text and slot.
  struct Inputs {
    bool date_time = false;     // any date or time field but the milliseconds
    bool milliseconds = false;
    bool slot_counter = false;  // record_counter of the slot, with the value read
    int slot_counter_value = 0;
    bool total_counter = false;  // records_total, with the value read
    int total_counter_value = 0;
  };

 private:
  bool StillHolds(int slot, const ClockReading& now) const;

  std::string text_;
  bool has_brace_ = false;
  bool valid_ = false;
  int slot_ = 0;
  Inputs inputs_;
  ClockReading reading_;
  size_t length_ = 0;
  char result_[kMaxExpandedText];
};

// "{<decimal digits>}" whose value's low 8 bits are not 0 becomes that byte; other
// groups stay as written; an opening brace without a closing one drops the rest of
// the text. At most 2047 bytes, never a zero byte.
std::string DecodeByteCodes(const std::string& text);

// Turns every "{0}" and "{NUL}" (any letter case) of bytes[0..length) into a single
// zero byte, moving the rest left. Returns the new length; the data may now hold
// zero bytes, so consumers use the length, not a terminator.
int ExpandZeroTokens(char* bytes, int length);

// Dollar tokens ($YEARDAY, $YEAR, $MONTH, $DAYNAME, $DAY, $HOUR, $AM_PM, $MINUTE,
// $SECOND, $WEEKDAY, $WEEK, $COMPORT; any letter case) of a log folder or file-name
// template; slot is the record's slot for $COMPORT. For a folder, trailing blanks go
// and a separator is added unless the text ends in '\' or '/' (a '/' only when the
// text uses '/' and no '\'). At most 2047 characters.
std::string ExpandFileTemplate(const std::string& text, int forDirectory, int slot);
std::string ExpandFileTemplate(const std::string& text, int forDirectory, int slot,
                               const ClockReading& now);

// How long a port's reader lets pass before its next read.
//
// A port whose records come less than kBusyGap apart is busy: its reader then lets
// kGatherMs pass before each read, so that one read takes the records of that time, and
// it stays busy while such a read finds at least one record per kBusyGap. At line rate a
// wake, a read and a log file append per record cost many times the record itself; a
// port that sends less often is still read the moment its bytes arrive. After a read that
// left bytes in the driver or took kGatherBytes or more (a fast line, a flood) the next
// read follows at once, before the driver's buffer can fill. Gathering can make a quiet
// time look up to kGatherMs longer than it was, so it is left out while a quiet time
// shorter than kGatherQuietMs would end the record held.
#pragma once
#include <chrono>

constexpr auto kBusyGap = std::chrono::milliseconds(5);
constexpr int kGatherMs = 20;
constexpr int kGatherQuietMs = 100;
constexpr int kGatherBytes = 256;

class ReadPace {
 public:
  using Clock = std::chrono::steady_clock;

  // The pause before the next read, in ms: kGatherMs when gathering, 0 right after a read
  // that left bytes behind or was large, 1 otherwise (a moment for the rest of a burst).
  // quiet_time_ms: the quiet time that would end the record held, or -1 for none.
  int NextPauseMs(int quiet_time_ms);
  // The driver held more than the reader may take now.
  void LeftBehind(bool left) { left_behind_ = left; }
  // A read of bytes that ended records.
  void Read(int bytes, long long records, Clock::time_point now);
  // Nothing is queued: the reader is about to wait for input.
  void Quiet() { busy_ = false; }
  bool busy() const { return busy_; }

 private:
  bool busy_ = false;
  bool left_behind_ = false;
  bool gathered_ = false;  // the pause before this read was a gathering one
  Clock::time_point last_record_read_;
};

/*
 * Tracks each read's size and record timing to choose the next pause, so each Read's outcome feeds
 * the following NextPauseMs.
 */
#include "serial/readpace.h"

int ReadPace::NextPauseMs(int quiet_time_ms) {
  gathered_ = busy_ && !left_behind_ && (quiet_time_ms < 0 || quiet_time_ms >= kGatherQuietMs);
  if (gathered_) return kGatherMs;
  return left_behind_ ? 0 : 1;
}

void ReadPace::Read(int bytes, long long records, Clock::time_point now) {
  if (bytes >= kGatherBytes) left_behind_ = true;
  if (gathered_) {
    // After a 20 ms gather, 4 records (4 × 5 = 20) keep the port busy; 3 records end it.
    busy_ = records * kBusyGap.count() >= kGatherMs;
  } else if (records > 0 && now - last_record_read_ < kBusyGap) {
    busy_ = true;
  }
  if (records > 0) last_record_read_ = now;
}

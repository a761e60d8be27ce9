// How long a port's reader pauses before its next read: at once for a port that sends
// now and then, gathering for a busy one, never holding up a flood or a short quiet time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "serial/readpace.h"

namespace {

struct Step {
  enum { kRead, kLeftBehind, kQuiet } action;
  int at_ms;         // kRead: when the read ended
  int bytes;         // kRead: bytes read; kLeftBehind: 1 when the driver held more
  long long records; // kRead: records the read ended
  int quiet_ms;      // the quiet time that would end the record held (-1: none)
  int pause_ms;      // the pause expected before the next read
};

struct Case {
  const char* what;
  std::vector<Step> steps;
};

TEST(ReadPace, PausesGatherOnlyABusyPortAndNeverHoldUpAFloodOrAShortQuietTime) {
  const Case cases[] = {
      {"a record every 10 ms: each read at once",
       {{Step::kRead, 0, 40, 1, -1, 1}, {Step::kRead, 10, 40, 1, -1, 1}, {Step::kRead, 20, 40, 1, -1, 1}}},
      {"a record's first byte, then its rest: one record, not busy",
       {{Step::kRead, 0, 1, 0, -1, 1}, {Step::kRead, 1, 39, 1, -1, 1}, {Step::kRead, 11, 40, 1, -1, 1}}},
      {"records 3 ms apart: busy, gathering while each 20 ms bring four or more",
       {{Step::kRead, 0, 40, 1, -1, 1},
        {Step::kRead, 3, 40, 1, -1, 20},
        {Step::kRead, 23, 240, 6, -1, 20},
        {Step::kRead, 43, 160, 4, -1, 20},
        {Step::kRead, 63, 120, 3, -1, 1},  // slower now: read at once again
        {Step::kRead, 73, 40, 1, -1, 1}}},
      {"a port that falls quiet is not busy when it sends again",
       {{Step::kRead, 0, 40, 1, -1, 1},
        {Step::kRead, 3, 40, 1, -1, 20},
        {Step::kQuiet, 0, 0, 0, -1, 1},
        {Step::kRead, 500, 40, 1, -1, 1}}},
      {"a large read or bytes left in the driver: the next read follows at once",
       {{Step::kRead, 0, 40, 1, -1, 1},
        {Step::kRead, 3, 40, 1, -1, 20},
        {Step::kRead, 23, 256, 6, -1, 0},
        {Step::kRead, 24, 40, 1, -1, 20},   // a small one after it: gathering again
        {Step::kLeftBehind, 0, 1, 0, -1, 0},  // the driver holds more than one read takes
        {Step::kRead, 44, 2048, 51, -1, 0}}},
      {"a quiet time under 100 ms is never blurred by gathering",
       {{Step::kRead, 0, 40, 1, 50, 1},
        {Step::kRead, 3, 40, 1, 50, 1},
        {Step::kRead, 6, 40, 1, 100, 20}}},
  };
  using Clock = ReadPace::Clock;
  const Clock::time_point start = Clock::now();
  for (const Case& c : cases) {
    ReadPace pace;
    pace.NextPauseMs(-1);
    int n = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE(std::string(c.what) + ", step " + std::to_string(n++));
      switch (s.action) {
        case Step::kRead:
          pace.LeftBehind(false);
          pace.Read(s.bytes, s.records, start + std::chrono::milliseconds(s.at_ms));
          break;
        case Step::kLeftBehind: pace.LeftBehind(s.bytes != 0); break;
        case Step::kQuiet: pace.Quiet(); break;
      }
      EXPECT_EQ(pace.NextPauseMs(s.quiet_ms), s.pause_ms);
    }
  }
}

}  // namespace

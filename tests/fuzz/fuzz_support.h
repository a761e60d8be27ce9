// Shared pieces of the fuzz targets: a failed invariant aborts (libFuzzer keeps the
// input, the corpus replay test fails), the input is taken apart front to back, and
// the clock is one of a few fixed readings so that a run depends on its input alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pipeline/placeholders.h"

#define FUZZ_CHECK(condition)                                                          \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__,       \
                   #condition);                                                        \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

// Reads an input from the front; past its end every read gives 0 or "".
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t Word() {
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | (Byte() << 8));
  }
  // Up to the next byte `delimiter` (dropped) or the end.
  std::string Until(uint8_t delimiter) {
    std::string out;
    while (at_ < size_) {
      const uint8_t c = data_[at_++];
      if (c == delimiter) break;
      out += static_cast<char>(c);
    }
    return out;
  }
  std::string Rest() {
    std::string out(reinterpret_cast<const char*>(data_) + at_, size_ - at_);
    at_ = size_;
    return out;
  }
  size_t left() const { return size_ - at_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Texts the program gets from zero-terminated sources never hold a zero byte.
inline std::string CutAtZero(const std::string& s) { return s.substr(0, s.find('\0')); }

// Midnight-half-past (single-byte tokens give "{NUL}"), a plain morning, the last
// millisecond of a leap year and a leap day.
inline ClockReading FixedClock(uint8_t choice) {
  switch (choice % 4) {
    case 0: return MakeClockReading(2025, 1, 5, 0, 30, 0, 0);
    case 1: return MakeClockReading(2025, 1, 5, 9, 7, 3, 45);
    case 2: return MakeClockReading(2024, 12, 31, 23, 59, 59, 999);
    default: return MakeClockReading(2000, 2, 29, 12, 0, 0, 500);
  }
}

// Injects the reading as the program clock.
inline void UseFixedClock(uint8_t choice) {
  const ClockReading reading = FixedClock(choice);
  SetClockSource([reading] { return reading; });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

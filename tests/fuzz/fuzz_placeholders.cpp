// Brace tokens and byte codes of prefixes, suffixes and commands, on both the string
// and the in-place buffer form.
//
// Input: clock choice, slot (2 bytes), counter value, buffer capacity (2 bytes), then
// the text (up to its first zero byte: texts come from zero-terminated sources).
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "pipeline/placeholders.h"
#include "serial/porttable.h"

namespace {

constexpr size_t kCanary = 32;
constexpr char kCanaryByte = '\x5A';

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  UseFixedClock(in.Byte());
  const int slot = in.Word() % kSlotCount;
  const int counter = in.Byte();
  records_total.store(counter + 1);
  PortTable[slot].record_counter.store(counter);
  const size_t capacity = 1 + in.Word() % (kMaxExpandedText + 64);
  const std::string text = CutAtZero(in.Rest());

  const std::string result = ExpandPlaceholders(text, slot);
  FUZZ_CHECK(result.size() <= static_cast<size_t>(kMaxExpandedText));
  FUZZ_CHECK(result.find('\0') == std::string::npos);
  if (text.find('{') == std::string::npos)
    FUZZ_CHECK(result == text.substr(0, kMaxExpandedText));
  // One clock, one set of counters: the same text gives the same result.
  FUZZ_CHECK(ExpandPlaceholders(text, slot) == result);

  // The in-place form works on what fits the buffer and never writes past it.
  std::unique_ptr<char[]> buffer(new char[capacity + kCanary]);
  memset(buffer.get(), kCanaryByte, capacity + kCanary);
  const std::string fitting = text.substr(0, capacity - 1);
  memcpy(buffer.get(), fitting.data(), fitting.size());
  buffer[fitting.size()] = '\0';
  ExpandPlaceholders(buffer.get(), capacity, slot);
  const size_t length = strnlen(buffer.get(), capacity);
  FUZZ_CHECK(length < capacity);
  // A text without a brace is left as it is, even in a buffer above a record's size.
  const std::string expected = fitting.find('{') == std::string::npos
                                   ? fitting
                                   : ExpandPlaceholders(fitting, slot).substr(0, capacity - 1);
  FUZZ_CHECK(std::string(buffer.get(), length) == expected);
  for (size_t i = capacity; i < capacity + kCanary; ++i) FUZZ_CHECK(buffer[i] == kCanaryByte);
  return 0;
}

// Dollar tokens of log folder and file-name templates.
//
// Input: clock choice, folder flag, slot (2 bytes, signed), then the template (up
// to its first zero byte).
#include <string>

#include "fuzz_support.h"
#include "pipeline/placeholders.h"

namespace {

// A template without a dollar sign is a plain path: cut, and for a folder, trailing
// blanks go and a separator of the path's own kind is added.
std::string PlainPath(const std::string& text, int for_directory) {
  std::string path = text.substr(0, kMaxExpandedText);
  if (for_directory != 1) return path;
  while (!path.empty() && (path.back() == ' ' || path.back() == '\t')) path.pop_back();
  if (!path.empty() && (path.back() == '\\' || path.back() == '/')) return path;
  const bool slashes =
      path.find('/') != std::string::npos && path.find('\\') == std::string::npos;
  return path.substr(0, kMaxExpandedText - 1) + (slashes ? '/' : '\\');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t clock = in.Byte();
  UseFixedClock(clock);
  const int for_directory = in.Byte() & 1;
  const int slot = static_cast<int16_t>(in.Word());
  const std::string text = CutAtZero(in.Rest());

  const std::string result = ExpandFileTemplate(text, for_directory, slot, FixedClock(clock));
  FUZZ_CHECK(result.size() <= static_cast<size_t>(kMaxExpandedText));
  FUZZ_CHECK(result.find('\0') == std::string::npos);
  // The form that reads the program clock agrees with the one given the reading.
  FUZZ_CHECK(ExpandFileTemplate(text, for_directory, slot) == result);
  if (for_directory == 1) {
    FUZZ_CHECK(!result.empty());
    FUZZ_CHECK(result.back() == '\\' || result.back() == '/');
  }
  if (text.find('$') == std::string::npos) FUZZ_CHECK(result == PlainPath(text, for_directory));
  return 0;
}

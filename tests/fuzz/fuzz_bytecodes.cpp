// Byte codes of filter texts and commands, against a plain reading of the rule:
// "{digits}" whose low 8 bits are not 0 is that byte, other groups stay, an unclosed
// brace ends the text, at most 2047 bytes.
//
// Input: the text, up to its first zero byte.
#include <string>

#include "fuzz_support.h"
#include "pipeline/placeholders.h"

namespace {

std::string Reference(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '{') {
      out += text[i++];
      continue;
    }
    const size_t close = text.find('}', i + 1);
    if (close == std::string::npos) break;
    const std::string inner = text.substr(i + 1, close - i - 1);
    bool digits = !inner.empty();
    unsigned low_byte = 0;
    for (char c : inner) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      low_byte = (low_byte * 10 + static_cast<unsigned>(c - '0')) % 256;
    }
    if (digits && low_byte != 0)
      out += static_cast<char>(low_byte);
    else
      out += text.substr(i, close - i + 1);
    i = close + 1;
  }
  return out.substr(0, kMaxExpandedText);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const std::string text = CutAtZero(in.Rest());
  const std::string result = DecodeByteCodes(text);
  FUZZ_CHECK(result.size() <= static_cast<size_t>(kMaxExpandedText));
  FUZZ_CHECK(result.size() <= text.size());
  FUZZ_CHECK(result.find('\0') == std::string::npos);
  if (text.find('{') == std::string::npos)
    FUZZ_CHECK(result == text.substr(0, kMaxExpandedText));
  FUZZ_CHECK(result == Reference(text));
  return 0;
}

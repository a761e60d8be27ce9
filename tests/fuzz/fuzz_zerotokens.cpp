// "{0}" and "{NUL}" into zero bytes, the last step before a log file or a port gets a
// record's bytes. Checked against a plain reading of the rule, and as the inverse of
// the framer, which writes a received zero as "{NUL}".
//
// Input: any bytes, zeros included.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "pipeline/placeholders.h"
#include "serial/framing.h"

namespace {

constexpr size_t kCanary = 16;
constexpr char kCanaryByte = '\x5A';

// A group runs from an opening brace (a later one starts it again) to the next
// closing brace; "{0}" and "{NUL}", in any letter case, become one zero byte.
std::string Reference(const std::string& bytes) {
  std::string out;
  long group = -1;  // where the open group starts in out
  for (char c : bytes) {
    if (c == '{') {
      group = static_cast<long>(out.size());
      out += c;
      continue;
    }
    if (c != '}' || group < 0) {
      out += c;
      continue;
    }
    std::string candidate = out.substr(static_cast<size_t>(group)) + '}';
    for (char& k : candidate)
      if (k >= 'a' && k <= 'z') k = static_cast<char>(k - 'a' + 'A');
    if (candidate == "{0}" || candidate == "{NUL}") {
      out.resize(static_cast<size_t>(group));
      out += '\0';
    } else {
      out += c;
    }
    group = -1;
  }
  return out;
}

std::string Expanded(const std::string& bytes) {
  std::unique_ptr<char[]> buffer(new char[bytes.size() + kCanary]);
  memcpy(buffer.get(), bytes.data(), bytes.size());
  memset(buffer.get() + bytes.size(), kCanaryByte, kCanary);
  const int length = ExpandZeroTokens(buffer.get(), static_cast<int>(bytes.size()));
  FUZZ_CHECK(length >= 0 && static_cast<size_t>(length) <= bytes.size());
  for (size_t i = bytes.size(); i < bytes.size() + kCanary; ++i)
    FUZZ_CHECK(buffer[i] == kCanaryByte);
  return std::string(buffer.get(), static_cast<size_t>(length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const std::string raw = in.Rest();

  const std::string result = Expanded(raw);
  FUZZ_CHECK(result == Reference(raw));
  if (raw.find('{') == std::string::npos) FUZZ_CHECK(result == raw);

  // The framer's text of the raw bytes comes back as the raw bytes exactly when no
  // stretch between two zeros holds a token of its own.
  std::string framed;
  bool clean = true;
  size_t start = 0;
  for (size_t i = 0; i <= raw.size(); ++i) {
    if (i < raw.size() && raw[i] != '\0') continue;
    const std::string stretch = raw.substr(start, i - start);
    if (Expanded(stretch).size() != stretch.size()) clean = false;
    framed += stretch;
    if (i < raw.size()) framed += kNulToken;
    start = i + 1;
  }
  const std::string back = Expanded(framed);
  if (clean)
    FUZZ_CHECK(back == raw);
  else
    FUZZ_CHECK(back.size() < raw.size());
  return 0;
}

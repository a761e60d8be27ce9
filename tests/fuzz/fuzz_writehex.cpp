// WRITE_HEX's argument list into the bytes a port gets: WriteHexBytes against a plain
// reading of the rule on any text, and the whole road of hex written by a client (the
// list, the write request, the write thread's preparation) giving back exactly the bytes
// listed, never more than a request holds.
//
// Input: a mode byte; mode bit 1 clear: the rest is a list as a client writes it. Set:
// the rest are bytes to send, written as "0X.." fields with blanks and letter case
// chosen by the mode.
#include <cstring>
#include <string>

#include "app/wiring.h"
#include "fuzz_support.h"
#include "outputs/dde.h"
#include "serial/writerequest.h"

namespace {

constexpr const char* kBlanks = " \t\n\v\f\r";

bool IsBlank(char c) { return std::strchr(kBlanks, c) != nullptr && c != '\0'; }

std::string Trim(const std::string& s) {
  size_t first = 0, last = s.size();
  while (first < last && IsBlank(s[first])) ++first;
  while (last > first && IsBlank(s[last - 1])) --last;
  return s.substr(first, last - first);
}

// Fields between commas up to the first empty one; a field "0X<digits>" is one value
// (a non-digit counts as 0, only the last eight positions matter), anything else is
// sent as its text. A value zero or negative as 32 bits is the writer's "{NUL}"; one
// whose low byte is zero sends nothing.
std::string Reference(const std::string& list) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    const std::string raw = list.substr(start, comma == std::string::npos ? std::string::npos
                                                                          : comma - start);
    if (raw.empty()) break;
    const std::string field = Trim(raw);
    if (field.size() >= 2 && field[0] == '0' && field[1] == 'X') {
      const std::string digits = Trim(field.substr(2));
      if (!digits.empty()) {
        uint64_t value = 0;
        for (char c : digits) {
          int d = 0;
          if (c >= '0' && c <= '9') d = c - '0';
          else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
          else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
          value = (value * 16 + static_cast<uint64_t>(d)) & 0xffffffffu;
        }
        if (value == 0 || value >= 0x80000000u)
          out += "{NUL}";
        else if ((value & 0xff) != 0)
          out += static_cast<char>(value & 0xff);
      }
    } else {
      out += field;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// Bytes written as a client would: "0X" fields, maybe with leading zeros, blanks and
// lower-case digits.
std::string HexList(const std::string& bytes, uint8_t mode) {
  static const char* const kUpper = "0123456789ABCDEF";
  static const char* const kLower = "0123456789abcdef";
  const char* digits = (mode & 2) ? kLower : kUpper;
  std::string list;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (i) list += (mode & 4) ? ", " : ",";
    if (mode & 8) list += '\t';
    list += "0X";
    if (mode & 16) list += "00";
    list += digits[b >> 4];
    list += digits[b & 15];
    if (mode & 32) list += ' ';
  }
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool clock_fixed = (UseFixedClock(1), true);
  // Writes expand their placeholders as serimux wires them.
  static const bool wired = (WireWriteText(), true);
  (void)clock_fixed;
  (void)wired;
  FuzzInput in(data, size);
  const uint8_t mode = in.Byte();
  const std::string rest = in.Rest();

  if (!(mode & 1)) {
    const std::string bytes = WriteHexBytes(rest);
    FUZZ_CHECK(bytes == Reference(rest));
    // A field gives its own text, one byte or "{NUL}" (from at least three characters).
    size_t fields = 1;
    for (char c : rest) fields += c == ',';
    FUZZ_CHECK(bytes.size() <= rest.size() + 2 * fields);
    return 0;
  }

  const std::string wanted = rest;
  const std::string list = HexList(wanted, mode);
  std::string expected;
  for (char b : wanted) expected += b ? std::string(1, b) : std::string("{NUL}");
  const std::string bytes = WriteHexBytes(list);
  FUZZ_CHECK(bytes == expected);

  // The write request refuses what does not fit; what fits reaches the wire intact.
  WriteRequest request;
  const int append = (mode & 64) ? 1 : 0;
  const bool filled =
      FillWriteRequest(request, bytes.data(), static_cast<int>(bytes.size()), append);
  const size_t total = bytes.size() + (append ? 2 : 0);
  FUZZ_CHECK(filled == (total <= static_cast<size_t>(kWriteRequestSize - 1)));
  if (!filled) {
    FUZZ_CHECK(request.length == 0 && request.data[0] == '\0');
    return 0;
  }
  FUZZ_CHECK(request.length == static_cast<int>(total));
  FUZZ_CHECK(request.data[total] == '\0');
  const PreparedWrite prepared = PrepareWrite(5, request);
  FUZZ_CHECK(prepared.display.size() <= static_cast<size_t>(kWriteWorkSize - 1));
  FUZZ_CHECK(prepared.bytes.size() <= prepared.display.size());
  // Placeholders are expanded on the way out: bytes that spell none come back as listed.
  if (wanted.find('{') == std::string::npos) {
    const std::string sent = wanted + (append ? "\r\n" : "");
    FUZZ_CHECK(prepared.bytes == sent);
  }
  return 0;
}

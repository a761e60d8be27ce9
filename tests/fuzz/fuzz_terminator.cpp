// The terminator parser and the framer behind it: a terminator text, then a stream
// of reads and quiet times cut into records.
//
// Input: readtimeout choice, slot, terminator text up to a zero byte, then steps: a
// length byte L and L bytes of one read (L with the top bit set reads (L & 0x7F) * 64
// bytes), where L == 0x80 is a quiet time instead.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "core/notify.h"
#include "core/text.h"
#include "serial/porttable.h"
#include "fuzz_support.h"
#include "serial/framing.h"

namespace {

class BoxCounter : public NotifySink {
 public:
  void StatusLine(const std::string&) override {}
  int Box(const std::string&, const std::string&, unsigned style) override {
    ++boxes;
    return DefaultBoxAnswer(style);
  }
  void Balloon(const std::string&, const std::string&, unsigned, BalloonIcon) override {}
  int boxes = 0;
};

BoxCounter& Sink() {
  static BoxCounter* sink = [] {
    auto* s = new BoxCounter;
    SetNotifySink(s);
    return s;
  }();
  return *sink;
}

bool HasTimeout(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text.find("TIMEOUT") != std::string::npos;
}

// The terminator a text stands for, read plainly: the comment from the first
// apostrophe on goes, "TIMEOUT" means none, "{n}" is byte n (nothing for an empty
// group or above 255), anything else is itself; false for a malformed text.
bool ReferenceTerminator(const std::string& text, std::string& out) {
  const std::string body = TrimText(text.substr(0, text.find('\'')));
  if (HasTimeout(body)) return true;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '{') {
      out += body[i];
      continue;
    }
    const size_t close = body.find('}', i + 1);
    if (close == std::string::npos) return false;
    const std::string digits = TrimText(body.substr(i + 1, close - i - 1));
    if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const std::string significant =
        digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    if (!significant.empty() && significant.size() <= 3 && std::stoi(significant) <= 255)
      out += static_cast<char>(std::stoi(significant));
    i = close;
  }
  return true;
}

void CheckTerminator(const std::string& text, const char* bytes, int length, int boxes) {
  std::string expected;
  if (!ReferenceTerminator(text, expected)) {
    FUZZ_CHECK(boxes == 1 && length == 0);
    return;
  }
  FUZZ_CHECK(boxes == 0);
  expected = expected.substr(0, kMaxTerminatorLength);
  FUZZ_CHECK(std::string(bytes, length) == expected);
}

// The text the framer makes of received bytes ("{NUL}" for a zero), with a flag per
// byte telling whether it was received as such or belongs to a token.
struct FramedStream {
  std::string text;
  std::string received;  // 1 for a received byte, 0 for token text

  void Append(const std::string& raw) {
    for (char c : raw) {
      if (c == '\0') {
        text += kNulToken;
        received.append(strlen(kNulToken), 0);
      } else {
        text += c;
        received += static_cast<char>(1);
      }
    }
  }
  // A terminator made of received bytes ends just before position end, inside
  // [begin, end).
  bool TerminatorEndsAt(size_t begin, size_t end, const char* terminator, int length) const {
    if (length == 0 || end < begin + length) return false;
    for (int k = 0; k < length; ++k) {
      const size_t at = end - length + k;
      if (!received[at] || text[at] != terminator[k]) return false;
    }
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BoxCounter& sink = Sink();
  FuzzInput in(data, size);
  const int readtimeout = (in.Byte() & 1) ? 50 : 0;
  const int slot = in.Byte() % kSlotCount;
  const std::string text = in.Until(0);

  // ------------------------------------------------ the parser
  char bytes[kTerminatorBytesSize];
  memset(bytes, 0x5A, sizeof bytes);
  const int boxes_before = sink.boxes;
  const int length = SET_ASCII_FROM_BRACKETS(text.c_str(), bytes, "COM1");
  const int boxes = sink.boxes - boxes_before;
  FUZZ_CHECK(length >= 0 && length <= kMaxTerminatorLength);
  for (int i = 0; i < length; ++i) FUZZ_CHECK(bytes[i] != '\0');
  for (int i = length; i < kTerminatorBytesSize; ++i) FUZZ_CHECK(bytes[i] == '\0');
  CheckTerminator(text, bytes, length, boxes);

  // ------------------------------------------------ the framer
  ClearPortTable();
  std::string delivered;
  FramedStream stream;
  bool in_quiet_time = false;
  bool quiet_delivered = false;
  RecordFramer framer(slot, bytes, readtimeout, [&](char* record, int record_length) {
    FUZZ_CHECK(record_length >= 0);
    FUZZ_CHECK(record[record_length] == '\0');
    // A raw zero would cut the record short for every consumer of the text.
    FUZZ_CHECK(strlen(record) == static_cast<size_t>(record_length));
    FUZZ_CHECK(record_length <= kFrameLimit + static_cast<int>(strlen(kNulToken)) - 1);
    const size_t begin = delivered.size();
    const size_t end = begin + record_length;
    FUZZ_CHECK(end <= stream.text.size());
    FUZZ_CHECK(stream.text.compare(begin, record_length, record) == 0);
    // The first received terminator ends a record; the text of a "{NUL}" never does.
    for (size_t at = begin + 1; at < end; ++at)
      FUZZ_CHECK(!stream.TerminatorEndsAt(begin, at, bytes, length));
    const bool ends_in_terminator = stream.TerminatorEndsAt(begin, end, bytes, length);
    if (in_quiet_time) {
      FUZZ_CHECK(record_length > 0);
      FUZZ_CHECK(!ends_in_terminator);
      quiet_delivered = true;
    } else if (record_length < kFrameLimit) {
      FUZZ_CHECK(ends_in_terminator);
    }
    delivered.append(record, record_length);
  });

  while (in.left() > 0 && !framer.stopped()) {
    const uint8_t step = in.Byte();
    if (step == 0x80) {
      const int pending = framer.pending_length();
      in_quiet_time = true;
      quiet_delivered = false;
      const bool result = framer.QuietTimeElapsed();
      in_quiet_time = false;
      FUZZ_CHECK(result == quiet_delivered);
      FUZZ_CHECK(result == (pending > 0 && (!framer.TerminatorFraming() || readtimeout > 0)));
      if (result) FUZZ_CHECK(framer.pending_length() == 0);
    } else {
      const size_t want = (step & 0x80) ? static_cast<size_t>(step & 0x7F) * 64 : step;
      std::string chunk;
      for (size_t i = 0; i < want && in.left() > 0; ++i) chunk += static_cast<char>(in.Byte());
      // The chunk is what the driver holds at the start of the pass.
      const FeedResult pass = framer.BeginPass(static_cast<long>(chunk.size()));
      FUZZ_CHECK((pass == FeedResult::kStop) == framer.stopped());
      if (pass == FeedResult::kStop) break;
      stream.Append(chunk);
      const FeedResult result = framer.Feed(chunk.data(), static_cast<int>(chunk.size()));
      FUZZ_CHECK(result == FeedResult::kGoOn);
    }
    FUZZ_CHECK(PortTable[slot].pending_length.load() == framer.pending_length());
    if (!framer.stopped()) {
      FUZZ_CHECK(framer.pending_length() < kFrameLimit);
      FUZZ_CHECK(framer.ReadAllowance() >= 1 && framer.ReadAllowance() <= kFrameLimit);
    }
  }

  // Records, and what is still held, are the stream itself with "{NUL}" for zeros.
  const std::string& expected = stream.text;
  FUZZ_CHECK(delivered.size() <= expected.size());
  FUZZ_CHECK(expected.compare(0, delivered.size(), delivered) == 0);
  if (framer.stopped()) {
    FUZZ_CHECK(framer.ReadAllowance() == 0);
  } else {
    FUZZ_CHECK(delivered.size() + static_cast<size_t>(framer.pending_length()) ==
               expected.size());
  }
  framer.Clear();
  FUZZ_CHECK(PortTable[slot].pending_length.load() == 0);
  return 0;
}

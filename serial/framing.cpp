#include "serial/framing.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>

#include "core/messages.h"
#include "core/notify.h"
#include "core/text.h"
#include "errors/errorlist.h"
#include "serial/porttable.h"

namespace {

constexpr const char* kParseFailedText = "Error parsing terminator characters for %s";

constexpr const char* kForcedText = "Forced Data Logging!";
constexpr const char* kCheckTerminatorText = "Check 'Terminator' in COM port settings.";
constexpr const char* kTooManyText = "Too many errors, check COM port settings!";
constexpr const char* kCheckSettingsText =
    "Check 'Terminator' , Baud rate, Flow Control in com port settings!";
constexpr const char* kMoreInfoText = "More info: ";
constexpr const char* kSupportNotice =
    "Serimux Help, topic 'COM port settings' (terminator, quiet time and line settings).";

constexpr int kTokenLength = 5;  // "{NUL}"
static_assert(kFrameLimit + kTokenLength < kFrameBufferSize, "a frame must fit with its last token");

bool ContainsTimeout(const std::string& s) {
  std::string upper = s;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.find("TIMEOUT") != std::string::npos;
}

// The code between braces: -1 when it is no decimal number; 0 (appends nothing)
// when empty, so that the dialog's "{}" placeholder left unfilled is no error.
int BracketCode(const std::string& inner) {
  const std::string digits = TrimText(inner);
  if (digits.empty()) return 0;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    value = std::min(value * 10 + (c - '0'), 1000);  // anything above 255 appends nothing
  }
  return value;
}

// False on a malformed text; out gets the bytes in order, not yet cut.
bool ParseTerminator(const char* terminator, std::string& out) {
  std::string text(terminator);
  const size_t quote = text.find('\'');
  if (quote != std::string::npos) text.resize(quote);
  text = TrimText(text);
  if (ContainsTimeout(text)) return true;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '{') {
      out.push_back(text[i]);
      continue;
    }
    const size_t close = text.find('}', i + 1);
    if (close == std::string::npos) return false;
    const int code = BracketCode(text.substr(i + 1, close - i - 1));
    if (code < 0) return false;
    if (code >= 1 && code <= 255) out.push_back(static_cast<char>(code));
    i = close;
  }
  return true;
}

}  // namespace

int SET_ASCII_FROM_BRACKETS(const char* terminator, char* bytes, const char* port_label) {
  memset(bytes, 0, kTerminatorBytesSize);
  bool ok = false;
  std::string parsed;
  try {
    ok = terminator && ParseTerminator(terminator, parsed);
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    std::string text = kParseFailedText;
    text.replace(text.find("%s"), 2, port_label ? port_label : "");
    AddConfigError(text.c_str(), port_label);
    ShowBox(kParseFailedCaption, text.c_str(), kBoxOk | kBoxIconError);
    return 0;
  }
  const int length = std::min<int>(static_cast<int>(parsed.size()), kMaxTerminatorLength);
  memcpy(bytes, parsed.data(), length);
  return length;
}

RecordFramer::RecordFramer(int slot, const char* terminator_bytes, int readtimeout,
                           RecordHandoff handoff)
    : slot_(slot), readtimeout_(readtimeout), handoff_(std::move(handoff)) {
  if (terminator_bytes) {
    terminator_length_ = static_cast<int>(strnlen(terminator_bytes, kMaxTerminatorLength));
    memcpy(terminator_, terminator_bytes, terminator_length_);
  }
  Publish();
}

int RecordFramer::ReadAllowance() const {
  if (stopped_) return 0;
  return std::min(kFrameLimit - length_, kReadBufferSize);
}

FeedResult RecordFramer::BeginPass(long queued) {
  if (stopped_) return FeedResult::kStop;
  // A line whose records keep ending at their terminator is busy, not flooding: the
  // backlog is only the reader being behind, and the next passes catch up with it.
  const bool framed = framed_since_pass_;
  framed_since_pass_ = false;
  if (framed || static_cast<long>(length_) + std::max(queued, 0L) < kBacklogLimit) {
    forced_passes_ = 0;
    return FeedResult::kGoOn;
  }
  StatusLog(kForcedText);
  StatusLog(kCheckTerminatorText);
  if (++forced_passes_ < kForcedDeliveryLimit) return FeedResult::kGoOn;
  StatusLog(std::string(42, '+').c_str());
  StatusLog(kTooManyText);
  StatusLog(kCheckSettingsText);
  StatusLog((std::string(kMoreInfoText) + kSupportNotice).c_str());
  stopped_ = true;
  return FeedResult::kStop;
}

FeedResult RecordFramer::Feed(const char* bytes, int count) {
  if (stopped_) return FeedResult::kStop;
  for (int i = 0; i < count; ++i) {
    if (bytes[i] == '\0') {
      // The dispatch treats the record as zero-terminated text: a raw NUL would
      // silently cut it.
      memcpy(frame_ + length_, kNulToken, kTokenLength);
      length_ += kTokenLength;
      raw_run_ = 0;
    } else {
      frame_[length_++] = bytes[i];
      ++raw_run_;
      if (raw_run_ >= terminator_length_ && terminator_length_ > 0 &&
          memcmp(frame_ + length_ - terminator_length_, terminator_, terminator_length_) == 0) {
        framed_since_pass_ = true;
        Deliver();
        continue;
      }
    }
    // Decided only after the terminator check, so a frame that fills up exactly at
    // its terminator is an ordinary record, and a partial record left over after
    // the records of a read is never pushed out early.
    if (length_ >= kFrameLimit) Deliver();
  }
  frame_[length_] = '\0';
  Publish();
  return FeedResult::kGoOn;
}

bool RecordFramer::QuietTimeElapsed() {
  if (stopped_ || length_ == 0) return false;
  if (TerminatorFraming() && readtimeout_ <= 0) return false;
  Deliver();
  Publish();
  return true;
}

void RecordFramer::Clear() {
  length_ = 0;
  raw_run_ = 0;
  frame_[0] = '\0';
  forced_passes_ = 0;
  framed_since_pass_ = false;
  stopped_ = false;
  Publish();
}

void RecordFramer::Deliver() {
  // State is reset before the hand-off so that a throwing callee cannot get the
  // same record twice; the text itself stays in place until the next byte.
  const int length = length_;
  frame_[length] = '\0';
  length_ = 0;
  raw_run_ = 0;
  ++delivered_;
  if (handoff_) handoff_(frame_, length);
  frame_[0] = '\0';
}

void RecordFramer::Publish() {
  if (slot_ >= 0 && slot_ < kSlotCount) PortTable[slot_].pending_length = length_;
}

/*
 * Fills a port's fixed-size write request, turns it into the text and wire bytes a write thread
 * sends, and words the status lines for refused and finished writes. FillWriteRequest stores the
 * request. PrepareWrite reads it back only up to its first zero, expands it through the current
 * write-text hooks and cuts it to the work size. Only after that do NUL tokens become bytes.
 */
#include "serial/writerequest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "serial/portevents.h"

bool FillWriteRequest(WriteRequest& request, const char* data, int length, int appendCrLf) {
  const int total = length + (appendCrLf == 1 ? 2 : 0);
  // Refuses rather than cuts, with 2047 usable bytes. Length 2045 plus CR LF (total 2047) fits and
  // leaves the last byte zero, while 2046 plus CR LF (2048) returns false before the request is
  // touched.
  if (length < 0 || (length > 0 && !data) || total > kWriteRequestSize - 1) return false;
  memset(request.data, 0, sizeof request.data);
  if (length > 0) memcpy(request.data, data, length);
  if (appendCrLf == 1) {
    request.data[length] = '\r';
    request.data[length + 1] = '\n';
  }
  request.length = total;
  return true;
}

std::string WriteRefusedText(int slot, int length, int appendCrLf) {
  char text[160];
  snprintf(text, sizeof text,
           "Write to COM%d refused: %d bytes requested, at most %d fit in one write.", slot,
           length + (appendCrLf == 1 ? 2 : 0), kWriteRequestSize - 1);
  return text;
}

std::string ExpandWriteText(int slot, const std::string& text) {
  const WriteTextHooks& hooks = CurrentWriteTextHooks();
  // Without an installed hook the text passes through unchanged; NulTokensToBytes falls back the
  // same way.
  return hooks.expand ? hooks.expand(slot, text) : text;
}

std::string NulTokensToBytes(const std::string& text) {
  const WriteTextHooks& hooks = CurrentWriteTextHooks();
  return hooks.zero_tokens_to_bytes ? hooks.zero_tokens_to_bytes(text) : text;
}

PreparedWrite PrepareWrite(int slot, const WriteRequest& request) {
  // strnlen stops at the first zero within the recorded length, so bytes after an embedded zero
  // are not sent.
  const size_t length =
      strnlen(request.data, static_cast<size_t>(std::min(request.length, kWriteRequestSize - 1)));
  PreparedWrite out;
  out.display = ExpandWriteText(slot, std::string(request.data, length));
  // The cut comes after expansion, which can lengthen the text, and before NUL tokens become
  // bytes.
  if (out.display.size() > static_cast<size_t>(kWriteWorkSize - 1))
    out.display.resize(kWriteWorkSize - 1);
  out.bytes = NulTokensToBytes(out.display);
  return out;
}

std::string WriteResultText(int slot, long written, long prepared, long request_length) {
  char text[128];
  if (written == request_length || written == prepared)
    snprintf(text, sizeof text, "Write to COM%d: %ld bytes written", slot, written);
  else
    snprintf(text, sizeof text, "Write to COM%d: %lu bytes written, expecting %lu", slot,
             static_cast<unsigned long>(written), static_cast<unsigned long>(request_length));
  return text;
}

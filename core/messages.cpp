/*
 * Checks the message and caption tables while this file compiles, and at run time fills a
 * message's bracketed detail. A table entry that breaks a rule stops the build instead of reaching
 * users.
 */
#include "core/messages.h"

namespace {
// Byte-for-byte, case-sensitive equality that works in constant evaluation.
constexpr bool SameText(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// The digits of -number, as the text carries them.
constexpr bool NamesItsNumber(const NumberedMessage& m) {
  // Twelve bytes hold the decimal digits of any int.
  char digits[12] = {};
  int n = -m.number, length = 0;
  // Digits come out least significant first: -1012 gives n = 1012 and digits "2101", which are
  // then compared in reverse.
  do digits[length++] = static_cast<char>('0' + n % 10), n /= 10;
  while (n > 0);
  for (const char* p = m.text; *p; ++p) {
    if (*p != '-') continue;
    int i = 0;
    while (i < length && p[1 + i] == digits[length - 1 - i]) ++i;
    // A digit after the match means a longer number, so 1012 is not found inside "-10120".
    if (i == length && !(p[1 + i] >= '0' && p[1 + i] <= '9')) return true;
  }
  return false;
}

// Checked when this file compiles: each text listed once, each naming its own number.
constexpr bool kTableIsSound = [] {
  constexpr size_t count = sizeof kNumberedMessages / sizeof kNumberedMessages[0];
  for (size_t i = 0; i < count; ++i) {
    // Each number must be below zero, as the defining macro makes it, and its text must carry '-'
    // and its digits.
    if (kNumberedMessages[i].number >= 0 || !NamesItsNumber(kNumberedMessages[i])) return false;
    for (size_t j = i + 1; j < count; ++j)
      if (SameText(kNumberedMessages[i].text, kNumberedMessages[j].text)) return false;
  }
  constexpr size_t captions = sizeof kMessageCaptions / sizeof kMessageCaptions[0];
  for (size_t i = 0; i < captions; ++i)
    for (size_t j = i + 1; j < captions; ++j)
      if (SameText(kMessageCaptions[i], kMessageCaptions[j])) return false;
  return true;
}();
static_assert(kTableIsSound, "a message listed twice, or one whose text lacks its number");
}  // namespace

std::string WithDetail(const NumberedMessage& message, const std::string& detail) {
  std::string text = message.text;
  // Only the last ']' counts: "... Failed []" with detail "disk full" becomes "... Failed [disk
  // full]", and "[GetLastError:]" with "5" becomes "[GetLastError:5]".
  const size_t close = text.rfind(']');
  if (close == std::string::npos) return text;
  return text.insert(close, detail);
}

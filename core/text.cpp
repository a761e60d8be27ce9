/*
 * Trims blanks, writes decimal digits without the C library's formatting, and renders a record for
 * the status log, either as text with control characters named or as one number per byte.
 */
#include "core/text.h"

#include <cstdio>

std::string TrimText(const std::string& s, const char* blanks) {
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  const size_t last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

size_t PutDecimal(char* out, long long value, int width) {
  char digits[24];
  size_t count = 0;
  // Negating in unsigned arithmetic also covers the lowest long long, whose magnitude has no
  // signed form.
  unsigned long long magnitude =
      value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  size_t n = 0;
  if (value < 0) out[n++] = '-';
  // The width counts the sign too: -42 at width 5 gives -0042.
  for (size_t used = count + n; used < static_cast<size_t>(width); ++used) out[n++] = '0';
  while (count != 0) out[n++] = digits[--count];
  return n;
}

std::string RenderDataForLog(const std::string& data, int char_translation) {
  std::string out;
  if (char_translation < 1 || char_translation > 3) {
    for (char c : data) {
      switch (c) {
        case '\r': out += "<CR>"; break;
        case '\n': out += "<LF>"; break;
        case '\t': out += "<TAB>"; break;
        case 27: out += "<ESC>"; break;
        default: out += c;
      }
    }
    return out;
  }
  // A leading port tag such as "COM5>" stays readable.
  size_t start = 0;
  if (data.compare(0, 3, "COM") == 0) {
    size_t gt = data.find('>');
    // For COM5>AB in decimal mode the tag ends at index 4, so COM5> is copied and 65 66 follow.
    if (gt != std::string::npos && gt >= 3 && gt <= 9) {
      start = gt + 1;
      out = data.substr(0, start);
    }
  }
  const char* fmt = char_translation == 1 ? "0x%0X " : char_translation == 2 ? "%d " : "%o ";
  // The 2047-byte cap counts from the start of data, the copied tag included.
  size_t end = data.size() < 2047 ? data.size() : 2047;
  for (size_t i = start; i < end; ++i) {
    char item[16];
    snprintf(item, sizeof item, fmt, static_cast<unsigned char>(data[i]));
    out += item;
  }
  return out;
}

#include "core/text.h"

std::string TrimText(const std::string& s, const char* blanks) {
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  const size_t last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

size_t PutDecimal(char* out, long long value, int width) {
  char digits[24];
  size_t count = 0;
  unsigned long long magnitude =
      value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  size_t n = 0;
  if (value < 0) out[n++] = '-';
  for (size_t used = count + n; used < static_cast<size_t>(width); ++used) out[n++] = '0';
  while (count != 0) out[n++] = digits[--count];
  return n;
}

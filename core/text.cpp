#include "core/text.h"

std::string TrimText(const std::string& s, const char* blanks) {
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  const size_t last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

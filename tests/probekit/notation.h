// The notation the Windows probes and their native drivers share for steps and answers.
// Portable: the drivers, built natively, write the probes' steps and read their answers
// with it.
#pragma once
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace probekit {

// How a probe writes bytes on an answer line: \r \n \\ and \xNN for the unprintable.
struct Notation {
  bool tab = true;         // '\t' as \t, else \x09
  bool space = false;      // ' ' as \x20, for answers the driver splits at spaces
  bool upper_hex = false;  // \xE9 rather than \xe9
};
// For answers split at spaces (comprobe's READ): a space is \x20, a tab \x09.
constexpr Notation kSpacesEscaped{false, true, false};
inline std::string Escape(const std::string& bytes, Notation notation = {}) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t' && notation.tab) {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7f || (c == ' ' && notation.space)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, notation.upper_hex ? "\\x%02X" : "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The other way, for bytes a step hands over: \r \n \t \xNN; a backslash before
// anything else stands for that character.
inline std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c == 'r') {
      out += '\r';
    } else if (c == 'n') {
      out += '\n';
    } else if (c == 't') {
      out += '\t';
    } else if (c == 'x' && i + 2 < text.size()) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// "a:b:c" split at sep into at most max_parts parts; the last keeps its separators.
inline std::vector<std::string> Split(const std::string& text, char sep,
                                      size_t max_parts = static_cast<size_t>(-1)) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = parts.size() + 1 < max_parts ? text.find(sep, start) : std::string::npos;
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// The first space-separated word of rest, taken off it.
inline std::string TakeWord(std::string& rest) {
  const size_t sp = rest.find(' ');
  std::string word = rest.substr(0, sp);
  rest = sp == std::string::npos ? "" : rest.substr(sp + 1);
  return word;
}

}  // namespace probekit

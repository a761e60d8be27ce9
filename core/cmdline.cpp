/*
 * Turns the whole command line into switches by matching wildcard patterns against it, so a switch
 * counts anywhere in the line, even inside a longer word.
 */
#include "core/cmdline.h"

bool WildcardMatch(const char* pattern, const char* text) {
  // Iterative matcher with one backtrack point: linear in practice, no recursion depth.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*text) {
    if (*pattern == '*') {
      star = pattern++;
      resume = text;
    } else if (*pattern == '?' || *pattern == *text) {
      ++pattern;
      ++text;
    } else if (star) {
      pattern = star + 1;
      // After a mismatch past a star, the star takes one more text character and matching restarts
      // just after the star; for example "*MIN*" against "XMIN" retries from each later text
      // position.
      text = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

CommandLineSwitches ParseCommandLine(const std::string& command_line) {
  CommandLineSwitches s;
  const char* line = command_line.c_str();
  // Letter case counts: "unload" alone sets nothing, while "UNLOAD" or "uninstall" sets uninstall.
  s.uninstall = WildcardMatch("*UNLOAD*", line) || WildcardMatch("*uninstall*", line);
  s.minimize = WildcardMatch("*MINIMIZE*", line);
  return s;
}

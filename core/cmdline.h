// Command-line switches, matched as wildcard patterns against the whole command line.
#pragma once
#include <string>

// '*' matches any text, '?' one character; letter case is significant.
bool WildcardMatch(const char* pattern, const char* text);

struct CommandLineSwitches {
  bool uninstall = false;  // "*UNLOAD*" or "*uninstall*"
  bool minimize = false;   // "*MINIMIZE*"
};
CommandLineSwitches ParseCommandLine(const std::string& command_line);

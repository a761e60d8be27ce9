// Small text helpers shared by the subsystems. Portable.
#pragma once
#include <string>

// s without leading and trailing characters from blanks.
std::string TrimText(const std::string& s, const char* blanks = " \t\r\n");

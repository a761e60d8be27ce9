// Small text helpers shared by the subsystems. Portable.
#pragma once
#include <cstddef>
#include <string>

// s without leading and trailing characters from blanks.
std::string TrimText(const std::string& s, const char* blanks = " \t\r\n");

// The digits of printf's "%0<width>lld" written at out (no terminating zero): the sign,
// zeros up to the width, the digits. Written by hand: the record path must not go
// through the C library's formatting and its locale. Returns the count written.
size_t PutDecimal(char* out, long long value, int width = 0);

// How a record is shown in the status log; CHAR_TRANSLATION: 0 text, 1 hexadecimal,
// 2 decimal, 3 octal.
std::string RenderDataForLog(const std::string& data, int char_translation);

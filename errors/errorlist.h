// The in-memory error list and the port configuration-error ring. Portable.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct ErrorEntry {
  std::string source;       // at most 255 characters
  std::string description;  // at most 2047 characters
  uint32_t system_error = 0;
  int flag = 0;
  struct tm time = {};
};

constexpr const char* kCatchBlockText = "Function - crash - catch block";

// Adds an entry and shows it as a tray balloon. Never fails, never throws.
void ReportError(const char* source, const char* description, uint32_t system_error, int flag);
// The guard convention's report: ReportError(function, kCatchBlockText, 0, 1).
void ReportCaught(const char* function);
// A copy of the list, in order of arrival.
std::vector<ErrorEntry> ErrorListSnapshot();
void ClearErrorList();  // tests only

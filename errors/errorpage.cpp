#include <cstdarg>
#include <cstdio>

#include "errors/errorlist.h"

namespace {

constexpr size_t kRowBufferSize = 4096;
constexpr const char* kRuleRow = "<tr><td><hr></td></tr>";

// Every row is formatted into a fixed buffer: an overlong row is cut, never rejected.
void AddRow(std::string& page, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AddRow(std::string& page, const char* format, ...) {
  char row[kRowBufferSize];
  va_list args;
  va_start(args, format);
  vsnprintf(row, sizeof row, format, args);
  va_end(args);
  page += row;
}

void AddSourceAndDescription(std::string& page, const char* source, const char* description,
                             unsigned long system_error) {
  AddRow(page, "<tr><td><b>Error Source:</b><br>%s</td></tr>", source);
  AddRow(page, "<tr><td><b>Error Description:</b><br>%s</td></tr>", description);
  AddRow(page, "<tr><td>Last System Error: %lu</td></tr>", system_error);
}

}  // namespace

std::string BuildErrorListPage() {
  std::string page;
  page += "<html><head><title>Error List</title></head>";
  page += "<body>";
  page += "<h1>Error List:</h1>";
  page += "<table border=\"1\" style=\"width: 700px;\">";

  const std::vector<std::string> config_errors = ConfigErrorSlots();
  for (const auto& text : config_errors) {
    AddSourceAndDescription(page, "COM Port Configuration", text.c_str(), 0);
    AddRow(page,
           "<tr><td>Click on COM Port settings and review. Compare settings with device OEM "
           "documentation.</td></tr>");
    AddRow(page, "%s", kRuleRow);
  }

  const std::vector<ErrorEntry> entries = ErrorListSnapshot();
  for (const auto& e : entries) {
    AddSourceAndDescription(page, e.source.c_str(), e.description.c_str(), e.system_error);
    AddRow(page, "<tr><td>Timestamp: YYYY/MM/DD HH:MM:SS = %lu/%lu/%lu %lu:%lu:%lu</td></tr>",
           static_cast<unsigned long>(e.time.tm_year + 1900),
           static_cast<unsigned long>(e.time.tm_mon + 1),
           static_cast<unsigned long>(e.time.tm_mday), static_cast<unsigned long>(e.time.tm_hour),
           static_cast<unsigned long>(e.time.tm_min), static_cast<unsigned long>(e.time.tm_sec));
    AddRow(page, "%s", kRuleRow);
  }

  if (entries.empty() && config_errors.empty())
    AddRow(page, "<tr><td>No Errors Detected!</td></tr>");

  AddRow(page, "%s", kRuleRow);
  page += "</table>";
  page += "</body>";
  page += "</html>";
  return page;
}

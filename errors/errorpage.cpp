#include <cstdarg>
#include <cstdio>
#include <cstring>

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

const char* Entity(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    default: return nullptr;
  }
}

// Error texts come from devices, drivers and the configuration: shown as text, never
// as markup. The result is at most `room` characters and is cut before an entity that
// would not fit whole, so the row cut can never leave a broken "&am" behind.
std::string EscapeWithin(const std::string& text, size_t room) {
  std::string out;
  for (char c : text) {
    const char* entity = Entity(c);
    const size_t length = entity ? strlen(entity) : 1;
    if (out.size() + length > room) break;
    if (entity)
      out += entity;
    else
      out += c;
  }
  return out;
}

// One row around one error text: the text is cut, the row's own markup never is.
void AddTextRow(std::string& page, const char* head, const std::string& text, const char* tail) {
  const size_t fixed = strlen(head) + strlen(tail);
  const size_t room = kRowBufferSize - 1 > fixed ? kRowBufferSize - 1 - fixed : 0;
  AddRow(page, "%s%s%s", head, EscapeWithin(text, room).c_str(), tail);
}

void AddSourceAndDescription(std::string& page, const std::string& source,
                             const std::string& description, unsigned long system_error) {
  AddTextRow(page, "<tr><td><b>Error Source:</b><br>", source, "</td></tr>");
  AddTextRow(page, "<tr><td><b>Error Description:</b><br>", description, "</td></tr>");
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
    AddSourceAndDescription(page, "COM Port Configuration", text, 0);
    AddRow(page,
           "<tr><td>Click on COM Port settings and review. Compare settings with device OEM "
           "documentation.</td></tr>");
    AddRow(page, "%s", kRuleRow);
  }

  const std::vector<ErrorEntry> entries = ErrorListSnapshot();
  for (const auto& e : entries) {
    AddSourceAndDescription(page, e.source, e.description, e.system_error);
    AddRow(page, "<tr><td>Timestamp: YYYY/MM/DD HH:MM:SS = %lu/%lu/%lu %lu:%lu:%lu</td></tr>",
           static_cast<unsigned long>(e.time.tm_year + 1900),
           static_cast<unsigned long>(e.time.tm_mon + 1),
           static_cast<unsigned long>(e.time.tm_mday), static_cast<unsigned long>(e.time.tm_hour),
           static_cast<unsigned long>(e.time.tm_min), static_cast<unsigned long>(e.time.tm_sec));
    AddRow(page, "%s", kRuleRow);
  }

  if (entries.empty() && config_errors.empty())
    AddRow(page, "<tr><td>No Errors Detected!</td></tr>");
  if (const size_t unlisted = UnlistedErrorCount())
    AddRow(page, "<tr><td>%lu more errors were reported and not listed.</td></tr>",
           static_cast<unsigned long>(unlisted));

  AddRow(page, "%s", kRuleRow);
  page += "</table>";
  page += "</body>";
  page += "</html>";
  return page;
}

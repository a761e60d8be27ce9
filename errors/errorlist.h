// The in-memory error list, the port configuration-error ring and the page that
// shows both. Portable: the platform actions (showing the terminal window, pumping
// messages) are hooks that the Win32 start-up fills.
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
constexpr const char* kErrorBalloonTitle = "Serimux Vidozive";
constexpr const char* kRuntimeErrorSource = "runtime error";

// Adds an entry and shows it as a tray balloon. Never fails, never throws.
void ReportError(const char* source, const char* description, uint32_t system_error, int flag);
// The guard convention's report: ReportError(function, kCatchBlockText, 0, 1).
void ReportCaught(const char* function);
// The list keeps its first kMaxErrorEntries entries; later ones are only counted.
constexpr size_t kMaxErrorEntries = 5000;
// A copy of the list, in order of arrival.
std::vector<ErrorEntry> ErrorListSnapshot();
// Errors reported after the list was full.
size_t UnlistedErrorCount();
void ClearErrorList();  // tests only

// Adds a "runtime error" entry, echoes it to the status log, reminds the user through
// a balloon when reminders are on, and brings the terminal window up unless the
// program is closing.
void ReportRuntimeError(const char* text);
// Reminders are on while the user has not opened the list and more than 5 errors are
// listed, or while the reminder flag is set.
bool BalloonRemindersOn();
void SetErrorReminder(bool on);
void MarkErrorListOpened();  // the user has seen the list
void ResetErrorReminders();  // tests only: list not opened, flag clear

// The port configuration-error ring: 31 slots of 1024 bytes, the newest overwrites
// the oldest.
constexpr int kConfigErrorSlots = 31;
constexpr int kConfigErrorSize = 1024;
constexpr int kConfigErrorTextMax = 1000;
// source may be null: the slot then holds text alone.
void AddConfigError(const char* text, const char* source);
// The non-empty slots in slot order (the order the page lists them).
std::vector<std::string> ConfigErrorSlots();
// Writes the stored texts to the status log, oldest first, then pumps messages for
// about a second so that the user sees them before anything else happens.
void ReplayConfigErrors();
void ClearConfigErrors();  // tests only

// The error-list page: configuration errors, then every entry, as HTML.
std::string BuildErrorListPage();

// Platform actions, set once at start-up; null hooks do nothing.
using ErrorHook = void (*)();
// Posts command 1001 (show the terminal window) to the main window.
void SetShowTerminalHook(ErrorHook hook);
// Pumps the calling thread's pending window messages once.
void SetMessagePumpHook(ErrorHook hook);

#include "errors/errorlist.h"

#include <atomic>
#include <mutex>

#include "core/globals.h"
#include "core/notify.h"

namespace {
std::mutex g_mutex;
std::vector<ErrorEntry> g_errors;
size_t g_unlisted = 0;  // entries that found the list full

std::atomic<bool> g_list_opened{false};
std::atomic<bool> g_reminder_flag{false};
std::atomic<ErrorHook> g_show_terminal{nullptr};

constexpr size_t kMoreThanErrorsForReminder = 5;
constexpr const char* kReminderBalloon =
    "Error encountered! See Serimux Terminal -> Help -> Show Errors";
constexpr const char* kReminderStatus = "See Serimux Terminal -> Help -> Show Errors for more info";
constexpr const char* kLogFailedStatus = "Program error, failed to log error";

ErrorEntry MakeEntry(const char* source, const char* description, uint32_t system_error, int flag) {
  ErrorEntry e;
  e.source = std::string(source ? source : "").substr(0, 255);
  e.description = std::string(description ? description : "").substr(0, 2047);
  e.system_error = system_error;
  e.flag = flag;
  time_t now = time(nullptr);
#ifdef _WIN32
  localtime_s(&e.time, &now);
#else
  localtime_r(&now, &e.time);
#endif
  return e;
}

void Append(ErrorEntry e) {
  TraceErrorEntry(e.source.c_str(), e.description.c_str());
  std::lock_guard<std::mutex> lock(g_mutex);
  // The first errors are kept, they are the likeliest causes; a fault that repeats for
  // days (a file name with the second in it, in a folder that cannot be written) must
  // not grow the list until memory runs out.
  if (g_errors.size() >= kMaxErrorEntries) {
    ++g_unlisted;
    return;
  }
  g_errors.push_back(std::move(e));
}

size_t ErrorCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_errors.size();
}
}  // namespace

void ReportError(const char* source, const char* description, uint32_t system_error, int flag) {
  try {
    ErrorEntry e = MakeEntry(source, description, system_error, flag);
    std::string balloon =
        e.source + "\n\n" + "Click Help - Error Logs for more info." + "\n\n" + e.description;
    ShowBalloon(kErrorBalloonTitle, balloon.c_str(), 10000, BalloonIcon::Error);
    Append(std::move(e));
  } catch (...) {
    // Reporting must never become a failure of its own.
  }
}

void ReportCaught(const char* function) { ReportError(function, kCatchBlockText, 0, 1); }

std::vector<ErrorEntry> ErrorListSnapshot() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_errors;
}

void ClearErrorList() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_errors.clear();
  g_unlisted = 0;
}

size_t UnlistedErrorCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_unlisted;
}

bool BalloonRemindersOn() {
  return (!g_list_opened.load() && ErrorCount() > kMoreThanErrorsForReminder) ||
         g_reminder_flag.load();
}

void SetErrorReminder(bool on) { g_reminder_flag.store(on); }
void MarkErrorListOpened() { g_list_opened.store(true); }
void ResetErrorReminders() {
  g_list_opened.store(false);
  g_reminder_flag.store(false);
}

void ReportRuntimeError(const char* text) {
  try {
    try {
      Append(MakeEntry(kRuntimeErrorSource, text, 0, 0));
    } catch (...) {
      StatusLog(kLogFailedStatus);
    }
    StatusLog(text);
    if (BalloonRemindersOn()) {
      ShowBalloon(kErrorBalloonTitle, kReminderBalloon, 10000, BalloonIcon::Error);
      StatusLog(kReminderStatus);
    }
    if (!closing.load()) {
      if (ErrorHook show = g_show_terminal.load()) show();
    }
  } catch (...) {
    // Reporting must never become a failure of its own.
  }
}

void SetShowTerminalHook(ErrorHook hook) { g_show_terminal.store(hook); }

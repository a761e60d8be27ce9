#include "errors/errorlist.h"

#include <mutex>

#include "core/notify.h"

namespace {
std::mutex g_mutex;
std::vector<ErrorEntry> g_errors;
}  // namespace

void ReportError(const char* source, const char* description, uint32_t system_error, int flag) {
  try {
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
    std::string balloon =
        e.source + "\n\n" + "Click Help - Error Logs for more info." + "\n\n" + e.description;
    ShowBalloon("Serimux Vidozive", balloon.c_str(), 10000, BalloonIcon::Error);
    TraceErrorEntry(e.source.c_str(), e.description.c_str());
    std::lock_guard<std::mutex> lock(g_mutex);
    g_errors.push_back(std::move(e));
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
}

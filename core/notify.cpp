#include "core/notify.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {
std::atomic<NotifySink*> g_sink{nullptr};
std::atomic<bool> g_unattended{false};
// How long an unattended box of one caption stays up; set once at start.
std::string g_box_wait_caption;
int g_box_wait_ms = 0;
std::mutex g_trace_mutex;
FILE* g_trace = nullptr;

std::atomic<bool> g_tracing{false};  // lets callers skip escaping when nothing is traced

void TraceLine(const char* kind, const std::string& body) {
  std::lock_guard<std::mutex> lock(g_trace_mutex);
  if (!g_trace) return;
  std::string line = std::string(kind) + " " + body + "\n";
  fwrite(line.data(), 1, line.size(), g_trace);
  fflush(g_trace);
}

std::string Safe(const char* s) { return s ? std::string(s) : std::string(); }
}  // namespace

void SetNotifySink(NotifySink* sink) { g_sink.store(sink); }
NotifySink* GetNotifySink() { return g_sink.load(); }
void SetUnattended(bool on) { g_unattended.store(on); }
bool IsUnattended() { return g_unattended.load(); }

bool OpenTrace(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_trace_mutex);
  if (g_trace) fclose(g_trace);
  g_trace = fopen(path.c_str(), "ab");
  g_tracing = g_trace != nullptr;
  return g_trace != nullptr;
}

void CloseTrace() {
  std::lock_guard<std::mutex> lock(g_trace_mutex);
  if (g_trace) fclose(g_trace);
  g_trace = nullptr;
  g_tracing = false;
}

void ConfigureNotifyFromEnvironment() {
  const char* unattended = getenv("SERIMUX_UNATTENDED");
  if (unattended && *unattended && std::string(unattended) != "0") SetUnattended(true);
  const char* trace = getenv("SERIMUX_TRACE");
  if (trace && *trace) OpenTrace(trace);
  // Unattended runs answer each box at once; a test that needs the boxes of one caption
  // to stay up for a while (the user reading them) names them and how long, up to a
  // minute: "CAPTION:MS".
  const char* box_wait = getenv("SERIMUX_BOX_WAIT");
  if (box_wait && *box_wait) {
    const std::string spec = box_wait;
    const size_t colon = spec.rfind(':');
    if (colon != std::string::npos) {
      g_box_wait_caption = spec.substr(0, colon);
      g_box_wait_ms = std::min(std::max(atoi(spec.c_str() + colon + 1), 0), 60000);
    }
  }
}

std::string TraceEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

int DefaultBoxAnswer(unsigned style) {
  const unsigned buttons = style & 0xF;
  const int which = (style & kBoxDefButton3) ? 3 : (style & kBoxDefButton2) ? 2 : 1;
  static const int kAnswers[][3] = {
      {kIdOk, kIdOk, kIdOk},              // OK
      {kIdOk, kIdCancel, kIdCancel},      // OK/Cancel
      {kIdAbort, kIdRetry, kIdIgnore},    // Abort/Retry/Ignore
      {kIdYes, kIdNo, kIdCancel},         // Yes/No/Cancel
      {kIdYes, kIdNo, kIdNo},             // Yes/No
      {kIdRetry, kIdCancel, kIdCancel},   // Retry/Cancel
  };
  if (buttons > 5) return kIdOk;
  return kAnswers[buttons][which - 1];
}

void StatusLog(const char* text) {
  // Nobody to tell: no copy of the line (the filter chain writes several per record).
  if (!g_tracing && !g_sink.load()) return;
  std::string s = Safe(text);
  if (g_tracing) TraceLine("STATUS", TraceEscape(s));
  if (NotifySink* sink = g_sink.load()) sink->StatusLine(s);
}

int ShowBox(const char* caption, const char* text, unsigned style) {
  std::string c = Safe(caption), t = Safe(text);
  TraceLine("BOX", TraceEscape(c) + "|" + TraceEscape(t));
  NotifySink* sink = g_sink.load();
  if (g_unattended.load() || !sink) {
    if (g_box_wait_ms > 0 && c == g_box_wait_caption)
      std::this_thread::sleep_for(std::chrono::milliseconds(g_box_wait_ms));
    return DefaultBoxAnswer(style);
  }
  return sink->Box(c, t, style);
}

void ShowBalloon(const char* title, const char* text, unsigned timeout_ms, BalloonIcon icon) {
  std::string ti = Safe(title), te = Safe(text);
  TraceLine("BALLOON", TraceEscape(ti) + "|" + TraceEscape(te));
  if (NotifySink* sink = g_sink.load()) sink->Balloon(ti, te, timeout_ms, icon);
}

void TraceErrorEntry(const char* source, const char* description) {
  TraceLine("ERROR", TraceEscape(Safe(source)) + "|" + TraceEscape(Safe(description)));
}

void TraceEvent(const char* kind, const std::string& body) { TraceLine(kind, TraceEscape(body)); }

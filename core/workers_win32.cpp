#include "core/workers_win32.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/notify.h"
#include "core/porttable.h"
#include "serial/writer.h"
#include "ui/mainwindow_win32.h"

GlobalObjects g_objects;

namespace {
struct Worker {
  std::string name;
  HANDLE thread;
};
std::mutex g_workers_mutex;
std::vector<Worker> g_workers;

std::mutex g_event_mutex;
EventRequest g_event_request;
std::atomic<int> g_parallel_code{-1};
std::atomic<int> g_parallel_busy{0};

DWORD WINAPI WorkerEntry(LPVOID arg) {
  auto* body = static_cast<std::function<void()>*>(arg);
  (*body)();
  delete body;
  return 0;
}
}  // namespace

void CloseAndClear(HANDLE& h) {
  if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  h = nullptr;
}

void PulseStopEvent() {
  if (g_objects.stop_event) PulseEvent(g_objects.stop_event);
}

HANDLE StartWorker(const char* name, std::function<void()> body) {
  auto* heap_body = new std::function<void()>(std::move(body));
  HANDLE h = CreateThread(nullptr, 0, WorkerEntry, heap_body, 0, nullptr);
  if (!h) {
    DWORD err = GetLastError();
    delete heap_body;
    SetLastError(err);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_workers_mutex);
  g_workers.push_back({name, h});
  return h;
}

int WaitForWorkers(DWORD timeout_ms) {
  std::vector<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(g_workers_mutex);
    workers = g_workers;
  }
  DWORD deadline = GetTickCount() + timeout_ms;
  int running = 0;
  for (const Worker& w : workers) {
    DWORD now = GetTickCount();
    DWORD left = static_cast<LONG>(deadline - now) > 0 ? deadline - now : 0;
    if (WaitForSingleObject(w.thread, left) != WAIT_OBJECT_0) ++running;
  }
  return running;
}

std::string RunningWorkerNames() {
  std::lock_guard<std::mutex> lock(g_workers_mutex);
  std::string names;
  for (const Worker& w : g_workers) {
    if (WaitForSingleObject(w.thread, 0) != WAIT_OBJECT_0) names += (names.empty() ? "" : ", ") + w.name;
  }
  return names;
}

void QueueEventRequest(const EventRequest& request) {
  {
    std::lock_guard<std::mutex> lock(g_event_mutex);
    g_event_request = request;
  }
  if (g_objects.send_event) SetEvent(g_objects.send_event);
}

void QueueParallelRequest(int code) {
  if (!IsTerminalWindowOpen()) return;
  // The previous request gets up to 2000 rounds of 2 ms to finish.
  for (int i = 0; i < 2000 && g_parallel_busy.load(); ++i) Sleep(2);
  g_parallel_busy = 1;
  g_parallel_code = code;
  if (g_objects.paralel_event) SetEvent(g_objects.paralel_event);
}

void ParallelControlThread() {
  for (;;) {
    // Bounded wait: the event handle may be closed by the Exit command before we see it.
    DWORD w = WaitForSingleObject(g_objects.paralel_event, 500);
    if (exit_flag.load()) break;
    if (w != WAIT_OBJECT_0) continue;
    int code = g_parallel_code.exchange(-1);
    if (code == 0) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    } else if (code > 0 && code != 500) {
      FlashActivityIndicator(code, 50);
    }
    g_parallel_busy = 0;
  }
}

void EventThread() {
  for (;;) {
    DWORD w = WaitForSingleObject(g_objects.send_event, 500);
    if (exit_flag.load()) break;
    if (w != WAIT_OBJECT_0) continue;
    EventRequest request;
    {
      std::lock_guard<std::mutex> lock(g_event_mutex);
      request = g_event_request;
      g_event_request.code = 0;
    }
    if (request.code == 98) break;
    if (request.code == 20) {
      Sleep(400);
      PostMessageA(MainWindow(), WM_COMMAND, kCmdExit, 0);
    } else if (request.code == 3) {
      HANDLE port = IsValidSlot(request.slot) ? PortTable[request.slot].port_handle : nullptr;
      if (port && port != INVALID_HANDLE_VALUE) EscapeCommFunction(port, request.line_function);
    } else if (request.code == 50) {
      std::string text(request.text, strnlen(request.text, sizeof request.text));
      const size_t end = text.find("::>");
      if (end != std::string::npos) text.resize(end);
      SMX_WriteWaitComData(request.slot, text.c_str(), static_cast<int>(text.size()), 0);
    } else if (request.code == 99) {
      SendFileToPort(request.slot, request.text);
    }
  }
}

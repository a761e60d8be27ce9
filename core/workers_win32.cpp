#include "core/workers_win32.h"

#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/globals.h"
#include "core/handle_win32.h"
#include "core/notify.h"

GlobalObjects g_objects;

namespace {
struct Worker {
  std::string name;
  UniqueHandle thread;
};
std::mutex g_workers_mutex;
std::vector<Worker> g_workers;

ParallelControlHooks g_parallel_hooks;
std::atomic<int> g_parallel_code{-1};
std::atomic<int> g_parallel_busy{0};

bool HasEnded(const Worker& w) { return WaitForSingleObject(w.thread.get(), 0) == WAIT_OBJECT_0; }

// Closes and drops every ended worker but the newest of each name. A caller may keep
// the handle StartWorker gave it for the one thread of a kind (the parallel-control
// thread in g_objects) and look at it after the thread ended; a later thread of the
// same name replaces it. Names are per kind and slot, so the
// registry holds a bounded number of ended workers instead of every thread the run
// has started (a client looping [RELOAD] starts new command threads without end).
// Called with g_workers_mutex held.
void PruneEndedWorkers() {
  std::set<std::string> newer;
  std::vector<Worker> kept;
  kept.reserve(g_workers.size());
  for (auto it = g_workers.rbegin(); it != g_workers.rend(); ++it) {
    const bool has_newer = !newer.insert(it->name).second;
    if (has_newer && HasEnded(*it)) continue;  // dropped, and its handle closed
    kept.push_back(std::move(*it));
  }
  g_workers.assign(std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
}

DWORD WINAPI WorkerEntry(LPVOID arg) {
  auto* body = static_cast<std::function<void()>*>(arg);
  (*body)();
  delete body;
  return 0;
}
}  // namespace

void CloseAndClear(HANDLE& h) { UniqueHandle closing(std::exchange(h, nullptr)); }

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
  g_workers.push_back({name ? name : "", UniqueHandle(h)});
  PruneEndedWorkers();
  return h;
}

int WaitForWorkers(DWORD timeout_ms) {
  // The waits run without the lock, on copies of the handles: a worker started meanwhile
  // may prune the registry and close its own handles of ended workers.
  std::vector<UniqueHandle> running_threads;
  {
    std::lock_guard<std::mutex> lock(g_workers_mutex);
    PruneEndedWorkers();
    for (const Worker& w : g_workers) {
      if (HasEnded(w)) continue;
      HANDLE copy = nullptr;
      if (DuplicateHandle(GetCurrentProcess(), w.thread.get(), GetCurrentProcess(), &copy, SYNCHRONIZE,
                          FALSE, 0))
        running_threads.emplace_back(copy);
    }
  }
  DWORD deadline = GetTickCount() + timeout_ms;
  int running = 0;
  for (UniqueHandle& thread : running_threads) {
    DWORD now = GetTickCount();
    DWORD left = static_cast<LONG>(deadline - now) > 0 ? deadline - now : 0;
    if (WaitForSingleObject(thread.get(), left) != WAIT_OBJECT_0) ++running;
    thread.reset();
  }
  return running;
}

std::string RunningWorkerNames() {
  std::lock_guard<std::mutex> lock(g_workers_mutex);
  PruneEndedWorkers();
  std::string names;
  for (const Worker& w : g_workers) {
    if (!HasEnded(w)) names += (names.empty() ? "" : ", ") + w.name;
  }
  return names;
}

void SetParallelControlHooks(ParallelControlHooks hooks) { g_parallel_hooks = std::move(hooks); }

bool QueueParallelRequest(int code) {
  if (!g_parallel_hooks.terminal_open || !g_parallel_hooks.terminal_open()) return false;
  // Never waits for the request before: it may be an about window the user leaves open,
  // and a reader asking for its light must not stall for it. A light that cannot flash
  // now is lit already or will be by the next read.
  int idle = 0;
  if (!g_parallel_busy.compare_exchange_strong(idle, 1)) return false;
  g_parallel_code = code;
  if (!g_objects.paralel_event || !SetEvent(g_objects.paralel_event)) {
    g_parallel_busy = 0;
    return false;
  }
  return true;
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
    } else if (code == kParallelAbout) {
      TraceEvent("PARALLEL", "about window");
      if (g_parallel_hooks.about) g_parallel_hooks.about();
    } else if (code > 0) {
      if (g_parallel_hooks.flash) g_parallel_hooks.flash(code);
    }
    g_parallel_busy = 0;
  }
}

#include "core/pump_win32.h"

#include <atomic>
#include <mutex>

namespace {

thread_local int t_depth = 0;
// A WM_QUIT met by a pump of this thread, to be posted again by its outermost pump.
thread_local bool t_quit_seen = false;
thread_local int t_quit_code = 0;
// An exit asked for inside a pump of this thread.
thread_local bool t_exit_deferred = false;

std::mutex g_hook_lock;
std::function<void()> g_deferred_exit;

void OutermostEnded() {
  if (t_quit_seen) {
    t_quit_seen = false;
    PostQuitMessage(t_quit_code);
  }
  if (t_exit_deferred) {
    t_exit_deferred = false;
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(g_hook_lock);
      hook = g_deferred_exit;
    }
    if (hook) hook();
  }
}

}  // namespace

NestedPump::NestedPump() { ++t_depth; }

NestedPump::~NestedPump() {
  if (--t_depth == 0) OutermostEnded();
}

bool DeferExitWhileNested() {
  if (t_depth == 0) return false;
  t_exit_deferred = true;
  return true;
}

void SetDeferredExitHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(g_hook_lock);
  g_deferred_exit = std::move(hook);
}

void EnterModalLoop() { ++t_depth; }

void LeaveModalLoop() {
  if (t_depth > 0 && --t_depth == 0) OutermostEnded();
}

void PumpThreadMessages() {
  const NestedPump pump;
  if (t_quit_seen) return;  // the thread is ending: nothing more is dispatched
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      t_quit_seen = true;
      t_quit_code = static_cast<int>(msg.wParam);
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

DWORD WaitPumping(HANDLE h, DWORD timeout_ms) {
  const NestedPump pump;
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeout_ms) return WAIT_TIMEOUT;
    // After a WM_QUIT only the handle is waited for: the queue is left alone.
    const DWORD w = t_quit_seen ? WaitForSingleObject(h, timeout_ms - elapsed)
                                : MsgWaitForMultipleObjects(1, &h, FALSE, timeout_ms - elapsed, QS_ALLINPUT);
    if (w != WAIT_OBJECT_0 + 1 || t_quit_seen) return w;
    PumpThreadMessages();
  }
}

void SleepPumping(DWORD ms) {
  const NestedPump pump;
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= ms) return;
    if (t_quit_seen) {
      Sleep(ms - elapsed);
      return;
    }
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - elapsed, QS_ALLINPUT) == WAIT_OBJECT_0)
      PumpThreadMessages();
  }
}

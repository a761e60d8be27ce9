// SMXHookDLL: keeps the keys of captured keyboard devices from the focused application.
//
// How a key is decided. Windows hands every key first to the low-level keyboard hooks,
// and raw input (WM_INPUT) tells the program which device the key came from; the hook
// itself never learns the device. The hook runs on a thread of this library, never on the
// program's window thread, so that the window thread can read the key's WM_INPUT while
// the hook waits: for each key-down the hook waits up to kDecisionMs for the program's
// verdict on it, FilterNextChar (a captured device's key: withheld, and its key-up with
// it) or NotFilterNextChar (any other key: let through); Verdict names the key it is for.
// Verdicts are taken oldest first and only while they are fresh (kFreshMs); one named for
// another key is dropped when a key is decided, so a verdict that came for a key the hook
// never held (the program's own typing while monitoring was paused) cannot decide a later
// one. When no verdict comes in time the key goes
// through: a user's key is never swallowed by a late decision; the record is still made.
// The verdict still owed for it is dropped when it comes, so it cannot decide the next.
// Nothing waits while monitoring is paused or no device is captured.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/handle_win32.h"

namespace {

constexpr DWORD kDecisionMs = 200;
constexpr DWORD kFreshMs = 500;

struct Verdict {
  bool withhold;
  DWORD tick;
  unsigned vk;  // the key it is for (Shift, Ctrl and Alt as either side); 0: any
};

// Raw input names the modifiers without their side, the hook with it.
unsigned Sideless(unsigned vk) {
  switch (vk) {
    case VK_LSHIFT: case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL: case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU: case VK_RMENU: return VK_MENU;
    default: return vk;
  }
}

std::mutex g_lock;
std::condition_variable g_decided;
std::deque<Verdict> g_verdicts;
int g_owed = 0;         // verdicts of keys already let through for want of one
DWORD g_owed_tick = 0;
bool g_withheld_down[256] = {};  // key-downs withheld: their key-ups are withheld too
std::atomic<int> g_paused{0};
std::atomic<int> g_captured{0};
std::atomic<int> g_withheld_count{0};
std::atomic<int> g_work_mode{0};
HMODULE g_module = nullptr;
UniqueHandle g_thread;
DWORD g_thread_id = 0;
HHOOK g_hook = nullptr;

void PushVerdict(bool withhold, unsigned vk) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    const DWORD now = GetTickCount();
    if (g_owed > 0 && now - g_owed_tick > kFreshMs) g_owed = 0;
    if (g_owed > 0) {
      --g_owed;  // the late verdict of a key that went through
    } else {
      while (!g_verdicts.empty() && now - g_verdicts.front().tick > kFreshMs) g_verdicts.pop_front();
      g_verdicts.push_back({withhold, now, Sideless(vk & 0xFF)});
    }
  }
  g_decided.notify_all();
}

// The verdict on the key-down of vk the hook holds; false (let through) when none came
// in time.
bool Withhold(unsigned vk) {
  std::unique_lock<std::mutex> lock(g_lock);
  const DWORD start = GetTickCount();
  vk = Sideless(vk);
  for (;;) {
    const DWORD now = GetTickCount();
    // Stale ones, and those for another key, go.
    while (!g_verdicts.empty() && (now - g_verdicts.front().tick > kFreshMs ||
                                   (g_verdicts.front().vk != 0 && g_verdicts.front().vk != vk)))
      g_verdicts.pop_front();
    if (!g_verdicts.empty()) {
      const bool withhold = g_verdicts.front().withhold;
      g_verdicts.pop_front();
      return withhold;
    }
    const DWORD waited = now - start;
    if (waited >= kDecisionMs) {
      ++g_owed;
      g_owed_tick = now;
      return false;
    }
    g_decided.wait_for(lock, std::chrono::milliseconds(kDecisionMs - waited));
  }
}

LRESULT CALLBACK KeyboardProc(int code, WPARAM wp, LPARAM lp) {
  if (code == HC_ACTION && !g_paused.load() && g_captured.load() > 0) {
    const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lp);
    const unsigned vk = key->vkCode & 0xFF;
    const bool up = (key->flags & LLKHF_UP) != 0;
    bool withhold;
    if (up) {
      withhold = g_withheld_down[vk];
      g_withheld_down[vk] = false;
    } else {
      withhold = key->vkCode <= 254 && Withhold(vk);
      g_withheld_down[vk] = withhold;
    }
    if (withhold) {
      ++g_withheld_count;
      return 1;
    }
  }
  return CallNextHookEx(g_hook, code, wp, lp);
}

DWORD WINAPI HookThread(LPVOID ready) {
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, for WM_QUIT
  g_hook = SetWindowsHookExA(WH_KEYBOARD_LL, KeyboardProc, g_module, 0);
  SetEvent(static_cast<HANDLE>(ready));
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  if (g_hook) UnhookWindowsHookEx(g_hook);
  g_hook = nullptr;
  return 0;
}

}  // namespace

extern "C" {

__declspec(dllexport) void SetHook() {
  if (g_thread) return;
  UniqueHandle ready(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  g_thread.reset(CreateThread(nullptr, 0, HookThread, ready.get(), 0, &g_thread_id));
  if (g_thread) WaitForSingleObject(ready.get(), 5000);
}

__declspec(dllexport) void RemoveHook() {
  if (!g_thread) return;
  PostThreadMessageA(g_thread_id, WM_QUIT, 0, 0);
  WaitForSingleObject(g_thread.get(), 5000);
  g_thread.reset();
  g_captured = 0;
}

__declspec(dllexport) void FilterNextChar() { PushVerdict(true, 0); }
__declspec(dllexport) void NotFilterNextChar() { PushVerdict(false, 0); }
// The verdict on the key-down of vk: withheld (nonzero) or let through.
__declspec(dllexport) void Verdict(int withhold, unsigned vk) { PushVerdict(withhold != 0, vk); }
__declspec(dllexport) void PauseMonitoring() { g_paused = 1; }
__declspec(dllexport) void ResumeMonitoring() { g_paused = 0; }
__declspec(dllexport) void KeyboardAdded() { ++g_captured; }
__declspec(dllexport) void KeyboardRemoved() {
  if (g_captured.load() > 0) --g_captured;
}
// How many keys were withheld so far.
__declspec(dllexport) int GetBrojac() { return g_withheld_count.load(); }
__declspec(dllexport) void Lock() {}
__declspec(dllexport) void UnLock() {}
__declspec(dllexport) void GetCallInfo() {}
__declspec(dllexport) void SetWorkMode() {}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  return TRUE;
}

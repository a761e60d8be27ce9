#include "kbdcapture/capture_win32.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/devicelist.h"
#include "core/globals.h"
#include "core/handle_win32.h"
#include "core/notify.h"
#include "core/platform_win32.h"
#include "core/portrecord.h"
#include "errors/errorlist.h"
#include "kbdcapture/devices_win32.h"
#include "kbdcapture/fakedevices_win32.h"
#include "kbdcapture/keyframing.h"
#include "pipeline/dispatch.h"
#include "pipeline/filters.h"
#include "serial/framing.h"
#include "serial/portevents.h"
#include "serial/porttable.h"
#include "serial/serial_win32.h"
#include "store/settings.h"

namespace {

constexpr DWORD kWorkerEndWaitMs = 2000;

// The character of a key with the device's own key state.
int TranslateKey(unsigned vk, unsigned scan, const unsigned char state[256]) {
  if (scan == 0) scan = MapVirtualKeyA(vk, MAPVK_VK_TO_VSC);
  WORD out = 0;
  BYTE keys[256];
  memcpy(keys, state, sizeof keys);
  if (ToAscii(vk, scan, keys, &out, 0) != 1) return -1;
  return out & 0xFF;
}

// One captured device: its slot's configuration and the worker that waits for its quiet
// time and hands its finished records to the dispatch.
struct Capture {
  int slot = 0;
  uintptr_t device = 0;
  PortRecord record;
  int quiet_ms = 0;
  UniqueHandle stop{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  UniqueHandle key{CreateEventA(nullptr, FALSE, FALSE, nullptr)};
  UniqueHandle records{CreateEventA(nullptr, FALSE, FALSE, nullptr)};
  UniqueHandle thread;
};

// SMXHookDLL while capture is on: it keeps the captured devices' keys from the focused
// application. Without it the records are still made, and the keys also go on.
struct HookLibrary {
  HMODULE module = nullptr;
  using Call = void (*)();
  Call remove = nullptr, filter = nullptr, pass = nullptr, pause = nullptr, resume = nullptr,
       added = nullptr, removed = nullptr;
  int (*count)() = nullptr;
  void (*verdict)(int withhold, unsigned vk) = nullptr;
};

template <typename F>
F Entry(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

void HookCall(HookLibrary::Call call) {
  if (call) call();
}

// Everything capture keeps, one for the program.
struct KeyboardCaptureManager {
  HWND window = nullptr;  // the main window: device arrivals and removals go to it
  std::atomic<int> paused{0};
  // The last pause, in ticks: keys the program typed meanwhile reach the window thread
  // as WM_INPUT only later, when capture may already run again.
  std::atomic<DWORD> paused_at{0}, resumed_at{0};
  std::atomic<bool> pause_seen{false};
  HookLibrary hook;
  std::atomic<int> brojac{-1};  // the hook's key count when capture last paused or resumed
  KeyFraming framing{TranslateKey};
  std::mutex captures_lock;
  std::map<int, std::shared_ptr<Capture>> captures;  // by slot
};
KeyboardCaptureManager g_manager;

// The hook's verdict on the key-down of vk it holds.
void HookVerdict(bool withhold, unsigned vk) {
  if (g_manager.hook.verdict)
    g_manager.hook.verdict(withhold ? 1 : 0, vk);
  else
    HookCall(withhold ? g_manager.hook.filter : g_manager.hook.pass);
}

// The thread that reads the devices' raw input, and its window.
struct InputThread {
  UniqueHandle thread;
  DWORD id = 0;
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> registered{false};  // its raw input registration took
};
InputThread g_input;

std::shared_ptr<Capture> CaptureOf(int slot) {
  std::lock_guard<std::mutex> lock(g_manager.captures_lock);
  auto it = g_manager.captures.find(slot);
  return it == g_manager.captures.end() ? nullptr : it->second;
}

std::string Label(int slot) { return "KBD" + std::to_string(slot - kLastComSlot); }

// On the device's worker: its finished records, oldest first, to the dispatch.
void ThreadedLogCapturedKeyboard(Capture& c) {
  std::string text;
  while (!exit_flag.load() && g_manager.framing.TakeRecord(c.slot, text)) {
    const int length = static_cast<int>(std::min(text.size(), static_cast<size_t>(kDispatchRecordMax)));
    try {
      DispatchBlock(c.slot, text.data(), length);
    } catch (...) {
      ReportCaught("ThreadedLogCapturedKeyboard");
    }
  }
}

// A record of the device was finished: its worker takes it to the dispatch. Never waits,
// so the window thread goes on reading keys while a record is dispatched.
void LogCapturedKeyboard(Capture& c) { SetEvent(c.records.get()); }

// Waits for the device's keys: after each, for its quiet time; when it runs out, the
// main window is told (message 1090), which finishes the record and wakes us to hand it
// on. Ends on the stop event or the program's exit.
DWORD WINAPI CaptureWorker(LPVOID param) {
  std::shared_ptr<Capture> c(*static_cast<std::shared_ptr<Capture>*>(param));
  delete static_cast<std::shared_ptr<Capture>*>(param);
  DWORD wait = INFINITE;
  for (;;) {
    HANDLE handles[] = {c->stop.get(), c->key.get(), c->records.get()};
    const DWORD w = WaitForMultipleObjects(3, handles, FALSE, wait);
    if (w == WAIT_OBJECT_0 || exit_flag.load() || w == WAIT_FAILED) break;
    if (w == WAIT_OBJECT_0 + 1) {
      wait = c->quiet_ms > 0 ? static_cast<DWORD>(c->quiet_ms) : INFINITE;
    } else if (w == WAIT_OBJECT_0 + 2) {
      ThreadedLogCapturedKeyboard(*c);
    } else if (w == WAIT_TIMEOUT) {
      wait = INFINITE;
      // Posted, never sent: the UI thread may be waiting for us in ReleaseKeyboard.
      if (WaitForSingleObject(c->stop.get(), 0) != WAIT_OBJECT_0 && g_input.window)
        PostMessageA(g_input.window, kMsgCaptureQuiet, static_cast<WPARAM>(c->slot), c->slot);
    }
  }
  ReleaseThreadFilterState();
  TraceEvent("CAPTURE", Label(c->slot) + " worker ended");
  return 0;
}

// The devices' raw input is read on a thread of its own, by a message-only window: the
// hook holds each key-down for a verdict only briefly, and the main window's thread can be
// busy much longer (starting up, the splash going, a box). Device arrivals and removals go
// on to the main window, which lists and captures.
constexpr char kInputWindowClass[] = "SerimuxKeyboardInput";
constexpr DWORD kInputThreadWaitMs = 5000;

LRESULT CALLBACK InputWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INPUT:
      ProcessRawInput(reinterpret_cast<HRAWINPUT>(lp));
      break;  // the system cleans the input up in DefWindowProc
    case WM_INPUT_DEVICE_CHANGE:
      if (g_manager.window) PostMessageA(g_manager.window, WM_INPUT_DEVICE_CHANGE, wp, lp);
      return 0;
    case kMsgCaptureQuiet:
      OnCaptureQuiet(static_cast<int>(wp));
      return 0;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

bool RegisterRawInputFor(HWND window) {
  // Arrivals and removals too, where the system tells them.
  for (DWORD flags : {DWORD{RIDEV_INPUTSINK | RIDEV_DEVNOTIFY}, DWORD{RIDEV_INPUTSINK}}) {
    RAWINPUTDEVICE devices[2] = {};
    for (int i = 0; i < 2; ++i) {
      devices[i].usUsagePage = 1;
      devices[i].usUsage = static_cast<USHORT>(6 + i);  // keyboard, keypad
      devices[i].dwFlags = flags;
      devices[i].hwndTarget = window;
    }
    if (RegisterRawInputDevices(devices, 2, sizeof devices[0])) return true;
  }
  return false;
}

DWORD WINAPI InputThreadMain(LPVOID ready) {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
  WNDCLASSA wc = {};
  wc.lpfnWndProc = InputWindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kInputWindowClass;
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, kInputWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                wc.hInstance, nullptr);
  g_input.window = window;
  g_input.registered = window && RegisterRawInputFor(window);
  const DWORD error = GetLastError();
  SetEvent(static_cast<HANDLE>(ready));
  if (!g_input.registered) {
    if (HWND window = g_input.window.exchange(nullptr)) DestroyWindow(window);
    return error ? error : 1;
  }
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  g_input.window = nullptr;
  return 0;
}

bool RegisterRawInput() {
  if (g_input.registered) return true;
  UniqueHandle ready(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  g_input.thread.reset(CreateThread(nullptr, 0, InputThreadMain, ready.get(), 0, &g_input.id));
  if (g_input.thread) WaitForSingleObject(ready.get(), kInputThreadWaitMs);
  if (!g_input.registered) {
    DWORD code = 0;
    if (g_input.thread && WaitForSingleObject(g_input.thread.get(), kInputThreadWaitMs) == WAIT_OBJECT_0)
      GetExitCodeThread(g_input.thread.get(), &code);
    g_input.thread.reset();
    ReportRuntimeError(("Raw input not available: " + SystemErrorText(code ? code : GetLastError())).c_str());
  }
  return g_input.registered;
}

// At exit, after every capture ended.
void EndRawInput() {
  if (!g_input.thread) return;
  if (HWND window = g_input.window) PostMessageA(window, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(g_input.thread.get(), kInputThreadWaitMs) != WAIT_OBJECT_0)
    TraceEvent("CAPTURE", "the keyboard input thread did not end in time");
  g_input.thread.reset();
  g_input.registered = false;
}

}  // namespace

void SetCaptureWindow(HWND window) { g_manager.window = window; }

void LoadHookLibrary() {
  if (g_manager.hook.module) return;
  UniqueModule loaded(LoadLibraryA("SMXHookDLL.dll"));
  if (!loaded) loaded.reset(GetModuleHandleA("SMXHookDLL.dll"));
  if (!loaded) {
    TraceEvent("CAPTURE", "SMXHookDLL.dll not loaded: captured keys also reach the focused window");
    return;
  }
  auto set = Entry<HookLibrary::Call>(loaded.get(), "SetHook");
  if (!set) return;
  set();
  // From here the library is freed only by UnloadHookLibrary, after its hook is removed.
  HMODULE module = loaded.release();
  g_manager.hook.module = module;
  g_manager.hook.remove = Entry<HookLibrary::Call>(module, "RemoveHook");
  g_manager.hook.filter = Entry<HookLibrary::Call>(module, "FilterNextChar");
  g_manager.hook.pass = Entry<HookLibrary::Call>(module, "NotFilterNextChar");
  g_manager.hook.pause = Entry<HookLibrary::Call>(module, "PauseMonitoring");
  g_manager.hook.resume = Entry<HookLibrary::Call>(module, "ResumeMonitoring");
  g_manager.hook.added = Entry<HookLibrary::Call>(module, "KeyboardAdded");
  g_manager.hook.removed = Entry<HookLibrary::Call>(module, "KeyboardRemoved");
  g_manager.hook.count = Entry<int (*)()>(module, "GetBrojac");
  g_manager.hook.verdict = Entry<void (*)(int, unsigned)>(module, "Verdict");
  // Devices captured before the library came (capture switched off and on again).
  for (int i = CapturedKeyboardCount(); i > 0; --i) HookCall(g_manager.hook.added);
  if (g_manager.paused.load()) HookCall(g_manager.hook.pause);
  TraceEvent("CAPTURE", "SMXHookDLL.dll loaded");
}

void UnloadHookLibrary() {
  if (!g_manager.hook.module) return;
  HookCall(g_manager.hook.remove);
  FreeLibrary(g_manager.hook.module);
  g_manager.hook = HookLibrary();
}

bool CaptureKeyboard(int slot) {
  if (!IsKbdSlot(slot) || IsKeyboardCaptured(slot)) return IsKeyboardCaptured(slot);
  const std::vector<KeyboardDevice> devices = KeyboardDevicesSnapshot();
  const size_t index = static_cast<size_t>(slot - kFirstKbdSlot);
  if (index >= devices.size() || !devices[index].handle) return false;
  try {
    auto c = std::make_shared<Capture>();
    c->slot = slot;
    c->device = devices[index].handle;
    LoadRecord(slot, c->record);
    c->quiet_ms = c->record.readtimeout;
    char terminator[kTerminatorBytesSize] = {};
    // "TIMEOUT" and an empty terminator frame by quiet time alone.
    if (!strstr(c->record.terminator, "TIMEOUT"))
      SET_ASCII_FROM_BRACKETS(c->record.terminator, terminator, Label(slot).c_str());
    memcpy(PortTable[slot].terminator_bytes, terminator, sizeof terminator);
    StatusLog(" ");
    StatusLog("__________________________________________");
    StatusLog(("+ Monitoring keyboard [" + Label(slot) + "] : Enabled").c_str());
    LoadFilterSettings();
    LoadPrefixSuffix();
    RegisterRawInput();
    HookCall(g_manager.hook.added);
    g_manager.framing.Add(c->device, slot, terminator, c->quiet_ms);
    auto* param = new std::shared_ptr<Capture>(c);
    c->thread.reset(CreateThread(nullptr, 0, CaptureWorker, param, 0, nullptr));
    if (!c->thread) {
      delete param;
      g_manager.framing.Remove(c->device);
      HookCall(g_manager.hook.removed);
      ReportRuntimeError(("Cannot start the capture of " + Label(slot)).c_str());
      return false;
    }
    {
      std::lock_guard<std::mutex> lock(g_manager.captures_lock);
      g_manager.captures[slot] = c;
    }
    PortTable[slot].device_gone = 0;
    PortTable[slot].active = 1;
    MarkPortInView(slot, true);
    return true;
  } catch (...) {
    ReportCaught("CaptureKeyboard");
    return false;
  }
}

namespace {

// Ends the capture of slot; status is the status-log line that says so.
void EndCapture(int slot, const std::string& status) {
  std::shared_ptr<Capture> c;
  {
    std::lock_guard<std::mutex> lock(g_manager.captures_lock);
    auto it = g_manager.captures.find(slot);
    if (it == g_manager.captures.end()) return;
    c = it->second;
    g_manager.captures.erase(it);
  }
  try {
    // No key is framed for it from here on; what it had not finished is dropped.
    g_manager.framing.Remove(c->device);
    HookCall(g_manager.hook.removed);
    SetEvent(c->stop.get());
    if (c->thread && WaitForSingleObject(c->thread.get(), kWorkerEndWaitMs) != WAIT_OBJECT_0)
      ReportRuntimeError(("The capture of " + Label(slot) + " did not end in time").c_str());
    StatusLog(status.c_str());
  } catch (...) {
    ReportCaught("ReleaseKeyboard");
  }
  PortTable[slot].active = 0;
  MarkPortInView(slot, false);
}

int CapturedSlotOf(uintptr_t device) {
  std::lock_guard<std::mutex> lock(g_manager.captures_lock);
  for (const auto& entry : g_manager.captures)
    if (entry.second->device == device) return entry.first;
  return 0;
}

}  // namespace

void ReleaseKeyboard(int slot) {
  PortTable[slot].device_gone = 0;
  EndCapture(slot, "Monitoring keyboard [" + Label(slot) + "] : Disabled");
}

namespace {
// The captured device was unplugged: serimux captures it again when it comes back.
void CapturedDeviceRemoved(int slot) {
  PortTable[slot].device_gone = 1;
  EndCapture(slot, "Monitoring keyboard [" + Label(slot) + "] : Device removed");
}
}  // namespace

void OnKeyboardDeviceChange(bool arrived, uintptr_t device) {
  try {
    if (!arrived) {
      if (const int slot = CapturedSlotOf(device)) CapturedDeviceRemoved(slot);
      ForgetKeyboardHandle(device);
      return;
    }
    if (capture_off.load() || CapturedSlotOf(device)) return;
    bool added = false;
    const int index = KeyboardDeviceArrived(device, &added);
    if (index < 0) return;
    const int slot = kFirstKbdSlot + index;
    if (added) DetectPorts();  // its row
    if (slot > kLastSlot) return;
    // Plugged back under a new handle while still captured under the old one.
    if (IsKeyboardCaptured(slot)) CapturedDeviceRemoved(slot);
    const std::vector<int> remembered = LoadPortOpenRows();
    if (std::find(remembered.begin(), remembered.end(), slot) != remembered.end()) CaptureKeyboard(slot);
    // Back, whether captured again or not: its device is not gone.
    if (!IsKeyboardCaptured(slot) && PortTable[slot].device_gone.exchange(0)) NotifyPortStateChanged(slot);
  } catch (...) {
    ReportCaught("OnKeyboardDeviceChange");
  }
}

void ReleaseAllKeyboards() {
  std::vector<int> slots;
  {
    std::lock_guard<std::mutex> lock(g_manager.captures_lock);
    for (const auto& entry : g_manager.captures) slots.push_back(entry.first);
  }
  for (int slot : slots) ReleaseKeyboard(slot);
}

bool IsKeyboardCaptured(int slot) { return CaptureOf(slot) != nullptr; }

int CapturedKeyboardCount() {
  std::lock_guard<std::mutex> lock(g_manager.captures_lock);
  return static_cast<int>(g_manager.captures.size());
}

int ProcessRawInput(HRAWINPUT input) {
  if (capture_off.load()) return 0;
  UINT size = 0;
  if (GetRawInputData(input, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)) != 0 || size == 0)
    return 0;
  alignas(RAWINPUT) unsigned char buffer[sizeof(RAWINPUT) + 64];
  if (size > sizeof buffer) return 0;
  UINT got = size;
  // Read twice, the size must hold: an input that changed under us is dropped.
  if (GetRawInputData(input, RID_INPUT, buffer, &got, sizeof(RAWINPUTHEADER)) != size) {
    TraceEvent("CAPTURE", "GetRawInputData does not return correct size!");
    return 0;
  }
  const RAWINPUT* raw = reinterpret_cast<const RAWINPUT*>(buffer);
  if (raw->header.dwType != RIM_TYPEKEYBOARD) return 0;
  const RAWKEYBOARD& k = raw->data.keyboard;
  const bool down = k.Message == WM_KEYDOWN || k.Message == WM_SYSKEYDOWN;
  if (!down && k.Message != WM_KEYUP && k.Message != WM_SYSKEYUP) return 0;
  // A key made while capture was paused (the program typing) is not a device's, however
  // late its WM_INPUT comes. Under Wine the program's own keys carry the keyboard's
  // handle; on Windows they carry none.
  if (g_manager.pause_seen.load()) {
    const DWORD made = static_cast<DWORD>(GetMessageTime());
    const DWORD from = g_manager.paused_at.load(), to = g_manager.resumed_at.load();
    // The hook held none of them (it was paused too): no verdict, or one left over
    // would decide a device's key.
    if (made - from <= to - from) return 0;
  }
  return TakeKey(CapturedKey{reinterpret_cast<uintptr_t>(raw->header.hDevice), k.VKey, k.MakeCode, down}, true);
}

namespace {
std::function<bool()> g_dialog_open;
bool DialogHoldsTheKeys() { return g_dialog_open && g_dialog_open(); }
}  // namespace

void SetDialogOpenQuery(std::function<bool()> query) { g_dialog_open = std::move(query); }

int TakeKey(const CapturedKey& key, bool hooked) {
  if (capture_off.load()) return 0;
  // While capture is paused the hook holds nothing and waits for no verdict.
  if (g_manager.paused.load()) return 0;
  // Every key-down the hook holds gets its verdict, named for its key, for the hook
  // waits for one.
  const bool verdict_owed = hooked && key.down;
  if (DialogHoldsTheKeys()) {
    if (verdict_owed) HookVerdict(false, key.vk);
    return 0;
  }
  const KeyOutcome outcome = g_manager.framing.OnKey(key);
  if (verdict_owed) HookVerdict(outcome.fate == KeyFate::kTaken, key.vk);
  if (outcome.fate != KeyFate::kTaken) return 0;
  if (std::shared_ptr<Capture> c = CaptureOf(outcome.slot)) {
    if (outcome.completed)
      LogCapturedKeyboard(*c);
    else if (key.down && c->quiet_ms > 0)
      SetEvent(c->key.get());
  }
  return 1;
}

void OnCaptureQuiet(int slot) {
  if (capture_off.load() || DialogHoldsTheKeys()) return;
  std::shared_ptr<Capture> c = CaptureOf(slot);
  if (c && g_manager.framing.OnQuiet(slot)) LogCapturedKeyboard(*c);
}

void PauseCapture() {
  g_manager.paused_at = GetTickCount();
  g_manager.resumed_at = g_manager.paused_at.load();
  g_manager.paused = 1;
  g_manager.pause_seen = true;
  HookCall(g_manager.hook.pause);
  if (g_manager.hook.count) g_manager.brojac = g_manager.hook.count();
}

void ResumeCapture() {
  if (g_manager.hook.count) g_manager.brojac = g_manager.hook.count();
  HookCall(g_manager.hook.resume);
  g_manager.resumed_at = GetTickCount();
  g_manager.paused = 0;
}

void StartCaptureLibrary() {
  if (!capture_off.load()) LoadHookLibrary();
}

void EndCaptureLibrary() {
  ReleaseAllKeyboards();
  UnloadHookLibrary();
  EndRawInput();
}

void SetCaptureEnabled(bool on) {
  SetProgram_SQLINI_like("APPGLOBALS", "KYBOARDFILTER", on ? "1" : "0");
  if (!on) {
    capture_off = 1;
    PauseCapture();
    UnloadHookLibrary();
    StatusLog("Capturing of devices with keyboard interface: Disabled");
    return;
  }
  capture_off = 0;
  LoadHookLibrary();
  if (CapturedKeyboardCount() == 0) {
    EnumerateKeyboardDevices();
    DetectPorts();
  }
  ResumeCapture();
  StatusLog("Capturing of devices with keyboard interface: Enabled");
}

bool OnFakeKeyboardData(const COPYDATASTRUCT* data) {
  FakeKeyboardEvent event;
  uintptr_t handle = 0;
  bool act = false;
  if (!ReadFakeKeyboardData(data, event, handle, act)) return false;
  if (!act) return true;
  switch (event.kind) {
    case kFakeKey:
      TakeKey(CapturedKey{handle, event.vk, 0, event.down != 0}, false);
      break;
    case kFakeArrival:
      OnKeyboardDeviceChange(true, handle);
      break;
    case kFakeRemoval:
      OnKeyboardDeviceChange(false, handle);
      break;
  }
  return true;
}

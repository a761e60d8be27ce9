/*
 * The Win32 side of keystroke output: a KeyboardSeam that turns key, mouse and layout requests
 * into SendInput, mouse_event and keyboard-layout calls, and one keystroke thread that types the
 * records readers hand over. DeliverKeystrokes puts a record in a one-record job guarded by a
 * mutex, signals the ready event and waits on an auto-reset done event until the thread has passed
 * it to SendKeystrokes. With no thread running, the caller types the record itself.
 * StartKeystrokeThread creates both events and the worker; ReleaseKeystrokeChannel drops later
 * records and releases the scripting shell object.
 */
#include "outputs/keys_win32.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "core/globals.h"
#include "core/workers_win32.h"
#include "pipeline/dispatch.h"

namespace {

// Keys whose events carry the extended flag, so that they are not read as keypad keys.
bool IsExtendedKey(int vk) {
  // PageUp through the Down arrow form one contiguous run of virtual keys (0x21 to 0x28).
  return (vk >= VK_PRIOR && vk <= VK_DOWN) || vk == VK_INSERT || vk == VK_DELETE ||
         vk == VK_LWIN || vk == VK_RWIN || vk == VK_NUMLOCK || vk == VK_SNAPSHOT ||
         vk == VK_RCONTROL || vk == VK_RMENU || vk == VK_DIVIDE;
}

// The extended flag is derived from vk, so Unicode events, which carry vk 0, never get it.
INPUT KeyInput(int vk, unsigned scan, DWORD flags) {
  INPUT in = {};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = static_cast<WORD>(vk);
  in.ki.wScan = static_cast<WORD>(scan);
  in.ki.dwFlags = flags | (IsExtendedKey(vk) ? KEYEVENTF_EXTENDEDKEY : 0);
  return in;
}

// Frees the BSTR with SysFreeString when the holder leaves scope, after Invoke has returned.
struct BstrFree {
  void operator()(BSTR b) const { SysFreeString(b); }
};
using BstrHolder = std::unique_ptr<OLECHAR, BstrFree>;

class Win32KeyboardSeam : public KeyboardSeam {
 public:
  // With no foreground window the process id stays 0 and the result is false.
  bool OwnWindowActive() override {
    HWND front = GetForegroundWindow();
    DWORD process = 0;
    if (front) GetWindowThreadProcessId(front, &process);
    return front && process == GetCurrentProcessId();
  }

  // Not through AttachThreadInput to the focused thread: under Wine that resets the
  // focused thread's lock state.
  bool CapsLockOn() override { return (GetKeyState(VK_CAPITAL) & 1) != 0; }

  // The high bit of GetAsyncKeyState is set while the key is physically down at this moment.
  bool KeyIsDown(int vk) override { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

  // VkKeyScanA returns a SHORT, so its "no key" value -1 sign-extends to the int -1 callers test
  // for.
  int KeyScan(unsigned char ch) override { return VkKeyScanA(static_cast<CHAR>(ch)); }

  unsigned ScanCode(int vk) override { return MapVirtualKeyA(vk, MAPVK_VK_TO_VSC); }

  void KeyDown(int vk, unsigned scan) override { Send(KeyInput(vk, scan, 0)); }
  void KeyUp(int vk, unsigned scan) override { Send(KeyInput(vk, scan, KEYEVENTF_KEYUP)); }

  // A unit of 0 means the code-page conversion failed, and nothing is typed; otherwise the down
  // and up events go out in one SendInput call.
  void TypeUnicode(unsigned char ch) override {
    const unsigned unit = WideOf(ch);
    if (!unit) return;
    INPUT in[2] = {KeyInput(0, unit, KEYEVENTF_UNICODE),
                   KeyInput(0, unit, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP)};
    SendInput(2, in, sizeof(INPUT));
  }

  void Sleep(int ms) override { ::Sleep(static_cast<DWORD>(ms)); }

  // Drains this thread's queue without blocking, so messages that arrive while keys are typed are
  // dispatched between them.
  void PumpMessages() override {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }

  void ActivateWindow(const std::string& title) override {
    if (HWND window = FindWindowA(nullptr, title.c_str())) SwitchToThisWindow(window, TRUE);
  }

  void MouseClick(int button, int x, int y) override {
    SetCursorPos(x, y);
    // Absolute positions of mouse events are in 1/65535 of the screen, not pixels.
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    // The 64-bit product avoids int overflow. Example: on a 1920-pixel screen, x 959 gives
    // 959*65535/1919 = 32750, and x 1919 gives 65535; a width of 1 or less gives 0.
    const DWORD ax = width > 1 ? static_cast<DWORD>(x * 65535LL / (width - 1)) : 0;
    const DWORD ay = height > 1 ? static_cast<DWORD>(y * 65535LL / (height - 1)) : 0;
    DWORD down = MOUSEEVENTF_LEFTDOWN, up = MOUSEEVENTF_LEFTUP;
    // Any button other than 2 or 3 is clicked as the left button.
    if (button == 2) down = MOUSEEVENTF_RIGHTDOWN, up = MOUSEEVENTF_RIGHTUP;
    if (button == 3) down = MOUSEEVENTF_MIDDLEDOWN, up = MOUSEEVENTF_MIDDLEUP;
    mouse_event(MOUSEEVENTF_ABSOLUTE | down, ax, ay, 0, 0);
    mouse_event(MOUSEEVENTF_ABSOLUTE | up, ax, ay, 0, 0);
  }

  // shell_lock_ keeps creation, SendKeys calls and release from overlapping. The SendKeys DISPID
  // is looked up once here and reused by every Invoke; on failure shell_ is left as it was.
  bool CreateScriptShell() override {
    std::lock_guard<std::mutex> lock(shell_lock_);
    // The object outlives this call, so COM stays initialised on a thread that had none.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(L"WScript.Shell", &clsid))) return false;
    IDispatch* shell = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                IID_IDispatch, reinterpret_cast<void**>(&shell))))
      return false;
    OLECHAR* name = const_cast<OLECHAR*>(L"SendKeys");
    if (FAILED(shell->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &send_keys_))) {
      shell->Release();
      return false;
    }
    shell_ = shell;
    return true;
  }

  ShellSend ScriptShellSendKeys(const char* text) override {
    std::lock_guard<std::mutex> lock(shell_lock_);
    if (!shell_) return ShellSend::kCallFailed;
    // The first call measures the text including its terminator (length -1) and the second fills
    // it, so wide ends in a null and can go to SysAllocString.
    const int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (units <= 0) return ShellSend::kConversionFailed;
    std::wstring wide(static_cast<size_t>(units), L'\0');
    if (!MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], units))
      return ShellSend::kConversionFailed;
    BstrHolder keys(SysAllocString(wide.c_str()));
    if (!keys) return ShellSend::kConversionFailed;
    VARIANTARG arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = keys.get();
    // One positional argument and no named ones; neither a result nor exception details are
    // requested.
    DISPPARAMS params = {&arg, nullptr, 1, 0};
    const HRESULT hr = shell_->Invoke(send_keys_, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                      &params, nullptr, nullptr, nullptr);
    return SUCCEEDED(hr) ? ShellSend::kSent : ShellSend::kCallFailed;
  }

  // shell_ is cleared, so a second call does nothing and later sends return kCallFailed.
  void ReleaseScriptShell() {
    std::lock_guard<std::mutex> lock(shell_lock_);
    if (shell_) shell_->Release();
    shell_ = nullptr;
  }

  void LoadDefaultLayout() override {
    char language[16] = {};
    // LOCALE_ILANGUAGE gives the language id as four hex digits; the "0000" prefix makes the
    // eight-character layout name, e.g. "0409" becomes "00000409".
    GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ILANGUAGE, language, sizeof language);
    char id[KL_NAMELENGTH];
    snprintf(id, sizeof id, "0000%.4s", language);
    // The layouts loaded before this call, at most 64; a failed query gives a count of 0, and
    // std::max guards a negative one.
    HKL before[64];
    const int count = GetKeyboardLayoutList(64, before);
    layout_ = LoadKeyboardLayoutA(id, KLF_ACTIVATE);
    // Unloading a layout the user already had would take it out of the session.
    unload_layout_ = layout_ && std::find(before, before + std::max(count, 0), layout_) ==
                                    before + std::max(count, 0);
  }

  // If loading the layout failed, the active layout answers instead.
  int LayoutKeyScan(unsigned char ch) override {
    return layout_ ? VkKeyScanExA(static_cast<CHAR>(ch), layout_) : KeyScan(ch);
  }

  unsigned LayoutScanCode(int vk) override {
    return layout_ ? MapVirtualKeyExA(vk, MAPVK_VK_TO_VSC, layout_) : ScanCode(vk);
  }

  void UnloadDefaultLayout() override {
    if (layout_ && unload_layout_) UnloadKeyboardLayout(layout_);
    layout_ = nullptr;
    unload_layout_ = false;
  }

  // All events of the record go out in a single SendInput call. Non-Unicode events carry both the
  // virtual key and the scan code under KEYEVENTF_SCANCODE.
  void SendBatch(const std::vector<KeyEvent>& events) override {
    std::vector<INPUT> inputs;
    inputs.reserve(events.size());
    for (const KeyEvent& e : events) {
      const DWORD up = e.up ? KEYEVENTF_KEYUP : 0;
      // Wine drops scan-code events without a virtual key; Windows ignores the key then.
      inputs.push_back(e.unicode ? KeyInput(0, e.scan, KEYEVENTF_UNICODE | up)
                                 : KeyInput(e.vk, e.scan, KEYEVENTF_SCANCODE | up));
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  }

  // One byte converted with the ANSI code page; 0 unless exactly one UTF-16 unit results.
  unsigned WideOf(unsigned char ch) override {
    const char c = static_cast<char>(ch);
    wchar_t unit = 0;
    return MultiByteToWideChar(CP_ACP, 0, &c, 1, &unit, 1) == 1 ? unit : 0;
  }

 private:
  static void Send(INPUT in) { SendInput(1, &in, sizeof(INPUT)); }

  std::mutex shell_lock_;
  IDispatch* shell_ = nullptr;
  DISPID send_keys_ = 0;
  HKL layout_ = nullptr;
  bool unload_layout_ = false;
};

// The process's single seam object, handed out by Win32Keyboard.
Win32KeyboardSeam g_keyboard;

// The record a reader hands to the keystroke thread; the reader waits for it to be typed.
struct KeystrokeJob {
  // g_job holds at most one record; g_job_waiting tells whether that record is still untyped.
  int slot = 0;
  std::string text;
};
std::mutex g_job_lock;
KeystrokeJob g_job;
bool g_job_waiting = false;
HANDLE g_job_done = nullptr;  // auto-reset: the handed record has been typed
// Cleared when the thread's loop ends, after which DeliverKeystrokes types on the caller's thread.
std::atomic<bool> g_thread_running{false};
std::atomic<bool> g_released{false};

// Typing on one thread of its own keeps the scripting shell and the key state (the
// Caps Lock it switched, the modifiers it holds) in one place for every slot.
void KeystrokeThread() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // a queue of its own for PumpMessages
  while (!exit_flag) {
    HANDLE ready = g_objects.key_rts_event;
    // The 250 ms wait lets exit_flag be rechecked. A timeout falls through to the job check, which
    // finds nothing waiting and loops; a missing event or failed wait sleeps 100 ms and retries.
    if (!ready || WaitForSingleObject(ready, 250) == WAIT_FAILED) {
      Sleep(100);
      continue;
    }
    if (exit_flag) break;
    KeystrokeJob job;
    {
      std::lock_guard<std::mutex> lock(g_job_lock);
      if (!g_job_waiting) continue;
      // The record is moved out under the lock, so typing runs without holding g_job_lock.
      job = std::move(g_job);
      g_job_waiting = false;
    }
    SendKeystrokes(job.slot, job.text.c_str());
    // Setting the done event releases the reader waiting in DeliverKeystrokes.
    SetEvent(g_job_done);
  }
  g_thread_running = false;
  CoUninitialize();
}

}  // namespace

void DeliverKeystrokes(int slot, const char* text, int length) {
  // After ReleaseKeystrokeChannel, records are dropped untyped.
  if (g_released) return;
  // The copy is null-terminated at length and owned here, so the thread can type it after the
  // caller's buffer changes.
  const std::string record(text, static_cast<size_t>(length));
  HANDLE ready = g_objects.key_rts_event;
  if (!g_thread_running || !ready) {
    SendKeystrokes(slot, record.c_str());
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_job_lock);
    g_job = {slot, record};
    g_job_waiting = true;
  }
  // Clears a done signal left by an earlier job whose reader stopped waiting, so the wait below
  // ends only for this record.
  ResetEvent(g_job_done);
  SetEvent(ready);
  // The reader holds the pipeline lock meanwhile: the next record waits for this one.
  while (WaitForSingleObject(g_job_done, 100) == WAIT_TIMEOUT)
    if (exit_flag || !g_thread_running) break;
}

KeyboardSeam& Win32Keyboard() { return g_keyboard; }

bool StartKeystrokeThread() {
  g_released = false;
  // Both events are created once and kept for later starts; done is auto-reset.
  if (!g_job_done) g_job_done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!g_objects.key_rts_event)
    g_objects.key_rts_event = CreateEventA(nullptr, FALSE, FALSE, "KEY_RTS_Evnt");
  // A second start keeps the running thread; it only clears g_released, so deliveries resume.
  if (g_thread_running) return true;
  // Set before the worker starts, so the false the thread writes when it ends cannot be
  // overwritten afterwards.
  g_thread_running = true;
  if (!StartWorker("keystroke", KeystrokeThread)) {
    g_thread_running = false;
    return false;
  }
  return true;
}

// The thread itself keeps running until exit_flag is set; only new records and the shell are
// affected.
void ReleaseKeystrokeChannel() {
  g_released = true;
  g_keyboard.ReleaseScriptShell();
}

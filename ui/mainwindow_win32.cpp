#include "ui/mainwindow_win32.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "commands/commands_win32.h"
#include "core/app_win32.h"
#include "core/devicelist.h"
#include "core/globals.h"
#include "core/handle_win32.h"
#include "core/notify.h"
#include "core/pump_win32.h"
#include "core/workers_win32.h"
#include "errors/errorlist.h"
#include "kbdcapture/capture_win32.h"
#include "kbdcapture/fakedevices_win32.h"
#include "outputs/automation_win32.h"
#include "outputs/dde_win32.h"
#include "resources/resource_ids.h"
#include "serial/porttable.h"
#include "serial/serial_win32.h"
#include "ui/about_win32.h"
#include "ui/help_win32.h"
#include "ui/terminal_menu_win32.h"

namespace {
HWND g_main_window = nullptr;
DWORD g_main_thread = 0;
std::function<void()> g_exit_handler;
std::function<void()> g_destroyed_hook;

// A piece of main-thread work and its answer; shared by the caller, who may stop
// waiting, and the main thread, which runs it whenever it gets to it.
struct MainThreadTask {
  std::function<bool()> work;
  bool result = false;
  UniqueHandle done{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
};
// The tasks waiting for the main thread. Message 32770 only wakes it: whatever the
// message carries is never looked at, so another program posting it finds nothing to run.
std::mutex g_tasks_lock;
std::deque<std::shared_ptr<MainThreadTask>> g_tasks;

std::shared_ptr<MainThreadTask> NextTask() {
  std::lock_guard<std::mutex> lock(g_tasks_lock);
  if (g_tasks.empty()) return nullptr;
  std::shared_ptr<MainThreadTask> task = std::move(g_tasks.front());
  g_tasks.pop_front();
  return task;
}

void RunWaitingTasks() {
  bool ran = false;
  while (std::shared_ptr<MainThreadTask> task = NextTask()) {
    ran = true;
    try {
      task->result = task->work();
    } catch (...) {
      ReportCaught("CallOnMainThread");
    }
    SetEvent(task->done.get());
  }
  if (!ran) TraceEvent("MESSAGE", "run-task message with no task waiting: nothing done");
}
UINT g_taskbar_created = 0;
NOTIFYICONDATAA g_tray = {};
bool g_tray_added = false;
HMENU g_tray_menu = nullptr;
UniqueGdiObject<HBITMAP> g_tray_logo;
int g_reactivations = 0;

// The tray icon added again, as after a restart of the taskbar.
void ReaddTrayIcon() {
  RemoveTrayIcon();
  AddTrayIcon(g_tray.hIcon, g_tray.szTip);
  TraceEvent("TRAY", "icon added again");
}

void OnReactivate(HWND hwnd) {
  StatusLog("WM_REACTIVATE_TIMER ");
  if (closing.load() || exit_flag.load()) return;
  const int n = g_reactivations++ % 6;
  if (n == 0) {
    Beep(750, 300);
    MessageBeep(MB_ICONINFORMATION);
    SetTimer(hwnd, kTimerReactivate, 1000, nullptr);
  } else if (n == 5) {
    ReaddTrayIcon();
  }
}

void ShowTrayMenu(HWND hwnd) {
  if (!g_tray_menu) {
    g_tray_menu = CreatePopupMenu();
    g_tray_logo.reset(static_cast<HBITMAP>(
        LoadImageA(g_app.bmps, MAKEINTRESOURCEA(IDB_LOGO), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR)));
    if (g_tray_logo)
      AppendMenuA(g_tray_menu, MF_BITMAP, kCmdShowTerminal, reinterpret_cast<LPCSTR>(g_tray_logo.get()));
    else
      AppendMenuA(g_tray_menu, MF_STRING, kCmdShowTerminal, kProductName);
    AppendMenuA(g_tray_menu, MF_STRING, kCmdTerminal, "&Terminal...");
    AppendMenuA(g_tray_menu, MF_STRING, kCmdHelp, "&Help");
    AppendMenuA(g_tray_menu, MF_STRING, kCmdAbout, "&About...");
    AppendMenuA(g_tray_menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(g_tray_menu, MF_STRING, kCmdExit, "E&xit");
  }
  EnableMenuItem(g_tray_menu, kCmdTerminal,
                 MF_BYCOMMAND | (IsTerminalWindowOpen() ? MF_GRAYED : MF_ENABLED));
  TraceMenuItems(g_tray_menu);
  POINT pt;
  GetCursorPos(&pt);
  // The window must be foreground or the menu will not close when the user clicks away.
  SetForegroundWindow(hwnd);
  TrackPopupMenu(g_tray_menu, TPM_RIGHTBUTTON, pt.x, pt.y, 0, hwnd, nullptr);
  PostMessageA(hwnd, WM_NULL, 0, 0);
}

void DeviceReminder() {
  size_t devices = KeyboardDevicesSnapshot().size();
  if (devices == 0 || capture_off.load()) return;
  char text[512];
  snprintf(text, sizeof text,
           "%s is monitoring %d keyboards/devices!\nTo disable keyboard monitoring click: "
           "Terminal -> Settings -> Disable Capturing of devices with keyboard interface",
           kProductName, static_cast<int>(devices));
  ShowBalloon(kProductName, text, 15000, BalloonIcon::Info);
  SetTimer(g_main_window, kTimerClearBalloon, 15000, nullptr);
}

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (g_taskbar_created && msg == g_taskbar_created) {
    StatusLog("TB_CREATED");
    g_tray_added = false;
    AddTrayIcon(g_app.icon, kProductName);
    return 0;
  }
  switch (msg) {
    case kTrayMessage:
      if (lp == WM_LBUTTONDOWN || lp == WM_LBUTTONDBLCLK) {
        BringTerminalWindowUp();
      } else if (lp == WM_RBUTTONDOWN || lp == WM_RBUTTONUP) {
        if (lp == WM_RBUTTONUP) ShowTrayMenu(hwnd);
      }
      return 0;
    case kMsgMinimizedBalloon:
      ShowBalloon(kProductName,
                  "Application has been minimzed.\nClick this icon to restore Terminal "
                  "window.\n\nRight-click this icon to access SMX context menu.",
                  6000, BalloonIcon::Info);
      SetTimer(hwnd, kTimerClearBalloon, 5000, nullptr);
      return 0;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case kCmdShowTerminal:
        case kCmdTerminal:
          BringTerminalWindowUp();
          return 0;
        case kCmdAbout:
          // With the terminal open, the about window gets the parallel-control thread,
          // so that the terminal and the tray stay live under it.
          if (!QueueParallelRequest(kParallelAbout)) ShowAboutWindow(nullptr);
          return 0;
        case kCmdHelp:
          OpenHelpTopic("manual.chm");
          return 0;
        case kCmdDdePublish:
          DdeAdviseRecord(HIWORD(wp));
          return 0;
        case kCmdExit:
          ExitCommand();
          return 0;
        case kCmdDetectPorts:
          DetectPorts();
          return 0;
      }
      if (HandleCommandMenuItem(LOWORD(wp))) return 0;
      break;
    case WM_HOTKEY:
      OnCommandHotkey(wp);
      return 0;
    case kMsgRunTask:
      RunWaitingTasks();
      return 0;
    case kMsgPortEnded: {
      const int slot = static_cast<int>(wp);
      // Reopened meanwhile: the new session loaded its own commands.
      if (IsComSlot(slot) && !PortTable[slot].active.load()) SMXRemoveSlotCommands(slot);
      if (PortEndedOnMainThread(slot)) SetTimer(hwnd, kTimerReconnect, kReconnectRetryMs, nullptr);
      return 0;
    }
    case kMsgReactivate:
      OnReactivate(hwnd);
      return 0;
    case WM_INPUT_DEVICE_CHANGE:
      OnKeyboardDeviceChange(wp == GIDC_ARRIVAL, static_cast<uintptr_t>(lp));
      return 0;
    case WM_COPYDATA:
      return OnFakeKeyboardData(reinterpret_cast<const COPYDATASTRUCT*>(lp)) ? TRUE : FALSE;
    case WM_TIMER:
      if (wp == kTimerReconnect) {
        if (!RetryLostPorts()) KillTimer(hwnd, wp);
      } else if (wp == kTimerTopmost) {
        KillTimer(hwnd, wp);
        RaiseTerminalWindow();
      } else if (wp == kTimerReactivate) {
        KillTimer(hwnd, wp);
        PostMessageA(hwnd, kMsgReactivate, 0, 0);
      } else if (wp == kTimerDeviceReminder) {
        KillTimer(hwnd, wp);
        DeviceReminder();
      } else if (wp == kTimerClearBalloon) {
        KillTimer(hwnd, wp);
        ClearTrayBalloon();
      }
      return 0;
    case WM_DEVICECHANGE:
      if (HandlePortDeviceChange(wp, lp)) SetTimer(hwnd, kTimerClearBalloon, 5000, nullptr);
      if (LostPortsWaiting()) SetTimer(hwnd, kTimerReconnect, kReconnectRetryMs, nullptr);
      return TRUE;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // Windows ends the process once this returns: everything is closed in order first,
      // even inside a wait.
      if (wp && g_exit_handler) g_exit_handler();
      return 0;
    case WM_CLOSE:
      ExitCommand();
      return 0;
    case WM_DESTROY:
      if (g_tray_menu) DestroyMenu(g_tray_menu);
      g_tray_logo.reset();
      g_tray_menu = nullptr;
      if (g_destroyed_hook) g_destroyed_hook();
      return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}
}  // namespace

bool RegisterMainWindowClass(HINSTANCE instance, HICON icon) {
  WNDCLASSEXA wc = {};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = MainWndProc;
  wc.hInstance = instance;
  wc.hIcon = icon ? icon : LoadIcon(nullptr, IDI_APPLICATION);
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kWindowClass;
  return RegisterClassExA(&wc) != 0;
}

HWND CreateMainWindow(HINSTANCE instance) {
  g_taskbar_created = RegisterWindowMessageA("TaskbarCreated");
  g_main_window = CreateWindowExA(0, kWindowClass, kProductName, WS_POPUP | WS_SYSMENU, 0, 0, 0, 0,
                                  nullptr, nullptr, instance, nullptr);
  g_main_thread = GetCurrentThreadId();
  return g_main_window;
}

bool CallOnMainThread(std::function<bool()> work, unsigned timeout_ms, bool& result) {
  if (!g_main_window || GetCurrentThreadId() == g_main_thread) return false;
  auto task = std::make_shared<MainThreadTask>();
  task->work = std::move(work);
  result = false;
  if (!task->done) return true;
  {
    std::lock_guard<std::mutex> lock(g_tasks_lock);
    g_tasks.push_back(task);
  }
  if (!PostMessageA(g_main_window, kMsgRunTask, 0, 0)) {
    std::lock_guard<std::mutex> lock(g_tasks_lock);
    g_tasks.erase(std::remove(g_tasks.begin(), g_tasks.end(), task), g_tasks.end());
    return true;  // the main window is gone: the program is ending, nothing more opens
  }
  if (WaitForSingleObject(task->done.get(), timeout_ms) == WAIT_OBJECT_0) result = task->result;
  return true;
}

HWND MainWindow() { return g_main_window; }

void BringTerminalWindowUp() {
  OpenTerminalWindow();
  if (g_main_window) SetTimer(g_main_window, kTimerTopmost, 50, nullptr);
}

bool AddTrayIcon(HICON icon, const char* tip) {
  if (g_tray_added) return true;
  g_tray = {};
  g_tray.cbSize = sizeof g_tray;
  g_tray.hWnd = g_main_window;
  g_tray.uID = 1;
  g_tray.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  g_tray.uCallbackMessage = kTrayMessage;
  g_tray.hIcon = icon ? icon : LoadIcon(nullptr, IDI_APPLICATION);
  lstrcpynA(g_tray.szTip, tip, sizeof g_tray.szTip);
  g_tray_added = Shell_NotifyIconA(NIM_ADD, &g_tray) != FALSE;
  return g_tray_added;
}

void RemoveTrayIcon() {
  if (!g_tray_added) return;
  Shell_NotifyIconA(NIM_DELETE, &g_tray);
  g_tray_added = false;
}

void ShowTrayBalloon(const std::string& title, const std::string& text, unsigned timeout_ms,
                     DWORD info_flags) {
  if (!g_tray_added) return;
  NOTIFYICONDATAA data = g_tray;
  data.uFlags = NIF_INFO;
  lstrcpynA(data.szInfo, text.c_str(), sizeof data.szInfo);
  lstrcpynA(data.szInfoTitle, title.c_str(), sizeof data.szInfoTitle);
  data.uTimeout = timeout_ms;
  data.dwInfoFlags = info_flags;
  Shell_NotifyIconA(NIM_MODIFY, &data);
}

void ClearTrayBalloon() { ShowTrayBalloon("", "", 0, NIIF_NONE); }

void SetExitHandler(std::function<void()> handler) { g_exit_handler = std::move(handler); }

void SetMainWindowDestroyedHook(std::function<void()> hook) { g_destroyed_hook = std::move(hook); }

void ExitCommand() {
  // Inside a wait that pumps (a port opening or closing, a write waiting its turn, a
  // menu of the terminal): the exit comes back when it has ended; a menu is closed now.
  if (DeferExitWhileNested()) {
    EndMenu();
    TraceEvent("EXIT", "deferred until the wait in progress has ended");
    return;
  }
  if (g_exit_handler) {
    g_exit_handler();
  } else if (g_main_window) {
    DestroyWindow(g_main_window);
  }
}

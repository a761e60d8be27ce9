#include "ui/terminal_win32.h"

#include <windows.h>

#include <atomic>

#include "core/app_win32.h"
#include "core/globals.h"
#include "pipeline/dispatch.h"
#include "ui/mainwindow_win32.h"

namespace {
constexpr const char* kTerminalClass = "SMX_TERMINAL";
constexpr UINT kMsgRefreshLog = WM_APP + 1;
constexpr int kListId = 100;

HWND g_terminal = nullptr;
HWND g_list = nullptr;
std::atomic<int> g_refresh_pending{0};
StatusLogModel g_log;

void RefreshList() {
  g_refresh_pending = 0;
  if (!g_list) return;
  SendMessageA(g_list, WM_SETREDRAW, FALSE, 0);
  SendMessageA(g_list, LB_RESETCONTENT, 0, 0);
  for (const std::string& line : g_log.Lines())
    SendMessageA(g_list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
  LRESULT count = SendMessageA(g_list, LB_GETCOUNT, 0, 0);
  if (count > 2) {
    SendMessageA(g_list, LB_SETCARETINDEX, count - 1, FALSE);
    SendMessageA(g_list, LB_SETTOPINDEX, count - 1, 0);
  }
  SendMessageA(g_list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(g_list, nullptr, TRUE);
}

LRESULT CALLBACK TerminalWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE:
      g_list = CreateWindowExA(WS_EX_CLIENTEDGE, "LISTBOX", "",
                               WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOINTEGRALHEIGHT, 0, 0, 0, 0,
                               hwnd, reinterpret_cast<HMENU>(kListId), g_app.instance, nullptr);
      SendMessageA(g_list, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(ANSI_FIXED_FONT)),
                   TRUE);
      return 0;
    case WM_SIZE:
      MoveWindow(g_list, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
      return 0;
    case kMsgRefreshLog:
      RefreshList();
      return 0;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      // Closing the terminal stops nothing: ports stay open, the log is simply not written.
      terminal_log_open = 0;
      g_list = nullptr;
      g_terminal = nullptr;
      g_log.Clear();
      return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

bool RegisterTerminalClass() {
  static bool done = false;
  if (done) return true;
  WNDCLASSEXA wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = TerminalWndProc;
  wc.hInstance = g_app.instance;
  wc.hIcon = g_app.icon ? g_app.icon : LoadIcon(nullptr, IDI_APPLICATION);
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kTerminalClass;
  done = RegisterClassExA(&wc) != 0;
  return done;
}
}  // namespace

StatusLogModel& TerminalStatusLog() { return g_log; }

bool IsTerminalWindowOpen() { return g_terminal != nullptr; }

void OpenTerminalWindow() {
  if (g_terminal) {
    ShowWindow(g_terminal, SW_SHOWNORMAL);
    SetForegroundWindow(g_terminal);
    return;
  }
  if (!RegisterTerminalClass()) return;
  g_terminal = CreateWindowExA(0, kTerminalClass, kTerminalTitle, WS_OVERLAPPEDWINDOW,
                               CW_USEDEFAULT, CW_USEDEFAULT, 720, 480, nullptr, nullptr,
                               g_app.instance, nullptr);
  if (!g_terminal) return;
  terminal_log_open = 1;
  ShowWindow(g_terminal, SW_SHOWNORMAL);
  SetForegroundWindow(g_terminal);
}

void TerminalAddStatusLine(const std::string& text) {
  if (!g_log.Add(text)) return;
  HWND terminal = g_terminal;
  // Posted, not sent: a reader must never wait on the UI thread (which may wait on it).
  if (terminal && !g_refresh_pending.exchange(1)) PostMessageA(terminal, kMsgRefreshLog, 0, 0);
}

void FlashActivityIndicator(int, int) {}

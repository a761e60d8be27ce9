// The terminal window: a dialog from bmps.dll with the status log, the port pages and
// the terminal menu. It belongs to the UI thread; other threads reach it by posting.
#include "ui/terminal_win32.h"

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <vector>

#include "core/app_win32.h"
#include "core/globals.h"
#include "core/handle_win32.h"
#include "core/notify.h"
#include "core/pump_win32.h"
#include "kbdcapture/capture_win32.h"
#include "pipeline/dispatch.h"
#include "resources/resource_ids.h"
#include "serial/port.h"
#include "serial/portevents.h"
#include "serial/portlist.h"
#include "serial/porttable.h"
#include "store/settings.h"
#include "ui/mainwindow_win32.h"
#include "ui/portpages.h"
#include "ui/portsettings_win32.h"
#include "ui/terminal_menu_win32.h"

namespace {
constexpr UINT kMsgRefreshLog = WM_APP + 1;
constexpr UINT kMsgPortView = WM_APP + 3;      // wParam: slot; lParam: 1 open, 0 closed
constexpr UINT kMsgPortsChanged = WM_APP + 4;  // the port list was rebuilt
constexpr UINT kMsgMenuChanged = WM_APP + 5;   // the manual commands changed
constexpr UINT kMsgActivity = WM_APP + 6;      // wParam: slot; lParam: 1 light on, 0 out

HWND g_terminal = nullptr;
bool g_in_menu_loop = false;  // its menu bar's loop runs (counted as a nested pump)
HWND g_list = nullptr;
HWND g_tooltips = nullptr;
UniqueGdiObject<HBRUSH> g_light;
std::atomic<int> g_refresh_pending{0};
StatusLogModel g_log;
std::vector<PortPage> g_pages;
int g_page = 0;
int g_busy_slot = 0;  // the slot whose box is being acted on

unsigned long long g_shown = 0;  // the number of the newest line the list shows
// The list is redrawn at the screen's pace, not per line: at line rate on many ports a
// redraw per record would cost more than the records.
// A refresh that had to start the list afresh (more lines came than it keeps: many
// busy ports) is followed by the next one only after kFloodRefreshMs; every line of
// the view is a new one then anyway, faster than anyone reads.
constexpr UINT_PTR kRefreshTimer = 1;
constexpr DWORD kRefreshMs = 50;
constexpr DWORD kFloodRefreshMs = 250;
DWORD g_last_refresh = 0;
DWORD g_refresh_gap = kRefreshMs;  // the least time before the next refresh

// The list follows the log: new lines at the end, the oldest ones beyond 80 dropped.
void RefreshList() {
  g_refresh_pending = 0;
  g_last_refresh = GetTickCount();
  if (!g_list) return;
  bool replace = false;
  const std::deque<std::string> lines = g_log.Since(g_shown, replace);
  g_refresh_gap = replace && lines.size() >= kStatusLogLines ? kFloodRefreshMs : kRefreshMs;
  if (lines.empty() && !replace) return;
  SendMessageA(g_list, WM_SETREDRAW, FALSE, 0);
  if (replace) SendMessageA(g_list, LB_RESETCONTENT, 0, 0);
  for (const std::string& line : lines)
    SendMessageA(g_list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
  LRESULT count = SendMessageA(g_list, LB_GETCOUNT, 0, 0);
  for (; count > static_cast<LRESULT>(kStatusLogLines); --count)
    SendMessageA(g_list, LB_DELETESTRING, 0, 0);
  if (count > 2) {
    SendMessageA(g_list, LB_SETCARETINDEX, count - 1, FALSE);
    SendMessageA(g_list, LB_SETTOPINDEX, count - 1, 0);
  }
  SendMessageA(g_list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(g_list, nullptr, TRUE);
}

const PortListEntry* RowEntry(int row) {
  if (g_page < 0 || g_page >= static_cast<int>(g_pages.size())) return nullptr;
  const std::vector<PortListEntry>& entries = g_pages[g_page].entries;
  return row < static_cast<int>(entries.size()) ? &entries[row] : nullptr;
}

void SetTooltip(HWND control, const std::string& text) {
  if (!g_tooltips || !control) return;
  TOOLINFOA tool = {};
  tool.cbSize = sizeof tool;
  tool.hwnd = g_terminal;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = const_cast<char*>(text.c_str());
  if (!SendMessageA(g_tooltips, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&tool)) ||
      !SendMessageA(g_tooltips, TTM_GETTOOLCOUNT, 0, 0))
    SendMessageA(g_tooltips, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
}

void ShowRow(int row) {
  HWND check = GetDlgItem(g_terminal, IDC_PORT_CHECK0 + row);
  HWND button = GetDlgItem(g_terminal, IDC_PORT_BUTTON0 + row);
  HWND label = GetDlgItem(g_terminal, IDC_PORT_LABEL0 + row);
  const PortListEntry* entry = RowEntry(row);
  for (HWND h : {check, button, label}) ShowWindow(h, entry ? SW_SHOW : SW_HIDE);
  if (!entry) return;
  const bool active = PortTable[entry->slot].active.load() == 1;
  const PortRowTexts texts = RowTexts(*entry, active);
  SetWindowTextA(check, texts.check.c_str());
  SetWindowTextA(button, texts.button.c_str());
  SetWindowTextA(label, texts.label.c_str());
  SendMessageA(check, BM_SETCHECK, active ? BST_CHECKED : BST_UNCHECKED, 0);
  // With capture switched off a keyboard device cannot be captured: its box is gray
  // (one captured before stays clearable).
  const bool can_capture = entry->isCom || capture_off.load() == 0 || active;
  EnableWindow(check, entry->slot != g_busy_slot && can_capture);
  EnableWindow(button, entry->slot != g_busy_slot);
  SetTooltip(check, texts.check_tooltip);
  SetTooltip(button, texts.button_tooltip);
}

void LightOut(int row) { ShowWindow(GetDlgItem(g_terminal, IDC_PORT_ACTIVITY0 + row), SW_HIDE); }

void ShowPage(int page) {
  g_page = page >= 0 && page < static_cast<int>(g_pages.size()) ? page : 0;
  for (int row = 0; row < kPortRowsPerPage; ++row) {
    LightOut(row);
    ShowRow(row);
  }
}

// Data went through the slot's port: its row's light, if the row is shown.
void LightActivity(int slot, bool on) {
  for (int row = 0; row < kPortRowsPerPage; ++row) {
    const PortListEntry* entry = RowEntry(row);
    if (!entry || entry->slot != slot) continue;
    if (on)
      ShowWindow(GetDlgItem(g_terminal, IDC_PORT_ACTIVITY0 + row), SW_SHOWNA);
    else
      LightOut(row);
  }
}

void RebuildPages() {
  g_pages = BuildPortPages(PortListSnapshot());
  HWND combo = GetDlgItem(g_terminal, IDC_PAGES);
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  for (const PortPage& p : g_pages)
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(p.title.c_str()));
  const bool many = ShowPageList(g_pages);
  ShowWindow(combo, many ? SW_SHOW : SW_HIDE);
  ShowWindow(GetDlgItem(g_terminal, IDC_PAGES_LABEL), many ? SW_SHOW : SW_HIDE);
  if (g_page >= static_cast<int>(g_pages.size())) g_page = 0;
  SendMessageA(combo, CB_SETCURSEL, g_page, 0);
  ShowPage(g_page);
}

// A click on a row's box: opens or closes the port and remembers it for the next start.
void ToggleRow(int row) {
  const PortListEntry* entry = RowEntry(row);
  if (!entry || g_busy_slot) return;
  const int slot = entry->slot;
  const bool is_com = entry->isCom != 0;
  const bool open = SendMessageA(GetDlgItem(g_terminal, IDC_PORT_CHECK0 + row), BM_GETCHECK, 0, 0) ==
                    BST_CHECKED;
  g_busy_slot = slot;
  ShowRow(row);
  // A port is opened; a keyboard device is captured. Either is remembered for the next
  // start.
  if (open) {
    if (is_com ? PortOpen(slot) : CaptureKeyboard(slot)) SetPortOpenSetting(slot, 1);
  } else {
    if (is_com)
      PortClose(slot);
    else
      ReleaseKeyboard(slot);
    SetPortOpenSetting(slot, 0);
  }
  g_busy_slot = 0;
  if (g_terminal) ShowPage(g_page);
}

void ShowSlot(int slot) {
  for (int row = 0; row < kPortRowsPerPage; ++row) {
    const PortListEntry* entry = RowEntry(row);
    if (entry && entry->slot == slot) ShowRow(row);
  }
}

INT_PTR CALLBACK TerminalDialogProc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      g_terminal = dialog;
      g_list = GetDlgItem(dialog, IDC_LOG);
      g_shown = 0;
      SendMessageA(g_list, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(ANSI_FIXED_FONT)),
                   TRUE);
      if (g_app.icon) SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(g_app.icon));
      g_tooltips = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dialog,
                                   nullptr, g_app.instance, nullptr);
      SendMessageA(g_tooltips, TTM_SETMAXTIPWIDTH, 0, 400);
      g_light.reset(CreateSolidBrush(RGB(0x20, 0xd0, 0x40)));
      RebuildPages();
      UpdateTerminalMenu(GetMenu(dialog));
      RefreshList();
      return TRUE;
    }
    case kMsgRefreshLog: {
      // Lines that come sooner wait for the timer; g_refresh_pending stays set until then.
      const DWORD since = GetTickCount() - g_last_refresh;
      if (since < g_refresh_gap && SetTimer(dialog, kRefreshTimer, g_refresh_gap - since, nullptr)) return TRUE;
      RefreshList();
      return TRUE;
    }
    case WM_TIMER:
      if (wp != kRefreshTimer) return FALSE;
      KillTimer(dialog, kRefreshTimer);
      RefreshList();
      return TRUE;
    case kMsgPortView:
      ShowSlot(static_cast<int>(wp));
      return TRUE;
    case kMsgPortsChanged:
      RebuildPages();
      return TRUE;
    case kMsgMenuChanged:
      UpdateTerminalMenu(GetMenu(dialog));
      return TRUE;
    case kMsgActivity:
      LightActivity(static_cast<int>(wp), lp != 0);
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lp));
      if (id >= IDC_PORT_ACTIVITY0 && id < IDC_PORT_ACTIVITY0 + kPortRowsPerPage && g_light)
        return reinterpret_cast<INT_PTR>(g_light.get());
      return FALSE;
    }
    case WM_INITMENUPOPUP:
      UpdateTerminalMenu(GetMenu(dialog));
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wp);
      if (id >= IDC_PORT_CHECK0 && id < IDC_PORT_CHECK0 + kPortRowsPerPage &&
          HIWORD(wp) == BN_CLICKED) {
        ToggleRow(id - IDC_PORT_CHECK0);
        return TRUE;
      }
      if (id >= IDC_PORT_BUTTON0 && id < IDC_PORT_BUTTON0 + kPortRowsPerPage &&
          HIWORD(wp) == BN_CLICKED) {
        if (const PortListEntry* entry = RowEntry(id - IDC_PORT_BUTTON0)) {
          const int slot = entry->slot;
          g_busy_slot = slot;
          ShowPage(g_page);
          OpenPortSettingsDialog(dialog, slot);
          g_busy_slot = 0;
          if (g_terminal) ShowPage(g_page);
        }
        return TRUE;
      }
      if (id == IDC_PAGES && HIWORD(wp) == CBN_SELCHANGE) {
        ShowPage(static_cast<int>(SendMessageA(GetDlgItem(dialog, IDC_PAGES), CB_GETCURSEL, 0, 0)));
        return TRUE;
      }
      if (id == IDM_CLOSE_TERMINAL || id == IDCANCEL) {
        DestroyWindow(dialog);
        return TRUE;
      }
      if (HandleTerminalMenuCommand(id)) {
        if (g_terminal) UpdateTerminalMenu(GetMenu(dialog));
        if (g_terminal && id == IDM_CAPTURE_SWITCH) ShowPage(g_page);  // the devices' boxes
        return TRUE;
      }
      return FALSE;
    }
    // The menu bar's loop is a pump of its own: an exit asked for meanwhile closes the
    // menu and comes back after it.
    case WM_ENTERMENULOOP:
      if (!g_in_menu_loop) EnterModalLoop();
      g_in_menu_loop = true;
      return FALSE;
    case WM_EXITMENULOOP:
      if (g_in_menu_loop) LeaveModalLoop();
      g_in_menu_loop = false;
      return FALSE;
    case WM_CLOSE:
      DestroyWindow(dialog);
      // The user closed it; Serimux goes on in the tray and says so: the "minimized"
      // balloon and the reminder beep (each sixth close also puts the tray icon back,
      // should the shell have lost it).
      if (!ShuttingDown() && MainWindow()) {
        PostMessageA(MainWindow(), kMsgMinimizedBalloon, 0, 0);
        PostMessageA(MainWindow(), kMsgReactivate, 0, 0);
      }
      return TRUE;
    case WM_DESTROY:
      // Closing the terminal stops nothing: ports stay open, the log is simply not written.
      terminal_log_open = 0;
      if (g_in_menu_loop) LeaveModalLoop();
      g_in_menu_loop = false;
      g_list = nullptr;
      g_tooltips = nullptr;
      g_terminal = nullptr;
      g_log.Clear();
      g_light.reset();
      return TRUE;
  }
  return FALSE;
}
}  // namespace

bool IsTerminalWindowOpen() { return g_terminal != nullptr; }

bool TerminalDialogMessage(MSG* msg) {
  return g_terminal && IsDialogMessageA(g_terminal, msg);
}

void OpenTerminalWindow() {
  if (g_terminal) {
    ShowWindow(g_terminal, SW_SHOWNORMAL);
    SetForegroundWindow(g_terminal);
    return;
  }
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&icc);
  HWND dialog = CreateDialogParamA(g_app.bmps, MAKEINTRESOURCEA(IDD_TERMINAL), nullptr,
                                   TerminalDialogProc, 0);
  if (!dialog) return;
  terminal_log_open = 1;
  ShowWindow(dialog, SW_SHOWNORMAL);
  SetForegroundWindow(dialog);
}

void TerminalAddStatusLine(const std::string& text) {
  if (!g_log.Add(text)) return;
  HWND terminal = g_terminal;
  // Posted, not sent: a reader must never wait on the UI thread (which may wait on it).
  if (terminal && !g_refresh_pending.exchange(1)) PostMessageA(terminal, kMsgRefreshLog, 0, 0);
}

void TerminalShowPortState(int slot, bool) {
  if (HWND terminal = g_terminal) PostMessageA(terminal, kMsgPortView, static_cast<WPARAM>(slot), 0);
}

void TerminalPortListChanged() {
  if (HWND terminal = g_terminal) PostMessageA(terminal, kMsgPortsChanged, 0, 0);
}

void TerminalCommandsChanged() {
  if (HWND terminal = g_terminal) PostMessageA(terminal, kMsgMenuChanged, 0, 0);
}

// On the parallel-control thread: the light on, ms later out. Both are posted, so they
// keep their order behind the log lines (a timer would wait until the window is idle).
void FlashActivityIndicator(int indicator, int ms) {
  HWND terminal = g_terminal;
  if (!terminal || !PostMessageA(terminal, kMsgActivity, static_cast<WPARAM>(indicator), 1)) return;
  Sleep(static_cast<DWORD>(ms));
  PostMessageA(terminal, kMsgActivity, static_cast<WPARAM>(indicator), 0);
}

void RaiseTerminalWindow() {
  HWND terminal = g_terminal;
  if (!terminal) return;
  const UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW;
  SetWindowPos(terminal, HWND_TOPMOST, 0, 0, 0, 0, flags);
  SetWindowPos(terminal, HWND_NOTOPMOST, 0, 0, 0, 0, flags);
  SetForegroundWindow(terminal);
}

#include "ui/about_win32.h"

#include <atomic>
#include <cstdio>

#include "core/app_win32.h"
#include "core/globals.h"
#include "core/notify.h"
#include "resources/resource_ids.h"
#include "ui/dialogs_win32.h"

namespace {

constexpr UINT_PTR kSplashTimer = 1;
constexpr UINT kSplashMs = 2000;
// The about window while it is up: on the UI thread, or on the parallel-control thread
// when the tray asked for it with the terminal open.
std::atomic<HWND> g_about{nullptr};

void SetTexts(HWND dialog) {
  char text[256];
  snprintf(text, sizeof text, "%s %s\n[serial data acquisition software]\n\nBuilt %s", kProductName,
           kProductVersion, __DATE__);
  SetDlgItemTextA(dialog, IDC_ABOUT_TEXT, text);
}

INT_PTR CALLBACK AboutProc(HWND dialog, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      SetTexts(dialog);
      g_about = dialog;
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
        g_about = nullptr;
        EndDialog(dialog, LOWORD(wp));
      }
      return TRUE;
  }
  return FALSE;
}

INT_PTR CALLBACK SplashProc(HWND dialog, UINT msg, WPARAM, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      SetTexts(dialog);
      SetWindowTextA(dialog, kProductName);
      ShowWindow(GetDlgItem(dialog, IDOK), SW_HIDE);
      SetTimer(dialog, kSplashTimer, kSplashMs, nullptr);
      return TRUE;
    case WM_TIMER:
    case WM_CLOSE:
      KillTimer(dialog, kSplashTimer);
      DestroyWindow(dialog);
      TraceEvent("SPLASH", "closed");
      return TRUE;
  }
  return FALSE;
}

}  // namespace

void ShowAboutWindow(HWND owner) {
  // One about window: asking again brings it to the front.
  if (HWND open = g_about.load()) {
    SetForegroundWindow(open);
    return;
  }
  const DialogOpenScope open;
  DialogBoxParamA(g_app.splash, MAKEINTRESOURCEA(IDD_ABOUT), owner, AboutProc, 0);
}

void ShowSplashWindow() {
  HWND splash = CreateDialogParamA(g_app.splash, MAKEINTRESOURCEA(IDD_ABOUT), nullptr, SplashProc, 0);
  // Not activated: records typed as keystrokes go on to the window in front.
  if (splash) ShowWindow(splash, SW_SHOWNOACTIVATE);
}

void CloseAboutWindow() {
  if (HWND open = g_about.load()) PostMessageA(open, WM_COMMAND, IDCANCEL, 0);
}

/*
 * Routes the core's notifications to the desktop through one file-scope sink. Status lines go to
 * the terminal window's log, boxes go to MessageBoxA and balloons go to the tray, and
 * DesktopNotifySink hands out that single instance.
 */
#include "ui/notify_win32.h"

#include <windows.h>
#include <shellapi.h>

#include "core/globals.h"
#include "core/notify.h"
#include "ui/mainwindow_win32.h"
#include "ui/terminal_win32.h"

namespace {
class DesktopSink : public NotifySink {
 public:
  void StatusLine(const std::string& text) override {
    // Lines sent while closing is set, or while the terminal window is shut, are dropped and not
    // kept for later.
    if (closing.load() || !IsTerminalWindowOpen()) return;
    TerminalAddStatusLine(text);
  }
  int Box(const std::string& caption, const std::string& text, unsigned style) override {
    // Only a system-modal box gets the active window as its owner; every other box has none.
    HWND owner = (style & kBoxSystemModal) ? GetActiveWindow() : nullptr;
    return MessageBoxA(owner, text.c_str(), caption.c_str(), style);
  }
  void Balloon(const std::string& title, const std::string& text, unsigned timeout_ms,
               BalloonIcon icon) override {
    DWORD flags = icon == BalloonIcon::Error     ? NIIF_ERROR
                  : icon == BalloonIcon::Warning ? NIIF_WARNING
                  : icon == BalloonIcon::Info    ? NIIF_INFO
                                                 : NIIF_NONE;
    // The title is cut to 63 characters and the text to 255 before they reach ShowTrayBalloon.
    ShowTrayBalloon(title.substr(0, 63), text.substr(0, 255), timeout_ms, flags);
  }
};
DesktopSink g_desktop_sink;
}  // namespace

NotifySink& DesktopNotifySink() { return g_desktop_sink; }

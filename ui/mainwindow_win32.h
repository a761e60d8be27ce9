// The hidden main window: tray icon, program commands, timers.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

// Commands and private messages of the hidden window.
constexpr UINT kTrayMessage = 1029;  // tray-icon callback; 513/513 from a second instance
constexpr WPARAM kCmdShowTerminal = 1001;
constexpr WPARAM kCmdTerminal = 1002;
constexpr WPARAM kCmdDdePublish = 1003;
constexpr WPARAM kCmdHelp = 1007;
constexpr WPARAM kCmdAbout = 1004;
constexpr WPARAM kCmdExit = 1005;
constexpr WPARAM kCmdDetectPorts = 3678;
constexpr UINT kMsgMinimizedBalloon = 1123;
// Re-arm notification ("WM_REACTIVATE_TIMER "): a beep on the first of every six, the tray
// icon added again on every sixth.
constexpr UINT kMsgReactivate = 1079;
// A reader ended by itself (wParam: the slot); its commands are unloaded here, on the
// thread that registered their hotkeys.
constexpr UINT kMsgPortEnded = WM_APP + 1;
// Work handed to the main thread by CallOnMainThread (lParam: the task).
constexpr UINT kMsgRunTask = WM_APP + 2;
constexpr UINT_PTR kTimerTopmost = 51;
constexpr UINT_PTR kTimerDeviceReminder = 3456;
constexpr UINT_PTR kTimerClearBalloon = 4768;
constexpr UINT_PTR kTimerReactivate = 4567;
constexpr UINT_PTR kTimerReconnect = 4570;  // ports waiting for their device (serial_win32.h)

bool RegisterMainWindowClass(HINSTANCE instance, HICON icon);
HWND CreateMainWindow(HINSTANCE instance);
HWND MainWindow();

// Tray icon of the hidden window.
bool AddTrayIcon(HICON icon, const char* tip);
void RemoveTrayIcon();
void ShowTrayBalloon(const std::string& title, const std::string& text, unsigned timeout_ms,
                     DWORD info_flags);
void ClearTrayBalloon();

// Runs work on the main window's thread and waits at most timeout_ms for it (the
// UiThreadRunner of the serial engine). False on the main thread itself, where the
// caller does the work; after a wait that ran out, result is false and the work still
// runs later on its own copy of what it needs.
bool CallOnMainThread(std::function<bool()> work, unsigned timeout_ms, bool& result);

// Terminal window (status log).
bool IsTerminalWindowOpen();
// The message loop's keyboard handling of the terminal dialog (Tab, Space, mnemonics):
// true when the message was the dialog's and is done.
bool TerminalDialogMessage(MSG* msg);
void OpenTerminalWindow();
// Brings the terminal window up from the tray or a second start: shown at once, and
// lifted above every other window by timer 51 (Windows may refuse a plain activation to a
// program the user is not working in).
void BringTerminalWindowUp();
// Timer 51: the terminal above every other window, then an ordinary window again (a
// terminal that stayed on top would cover the application the keystrokes go to).
void RaiseTerminalWindow();
void FlashActivityIndicator(int indicator, int ms);

// The Exit command (tray, 1005, WM_CLOSE, the end of the Windows session): runs the
// exit handler installed at start, which ends every thread, closes what they used and
// destroys the main window; without one the window is simply destroyed.
void ExitCommand();
void SetExitHandler(std::function<void()> handler);
// The last step of the way out, when the hidden main window has been destroyed: the
// program's shutdown and the end of its message loop.
void SetMainWindowDestroyedHook(std::function<void()> hook);

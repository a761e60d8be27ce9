// The about window (tray 1004, terminal menu 5000) and, at start, the same window as the
// splash window, from splash.dll.
#pragma once
#include <windows.h>

// Modal, with its OK button.
void ShowAboutWindow(HWND owner);
// Shown without a button for about two seconds while the start-up goes on.
void ShowSplashWindow();
// Closes an about window left open (at exit), from any thread.
void CloseAboutWindow();

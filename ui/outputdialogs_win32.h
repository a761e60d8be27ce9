// The settings of the output channels, each in its dialog from bmps.dll: how records are
// typed (keystroke settings), where the log files go (log file names), and the DDE
// client mode (DDE setup).
#pragma once
#include <windows.h>

void OpenKeyboardSettingsDialog(HWND owner);
void OpenLogNamesDialog(HWND owner);
void OpenDdeSetupDialog(HWND owner);

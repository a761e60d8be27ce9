// What every dialog of the terminal shares: opened modally from bmps.dll with the
// dialog-open flag set (raw keyboard input waits while it is), and reading a field.
#pragma once
#include <windows.h>

#include <string>

// Runs the dialog template_id of bmps.dll modally over owner; returns what EndDialog got
// (-1 when the template could not be loaded).
INT_PTR RunTerminalDialog(HWND owner, int template_id, DLGPROC proc, LPARAM param);
// True while one of the terminal's dialogs is open.
// Held while any window of the program's own takes the user's keys (a dialog, the file
// dialogs of export and import, the about window): a captured device's keys go to it
// rather than becoming records.
class DialogOpenScope {
 public:
  DialogOpenScope();
  ~DialogOpenScope();
  DialogOpenScope(const DialogOpenScope&) = delete;
  DialogOpenScope& operator=(const DialogOpenScope&) = delete;
};
bool TerminalDialogOpen();

// The text of a dialog's control, whatever its length.
std::string DialogItemText(HWND dialog, int id);

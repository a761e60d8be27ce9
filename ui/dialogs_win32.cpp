/*
 * Counts the program's open dialogs, runs each modal dialog inside that count, and reads a
 * control's full text.
 */
#include "ui/dialogs_win32.h"

#include <atomic>
#include <cstring>

#include "core/app_win32.h"

namespace {
// Atomic, so TerminalDialogOpen can read it from another thread; nested dialogs each add one.
std::atomic<int> g_dialogs_open{0};
}  // namespace

DialogOpenScope::DialogOpenScope() { ++g_dialogs_open; }
DialogOpenScope::~DialogOpenScope() { --g_dialogs_open; }

INT_PTR RunTerminalDialog(HWND owner, int template_id, DLGPROC proc, LPARAM param) {
  const DialogOpenScope open;
  return DialogBoxParamA(g_app.bmps, MAKEINTRESOURCEA(template_id), owner, proc, param);
}

bool TerminalDialogOpen() { return g_dialogs_open.load() > 0; }

std::string DialogItemText(HWND dialog, int id) {
  std::string text(static_cast<size_t>(GetWindowTextLengthA(GetDlgItem(dialog, id))) + 1, '\0');
  GetDlgItemTextA(dialog, id, &text[0], static_cast<int>(text.size()));
  // The copied text can be shorter than the reported length, so it is trimmed at the first NUL.
  text.resize(strlen(text.c_str()));
  return text;
}

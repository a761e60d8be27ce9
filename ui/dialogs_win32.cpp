#include "ui/dialogs_win32.h"

#include <atomic>
#include <cstring>

#include "core/app_win32.h"

namespace {
std::atomic<int> g_dialogs_open{0};
}  // namespace

INT_PTR RunTerminalDialog(HWND owner, int template_id, DLGPROC proc, LPARAM param) {
  ++g_dialogs_open;
  const INT_PTR result =
      DialogBoxParamA(g_app.bmps, MAKEINTRESOURCEA(template_id), owner, proc, param);
  --g_dialogs_open;
  return result;
}

bool TerminalDialogOpen() { return g_dialogs_open.load() > 0; }

std::string DialogItemText(HWND dialog, int id) {
  std::string text(static_cast<size_t>(GetWindowTextLengthA(GetDlgItem(dialog, id))) + 1, '\0');
  GetDlgItemTextA(dialog, id, &text[0], static_cast<int>(text.size()));
  text.resize(strlen(text.c_str()));
  return text;
}

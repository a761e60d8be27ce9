/*
 * Runs the send-text dialog. OpenSendTextDialog lists the open COM ports, shows an error box
 * instead when there are none, and passes the list through WM_INITDIALOG. Send takes the slot from
 * the chosen COMn text and hands the trimmed text, the CR LF flag and the delay to
 * SendCommandText. The delay field is saved to the settings on each send and on close.
 */
#include "ui/sendtext_win32.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "core/app_win32.h"
#include "core/messages.h"
#include "core/notify.h"
#include "commands/commands_win32.h"
#include "resources/resource_ids.h"
#include "store/settings.h"
#include "ui/dialogs_win32.h"
#include "ui/help_win32.h"
#include "ui/helptopics.h"
#include "ui/sendtext.h"

namespace {

bool AppendCrLf(HWND dialog) { return IsDlgButtonChecked(dialog, IDC_ST_CRLF) == BST_CHECKED; }

// The field takes what one write request holds, with or without the CR LF.
void LimitText(HWND dialog) {
  SendDlgItemMessageA(dialog, IDC_ST_TEXT, EM_LIMITTEXT, SendTextLimit(AppendCrLf(dialog)), 0);
}

void EnableSend(HWND dialog) {
  EnableWindow(GetDlgItem(dialog, IDC_ST_SEND), GetWindowTextLengthA(GetDlgItem(dialog, IDC_ST_TEXT)) > 0);
}

// Stored only when it differs from the current setting; atoi turns bad text into 0.
void SaveDelay(HWND dialog) {
  const int delay = atoi(DialogItemText(dialog, IDC_ST_DELAY).c_str());
  if (delay == g_program_settings.default_delay) return;
  g_program_settings.default_delay = delay;
  SetProgramIntSetting(kSetDefaultDelay, delay);
}

void Send(HWND dialog) {
  const std::string port = DialogItemText(dialog, IDC_ST_PORT);
  // Skips the COM prefix to read the number; for example, COM12 gives 12, and a shorter text gives
  // 0, so nothing is sent.
  const int slot = port.size() > 3 ? atoi(port.c_str() + 3) : 0;
  const bool crlf = AppendCrLf(dialog);
  const std::string text = SendTextToWrite(DialogItemText(dialog, IDC_ST_TEXT), crlf);
  // The delay is saved before sending, so the send uses the value just typed.
  SaveDelay(dialog);
  // The delay goes between the characters, as a command's does (0: one write).
  if (slot > 0) SendCommandText(slot, text, crlf ? 1 : 0, g_program_settings.default_delay);
}

INT_PTR CALLBACK SendTextProc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      const auto* ports = reinterpret_cast<const std::vector<std::string>*>(lp);
      for (const std::string& p : *ports)
        SendDlgItemMessageA(dialog, IDC_ST_PORT, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(p.c_str()));
      // The first open port is preselected; the opener shows an error box instead of the dialog
      // when the list would be empty.
      SendDlgItemMessageA(dialog, IDC_ST_PORT, CB_SETCURSEL, 0, 0);
      // CR LF starts ticked, and LimitText below sets the limit for it before the user types.
      CheckDlgButton(dialog, IDC_ST_CRLF, BST_CHECKED);
      SetDlgItemInt(dialog, IDC_ST_DELAY, static_cast<UINT>(g_program_settings.default_delay), FALSE);
      LimitText(dialog);
      EnableSend(dialog);
      return TRUE;
    }
    case WM_HELP:
      OpenHelpTopic(kSendTextHelpTopic);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDC_ST_TEXT:
          if (HIWORD(wp) == EN_CHANGE) EnableSend(dialog);
          return TRUE;
        case IDC_ST_CRLF:
          // Changing the limit does not cut text already in the field; SendTextToWrite cuts it at
          // send time.
          LimitText(dialog);
          return TRUE;
        case IDC_ST_SEND:
          Send(dialog);
          return TRUE;
        case IDCANCEL:
          // Closing keeps the typed delay just as a send does.
          SaveDelay(dialog);
          EndDialog(dialog, IDCANCEL);
          return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace

void OpenSendTextDialog(HWND owner) {
  const std::vector<std::string> ports = SendTextPorts(PortListSnapshot());
  if (ports.empty()) {
    ShowBox(kErrorCaption, kNoOpenPortText, kBoxOk | kBoxIconError);
    return;
  }
  // The procedure reads the port list from this frame during WM_INITDIALOG.
  RunTerminalDialog(owner, IDD_SEND_TEXT, SendTextProc, reinterpret_cast<LPARAM>(&ports));
}

/*
 * Runs the settings dialog for one port or keyboard slot. OpenPortSettingsDialog loads the slot's
 * stored record into a DialogState on its stack and passes it through DWLP_USER, and Show fills
 * the controls from it. On OK, Save reads the controls, refuses a keyboard terminator that could
 * never end a record, and reloads the record. It then closes an open port or releases the
 * keyboard, stores the edited record and reopens. Cancel stores nothing.
 */
#include "ui/portsettings_win32.h"

#include <commctrl.h>

#include <string>
#include <vector>

#include "core/app_win32.h"
#include "core/globals.h"
#include "core/notify.h"
#include "kbdcapture/capture_win32.h"
#include "resources/resource_ids.h"
#include "serial/port.h"
#include "serial/portlist.h"
#include "serial/porttable.h"
#include "store/dbaccess.h"
#include "store/portrows.h"
#include "store/settings.h"
#include "ui/dialogs_win32.h"
#include "ui/help_win32.h"
#include "ui/helptopics.h"
#include "ui/portsettings.h"

namespace {

// slot is fixed when the dialog opens, record is reloaded by Load before each save, and tooltips
// is the tooltip window Show creates.
struct DialogState {
  int slot = 0;
  PortRecord record;
  HWND tooltips = nullptr;
};

// Adds each choice; a negative selection leaves the box with none, which baud and terminator use
// before setting their own text.
void Fill(HWND dialog, int id, const std::vector<std::string>& choices, int selected) {
  HWND list = GetDlgItem(dialog, id);
  for (const std::string& c : choices)
    SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(c.c_str()));
  if (selected >= 0) SendMessageA(list, CB_SETCURSEL, selected, 0);
}

int Selected(HWND dialog, int id) {
  const LRESULT at = SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0);
  // No selection reads as position 0.
  return at == CB_ERR ? 0 : static_cast<int>(at);
}

void AddTooltip(HWND tooltips, HWND dialog, int id, const char* text) {
  TOOLINFOA tool = {};
  tool.cbSize = sizeof tool;
  tool.hwnd = dialog;
  // TTF_IDISHWND makes uId the control's window handle; TTF_SUBCLASS lets the tooltip watch that
  // control's mouse messages itself.
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(dialog, id));
  tool.lpszText = const_cast<char*>(text);
  SendMessageA(tooltips, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
}

void Load(DialogState& state) {
  // Reset first, so nothing from an earlier load survives in fields the load leaves unset.
  state.record = PortRecord();
  loadCOMPortSettings(db_main, state.record, state.slot);
  // idx is set to the slot after loading, so ApplyFields's IsComSlot test sees this slot whatever
  // the load wrote.
  state.record.idx = state.slot;
}

void Show(HWND dialog, DialogState& state) {
  SetWindowTextA(dialog, PortSettingsTitle(state.slot).c_str());
  const PortSettingsFields f = FieldsOf(state.record);
  const bool com = IsComSlot(state.slot);
  SetDlgItemTextA(dialog, IDC_PS_DESCRIPTION,
                  (GetDeviceDisplayName(state.slot) + "  " + PortListDescription(state.slot)).c_str());
  // Baud is an editable list: it is filled with no selection and then given its text, so a rate
  // not in the list still shows.
  Fill(dialog, IDC_PS_BAUD, kBaudChoices, -1);
  SetDlgItemTextA(dialog, IDC_PS_BAUD, f.baud.c_str());
  Fill(dialog, IDC_PS_PARITY, kParityChoices, f.parity);
  Fill(dialog, IDC_PS_DATABITS, kDataBitsChoices, f.databits);
  Fill(dialog, IDC_PS_STOPBITS, kStopBitsChoices, f.stopbits);
  Fill(dialog, IDC_PS_FLOW, kFlowChoices, f.flow);
  CheckDlgButton(dialog, IDC_PS_DTR, f.dtr ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dialog, IDC_PS_RTS, f.rts ? BST_CHECKED : BST_UNCHECKED);
  // Every port is opened for overlapped I/O: the box says so and cannot be changed.
  CheckDlgButton(dialog, IDC_PS_OVERLAPPED, BST_CHECKED);
  EnableWindow(GetDlgItem(dialog, IDC_PS_OVERLAPPED), FALSE);
  SetDlgItemTextA(dialog, IDC_PS_INBUFFER, f.inbuffer.c_str());
  SetDlgItemTextA(dialog, IDC_PS_OUTBUFFER, f.outbuffer.c_str());
  Fill(dialog, IDC_PS_TERMINATOR, kTerminatorChoices, -1);
  SetDlgItemTextA(dialog, IDC_PS_TERMINATOR, f.terminator.c_str());
  // Limits the typed terminator to the record's fixed buffer, less one place for the terminating
  // null.
  SendDlgItemMessageA(dialog, IDC_PS_TERMINATOR, CB_LIMITTEXT, sizeof state.record.terminator - 1, 0);
  SetDlgItemTextA(dialog, IDC_PS_QUIET, f.quiet_time.c_str());
  // A keyboard device has only its terminator, its quiet time and its description.
  if (!com) {
    for (int id : {IDC_PS_BAUD, IDC_PS_PARITY, IDC_PS_DATABITS, IDC_PS_STOPBITS, IDC_PS_FLOW,
                   IDC_PS_DTR, IDC_PS_RTS, IDC_PS_OVERLAPPED, IDC_PS_INBUFFER, IDC_PS_OUTBUFFER})
      ShowWindow(GetDlgItem(dialog, id), SW_HIDE);
    // The seven label controls with consecutive IDs from IDC_PS_LINE_LABEL0 are hidden as well.
    for (int i = 0; i < 7; ++i) ShowWindow(GetDlgItem(dialog, IDC_PS_LINE_LABEL0 + i), SW_HIDE);
  }

  // The dialog owns the tooltip window, so it is destroyed together with the dialog.
  state.tooltips = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dialog,
                                   nullptr, g_app.instance, nullptr);
  // Setting a maximum width makes long tips wrap at 400 pixels instead of showing on one line.
  SendMessageA(state.tooltips, TTM_SETMAXTIPWIDTH, 0, 400);
  AddTooltip(state.tooltips, dialog, IDC_PS_DTR, kDtrTooltip);
  AddTooltip(state.tooltips, dialog, IDC_PS_RTS, kRtsTooltip);
  AddTooltip(state.tooltips, dialog, IDC_PS_INBUFFER, kInBufferTooltip);
  AddTooltip(state.tooltips, dialog, IDC_PS_OUTBUFFER, kOutBufferTooltip);
  AddTooltip(state.tooltips, dialog, IDC_PS_QUIET, kQuietTimeTooltip);
}

PortSettingsFields Read(HWND dialog) {
  PortSettingsFields f;
  f.baud = DialogItemText(dialog, IDC_PS_BAUD);
  f.parity = Selected(dialog, IDC_PS_PARITY);
  f.databits = Selected(dialog, IDC_PS_DATABITS);
  f.stopbits = Selected(dialog, IDC_PS_STOPBITS);
  f.flow = Selected(dialog, IDC_PS_FLOW);
  f.dtr = IsDlgButtonChecked(dialog, IDC_PS_DTR) == BST_CHECKED;
  f.rts = IsDlgButtonChecked(dialog, IDC_PS_RTS) == BST_CHECKED;
  f.inbuffer = DialogItemText(dialog, IDC_PS_INBUFFER);
  f.outbuffer = DialogItemText(dialog, IDC_PS_OUTBUFFER);
  f.terminator = DialogItemText(dialog, IDC_PS_TERMINATOR);
  f.quiet_time = DialogItemText(dialog, IDC_PS_QUIET);
  return f;
}

// OK: an open port is closed, the settings saved, and the port opened again with them.
bool Save(HWND dialog, DialogState& state) {
  // The fields are read and checked before anything changes, so a refusal leaves the port and the
  // stored record untouched.
  const PortSettingsFields fields = Read(dialog);
  const std::string refusal = TerminatorRefusal(fields, !IsComSlot(state.slot));
  if (!refusal.empty()) {
    ShowBox(PortSettingsTitle(state.slot).c_str(), refusal.c_str(), kBoxOk | kBoxIconError);
    return false;
  }
  // The record is reloaded here, so fields the dialog does not edit are saved as they are stored
  // now, not as they were when the dialog opened.
  Load(state);
  const bool com = IsComSlot(state.slot);
  // Only an active value of exactly 1 counts as open.
  const bool was_open = PortTable[state.slot].active.load() == 1;
  // A port is closed and opened again with its new settings; a keyboard device is
  // released and captured again.
  if (was_open) {
    if (com)
      PortClose(state.slot);
    else
      ReleaseKeyboard(state.slot);
  }
  ApplyFields(fields, state.record);
  // A keyboard record also takes the raw device name found at this slot's index.
  if (!com) CopyText(state.record.raw_device_name, GetRawDeviceNameAtIndex(state.slot));
  SaveComPortSetting(state.record, was_open ? 1 : 0);
  // Only a slot that was open before saving is opened again; a closed one stays closed.
  if (was_open) {
    if (com)
      PortOpen(state.slot);
    else
      CaptureKeyboard(state.slot);
  }
  return true;
}


INT_PTR CALLBACK PortSettingsProc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  // Null for messages before WM_INITDIALOG; the IDOK branch tests it before use.
  auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dialog, DWLP_USER, lp);
      // Set again here, because the value read above was taken before the pointer was stored.
      state = reinterpret_cast<DialogState*>(lp);
      Show(dialog, *state);
      return TRUE;
    case WM_HELP:
      OpenHelpTopic(kPortSettingsHelpTopic);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDC_PS_TERMINATOR:
          // Picking an entry from the list overwrites any typed quiet time; typing in the
          // terminator field does not.
          if (HIWORD(wp) == CBN_SELCHANGE)
            SetDlgItemTextA(dialog, IDC_PS_QUIET,
                            QuietTimeForTerminatorChoice(Selected(dialog, IDC_PS_TERMINATOR)).c_str());
          return TRUE;
        case IDOK:
          // The dialog stays open when Save refuses.
          if (state && Save(dialog, *state)) EndDialog(dialog, IDOK);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, IDCANCEL);
          return TRUE;
        case IDC_PS_HELP:
          OpenHelpTopic(kPortSettingsHelpTopic);
          return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace

void OpenPortSettingsDialog(HWND owner, int slot) {
  // An invalid slot opens nothing.
  if (!IsValidSlot(slot)) return;
  DialogState state;
  state.slot = slot;
  Load(state);
  RunTerminalDialog(owner, IDD_PORT_SETTINGS, PortSettingsProc, reinterpret_cast<LPARAM>(&state));
}

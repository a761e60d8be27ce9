/*
 * Runs three modal dialogs over the command lists: a page-by-page wizard that builds one command,
 * an editor over the manual and automatic commands, and a dialog for synchronized commands. The
 * wizard and sync dialog build their state on the opener's stack and pass its address through
 * RunTerminalDialog to WM_INITDIALOG. The procedure keeps that address in DWLP_USER for later
 * messages, and the state outlives every message because the modal call returns only after
 * EndDialog. The procedures read controls into field structs and leave the rules to portable
 * helpers (WizardNextEnabled, CommandEditorSave, SyncDialogList), which decide whether to advance,
 * save or refuse. The editor keeps no state of its own and takes fresh snapshots of both command
 * lists on every refresh.
 */
#include "ui/commanddialogs_win32.h"

#include <commctrl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "commands/commands_win32.h"
#include "core/messages.h"
#include "core/notify.h"
#include "resources/resource_ids.h"
#include "serial/portlist.h"
#include "serial/porttable.h"
#include "store/settings.h"
#include "ui/commanddialogs.h"
#include "ui/dialogs_win32.h"
#include "ui/help_win32.h"
#include "ui/helptopics.h"

namespace {

void Show(HWND dialog, int id, bool on) { ShowWindow(GetDlgItem(dialog, id), on ? SW_SHOW : SW_HIDE); }
void Enable(HWND dialog, int id, bool on) { EnableWindow(GetDlgItem(dialog, id), on ? TRUE : FALSE); }
bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
// Gives CB_ERR (-1) when the combo has no selection, which is why every caller tests for >= 0.
int Selected(HWND dialog, int id) {
  return static_cast<int>(SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0));
}
void Select(HWND dialog, int id, int index) {
  SendDlgItemMessageA(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}
// The typed length is capped one below size to leave room for the terminator; the readers cut text
// to the same size - 1 with substr.
void Limit(HWND dialog, int id, int size) {
  SendDlgItemMessageA(dialog, id, EM_LIMITTEXT, static_cast<WPARAM>(size - 1), 0);
}
// Adds UnitName(0) to UnitName(3) in order, so combo index i stands for stored unit i + 1 in the
// wizard and the editor.
void AddUnits(HWND dialog, int id) {
  for (int u = 0; u < 4; ++u)
    SendDlgItemMessageA(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(UnitName(u)));
}
// The hotkey control's value: virtual key in the low byte, its modifier flags above.
int HotkeyOf(HWND dialog, int id) {
  return static_cast<int>(LOWORD(SendDlgItemMessageA(dialog, id, HKM_GETHOTKEY, 0, 0)));
}
void SetHotkey(HWND dialog, int id, int hotkey) {
  // Zero or a negative stored hotkey clears the control; otherwise only the low 16 bits, key and
  // modifiers, are passed.
  SendDlgItemMessageA(dialog, id, HKM_SETHOTKEY, static_cast<WPARAM>(hotkey > 0 ? hotkey & 0xFFFF : 0), 0);
}
void SetText(HWND dialog, int id, const std::string& text) { SetDlgItemTextA(dialog, id, text.c_str()); }

// ------------------------------------------------------------ wizard

struct Wizard {
  // Current page, from 1 to kWizardSteps; WizardFinish can send it back to an earlier page.
  int step = 1;
  WizardFields fields;
  // Port names for the port combo, added once at WM_INITDIALOG; when it is empty, page 2 shows the
  // no-port notice.
  std::vector<std::string> ports;
};

// The fields as the wizard's controls hold them; -1 for what does not apply.
void ReadWizardFields(HWND dialog, WizardFields& f) {
  f.name = DialogItemText(dialog, IDC_CW_NAME).substr(0, kCommandNameSize - 1);
  // Without a selection the port text stays empty, and the next line turns that into -1.
  const std::string port = Selected(dialog, IDC_CW_PORT) >= 0 ? DialogItemText(dialog, IDC_CW_PORT) : "";
  // Skips the first three characters and parses the rest, so "COM12" gives 12; text of three
  // characters or fewer gives -1.
  f.port = port.size() > 3 ? atoi(port.c_str() + 3) : -1;
  f.automatic = Checked(dialog, IDC_CW_AUTOMATIC);
  // Each type sets the other type's fields to -1, so the rules and the summary see only what
  // applies to it.
  if (f.automatic) {
    const int unit = Selected(dialog, IDC_CW_UNIT);
    // Maps the combo index to a stored unit: index 1 (seconds) gives 2, and no selection gives -1.
    f.unit = unit >= 0 ? unit + 1 : -1;
    f.count = IntervalCountFromText(DialogItemText(dialog, IDC_CW_COUNT), f.unit, 1);
    f.hotkey = -1;
  } else {
    f.hotkey = HotkeyOf(dialog, IDC_CW_HOTKEY);
    f.count = -1;
    f.unit = -1;
  }
  f.text = DialogItemText(dialog, IDC_CW_TEXT).substr(0, kCommandTextSize - 1);
  f.delay_text = DialogItemText(dialog, IDC_CW_DELAY);
  f.append_crlf = Checked(dialog, IDC_CW_CRLF) ? 1 : 0;
}

// Called on name, text and port changes, so Next follows typing without waiting for a page change.
void UpdateWizardNext(HWND dialog, Wizard& w) {
  ReadWizardFields(dialog, w.fields);
  Enable(dialog, IDC_CW_NEXT, WizardNextEnabled(w.step, w.fields));
}

void ShowWizardType(HWND dialog) {
  const bool automatic = Checked(dialog, IDC_CW_AUTOMATIC);
  Enable(dialog, IDC_CW_HOTKEY, !automatic);
  Enable(dialog, IDC_CW_COUNT, automatic);
  Enable(dialog, IDC_CW_UNIT, automatic);
}

void ShowWizardStep(HWND dialog, Wizard& w) {
  // Row s - 1 lists the controls of page s, padded with zeros up to seven; kWizardSteps must not
  // exceed the five rows.
  static const int kStepControls[][7] = {
      {IDC_CW_NAME},
      {IDC_CW_PORT},
      {IDC_CW_MANUAL, IDC_CW_AUTOMATIC, IDC_CW_HOTKEY_LABEL, IDC_CW_HOTKEY, IDC_CW_EVERY_LABEL,
       IDC_CW_COUNT, IDC_CW_UNIT},
      {IDC_CW_TEXT, IDC_CW_DELAY_LABEL, IDC_CW_DELAY, IDC_CW_CRLF},
      {IDC_CW_SUMMARY},
  };
  for (int s = 1; s <= kWizardSteps; ++s)
    for (int id : kStepControls[s - 1])
      if (id) Show(dialog, id, s == w.step);
  // Read after the visibility change, so the title, summary and Next state below describe what the
  // controls now hold.
  ReadWizardFields(dialog, w.fields);
  SetWindowTextA(dialog, WizardTitle(w.step).c_str());
  SetText(dialog, IDC_CW_PROMPT, WizardPrompt(w.step));
  Show(dialog, IDC_CW_PROMPT, w.step != kWizardSteps);
  if (w.step == kWizardSteps) SetText(dialog, IDC_CW_SUMMARY, WizardSummary(w.fields));
  SetText(dialog, IDC_CW_NO_PORT, kWizardNoOpenPortText);
  // The notice appears only on the port page, and only when no open COM port was found.
  Show(dialog, IDC_CW_NO_PORT, w.step == 2 && w.ports.empty());
  SetText(dialog, IDC_CW_NEXT, w.step == kWizardSteps ? "&Finish" : "&Next >");
  Enable(dialog, IDC_CW_BACK, w.step > 1);
  Enable(dialog, IDC_CW_NEXT, WizardNextEnabled(w.step, w.fields));
  // On the type page, the hotkey and interval controls are re-enabled to match the radio buttons
  // the loop just showed.
  if (w.step == 3) ShowWizardType(dialog);
}

void WizardNext(HWND dialog, Wizard& w) {
  ReadWizardFields(dialog, w.fields);
  // Enter arrives as IDOK even while Next is greyed, so the rule is checked again before anything
  // moves.
  if (!WizardNextEnabled(w.step, w.fields)) return;
  if (w.step == 3) {
    const std::string message = WizardStep3Message(w.fields);
    // A non-empty message from the type page is shown as information and keeps the wizard on page
    // 3.
    if (!message.empty()) {
      ShowBox(kInfoCaption, message.c_str(), kBoxOk | kBoxIconInfo);
      return;
    }
  }
  if (w.step < kWizardSteps) {
    ++w.step;
  } else {
    // Returns 0 when the command is made, which closes the wizard with IDOK; any other value is
    // the page to show again.
    const int step = WizardFinish(w.fields);
    if (step == 0) {
      EndDialog(dialog, IDOK);
      return;
    }
    w.step = step;
  }
  ShowWizardStep(dialog, w);
}

INT_PTR CALLBACK WizardProc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  // Null until WM_INITDIALOG stores the pointer, which is why WM_COMMAND checks it before use.
  Wizard* w = reinterpret_cast<Wizard*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      w = reinterpret_cast<Wizard*>(lp);
      SetWindowLongPtrA(dialog, DWLP_USER, lp);
      Limit(dialog, IDC_CW_NAME, kCommandNameSize);
      Limit(dialog, IDC_CW_TEXT, kCommandTextSize);
      for (const std::string& p : w->ports)
        SendDlgItemMessageA(dialog, IDC_CW_PORT, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(p.c_str()));
      CheckDlgButton(dialog, IDC_CW_MANUAL, BST_CHECKED);
      AddUnits(dialog, IDC_CW_UNIT);
      Select(dialog, IDC_CW_UNIT, 1);  // Seconds
      CheckDlgButton(dialog, IDC_CW_CRLF, BST_CHECKED);
      // The user's default character delay (the send text window's).
      SetText(dialog, IDC_CW_DELAY, std::to_string(g_program_settings.default_delay));
      ShowWizardStep(dialog, *w);
      return TRUE;
    }
    case WM_HELP:
      OpenHelpTopic(kWizardHelpTopic);
      return TRUE;
    case WM_COMMAND:
      if (!w) return FALSE;
      switch (LOWORD(wp)) {
        case IDC_CW_NAME:
        case IDC_CW_TEXT:
          // Only name and text edits update Next at once; the other fields are read again on Next
          // or Back.
          if (HIWORD(wp) == EN_CHANGE) UpdateWizardNext(dialog, *w);
          return TRUE;
        case IDC_CW_PORT:
          if (HIWORD(wp) == CBN_SELCHANGE) UpdateWizardNext(dialog, *w);
          return TRUE;
        case IDC_CW_MANUAL:
        case IDC_CW_AUTOMATIC:
          ShowWizardType(dialog);
          return TRUE;
        case IDC_CW_BACK:
          // Back stops at page 1; the controls of later pages are only hidden, so their values
          // stay for the return.
          if (w->step > 1) --w->step;
          ShowWizardStep(dialog, *w);
          return TRUE;
        case IDC_CW_NEXT:
        case IDOK:  // Enter
          WizardNext(dialog, *w);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, IDCANCEL);
          return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

// ------------------------------------------------------------ editor

void FillEditorList(HWND dialog, int select) {
  // Rebuilds the list from fresh snapshots in the order EditorListEntries gives; select -1 leaves
  // nothing selected.
  SendDlgItemMessageA(dialog, IDC_CE_LIST, LB_RESETCONTENT, 0, 0);
  for (const std::string& e : EditorListEntries(ManualCommandsSnapshot(), AutoCommandsSnapshot()))
    SendDlgItemMessageA(dialog, IDC_CE_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(e.c_str()));
  SendDlgItemMessageA(dialog, IDC_CE_LIST, LB_SETCURSEL, static_cast<WPARAM>(select), 0);
}

int EditorPosition(HWND dialog) {
  // Gives LB_ERR (-1) when nothing is selected.
  return static_cast<int>(SendDlgItemMessageA(dialog, IDC_CE_LIST, LB_GETCURSEL, 0, 0));
}

// The fields show the selected command; a header or the blank line clears them.
void ShowEditorEntry(HWND dialog) {
  const std::vector<ManualCommandRecord> manual = ManualCommandsSnapshot();
  const std::vector<CommandRecord> automatic = AutoCommandsSnapshot();
  // Maps the list position to a kind and an index into that kind's snapshot, given the number of
  // manual commands.
  const EditorSelection sel = SelectEditorEntry(EditorPosition(dialog), manual.size());
  std::string name, text, port, count;
  std::string delay = std::to_string(g_program_settings.default_delay);  // the user's default
  int hotkey = 0, unit = -1, type = -1, crlf = 0;
  // Both branches also bound the index by the snapshot, so a stale position falls through to the
  // cleared fields.
  if (sel.kind == kManualCommand && sel.index < static_cast<int>(manual.size())) {
    const ManualCommandRecord& m = manual[static_cast<size_t>(sel.index)];
    name = m.name, text = m.text, port = "COM" + std::to_string(m.port);
    delay = std::to_string(m.char_delay), hotkey = m.hotkey, type = 0, crlf = m.append_crlf;
  } else if (sel.kind == kAutoCommand && sel.index < static_cast<int>(automatic.size())) {
    const CommandRecord& a = automatic[static_cast<size_t>(sel.index)];
    name = a.name, text = a.text, port = "COM" + std::to_string(a.port);
    delay = std::to_string(a.char_delay), count = std::to_string(a.count), type = 1;
    // Stored units 1 to 4 map to combo indexes 0 to 3; any other value leaves the unit combo
    // blank.
    unit = a.unit >= 1 && a.unit <= 4 ? a.unit - 1 : -1, crlf = a.append_crlf;
  }
  SetText(dialog, IDC_CE_NAME, name);
  SetText(dialog, IDC_CE_TEXT, text);
  SetText(dialog, IDC_CE_PORT, port);
  SetText(dialog, IDC_CE_COUNT, count);
  SetText(dialog, IDC_CE_DELAY, delay);
  SetHotkey(dialog, IDC_CE_HOTKEY, hotkey);
  // With type -1 the combo is cleared, and the three Enable calls below grey out hotkey, count and
  // unit alike.
  Select(dialog, IDC_CE_TYPE, type);
  Select(dialog, IDC_CE_UNIT, unit);
  CheckDlgButton(dialog, IDC_CE_CRLF, crlf == 1 ? BST_CHECKED : BST_UNCHECKED);
  Enable(dialog, IDC_CE_HOTKEY, type == 0);
  Enable(dialog, IDC_CE_COUNT, type == 1);
  Enable(dialog, IDC_CE_UNIT, type == 1);
}

// 1 saved, 0 refused, -1 the editor closes.
int EditorSave(HWND dialog) {
  const int position = EditorPosition(dialog);
  const std::vector<ManualCommandRecord> manual = ManualCommandsSnapshot();
  const std::vector<CommandRecord> automatic = AutoCommandsSnapshot();
  const EditorSelection sel = SelectEditorEntry(position, manual.size());
  WizardFields f;
  f.name = DialogItemText(dialog, IDC_CE_NAME);
  f.text = DialogItemText(dialog, IDC_CE_TEXT).substr(0, kCommandTextSize - 1);
  f.hotkey = HotkeyOf(dialog, IDC_CE_HOTKEY);
  const int unit = Selected(dialog, IDC_CE_UNIT);
  // A blank unit combo keeps the selected automatic command's stored unit, so saving a unit
  // outside 1..4 does not lose it.
  f.unit = unit >= 0 ? unit + 1
           : sel.kind == kAutoCommand && sel.index < static_cast<int>(automatic.size())
               ? automatic[static_cast<size_t>(sel.index)].unit  // a unit the list does not name
               : -1;
  f.count = IntervalCountFromText(DialogItemText(dialog, IDC_CE_COUNT), f.unit, 1);
  f.delay_text = DialogItemText(dialog, IDC_CE_DELAY);
  f.append_crlf = Checked(dialog, IDC_CE_CRLF) ? 1 : 0;
  // The kind follows the selected entry; the type combo only displays it and is not read here.
  f.automatic = sel.kind == kAutoCommand;
  // The list and fields are redrawn only on 1, with the same position selected again.
  const int saved = CommandEditorSave(position, f);
  if (saved == 1) {
    FillEditorList(dialog, position);
    ShowEditorEntry(dialog);
  }
  return saved;
}

INT_PTR CALLBACK EditorProc(HWND dialog, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      Limit(dialog, IDC_CE_NAME, kCommandNameSize);
      Limit(dialog, IDC_CE_TEXT, kCommandTextSize);
      AddUnits(dialog, IDC_CE_UNIT);
      for (const char* type : {"Manual", "Automatic"})
        SendDlgItemMessageA(dialog, IDC_CE_TYPE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(type));
      FillEditorList(dialog, -1);
      ShowEditorEntry(dialog);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDC_CE_LIST:
          if (HIWORD(wp) == LBN_SELCHANGE) ShowEditorEntry(dialog);
          return TRUE;
        case IDC_CE_SAVE:
          // -1 closes with IDABORT, so CommandEditorClosed is told the editor was not left by OK.
          if (EditorSave(dialog) < 0) EndDialog(dialog, IDABORT);
          return TRUE;
        case IDC_CE_DELETE:
          // The position is passed as it is, which is -1 when nothing is selected; afterwards
          // nothing stays selected.
          CommandEditorDelete(EditorPosition(dialog));
          FillEditorList(dialog, -1);
          ShowEditorEntry(dialog);
          return TRUE;
        case IDC_CE_SEND:
          CommandEditorSend(EditorPosition(dialog));
          return TRUE;
        case IDOK:
        case IDCANCEL:
          // Ends with IDOK or IDCANCEL, and only IDOK counts as OK for CommandEditorClosed.
          EndDialog(dialog, LOWORD(wp));
          return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

// ------------------------------------------------------------ synchronized commands

struct SyncDialog {
  // Working copy of the synchronized commands; nothing reaches the program before OK.
  SyncDialogList list;
  bool adding = false;  // after New: Save appends
};

void FillSyncList(HWND dialog, const SyncDialog& s, int select) {
  SendDlgItemMessageA(dialog, IDC_SC_LIST, LB_RESETCONTENT, 0, 0);
  for (const std::string& e : s.list.Entries())
    SendDlgItemMessageA(dialog, IDC_SC_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(e.c_str()));
  SendDlgItemMessageA(dialog, IDC_SC_LIST, LB_SETCURSEL, static_cast<WPARAM>(select), 0);
}

int SyncLine(HWND dialog) {
  return static_cast<int>(SendDlgItemMessageA(dialog, IDC_SC_LIST, LB_GETCURSEL, 0, 0));
}

void ShowSyncEntry(HWND dialog, const CommandRecord* r) {
  SetText(dialog, IDC_SC_PORTS, r ? r->name : "");
  SetText(dialog, IDC_SC_COUNT, r ? std::to_string(r->count) : "");
  SetText(dialog, IDC_SC_TEXT, r ? r->text : "");
  Select(dialog, IDC_SC_UNIT, r ? r->unit : 1);  // Seconds for a new one
}

void SyncSave(HWND dialog, SyncDialog& s) {
  // While adding, line -1 asks Save to append instead of overwriting the selected line.
  int line = s.adding ? -1 : SyncLine(dialog);
  const int chosen = Selected(dialog, IDC_SC_UNIT);
  // A blank unit combo falls back to the edited record's unit, or to 1 when there is no record.
  const int unit = chosen >= 0 ? chosen : (s.list.At(line) ? s.list.At(line)->unit : 1);
  const int count = IntervalCountFromText(DialogItemText(dialog, IDC_SC_COUNT), unit, 0);
  const std::string refused = s.list.Save(line, DialogItemText(dialog, IDC_SC_PORTS),
                                          DialogItemText(dialog, IDC_SC_TEXT), count, unit);
  // A non-empty result is the refusal text; adding stays set, so the typed fields and append mode
  // remain for another try.
  if (!refused.empty()) {
    ShowBox(kErrorCaption, refused.c_str(), kBoxOk | kBoxIconError);
    return;
  }
  s.adding = false;
  // The list is redrawn with the same line selected, and the fields are reloaded from the record
  // at that line.
  FillSyncList(dialog, s, line);
  ShowSyncEntry(dialog, s.list.At(line));
}

INT_PTR CALLBACK SyncProc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  // Null until WM_INITDIALOG stores the pointer.
  SyncDialog* s = reinterpret_cast<SyncDialog*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG:
      s = reinterpret_cast<SyncDialog*>(lp);
      SetWindowLongPtrA(dialog, DWLP_USER, lp);
      Limit(dialog, IDC_SC_PORTS, kCommandNameSize);
      Limit(dialog, IDC_SC_TEXT, kCommandTextSize);
      AddUnits(dialog, IDC_SC_UNIT);
      FillSyncList(dialog, *s, -1);
      ShowSyncEntry(dialog, nullptr);
      return TRUE;
    case WM_COMMAND:
      if (!s) return FALSE;
      switch (LOWORD(wp)) {
        case IDC_SC_LIST:
          if (HIWORD(wp) == LBN_SELCHANGE) {
            // Picking a line ends add mode, so the next Save overwrites that line.
            s->adding = false;
            ShowSyncEntry(dialog, s->list.At(SyncLine(dialog)));
          }
          return TRUE;
        case IDC_SC_NEW:
          s->adding = true;
          // New only clears the selection and fields; the entry is added on Save.
          SendDlgItemMessageA(dialog, IDC_SC_LIST, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
          ShowSyncEntry(dialog, nullptr);
          return TRUE;
        case IDC_SC_SAVE:
          SyncSave(dialog, *s);
          return TRUE;
        case IDC_SC_DELETE:
          s->list.Delete(SyncLine(dialog));
          FillSyncList(dialog, *s, -1);
          ShowSyncEntry(dialog, nullptr);
          return TRUE;
        case IDOK:
          // Only OK hands the edited records to ConfirmSyncCommands; Cancel drops the copy.
          ConfirmSyncCommands(s->list.Records());
          EndDialog(dialog, IDOK);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, IDCANCEL);
          return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace

void OpenCommandWizard(HWND owner) {
  Wizard w;
  // Slots of the COM entries in the port list, in list order; WizardPortChoices keeps those the
  // lambda marks 1.
  std::vector<int> com;
  for (const PortListEntry& e : PortListSnapshot())
    if (e.isCom) com.push_back(e.slot);
  // Only ports open now: a port the user closed keeps its port_state.
  w.ports = WizardPortChoices(com, [](int slot) {
    // IsComSlot is tested first, so PortTable is indexed only for a slot that passes it.
    return IsComSlot(slot) && PortTable[slot].active.load() == 1 ? 1 : 0;
  });
  RunTerminalDialog(owner, IDD_COMMAND_WIZARD, WizardProc, reinterpret_cast<LPARAM>(&w));
}

void OpenCommandEditor(HWND owner) {
  // Opened before the modal call and Closed after it, so every way out, IDABORT and a -1 load
  // failure included, is paired.
  CommandEditorOpened();
  const INT_PTR result = RunTerminalDialog(owner, IDD_COMMAND_EDITOR, EditorProc, 0);
  CommandEditorClosed(result == IDOK);
}

void OpenSyncCommandsDialog(HWND owner) {
  // The dialog edits a copy built from a snapshot of the synchronized commands.
  SyncDialog s{SyncDialogList(SyncCommandsSnapshot())};
  RunTerminalDialog(owner, IDD_SYNC_COMMANDS, SyncProc, reinterpret_cast<LPARAM>(&s));
}

/*
 * Runs three output-settings dialogs through RunTerminalDialog: keystroke settings, log file names
 * and DDE setup. Each dialog procedure fills its controls from the stored settings on
 * WM_INITDIALOG. On OK it reads them back and hands them to a save function. The log-names and DDE
 * dialogs close only when saving or validation accepts, while keystroke settings always close. The
 * log-names dialog reaches a LogNamesState through DWLP_USER; it remembers which edit field last
 * had focus, so a chosen token is appended there.
 */
#include "ui/outputdialogs_win32.h"

#include <shlobj.h>

#include <cstdlib>
#include <string>

#include "core/app_win32.h"
#include "core/handle_win32.h"
#include "core/notify.h"
#include "outputs/dde.h"
#include "outputs/keys.h"
#include "outputs/logfile.h"
#include "resources/resource_ids.h"
#include "store/settings.h"
#include "ui/dialogs_win32.h"
#include "ui/help_win32.h"
#include "ui/helptopics.h"

namespace {

// Tokens offered in the log-names list. AppendToken indexes this table with the list position, so
// the order here must match the order FillList adds them.
constexpr const char* kLogTokens[] = {"$YEAR",   "$YEARDAY", "$MONTH",   "$DAY",
                                      "$DAYNAME", "$HOUR",    "$AM_PM",   "$MINUTE",
                                      "$SECOND", "$WEEKDAY", "$WEEK",    "$COMPORT"};

// Adds every item in order, then selects position `selected`; -1 leaves nothing selected.
void FillList(HWND dialog, int id, const char* const* items, size_t count, int selected) {
  for (size_t i = 0; i < count; ++i)
    SendDlgItemMessageA(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(items[i]));
  SendDlgItemMessageA(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

bool Ticked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

// ------------------------------------------------------------ keystroke settings

INT_PTR CALLBACK KeyboardProc(HWND dialog, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: {
      const ProgramSettings& s = g_program_settings;
      // The list opens on the position KeyboardChoiceOfHandler gives for the stored handler.
      FillList(dialog, IDC_KB_HANDLER, kKeyboardHandlerChoices, std::size(kKeyboardHandlerChoices),
               KeyboardChoiceOfHandler(s.keyb_handler));
      SetDlgItemInt(dialog, IDC_KB_DELAY, static_cast<UINT>(s.in_char_delay), FALSE);
      // Only a stored value of exactly 1 ticks a box; any other value shows it unticked.
      CheckDlgButton(dialog, IDC_KB_CAPS, s.check_caps == 1 ? BST_CHECKED : BST_UNCHECKED);
      CheckDlgButton(dialog, IDC_KB_KEYS, s.check_keys == 1 ? BST_CHECKED : BST_UNCHECKED);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK) {
        KeyboardChoice choice;
        // The handler is read back from the list's text, not from its position.
        choice.handler = KeyboardHandlerFromChoice(DialogItemText(dialog, IDC_KB_HANDLER));
        // atoi gives 0 for text that is not a number, so a blank or bad delay becomes a delay of
        // 0.
        choice.in_char_delay = atoi(DialogItemText(dialog, IDC_KB_DELAY).c_str());
        choice.check_caps = Ticked(dialog, IDC_KB_CAPS);
        choice.check_keys = Ticked(dialog, IDC_KB_KEYS);
        SaveKeyboardSettings(choice, g_program_settings);
        // The shell object is made when its handler is chosen, not at the first record.
        if (choice.handler == kKeybHandlerScriptShell) EnsureScriptShell();
        EndDialog(dialog, IDOK);
      } else if (LOWORD(wp) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
      }
      // Every WM_COMMAND is reported as handled, including ones other than OK and Cancel.
      return TRUE;
  }
  return FALSE;
}

// ------------------------------------------------------------ log file names

struct LogNamesState {
  // Starts on the file-name field, so a token chosen before either field has had focus is appended
  // to the file name.
  int last_field = IDC_LN_FILE;  // where a chosen token goes
};

// Callback of the folder browser: once the browser is initialised, it selects the path passed as
// `start`; TRUE tells it the LPARAM is a path string.
int CALLBACK BrowseStart(HWND window, UINT msg, LPARAM, LPARAM start) {
  if (msg == BFFM_INITIALIZED) SendMessageA(window, BFFM_SETSELECTIONA, TRUE, start);
  return 0;
}

void BrowseForFolder(HWND dialog) {
  char chosen[MAX_PATH] = "";
  BROWSEINFOA info = {};
  info.hwndOwner = dialog;
  info.pszDisplayName = chosen;
  info.lpszTitle = "Folder of the log files";
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  info.lpfn = BrowseStart;
  // The browser opens on the default log folder, not on the folder now in the field.
  info.lParam = reinterpret_cast<LPARAM>(kDefaultLogFolder);
  UniqueCoTaskMem<PIDLIST_ABSOLUTE> folder(SHBrowseForFolderA(&info));
  // Cancelling the browser gives no result and leaves the field unchanged.
  if (!folder) return;
  // A chosen item with no file-system path also leaves the field as it was.
  if (SHGetPathFromIDListA(folder.get(), chosen)) SetDlgItemTextA(dialog, IDC_LN_FOLDER, chosen);
}

void AppendToken(HWND dialog, LogNamesState& state) {
  HWND tokens = GetDlgItem(dialog, IDC_LN_TOKENS);
  const LRESULT chosen = SendMessageA(tokens, CB_GETCURSEL, 0, 0);
  // No selection (CB_ERR, -1), or a position outside the token table, appends nothing.
  if (chosen < 0 || chosen >= static_cast<LRESULT>(std::size(kLogTokens))) return;
  // The token goes at the end of the field's current text, not at the caret. For example, a file
  // name of log_ with choice 1 becomes log_$YEARDAY.
  const std::string text = DialogItemText(dialog, state.last_field) + kLogTokens[chosen];
  SetDlgItemTextA(dialog, state.last_field, text.c_str());
  // Back to no choice, so that the same token can be chosen again.
  SendMessageA(tokens, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
}

INT_PTR CALLBACK LogNamesProc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  // Read before the switch, so it is null for messages that arrive before WM_INITDIALOG stores lp;
  // only WM_COMMAND uses it.
  auto* state = reinterpret_cast<LogNamesState*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowLongPtrA(dialog, DWLP_USER, lp);
      std::string folder, file_name;
      ReadLogTemplates(folder, file_name);
      SetDlgItemTextA(dialog, IDC_LN_FOLDER, folder.c_str());
      SetDlgItemTextA(dialog, IDC_LN_FILE, file_name.c_str());
      // -1 starts the token list with nothing selected.
      FillList(dialog, IDC_LN_TOKENS, kLogTokens, std::size(kLogTokens), -1);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDC_LN_FOLDER:
        case IDC_LN_FILE:
          // Focus on either edit field makes that field the target of the next token.
          if (HIWORD(wp) == EN_SETFOCUS) state->last_field = LOWORD(wp);
          return TRUE;
        case IDC_LN_TOKENS:
          if (HIWORD(wp) == CBN_SELCHANGE) AppendToken(dialog, *state);
          return TRUE;
        case IDC_LN_BROWSE:
          BrowseForFolder(dialog);
          return TRUE;
        // Defaults fill both fields without saving; OK still has to be pressed.
        case IDC_LN_DEFAULTS:
          SetDlgItemTextA(dialog, IDC_LN_FOLDER, kDefaultLogFolder);
          SetDlgItemTextA(dialog, IDC_LN_FILE, kDefaultLogFileName);
          return TRUE;
        case IDOK:
          // Refused with a box: the dialog stays open for the user to complete it.
          if (SaveLogSettings(DialogItemText(dialog, IDC_LN_FOLDER).c_str(),
                              DialogItemText(dialog, IDC_LN_FILE).c_str()))
            EndDialog(dialog, IDOK);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, IDCANCEL);
          return TRUE;
      }
      // Other commands are left to the default dialog handling.
      return FALSE;
  }
  return FALSE;
}

// ------------------------------------------------------------ DDE setup

void EnableClientFields(HWND dialog) {
  // The four client fields are enabled only while the client button is ticked; server mode greys
  // them out.
  const bool client = Ticked(dialog, IDC_DS_CLIENT);
  for (int id : {IDC_DS_APPLICATION, IDC_DS_TOPIC, IDC_DS_COMMAND, IDC_DS_TRANSACTION})
    EnableWindow(GetDlgItem(dialog, id), client);
}

INT_PTR CALLBACK DdeSetupProc(HWND dialog, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: {
      const DdeSetupChoice choice = DdeSetupFromSettings(g_program_settings);
      // CheckRadioButton unticks every button whose ID lies from IDC_DS_SERVER to IDC_DS_CLIENT,
      // then ticks the one chosen from the stored mode.
      CheckRadioButton(dialog, IDC_DS_SERVER, IDC_DS_CLIENT,
                       choice.client_mode ? IDC_DS_CLIENT : IDC_DS_SERVER);
      SetDlgItemTextA(dialog, IDC_DS_APPLICATION, choice.application.c_str());
      SetDlgItemTextA(dialog, IDC_DS_TOPIC, choice.topic.c_str());
      SetDlgItemTextA(dialog, IDC_DS_COMMAND, choice.command.c_str());
      FillList(dialog, IDC_DS_TRANSACTION, kDdeTransactionTypes, std::size(kDdeTransactionTypes),
               choice.transaction);
      CheckDlgButton(dialog, IDC_DS_REPLACE, choice.replace_crlf_with_tab == 1 ? BST_CHECKED : BST_UNCHECKED);
      // Runs after the radio button is set, so the client fields start enabled or greyed to match
      // the stored mode.
      EnableClientFields(dialog);
      return TRUE;
    }
    // F1 opens the same help topic as the Help button.
    case WM_HELP:
      OpenHelpTopic(kDdeSetupHelpTopic);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDC_DS_SERVER:
        case IDC_DS_CLIENT:
          EnableClientFields(dialog);
          return TRUE;
        case IDC_DS_HELP:
          OpenHelpTopic(kDdeSetupHelpTopic);
          return TRUE;
        case IDOK: {
          DdeSetupChoice choice;
          choice.client_mode = Ticked(dialog, IDC_DS_CLIENT);
          choice.application = DialogItemText(dialog, IDC_DS_APPLICATION);
          choice.topic = DialogItemText(dialog, IDC_DS_TOPIC);
          choice.command = DialogItemText(dialog, IDC_DS_COMMAND);
          // With nothing selected, CB_GETCURSEL gives CB_ERR (-1), and that value goes to
          // ValidateDdeSetup as it is.
          choice.transaction = static_cast<int>(SendDlgItemMessageA(dialog, IDC_DS_TRANSACTION, CB_GETCURSEL, 0, 0));
          choice.replace_crlf_with_tab = Ticked(dialog, IDC_DS_REPLACE) ? 1 : 0;
          // A non-empty text is the reason for refusing; the box shows it, and the dialog stays
          // open with the user's entries.
          const std::string refusal = ValidateDdeSetup(choice);
          if (!refusal.empty()) {
            ShowBox(kDdeSetupCaption, refusal.c_str(), kBoxOk | kBoxIconWarning | kBoxSystemModal);
            return TRUE;
          }
          // Saved only once validation has returned an empty text.
          SaveDdeSetup(choice, g_program_settings);
          EndDialog(dialog, IDOK);
          return TRUE;
        }
        case IDCANCEL:
          EndDialog(dialog, IDCANCEL);
          return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace

// The keystroke and DDE dialogs pass no init parameter; they read g_program_settings directly.
void OpenKeyboardSettingsDialog(HWND owner) {
  RunTerminalDialog(owner, IDD_KEYBOARD_SETTINGS, KeyboardProc, 0);
}

void OpenLogNamesDialog(HWND owner) {
  // The procedure reaches this state through DWLP_USER; it lives in this call's frame.
  LogNamesState state;
  RunTerminalDialog(owner, IDD_LOG_NAMES, LogNamesProc, reinterpret_cast<LPARAM>(&state));
}

void OpenDdeSetupDialog(HWND owner) { RunTerminalDialog(owner, IDD_DDE_SETUP, DdeSetupProc, 0); }

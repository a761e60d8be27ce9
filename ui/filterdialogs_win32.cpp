/*
 * Runs the remove and replace list dialogs, the remove-first/last-n dialog and the prefix/suffix
 * dialog, each saving for the all-ports slot only on OK. The list dialog edits a copy of its
 * kind's entries, held in a TextFilterDialog on the opener's stack and reached through DWLP_USER.
 * Add and Delete change only that copy and redraw the list. The other two dialogs read the current
 * filter settings at WM_INITDIALOG and hand the raw field text to their save calls on OK. Cancel
 * ends every dialog without saving.
 */
#include "ui/filterdialogs_win32.h"

#include <string>
#include <vector>

#include "resources/resource_ids.h"
#include "ui/dialogs_win32.h"
#include "ui/filterdialogs.h"

namespace {

// The edit limit for the find, replace, prefix and suffix fields.
constexpr int kTextLimit = 2047;  // what a filter text, prefix or suffix holds

void LimitText(HWND dialog, int id) {
  SendDlgItemMessageA(dialog, id, EM_LIMITTEXT, kTextLimit, 0);
}

// ------------------------------------------------------------ remove and replace lists

struct TextFilterDialog {
  // Picks the title, whether the replace field is used, and which set OK saves.
  TextFilterKind kind;
  std::vector<TextFilterEntry> entries;  // the list as edited; saved on OK only
};

void ShowList(HWND dialog, const TextFilterDialog& state) {
  HWND list = GetDlgItem(dialog, IDC_FLT_LIST);
  SendMessageA(list, LB_RESETCONTENT, 0, 0);
  for (const std::string& line : TextFilterListLines(state.kind, state.entries))
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
  // Nothing is selected after a change: Delete waits for the user's choice.
  EnableWindow(GetDlgItem(dialog, IDC_FLT_DELETE), FALSE);
}

int SelectedEntry(HWND dialog, const TextFilterDialog& state) {
  // Gives LB_ERR when nothing is selected.
  const LRESULT at = SendDlgItemMessageA(dialog, IDC_FLT_LIST, LB_GETCURSEL, 0, 0);
  // "Not defined." stands alone in an empty list and is no entry.
  if (at == LB_ERR || state.entries.empty()) return -1;
  return static_cast<int>(at);
}

ScopeChoice ChosenScope(HWND dialog) {
  if (IsDlgButtonChecked(dialog, IDC_FLT_SCOPE_FIRST) == BST_CHECKED) return ScopeChoice::FirstBytes;
  if (IsDlgButtonChecked(dialog, IDC_FLT_SCOPE_LAST) == BST_CHECKED) return ScopeChoice::LastBytes;
  // With no radio checked, the scope counts as all bytes.
  return ScopeChoice::AllBytes;
}

// Each number field is open while its scope is chosen.
void ChooseScope(HWND dialog, int radio) {
  // Checks radio and clears the other buttons in the ID range from IDC_FLT_SCOPE_ALL to
  // IDC_FLT_SCOPE_LAST.
  CheckRadioButton(dialog, IDC_FLT_SCOPE_ALL, IDC_FLT_SCOPE_LAST, radio);
  EnableWindow(GetDlgItem(dialog, IDC_FLT_FIRST_BYTES), radio == IDC_FLT_SCOPE_FIRST);
  EnableWindow(GetDlgItem(dialog, IDC_FLT_LAST_BYTES), radio == IDC_FLT_SCOPE_LAST);
}

void AddTyped(HWND dialog, TextFilterDialog& state) {
  const ScopeChoice scope = ChosenScope(dialog);
  // The last-bytes field is read only for that scope; all bytes and first bytes both pass the
  // first-bytes field's text.
  const int number_field =
      scope == ScopeChoice::LastBytes ? IDC_FLT_LAST_BYTES : IDC_FLT_FIRST_BYTES;
  const std::string replace =
      state.kind == TextFilterKind::Replace ? DialogItemText(dialog, IDC_FLT_REPLACE) : "";
  if (!AddTextFilterToList(state.kind, state.entries, DialogItemText(dialog, IDC_FLT_FIND), replace,
                           scope, DialogItemText(dialog, number_field)))
    return;
  ShowList(dialog, state);
  // After an add, search and replace are emptied and focus returns to search for the next entry.
  SetDlgItemTextA(dialog, IDC_FLT_FIND, "");
  if (state.kind == TextFilterKind::Replace) SetDlgItemTextA(dialog, IDC_FLT_REPLACE, "");
  SetFocus(GetDlgItem(dialog, IDC_FLT_FIND));
}

INT_PTR CALLBACK TextFilterProc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  // Null until WM_INITDIALOG stores the pointer.
  auto* state = reinterpret_cast<TextFilterDialog*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      state = reinterpret_cast<TextFilterDialog*>(lp);
      SetWindowLongPtrA(dialog, DWLP_USER, lp);
      const bool remove = state->kind == TextFilterKind::Remove;
      SetWindowTextA(dialog, remove ? kRemoveFilterTitle : kReplaceFilterTitle);
      SetDlgItemTextA(dialog, IDC_FLT_ALL_PORTS, remove ? kRemoveListAllPorts : kReplaceListAllPorts);
      LimitText(dialog, IDC_FLT_FIND);
      if (!remove) LimitText(dialog, IDC_FLT_REPLACE);
      // Starts on all bytes, with both number fields disabled.
      ChooseScope(dialog, IDC_FLT_SCOPE_ALL);
      ShowList(dialog, *state);
      return TRUE;
    }
    case WM_COMMAND:
      if (!state) return FALSE;
      switch (LOWORD(wp)) {
        case IDC_FLT_SCOPE_ALL:
        case IDC_FLT_SCOPE_FIRST:
        case IDC_FLT_SCOPE_LAST:
          if (HIWORD(wp) == BN_CLICKED) ChooseScope(dialog, LOWORD(wp));
          return TRUE;
        case IDC_FLT_LIST:
          if (HIWORD(wp) == LBN_SELCHANGE)
            EnableWindow(GetDlgItem(dialog, IDC_FLT_DELETE), SelectedEntry(dialog, *state) >= 0);
          return TRUE;
        case IDC_FLT_ADD:
          AddTyped(dialog, *state);
          return TRUE;
        case IDC_FLT_DELETE:
          // SelectedEntry gives -1 for no selection or the placeholder line, and
          // DeleteTextFilterFromList refuses that with its box.
          if (DeleteTextFilterFromList(state->entries, SelectedEntry(dialog, *state)))
            ShowList(dialog, *state);
          return TRUE;
        case IDOK:
          // The whole edited list replaces the kind's set for all ports.
          SaveTextFilters(state->kind, state->entries, kAllPortsSlot);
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

// ------------------------------------------------------------ remove first / last n

INT_PTR CALLBACK FirstLastProc(HWND dialog, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: {
      const FilterSettings s = GetFilterSettings();
      SetDlgItemTextA(dialog, IDC_FLT_ALL_PORTS, kFirstLastAllPorts);
      SetDlgItemTextA(dialog, IDC_FLT_FIRST_CAPTION, kRemoveFirstCaption);
      SetDlgItemTextA(dialog, IDC_FLT_LAST_CAPTION, kRemoveLastCaption);
      SetDlgItemTextA(dialog, IDC_FLT_FIRST_N, RemoveFirstLastFieldText(s.remove_first_n).c_str());
      SetDlgItemTextA(dialog, IDC_FLT_LAST_N, RemoveFirstLastFieldText(s.remove_last_n).c_str());
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK:
          // Both fields go as raw text, first then last; SaveRemoveFirstLast does the parsing.
          SaveRemoveFirstLast(kFilterRemoveFirst, kAllPortsSlot,
                              DialogItemText(dialog, IDC_FLT_FIRST_N).c_str());
          SaveRemoveFirstLast(kFilterRemoveLast, kAllPortsSlot,
                              DialogItemText(dialog, IDC_FLT_LAST_N).c_str());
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

// ------------------------------------------------------------ prefix and suffix

INT_PTR CALLBACK PrefixSuffixProc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      // The filter type arrives in lp and stays in DWLP_USER, so OK knows whether to save a prefix
      // or a suffix.
      SetWindowLongPtrA(dialog, DWLP_USER, lp);
      // Any other value shows the suffix text; OpenPrefixSuffixDialog lets only the two types
      // through.
      const bool prefix = lp == kFilterPrefix;
      const FilterSettings s = GetFilterSettings();
      SetDlgItemTextA(dialog, IDC_FLT_ALL_PORTS, prefix ? kPrefixAllPorts : kSuffixAllPorts);
      LimitText(dialog, IDC_FLT_TEXT);
      SetDlgItemTextA(dialog, IDC_FLT_TEXT, (prefix ? s.prefix : s.suffix).c_str());
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK:
          // Blanks count: a prefix often ends with one.
          SavePrefixSuffix(static_cast<int>(GetWindowLongPtrA(dialog, DWLP_USER)), kAllPortsSlot,
                           DialogItemText(dialog, IDC_FLT_TEXT).c_str());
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

void OpenTextFilterDialog(HWND owner, TextFilterKind kind) {
  // state lives on this frame for the whole modal call, so the pointer in DWLP_USER stays valid.
  TextFilterDialog state{kind, TextFiltersOfKind(GetFilterSettings(), kind)};
  RunTerminalDialog(owner, kind == TextFilterKind::Remove ? IDD_FILTER_REMOVE : IDD_FILTER_REPLACE,
                    TextFilterProc, reinterpret_cast<LPARAM>(&state));
}

void OpenRemoveFirstLastDialog(HWND owner) {
  RunTerminalDialog(owner, IDD_FILTER_FIRST_LAST, FirstLastProc, 0);
}

void OpenPrefixSuffixDialog(HWND owner, int filtertype) {
  // Any other type opens nothing.
  if (filtertype != kFilterPrefix && filtertype != kFilterSuffix) return;
  RunTerminalDialog(owner, filtertype == kFilterPrefix ? IDD_FILTER_PREFIX : IDD_FILTER_SUFFIX,
                    PrefixSuffixProc, filtertype);
}

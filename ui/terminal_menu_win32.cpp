/*
 * Keeps the terminal menu in step with the settings and carries out its commands.
 * UpdateTerminalMenu reads g_program_settings, GetFilterSettings(), read_mode_global and
 * capture_off to set ticks, gray items and the capture text, then rebuilds the manual command
 * popup and traces the result. HandleTerminalMenuCommand flips or sets the same values through
 * SaveProgramInt or SetGlobalFilterFlag, or opens a dialog. Any id it does not know is passed on
 * to HandleCommandMenuItem.
 */
#include "ui/terminal_menu_win32.h"

#include <map>
#include <string>
#include <tuple>

#include "commands/commands_win32.h"
#include "core/app_win32.h"
#include "core/globals.h"
#include "core/notify.h"
#include "core/platform_win32.h"
#include "errors/errorlist.h"
#include "errors/showerrors_win32.h"
#include "kbdcapture/capture_win32.h"
#include "pipeline/filters.h"
#include "resources/resource_ids.h"
#include "serial/serial_win32.h"
#include "store/settings.h"
#include "ui/about_win32.h"
#include "ui/commanddialogs_win32.h"
#include "ui/filterdialogs_win32.h"
#include "ui/help_win32.h"
#include "ui/helptopics.h"
#include "ui/networkdialog_win32.h"
#include "ui/outputdialogs_win32.h"
#include "ui/sendtext_win32.h"
#include "ui/transfer_win32.h"

namespace {

// Both helpers address items by command id, so an id missing from the menu leaves the menu
// unchanged.
void Check(HMENU menu, int id, bool on) {
  CheckMenuItem(menu, static_cast<UINT>(id), MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}
void Enable(HMENU menu, int id, bool on) {
  EnableMenuItem(menu, static_cast<UINT>(id), MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
}

// The popup that holds id, so that the command items can be rebuilt in it.
HMENU PopupHolding(HMENU menu, int id) {
  // Looks one level deep only: a command inside a nested popup is not found, and nullptr comes
  // back.
  for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
    HMENU sub = GetSubMenu(menu, i);
    if (!sub) continue;
    for (int k = 0, m = GetMenuItemCount(sub); k < m; ++k)
      if (static_cast<int>(GetMenuItemID(sub, k)) == id) return sub;
  }
  return nullptr;
}

}  // namespace

void TraceMenuItems(HMENU menu) {
  // Last traced state per command id, kept across calls and menus; an item is traced again only
  // when its tick, gray or text changed.
  static std::map<UINT, std::tuple<bool, bool, std::string>> traced;
  for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
    char text[256] = "";
    MENUITEMINFOA info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_STATE | MIIM_SUBMENU | MIIM_STRING | MIIM_FTYPE;
    info.dwTypeData = text;
    info.cch = sizeof text;
    if (!GetMenuItemInfoA(menu, static_cast<UINT>(i), TRUE, &info) || (info.fType & MFT_SEPARATOR))
      continue;
    if (info.hSubMenu) {
      // A popup is walked for its own items, and the popup entry itself is never traced.
      TraceMenuItems(info.hSubMenu);
      continue;
    }
    // A picture item (the tray's logo) has no text to read.
    auto now = std::make_tuple((info.fState & MFS_CHECKED) != 0, (info.fState & MFS_GRAYED) != 0,
                               std::string((info.fType & MFT_BITMAP) ? "(bitmap)" : text));
    auto it = traced.find(info.wID);
    if (it != traced.end() && it->second == now) continue;
    traced[info.wID] = now;
    TraceEvent("MENU", std::to_string(info.wID) + " checked=" + (std::get<0>(now) ? "1" : "0") +
                           " grayed=" + (std::get<1>(now) ? "1" : "0") + " text=" + std::get<2>(now));
  }
}

namespace {

// Keeps the in-memory field and the stored setting equal, with setttype choosing the stored
// setting.
void SaveProgramInt(int setttype, int value, int& field) {
  field = value;
  SetProgramIntSetting(setttype, value);
}

void SelectReadMode(int mode) {
  read_mode_global = mode;
  SaveProgramInt(kSetReadModeGlobal, mode, g_program_settings.read_mode_global);
}


}  // namespace

void UpdateTerminalMenu(HMENU menu) {
  if (!menu) return;
  const ProgramSettings& s = g_program_settings;
  const FilterSettings f = GetFilterSettings();
  Check(menu, IDM_LOAD_WITH_WINDOWS, s.load_with_windows > 0);
  Check(menu, IDM_RUN_MINIMIZED, s.run_minimized > 0);
  Check(menu, IDM_BEEP_ON_GOOD_READ, s.beep_on_good_read == 1);
  Check(menu, IDM_REMOVE_CR, f.remove_cr >= 1);
  Check(menu, IDM_REMOVE_NON_NUMERIC, f.remove_non_numeric >= 1);
  Check(menu, IDM_REMOVE_NON_ALNUM, f.remove_non_alnum >= 1);
  Check(menu, IDM_REMOVE_DUPLICATES, f.suppress_duplicates >= 1);
  // Ticks at most one case item: case_conversion 2 ticks IDM_CASE_UPPER + 1, and 0 ticks none.
  for (int c = 1; c <= 4; ++c) Check(menu, IDM_CASE_UPPER + c - 1, f.case_conversion == c);
  const int mode = read_mode_global.load();
  // Keystrokes is ticked for every mode except 1 and 2, including 5; the database item is never
  // ticked.
  Check(menu, IDM_MODE_KEYSTROKES, mode != 1 && mode != 2);
  Check(menu, IDM_MODE_LOG_FILE, mode == 1);
  Check(menu, IDM_MODE_DDE, mode == 2);
  Check(menu, IDM_MODE_ODBC, false);
  // The link item is usable only while mode 5 is set, and IDM_MODE_ODBC below sets that only
  // briefly.
  Enable(menu, IDM_ODBC_LINK, mode == 5);
  Enable(menu, IDM_LOG_FILE_NAMES, mode == 1);
  // char_translation 0 to 3 ticks one of four consecutive view ids; any other value ticks none.
  for (int v = 0; v <= 3; ++v) Check(menu, IDM_VIEW_TEXT + v, s.char_translation == v);
  // The text names what a click will do: with capture_off set, it offers enabling.
  ModifyMenuA(menu, IDM_CAPTURE_SWITCH, MF_BYCOMMAND | MF_STRING, IDM_CAPTURE_SWITCH,
              capture_off.load() ? "Enabled capturing of devices with keyboard interface"
                                 : "Disable capturing of devices with keyboard interface");
  if (HMENU commands = PopupHolding(menu, IDM_MANUAL_COMMAND1)) {
    // If the refill leaves no item with IDM_MANUAL_COMMAND1, GetMenuState gives -1 and a gray
    // placeholder with that id is added. This way PopupHolding finds the popup again next time.
    FillCommandMenu(commands);
    // Without a manual command the menu still says where they go.
    if (GetMenuState(commands, IDM_MANUAL_COMMAND1, MF_BYCOMMAND) == static_cast<UINT>(-1))
      AppendMenuA(commands, MF_STRING | MF_GRAYED, IDM_MANUAL_COMMAND1, "Command 1 (Not Defined)");
  }
  TraceMenuItems(menu);
}

bool HandleTerminalMenuCommand(int id) {
  ProgramSettings& s = g_program_settings;
  switch (id) {
    case IDM_LOAD_WITH_WINDOWS: {
      // Zero or below counts as off, so this click turns it on; SetStartWithWindows gets the same
      // choice.
      const bool on = s.load_with_windows <= 0;
      SaveProgramInt(kSetLoadWithWindows, on ? 1 : 0, s.load_with_windows);
      SetStartWithWindows(on);
      return true;
    }
    case IDM_RUN_MINIMIZED:
      SaveProgramInt(kSetRunMinimized, s.run_minimized > 0 ? 0 : 1, s.run_minimized);
      return true;
    case IDM_BEEP_ON_GOOD_READ:
      SaveProgramInt(kSetBeepOnGoodRead, s.beep_on_good_read == 1 ? 0 : 1, s.beep_on_good_read);
      return true;
    case IDM_REMOVE_CR:
      // Each filter flag is read fresh and written back inverted: 1 or more becomes 0, anything
      // else becomes 1.
      SetGlobalFilterFlag(kFilterRemoveCr, GetFilterSettings().remove_cr >= 1 ? 0 : 1);
      return true;
    case IDM_REMOVE_NON_NUMERIC:
      SetGlobalFilterFlag(kFilterNonNumeric, GetFilterSettings().remove_non_numeric >= 1 ? 0 : 1);
      return true;
    case IDM_REMOVE_NON_ALNUM:
      SetGlobalFilterFlag(kFilterNonAlnum, GetFilterSettings().remove_non_alnum >= 1 ? 0 : 1);
      return true;
    case IDM_REMOVE_DUPLICATES:
      SetGlobalFilterFlag(kFilterDuplicates, GetFilterSettings().suppress_duplicates >= 1 ? 0 : 1);
      return true;
    case IDM_CASE_UPPER:
    case IDM_CASE_LOWER:
    case IDM_CASE_TOGGLE:
    case IDM_CASE_SWAP: {
      // One conversion at a time; choosing the ticked one again turns conversion off.
      const int chosen = id - IDM_CASE_UPPER + 1;
      // Example: with 2 stored, the id one past IDM_CASE_UPPER gives chosen 2 and stores 0;
      // IDM_CASE_UPPER would then store 1.
      SetGlobalFilterFlag(kFilterCase, GetFilterSettings().case_conversion == chosen ? 0 : chosen);
      return true;
    }
    case IDM_MODE_KEYSTROKES: SelectReadMode(0); return true;
    case IDM_MODE_LOG_FILE: SelectReadMode(1); return true;
    case IDM_MODE_DDE: SelectReadMode(2); return true;
    case IDM_MODE_ODBC:
      // There is no database output: the choice is stored, then keystrokes take over.
      SelectReadMode(5);
      SelectReadMode(0);
      return true;
    case IDM_ODBC_LINK: SelectReadMode(0); return true;
    case IDM_VIEW_TEXT:
    case IDM_VIEW_HEX:
    case IDM_VIEW_DECIMAL:
    case IDM_VIEW_OCTAL:
      // Stores 0 to 3, the same numbers the view ticks in UpdateTerminalMenu compare against.
      SaveProgramInt(kSetCharTranslation, id - IDM_VIEW_TEXT, s.char_translation);
      return true;
    case IDM_DETECT_PORTS: DetectPorts(); return true;
    // Passes true when capture is currently off, so each click switches capture the other way.
    case IDM_CAPTURE_SWITCH: SetCaptureEnabled(capture_off.load() != 0); return true;
    case IDM_SEND_TEXT: OpenSendTextDialog(GetActiveWindow()); return true;
    case IDM_KEYBOARD_SETTINGS: OpenKeyboardSettingsDialog(GetActiveWindow()); return true;
    case IDM_LOG_FILE_NAMES: OpenLogNamesDialog(GetActiveWindow()); return true;
    case IDM_DDE_SETUP: OpenDdeSetupDialog(GetActiveWindow()); return true;
    case IDM_NETWORK_SETUP: OpenNetworkDialog(GetActiveWindow()); return true;
    case IDM_FILTER_REMOVE_LIST:
      OpenTextFilterDialog(GetActiveWindow(), TextFilterKind::Remove);
      return true;
    case IDM_FILTER_REPLACE_LIST:
      OpenTextFilterDialog(GetActiveWindow(), TextFilterKind::Replace);
      return true;
    case IDM_FILTER_FIRST_LAST: OpenRemoveFirstLastDialog(GetActiveWindow()); return true;
    case IDM_FILTER_PREFIX: OpenPrefixSuffixDialog(GetActiveWindow(), kFilterPrefix); return true;
    case IDM_FILTER_SUFFIX: OpenPrefixSuffixDialog(GetActiveWindow(), kFilterSuffix); return true;
    case IDM_COMMAND_WIZARD: OpenCommandWizard(GetActiveWindow()); return true;
    case IDM_COMMAND_EDITOR: OpenCommandEditor(GetActiveWindow()); return true;
    case IDM_SYNC_COMMANDS: OpenSyncCommandsDialog(GetActiveWindow()); return true;
    case IDM_EXPORT_SETTINGS: ExportSettingsDialog(GetActiveWindow()); return true;
    case IDM_IMPORT_SETTINGS: ImportSettingsDialog(GetActiveWindow()); return true;
    case IDM_ERROR_LIST:
      TraceEvent("ERRORLIST", ShowErrorList());
      return true;
    case IDM_HELP_OVERVIEW: OpenHelpTopic(kOverviewTopic); return true;
    case IDM_ABOUT: ShowAboutWindow(GetActiveWindow()); return true;
  }
  // Ids not handled above may be manual command items built by FillCommandMenu; anything else
  // reports false.
  if (HandleCommandMenuItem(id)) return true;
  return false;
}

// Device commands, Win32 half: the command lists, global hotkeys on the main window,
// the automatic, synchronized and send threads, and the rules of the wizard, the
// command editor and the synchronized-commands dialog (their windows call these).
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "commands/commands.h"

// At start, after the program-wide command events exist: the synchronized commands
// saved in SMX_SYNCCOMMANDS start. hotkey_window receives the WM_HOTKEY of the manual
// commands.
void StartDeviceCommands(HWND hotkey_window);
// At exit: every command thread ends now (the exit event stays set).
void StopCommandThreads();

// 1 loaded, 0 after a database error (box shown) or when events cannot be created.
int SMXLoadManualCommands(const char* query);
int SMXLoadAutoCommands(const char* query);
// PortOpen's step 7 for a COM slot that opened.
void SMXLoadSlotCommands(int slot);
// PortClose: the slot's automatic threads stop, its hotkeys and atoms are freed.
void SMXRemoveSlotCommands(int slot);

// 1 registered (hotkey_id is the atom), -1 RegisterHotKey failed, 0 no atom.
int RegisterCommandHotkey(int hotkey, int& hotkey_id);
void UnregisterCommandHotkey(int hotkey_id);
// The system's text for the last failed registration.
std::string LastHotkeyErrorText();

// position >= 0: the manual command at that position; < 0: the first whose hotkey id
// equals hotkey_id.
void ExecuteManualCommand(int hotkey_id, int position);
// WM_HOTKEY of the main window.
void OnCommandHotkey(WPARAM hotkey_id);
// WM_COMMAND 5601..5611 of the command menu; false for other ids.
bool HandleCommandMenuItem(int id);

// Threads, each on its own copy of the record.
void AutoCommandThread(CommandRecord record);
void SyncCommandThread(CommandRecord record);
// Sends a command's text: one write, or one byte at a time with char_delay ms between
// the bytes when it is above 0. 1 when the write was started.
int SendCommandText(int slot, const std::string& text, int append_crlf, int char_delay);

// Copies of the lists for the dialogs and the menu.
std::vector<ManualCommandRecord> ManualCommandsSnapshot();
std::vector<CommandRecord> AutoCommandsSnapshot();
std::vector<CommandRecord> SyncCommandsSnapshot();

// The command menu: the hook rebuilds it after the manual list changed.
void SetCommandMenuHook(std::function<void()> hook);
std::vector<CommandMenuItem> CurrentCommandMenuItems();
// Replaces items 5601..5611 of menu with the current ones.
void FillCommandMenu(HMENU menu);

// Wizard, Next on step 5: the step to show (2 without a COM port, 3 or 5), or 0 when it
// closes.
int WizardFinish(const WizardFields& fields);

// Command editor. Opening pauses every command thread; closing resumes them (ok:
// the OK button, else the window's close box).
void CommandEditorOpened();
void CommandEditorClosed(bool ok);
// Save of the entry at position: 1 saved, 0 refused with a message, -1 the editor closes.
int CommandEditorSave(int position, const WizardFields& fields);
void CommandEditorDelete(int position);
void CommandEditorSend(int position);

// At start: the saved synchronized commands run (those that may), the table untouched.
void RestoreSyncCommands(std::vector<CommandRecord> rows);
// Synchronized-commands dialog, OK: list is the dialog's copy (records marked deleted
// are dropped); every old thread stops and each kept record gets a new one; the table
// is rewritten in one transaction.
void ConfirmSyncCommands(std::vector<CommandRecord> list);

// Settings accessors over the configuration database (main connection). Every
// accessor reports its own failure (numbered status line, box or error-list entry)
// and gives its default; none throws. Portable.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "core/result.h"

// setttype codes of SMX_SETTINGS.
enum SettingType : int {
  kSetRunMinimized = 1,     // ST_RUN_MINIMIZED
  kSetLoadWithWindows = 2,  // ST_LOAD_WITH_WIN
  kSetBeepOnGoodRead = 3,
  kSetReadModeGlobal = 4,     // ST_READ_MODE_GLOBAL; never stored negative
  kSetPortOpen = 5,           // one row per slot open when last seen
  kSetCheckCaps = 6,          // GL_CHECK_CAPS
  kSetCheckKeys = 7,          // GL_CHECK_KEYS
  kSetInCharDelay = 8,        // GL_IN_CHAR_DELAY
  kSetKeybHandler = 9,        // DEF_KEYB_HANDLER
  kSetReplaceCrWithTab = 10,  // REPLCRWTHTAB
  kSetCharTranslation = 11,   // CHAR_TRANSLATION
  kSetDdeShadow = 12,         // DDESHADOW
  kSetDefaultDelay = 13,      // DEFAULTDELAY
  kSetDdeClientEnabled = 14,
  kSetDdeClientApplication = 15,
  kSetDdeClientTopic = 16,
  kSetDdeClientCommand = 200,
  kSetDdeClientTransaction = 201,
};

// The program settings as loaded at start; a missing row gives the default here.
// Each field names the setting it holds.
struct ProgramSettings {
  int run_minimized = 0;          // ST_RUN_MINIMIZED: above 0, start hidden in the tray
  int load_with_windows = 0;      // ST_LOAD_WITH_WIN: above 0, start with Windows
  int beep_on_good_read = 0;      // 1: beep after each record
  int read_mode_global = 0;       // ST_READ_MODE_GLOBAL: 0 keys, 1 log file, 2 DDE, 5 ODBC
  int check_caps = 1;             // GL_CHECK_CAPS
  int check_keys = 1;             // GL_CHECK_KEYS
  int in_char_delay = 0;          // GL_IN_CHAR_DELAY, ms between emulated keystrokes
  int keyb_handler = 0;           // DEF_KEYB_HANDLER: 0 default, 1 scripting host, 99 direct
  int replace_crlf_with_tab = 1;  // REPLCRWTHTAB
  int char_translation = 0;       // CHAR_TRANSLATION
  int dde_shadow = 0;             // DDESHADOW
  int default_delay = 0;          // DEFAULTDELAY
  int dde_client_enabled = 0;
  std::string dde_client_application;
  std::string dde_client_topic;  // may hold "$COMPORT"
  std::string dde_client_command;
  std::string dde_client_transaction;  // index of the transaction type, as decimal text
};

// The program-wide settings, loaded once at start on the main thread and changed from
// the main menu; the pipeline reads beep_on_good_read and char_translation.
extern ProgramSettings g_program_settings;

// Reads every setting type of the catalogue; also sets read_mode_global (core/globals.h).
void LoadProgramSettings(ProgramSettings& settings);

// The slots that have a port-open row (type 5), ascending: COM slots from settdatai1,
// and 257 + i for every entry i of the keyboard-device list whose raw name is a row's
// settdatas1. Start-up marks these reopen_at_start.
std::vector<int> LoadPortOpenRows();
// The same without a box: failed (the database's words) when they could not be read,
// a locked velmora.db say, and slots is then empty.
Result ReadPortOpenRows(std::vector<int>& slots);

// Raw input name of keyboard device slot - 257; "COM0" for slot <= 256; "" when unknown
// (a slot past the device list is also reported to the error list).
std::string GetRawDeviceNameAtIndex(int slot);

// Where-clause builders. A keyboard-device slot's rows are the ones whose raw name is
// exactly the device's: names carry '_' and '%', and one may be part of another.
std::string GetPortsRawDeviceWhereClouse(int slot);
std::string GetFiltersWhereClouse(int filtertype, int slot);

// Column names come from code; anything but [a-z0-9_] is refused.
bool IsSafeColumnName(const char* column);

// Runs the statements on db_main as one "BEGIN IMMEDIATE … COMMIT" (ExecuteAtomically):
// all of them are stored or none. A failure carries the database's text, and as its
// code the index of the statement it is put down to: one the schema refuses (a missing
// table) is found before the write lock is asked for; a write lock held elsewhere past
// the busy timeout counts as the first statement's failure; any other failure as the
// last one's. Reports nothing itself.
Result StoreAtomically(const std::vector<std::string>& statements);

// SMX_SETTINGS
int SMX_GetIntProgramSetting(int setttype, const char* column, int& result, int default_value);
// Text length, or -1 when no row exists or the read failed (buffer then unchanged).
int GetProgramStringSetting(int setttype, const char* column, char* buffer, size_t capacity);
// The setters replace their rows in one transaction: stored, or failed with the stored
// rows exactly as before, the numbered status line and a box captioned with the
// setter's name that carries the database's reason.
Result SetProgramIntSetting(int setttype, int value);
Result SetProgramStringSetting(int setttype, const char* column, const char* text);
Result SetPortOpenSetting(int slot, int open);

// SMX_COM_PORTS: text length, or -1.
int COMPort_GetStringDatabaseSetting(int slot, const char* column, char* buffer, size_t capacity);

// SMX_COM_PORT_FILTERS
// filterdatai<column_number> of the slot's row of filtertype, or -1.
int SMX_GetIntDatabaseSetting(int column_number, int filtertype, int slot);
Result SetDBIntSetting(int filtertype, int slot, int value);
// Program-wide row (comport 0); a value of 0 is stored as no row.
Result SetGlobalFilterSetting(int filtertype, int value);

// SMX_INI_LIKE: group and key match in any letter case and are stored upper-case.
int GetProgram_SQLINI_like(const char* group, const char* key, char* buffer, size_t capacity,
                           const char* default_text);
template <size_t N>
int GetProgram_SQLINI_like(const char* group, const char* key, char (&buffer)[N],
                           const char* default_text) {
  return GetProgram_SQLINI_like(group, key, buffer, N, default_text);
}
Result SetProgram_SQLINI_like(const char* group, const char* key, const char* value);

/*
 * Reads and writes the program's stored settings on db_main: program-wide values in SMX_SETTINGS,
 * per-slot strings in SMX_COM_PORTS, filter values in SMX_COM_PORT_FILTERS and group/key strings
 * in SMX_INI_LIKE. Getters first count the matching rows, then read one column, and fall back to a
 * default or -1 when there is no row. Setters build a delete and usually an insert with
 * sqlite3_mprintf and hand them to ReplaceRows, so all of them or none are written, with a
 * numbered status line and a box on failure. Slots up to kLastComSlot are keyed by number, later
 * slots by the keyboard device's raw name from GetRawDeviceNameAtIndex. LoadProgramSettings fills
 * ProgramSettings at start-up and publishes the read mode.
 */
#include "store/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <new>

#include "core/devicelist.h"
#include "core/globals.h"
#include "core/messages.h"
#include "core/notify.h"
#include "core/portrecord.h"
#include "errors/errorlist.h"
#include "store/dbaccess.h"

namespace {
// The "[GetLastError:<n>]" lines: the C runtime's error number is the portable stand-in.
void LogErrWithSystemError(const NumberedMessage& message) {
  StatusLog(WithDetail(message, std::to_string(errno)).c_str());
}

// A column name that is not [a-z0-9_] would be pasted into SQL as is.
bool RefuseColumn(const char* function, const char* column) {
  // A safe name returns false so the caller goes on; a null or empty name is refused too, shown as
  // "(null)" or as empty quotes.
  if (IsSafeColumnName(column)) return false;
  std::string description = "Refused column name \"";
  description += column ? column : "(null)";
  description += "\"";
  ReportError(function, description.c_str(), 0, 0);
  return true;
}

// Both overloads build the same box text, one from an exception caught on the spot and one from a
// Result carried back (as from ReadPortOpenRows); when the text cannot be built the box shows the
// function name alone.
void ShowStatementFailed(const char* function, const CppSQLite3Exception& e) {
  SqlText text(sqlite3_mprintf("%s - SQL statement failed %s - err code: %d", function,
                               e.errorMessage(), e.errorCode()));
  ShowBox(function, text ? text.c_str() : function, kDbBoxStyle);
}

void ShowStatementFailed(const char* function, const Result& failed) {
  SqlText text(sqlite3_mprintf("%s - SQL statement failed %s - err code: %d", function,
                               failed.what().c_str(), failed.code()));
  ShowBox(function, text ? text.c_str() : function, kDbBoxStyle);
}

// Upper case as SQLite's upper() has it (ASCII only), so both sides of a match agree.
std::string AsciiUpper(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// A keyboard-device slot whose device is not in the list has no name to match; the
// builders then select nothing rather than the rows stored without a name.
constexpr const char* kMatchNothing = " 1 = 0 ";

// Turns a failed sqlite3_mprintf into std::bad_alloc, so each caller's catch(...) handles every
// allocation failure in one place; setters build all their statements before ReplaceRows, so such
// a failure writes nothing.
std::string Built(const SqlText& text) {
  if (!text) throw std::bad_alloc();
  return text.c_str();
}

bool IsLockFailure(int code) { return code == SQLITE_BUSY || code == SQLITE_LOCKED; }

// Matches on a message that starts with "SQLITE_BUSY[" or "SQLITE_LOCKED["; rfind at position 0 is
// a prefix test.
bool IsLockFailure(const std::string& error) {
  return error.rfind("SQLITE_BUSY[", 0) == 0 || error.rfind("SQLITE_LOCKED[", 0) == 0;
}

// Replaces a setter's rows in one transaction. lines[i] is the numbered status line for a
// failure of statement i (the last line stands for any statement after it); the box adds
// the database's reason, which the numbered lines have never carried.
Result ReplaceRows(const char* function, const std::vector<std::string>& statements,
                   std::initializer_list<const char*> lines) {
  const Result stored = StoreAtomically(statements);
  if (stored) return stored;
  // code() is the index of the failing statement, clamped to the last line: with two lines, code 0
  // picks the delete's line, code 1 or any larger index picks the insert's. A negative code
  // converts to a huge size_t and so also picks the last line. lines must not be empty.
  const size_t line = std::min(static_cast<size_t>(stored.code()), lines.size() - 1);
  StatusLog(lines.begin()[line]);
  const std::string text =
      std::string(function) + " - SQL statement failed " + stored.what() + " - nothing was saved";
  ShowBox(function, text.c_str(), kDbBoxStyle);
  // The Result is returned as StoreAtomically gave it, so callers keep the statement index and the
  // database's text.
  return stored;
}
}  // namespace

// Prepares each statement on its own, only to check that it compiles, and finalizes it at once;
// the first that does not compile fails with its own index before anything is run. A failure while
// the whole list runs cannot be tied to a statement and is reported as the last one. Example: for
// [delete, insert] against a missing table, the delete's prepare fails and the code is 0.
Result StoreAtomically(const std::vector<std::string>& statements) {
  sqlite3* db = db_main.handle();
  if (!db) return Result::Failed("Database not open", 0);
  for (size_t i = 0; i < statements.size(); ++i) {
    // The connection is shared with the readers: its error text is read under its lock.
    sqlite3_mutex_enter(sqlite3_db_mutex(db));
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v2(db, statements[i].c_str(), -1, &statement, nullptr);
    std::string error;
    if (rc != SQLITE_OK) error = CppSQLite3Exception(rc, sqlite3_errmsg(db)).errorMessage();
    sqlite3_finalize(statement);
    sqlite3_mutex_leave(sqlite3_db_mutex(db));
    // A lock failure is reported as index 0, so it takes the first status line whichever statement
    // met the lock.
    if (rc != SQLITE_OK) return Result::Failed(error, IsLockFailure(rc) ? 0 : static_cast<int>(i));
  }
  const Result stored = ExecuteAtomically(statements);
  if (stored) return stored;
  // The empty check keeps size() - 1 from wrapping round.
  if (IsLockFailure(stored.what()) || statements.empty()) return Result::Failed(stored.what(), 0);
  return Result::Failed(stored.what(), static_cast<int>(statements.size() - 1));
}

// Only lower-case ASCII letters, digits and underscores pass: "settdatai1" is accepted,
// "SettDataI1" or "a b" refused; a leading digit is allowed.
bool IsSafeColumnName(const char* column) {
  if (!column || !*column) return false;
  for (const char* p = column; *p; ++p)
    if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_')) return false;
  return true;
}

// ------------------------------------------------------------ where clauses
// A clause is never cut to a length: a cut inside a quoted name is broken SQL.

std::string GetPortsRawDeviceWhereClouse(int slot) {
  try {
    // Every slot up to kLastComSlot, including 0 and negatives, is matched by idx.
    if (slot <= kLastComSlot) return Built(SqlText(sqlite3_mprintf(" WHERE idx = %d ", slot)));
    std::string name = GetRawDeviceNameAtIndex(slot);
    // GetRawDeviceNameAtIndex gives "" for an empty device list or a failed lookup; " WHERE 1 = 0
    // " then makes a count 0 and a delete remove nothing.
    if (name.empty()) return std::string(" WHERE") + kMatchNothing;
    return Built(SqlText(sqlite3_mprintf(" WHERE raw_device_name = '%q' COLLATE NOCASE ", name.c_str())));
  } catch (...) {
    ReportCaught("GetPortsRawDeviceWhereClouse");
    return std::string(" WHERE") + kMatchNothing;
  }
}

std::string GetFiltersWhereClouse(int filtertype, int slot) {
  try {
    // Slot 0 matches every row of the filter type, whatever its comport.
    if (slot == 0) return Built(SqlText(sqlite3_mprintf(" WHERE filtertype = %d ", filtertype)));
    if (slot <= kLastComSlot)
      return Built(
          SqlText(sqlite3_mprintf(" WHERE filtertype = %d and comport = %d ", filtertype, slot)));
    std::string name = GetRawDeviceNameAtIndex(slot);
    if (name.empty())
      return Built(
          SqlText(sqlite3_mprintf(" WHERE filtertype = %d and%s", filtertype, kMatchNothing)));
    return Built(SqlText(sqlite3_mprintf(" WHERE filtertype = %d and raw_device_name = '%q' COLLATE NOCASE ",
                                         filtertype, name.c_str())));
  } catch (...) {
    ReportCaught("GetFiltersWhereClouse");
    return std::string(" WHERE") + kMatchNothing;
  }
}

// ------------------------------------------------------------ SMX_SETTINGS

int SMX_GetIntProgramSetting(int setttype, const char* column, int& result, int default_value) {
  static const char* kFn = "SMX_GetIntProgramSetting";
  try {
    // result holds the default before anything is read, so every path, the catch included, leaves
    // it meaningful.
    result = default_value;
    int count = default_value;
    SqlText count_sql(
        sqlite3_mprintf("Select count(*) from SMX_SETTINGS where setttype = %d", setttype));
    if (!count_sql || !SQLITE_getInt(&db_main, count_sql.c_str(), count, default_value)) {
      StatusLog(kErrProgramSettingCount.text);
      ReportError(kFn, kProgramSettingFailed.text, 0, 0);
      result = default_value;
      return result;
    }
    // No row for the type is not an error: the default comes back without a log or a box.
    if (count < 1) {
      result = default_value;
      return result;
    }
    bool read = false;
    // A refused column counts as a failed read, so it is logged and reported again below.
    if (!RefuseColumn(kFn, column)) {
      SqlText sql(
          sqlite3_mprintf("select %s from SMX_SETTINGS where setttype = %d", column, setttype));
      read = sql && SQLITE_getInt(&db_main, sql.c_str(), result, default_value);
    }
    if (!read) {
      StatusLog(kErrProgramSettingRead.text);
      ReportError(kFn, kProgramSettingFailed.text, 0, 0);
      result = default_value;
    }
    return result;
  } catch (...) {
    StatusLog(kProgramSettingFailed.text);
    ReportError(kFn, kProgramSettingFailed.text, 0, 1);
    result = default_value;
    return result;
  }
}

// Returns the length of the text copied, 0 for a zero capacity, or -1 when the column is refused,
// no row exists or the read failed; on -1 buffer is never written, which LoadProgramSettings
// relies on.
int GetProgramStringSetting(int setttype, const char* column, char* buffer, size_t capacity) {
  const char* kFn = kGetProgramStringCaption;
  try {
    if (RefuseColumn(kFn, column)) return -1;
    SqlText count_sql(
        sqlite3_mprintf("Select count(*) from SMX_SETTINGS where setttype = %d", setttype));
    // CppSQLite3's execScalar throws on a database error; the catch below shows it in a box.
    if (!count_sql || db_main.execScalar(count_sql.c_str(), 0) < 1) return -1;
    SqlText sql(
        sqlite3_mprintf("select %s from SMX_SETTINGS where setttype = %d", column, setttype));
    if (!sql) return -1;
    bool failed = false;
    // SQL_GetStringValue shows its own failure box, so a failure here only returns -1.
    std::string value = SQL_GetStringValue(sql.c_str(), &failed);
    if (failed) return -1;
    CopyText(buffer, capacity, value.c_str());
    return capacity ? static_cast<int>(strlen(buffer)) : 0;
  } catch (const CppSQLite3Exception& e) {
    ShowStatementFailed(kFn, e);
    return -1;
  } catch (...) {
    ReportCaught(kFn);
    return -1;
  }
}

Result SetProgramIntSetting(int setttype, int value) {
  try {
    // Example: SetProgramIntSetting(kSetReadModeGlobal, -1) builds only the delete; the next
    // LoadProgramSettings finds no row, takes the default 0, and portrows' ReadModeFlag then falls
    // to keystrokes.
    std::vector<std::string> statements{
        Built(SqlText(sqlite3_mprintf("Delete from SMX_SETTINGS where setttype = %d", setttype)))};
    // A negative read mode means "none chosen": the next start falls back to keystrokes.
    if (!(setttype == kSetReadModeGlobal && value < 0))
      statements.push_back(Built(SqlText(sqlite3_mprintf(
          "Insert into SMX_SETTINGS (setttype, settdatai1) values(%d, %d)", setttype, value))));
    return ReplaceRows(kSetProgramIntCaption, statements,
                       {kErrProgramIntDelete.text, kErrProgramIntInsert.text});
  } catch (...) {
    StatusLog(kErrProgramIntCaught.text);
    return Result::Failed(kErrProgramIntCaught.text);
  }
}

Result SetProgramStringSetting(int setttype, const char* column, const char* text) {
  const char* kFn = kSetProgramStringCaption;
  try {
    // Refused before anything is written, so the stored value survives.
    if (RefuseColumn(kFn, column)) {
      StatusLog(kErrProgramStringInsert.text);
      return Result::Failed(kErrProgramStringInsert.text);
    }
    // A null text is stored as an empty string; %q doubles apostrophes, so "it's" is written as
    // 'it''s'.
    const std::vector<std::string> statements{
        Built(SqlText(sqlite3_mprintf("Delete from SMX_SETTINGS where setttype = %d", setttype))),
        Built(SqlText(sqlite3_mprintf("Insert into SMX_SETTINGS (setttype, %s) values(%d, '%q')",
                                      column, setttype, text ? text : "")))};
    return ReplaceRows(kFn, statements,
                       {kErrProgramStringDelete.text, kErrProgramStringInsert.text});
  } catch (...) {
    StatusLog(kErrProgramStringCaught.text);
    return Result::Failed(kErrProgramStringCaught.text);
  }
}

// An open slot is one row of type kSetPortOpen; closed is the absence of that row. The delete
// always runs, so repeated opens leave one row and a close removes every row for the slot.
Result SetPortOpenSetting(int slot, int open) {
  try {
    const int type = static_cast<int>(kSetPortOpen);
    std::vector<std::string> statements;
    if (slot <= kLastComSlot) {
      statements.push_back(Built(SqlText(sqlite3_mprintf(
          "Delete from SMX_SETTINGS where setttype = %d and settdatai1 = %d", type, slot))));
      if (open >= 1)
        statements.push_back(Built(SqlText(sqlite3_mprintf(
            "Insert into SMX_SETTINGS (setttype, settdatai1) values(%d, %d)", type, slot))));
    } else {
      // Empty when no device list exists or the slot lies past its end.
      const std::string device_name = GetRawDeviceNameAtIndex(slot);
      if (device_name.empty()) {
        // Without a name the row could be neither found nor written back.
        StatusLog(kErrPortOpenFailed.text);
        return Result::Failed(kErrPortOpenFailed.text);
      }
      statements.push_back(Built(SqlText(
          sqlite3_mprintf("Delete from SMX_SETTINGS where setttype = %d and settdatas1 = '%q' COLLATE NOCASE",
                          type, device_name.c_str()))));
      if (open >= 1)
        statements.push_back(Built(SqlText(sqlite3_mprintf(
            "Insert into SMX_SETTINGS (setttype, settdatas1) values(%d, '%q')", type,
            device_name.c_str()))));
    }
    // One attempt: the readers call this while opening and closing a port, and a retry
    // behind a lock held elsewhere would stall the port for as long again.
    return ReplaceRows(kSetPortOpenCaption, statements,
                       {kErrPortOpenFailed.text, kErrPortOpenInsert.text});
  } catch (...) {
    StatusLog(kErrPortOpenCaught.text);
    return Result::Failed(kErrPortOpenCaught.text);
  }
}

// ------------------------------------------------------------ SMX_COM_PORTS

int COMPort_GetStringDatabaseSetting(int slot, const char* column, char* buffer, size_t capacity) {
  static const char* kFn = "COMPort_GetStringDatabaseSetting";
  try {
    if (RefuseColumn(kFn, column)) {
      StatusLog(kErrPortStringFailed.text);
      return -1;
    }
    // This clause never throws; for an unknown device it matches nothing, the count is 0 and -1
    // comes back.
    std::string where = GetPortsRawDeviceWhereClouse(slot);
    int count = -1;
    SqlText count_sql(sqlite3_mprintf("Select count(*) from SMX_COM_PORTS %s", where.c_str()));
    if (!count_sql || !SQLITE_getInt(&db_main, count_sql.c_str(), count, -1)) {
      StatusLog(kErrPortStringFailed.text);
      return -1;
    }
    if (count < 1) return -1;
    SqlText sql(sqlite3_mprintf("select %s from SMX_COM_PORTS %s", column, where.c_str()));
    if (!sql || !SQLITE_getString(&db_main, sql.c_str(), buffer, capacity, "")) {
      StatusLog(kErrPortStringFailed.text);
      return -1;
    }
    return capacity ? static_cast<int>(strlen(buffer)) : 0;
  } catch (...) {
    LogErrWithSystemError(kErrPortStringCaught);
    return -1;
  }
}

// ------------------------------------------------------------ SMX_COM_PORT_FILTERS

int SMX_GetIntDatabaseSetting(int column_number, int filtertype, int slot) {
  static const char* kFn = "SMX_GetIntDatabaseSetting";
  try {
    std::string where = GetFiltersWhereClouse(filtertype, slot);
    int count = -1;
    SqlText count_sql(
        sqlite3_mprintf("Select count(*) from SMX_COM_PORT_FILTERS %s", where.c_str()));
    if (!count_sql || !SQLITE_getInt(&db_main, count_sql.c_str(), count, -1)) {
      StatusLog(kErrFilterSettingCount.text);
      ReportError(kFn, kFilterSettingFailed.text, 0, 0);
      return -1;
    }
    // No row is not logged, unlike a failed count or read.
    if (count < 1) return -1;
    int value = -1;
    SqlText sql(sqlite3_mprintf("select filterdatai%d from SMX_COM_PORT_FILTERS %s", column_number,
                                where.c_str()));
    if (!sql || !SQLITE_getInt(&db_main, sql.c_str(), value, -1)) {
      StatusLog(kErrFilterSettingRead.text);
      return -1;
    }
    return value;
  } catch (...) {
    StatusLog(kFilterSettingFailed.text);
    ReportError(kFn, kFilterSettingFailed.text, 0, 1);
    return -1;
  }
}

// A negative value only deletes. COM slots store the name "COM<n>" (slot 3 gives "COM3"); slot 0
// and below store NULL, since %Q writes a null pointer as an unquoted NULL.
Result SetDBIntSetting(int filtertype, int slot, int value) {
  try {
    // The program-wide row (slot 0) has no device name: the loader finds it by its
    // comport alone.
    std::string raw_name;
    if (slot <= 0) {
    } else if (slot <= kLastComSlot) {
      raw_name = "COM" + std::to_string(slot);
    } else {
      raw_name = GetRawDeviceNameAtIndex(slot);
      if (raw_name.empty()) {
        // An unknown device has no row key; a row without one would never be found.
        StatusLog(kErrFilterDelete.text);
        return Result::Failed(kErrFilterDelete.text);
      }
    }
    // For slot 0 this clause matches every comport of the filter type, so the delete clears them
    // all before the comport-0 row is inserted.
    const std::string where = GetFiltersWhereClouse(filtertype, slot);
    std::vector<std::string> statements{
        Built(SqlText(sqlite3_mprintf("Delete from SMX_COM_PORT_FILTERS %s ", where.c_str())))};
    if (value >= 0)
      statements.push_back(Built(SqlText(sqlite3_mprintf(
          "Insert into SMX_COM_PORT_FILTERS (filtertype, comport, filterdatai1, raw_device_name ) "
          "values(%d, %d, %d, %Q)",
          filtertype, slot, value, raw_name.empty() ? nullptr : raw_name.c_str()))));
    return ReplaceRows(kSetFilterIntCaption, statements,
                       {kErrFilterDelete.text, kErrFilterInsert.text});
  } catch (...) {
    LogErrWithSystemError(kErrFilterCaught);
    return Result::Failed(kErrFilterCaught.text);
  }
}

// Keyed on comport = 0 explicitly. Unlike SetDBIntSetting, a negative value is still inserted;
// only 0 deletes without replacing.
Result SetGlobalFilterSetting(int filtertype, int value) {
  try {
    std::vector<std::string> statements{Built(SqlText(sqlite3_mprintf(
        "Delete from SMX_COM_PORT_FILTERS where filtertype = %d and comport = 0", filtertype)))};
    if (value != 0)  // "off" is the absence of the row
      statements.push_back(Built(SqlText(sqlite3_mprintf(
          "Insert into SMX_COM_PORT_FILTERS (filtertype, comport, filterdatai1) values(%d, 0, %d)",
          filtertype, value))));
    return ReplaceRows(kSetGlobalFilterCaption, statements,
                       {kErrGlobalFilterDelete.text, kErrGlobalFilterInsert.text});
  } catch (...) {
    LogErrWithSystemError(kErrGlobalFilterCaught);
    return Result::Failed(kErrGlobalFilterCaught.text);
  }
}

// ------------------------------------------------------------ SMX_INI_LIKE

int GetProgram_SQLINI_like(const char* group, const char* key, char* buffer, size_t capacity,
                           const char* default_text) {
  const char* kFn = kGetIniLikeCaption;
  try {
    // Both sides of each match go through ASCII upper case: group "Dde" and key "topic" look up
    // "DDE" and "TOPIC", and the setter stores keys that way.
    const std::string g = AsciiUpper(group);
    const std::string k = AsciiUpper(key);
    SqlText count_sql(
        sqlite3_mprintf("Select count(*) from SMX_INI_LIKE where upper(prop_group) = '%q' and "
                        "upper(prop_name) ='%q'",
                        g.c_str(), k.c_str()));
    SqlText value_sql(
        sqlite3_mprintf("Select prop_value from SMX_INI_LIKE where upper(prop_group) = '%q' and "
                        "upper(prop_name) ='%q'",
                        g.c_str(), k.c_str()));
    // An allocation failure shows a box and yields the default with 0.
    if (!count_sql || !value_sql) {
      ShowBox(kFn, "Failed to allocate memory - GetProgram_SQLINI_like", kDbBoxStyle);
      CopyText(buffer, capacity, default_text);
      return 0;
    }
    int count = 0;
    // A database error from the count is caught here so the default is still copied and 0
    // returned.
    try {
      count = SQL_RecordCount(count_sql.c_str());
    } catch (const CppSQLite3Exception&) {
      CopyText(buffer, capacity, default_text);
      StatusLog(kErrIniCount.text);
      return 0;
    }
    // A missing key returns 1 with the default: 0 only means a failure.
    if (count < 1) {
      CopyText(buffer, capacity, default_text);
      return 1;
    }
    bool failed = false;
    std::string value = SQL_GetStringValue(value_sql.c_str(), &failed);
    if (failed) {
      CopyText(buffer, capacity, default_text);
      StatusLog(kErrIniRead.text);
      return 0;
    }
    CopyText(buffer, capacity, value.c_str());
    return 1;
  } catch (...) {
    ReportCaught(kFn);
    CopyText(buffer, capacity, default_text);
    return 0;
  }
}

Result SetProgram_SQLINI_like(const char* group, const char* key, const char* value) {
  try {
    const std::string g = AsciiUpper(group);
    const std::string k = AsciiUpper(key);
    // Delete and insert run as one transaction, so a failed insert leaves the earlier value in
    // place.
    const std::vector<std::string> statements{
        Built(SqlText(sqlite3_mprintf(
            "delete from SMX_INI_LIKE where upper(prop_group) = '%q' and upper(prop_name) ='%q';",
            g.c_str(), k.c_str()))),
        Built(SqlText(sqlite3_mprintf(
            "insert into SMX_INI_LIKE(prop_group,prop_name,prop_value) values('%q','%q','%q');",
            g.c_str(), k.c_str(), value ? value : "")))};
    return ReplaceRows(kSetIniLikeCaption, statements,
                       {kErrIniDelete.text, kErrIniInsert.text});
  } catch (...) {
    StatusLog(kErrIniCaught.text);
    return Result::Failed(kErrIniCaught.text);
  }
}

// ------------------------------------------------------------ start-up loading

ProgramSettings g_program_settings;

// Reads every setting from tables of setting type, field and default; a failed read takes its
// default and reports it, and the loop goes on with the next setting.
void LoadProgramSettings(ProgramSettings& s) {
  struct IntSetting {
    int setttype;
    int ProgramSettings::*field;
    int default_value;
  };
  static const IntSetting kInts[] = {
      {kSetRunMinimized, &ProgramSettings::run_minimized, 0},
      {kSetLoadWithWindows, &ProgramSettings::load_with_windows, 0},
      {kSetBeepOnGoodRead, &ProgramSettings::beep_on_good_read, 0},
      {kSetReadModeGlobal, &ProgramSettings::read_mode_global, 0},
      {kSetCheckCaps, &ProgramSettings::check_caps, 1},
      {kSetCheckKeys, &ProgramSettings::check_keys, 1},
      {kSetInCharDelay, &ProgramSettings::in_char_delay, 0},
      {kSetKeybHandler, &ProgramSettings::keyb_handler, 0},
      {kSetReplaceCrWithTab, &ProgramSettings::replace_crlf_with_tab, 1},
      {kSetCharTranslation, &ProgramSettings::char_translation, 0},
      {kSetDdeShadow, &ProgramSettings::dde_shadow, 0},
      {kSetDefaultDelay, &ProgramSettings::default_delay, 0},
      {kSetDdeClientEnabled, &ProgramSettings::dde_client_enabled, 0},
  };
  struct TextSetting {
    int setttype;
    std::string ProgramSettings::*field;
  };
  static const TextSetting kTexts[] = {
      {kSetDdeClientApplication, &ProgramSettings::dde_client_application},
      {kSetDdeClientTopic, &ProgramSettings::dde_client_topic},
      {kSetDdeClientCommand, &ProgramSettings::dde_client_command},
      {kSetDdeClientTransaction, &ProgramSettings::dde_client_transaction},
  };
  for (const IntSetting& i : kInts)
    SMX_GetIntProgramSetting(i.setttype, "settdatai1", s.*i.field, i.default_value);
  for (const TextSetting& t : kTexts) {
    // Starts empty because GetProgramStringSetting leaves the buffer untouched when the setting is
    // missing or fails, which then stores "".
    char text[1024] = "";
    GetProgramStringSetting(t.setttype, "settdatas1", text, sizeof text);
    s.*t.field = text;
  }
  // loadCOMPortSettings reads read_mode_global to choose the output flag that counts as enabled,
  // so this load must come before the ports are loaded.
  read_mode_global = s.read_mode_global;
}

// Gives the ascending, duplicate-free list of slots recorded open. Rows with a name are matched
// against today's device list; rows without one are COM slots. On any error the list is emptied
// and the failure returned, never a partial list.
Result ReadPortOpenRows(std::vector<int>& slots) {
  slots.clear();
  auto add = [&slots](int slot) {
    for (int s : slots)
      if (s == slot) return;
    slots.push_back(slot);
  };
  try {
    SqlText sql(sqlite3_mprintf("select settdatai1, settdatas1 from SMX_SETTINGS where setttype = %d",
                                static_cast<int>(kSetPortOpen)));
    if (!sql) throw std::bad_alloc();
    std::vector<std::string> device_rows;
    CppSQLite3Query q = db_main.execQuery(sql.c_str());
    for (; !q.eof(); q.nextRow()) {
      std::string name = q.getStringField("settdatas1", "");
      int slot = q.getIntField("settdatai1", 0);
      // A row with a name is never taken as a COM slot, whatever its settdatai1.
      if (!name.empty())
        device_rows.push_back(name);
      else if (IsComSlot(slot))
        add(slot);
    }
    const size_t device_count = KeyboardDevicesSnapshot().size();
    for (size_t i = 0; i < device_count; ++i) {
      int slot = kFirstKbdSlot + static_cast<int>(i);
      // Devices past kLastSlot have no slot and are skipped.
      if (slot > kLastSlot) continue;
      // A row is matched the way SetPortOpenSetting wrote it: the name, whole, as
      // GetRawDeviceNameAtIndex gives it (a name past its buffer is stored cut).
      const std::string name = GetRawDeviceNameAtIndex(slot);
      if (name.empty()) continue;
      for (const std::string& row : device_rows)
        if (row == name) add(slot);
    }
  } catch (const CppSQLite3Exception& e) {
    slots.clear();
    return Result::Failed(e.errorMessage(), e.errorCode());
  } catch (const std::exception& e) {
    slots.clear();
    return Result::Failed(e.what());
  }
  std::sort(slots.begin(), slots.end());
  return Result::Ok();
}

std::vector<int> LoadPortOpenRows() {
  const char* kFn = kLoadPortOpenRowsCaption;
  std::vector<int> slots;
  const Result read = ReadPortOpenRows(slots);
  // The box is shown here, and the caller still gets a list: empty after a failure.
  if (!read) ShowStatementFailed(kFn, read);
  return slots;
}

// Slots up to kLastComSlot all give "COM0". Otherwise n counts from 1: slot kLastComSlot + 1 names
// the first device. A slot past the list makes at() throw out_of_range, reported and turned into
// ""; an empty list gives "" with no report.
std::string GetRawDeviceNameAtIndex(int slot) {
  try {
    int n = slot - kLastComSlot;
    if (n <= 0) return "COM0";
    std::vector<KeyboardDevice> devices = KeyboardDevicesSnapshot();
    if (devices.empty()) return std::string();
    char name[1024];
    CopyText(name, devices.at(static_cast<size_t>(n - 1)).raw_name);
    return name;
  } catch (...) {
    ReportCaught("GetRawDeviceNameAtIndex");
    return std::string();
  }
}

#include "store/dbaccess.h"

#include "core/globals.h"
#include "core/messages.h"
#include "core/notify.h"
#include "core/portrecord.h"
#include "store/dbhealth.h"

CppSQLite3DB db_main;
std::atomic<int> db_connected{0};

std::unique_lock<std::recursive_mutex> LockMainWrites() {
  static std::recursive_mutex writes;
  return std::unique_lock<std::recursive_mutex>(writes);
}

namespace {
constexpr const char* kStatementFailed = "%s - SQL statement failed %s - err code: %d";
constexpr const char* kInnerException = "inner exception ";

thread_local int t_last_execute_result = 0;

void ShowDbBox(const char* caption, const char* text) { ShowBox(caption, text, kDbBoxStyle); }

void ShowStatementFailed(const char* function, const char* message, int code) {
  SqlText text(sqlite3_mprintf(kStatementFailed, function, message, code));
  ShowDbBox(function, text ? text.c_str() : function);
}

void OpenWithPragmas(const char* path, CppSQLite3DB& db) {
  db.open(path);
  db.setBusyTimeout(1000);
  // A file that is not a database, or a damaged one, would fail these too, each with a
  // box: the start-up's check of the database tells the user once, in words of its own.
  // So would a file another program holds locked: the start-up waits for it and asks,
  // then sets the connection up (ApplyConnectionPragmas).
  const int rc = sqlite3_exec(db.handle(), "select count(*) from sqlite_master", nullptr, nullptr, nullptr);
  if (rc == SQLITE_NOTADB || (rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_BUSY ||
      (rc & 0xFF) == SQLITE_LOCKED)
    return;
  ApplyConnectionPragmas(db);
}

// The fallback in the all-users folder, which any user may write to, is used only
// when a database is already there: creating an empty one would replace the user's
// configuration from then on after a single failed open of the real file.
void OpenExistingWithPragmas(const char* path, CppSQLite3DB& db) {
  struct Probe {
    sqlite3* handle = nullptr;
    ~Probe() { sqlite3_close(handle); }
  } probe;
  const int rc = sqlite3_open_v2(path, &probe.handle, SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK)
    throw CppSQLite3Exception(rc, probe.handle ? sqlite3_errmsg(probe.handle) : "out of memory");
  // The probe stays open while the wrapper opens the file, so on Windows the file cannot
  // be deleted in between and then made afresh by the wrapper's open.
  OpenWithPragmas(path, db);
}

// db_connected tracks the main connection only: a reader's own connection coming
// and going must not make shutdown skip closing db_main.
void SetConnected(const CppSQLite3DB& db, int value) {
  if (&db == &db_main) db_connected = value;
}
}  // namespace

void ApplyConnectionPragmas(CppSQLite3DB& db) {
  SQL_Execute(db, "PRAGMA synchronous=2;");
  SQL_Execute(db, "PRAGMA read_uncommitted=true;");
}

Result LoginToDB(const char* path, CppSQLite3DB& db) {
  const char* kFn = kLoginToDbCaption;
  try {
    // Only a database that is there: a missing one is not made here (start-up makes a
    // fresh one where it must), or a reader's open would leave an empty file behind.
    OpenExistingWithPragmas(path, db);
    SetConnected(db, 1);
    return Result::Ok();
  } catch (const CppSQLite3Exception&) {
  }
  try {
    std::string fallback = DataFolderFile(kDatabaseFileName);
    // Only the main thread's login names the program's database: a reader thread
    // writing the shared path while others read it would be a data race.
    if (&db == &db_main) g_paths.database = fallback;
    OpenExistingWithPragmas(fallback.c_str(), db);
    SetConnected(db, 1);
    return Result::Ok();
  } catch (const CppSQLite3Exception& e) {
    SetConnected(db, 0);
    SqlText text(
        sqlite3_mprintf("Open database failed %s - err code: %d", e.errorMessage(), e.errorCode()));
    ShowDbBox(kFn, text ? text.c_str() : "Open database failed");
    return Result::Failed(e.errorMessage(), e.errorCode());
  }
}

void End_DB_Session(CppSQLite3DB& db) {
  const char* kFn = kEndDbSessionCaption;
  try {
    SetConnected(db, 0);
    db.close();
  } catch (const CppSQLite3Exception& e) {
    SqlText text(sqlite3_mprintf("%s - Close database failed %s - err code: %d", kFn,
                                 e.errorMessage(), e.errorCode()));
    ShowDbBox(kFn, text ? text.c_str() : kFn);
  }
}

int SQL_Execute(CppSQLite3DB& db, const char* sql) {
  const char* kFn = kSqlExecuteCaption;
  int& result = t_last_execute_result;
  // sqlite3_exec of "" succeeds and sqlite3_changes then repeats the previous
  // statement's count, so a blank statement is treated as a missing one.
  if (!sql || !*sql) {
    ShowDbBox(kFn, "SQL_Execute - FAILED - empty command received!");
    result = 0;
    return result;
  }
  try {
    std::unique_lock<std::recursive_mutex> writes;
    if (&db == &db_main) writes = LockMainWrites();
    result = db.execDML(sql);
  } catch (const CppSQLite3Exception& e) {
    ShowStatementFailed(kFn, e.errorMessage(), e.errorCode());
    result = -1;
  } catch (...) {
    ShowStatementFailed(kFn, kInnerException, 0);
    result = 0;
  }
  return result;
}

int ExecuteScript(const char* sql) {
  const char* kFn = kSqlExecuteCaption;
  int& result = t_last_execute_result;
  if (!sql || !*sql) return SQL_Execute(db_main, sql);
  std::string message;
  int code = 0;
  {
    const auto writes = LockMainWrites();
    try {
      result = db_main.execDML(sql);
      return result;
    } catch (const CppSQLite3Exception& e) {
      message = e.errorMessage();
      code = e.errorCode();
      result = -1;
    } catch (...) {
      message = kInnerException;
      result = 0;
    }
    if (db_main.isOpen() && !sqlite3_get_autocommit(db_main.handle())) {
      try {
        db_main.execDML("ROLLBACK;");
      } catch (...) {
      }
    }
  }
  ShowStatementFailed(kFn, message.c_str(), code);
  return result;
}

int SQL_LastExecuteResult() { return t_last_execute_result; }

namespace {
std::atomic<bool> g_stand_in{false};
}  // namespace

bool UseStandInDatabase() {
  End_DB_Session(db_main);
  try {
    db_main.open(":memory:");
    db_main.execDML(DatabaseSchema());
    SetConnected(db_main, 1);
    g_stand_in = true;
    return true;
  } catch (const CppSQLite3Exception&) {
    End_DB_Session(db_main);
    return false;
  }
}

bool StandInDatabase() { return g_stand_in.load(); }

int SQL_GetIntValue(const char* sql) {
  if (!sql) {
    ShowDbBox(kSqlGetIntValueCaption, "Invalid pointer received in funcion SQL_GetIntValue");
    return 0;
  }
  return db_main.execScalar(sql, 0);
}

int SQL_RecordCount(const char* sql) {
  if (!sql) {
    ShowDbBox(kSqlRecordCountCaption, "Invalid pointer received in funcion SQL_RecordCount");
    return 0;
  }
  return db_main.execScalar(sql, 0);
}

std::string SQL_GetStringValue(const char* sql, bool* failed) {
  const char* kFn = kSqlGetStringValueCaption;
  if (failed) *failed = false;
  if (!sql) {
    if (failed) *failed = true;
    return std::string();
  }
  try {
    CppSQLite3Query q = db_main.execQuery(sql);
    if (q.eof() || q.numFields() < 1) return std::string();
    return q.getStringField(0, "");
  } catch (const CppSQLite3Exception& e) {
    ShowStatementFailed(kFn, e.errorMessage(), e.errorCode());
  } catch (...) {
    ShowStatementFailed(kFn, kInnerException, 0);
  }
  if (failed) *failed = true;
  return std::string();
}

int SQLITE_getInt(CppSQLite3DB* db, const char* sql, int& result, int default_value) {
  const char* kFn = kSqliteGetIntCaption;
  result = default_value;
  if (!sql) {
    ShowDbBox(kFn, "ERROR in SQLITE_getInt - received empty command");
    return 0;
  }
  if (!db) {
    ShowDbBox(kFn, "ERROR in SQLITE_getInt - invalid db pointer");
    return 0;
  }
  try {
    CppSQLite3Query q = db->execQuery(sql);
    if (!q.eof() && q.numFields() > 0) result = q.getIntField(0, default_value);
    return 1;
  } catch (const CppSQLite3Exception& e) {
    ShowStatementFailed(kFn, e.errorMessage(), e.errorCode());
  } catch (...) {
    ShowStatementFailed(kFn, kInnerException, 0);
  }
  result = default_value;
  return 0;
}

int SQLITE_getString(CppSQLite3DB* db, const char* sql, char* buffer, size_t capacity,
                     const char* default_text) {
  const char* kFn = kSqliteGetStringCaption;
  if (!sql) {
    ShowDbBox(kFn, "ERROR in SQLITE_getString - received empty command");
    return 0;
  }
  if (!db) {
    ShowDbBox(kFn, "ERROR in SQLITE_getString - invalid db pointer");
    return 0;
  }
  try {
    CppSQLite3Query q = db->execQuery(sql);
    const char* text = default_text;
    if (!q.eof() && q.numFields() > 0) text = q.getStringField(0, default_text);
    CopyText(buffer, capacity, text);
    return 1;
  } catch (const CppSQLite3Exception& e) {
    ShowStatementFailed(kFn, e.errorMessage(), e.errorCode());
  } catch (...) {
    ShowStatementFailed(kFn, kInnerException, 0);
  }
  return 0;
}

Result ExecuteAtomically(const std::vector<std::string>& statements) {
  const auto writes = LockMainWrites();
  if (!db_main.isOpen()) return Result::Failed("Database not open");
  bool begun = false;
  Result failed;
  try {
    db_main.execDML("BEGIN IMMEDIATE;");
    begun = true;
    for (const std::string& sql : statements) db_main.execDML(sql.c_str());
    db_main.execDML("COMMIT;");
    return Result::Ok();
  } catch (CppSQLite3Exception& e) {
    failed = Result::Failed(e.errorMessage(), e.errorCode());
  } catch (...) {
    failed = Result::Failed("unexpected failure");
  }
  if (begun && !sqlite3_get_autocommit(db_main.handle())) {
    try {
      db_main.execDML("ROLLBACK;");
    } catch (...) {
    }
  }
  return failed;
}

// Free functions that run one statement and tell the user about any database
// failure in a message box captioned with the function's name. Portable.
#pragma once
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "core/notify.h"
#include "core/result.h"
#include "store/cppsqlite3.h"

// The main connection: opened at start by the main thread; the readers use it too
// to record a port as open or closed, which is why SQLite is built serialized.
extern CppSQLite3DB db_main;
// 1 while db_main is open.
extern std::atomic<int> db_connected;

// Held by every write on db_main and for the whole of every transaction on it: the
// readers and the main thread share the connection, and a statement of one thread run
// inside another's transaction would be committed or rolled back with it. Recursive;
// never held across a message box or a wait for the user.
std::unique_lock<std::recursive_mutex> LockMainWrites();

// Style of every database message box.
constexpr unsigned kDbBoxStyle = kBoxSystemModal | kBoxIconError | kBoxOk;

// Owns a statement built with sqlite3_mprintf; %q doubles every apostrophe of a
// user's text so it stays one SQL literal. Empty when the text could not be built.
class SqlText {
 public:
  explicit SqlText(char* text) : text_(text) {}
  ~SqlText() { sqlite3_free(text_); }
  SqlText(const SqlText&) = delete;
  SqlText& operator=(const SqlText&) = delete;
  explicit operator bool() const { return text_ != nullptr; }
  const char* c_str() const { return text_; }

 private:
  char* text_;
};

// Opens a database that exists, at path or at the fallback
// "<all-users data>SMX_STD6\velmora.db"; failed, with a box, when neither opens. Never
// makes a file.
Result LoginToDB(const char* path, CppSQLite3DB& db);
// The connection's settings; a login leaves them unset while another program holds the
// file locked, and start-up sets them once it may read the file.
void ApplyConnectionPragmas(CppSQLite3DB& db);
void End_DB_Session(CppSQLite3DB& db);

// When velmora.db cannot be used (unreadable, or locked and the user goes on without
// it): db_main becomes an empty configuration database in memory, so every read gives
// its default without a box and nothing reaches the file; the connections of the
// readers use it too (StandInDatabase). False when even that could not be made.
bool UseStandInDatabase();
bool StandInDatabase();

// Rows changed; -1 after a database error; 0 after a missing statement or another failure.
int SQL_Execute(CppSQLite3DB& db, const char* sql);
// SQL_Execute for a script that is one transaction ("BEGIN; ...; COMMIT;") on db_main:
// nothing of another thread runs inside it, and one that fails is rolled back before
// anything else may run (a transaction left open would take every later statement of
// the connection with it). The failure's box comes after, as SQL_Execute's.
int ExecuteScript(const char* sql);
// The result of the calling thread's last SQL_Execute.
int SQL_LastExecuteResult();

// execScalar on db_main with null value 0. Database errors reach the caller.
int SQL_GetIntValue(const char* sql);
int SQL_RecordCount(const char* sql);
// First column of the first row on db_main; "" for NULL, no row or a failure
// (the failure is shown once and, when asked, flagged through failed).
std::string SQL_GetStringValue(const char* sql, bool* failed = nullptr);

// 1 read, 0 failed. result takes the default for NULL, no row or a failure.
int SQLITE_getInt(CppSQLite3DB* db, const char* sql, int& result, int default_value);
// 1 read, 0 failed. Copies with truncation; a failure leaves buffer unchanged.
int SQLITE_getString(CppSQLite3DB* db, const char* sql, char* buffer, size_t capacity,
                     const char* default_text);

// Runs the statements on db_main as one "BEGIN IMMEDIATE … COMMIT": all of them or,
// after the first failure (rolled back), none, failed with the database's text.
Result ExecuteAtomically(const std::vector<std::string>& statements);

// Thin object layer over the SQLite C interface: one connection, one cursor and
// the one exception type of the program. Portable.
#pragma once
#include <sqlite3.h>

// Code of the failures this layer finds itself (not an SQLite result code).
constexpr int CPPSQLITE_ERROR = 1000;

// Always carries "<code name>[<code>]: <detail>".
class CppSQLite3Exception {
 public:
  CppSQLite3Exception(int error_code, const char* detail);
  CppSQLite3Exception(const CppSQLite3Exception& other);
  CppSQLite3Exception& operator=(const CppSQLite3Exception& other);
  ~CppSQLite3Exception();

  int errorCode() const { return error_code_; }
  const char* errorMessage() const { return message_ ? message_ : ""; }
  // "SQLITE_OK".."SQLITE_RANGE", "SQLITE_ROW", "SQLITE_DONE", "CPPSQLITE_ERROR", else
  // "UNKNOWN_ERROR".
  static const char* errorCodeAsString(int error_code);

 private:
  int error_code_;
  char* message_;  // from sqlite3_mprintf, released with sqlite3_free
};

// A cursor over one statement, positioned on its current row. Owns and finalises
// the statement; movable so execQuery can hand it out, never copied.
class CppSQLite3Query {
 public:
  CppSQLite3Query() = default;
  CppSQLite3Query(sqlite3* db, sqlite3_stmt* vm, bool eof, bool own_vm = true);
  CppSQLite3Query(CppSQLite3Query&& other) noexcept;
  CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
  CppSQLite3Query(const CppSQLite3Query&) = delete;
  CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
  ~CppSQLite3Query();

  int numFields();
  // First column whose name matches without regard to letter case.
  int fieldIndex(const char* name);
  const char* fieldName(int col);
  bool fieldIsNull(int col);
  bool fieldIsNull(const char* name);

  // A NULL column gives null_value. On a cursor past its last row every column
  // reads as NULL, so a missing row loads like a row of NULLs.
  int getIntField(int col, int null_value = 0);
  int getIntField(const char* name, int null_value = 0);
  // The text belongs to the cursor and lives until the next step.
  const char* getStringField(int col, const char* null_value = "");
  const char* getStringField(const char* name, const char* null_value = "");

  bool eof();
  void nextRow();
  void finalize();

 private:
  void checkVM() const;
  void checkIndex(int col) const;
  void release() noexcept;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* vm_ = nullptr;
  bool eof_ = true;
  int cols_ = 0;
  bool own_vm_ = false;
};

// One connection. Every statement on a closed connection throws "Database not open".
class CppSQLite3DB {
 public:
  CppSQLite3DB() = default;
  ~CppSQLite3DB();
  CppSQLite3DB(const CppSQLite3DB&) = delete;
  CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;

  void open(const char* path);
  // Throws "Unable to close database" while a cursor is still alive; the
  // connection then stays open. Closing a closed connection does nothing.
  void close();
  bool isOpen() const { return db_ != nullptr; }

  void setBusyTimeout(int ms);
  int busyTimeout() const { return busy_timeout_ms_; }

  // Rows changed by the statement.
  int execDML(const char* sql);
  CppSQLite3Query execQuery(const char* sql);
  // First column of the first row; null_value when that column is NULL.
  int execScalar(const char* sql, int null_value = 0);

  // The raw connection, for the online backup of the configuration export.
  sqlite3* handle() const { return db_; }

 private:
  // Stops, with SQLITE_INTERRUPT, a statement that runs without end: a view or trigger
  // of a hostile file would otherwise hold its thread (the start-up, a reader) for ever.
  class StatementGuard;

  void checkDB() const;

  sqlite3* db_ = nullptr;
  StatementGuard* guard_ = nullptr;  // owned; lives as long as the connection
  int busy_timeout_ms_ = 60000;
};

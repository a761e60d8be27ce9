#include "store/cppsqlite3.h"

#include <utility>

namespace {
constexpr const char* kDatabaseNotOpen = "Database not open";
constexpr const char* kNullVm = "Null Virtual Machine pointer";
constexpr const char* kBadFieldIndex = "Invalid field index requested";
constexpr const char* kBadFieldName = "Invalid field name requested";
constexpr const char* kBadScalar = "Invalid scalar query";
constexpr const char* kCannotClose = "Unable to close database";

// A statement of this program reads or writes a few hundred rows: some thousands of
// virtual machine steps. One that has taken this many is running a view or trigger of
// the file that does not end (a recursive one), and would hold its thread for ever.
constexpr int kMaxStatementSteps = 50000000;
// Steps between two looks at the connection's statements.
constexpr int kStepsBetweenLooks = 100000;

char* FormatMessage(int error_code, const char* detail) {
  const char* why = (error_code & 0xFF) == SQLITE_INTERRUPT
                        ? " (the statement ran without end and was stopped: the database holds a "
                          "view or trigger that does not end)"
                        : "";
  return sqlite3_mprintf("%s[%d]: %s%s", CppSQLite3Exception::errorCodeAsString(error_code),
                         error_code, detail ? detail : "", why);
}
}  // namespace

// Looks at the statements of one connection every kStepsBetweenLooks steps. SQLite adds
// a statement's steps to its count only when sqlite3_step returns, so a statement is
// stopped when its count is past the limit (a cursor walked row by row without end),
// or when the counts have not moved for as many looks as the limit holds (one step that
// does not end). A statement that starts running begins that tally anew: long statements
// one after the other, each prepared where the last one was, leave the same counts
// behind and would otherwise add up to one. SQLite calls both with the connection's
// mutex held.
class CppSQLite3DB::StatementGuard {
 public:
  explicit StatementGuard(sqlite3* db) : db_(db) {
    sqlite3_progress_handler(db_, kStepsBetweenLooks, &StatementGuard::Look, this);
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementGuard::Started, this);
  }

 private:
  static int Look(void* self) { return static_cast<StatementGuard*>(self)->Runaway() ? 1 : 0; }

  // sql is the statement's text, or for a trigger's program (run once for every row
  // the statement that fired it touches) and a statement run inside another, a
  // comment: those are part of a statement already running and begin nothing.
  static int Started(unsigned, void* self, void*, void* sql) {
    const char* text = static_cast<const char*>(sql);
    if (text && text[0] == '-' && text[1] == '-') return 0;
    StatementGuard* guard = static_cast<StatementGuard*>(self);
    guard->still_ = 0;
    guard->last_first_ = nullptr;
    guard->last_steps_ = -1;
    return 0;
  }

  bool Runaway() {
    long long steps = 0;
    sqlite3_stmt* first = nullptr;
    for (sqlite3_stmt* st = sqlite3_next_stmt(db_, nullptr); st; st = sqlite3_next_stmt(db_, st)) {
      if (!sqlite3_stmt_busy(st)) continue;
      const int counted = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 0);
      if (counted > kMaxStatementSteps) return true;
      if (!first) first = st;
      steps += counted;
    }
    if (first == last_first_ && steps == last_steps_) {
      ++still_;
    } else {
      still_ = 0;
      last_first_ = first;
      last_steps_ = steps;
    }
    return still_ > kMaxStatementSteps / kStepsBetweenLooks;
  }

  sqlite3* db_;
  sqlite3_stmt* last_first_ = nullptr;
  long long last_steps_ = -1;
  int still_ = 0;  // looks in a row that found the same step still running
};

// ---------------------------------------------------------------- exception

CppSQLite3Exception::CppSQLite3Exception(int error_code, const char* detail)
    : error_code_(error_code), message_(FormatMessage(error_code, detail)) {}

CppSQLite3Exception::CppSQLite3Exception(const CppSQLite3Exception& other)
    : error_code_(other.error_code_), message_(sqlite3_mprintf("%s", other.errorMessage())) {}

CppSQLite3Exception& CppSQLite3Exception::operator=(const CppSQLite3Exception& other) {
  if (this != &other) {
    char* copy = sqlite3_mprintf("%s", other.errorMessage());
    sqlite3_free(message_);
    message_ = copy;
    error_code_ = other.error_code_;
  }
  return *this;
}

CppSQLite3Exception::~CppSQLite3Exception() { sqlite3_free(message_); }

const char* CppSQLite3Exception::errorCodeAsString(int error_code) {
  static const char* const kNames[] = {
      "SQLITE_OK",       "SQLITE_ERROR",     "SQLITE_INTERNAL", "SQLITE_PERM",
      "SQLITE_ABORT",    "SQLITE_BUSY",      "SQLITE_LOCKED",   "SQLITE_NOMEM",
      "SQLITE_READONLY", "SQLITE_INTERRUPT", "SQLITE_IOERR",    "SQLITE_CORRUPT",
      "SQLITE_NOTFOUND", "SQLITE_FULL",      "SQLITE_CANTOPEN", "SQLITE_PROTOCOL",
      "SQLITE_EMPTY",    "SQLITE_SCHEMA",    "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
      "SQLITE_MISMATCH", "SQLITE_MISUSE",    "SQLITE_NOLFS",    "SQLITE_AUTH",
      "SQLITE_FORMAT",   "SQLITE_RANGE",
  };
  if (error_code >= 0 && error_code < static_cast<int>(sizeof kNames / sizeof kNames[0]))
    return kNames[error_code];
  switch (error_code) {
    case SQLITE_ROW:
      return "SQLITE_ROW";
    case SQLITE_DONE:
      return "SQLITE_DONE";
    case CPPSQLITE_ERROR:
      return "CPPSQLITE_ERROR";
    default:
      return "UNKNOWN_ERROR";
  }
}

// ---------------------------------------------------------------- query

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* vm, bool eof, bool own_vm)
    : db_(db), vm_(vm), eof_(eof), cols_(vm ? sqlite3_column_count(vm) : 0), own_vm_(own_vm) {}

CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : db_(other.db_), vm_(other.vm_), eof_(other.eof_), cols_(other.cols_), own_vm_(other.own_vm_) {
  other.vm_ = nullptr;
  other.own_vm_ = false;
}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept {
  if (this != &other) {
    release();
    db_ = other.db_;
    vm_ = std::exchange(other.vm_, nullptr);
    eof_ = other.eof_;
    cols_ = other.cols_;
    own_vm_ = std::exchange(other.own_vm_, false);
  }
  return *this;
}

CppSQLite3Query::~CppSQLite3Query() { release(); }

// A destructor may run while an exception passes: errors here are dropped.
void CppSQLite3Query::release() noexcept {
  if (vm_ && own_vm_) sqlite3_finalize(vm_);
  vm_ = nullptr;
}

void CppSQLite3Query::checkVM() const {
  if (!vm_) throw CppSQLite3Exception(CPPSQLITE_ERROR, kNullVm);
}

void CppSQLite3Query::checkIndex(int col) const {
  checkVM();
  if (col < 0 || col >= cols_) throw CppSQLite3Exception(CPPSQLITE_ERROR, kBadFieldIndex);
}

int CppSQLite3Query::numFields() {
  checkVM();
  return cols_;
}

int CppSQLite3Query::fieldIndex(const char* name) {
  checkVM();
  if (name) {
    for (int col = 0; col < cols_; ++col) {
      const char* column = sqlite3_column_name(vm_, col);
      if (column && sqlite3_stricmp(name, column) == 0) return col;
    }
  }
  throw CppSQLite3Exception(CPPSQLITE_ERROR, kBadFieldName);
}

const char* CppSQLite3Query::fieldName(int col) {
  checkIndex(col);
  return sqlite3_column_name(vm_, col);
}

bool CppSQLite3Query::fieldIsNull(int col) {
  checkIndex(col);
  return eof_ || sqlite3_column_type(vm_, col) == SQLITE_NULL;
}

bool CppSQLite3Query::fieldIsNull(const char* name) { return fieldIsNull(fieldIndex(name)); }

int CppSQLite3Query::getIntField(int col, int null_value) {
  if (fieldIsNull(col)) return null_value;
  return sqlite3_column_int(vm_, col);
}

int CppSQLite3Query::getIntField(const char* name, int null_value) {
  return getIntField(fieldIndex(name), null_value);
}

const char* CppSQLite3Query::getStringField(int col, const char* null_value) {
  if (fieldIsNull(col)) return null_value;
  const unsigned char* text = sqlite3_column_text(vm_, col);
  return text ? reinterpret_cast<const char*>(text) : null_value;
}

const char* CppSQLite3Query::getStringField(const char* name, const char* null_value) {
  return getStringField(fieldIndex(name), null_value);
}

bool CppSQLite3Query::eof() {
  checkVM();
  return eof_;
}

void CppSQLite3Query::nextRow() {
  checkVM();
  int rc = sqlite3_step(vm_);
  if (rc == SQLITE_DONE) {
    eof_ = true;
  } else if (rc == SQLITE_ROW) {
    eof_ = false;
  } else {
    rc = sqlite3_finalize(vm_);
    vm_ = nullptr;
    throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
  }
}

void CppSQLite3Query::finalize() {
  if (vm_ && own_vm_) {
    int rc = sqlite3_finalize(vm_);
    vm_ = nullptr;
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
  }
  vm_ = nullptr;
}

// ---------------------------------------------------------------- connection

CppSQLite3DB::~CppSQLite3DB() {
  try {
    close();
  } catch (const CppSQLite3Exception&) {
    // A cursor outlived its connection; nothing sensible is left to do here.
  }
}

void CppSQLite3DB::checkDB() const {
  if (!db_) throw CppSQLite3Exception(CPPSQLITE_ERROR, kDatabaseNotOpen);
}

void CppSQLite3DB::open(const char* path) {
  close();
  // sqlite3_open("") silently makes a private temporary database: never what a caller meant.
  if (!path || !*path) throw CppSQLite3Exception(SQLITE_CANTOPEN, "unable to open database file");
  sqlite3* handle = nullptr;
  int rc = sqlite3_open(path, &handle);
  if (rc != SQLITE_OK) {
    CppSQLite3Exception failure(rc, handle ? sqlite3_errmsg(handle) : "out of memory");
    sqlite3_close(handle);  // sqlite3_open hands out a handle even when it fails
    throw failure;
  }
  db_ = handle;
  setBusyTimeout(busy_timeout_ms_);
  guard_ = new StatementGuard(db_);
}

void CppSQLite3DB::close() {
  if (!db_) return;
  if (sqlite3_close(db_) != SQLITE_OK) throw CppSQLite3Exception(CPPSQLITE_ERROR, kCannotClose);
  db_ = nullptr;
  delete std::exchange(guard_, nullptr);
}

void CppSQLite3DB::setBusyTimeout(int ms) {
  busy_timeout_ms_ = ms;
  if (db_) sqlite3_busy_timeout(db_, busy_timeout_ms_);
}

int CppSQLite3DB::execDML(const char* sql) {
  checkDB();
  char* error = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    CppSQLite3Exception failure(rc, error);
    sqlite3_free(error);
    throw failure;
  }
  return sqlite3_changes(db_);
}

CppSQLite3Query CppSQLite3DB::execQuery(const char* sql) {
  checkDB();
  sqlite3_stmt* vm = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql, -1, &vm, nullptr);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
  // Blank text or only a comment compiles to no statement at all.
  if (!vm) throw CppSQLite3Exception(CPPSQLITE_ERROR, kNullVm);
  rc = sqlite3_step(vm);
  if (rc == SQLITE_DONE) return CppSQLite3Query(db_, vm, true);
  if (rc == SQLITE_ROW) return CppSQLite3Query(db_, vm, false);
  rc = sqlite3_finalize(vm);
  throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
}

int CppSQLite3DB::execScalar(const char* sql, int null_value) {
  CppSQLite3Query q = execQuery(sql);
  if (q.eof() || q.numFields() < 1) throw CppSQLite3Exception(CPPSQLITE_ERROR, kBadScalar);
  return q.getIntField(0, null_value);
}

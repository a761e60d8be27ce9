#include "store/dbhealth.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "store/schema_sql.h"

namespace fs = std::filesystem;

namespace {

DbHealth Verdict(int rc, sqlite3* handle) {
  DbHealth health;
  if (rc == SQLITE_OK) return health;
  health.reason = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
  const int primary = rc & 0xFF;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
    health.kind = DbHealth::kLocked;
  else if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT)
    health.kind = DbHealth::kDamaged;
  else
    health.kind = DbHealth::kUnreadable;
  return health;
}

// A table or a view of that name, in any letter case: the schema would not replace a
// view either.
bool TableThere(sqlite3* handle, const char* table) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(handle,
                              "select count(*) from sqlite_master where type in ('table', 'view') "
                              "and upper(name) = upper(?)",
                              -1, &st, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_bind_text(st, 1, table, -1, SQLITE_STATIC);
  // What cannot be asked is taken as there: nothing is made in its place.
  const bool there = rc != SQLITE_OK || sqlite3_step(st) != SQLITE_ROW || sqlite3_column_int(st, 0) > 0;
  sqlite3_finalize(st);
  return there;
}

}  // namespace

DbHealth CheckDatabase(CppSQLite3DB& db) {
  sqlite3* handle = db.handle();
  if (!handle) return {DbHealth::kUnreadable, "the database is not open"};
  std::string verdict;
  auto first_column = [](void* out, int, char** values, char**) {
    if (values && values[0] && static_cast<std::string*>(out)->empty())
      *static_cast<std::string*>(out) = values[0];
    return 0;
  };
  int rc = sqlite3_exec(handle, "select count(*) from sqlite_master", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(handle, "PRAGMA quick_check(1)", first_column, &verdict, nullptr);
  if (rc != SQLITE_OK) return Verdict(rc, handle);
  if (verdict != "ok") return {DbHealth::kDamaged, verdict.empty() ? "damaged" : verdict};
  for (const char* table : kConfigurationTables) {
    const std::string count = std::string("select count(*) from ") + table;
    rc = sqlite3_exec(handle, count.c_str(), nullptr, nullptr, nullptr);
    if (rc == SQLITE_INTERRUPT)
      return {DbHealth::kDamaged, std::string(table) + " is a view that does not end"};
    if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) return Verdict(rc, handle);
  }
  return {};
}

const char* DatabaseSchema() { return kDatabaseSchemaSql; }

std::vector<std::string> AddMissingTables(CppSQLite3DB& db, std::string& error) {
  std::vector<std::string> missing;
  sqlite3* handle = db.handle();
  if (!handle) return missing;
  for (const char* table : kConfigurationTables)
    if (!TableThere(handle, table)) missing.push_back(table);
  if (missing.empty()) return missing;
  // Statement by statement: every one names its table or index "if not exists", and an
  // index on a table of another make (without the column) may fail on its own. The
  // tables come first; the first failure is the one told.
  std::string failure;
  const char* next = kDatabaseSchemaSql;
  while (next && *next) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(handle, next, -1, &st, &next) != SQLITE_OK) {
      if (failure.empty()) failure = sqlite3_errmsg(handle);
      sqlite3_finalize(st);
      break;
    }
    if (!st) continue;  // the comment or blanks after the last statement
    if (sqlite3_step(st) != SQLITE_DONE && failure.empty()) failure = sqlite3_errmsg(handle);
    sqlite3_finalize(st);
  }
  std::vector<std::string> made;
  for (const std::string& table : missing) {
    if (TableThere(handle, table.c_str())) made.push_back(table);
    else if (error.empty()) error = failure.empty() ? "it was not made" : failure;
  }
  return made;
}

std::string ReplaceDamagedDatabase(const std::string& path, const std::string& stamp,
                                   std::string& error) {
  std::string aside = path + ".damaged-" + stamp;
  std::error_code ec;
  for (int n = 2; fs::exists(aside, ec) && n < 100; ++n)
    aside = path + ".damaged-" + stamp + "-" + std::to_string(n);
  fs::rename(path, aside, ec);
  if (ec) {
    error = "it could not be renamed: " + ec.message();
    return "";
  }
  // Its journal belongs to the damaged file: a fresh database must not replay it.
  fs::rename(path + "-journal", aside + "-journal", ec);
  sqlite3* fresh = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &fresh, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(fresh, kDatabaseSchemaSql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) error = fresh ? sqlite3_errmsg(fresh) : sqlite3_errstr(rc);
  sqlite3_close(fresh);
  return rc == SQLITE_OK ? aside : "";
}

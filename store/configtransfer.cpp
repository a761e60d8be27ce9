#include "store/configtransfer.h"

#include <filesystem>
#include <system_error>

#include "core/globals.h"
#include "core/messages.h"
#include "core/notify.h"
#include "store/dbaccess.h"
#include "store/dbhealth.h"

namespace fs = std::filesystem;

namespace {

// Journal files belong to the database file beside them; a hot journal left next to
// a swapped-in file would be rolled back into it.
constexpr const char* kCompanions[] = {"-journal", "-wal", "-shm"};

Result Fail(const char* caption, const std::string& text) {
  StatusLog(text.c_str());
  ShowBox(caption, text.c_str(), kDbBoxStyle);
  return Result::Failed(text);
}

bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char a = s[s.size() - tail.size() + i], b = tail[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Owns a raw connection of this file's own (the backup needs two).
struct Connection {
  sqlite3* db = nullptr;
  ~Connection() { sqlite3_close(db); }
  std::string Error() const { return db ? sqlite3_errmsg(db) : "out of memory"; }
};

// Copies every page of from's main database into to's in one step, so the copy is
// one consistent snapshot. Empty on success, else the reason.
std::string Backup(sqlite3* from, sqlite3* to) {
  sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
  if (!backup) return sqlite3_errmsg(to);
  int rc;
  // Another connection's write lock is waited out for a while, not forever.
  for (int attempt = 0;; ++attempt) {
    rc = sqlite3_backup_step(backup, -1);
    if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || attempt >= 50) break;
    sqlite3_sleep(100);
  }
  sqlite3_backup_finish(backup);
  if (rc == SQLITE_DONE) return std::string();
  return std::string(sqlite3_errstr(rc)) + " (" + sqlite3_errmsg(to) + ")";
}

// Empty when source is a readable database with all six tables, else the reason.
std::string CheckConfigurationDatabase(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  std::string query =
      "select count(distinct upper(name)) from sqlite_master where type = 'table' "
      "and upper(name) in (";
  for (size_t i = 0; i < sizeof kConfigurationTables / sizeof kConfigurationTables[0]; ++i)
    query += std::string(i ? "," : "") + "'" + kConfigurationTables[i] + "'";
  query += ")";
  if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) != SQLITE_OK)
    return std::string("it is not a configuration database (") + sqlite3_errmsg(db) + ")";
  int found = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
  sqlite3_finalize(st);
  if (found < 0) return std::string("it cannot be read (") + sqlite3_errmsg(db) + ")";
  if (found != 6) return "it does not hold the six configuration tables";

  // Triggers and views run inside this program once the file is its configuration; a
  // virtual table hands its rows to code named by the file. None of them is ever part of
  // a configuration. A virtual table is known by its text or by its missing root page.
  if (sqlite3_prepare_v2(db,
                         "select type, name from sqlite_master where type in ('trigger', 'view') "
                         "or (type = 'table' and (rootpage is null or rootpage < 1 or "
                         "upper(ltrim(sql)) like 'CREATE VIRTUAL%')) limit 1",
                         -1, &st, nullptr) != SQLITE_OK)
    return std::string("it cannot be checked (") + sqlite3_errmsg(db) + ")";
  std::string foreign;
  if (sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* type = sqlite3_column_text(st, 0);
    const unsigned char* name = sqlite3_column_text(st, 1);
    foreign = std::string(type ? reinterpret_cast<const char*>(type) : "") + " \"" +
              (name ? reinterpret_cast<const char*>(name) : "") + "\"";
  }
  sqlite3_finalize(st);
  if (!foreign.empty())
    return "it holds the " + foreign +
           " (a trigger, view or virtual table); a configuration holds plain tables only";

  if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr) != SQLITE_OK)
    return std::string("it cannot be checked (") + sqlite3_errmsg(db) + ")";
  std::string verdict;
  if (sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(st, 0);
    verdict = text ? reinterpret_cast<const char*>(text) : "";
  }
  sqlite3_finalize(st);
  if (verdict != "ok") return "it is damaged (" + verdict + ")";
  return std::string();
}

void RemoveQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}
}  // namespace

std::string ExportFileName(const std::string& chosen) {
  std::string name = chosen + ".db";
  if (EndsWithNoCase(name, ".db.db")) name.resize(name.size() - 3);
  return name;
}

Result ExportConfiguration(const std::string& dest) {
  const std::string failed = "Configuration export failed. Filename: " + dest + " - ";
  if (!db_main.isOpen()) {
    return Fail(kExportConfigurationCaption, failed + "the configuration database is not open");
  }
  {
    std::error_code ec;
    if (!g_paths.database.empty() && fs::equivalent(dest, g_paths.database, ec)) {
      return Fail(kExportConfigurationCaption, failed + "that is the configuration database in use");
    }
  }
  Connection out;
  if (sqlite3_open(dest.c_str(), &out.db) != SQLITE_OK) {
    return Fail(kExportConfigurationCaption, failed + out.Error());
  }
  std::string error = Backup(db_main.handle(), out.db);
  if (!error.empty()) {
    return Fail(kExportConfigurationCaption, failed + error);
  }
  StatusLog(("Configuration export completed successfully. Filename: " + dest).c_str());
  return Result::Ok();
}

Result ImportConfiguration(const std::string& source) {
  const std::string failed = "Import program configuration failed. Filename: " + source + " - ";
  const std::string database = g_paths.database;
  if (database.empty()) {
    return Fail(kImportConfigurationCaption, failed + "the program's configuration file is not known");
  }
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) {
    return Fail(kImportConfigurationCaption, failed + "the file does not exist");
  }
  Connection in;
  if (sqlite3_open_v2(source.c_str(), &in.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    return Fail(kImportConfigurationCaption, failed + in.Error());
  }
  sqlite3_busy_timeout(in.db, 1000);
  // Before anything reads the schema: nothing the file names may run while it is checked.
  if (sqlite3_exec(in.db, "PRAGMA trusted_schema=OFF;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail(kImportConfigurationCaption, failed + in.Error());
  }
  // One read transaction from the check to the end of the copy: the file cannot be
  // changed in between, so what is staged is exactly what was checked.
  if (sqlite3_exec(in.db, "BEGIN;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail(kImportConfigurationCaption, failed + in.Error());
  }
  std::string reason = CheckConfigurationDatabase(in.db);
  if (!reason.empty()) {
    sqlite3_exec(in.db, "ROLLBACK;", nullptr, nullptr, nullptr);
    return Fail(kImportConfigurationCaption, failed + reason);
  }

  // The running program keeps writing its own file; the import waits beside it
  // until the next start puts it in place (ApplyPendingImport).
  const std::string staged = database + ".import";
  RemoveQuietly(staged);
  {
    Connection out;
    if (sqlite3_open(staged.c_str(), &out.db) != SQLITE_OK) {
      reason = out.Error();
    } else {
      reason = Backup(in.db, out.db);
    }
  }
  sqlite3_exec(in.db, "ROLLBACK;", nullptr, nullptr, nullptr);
  if (!reason.empty()) {
    RemoveQuietly(staged);
    return Fail(kImportConfigurationCaption, failed + reason);
  }
  StatusLog("Import program configuration completed successfully.");
  StatusLog("Please restart application!");
  return Result::Ok();
}

int ApplyPendingImport(const std::string& database_path) {
  const std::string staged = database_path + ".import";
  const std::string backup = database_path + ".bak";
  std::error_code ec;
  if (database_path.empty() || !fs::exists(staged, ec)) return 0;

  auto fail = [&](const std::string& what) {
    Fail(kApplyImportCaption,
         "The imported configuration " + staged + " could not be applied: " + what);
    return -1;
  };

  RemoveQuietly(backup);
  for (const char* companion : kCompanions) RemoveQuietly(backup + companion);

  const bool had_database = fs::exists(database_path, ec);
  if (had_database) {
    fs::rename(database_path, backup, ec);
    if (ec) return fail("cannot move " + database_path + " aside: " + ec.message());
  }
  for (const char* companion : kCompanions) {
    if (fs::exists(database_path + companion, ec)) {
      fs::rename(database_path + companion, backup + companion, ec);
      if (ec) {
        std::error_code undo;
        if (had_database) fs::rename(backup, database_path, undo);
        return fail("cannot move " + database_path + companion + " aside: " + ec.message());
      }
    }
  }
  fs::rename(staged, database_path, ec);
  if (ec) {
    std::string reason = ec.message();
    std::error_code undo;
    if (had_database) fs::rename(backup, database_path, undo);
    for (const char* companion : kCompanions)
      if (fs::exists(backup + companion, undo))
        fs::rename(backup + companion, database_path + companion, undo);
    return fail(reason);
  }
  StatusLog(
      ("Imported configuration applied. The previous configuration is kept as " + backup).c_str());
  return 1;
}

// A fresh configuration database per test: db_main opened on a temporary file with
// the shipped schema, the data folder pointing at the same temporary folder.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/devicelist.h"
#include "core/globals.h"
#include "errors/errorlist.h"
#include "native/testkit.h"
#include "store/dbaccess.h"

inline std::string SchemaSql() { return ReadWholeFile(SMX_SOURCE_DIR "/store/schema.sql"); }

// Loads the schema into a database file; the file is created when missing.
inline void CreateConfigurationDatabase(const std::string& path,
                                        const std::string& extra_sql = "") {
  CppSQLite3DB db;
  db.open(path.c_str());
  db.execDML(SchemaSql().c_str());
  if (!extra_sql.empty()) db.execDML(extra_sql.c_str());
}

// Another connection on the same file that takes the write lock with BEGIN IMMEDIATE
// and keeps it, as another program writing the configuration would.
class OtherWriter {
 public:
  explicit OtherWriter(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
  }
  ~OtherWriter() {
    Release();
    sqlite3_close(db_);
  }
  OtherWriter(const OtherWriter&) = delete;
  OtherWriter& operator=(const OtherWriter&) = delete;
  bool Lock() { return db_ && sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == 0; }
  void Release() {
    if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

 private:
  sqlite3* db_ = nullptr;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(SchemaSql().empty()) << "schema.sql not found under " SMX_SOURCE_DIR;
    db_path = dir.File("velmora.db");
    CreateConfigurationDatabase(db_path);
    db_main.close();
    db_main.open(db_path.c_str());
    db_main.setBusyTimeout(1000);
    g_paths.database = db_path;
    g_paths.all_users_data = dir.path() + "/";
    read_mode_global = 0;
    SetKeyboardDevices({});
    ClearErrorList();
  }
  void TearDown() override {
    db_main.close();
    SetKeyboardDevices({});
    read_mode_global = 0;
  }

  // A fresh database file and a clean record of what the user was shown.
  void ResetDatabase() {
    db_main.close();
    std::remove(db_path.c_str());
    CreateConfigurationDatabase(db_path);
    db_main.open(db_path.c_str());
    sink.boxes.clear();
    sink.status.clear();
    ClearErrorList();
  }

  // Runs SQL that the test itself needs; a failure there is a broken test.
  void Sql(const std::string& sql) { db_main.execDML(sql.c_str()); }
  int Scalar(const std::string& sql) { return db_main.execScalar(sql.c_str(), -99); }
  std::string Text(const std::string& sql) {
    CppSQLite3Query q = db_main.execQuery(sql.c_str());
    return q.eof() ? "<no row>" : q.getStringField(0, "<null>");
  }
  // Every row of the six tables with its rowid, each value as its type and exact bytes.
  std::string Dump() {
    static const char* const kTables[] = {"SMX_SETTINGS", "SMX_COM_PORTS",    "SMX_COM_PORT_FILTERS",
                                          "SMX_COMMANDS", "SMX_SYNCCOMMANDS", "SMX_INI_LIKE"};
    std::string out;
    for (const char* table : kTables) {
      out += std::string(table) + ":\n";
      sqlite3_stmt* st = nullptr;
      const std::string sql = std::string("select rowid, * from ") + table + " order by rowid";
      if (sqlite3_prepare_v2(db_main.handle(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        out += "<unreadable>\n";
        continue;
      }
      while (sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          const int type = sqlite3_column_type(st, i);
          const void* bytes = sqlite3_column_blob(st, i);
          out += std::to_string(type) + "[" +
                 std::string(static_cast<const char*>(bytes ? bytes : ""),
                             static_cast<size_t>(sqlite3_column_bytes(st, i))) +
                 "]";
        }
        out += "\n";
      }
      sqlite3_finalize(st);
    }
    return out;
  }
  int TableCount() {
    return Scalar("select count(*) from sqlite_master where type = 'table' and name like 'SMX_%'");
  }
  std::vector<std::string> BoxCaptions() const {
    std::vector<std::string> captions;
    for (const auto& b : sink.boxes) captions.push_back(b.caption);
    return captions;
  }

  TempDir dir;
  RecordingSink sink;
  std::string db_path;
};

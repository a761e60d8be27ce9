// The configuration database checked before the start-up reads it, and a damaged one
// replaced by a fresh one with the file kept aside.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "store/dbhealth.h"
#include "testkit.h"

namespace fs = std::filesystem;

namespace {

std::string FreshDatabase(const std::string& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, DatabaseSchema(), nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "insert into SMX_SETTINGS (setttype, settdatai1) values (4, 1)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  return path;
}

DbHealth Check(const std::string& path) {
  CppSQLite3DB db;
  db.open(path.c_str());
  db.setBusyTimeout(100);
  return CheckDatabase(db);
}

void Overwrite(const std::string& path, size_t at, const std::string& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

TEST(DbHealth, GoodLockedNotADatabaseDamagedAndUnreadableAreTold) {
  TempDir dir;
  const std::string good = FreshDatabase(dir.File("good.db"));
  EXPECT_EQ(Check(good).kind, DbHealth::kOk);

  const std::string garbage = dir.File("garbage.db");
  std::ofstream(garbage, std::ios::binary) << std::string(5000, 'x');
  const DbHealth not_db = Check(garbage);
  EXPECT_EQ(not_db.kind, DbHealth::kDamaged);
  EXPECT_EQ(not_db.reason, "file is not a database");

  // A page of the table scribbled over: the header is fine, the structure is not.
  const std::string scribbled = FreshDatabase(dir.File("scribbled.db"));
  Overwrite(scribbled, 4096 + 8, std::string(900, '\xA5'));
  EXPECT_EQ(Check(scribbled).kind, DbHealth::kDamaged);

  // A configuration table that is a view without end would hold every read of the
  // start-up; one that is missing only gives the defaults.
  struct Case {
    const char* name;
    const char* sql;
    DbHealth::Kind kind;
    const char* reason;
  } tables[] = {
      {"endless view", "drop table SMX_COMMANDS; create view SMX_COMMANDS as with recursive "
                       "n(x) as (select 1 union all select x + 1 from n) select x as cmdName from n",
       DbHealth::kDamaged, "SMX_COMMANDS is a view that does not end"},
      {"missing table", "drop table SMX_INI_LIKE", DbHealth::kOk, ""},
  };
  for (const Case& c : tables) {
    const std::string path = FreshDatabase(dir.File(std::string(c.name) + ".db"));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK) << c.name;
    sqlite3_close(db);
    const DbHealth health = Check(path);
    EXPECT_EQ(health.kind, c.kind) << c.name;
    EXPECT_EQ(health.reason, c.reason) << c.name;
  }

  // A file that cannot be read for another reason (here an I/O error: its journal's
  // name is taken by a folder) may be sound: unreadable, never damaged.
  const std::string io_error = FreshDatabase(dir.File("ioerror.db"));
  fs::create_directory(io_error + "-journal");
  const DbHealth unreadable = Check(io_error);
  EXPECT_EQ(unreadable.kind, DbHealth::kUnreadable);
  EXPECT_EQ(unreadable.reason, "disk I/O error");
  // ... or an index another program ordered by a collation of its own.
  const std::string foreign = FreshDatabase(dir.File("foreign.db"));
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_create_collation(db, "station", SQLITE_UTF8, nullptr,
                                       [](void*, int, const void*, int, const void*) { return 0; }),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "create index other_tool on SMX_SETTINGS(settdatas1 collate station)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  EXPECT_EQ(Check(foreign).kind, DbHealth::kUnreadable);
  EXPECT_EQ(Check(foreign).reason, "no such collation sequence: station");

  // Another connection writing: locked, never damaged.
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(good.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const DbHealth locked = Check(good);
  EXPECT_EQ(locked.kind, DbHealth::kLocked);
  EXPECT_EQ(locked.reason, "database is locked");
  sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(Check(good).kind, DbHealth::kOk) << "free again";
}

TEST(DbHealth, ADamagedDatabaseIsKeptAsideAndAFreshOneTakesItsPlace) {
  TempDir dir;
  const std::string path = dir.File("velmora.db");
  std::ofstream(path, std::ios::binary) << "not a database at all";
  std::ofstream(dir.File("velmora.db.damaged-20261213-101500"), std::ios::binary) << "older";
  std::string error;
  const std::string aside = ReplaceDamagedDatabase(path, "20261213-101500", error);
  EXPECT_EQ(aside, path + ".damaged-20261213-101500-2") << "an older copy is not overwritten";
  EXPECT_TRUE(error.empty()) << error;
  std::ifstream kept(aside, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not a database at all");
  EXPECT_EQ(Check(path).kind, DbHealth::kOk);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "select idx, baud, terminator from SMX_COM_PORTS", nullptr, nullptr, nullptr),
            SQLITE_OK)
      << "the tables of a fresh installation";
  sqlite3_close(db);

  const std::string missing = dir.File("nowhere/velmora.db");
  EXPECT_EQ(ReplaceDamagedDatabase(missing, "x", error), "");
  EXPECT_NE(error.find("could not be renamed"), std::string::npos) << error;
}

// A file of an older make, or one a tool cut down, lacks tables: they are made, empty,
// and what is there stays as it is, rows, a view standing in for a table and a table of
// another make (whose index cannot be made) included.
TEST(DbHealth, MissingTablesAreMadeAndTheOthersLeftAsTheyAre) {
  TempDir dir;
  const std::string path = FreshDatabase(dir.File("old.db"));
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw,
                         "drop table SMX_INI_LIKE; drop table SMX_SYNCCOMMANDS; "
                         "drop table SMX_COMMANDS; create view SMX_COMMANDS as select 1 as sort; "
                         "drop table SMX_COM_PORTS; create table smx_com_ports (baud integer)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);

  CppSQLite3DB db;
  db.open(path.c_str());
  std::string error;
  EXPECT_EQ(AddMissingTables(db, error), (std::vector<std::string>{"SMX_SYNCCOMMANDS", "SMX_INI_LIKE"}));
  EXPECT_EQ(error, "");
  EXPECT_EQ(db.execScalar("select count(*) from SMX_INI_LIKE", -1), 0);
  EXPECT_EQ(db.execScalar("select count(*) from SMX_SYNCCOMMANDS where cmdName is null", -1), 0);
  EXPECT_EQ(db.execScalar("select settdatai1 from SMX_SETTINGS where setttype = 4", -1), 1) << "rows kept";
  EXPECT_EQ(db.execScalar("select sort from SMX_COMMANDS", -1), 1) << "the view stays";
  EXPECT_EQ(db.execScalar("select count(*) from sqlite_master where name = 'smx_com_ports'", -1), 1);
  EXPECT_EQ(AddMissingTables(db, error), std::vector<std::string>{}) << "nothing more to make";

  // A file that cannot be written keeps lacking them, and says why.
  db.execDML("drop table SMX_INI_LIKE");
  db.execDML("PRAGMA query_only = 1");
  EXPECT_EQ(AddMissingTables(db, error), std::vector<std::string>{});
  EXPECT_EQ(error, "attempt to write a readonly database");
}

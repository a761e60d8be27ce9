// The database layer: the wrapper's exceptions and cursor, and the free functions
// that show database failures in boxes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "native/store_fixture.h"
#include "store/cppsqlite3.h"
#include "store/dbaccess.h"

namespace {
// Thrown runs f and returns the CppSQLite3Exception it throws. Any other exception type passes
// straight through. If nothing is thrown, it records a test failure and returns a code-0
// placeholder, so the caller's later checks still run.
template <typename F>
CppSQLite3Exception Thrown(F&& f) {
  try {
    f();
  } catch (const CppSQLite3Exception& e) {
    return e;
  }
  ADD_FAILURE() << "no CppSQLite3Exception thrown";
  return CppSQLite3Exception(0, "none thrown");
}
}  // namespace

// errorMessage is built as "NAME[code]: detail". Codes with no known name give UNKNOWN_ERROR, as
// with 26 and -1. A null detail leaves the text after the colon empty.
TEST(CppSQLite3Exception, MessageNamesTheCode) {
  struct Case {
    int code;
    const char* detail;
    const char* message;
  } cases[] = {
      {0, "fine", "SQLITE_OK[0]: fine"},
      {1, "no such table: X", "SQLITE_ERROR[1]: no such table: X"},
      {14, "unable to open database file", "SQLITE_CANTOPEN[14]: unable to open database file"},
      {19, "UNIQUE constraint failed: T.X", "SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: T.X"},
      {25, "column index out of range", "SQLITE_RANGE[25]: column index out of range"},
      {26, "file is not a database", "UNKNOWN_ERROR[26]: file is not a database"},
      {100, "", "SQLITE_ROW[100]: "},
      {101, "", "SQLITE_DONE[101]: "},
      {1000, "Invalid scalar query", "CPPSQLITE_ERROR[1000]: Invalid scalar query"},
      {1000, nullptr, "CPPSQLITE_ERROR[1000]: "},
      {-1, "x", "UNKNOWN_ERROR[-1]: x"},
  };
  for (const auto& c : cases) {
    CppSQLite3Exception e(c.code, c.detail);
    // The checks read the copy, not the original, so the message and code must survive copy
    // construction.
    CppSQLite3Exception copy = e;
    EXPECT_STREQ(copy.errorMessage(), c.message);
    EXPECT_EQ(copy.errorCode(), c.code);
  }
}

using DatabaseLayer = StoreTest;

TEST_F(DatabaseLayer, ConstraintViolationCarriesSqliteCodeAndText) {
  Sql("create table T (x integer unique)");
  Sql("insert into T values (1)");
  // Inserting a second 1 into a unique column makes execDML throw. The exception carries SQLite's
  // own code (19) and text, column name in its declared case.
  CppSQLite3Exception e = Thrown([&] { db_main.execDML("insert into T values (1)"); });
  EXPECT_EQ(e.errorCode(), 19);
  EXPECT_STREQ(e.errorMessage(), "SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: T.x");
}

// A view or trigger of the file that never ends must not hold the start-up for ever;
// queries of the program's size, cursors walked row by row included, are left alone.
TEST_F(DatabaseLayer, StatementsThatRunWithoutEndAreStoppedAndSayWhy) {
  // The recursive CTE has no limit, so selecting from ENDLESS never ends on its own.
  Sql("create view ENDLESS as with recursive n(x) as (select 1 union all select x + 1 from n) "
      "select x from n");
  Sql("create table T (x)");
  // Every insert into T fires LOOP, which counts ENDLESS, so the insert never finishes.
  Sql("create trigger LOOP after insert on T begin "
      "insert into T select count(*) from ENDLESS; end");
  // A trigger that runs once for every row of the view: each run starts anew.
  Sql("create view SINK as select 1 as x");
  // DRAIN turns each insert into SINK into a short select. FILL feeds SINK one row at a time from
  // ENDLESS, so no single step runs long, yet the whole never ends.
  Sql("create trigger DRAIN instead of insert on SINK begin select new.x; end");
  Sql("create table U (x)");
  Sql("create trigger FILL after insert on U begin insert into SINK select x from ENDLESS; end");
  const char* why =
      " (the statement ran without end and was stopped: the database holds a view or trigger "
      "that does not end)";
  struct Case {
    const char* name;
    std::function<void()> run;
  } endless[] = {
      {"count over the view", [] { db_main.execScalar("select count(*) from ENDLESS"); }},
      {"a write whose trigger does not end", [] { db_main.execDML("insert into T values (1)"); }},
      {"a trigger run for every row without end",
       [] { db_main.execDML("insert into U values (1)"); }},
      {"a cursor walked row by row", [] {
         CppSQLite3Query q = db_main.execQuery("select x from ENDLESS");
         while (!q.eof()) q.nextRow();
       }},
  };
  // Each of the four cases must throw SQLITE_INTERRUPT (9), with SQLite's "interrupted" text
  // followed by the explanation in why.
  for (const Case& c : endless) {
    CppSQLite3Exception e = Thrown(c.run);
    EXPECT_EQ(e.errorCode(), SQLITE_INTERRUPT) << c.name;
    EXPECT_EQ(std::string(e.errorMessage()), std::string("SQLITE_INTERRUPT[9]: interrupted") + why)
        << c.name;
  }
  // The connection goes on working, and a long but finite statement ends normally.
  EXPECT_EQ(db_main.execScalar("select count(*) from (select x from ENDLESS limit 200000)"),
            200000);
  // T is still empty: the interrupted insert left no row behind, since an SQLite statement that
  // fails is undone as a whole.
  EXPECT_EQ(db_main.execScalar("select count(*) from T"), 0);
  // Many long statements one after the other, each in one step and each prepared where
  // the last one was, are as many statements, not one that does not end (about 80 of
  // these were once taken for one).
  for (int i = 0; i < 160; ++i) {
    try {
      ASSERT_EQ(db_main.execScalar("select count(*) from (select x from ENDLESS limit 30000)"),
                30000);
    } catch (const CppSQLite3Exception& e) {
      // FAIL ends the test at the first interrupted statement and names its index.
      FAIL() << "statement " << i << ": " << e.errorMessage();
    }
  }
}

TEST_F(DatabaseLayer, ColumnsAreFoundInAnyLetterCase) {
  Sql("insert into SMX_SETTINGS (setttype, settdatai1, settdatas1) values (6, 42, 'forty-two')");
  // The alias SettDataI1 is looked up below as "SETTDATAI1" and "settdatai1": names in fieldIndex
  // and the named getters match in any letter case.
  CppSQLite3Query q =
      db_main.execQuery("select settdatai1 as SettDataI1, settdatas1 from SMX_SETTINGS");
  ASSERT_FALSE(q.eof());
  EXPECT_EQ(q.fieldIndex("SETTDATAI1"), 0);
  EXPECT_EQ(q.fieldIndex("SettDataS1"), 1);
  EXPECT_EQ(q.getIntField("settdatai1", -1), 42);
  EXPECT_STREQ(q.getStringField("SETTDATAS1", ""), "forty-two");

  // An unknown name, and the indexes 2 and -1 on a two-column row, each throw CPPSQLITE_ERROR
  // (1000) with its own text.
  struct Bad {
    std::function<void()> call;
    const char* message;
  } bad[] = {
      {[&] { q.fieldIndex("settdatai2"); }, "CPPSQLITE_ERROR[1000]: Invalid field name requested"},
      {[&] { q.getIntField(2, 0); }, "CPPSQLITE_ERROR[1000]: Invalid field index requested"},
      {[&] { q.getStringField(-1, ""); }, "CPPSQLITE_ERROR[1000]: Invalid field index requested"},
  };
  for (const auto& b : bad) EXPECT_STREQ(Thrown(b.call).errorMessage(), b.message);

  q.nextRow();
  EXPECT_TRUE(q.eof());
  // After finalize, even eof throws, because the query no longer has a statement.
  q.finalize();
  EXPECT_STREQ(Thrown([&] { q.eof(); }).errorMessage(),
               "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
}

TEST_F(DatabaseLayer, NoRowGivesDefaultsButScalarQueryThrows) {
  const char* kNoRow = "select settdatai1 from SMX_SETTINGS where setttype = 99";
  // With no row, execScalar throws even though a default of 7 is given. SQLITE_getInt instead
  // returns 1 and writes its default, 42, into value.
  CppSQLite3Exception e = Thrown([&] { db_main.execScalar(kNoRow, 7); });
  EXPECT_EQ(e.errorCode(), CPPSQLITE_ERROR);
  EXPECT_STREQ(e.errorMessage(), "CPPSQLITE_ERROR[1000]: Invalid scalar query");

  int value = 0;
  EXPECT_EQ(SQLITE_getInt(&db_main, kNoRow, value, 42), 1);
  EXPECT_EQ(value, 42);

  char text[16] = "unchanged";
  // The empty table gives no row, so the 16-byte buffer gets "fallback" and the call still returns
  // 1.
  EXPECT_EQ(SQLITE_getString(&db_main, "select settdatas1 from SMX_SETTINGS", text, sizeof text,
                             "fallback"),
            1);
  EXPECT_STREQ(text, "fallback");
  // SQL_GetStringValue gives an empty string when there is no row.
  EXPECT_EQ(SQL_GetStringValue("select settdatas1 from SMX_SETTINGS"), "");

  // A NULL column also gives the default; a present value is read.
  Sql("insert into SMX_SETTINGS (setttype, settdatai1) values (6, NULL), (7, -3)");
  EXPECT_EQ(
      SQLITE_getInt(&db_main, "select settdatai1 from SMX_SETTINGS where setttype = 6", value, 5),
      1);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(
      SQLITE_getInt(&db_main, "select settdatai1 from SMX_SETTINGS where setttype = 7", value, 5),
      1);
  EXPECT_EQ(value, -3);
  // A missing row or a NULL column is not a failure, so none of these shows a box.
  EXPECT_TRUE(sink.boxes.empty());
}

// Each failure shows exactly one box: its caption is the function's name, and its style is
// system-modal with an error icon and an OK button. The call then returns its failure value: -1
// when SQL_Execute's SQL fails, 0 for a missing or blank statement.
TEST_F(DatabaseLayer, FreeFunctionsShowEachFailureOnceAndGiveTheirFailureValue) {
  char text[16] = "unchanged";
  int value = 0;
  struct Case {
    const char* name;
    std::function<int()> call;
    int result;
    const char* caption;
    const char* box;
  } cases[] = {
      {"invalid statement", [] { return SQL_Execute(db_main, "delete from NO_SUCH_TABLE"); }, -1,
       "SQL_Execute",
       "SQL_Execute - SQL statement failed SQLITE_ERROR[1]: no such table: NO_SUCH_TABLE - err "
       "code: 1"},
      {"missing statement", [] { return SQL_Execute(db_main, nullptr); }, 0, "SQL_Execute",
       "SQL_Execute - FAILED - empty command received!"},
      {"blank statement", [] { return SQL_Execute(db_main, ""); }, 0, "SQL_Execute",
       "SQL_Execute - FAILED - empty command received!"},
      // The getInt cases give 100 * result + value: a failure reads 0 and the default 9.
      {"getInt bad sql",
       [&] {
         // A failing getInt returns 0 and writes the default 9, so 100 * 0 + 9 gives 9. If value
         // were left at 0, the result would be 0.
         return 100 * SQLITE_getInt(&db_main, "select nope from SMX_SETTINGS", value, 9) + value;
       },
       9, "SQLITE_getInt",
       "SQLITE_getInt - SQL statement failed SQLITE_ERROR[1]: no such column: nope - err code: 1"},
      {"getInt no statement",
       [&] { return 100 * SQLITE_getInt(&db_main, nullptr, value, 9) + value; }, 9, "SQLITE_getInt",
       "ERROR in SQLITE_getInt - received empty command"},
      {"getInt no db", [&] { return 100 * SQLITE_getInt(nullptr, "select 1", value, 9) + value; },
       9, "SQLITE_getInt", "ERROR in SQLITE_getInt - invalid db pointer"},
      {"getString bad sql",
       [&] { return SQLITE_getString(&db_main, "select x from NOPE", text, sizeof text, "d"); }, 0,
       "SQLITE_getString",
       "SQLITE_getString - SQL statement failed SQLITE_ERROR[1]: no such table: NOPE - err code: "
       "1"},
      {"getString no db",
       [&] { return SQLITE_getString(nullptr, "select 1", text, sizeof text, "d"); }, 0,
       "SQLITE_getString", "ERROR in SQLITE_getString - invalid db pointer"},
      {"getString no statement",
       [&] { return SQLITE_getString(&db_main, nullptr, text, sizeof text, "d"); }, 0,
       "SQLITE_getString", "ERROR in SQLITE_getString - received empty command"},
      {"string value bad sql",
       [] { return static_cast<int>(SQL_GetStringValue("select x from NOPE").size()); }, 0,
       "SQL_GetStringValue",
       "SQL_GetStringValue - SQL statement failed SQLITE_ERROR[1]: no such table: NOPE - err code: "
       "1"},
      {"int value no statement", [] { return SQL_GetIntValue(nullptr) + 7; }, 7, "SQL_GetIntValue",
       "Invalid pointer received in funcion SQL_GetIntValue"},
      {"count no statement", [] { return SQL_RecordCount(nullptr) + 7; }, 7, "SQL_RecordCount",
       "Invalid pointer received in funcion SQL_RecordCount"},
  };
  for (const auto& c : cases) {
    // The box record and value are reset for each case, so one case's box or default cannot
    // satisfy the next.
    sink.boxes.clear();
    value = 0;
    EXPECT_EQ(c.call(), c.result) << c.name;
    ASSERT_EQ(sink.boxes.size(), 1u) << c.name;
    EXPECT_EQ(sink.boxes[0].caption, c.caption) << c.name;
    EXPECT_EQ(sink.boxes[0].text, c.box) << c.name;
    EXPECT_EQ(sink.boxes[0].style, kBoxSystemModal | kBoxIconError | kBoxOk) << c.name;
  }
  // A failed SQLITE_getString leaves the buffer alone: the "d" default is not written.
  EXPECT_STREQ(text, "unchanged");  // a failed string read leaves the buffer alone
}

TEST_F(DatabaseLayer, ExecuteReportsRowsChangedAndCountErrorsReachTheCaller) {
  // SQL_Execute returns the rows changed. Three rows go in, and the delete then removes setttypes
  // 2 and 3, leaving one.
  EXPECT_EQ(SQL_Execute(db_main, "insert into SMX_SETTINGS (setttype) values (1), (2), (3)"), 3);
  EXPECT_EQ(SQL_LastExecuteResult(), 3);
  EXPECT_EQ(SQL_Execute(db_main, "delete from SMX_SETTINGS where setttype > 1"), 2);
  EXPECT_EQ(SQL_RecordCount("select count(*) from SMX_SETTINGS"), 1);
  // SQL_RecordCount lets the SQL error through to the caller as an exception with SQLite's code 1,
  // and shows no box.
  EXPECT_EQ(Thrown([] { SQL_RecordCount("select count(*) from NOPE"); }).errorCode(), 1);
  EXPECT_TRUE(sink.boxes.empty());
}

TEST_F(DatabaseLayer, ClosedConnectionRefusesStatements) {
  // A default-constructed connection is not open. The wrapper's calls throw "Database not open",
  // while SQL_Execute catches that and returns -1.
  CppSQLite3DB closed;
  EXPECT_STREQ(Thrown([&] { closed.execDML("select 1"); }).errorMessage(),
               "CPPSQLITE_ERROR[1000]: Database not open");
  EXPECT_STREQ(Thrown([&] { closed.execQuery("select 1"); }).errorMessage(),
               "CPPSQLITE_ERROR[1000]: Database not open");
  EXPECT_EQ(SQL_Execute(closed, "select 1"), -1);
  // The timeout before any open is 60000, unlike the 1000 the fixture sets on db_main.
  EXPECT_EQ(closed.busyTimeout(), 60000);
}

TEST_F(DatabaseLayer, EndSessionWithLiveCursorShowsTheCloseFailure) {
  CppSQLite3DB db;
  db.open(db_path.c_str());
  {
    // While q is alive, closing fails: End_DB_Session shows one box with the wrapper's code 1000
    // and leaves the connection open.
    CppSQLite3Query q = db.execQuery("select 1");
    End_DB_Session(db);
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].caption, "End_DB_Session");
    EXPECT_EQ(sink.boxes[0].text,
              "End_DB_Session - Close database failed CPPSQLITE_ERROR[1000]: Unable to close "
              "database - err code: 1000");
    EXPECT_TRUE(db.isOpen());
  }
  // q has gone out of scope with its block, so this close succeeds and shows no second box.
  End_DB_Session(db);
  EXPECT_FALSE(db.isOpen());
  EXPECT_EQ(sink.boxes.size(), 1u);
}

// When the given path cannot be opened, LoginToDB sets g_paths.database to SMX_STD6/velmora.db in
// the data folder. It opens that file only if it already exists: a missing file is never created,
// either there or at the given path.
TEST_F(DatabaseLayer, LoginFallsBackOnlyToADatabaseAlreadyInTheDataFolder) {
  namespace fs = std::filesystem;
  const std::string fallback = dir.path() + "/SMX_STD6/velmora.db";
  enum class DataFolder { Missing, Empty, WithDatabase };
  struct Case {
    const char* name;
    std::string path;
    DataFolder data_folder;
    int result;
    std::string database_path;  // g_paths.database afterwards
  } cases[] = {
      {"path opens", dir.File("direct.db"), DataFolder::Missing, 1, "unchanged"},
      // A file that is not there is not made: a reader's open would leave it behind.
      {"missing file, no data folder", dir.File("nofile.db"), DataFolder::Missing, 0, fallback},
      {"missing folder, database in the data folder", dir.File("gone/velmora.db"),
       DataFolder::WithDatabase, 1, fallback},
      // An empty database made there would be preferred over the user's from then on.
      {"missing folder, data folder without database", dir.File("gone/velmora.db"),
       DataFolder::Empty, 0, fallback},
      {"missing folder, no data folder", dir.File("gone/velmora.db"), DataFolder::Missing, 0,
       fallback},
  };
  CreateConfigurationDatabase(dir.File("direct.db"), "");
  for (const auto& c : cases) {
    CppSQLite3DB db;
    // The data folder is rebuilt for each case. The fallback database holds setting 13 = 77, so a
    // successful fallback can be told apart from the direct file.
    fs::remove_all(dir.path() + "/SMX_STD6");
    if (c.data_folder != DataFolder::Missing) fs::create_directory(dir.path() + "/SMX_STD6");
    if (c.data_folder == DataFolder::WithDatabase)
      CreateConfigurationDatabase(fallback, "insert into SMX_SETTINGS values (13, 77, NULL)");
    g_paths.database = "unchanged";
    sink.boxes.clear();
    // db_connected starts at the opposite of the expected value, so the check below shows that
    // LoginToDB set it.
    db_connected = c.result ? 0 : 1;
    // db_connected follows the main connection only, so the main one is used here.
    db_main.close();
    const Result login = LoginToDB(c.path.c_str(), db_main);
    EXPECT_EQ(login.ok(), c.result == 1) << c.name;
    EXPECT_EQ(db_connected.load(), c.result) << c.name;
    EXPECT_EQ(db_main.isOpen(), c.result == 1) << c.name;
    // Both sides go through JoinPath with "", so they are compared in the same path form.
    EXPECT_EQ(JoinPath(g_paths.database, ""), JoinPath(c.database_path, "")) << c.name;
    EXPECT_EQ(fs::exists(fallback), c.data_folder == DataFolder::WithDatabase) << c.name;
    if (!c.result) EXPECT_FALSE(fs::exists(c.path)) << c.name << ": no file is made";
    if (c.result) {
      EXPECT_TRUE(sink.boxes.empty()) << c.name;
      // A successful login sets the busy timeout to 1000 and synchronous to 2 (FULL), and turns
      // read_uncommitted on.
      EXPECT_EQ(db_main.busyTimeout(), 1000) << c.name;
      EXPECT_EQ(db_main.execScalar("PRAGMA synchronous"), 2) << c.name;
      EXPECT_EQ(db_main.execScalar("PRAGMA read_uncommitted"), 1) << c.name;
      if (c.data_folder == DataFolder::WithDatabase) {
        EXPECT_EQ(db_main.execScalar("select settdatai1 from SMX_SETTINGS where setttype = 13"),
                  77)
            << c.name;
      }
    } else {
      ASSERT_EQ(sink.boxes.size(), 1u) << c.name;
      EXPECT_EQ(sink.boxes[0].caption, "LoginToDB");
      // On failure the caller gets SQLITE_CANTOPEN (14) in the Result, and one LoginToDB box shows
      // the same text.
      EXPECT_EQ(login.code(), 14) << "the caller gets SQLite's code: " << login.what();
      EXPECT_EQ(
          sink.boxes[0].text,
          "Open database failed SQLITE_CANTOPEN[14]: unable to open database file - err code: 14");
    }
  }
  // Closing the main connection sets db_connected back to 0.
  End_DB_Session(db_main);
  EXPECT_EQ(db_connected.load(), 0);
}

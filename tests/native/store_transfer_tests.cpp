// Export and import of the configuration database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "native/store_fixture.h"
#include "store/configtransfer.h"
#include "store/settings.h"

namespace fs = std::filesystem;

namespace {
// The value of setting type 13 in a database file, read through a connection of its own.
int StoredDelay(const std::string& path) {
  // Opens a separate connection, so the file's own contents are read. It gives -1 when setting 13
  // has no row.
  CppSQLite3DB db;
  db.open(path.c_str());
  return db.execScalar("select settdatai1 from SMX_SETTINGS where setttype = 13", -1);
}
}  // namespace

using ConfigTransfer = StoreTest;

TEST(ConfigTransferName, ExportNameEndsInOneDbExtension) {
  struct Case {
    const char* chosen;
    const char* name;
  } cases[] = {
      {"C:\\cfg\\plant", "C:\\cfg\\plant.db"},
      {"C:\\cfg\\plant.db", "C:\\cfg\\plant.db"},
      {"C:\\cfg\\plant.DB", "C:\\cfg\\plant.DB"},
      {"plant.db.db", "plant.db.db"},
      {"plant.txt", "plant.txt.db"},
      {"", ".db"},
  };
  // ".db" is added unless the name already ends in it, in any letter case: "plant.txt" becomes
  // "plant.txt.db", and "" becomes ".db".
  for (const auto& c : cases) EXPECT_EQ(ExportFileName(c.chosen), c.name) << c.chosen;
}

TEST_F(ConfigTransfer, ExportCopiesTheLiveDatabase) {
  ASSERT_TRUE(SetProgramIntSetting(13, 250));
  // An open cursor on the live connection does not stand in the way of the copy.
  CppSQLite3Query reading = db_main.execQuery("select * from SMX_SETTINGS");
  // ExportFileName adds the extension, so dest ends in "copy.db".
  const std::string dest = ExportFileName(dir.File("copy"));
  ASSERT_TRUE(ExportConfiguration(dest));
  // A successful export adds exactly one status line, naming the file.
  EXPECT_EQ(sink.status, std::vector<std::string>{
                             "Configuration export completed successfully. Filename: " + dest});
  EXPECT_EQ(StoredDelay(dest), 250);

  // Exporting over an earlier export replaces it.
  reading.finalize();
  ASSERT_TRUE(SetProgramIntSetting(13, 40));
  // The second export writes over the first, so the copy now holds 40.
  ASSERT_TRUE(ExportConfiguration(dest));
  EXPECT_EQ(StoredDelay(dest), 40);
  EXPECT_TRUE(sink.boxes.empty());
}

TEST_F(ConfigTransfer, ExportFailureIsReported) {
  // The target folder does not exist, so the export fails. It adds one status line starting with
  // the failure text and shows one box captioned ExportConfiguration.
  EXPECT_FALSE(ExportConfiguration(dir.File("no/such/folder/copy.db")));
  ASSERT_EQ(sink.status.size(), 1u);
  EXPECT_EQ(sink.status[0].rfind("Configuration export failed. Filename: ", 0), 0u)
      << sink.status[0];
  EXPECT_EQ(BoxCaptions(), std::vector<std::string>{"ExportConfiguration"});
}

TEST_F(ConfigTransfer, ImportIsStagedAndSwappedInAtTheNextStart) {
  ASSERT_TRUE(SetProgramIntSetting(13, 1));
  const std::string source = dir.File("other.db");
  CreateConfigurationDatabase(source,
                              "insert into SMX_SETTINGS (setttype, settdatai1) values (13, 2)");

  // Importing copies the source to db_path + ".import" and does not touch the live file.
  ASSERT_TRUE(ImportConfiguration(source));
  EXPECT_EQ(sink.status,
            (std::vector<std::string>{"Import program configuration completed successfully.",
                                      "Please restart application!"}));
  // The running program still reads and writes its own file.
  int delay = 0;
  EXPECT_EQ(SMX_GetIntProgramSetting(13, "settdatai1", delay, 0), 1);
  // The live file now holds 3, while the staged file still holds the imported 2.
  ASSERT_TRUE(SetProgramIntSetting(13, 3));
  EXPECT_EQ(StoredDelay(db_path + ".import"), 2);

  // Next start: the staged file replaces the database, which is kept as .bak; a
  // journal left by a crash goes with the file it belongs to.
  db_main.close();
  std::ofstream(db_path + "-journal") << "left over";
  // ApplyPendingImport returns 1 after a swap. The database becomes .bak, its journal becomes
  // .bak-journal, and .import takes the database's name.
  EXPECT_EQ(ApplyPendingImport(db_path), 1);
  EXPECT_FALSE(fs::exists(db_path + "-journal"));
  EXPECT_EQ(ReadWholeFile(db_path + ".bak-journal"), "left over");
  EXPECT_EQ(StoredDelay(db_path), 2);
  EXPECT_EQ(StoredDelay(db_path + ".bak"), 3);
  EXPECT_FALSE(fs::exists(db_path + ".import"));
  // With nothing staged it returns 0 and leaves the database as it is.
  EXPECT_EQ(ApplyPendingImport(db_path), 0);  // nothing left to apply
  EXPECT_EQ(StoredDelay(db_path), 2);
  EXPECT_TRUE(sink.boxes.empty());
}

TEST_F(ConfigTransfer, ImportRefusesFilesThatAreNotConfigurations) {
  ASSERT_TRUE(SetProgramIntSetting(13, 1));
  const std::string text_file = dir.File("notes.db");
  // This text is long enough to fill a database header, so it fails as not being a configuration
  // database, not as too short.
  std::ofstream(text_file) << "this is a text file, not a database, long enough to have a header";
  const std::string partial = dir.File("partial.db");
  CreateConfigurationDatabase(partial, "drop table SMX_INI_LIKE");
  const std::string empty = dir.File("empty.db");
  // A zero-length file opens as an empty database, so it is refused for lacking the six tables.
  std::ofstream{empty};

  struct Case {
    std::string source;
    const char* reason;
  } cases[] = {
      {text_file, "it is not a configuration database"},
      {partial, "it does not hold the six configuration tables"},
      {empty, "it does not hold the six configuration tables"},
      {dir.File("missing.db"), "the file does not exist"},
  };
  for (const auto& c : cases) {
    sink.status.clear();
    sink.boxes.clear();
    EXPECT_FALSE(ImportConfiguration(c.source)) << c.source;
    ASSERT_EQ(sink.status.size(), 1u) << c.source;
    EXPECT_EQ(
        sink.status[0].rfind(
            "Import program configuration failed. Filename: " + c.source + " - " + c.reason, 0),
        0u)
        << sink.status[0];
    EXPECT_EQ(BoxCaptions(), std::vector<std::string>{"ImportConfiguration"});
    // A refused import stages nothing. After every case, ApplyPendingImport finds nothing and
    // setting 13 is still 1.
    EXPECT_FALSE(fs::exists(db_path + ".import")) << c.source;
  }
  db_main.close();
  EXPECT_EQ(ApplyPendingImport(db_path), 0);
  EXPECT_EQ(StoredDelay(db_path), 1);
}

// A file whose schema holds a trigger, a view or a virtual table is refused. The reason names the
// object's kind and name and says only plain tables are allowed.
TEST_F(ConfigTransfer, ImportRefusesFilesThatCarryMoreThanPlainTables) {
  ASSERT_TRUE(SetProgramIntSetting(13, 1));
  struct Case {
    const char* name;
    const char* extra_sql;
    const char* reason;
  } cases[] = {
      {"trigger",
       "create trigger wipe after update on SMX_SETTINGS begin delete from SMX_COM_PORTS; end",
       "it holds the trigger \"wipe\""},
      {"view", "create view ports as select * from SMX_COM_PORTS", "it holds the view \"ports\""},
      {"trigger on a view",
       "create view settings as select * from SMX_SETTINGS; create trigger t instead of insert on "
       "settings begin delete from SMX_INI_LIKE; end",
       "it holds the "},
      // Written straight into the schema: nothing here could create one otherwise.
      {"virtual table",
       "PRAGMA writable_schema=ON; insert into sqlite_master values ('table', 'vt', 'vt', 0, "
       "'CREATE VIRTUAL TABLE vt USING elsewhere(x)'); PRAGMA writable_schema=OFF",
       "it holds the table \"vt\""},
  };
  for (const auto& c : cases) {
    sink.status.clear();
    sink.boxes.clear();
    const std::string source = dir.File(std::string(c.name) + ".db");
    // Each case gets its own source file, built from the shipped schema plus that case's extra
    // SQL.
    CreateConfigurationDatabase(source, c.extra_sql);
    EXPECT_FALSE(ImportConfiguration(source)) << c.name;
    ASSERT_EQ(sink.status.size(), 1u) << c.name;
    EXPECT_EQ(sink.status[0].rfind(
                  "Import program configuration failed. Filename: " + source + " - " + c.reason, 0),
              0u)
        << sink.status[0];
    EXPECT_NE(sink.status[0].find("plain tables only"), std::string::npos) << sink.status[0];
    EXPECT_EQ(BoxCaptions(), std::vector<std::string>{"ImportConfiguration"}) << c.name;
    EXPECT_FALSE(fs::exists(db_path + ".import")) << c.name;
  }
  db_main.close();
  // None of the refused imports was staged, so the live database still holds 1.
  EXPECT_EQ(ApplyPendingImport(db_path), 0);
  EXPECT_EQ(StoredDelay(db_path), 1);
}

// The settings accessors: defaults, writes, numbered failure messages and quoting.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "core/portrecord.h"
#include "native/store_fixture.h"
#include "store/portrows.h"
#include "store/settings.h"

namespace {
// A save's answer where a table of cases mixes it with the getters' counts: 1 stored.
int Stored(const Result& r) { return r ? 1 : 0; }

// Text that breaks any statement that pastes it between quotes unescaped.
const char* kHostile = "O'Brien's scale'); drop table SMX_SETTINGS;--";
// A device path with one apostrophe, used below to check that every statement built from a device
// name doubles the quote.
const char* kDevice0 = "\\\\?\\HID#VID_0C2E&PID_0B61#7&1a2b'3c&0&0000#{884b96c3}";
}  // namespace

using Settings = StoreTest;

// Each int case pairs a settings type with the field it loads into and the default used when no
// row of that type exists. The text fields default to empty.
TEST_F(Settings, MissingRowsLoadTheCatalogueDefaultsAndStoredRowsWin) {
  struct IntCase {
    int setttype;
    int ProgramSettings::*field;
    int default_value;
  } ints[] = {
      {1, &ProgramSettings::run_minimized, 0},    {2, &ProgramSettings::load_with_windows, 0},
      {3, &ProgramSettings::beep_on_good_read, 0},   {4, &ProgramSettings::read_mode_global, 0},
      {6, &ProgramSettings::check_caps, 1},       {7, &ProgramSettings::check_keys, 1},
      {8, &ProgramSettings::in_char_delay, 0},    {9, &ProgramSettings::keyb_handler, 0},
      {10, &ProgramSettings::replace_crlf_with_tab, 1},       {11, &ProgramSettings::char_translation, 0},
      {12, &ProgramSettings::dde_shadow, 0},          {13, &ProgramSettings::default_delay, 0},
      {14, &ProgramSettings::dde_client_enabled, 0},
  };
  struct TextCase {
    int setttype;
    std::string ProgramSettings::*field;
  } texts[] = {
      {15, &ProgramSettings::dde_client_application},
      {16, &ProgramSettings::dde_client_topic},
      {200, &ProgramSettings::dde_client_command},
      {201, &ProgramSettings::dde_client_transaction},
  };

  ProgramSettings empty;
  for (const auto& c : ints) empty.*c.field = -77;  // every field must be written by the load
  for (const auto& c : texts) empty.*c.field = "stale";
  // read_mode_global is a shared atomic that the load also writes. It starts off its default to
  // show that the load resets it.
  read_mode_global = 9;
  LoadProgramSettings(empty);
  for (const auto& c : ints) EXPECT_EQ(empty.*c.field, c.default_value) << "type " << c.setttype;
  for (const auto& c : texts) EXPECT_EQ(empty.*c.field, "") << "type " << c.setttype;
  // With no type 4 row, the shared global falls back to 0 along with the field.
  EXPECT_EQ(read_mode_global.load(), 0);

  // A distinct value per type shows that each field reads its own row.
  for (const auto& c : ints) ASSERT_TRUE(SetProgramIntSetting(c.setttype, 100 + c.setttype));
  for (const auto& c : texts)
    ASSERT_TRUE(SetProgramStringSetting(c.setttype, "settdatas1",
                                      ("text " + std::to_string(c.setttype)).c_str()));
  ProgramSettings stored;
  LoadProgramSettings(stored);
  for (const auto& c : ints) EXPECT_EQ(stored.*c.field, 100 + c.setttype) << "type " << c.setttype;
  for (const auto& c : texts)
    EXPECT_EQ(stored.*c.field, "text " + std::to_string(c.setttype)) << "type " << c.setttype;
  // Type 4 was stored as 100 + 4, and the load copies that into the shared global as well.
  EXPECT_EQ(read_mode_global.load(), 104);
  EXPECT_TRUE(sink.status.empty());
  EXPECT_TRUE(sink.boxes.empty());
}

// Each case writes an "on" value twice, then the value that means off. One row after two writes
// shows a write replaces its row instead of adding one; no row after the off write shows that off
// is stored by deleting. Off is -1 for the read mode and a slot filter, and 0 for a global filter.
TEST_F(Settings, WritesThatMeanOffLeaveNoRow) {
  struct Case {
    const char* name;
    std::function<int()> write_on, write_off;
    const char* count_sql;
  } cases[] = {
      {"read mode -1", [] { return Stored(SetProgramIntSetting(4, 2)); },
       [] { return Stored(SetProgramIntSetting(4, -1)); },
       "select count(*) from SMX_SETTINGS where setttype = 4"},
      {"global filter 0", [] { return Stored(SetGlobalFilterSetting(2, 1)); },
       [] { return Stored(SetGlobalFilterSetting(2, 0)); },
       "select count(*) from SMX_COM_PORT_FILTERS where filtertype = 2 and comport = 0"},
      {"slot filter -1", [] { return Stored(SetDBIntSetting(21, 3, 4)); },
       [] { return Stored(SetDBIntSetting(21, 3, -1)); },
       "select count(*) from SMX_COM_PORT_FILTERS where filtertype = 21 and comport = 3"},
  };
  // Rows of other slots and types are not touched by any of the writes.
  Sql("insert into SMX_COM_PORT_FILTERS (filtertype, comport, filterdatai1) values (2, 3, 1), (21, "
      "4, 9)");
  // The type 6 row stores 0 for check_caps. After all the cases the load must still see it, so
  // none of the writes may reach another type's rows.
  Sql("insert into SMX_SETTINGS (setttype, settdatai1) values (6, 0)");
  for (const auto& c : cases) {
    ASSERT_EQ(c.write_on(), 1) << c.name;
    ASSERT_EQ(c.write_on(), 1) << c.name;
    EXPECT_EQ(Scalar(c.count_sql), 1) << c.name;
    ASSERT_EQ(c.write_off(), 1) << c.name;
    EXPECT_EQ(Scalar(c.count_sql), 0) << c.name;
  }
  // Only the two filter rows inserted before the cases remain, and only the type 6 row remains in
  // settings.
  EXPECT_EQ(Scalar("select count(*) from SMX_COM_PORT_FILTERS"), 2);
  EXPECT_EQ(Scalar("select count(*) from SMX_SETTINGS"), 1);
  ProgramSettings s;
  LoadProgramSettings(s);
  // With the type 4 row deleted, the read mode loads its default of 0.
  EXPECT_EQ(s.read_mode_global, 0);
  EXPECT_EQ(s.check_caps, 0);
  EXPECT_TRUE(sink.status.empty());
}

// The row for slot 257 is matched through the name of the first keyboard device, not through its
// comport column. Column 1 or 2 picks the first or second data value. A slot, filter type or
// device with no row reads as -1.
TEST_F(Settings, FilterValuesAreReadPerSlotAndColumn) {
  SetKeyboardDevices({{kDevice0, "scanner"}});
  Sql("insert into SMX_COM_PORT_FILTERS (filtertype, comport, filterdatai1, filterdatai2, "
      "raw_device_name) "
      "values (20, 0, 3, 0, NULL), (21, 5, 7, 8, 'COM5'), (22, 257, 11, 12, '" +
      std::string(kDevice0).replace(std::string(kDevice0).find('\''), 1, "''") + "')");
  struct Case {
    int column, filtertype, slot, expected;
  } cases[] = {
      {1, 20, 0, 3},    {1, 21, 5, 7},    {2, 21, 5, 8},    {1, 21, 6, -1},
      {1, 22, 257, 11}, {2, 22, 257, 12}, {1, 22, 258, -1}, {1, 23, 0, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SMX_GetIntDatabaseSetting(c.column, c.filtertype, c.slot), c.expected)
        << c.column << "/" << c.filtertype << "/" << c.slot;
  EXPECT_TRUE(sink.status.empty());
}

// Slots up to 256 select by index or comport, and filter slot 0 selects by type alone. Slot 257
// selects the first keyboard device by name, with its quote doubled and letter case ignored. A
// slot with no device gives a clause that matches nothing.
TEST_F(Settings, WhereClausesSelectTheSlotsRows) {
  SetKeyboardDevices({{"ab'c", "odd"}});
  struct Case {
    std::string clause, expected;
  } cases[] = {
      {GetPortsRawDeviceWhereClouse(5), " WHERE idx = 5 "},
      {GetPortsRawDeviceWhereClouse(257), " WHERE raw_device_name = 'ab''c' COLLATE NOCASE "},
      {GetPortsRawDeviceWhereClouse(258), " WHERE 1 = 0 "},
      {GetFiltersWhereClouse(3, 0), " WHERE filtertype = 3 "},
      {GetFiltersWhereClouse(3, 5), " WHERE filtertype = 3 and comport = 5 "},
      {GetFiltersWhereClouse(3, 257), " WHERE filtertype = 3 and raw_device_name = 'ab''c' COLLATE NOCASE "},
      {GetFiltersWhereClouse(3, 258), " WHERE filtertype = 3 and 1 = 0 "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.clause, c.expected);
}

// Slot 7 starts with two duplicate open rows. One save leaves a single row for 7, and slot 8 is
// untouched.
TEST_F(Settings, PortOpenRowIsRewrittenOncePerSlot) {
  SetKeyboardDevices({{"kbd-one", "a"}, {kDevice0, "b"}});
  Sql("insert into SMX_SETTINGS (setttype, settdatai1) values (5, 7), (5, 7), (5, 8)");
  ASSERT_TRUE(SetPortOpenSetting(7, 1));
  EXPECT_EQ(Scalar("select count(*) from SMX_SETTINGS where setttype = 5 and settdatai1 = 7"), 1);
  EXPECT_EQ(Scalar("select count(*) from SMX_SETTINGS where setttype = 5 and settdatai1 = 8"), 1);
  ASSERT_TRUE(SetPortOpenSetting(258, 1));
  ASSERT_TRUE(SetPortOpenSetting(258, 1));
  // Slot 258 is stored by the second device's name rather than by number, and saving it twice
  // keeps the same text.
  EXPECT_EQ(Text("select settdatas1 from SMX_SETTINGS where settdatas1 is not null"), kDevice0);

  // Loading maps each stored device name back to a slot through the current device list. That is
  // why the same row reads as 257 once the device becomes the first entry.
  EXPECT_EQ(LoadPortOpenRows(), (std::vector<int>{7, 8, 258}));
  SetKeyboardDevices({{kDevice0, "b"}});  // the device moved to the first entry
  EXPECT_EQ(LoadPortOpenRows(), (std::vector<int>{7, 8, 257}));
  SetKeyboardDevices({{"kbd-one", "a"}, {kDevice0, "b"}});

  ASSERT_TRUE(SetPortOpenSetting(7, 0));
  ASSERT_TRUE(SetPortOpenSetting(258, 0));
  // Closing deletes the rows of 7 and 258, leaving only slot 8 open.
  EXPECT_EQ(LoadPortOpenRows(), std::vector<int>{8});
  EXPECT_TRUE(sink.status.empty());

  // A keyboard slot whose device is gone cannot be recorded and touches nothing.
  EXPECT_FALSE(SetPortOpenSetting(300, 1));
  // The failed save logs its numbered line, and the count query below shows slot 8's row is still
  // the only type 5 row.
  EXPECT_EQ(sink.status, std::vector<std::string>{"Err -1012 SetPortOpenSetting Failed []"});
  EXPECT_EQ(Scalar("select count(*) from SMX_SETTINGS where setttype = 5"), 1);
}

// Group and key match in any letter case. A missing key copies the given default into the buffer,
// and the call still returns 1.
TEST_F(Settings, IniLikeKeysMatchInAnyLetterCase) {
  Sql("insert into SMX_INI_LIKE values ('appglobals', 'logdirname', 'D:\\logs')");
  char buffer[64] = "";
  struct Case {
    const char* group;
    const char* key;
    const char* expected;
  } cases[] = {
      {"APPGLOBALS", "LOGDIRNAME", "D:\\logs"},
      {"AppGlobals", "LogDirName", "D:\\logs"},
      {"APPGLOBALS", "LOGFILENAME", "SMX_LOG$COMPORT.TXT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetProgram_SQLINI_like(c.group, c.key, buffer, sizeof buffer, "SMX_LOG$COMPORT.TXT"),
              1);
    EXPECT_STREQ(buffer, c.expected) << c.group << "/" << c.key;
  }
  // Writing replaces the lower-case row and stores group and key in upper case.
  ASSERT_TRUE(SetProgram_SQLINI_like("appGlobals", "LogDirName", "E:\\new"));
  EXPECT_EQ(Scalar("select count(*) from SMX_INI_LIKE"), 1);
  EXPECT_EQ(Text("select prop_group || '/' || prop_name || '=' || prop_value from SMX_INI_LIKE"),
            "APPGLOBALS/LOGDIRNAME=E:\\new");
}

// The apostrophe text goes through every text path in turn: program strings, ini-like rows, open
// rows stored by device name, filter rows, and port records. Each one must read back unchanged.
TEST_F(Settings, ApostrophesRoundTripThroughEveryTextAccessor) {
  SetKeyboardDevices({{kDevice0, "scanner"}});
  char buffer[256];

  ASSERT_TRUE(SetProgramStringSetting(16, "settdatas1", kHostile));
  // The getter returns the length of the text it copied.
  EXPECT_EQ(GetProgramStringSetting(16, "settdatas1", buffer, sizeof buffer),
            static_cast<int>(strlen(kHostile)));
  EXPECT_STREQ(buffer, kHostile);

  ASSERT_TRUE(SetProgram_SQLINI_like(kHostile, kHostile, kHostile));
  ASSERT_EQ(GetProgram_SQLINI_like(kHostile, kHostile, buffer, sizeof buffer, "default"), 1);
  EXPECT_STREQ(buffer, kHostile);

  ASSERT_TRUE(SetPortOpenSetting(257, 1));
  EXPECT_EQ(LoadPortOpenRows(), std::vector<int>{257});

  ASSERT_TRUE(SetDBIntSetting(21, 257, 6));
  EXPECT_EQ(SMX_GetIntDatabaseSetting(1, 21, 257), 6);
  // The filter row for slot 257 holds the device name, with its apostrophe, as stored text.
  EXPECT_EQ(Text("select raw_device_name from SMX_COM_PORT_FILTERS"), kDevice0);

  PortRecord r;
  r.idx = 257;
  CopyText(r.raw_device_name, kDevice0);
  CopyText(r.terminator, kHostile);
  ASSERT_TRUE(SaveComPortSetting(r, 1));
  // The second save leaves one port row only if its delete matches the stored name that contains
  // the quote.
  ASSERT_TRUE(SaveComPortSetting(r, 1));  // the delete finds the quoted name too
  EXPECT_EQ(Scalar("select count(*) from SMX_COM_PORTS"), 1);
  EXPECT_EQ(COMPort_GetStringDatabaseSetting(257, "terminator", buffer, sizeof buffer),
            static_cast<int>(strlen(kHostile)));
  EXPECT_STREQ(buffer, kHostile);
  EXPECT_EQ(COMPort_GetStringDatabaseSetting(257, "raw_device_name", buffer, sizeof buffer),
            static_cast<int>(strlen(kDevice0)));
  EXPECT_STREQ(buffer, kDevice0);

  // The store still has six tables, so none of the quoted text ran as a statement of its own.
  EXPECT_EQ(TableCount(), 6);
  EXPECT_TRUE(sink.status.empty());
  EXPECT_TRUE(sink.boxes.empty());
}

// A column name is accepted only if it is a lowercase word; each refusal adds a "Refused column
// name" entry to the error list. Results then differ by accessor. The int getter returns the
// default it was given and logs -1031; the string getter returns -1 and logs nothing. The string
// setter logs -1010, and the port string getter returns -1 and logs -1042.
TEST_F(Settings, ColumnNamesOutsideLowercaseWordsAreRefused) {
  Sql("insert into SMX_SETTINGS (setttype, settdatai1, settdatas1) values (15, 4, 'kept')");
  Sql("insert into SMX_COM_PORTS (idx, terminator) values (3, '{13}')");
  const char* kInjected = "settdatas1) values(1,'x'); drop table SMX_SETTINGS;--";
  char buffer[64] = "unchanged";
  int value = 0;
  struct Case {
    const char* name;
    std::function<int()> call;
    int result;
    const char* status;  // the numbered line, or "" for none
  } cases[] = {
      {"get int",
       [&] { return SMX_GetIntProgramSetting(15, "settdatai1 from SMX_SETTINGS;--", value, 12); },
       12, "Err -1031 SMX_GetIntProgramSetting []"},
      {"get int upper case", [&] { return SMX_GetIntProgramSetting(15, "SETTDATAI1", value, 12); },
       12, "Err -1031 SMX_GetIntProgramSetting []"},
      {"get string", [&] { return GetProgramStringSetting(15, kInjected, buffer, sizeof buffer); },
       -1, ""},
      {"set string", [&] { return Stored(SetProgramStringSetting(15, kInjected, "new")); }, 0,
       "Err -1010 updating port settings []"},
      {"port string",
       [&] {
         return COMPort_GetStringDatabaseSetting(3, "terminator from SMX_COM_PORTS;--", buffer,
                                                 sizeof buffer);
       },
       -1, "Err -1042 COMPort_GetStringDatabaseSetting failed: []"},
      {"empty name", [&] { return GetProgramStringSetting(15, "", buffer, sizeof buffer); }, -1,
       ""},
  };
  for (const auto& c : cases) {
    // Both logs are cleared before each case, so the checks see only that case's lines.
    sink.status.clear();
    ClearErrorList();
    EXPECT_EQ(c.call(), c.result) << c.name;
    EXPECT_EQ(sink.status,
              *c.status ? std::vector<std::string>{c.status} : std::vector<std::string>{})
        << c.name;
    bool refused = false;
    for (const auto& e : ErrorListSnapshot())
      refused = refused || e.description.find("Refused column name") == 0;
    EXPECT_TRUE(refused) << c.name;
  }
  // None of the refused reads wrote to the buffer.
  EXPECT_STREQ(buffer, "unchanged");
  EXPECT_EQ(TableCount(), 6);
  // The type 15 row still holds its original text, so the refused setter changed nothing.
  EXPECT_EQ(Text("select settdatas1 from SMX_SETTINGS where setttype = 15"), "kept");
  // An ordinary lowercase column name passes the same check.
  EXPECT_TRUE(IsSafeColumnName("filterdatai1"));
}

// Each case resets the database, then breaks it by dropping a table or adding a trigger that
// aborts inserts. The call must return its default or failure value and log exactly its numbered
// line. Only the two int getters also add an error-list entry. For each setter, a dropped table
// gives the lower number of its pair and an aborted insert the higher one, as with -1007 and
// -1008.
TEST_F(Settings, FailuresLogTheirNumberedMessagesAndGiveDefaults) {
  char buffer[32] = "unchanged";
  int value = 0;
  struct Case {
    const char* sabotage;
    std::function<int()> call;
    int result;
    const char* status;
    const char* error_list;  // description of the error-list entry, or nullptr
  } cases[] = {
      {"drop table SMX_SETTINGS",
       [&] { return SMX_GetIntProgramSetting(6, "settdatai1", value, 1); }, 1,
       "Err -1030 SMX_GetIntProgramSetting []", "SMX_GetIntProgramSetting encountered error -1040"},
      {"drop table SMX_SETTINGS", [] { return Stored(SetProgramIntSetting(3, 1)); }, 0,
       "Err -1007 updating port settings []", nullptr},
      {"create trigger t before insert on SMX_SETTINGS begin select raise(abort, 'no'); end",
       [] { return Stored(SetProgramIntSetting(3, 1)); }, 0, "Err -1008 updating port settings []",
       nullptr},
      {"drop table SMX_SETTINGS", [] { return Stored(SetProgramStringSetting(15, "settdatas1", "x")); }, 0,
       "Err -1009 updating port settings []", nullptr},
      {"create trigger t before insert on SMX_SETTINGS begin select raise(abort, 'no'); end",
       [] { return Stored(SetProgramStringSetting(15, "settdatas1", "x")); }, 0,
       "Err -1010 updating port settings []", nullptr},
      {"drop table SMX_SETTINGS", [] { return Stored(SetPortOpenSetting(4, 1)); }, 0,
       "Err -1012 SetPortOpenSetting Failed []", nullptr},
      {"create trigger t before insert on SMX_SETTINGS begin select raise(abort, 'no'); end",
       [] { return Stored(SetPortOpenSetting(4, 1)); }, 0, "Err -1016 updating port settings []", nullptr},
      {"drop table SMX_COM_PORT_FILTERS", [] { return SMX_GetIntDatabaseSetting(1, 20, 0); }, -1,
       "Err -1040 SMX_GetIntDatabaseSetting []",
       "SMX_GetIntDatabaseSetting encountered error -1040"},
      {"drop table SMX_COM_PORT_FILTERS", [] { return Stored(SetDBIntSetting(21, 2, 1)); }, 0,
       "Err -1044 SetDBIntSetting Failed []", nullptr},
      {"create trigger t before insert on SMX_COM_PORT_FILTERS begin select raise(abort, 'no'); "
       "end",
       [] { return Stored(SetDBIntSetting(21, 2, 1)); }, 0, "Err -1045 SetDBIntSetting Failed []", nullptr},
      {"drop table SMX_COM_PORT_FILTERS", [] { return Stored(SetGlobalFilterSetting(1, 1)); }, 0,
       "Err -1033 updating program settings []", nullptr},
      {"create trigger t before insert on SMX_COM_PORT_FILTERS begin select raise(abort, 'no'); "
       "end",
       [] { return Stored(SetGlobalFilterSetting(1, 1)); }, 0, "Err -1038 updating program settings",
       nullptr},
      {"drop table SMX_COM_PORTS",
       [&] { return COMPort_GetStringDatabaseSetting(3, "terminator", buffer, sizeof buffer); }, -1,
       "Err -1042 COMPort_GetStringDatabaseSetting failed: []", nullptr},
      {"drop table SMX_INI_LIKE",
       [&] {
         return GetProgram_SQLINI_like("APPGLOBALS", "LOGDIRNAME", buffer, sizeof buffer,
                                       "C:\\SMX_LOG");
       },
       0, "Err -7043 read program settings failed", nullptr},
      {"drop table SMX_INI_LIKE",
       [] { return Stored(SetProgram_SQLINI_like("APPGLOBALS", "KYBOARDFILTER", "1")); }, 0,
       "Err -7033 update program settings failed", nullptr},
      {"create trigger t before insert on SMX_INI_LIKE begin select raise(abort, 'no'); end",
       [] { return Stored(SetProgram_SQLINI_like("APPGLOBALS", "KYBOARDFILTER", "1")); }, 0,
       "Err -7337 updating file log settings []", nullptr},
  };
  for (const auto& c : cases) {
    // Each sabotage has to start from a whole database, because earlier cases dropped tables or
    // left triggers.
    ResetDatabase();
    Sql(c.sabotage);
    EXPECT_EQ(c.call(), c.result) << c.status;
    EXPECT_EQ(sink.status, std::vector<std::string>{c.status});
    auto errors = ErrorListSnapshot();
    if (c.error_list) {
      ASSERT_EQ(errors.size(), 1u) << c.status;
      EXPECT_EQ(errors[0].description, c.error_list);
    } else {
      EXPECT_TRUE(errors.empty()) << c.status;
    }
  }
  EXPECT_STREQ(buffer, "C:\\SMX_LOG");  // the INI read ended with its default
  // The failed int read left value at the default of 1 it was given.
  EXPECT_EQ(value, 1);
}

namespace {
// One setter of the store with the rows it replaces, the line it logs when nothing
// could be saved, and how its new value reads back.
struct SaveCase {
  const char* function;
  std::function<Result()> save;
  const char* status;
  // Reads the saved value back as text. The count queries append an empty string so that their
  // number compares as text too.
  const char* stored_sql;
  const char* stored;
};

// Rows the saves below replace; rows of other kinds that no save may touch.
const char* kPreviousRows =
    "insert into SMX_SETTINGS (setttype, settdatai1, settdatas1) values (3, 1, NULL), "
    "(15, NULL, 'old app'), (5, 7, NULL), (6, 0, NULL);"
    "insert into SMX_COM_PORT_FILTERS (filtertype, comport, filterdatai1, raw_device_name) "
    "values (21, 3, 4, 'COM3'), (2, 0, 1, NULL), (21, 4, 8, 'COM4');"
    "insert into SMX_INI_LIKE values ('APPGLOBALS', 'LOGDIRNAME', 'D:\\old'), "
    "('APPGLOBALS', 'LOGFILENAME', 'kept.txt');";

// One case per setter. Its status line is the one the dropped-table cases above expect: the save
// fails before any row is deleted.
std::vector<SaveCase> EverySetter() {
  return {
      {"SetProgramIntSetting", [] { return SetProgramIntSetting(3, 5); },
       "Err -1007 updating port settings []",
       "select group_concat(settdatai1) from SMX_SETTINGS where setttype = 3", "5"},
      {"SetProgramStringSetting", [] { return SetProgramStringSetting(15, "settdatas1", "new app"); },
       "Err -1009 updating port settings []",
       "select group_concat(settdatas1) from SMX_SETTINGS where setttype = 15", "new app"},
      {"SetPortOpenSetting", [] { return SetPortOpenSetting(7, 0); },
       "Err -1012 SetPortOpenSetting Failed []",
       "select count(*) || '' from SMX_SETTINGS where setttype = 5", "0"},
      {"SetDBIntSetting", [] { return SetDBIntSetting(21, 3, 9); },
       "Err -1044 SetDBIntSetting Failed []",
       "select group_concat(filterdatai1) from SMX_COM_PORT_FILTERS where filtertype = 21 and "
       "comport = 3",
       "9"},
      {"SetGlobalFilterSetting", [] { return SetGlobalFilterSetting(2, 0); },
       "Err -1033 updating program settings []",
       "select count(*) || '' from SMX_COM_PORT_FILTERS where filtertype = 2", "0"},
      {"SetProgram_SQLINI_like", [] { return SetProgram_SQLINI_like("appglobals", "logdirname", "E:\\new"); },
       "Err -7033 update program settings failed",
       "select group_concat(prop_value) from SMX_INI_LIKE where prop_name = 'LOGDIRNAME'",
       "E:\\new"},
  };
}
}  // namespace

// For each setter, a second connection holds a write lock. The save must fail with "database is
// locked" in its result, leave the dump unchanged, and log one status line. It must also show one
// error box captioned with the setter's name and the system-modal, error-icon and OK styles. After
// the lock is released, the same save must succeed.
TEST_F(Settings, SaveBehindAnotherWritersLockChangesNothingAndSaysSo) {
  // Any wait ends the same way; a short one keeps the test quick.
  db_main.setBusyTimeout(100);
  for (const SaveCase& c : EverySetter()) {
    ResetDatabase();
    // The short wait is set again after each reset, so every case gives up quickly.
    db_main.setBusyTimeout(100);
    Sql(kPreviousRows);
    // A full dump taken before the save is compared with one taken after it, so any partial change
    // fails the case.
    const std::string before = Dump();
    OtherWriter other(db_path);
    ASSERT_TRUE(other.Lock()) << c.function;

    const Result refused = c.save();
    EXPECT_FALSE(refused) << c.function;
    EXPECT_NE(refused.what().find("database is locked"), std::string::npos)
        << c.function << ": the caller is told why: " << refused.what();
    EXPECT_EQ(Dump(), before) << c.function;
    EXPECT_EQ(sink.status, std::vector<std::string>{c.status}) << c.function;
    ASSERT_EQ(sink.boxes.size(), 1u) << c.function;
    EXPECT_EQ(sink.boxes[0].caption, c.function);
    EXPECT_NE(sink.boxes[0].text.find("database is locked"), std::string::npos)
        << sink.boxes[0].text;
    EXPECT_EQ(sink.boxes[0].style, kBoxSystemModal | kBoxIconError | kBoxOk) << c.function;

    // Once the other writer is done, the same save goes through.
    other.Release();
    sink.status.clear();
    sink.boxes.clear();
    // The second attempt runs the same save, so the stored value it reads back must be that save's
    // value.
    EXPECT_TRUE(c.save()) << c.function;
    EXPECT_EQ(Text(c.stored_sql), c.stored) << c.function;
    EXPECT_TRUE(sink.status.empty()) << c.function;
    EXPECT_TRUE(sink.boxes.empty()) << c.function;
  }
  // Rows of other kinds came through every save untouched.
  EXPECT_EQ(Text("select settdatai1 from SMX_SETTINGS where setttype = 6"), "0");
  EXPECT_EQ(Text("select prop_value from SMX_INI_LIKE where prop_name = 'LOGFILENAME'"),
            "kept.txt");
  EXPECT_EQ(Scalar("select filterdatai1 from SMX_COM_PORT_FILTERS where comport = 4"), 8);
}

// Each setter's table gets a trigger that aborts every insert. A dump equal to the earlier one
// shows that the old rows, already deleted, were rolled back. The status line carries the higher
// number of each setter's pair, and the box text carries the trigger's message.
TEST_F(Settings, SaveFailingAfterItsDeleteRestoresThePreviousRows) {
  // The insert is refused after the old rows were deleted in the same transaction, as
  // when the disk fills up between the two.
  struct Case {
    const char* table;
    std::function<Result()> save;
    const char* status;
  } cases[] = {
      {"SMX_SETTINGS", [] { return SetProgramIntSetting(3, 5); },
       "Err -1008 updating port settings []"},
      {"SMX_SETTINGS", [] { return SetProgramStringSetting(15, "settdatas1", "new app"); },
       "Err -1010 updating port settings []"},
      {"SMX_SETTINGS", [] { return SetPortOpenSetting(7, 1); },
       "Err -1016 updating port settings []"},
      {"SMX_COM_PORT_FILTERS", [] { return SetDBIntSetting(21, 3, 9); },
       "Err -1045 SetDBIntSetting Failed []"},
      {"SMX_COM_PORT_FILTERS", [] { return SetGlobalFilterSetting(2, 3); },
       "Err -1038 updating program settings"},
      {"SMX_INI_LIKE", [] { return SetProgram_SQLINI_like("APPGLOBALS", "LOGDIRNAME", "E:\\new"); },
       "Err -7337 updating file log settings []"},
  };
  for (const auto& c : cases) {
    ResetDatabase();
    Sql(kPreviousRows);
    Sql(std::string("create trigger refuse before insert on ") + c.table +
        " begin select raise(abort, 'disk full'); end");
    const std::string before = Dump();
    const Result refused = c.save();
    EXPECT_FALSE(refused) << c.status;
    EXPECT_NE(refused.what().find("disk full"), std::string::npos) << refused.what();
    EXPECT_EQ(Dump(), before) << c.status;
    EXPECT_EQ(sink.status, std::vector<std::string>{c.status});
    ASSERT_EQ(sink.boxes.size(), 1u) << c.status;
    EXPECT_NE(sink.boxes[0].text.find("disk full"), std::string::npos) << sink.boxes[0].text;
  }
}

// Three keyboard slots, 257 to 259, each save an open row, a filter value and a port record twice.
// Three rows per table then show that each save replaced only the rows whose device name equals
// its own exactly.
TEST_F(Settings, RowsOfOneDeviceAreNeverTakenForAnothers) {
  // The first name is part of the second; read as a LIKE pattern, the third's '%' and
  // '_' would match both of the others.
  const std::string kShort = "\\\\?\\HID#VID_05E0&PID_1200#7&1";
  const std::string kLong = kShort + "2&0&0000";
  const std::string kWild = "\\\\?\\HID#VID_05E0%PID_1200#7_1";
  SetKeyboardDevices({{kShort, "scanner"}, {kLong, "scale"}, {kWild, "wedge"}});
  struct Device {
    int slot;
    std::string name;
  } devices[] = {{257, kShort}, {258, kLong}, {259, kWild}};

  auto save_all = [&devices] {
    for (const Device& d : devices) {
      EXPECT_TRUE(SetPortOpenSetting(d.slot, 1)) << d.slot;
      EXPECT_TRUE(SetDBIntSetting(21, d.slot, 100 + d.slot)) << d.slot;
      PortRecord r;
      r.idx = d.slot;
      CopyText(r.raw_device_name, d.name);
      r.baud = 1000 + d.slot;
      EXPECT_TRUE(SaveComPortSetting(r, 1)) << d.slot;
    }
  };
  save_all();
  save_all();  // each save replaces its own device's rows and no other's
  EXPECT_EQ(Scalar("select count(*) from SMX_SETTINGS where setttype = 5"), 3);
  EXPECT_EQ(Scalar("select count(*) from SMX_COM_PORT_FILTERS"), 3);
  EXPECT_EQ(Scalar("select count(*) from SMX_COM_PORTS"), 3);
  EXPECT_EQ(LoadPortOpenRows(), (std::vector<int>{257, 258, 259}));
  for (const Device& d : devices) {
    EXPECT_EQ(SMX_GetIntDatabaseSetting(1, 21, d.slot), 100 + d.slot) << d.slot;
    PortRecord back;
    // The port record loaded back must carry its own baud and name, not those of a device whose
    // name is a prefix of its own or matches it as a pattern.
    ASSERT_TRUE(loadCOMPortSettings(db_main, back, d.slot));
    EXPECT_EQ(back.baud, 1000 + d.slot) << d.slot;
    EXPECT_EQ(back.raw_device_name, d.name) << d.slot;
  }

  // Forgetting one device leaves the others' rows; the wildcard name goes first, then
  // the name that is part of another.
  const int kOrder[] = {259, 257, 258};
  // Tracks the slots still expected. After each removal, those slots keep their open rows and
  // filter values, and the removed slot reads -1.
  std::vector<int> left = {257, 258, 259};
  for (int gone : kOrder) {
    ASSERT_TRUE(SetPortOpenSetting(gone, 0)) << gone;
    ASSERT_TRUE(SetDBIntSetting(21, gone, -1)) << gone;
    left.erase(std::find(left.begin(), left.end(), gone));
    EXPECT_EQ(LoadPortOpenRows(), left) << "after " << gone;
    for (int slot : left)
      EXPECT_EQ(SMX_GetIntDatabaseSetting(1, 21, slot), 100 + slot) << slot << " after " << gone;
    EXPECT_EQ(SMX_GetIntDatabaseSetting(1, 21, gone), -1) << gone;
  }
  EXPECT_TRUE(sink.status.empty());
  EXPECT_TRUE(sink.boxes.empty());
}

// The readers save a port's open row from their own threads while the main thread saves
// settings, all on the one main connection: each save is one whole transaction of its
// own, never run inside another's, so every one lands and the file stays sound.
TEST_F(Settings, SavesFromTwoThreadsOnTheMainConnectionEachLandWhole) {
  Sql(kPreviousRows);
  std::atomic<int> failed{0};
  // The reader toggles slot 7 two hundred times. Since i = 199 is odd, the last save closes it.
  std::thread reader([&] {
    for (int i = 0; i < 200; ++i)
      if (!SetPortOpenSetting(7, i % 2 == 0 ? 1 : 0)) ++failed;
  });
  for (int i = 0; i < 100; ++i) {
    if (!SetProgramIntSetting(3, i)) ++failed;
    if (!SetProgramStringSetting(15, "settdatas1", ("app " + std::to_string(i)).c_str())) ++failed;
    if (!SetDBIntSetting(21, 3, i)) ++failed;
  }
  reader.join();
  EXPECT_EQ(failed.load(), 0) << "no save failed, and none was taken into another's";
  EXPECT_EQ(Scalar("select count(*) from SMX_SETTINGS where setttype = 5 and settdatai1 = 7"), 0)
      << "the last toggle closed it";
  // The main thread's last values, at i = 99, are the only rows left of their types, so no save
  // lost its delete or doubled its insert.
  EXPECT_EQ(Text("select group_concat(settdatai1) from SMX_SETTINGS where setttype = 3"), "99");
  EXPECT_EQ(Text("select group_concat(settdatas1) from SMX_SETTINGS where setttype = 15"), "app 99");
  EXPECT_EQ(Text("select group_concat(filterdatai1) from SMX_COM_PORT_FILTERS where filtertype = 21 "
                 "and comport = 3"),
            "99");
  // The integrity check confirms that the file survived the interleaved transactions.
  EXPECT_EQ(Text("PRAGMA integrity_check"), "ok");
  EXPECT_TRUE(sink.boxes.empty());
}

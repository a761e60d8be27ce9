// Loading, clamping and saving the per-slot configuration record.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "core/portrecord.h"
#include "native/store_fixture.h"
#include "store/portrows.h"
#include "store/settings.h"

namespace {
// A keyboard device name with the characters real raw-input names carry, plus an
// apostrophe that must survive every statement.
const char* kDevice0 =
    "\\\\?\\HID#VID_0C2E&PID_0B61#7&1a2b'3c&0&0000#{884b96c3-56ef-11d1-bc8c-00a0c91405dd}";
const char* kDevice1 =
    "\\\\?\\HID#VID_05E0&PID_1200#8&77aa&0&0000#{884b96c3-56ef-11d1-bc8c-00a0c91405dd}";

// Later tests expect slot 257 to map to kDevice0 and slot 258 to kDevice1, so the order of this
// list fixes which slot gets which name.
void UseTwoKeyboards() { SetKeyboardDevices({{kDevice0, "scanner"}, {kDevice1, "scale"}}); }

// Load passes only when ok() matches expected_result, where 1 means success and any other value
// means failure. It returns the record even after a failed load, so a test can still inspect the
// defaults left behind.
PortRecord Load(int slot, int expected_result = 1) {
  PortRecord r;
  EXPECT_EQ(loadCOMPortSettings(db_main, r, slot).ok(), expected_result == 1);
  return r;
}
}  // namespace

using PortRecordStore = StoreTest;

// Slot 3 has a row in which only idx is set, so every other column is NULL, while slot 4 has no
// row at all; both must load the same defaults.
TEST_F(PortRecordStore, NullRowLoadsDefaults) {
  Sql("insert into SMX_COM_PORTS (idx) values (3)");
  struct Case {
    const char* name;
    int slot;
  } cases[] = {{"row of NULLs", 3}, {"no row at all", 4}};
  for (const auto& c : cases) {
    PortRecord r;
    // Whatever the record held before, loading replaces the stored fields.
    r.baud = 1;
    CopyText(r.terminator, "{3}");
    r.enabled_mode_dde = 1;
    // logdirname is not among the loaded fields, so the value set here is expected to survive the
    // load unchanged.
    CopyText(r.logdirname, "C:\\kept");
    ASSERT_TRUE(loadCOMPortSettings(db_main, r, c.slot)) << c.name;
    EXPECT_EQ(r.baud, 9600) << c.name;
    EXPECT_EQ(r.databits, 8) << c.name;
    EXPECT_EQ(r.stopbits, 0) << c.name;
    EXPECT_EQ(r.parity, 0) << c.name;
    EXPECT_EQ(r.flowcontrol, 0) << c.name;
    EXPECT_EQ(r.readtimeout, 500) << c.name;
    EXPECT_STREQ(r.terminator, "{13}{10}") << c.name;
    EXPECT_EQ(r.inbuffer + r.outbuffer + r.setcts + r.setrts, 0) << c.name;
    // With no mode flags stored, keyboard mode is on and the other three are off, and
    // useoverlapped defaults to 1.
    EXPECT_EQ(r.enabled_mode_keyboard, 1) << c.name;
    EXPECT_EQ(r.enabled_mode_file + r.enabled_mode_odbc + r.enabled_mode_dde, 0) << c.name;
    EXPECT_EQ(r.useoverlapped, 1) << c.name;
    // idx takes the requested slot rather than a column value, since slot 4 has no row to read it
    // from.
    EXPECT_EQ(r.idx, c.slot) << c.name;
    EXPECT_STREQ(r.logdirname, "C:\\kept") << c.name;
  }
  // A NULL row or a missing row is not an error, so no message box may appear.
  EXPECT_TRUE(sink.boxes.empty());
}

// From the table: databits 9 and 4 become 8 while 5 stays; parity 7 becomes 0 while 4 stays;
// stopbits 3 becomes 0 while 2 stays; flowcontrol 9 becomes 0. A readtimeout of 20000 or -5
// becomes 10000, and 10000 stays. setcts and setrts are cleared when flowcontrol is 2 and kept
// when it is 1.
TEST_F(PortRecordStore, OutOfRangeValuesAreClamped) {
  struct Case {
    const char* columns;
    const char* values;
    int PortRecord::*field;
    int expected;
    const char* terminator;  // expected terminator, or nullptr when not checked
  } cases[] = {
      {"databits", "9", &PortRecord::databits, 8, nullptr},
      {"databits", "4", &PortRecord::databits, 8, nullptr},
      {"databits", "5", &PortRecord::databits, 5, nullptr},
      {"parity", "7", &PortRecord::parity, 0, nullptr},
      {"parity", "4", &PortRecord::parity, 4, nullptr},
      {"stopbits", "3", &PortRecord::stopbits, 0, nullptr},
      {"stopbits", "2", &PortRecord::stopbits, 2, nullptr},
      {"flowcontrol", "9", &PortRecord::flowcontrol, 0, nullptr},
      {"readtimeout", "20000", &PortRecord::readtimeout, 10000, nullptr},
      {"readtimeout", "-5", &PortRecord::readtimeout, 10000, nullptr},
      {"readtimeout", "10000", &PortRecord::readtimeout, 10000, nullptr},
      {"flowcontrol, setcts, setrts", "2, 1, 1", &PortRecord::setcts, 0, nullptr},
      {"flowcontrol, setcts, setrts", "2, 1, 1", &PortRecord::setrts, 0, nullptr},
      {"flowcontrol, setcts, setrts", "1, 1, 1", &PortRecord::setcts, 1, nullptr},
      {"flowcontrol, setcts, setrts", "1, 1, 1", &PortRecord::setrts, 1, nullptr},
      {"terminator, readtimeout", "'', 700", &PortRecord::readtimeout, 700, "TIMEOUT     '"},
      {"terminator, readtimeout", "' \t' || char(13, 10), 700", &PortRecord::readtimeout, 700,
       "TIMEOUT     '"},
      {"terminator, readtimeout", "'TIMEOUT', 0", &PortRecord::readtimeout, 500, "TIMEOUT"},
      {"terminator, readtimeout", "'', 0", &PortRecord::readtimeout, 500, "TIMEOUT     '"},
      {"terminator, readtimeout", "'{13}', 0", &PortRecord::readtimeout, 0, "{13}"},
  };
  // An empty terminator, or one of only spaces, tab, CR and LF, is replaced by "TIMEOUT     '"
  // while readtimeout 700 is kept. When readtimeout is 0, a TIMEOUT terminator or an emptied one
  // raises it to 500, but "{13}" keeps 0.
  for (const auto& c : cases) {
    // Each case empties the table first, so slot 9 has exactly one row holding only the listed
    // columns, with every other column NULL.
    Sql("delete from SMX_COM_PORTS");
    Sql(std::string("insert into SMX_COM_PORTS (idx, ") + c.columns + ") values (9, " + c.values +
        ")");
    PortRecord r = Load(9);
    // c.field is a pointer to member, which lets one table row name which int field of the loaded
    // record to compare.
    EXPECT_EQ(r.*c.field, c.expected) << c.columns << " = " << c.values;
    if (c.terminator) {
      EXPECT_STREQ(r.terminator, c.terminator) << c.columns << " = " << c.values;
    }
  }
}

// A NULL flag counts as enabled for the mode read_mode_global selects: 1 turns on a NULL file
// flag, 2 a NULL dde flag and 5 a NULL odbc flag. A NULL keyboard flag is on under modes 0, 1 and
// 7 as shown. When all four flags end up off, keyboard is turned on.
TEST_F(PortRecordStore, ReadModeDecidesWhichNullFlagCountsAsEnabled) {
  struct Case {
    int read_mode;
    const char* flags;  // keyboard, file, odbc, dde as stored
    int keyboard, file, odbc, dde;
  } cases[] = {
      {1, "NULL, NULL, 0, 0", 1, 1, 0, 0},
      {0, "NULL, NULL, 0, 0", 1, 0, 0, 0},
      {1, "0, NULL, 0, 0", 0, 1, 0, 0},
      {0, "0, NULL, 0, 0", 1, 0, 0, 0},  // nothing left enabled: keystrokes
      {2, "0, 0, 0, NULL", 0, 0, 0, 1},
      {5, "0, 0, NULL, 0", 0, 0, 1, 0},
      {7, "NULL, NULL, NULL, NULL", 1, 0, 0, 0},
      {1, "0, 0, 0, 0", 1, 0, 0, 0},
      {2, "0, 1, 0, 0", 0, 1, 0, 0},
  };
  for (const auto& c : cases) {
    Sql("delete from SMX_COM_PORTS");
    Sql(std::string("insert into SMX_COM_PORTS (idx, enabled_mode_keyboard, enabled_mode_file, "
                    "enabled_mode_odbc, enabled_mode_dde) values (2, ") +
        c.flags + ")");
    // The load reads this global, so it is set before each Load.
    read_mode_global = c.read_mode;
    PortRecord r = Load(2);
    EXPECT_EQ(r.enabled_mode_keyboard, c.keyboard) << c.read_mode << ": " << c.flags;
    EXPECT_EQ(r.enabled_mode_file, c.file) << c.read_mode << ": " << c.flags;
    EXPECT_EQ(r.enabled_mode_odbc, c.odbc) << c.read_mode << ": " << c.flags;
    EXPECT_EQ(r.enabled_mode_dde, c.dde) << c.read_mode << ": " << c.flags;
  }
}

// The COM slot's row is keyed "COM5", and the keyboard slots' rows are keyed by their listed raw
// names. Each slot is saved twice, with second argument 1 and then 0, and the table still ends
// with one row per slot, three in all.
TEST_F(PortRecordStore, SavedRecordLoadsBackForComAndKeyboardSlots) {
  UseTwoKeyboards();
  struct Case {
    int slot;
    const char* raw_name;  // expected row key after saving
  } cases[] = {{5, "COM5"}, {257, kDevice0}, {258, kDevice1}};
  for (const auto& c : cases) {
    PortRecord r;
    r.idx = c.slot;
    // Keyboard slots copy their raw name from the list before saving; the COM slot sets none here,
    // yet its row is keyed "COM5".
    if (c.slot > 256) CopyText(r.raw_device_name, GetRawDeviceNameAtIndex(c.slot));
    r.baud = 19200 + c.slot;
    r.databits = 7;
    r.parity = 2;
    r.stopbits = 2;
    r.flowcontrol = 1;
    r.setcts = 1;
    r.readtimeout = 250;
    // The terminator holds apostrophes, as kDevice0 does, so both must pass through the save
    // statements and load back unchanged.
    CopyText(r.terminator, "{13}'x'");
    r.enabled_mode_keyboard = 0;  // all four off: saved as keystrokes
    // Saved twice: the second save replaces the first row.
    ASSERT_TRUE(SaveComPortSetting(r, 1)) << c.slot;
    r.baud += 1;
    ASSERT_TRUE(SaveComPortSetting(r, 0)) << c.slot;

    PortRecord back = Load(c.slot);
    EXPECT_EQ(back.baud, 19200 + c.slot + 1) << c.slot;
    EXPECT_EQ(back.databits, 7) << c.slot;
    EXPECT_EQ(back.parity, 2) << c.slot;
    EXPECT_EQ(back.stopbits, 2) << c.slot;
    EXPECT_EQ(back.flowcontrol, 1) << c.slot;
    EXPECT_EQ(back.setcts, 1) << c.slot;
    EXPECT_EQ(back.readtimeout, 250) << c.slot;
    EXPECT_STREQ(back.terminator, "{13}'x'") << c.slot;
    // All four modes were off when saved, and the load turns keyboard mode back on.
    EXPECT_EQ(back.enabled_mode_keyboard, 1) << c.slot;
    EXPECT_STREQ(back.raw_device_name, c.raw_name) << c.slot;
  }
  EXPECT_EQ(Scalar("select count(*) from SMX_COM_PORTS"), 3);
  // The save stores active as 0 for this COM slot.
  EXPECT_EQ(Scalar("select active from SMX_COM_PORTS where idx = 5"), 0);
  EXPECT_TRUE(sink.boxes.empty());
  EXPECT_TRUE(sink.status.empty());
}

// A missing table gives "Err -1805", and a trigger that aborts the insert or update gives "Err
// -1005". The third case first stores a row for slot 4, so the refusing trigger is the one on
// update.
TEST_F(PortRecordStore, FailedSaveIsLoggedAndShown) {
  struct Case {
    const char* sabotage;
    const char* message;
    const char* reason;
  } cases[] = {
      {"drop table SMX_COM_PORTS", "Err -1805 updating port settings:",
       "SQLITE_ERROR[1]: no such table: SMX_COM_PORTS"},
      {"create trigger refuse before insert on SMX_COM_PORTS begin select raise(abort, 'refused'); "
       "end",
       "Err -1005 updating port settings:", "refused"},
      {"create trigger refuse before update on SMX_COM_PORTS begin select raise(abort, 'refused'); "
       "end; insert into SMX_COM_PORTS (idx, baud, preffix) values (4, 1200, 'P')",
       "Err -1005 updating port settings:", "refused"},
  };
  for (const auto& c : cases) {
    // The schema is reset between cases so the previous case's damage does not carry over.
    ResetDatabase();
    Sql(c.sabotage);
    const std::string before = Dump();
    PortRecord r;
    r.idx = 4;
    EXPECT_FALSE(SaveComPortSetting(r, 1)) << c.message;
    // The dumps must match, showing that a failed save leaves no partial rows or changes behind.
    EXPECT_EQ(Dump(), before) << c.message;
    EXPECT_EQ(sink.status, std::vector<std::string>{c.message});
    // One box: the numbered line with the database's reason after it.
    ASSERT_EQ(sink.boxes.size(), 1u) << c.message;
    EXPECT_EQ(sink.boxes[0].caption, "InsertComPortSetting");
    // rfind with position 0 checks that the box text begins with the numbered line followed by a
    // space.
    EXPECT_EQ(sink.boxes[0].text.rfind(std::string(c.message) + " ", 0), 0u) << sink.boxes[0].text;
    EXPECT_NE(sink.boxes[0].text.find(c.reason), std::string::npos) << sink.boxes[0].text;
  }
}

// Two identical rows carry a prefix and suffix for the slot, and two filter rows belong to it. The
// save is given an empty prefix and suffix, yet the stored ones stay, the two rows become one, and
// the filters are untouched.
TEST_F(PortRecordStore, SaveKeepsThePrefixAndSuffixOfTheSlot) {
  UseTwoKeyboards();
  struct Case {
    int slot;
    std::string key;  // the row's raw_device_name
  } cases[] = {{4, "COM4"}, {258, kDevice1}};
  for (const auto& c : cases) {
    ResetDatabase();
    // Each apostrophe is doubled so the key can sit inside an SQL string literal; the search
    // resumes two places later to step past the pair just made.
    std::string quoted = c.key;
    for (size_t at = quoted.find('\''); at != std::string::npos; at = quoted.find('\'', at + 2))
      quoted.insert(at, "'");
    // A row left twice by an older save, each with the prefix and suffix typed for the slot.
    for (int copy = 0; copy < 2; ++copy)
      Sql("insert into SMX_COM_PORTS (idx, baud, preffix, suffix, raw_device_name) values (" +
          std::to_string(c.slot) + ", 1200, '{STX}', '{CR}{LF}', '" + quoted + "')");
    // Filter types 13 and 14 hold '<' and '>' for the slot, and their joined text is captured so
    // it can be compared after the save.
    Sql("insert into SMX_COM_PORT_FILTERS (filtertype, comport, filterdatas1, raw_device_name) "
        "values (13, " + std::to_string(c.slot) + ", '<', '" + quoted + "'), (14, " +
        std::to_string(c.slot) + ", '>', '" + quoted + "')");
    const std::string filters_before =
        Text("select group_concat(filtertype || filterdatas1 || raw_device_name) from "
             "SMX_COM_PORT_FILTERS");

    PortRecord r = Load(c.slot);
    r.baud = 38400;  // a save of the line settings only
    CopyText(r.preffix, "");
    CopyText(r.suffix, "");
    ASSERT_TRUE(SaveComPortSetting(r, 1)) << c.slot;

    EXPECT_EQ(Scalar("select count(*) from SMX_COM_PORTS"), 1) << c.slot;
    EXPECT_EQ(Text("select preffix || '|' || suffix from SMX_COM_PORTS"), "{STX}|{CR}{LF}")
        << c.slot;
    EXPECT_EQ(Scalar("select baud from SMX_COM_PORTS"), 38400) << c.slot;
    EXPECT_EQ(Text("select group_concat(filtertype || filterdatas1 || raw_device_name) from "
                   "SMX_COM_PORT_FILTERS"),
              filters_before)
        << c.slot;
    PortRecord back = Load(c.slot);
    EXPECT_STREQ(back.preffix, "{STX}") << c.slot;
    EXPECT_STREQ(back.suffix, "{CR}{LF}") << c.slot;
    EXPECT_EQ(back.baud, 38400) << c.slot;
  }
  EXPECT_TRUE(sink.status.empty());
  EXPECT_TRUE(sink.boxes.empty());
}

// While another connection holds the write lock, the save fails after the 100 ms busy wait with
// "Err -1805" and "database is locked", leaving the dump unchanged. After the block holding other
// ends, the same record saves and keeps the prefix, the suffix and both filters.
TEST_F(PortRecordStore, SaveBehindAnotherWritersLockKeepsTheRowAndSaysSo) {
  db_main.setBusyTimeout(100);  // any wait ends the same way; a short one keeps the test quick
  Sql("insert into SMX_COM_PORTS (idx, baud, preffix, suffix, raw_device_name) values "
      "(4, 1200, '{STX}', '{ETX}', 'COM4')");
  Sql("insert into SMX_COM_PORT_FILTERS (filtertype, comport, filterdatas1, raw_device_name) "
      "values (13, 4, '<', 'COM4'), (14, 4, '>', 'COM4')");
  const std::string before = Dump();
  PortRecord r = Load(4);
  r.baud = 57600;
  {
    OtherWriter other(db_path);
    ASSERT_TRUE(other.Lock());
    EXPECT_FALSE(SaveComPortSetting(r, 1));
    EXPECT_EQ(Dump(), before);
    EXPECT_EQ(sink.status, std::vector<std::string>{"Err -1805 updating port settings:"});
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].caption, "InsertComPortSetting");
    EXPECT_NE(sink.boxes[0].text.find("database is locked"), std::string::npos)
        << sink.boxes[0].text;
  }
  // The sink is emptied so the checks after the retry see only the retry's messages.
  sink.status.clear();
  sink.boxes.clear();
  ASSERT_TRUE(SaveComPortSetting(r, 1));
  EXPECT_EQ(Text("select baud || preffix || suffix from SMX_COM_PORTS"), "57600{STX}{ETX}");
  EXPECT_EQ(Scalar("select count(*) from SMX_COM_PORT_FILTERS where comport = 4"), 2);
  EXPECT_TRUE(sink.status.empty());
}

// A failed load shows one box with SQLite's message and code, while the record still carries the
// defaults, with idx set to the slot.
TEST_F(PortRecordStore, FailedLoadShowsBoxAndKeepsAUsableRecord) {
  Sql("drop table SMX_COM_PORTS");
  PortRecord r = Load(6, 0);
  ASSERT_EQ(sink.boxes.size(), 1u);
  EXPECT_EQ(sink.boxes[0].caption, "loadCOMPortSettings");
  EXPECT_EQ(sink.boxes[0].text,
            "loadCOMPortSettings - SQL statement failed SQLITE_ERROR[1]: no such table: "
            "SMX_COM_PORTS - err code: 1");
  EXPECT_EQ(r.baud, 9600);
  EXPECT_EQ(r.idx, 6);
  EXPECT_STREQ(r.terminator, "{13}{10}");
}

// Slots up to 256, including 0 and negatives, read "COM" plus the slot; higher slots read "KBD"
// plus the slot minus 256. Into a ten-character buffer, INT_MIN gives "COM-21474" and INT_MAX
// gives "KBD214748", nine characters each, and the returned count equals that length.
TEST(PortRecord, DisplayNamesFollowTheSlotRanges) {
  struct Case {
    int slot;
    const char* label;
  } cases[] = {{1, "COM1"},        {256, "COM256"},         {257, "KBD1"},
               {258, "KBD2"},       {354, "KBD98"},          {0, "COM0"},
               {-7, "COM-7"},       {INT_MIN, "COM-21474"},  {INT_MAX, "KBD214748"}};
  for (const auto& c : cases) {
    EXPECT_EQ(GetDeviceDisplayName(c.slot), c.label) << c.slot;
    char label[10];
    EXPECT_EQ(FormatDeviceDisplayName(c.slot, label), strlen(c.label)) << c.slot;
    EXPECT_STREQ(label, c.label) << c.slot;
  }
}

// Slots 257 and 258 return the listed names, while 259, past the list's end, returns an empty name
// and logs one error entry. Slots 256 and 12 return "COM0" without an entry, and with an empty
// list slot 257 returns an empty name and logs nothing.
TEST(PortRecord, RawDeviceNameComesFromTheKeyboardList) {
  struct Case {
    bool two_devices;
    int slot;
    std::string name;
    bool error_entry;
  } cases[] = {
      {true, 257, kDevice0, false}, {true, 258, kDevice1, false}, {true, 259, "", true},
      {true, 256, "COM0", false},   {true, 12, "COM0", false},    {false, 257, "", false},
  };
  for (const auto& c : cases) {
    // The list is emptied before each case, so a case without two devices sees none, and emptied
    // again after the loop so later tests start with none.
    SetKeyboardDevices({});
    if (c.two_devices) UseTwoKeyboards();
    ClearErrorList();
    EXPECT_EQ(GetRawDeviceNameAtIndex(c.slot), c.name) << c.slot;
    auto errors = ErrorListSnapshot();
    ASSERT_EQ(errors.size(), c.error_entry ? 1u : 0u) << c.slot;
    if (c.error_entry) {
      EXPECT_EQ(errors[0].source, "GetRawDeviceNameAtIndex");
      EXPECT_EQ(errors[0].description, "Function - crash - catch block");
    }
  }
  SetKeyboardDevices({});
}

TEST(PortRecord, KeyboardSlotWithoutNameTakesItFromTheList) {
  UseTwoKeyboards();
  PortRecord r;
  r.idx = 258;
  CopyText(r.raw_device_name, "abc");
  // For slot 258, a three-character raw name ("abc") is replaced with the second listed device,
  // but a four-character one is kept.
  ValidatePortRecord(r);
  EXPECT_STREQ(r.raw_device_name, kDevice1);
  CopyText(r.raw_device_name, "abcd");  // four characters are taken as a name
  ValidatePortRecord(r);
  EXPECT_STREQ(r.raw_device_name, "abcd");
  SetKeyboardDevices({});
}

// CopyText is given no length, yet writes only four of the eight characters into the five-byte
// array and terminates it; a null source leaves an empty string.
TEST(PortRecord, CopyTextCutsAndTerminates) {
  char small[5] = "xxxx";
  CopyText(small, "abcdefgh");
  EXPECT_STREQ(small, "abcd");
  CopyText(small, static_cast<const char*>(nullptr));
  EXPECT_STREQ(small, "");
}

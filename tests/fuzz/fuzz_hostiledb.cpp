// Start-up on a hostile velmora.db: a database made from store/schema.sql is changed by
// input-chosen statements (tables dropped, rebuilt with missing, extra or wrongly typed
// columns, turned into views, rows of NULLs, huge texts, blobs, extreme numbers) or its
// image is patched byte by byte, and then everything the program loads from it at start
// and at a port's open is loaded: log templates, program settings, filters, prefix and
// suffix, port-open rows, synchronized, manual and automatic commands and port records.
// Nothing may crash or throw out of a loader, and what is loaded is made safe to use: a
// port record within its ranges, commands within their limits, a filter chain that stays
// in its buffer. Half the inputs first go through the start-up's own check: a file it
// finds damaged is replaced there (nothing is loaded from it), and the tables it lacks
// are made.
//
// Input: a mode byte. Mode bit 2 set: the start-up's check first. Mode bit 1 clear:
// statements, each a kind byte, a table byte, a
// number (2 bytes) and a text up to a zero byte. Set: patches of the database image,
// each an offset (2 bytes, scaled onto the image) and a byte.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "core/devicelist.h"
#include "core/globals.h"
#include "core/notify.h"
#include "core/portrecord.h"
#include "errors/errorlist.h"
#include "serial/porttable.h"
#include "fuzz_support.h"
#include "pipeline/dispatch.h"
#include "pipeline/filters.h"
#include "store/dbaccess.h"
#include "store/dbhealth.h"
#include "store/portrows.h"
#include "store/settings.h"

#ifndef SMX_SOURCE_DIR
#error "SMX_SOURCE_DIR names the source tree (store/schema.sql)"
#endif

namespace {

constexpr size_t kMaxStatements = 12;
constexpr size_t kMaxPatches = 64;
// Longer than every fixed buffer of the program (the longest holds 4096 bytes).
constexpr int kLongText = 16384;
// The database lives in one buffer of this size for the whole run. A database that
// outgrows it refuses further writes (SQLITE_FULL), which a hostile database may well do.
constexpr size_t kImageRoom = 4 << 20;

struct Table {
  const char* name;
  std::vector<const char*> columns;
};
const Table kTables[] = {
    {"SMX_SETTINGS", {"setttype", "settdatai1", "settdatas1"}},
    {"SMX_COM_PORTS",
     {"idx", "active", "inbuffer", "outbuffer", "baud", "databits", "stopbits", "parity",
      "flowcontrol", "readtimeout", "terminator", "useoverlapped", "setcts", "setrts",
      "inouteventsenabled", "statuseventsenabled", "preffix", "suffix", "enabled_mode_keyboard",
      "enabled_mode_file", "enabled_mode_odbc", "enabled_mode_dde", "raw_device_name"}},
    {"SMX_COM_PORT_FILTERS",
     {"filtertype", "comport", "filterdatai1", "filterdatai2", "filterdatas1", "filterdatas2",
      "fenabled", "raw_device_name"}},
    {"SMX_COMMANDS",
     {"cmdName", "cmdCommand", "cmdHotkey", "cmdPort", "cmdType", "cmdAutoValue", "cmdAutoUnit",
      "cmdCharDelay", "cmdAppndCRFLF", "sort"}},
    {"SMX_SYNCCOMMANDS",
     {"cmdName", "cmdCommand", "cmdHotkey", "cmdPort", "cmdType", "cmdAutoValue", "cmdAutoUnit",
      "cmdCharDelay", "cmdAppndCRFLF", "sort"}},
    {"SMX_INI_LIKE", {"prop_group", "prop_name", "prop_value"}},
};
constexpr size_t kTableCount = sizeof kTables / sizeof kTables[0];

// Values that the rows of a real database would never hold.
std::string Value(uint16_t number, const std::string& text) {
  switch (number % 16) {
    case 0: return "NULL";
    case 1: return "9223372036854775807";
    case 2: return "-9223372036854775808";
    case 3: return "2147483648";
    case 4: return "-2147483649";
    case 5: return "1e308";
    case 6: return "-0.0";
    case 7: return "x'00ff7b4e554c7d'";
    case 8: return "zeroblob(" + std::to_string(number >> 4) + ")";
    case 9: return "printf('%.*c', " + std::to_string(kLongText) + ", 'x')";
    case 10: return "'" + std::string("{13}{10}{0}") + "'";
    case 11: return std::to_string(static_cast<int16_t>(number) >> 4);
    case 12: return "char(39, 37, 0, 255)";
    default: break;
  }
  SqlText quoted(sqlite3_mprintf("%Q", text.c_str()));
  return quoted ? quoted.c_str() : "NULL";
}

const char* TypeName(uint16_t number) {
  static const char* const kTypes[] = {"", "INTEGER", "TEXT", "BLOB", "REAL", "NUMERIC"};
  return kTypes[number % 6];
}

// One statement of the input; statements that SQLite refuses are simply skipped.
std::string Statement(uint8_t kind, const Table& t, uint16_t number, const std::string& text) {
  const std::string name = t.name;
  const std::string column = t.columns[number % t.columns.size()];
  switch (kind % 8) {
    case 0: return "drop table " + name;
    case 1:
      return "alter table " + name + " add column extra" + std::to_string(number % 4) + " " +
             TypeName(number >> 2) + " default " + Value(number >> 5, text);
    case 2: {
      // Rebuilt with the columns of the mask only, each of an input-chosen type.
      std::string columns;
      for (size_t i = 0; i < t.columns.size(); ++i) {
        if (!((number >> (i % 16)) & 1)) continue;
        if (!columns.empty()) columns += ", ";
        columns += std::string(t.columns[i]) + " " + TypeName(number + i);
      }
      if (columns.empty()) columns = "nothing";
      return "drop table " + name + "; create table " + name + " (" + columns + ")";
    }
    case 3: {
      // A row where every column holds the same odd value, or a row of NULLs.
      std::string columns, values;
      for (size_t i = 0; i < t.columns.size(); ++i) {
        if (i) columns += ", ", values += ", ";
        columns += t.columns[i];
        values += (number >> 15) ? Value(number, text) : Value(number + static_cast<uint16_t>(i), text);
      }
      return "insert into " + name + " (" + columns + ") values (" + values + ")";
    }
    case 4: return "update " + name + " set " + column + " = " + Value(number >> 5, text);
    case 5: {
      // The table replaced by a view of fewer columns (or of none the program asks for).
      return "drop table " + name + "; create view " + name + " as select " +
             Value(number >> 5, text) + " as " + column;
    }
    case 6: return "delete from " + name;
    default: {
      // A setting row for a type the loaders read, with a chosen value.
      static const int kTypes[] = {1, 4, 5, 9, 10, 14, 15, 16, 200, 201};
      SqlText sql(sqlite3_mprintf(
          "insert into SMX_SETTINGS (setttype, settdatai1, settdatas1) values (%d, %s, %Q)",
          kTypes[number % 10], Value(number >> 4, text).c_str(), text.c_str()));
      return sql ? sql.c_str() : "";
    }
  }
}

class Quiet : public NotifySink {
 public:
  void StatusLine(const std::string&) override {}
  int Box(const std::string&, const std::string&, unsigned style) override {
    return DefaultBoxAnswer(style);
  }
  void Balloon(const std::string&, const std::string&, unsigned, BalloonIcon) override {}
};

// The fresh database's image, made once.
const std::vector<unsigned char>& Pristine() {
  static const std::vector<unsigned char>* image = [] {
    SetNotifySink(new Quiet);
    // The schema a damaged database is replaced with: the one a fresh installation ships.
    db_main.open(":memory:");
    db_main.execDML(DatabaseSchema());
    db_main.execDML(
        "insert into SMX_SETTINGS (setttype, settdatai1, settdatas1) values (5, 5, NULL), "
        "(5, 0, '\\\\?\\HID#VID_0C2E'), (4, 1, NULL), (201, NULL, '2');"
        "insert into SMX_COM_PORTS (idx, baud, terminator, raw_device_name) values "
        "(5, 9600, '{13}{10}', 'COM5');"
        "insert into SMX_COM_PORT_FILTERS (filtertype, comport, filterdatai1, filterdatai2, "
        "filterdatas1, filterdatas2) values (50, 0, 0, 1, '{13}', NULL), (60, 0, 1, 1, 'a', "
        "'{65}'), (13, 0, NULL, NULL, '{DAY}|', NULL), (20, 0, 1, NULL, NULL, NULL);"
        "insert into SMX_COMMANDS values ('Tare', 'T', 0x231, 5, 1, 0, 0, 0, 1, 1), "
        "('Poll', 'P', 0, 5, 2, 2, 2, 10, 1, 2);"
        "insert into SMX_SYNCCOMMANDS values ('5,6', 'S', -1, 0, 2, 1, 1, 0, 0, 1);"
        "insert into SMX_INI_LIKE values ('APPGLOBALS', 'LOGDIRNAME', 'C:\\LOG');");
    sqlite3_int64 size = 0;
    unsigned char* bytes = sqlite3_serialize(db_main.handle(), "main", &size, 0);
    FUZZ_CHECK(bytes && size > 0);
    auto* copy = new std::vector<unsigned char>(bytes, bytes + size);
    sqlite3_free(bytes);
    return copy;
  }();
  return *image;
}

// db_main becomes a private copy of image, on a new connection: one left on a
// corrupt image cannot always take another. The copy is made in a buffer kept for the
// whole run; a buffer allocated and freed per input cost more than the input itself.
bool Load(const std::vector<unsigned char>& image) {
  static unsigned char* const room = new unsigned char[kImageRoom];
  db_main.close();
  db_main.open(":memory:");
  if (image.size() > kImageRoom) return false;
  std::memcpy(room, image.data(), image.size());
  return sqlite3_deserialize(db_main.handle(), "main", room, image.size(), kImageRoom, 0) ==
         SQLITE_OK;
}

void CheckRecord(const PortRecord& r) {
  FUZZ_CHECK(r.parity >= 0 && r.parity <= 4);
  FUZZ_CHECK(r.databits >= 5 && r.databits <= 8);
  FUZZ_CHECK(r.stopbits >= 0 && r.stopbits <= 2);
  FUZZ_CHECK(r.readtimeout >= 0 && r.readtimeout <= 10000);
  FUZZ_CHECK(r.flowcontrol >= 0 && r.flowcontrol <= 6);
  FUZZ_CHECK(std::memchr(r.terminator, 0, sizeof r.terminator) != nullptr);
  FUZZ_CHECK(r.terminator[0] != '\0');
  FUZZ_CHECK(std::memchr(r.preffix, 0, sizeof r.preffix) != nullptr);
  FUZZ_CHECK(std::memchr(r.suffix, 0, sizeof r.suffix) != nullptr);
  FUZZ_CHECK(std::memchr(r.raw_device_name, 0, sizeof r.raw_device_name) != nullptr);
}

// What the start-up and a port's open read from the database.
void LoadEverything() {
  char dir[1024], file[1024], capture[16];
  GetProgram_SQLINI_like("APPGLOBALS", "LOGDIRNAME", dir, "C:\\SMX_LOG");
  GetProgram_SQLINI_like("APPGLOBALS", "LOGFILENAME", file, "SMX_LOG$COMPORT.TXT");
  GetProgram_SQLINI_like("APPGLOBALS", "KYBOARDFILTER", capture, "0");
  FUZZ_CHECK(std::memchr(dir, 0, sizeof dir) && std::memchr(file, 0, sizeof file));
  FUZZ_CHECK(std::memchr(capture, 0, sizeof capture));

  ProgramSettings settings;
  LoadProgramSettings(settings);
  LoadFilterSettings();
  LoadPrefixSuffix();
  std::vector<int> slots = LoadPortOpenRows();
  for (int slot : slots) FUZZ_CHECK(IsValidSlot(slot));

  std::vector<CommandRecord> sync;
  std::string what;
  int code = 0;
  if (ReadSyncCommandRows(sync, what, code)) {
    for (const CommandRecord& r : sync) {
      FUZZ_CHECK(r.name.size() < kCommandNameSize && r.text.size() < kCommandTextSize);
      if (SyncCommandRefusal(r).empty()) {
        const int64_t interval = SyncIntervalMs(r.count, r.unit);
        FUZZ_CHECK(interval >= kMinSyncIntervalMs && interval <= kMaxCommandIntervalMs);
        FUZZ_CHECK(SyncWaitTimeoutMs(interval) > 0);
      }
    }
  }

  slots.push_back(5);
  slots.push_back(kFirstKbdSlot);
  for (int slot : slots) {
    PortRecord record;
    loadCOMPortSettings(db_main, record, slot);
    CheckRecord(record);
    if (!IsComSlot(slot)) continue;
    std::vector<ManualCommandRecord> manual;
    if (ReadManualCommandRows(ManualCommandsQuery(slot).c_str(), manual, what, code)) {
      for (ManualCommandRecord& r : manual) {
        FUZZ_CHECK(r.name.size() < kCommandNameSize && r.text.size() < kCommandTextSize);
        const int delay = ClampCharDelay(r.char_delay);
        FUZZ_CHECK(delay >= 0 && delay <= kMaxCharDelayMs);
        (void)HotkeyValid(r.hotkey);
        (void)HotkeyModifiers(r.hotkey);
      }
    }
    std::vector<CommandRecord> automatic;
    if (ReadAutoCommandRows(AutoCommandsQuery(slot).c_str(), automatic, what, code)) {
      for (CommandRecord& r : automatic) {
        ClampAutoCommand(r);
        FUZZ_CHECK(r.count >= 1);
        FUZZ_CHECK(r.char_delay >= 0 && r.char_delay <= kMaxCharDelayMs);
        const int64_t interval = AutoIntervalMs(r.count, r.unit);
        FUZZ_CHECK(interval >= 1 && interval <= kMaxCommandIntervalMs);
      }
    }
  }

  // The loaded filters run on a record and stay within its buffer.
  constexpr size_t kCapacity = kDispatchRecordMax + 1;  // the dispatch's buffer
  constexpr size_t kCanary = 32;
  std::unique_ptr<char[]> record(new char[kCapacity + kCanary]);
  std::memset(record.get(), 'Z', kCapacity + kCanary);
  std::strcpy(record.get(), "ST,GS,+0012.50 kg\r\n");
  ApplyFilters(record.get(), kCapacity, 5);
  FUZZ_CHECK(std::memchr(record.get(), 0, kCapacity) != nullptr);
  for (size_t i = kCapacity; i < kCapacity + kCanary; ++i) FUZZ_CHECK(record[i] == 'Z');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool clock_fixed = (UseFixedClock(1), true);
  (void)clock_fixed;
  const std::vector<unsigned char>& pristine = Pristine();
  FuzzInput in(data, size);
  const uint8_t mode = in.Byte();
  SetKeyboardDevices({KeyboardDevice("\\\\?\\HID#VID_0C2E", "scanner")});

  if (mode & 1) {
    std::vector<unsigned char> image = pristine;
    for (size_t n = 0; n < kMaxPatches && in.left() > 0; ++n) {
      const size_t at = static_cast<size_t>(in.Word()) * image.size() / 65536;
      image[at] = in.Byte();
    }
    if (!Load(image)) return 0;
  } else {
    FUZZ_CHECK(Load(pristine));
    for (size_t n = 0; n < kMaxStatements && in.left() > 0; ++n) {
      const uint8_t kind = in.Byte();
      const Table& table = kTables[in.Byte() % kTableCount];
      const uint16_t number = in.Word();
      const std::string sql = Statement(kind, table, number, in.Until(0));
      sqlite3_exec(db_main.handle(), sql.c_str(), nullptr, nullptr, nullptr);
    }
  }
  if (mode & 2) {
    if (CheckDatabase(db_main).kind != DbHealth::kOk) return 0;
    std::string error;
    AddMissingTables(db_main, error);
    // Unless something was told, every table is there now (or a view of its name stands
    // in), and a second look finds nothing to make.
    if (error.empty()) {
      std::string again;
      FUZZ_CHECK(AddMissingTables(db_main, again).empty() && again.empty());
    }
  }
  LoadEverything();
  ClearErrorList();
  SetFilterSettings(FilterSettings());
  return 0;
}

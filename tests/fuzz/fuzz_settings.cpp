// The settings accessors with any text, on a configuration database in memory made from
// store/schema.sql: program settings (numbers and texts), INI-like values, port-open
// rows, filter numbers and a port's row, with names, values and keyboard-device names
// full of apostrophes, percent signs, underscores and bytes of any kind. What is stored
// reads back identically, every setter succeeds, nothing is shown to the user, and the
// six tables are still there afterwards.
//
// Input: operations, each an op byte, a number (4 bytes), texts up to a zero byte (the
// number of texts depends on the op). Op bit 7 repeats the first text to at least 16 KB,
// four times the longest fixed buffer of the program.
#include <cstring>
#include <string>
#include <vector>

#include "core/devicelist.h"
#include "core/globals.h"
#include "core/notify.h"
#include "core/portrecord.h"
#include "errors/errorlist.h"
#include "fuzz_support.h"
#include "store/dbaccess.h"
#include "store/dbhealth.h"
#include "store/portrows.h"
#include "store/settings.h"

#ifndef SMX_SOURCE_DIR
#error "SMX_SOURCE_DIR names the source tree (store/schema.sql)"
#endif

namespace {

constexpr size_t kMaxOperations = 6;
constexpr size_t kHugeText = 16 * 1024;

struct Shown : NotifySink {
  int lines = 0, boxes = 0;
  void StatusLine(const std::string&) override { ++lines; }
  int Box(const std::string&, const std::string&, unsigned) override {
    ++boxes;
    return 0;
  }
  void Balloon(const std::string&, const std::string&, unsigned, BalloonIcon) override {}
};

Shown* g_shown = nullptr;

// A refused write says so in one status line.
void ExpectOneLine() {
  FUZZ_CHECK(g_shown->lines == 1);
  g_shown->lines = 0;
}

Shown& Open() {
  static Shown* shown = [] {
    auto* s = new Shown;
    SetNotifySink(s);
    // The schema a damaged database is replaced with: the one a fresh installation ships.
    db_main.open(":memory:");
    db_main.execDML(DatabaseSchema());
    g_shown = s;
    return s;
  }();
  return *shown;
}

int32_t Number(FuzzInput& in) {
  const uint32_t low = in.Word();
  return static_cast<int32_t>(low | (static_cast<uint32_t>(in.Word()) << 16));
}

std::string Text(FuzzInput& in, bool huge) {
  std::string text = in.Until(0);
  if (huge && !text.empty())
    while (text.size() < kHugeText) text += text;
  return text;
}

int Scalar(const std::string& sql) { return db_main.execScalar(sql.c_str(), -99); }

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The program's text settings are read into buffers of 1024; the test's buffer is made
// big enough for the whole text, so the read-back must be the text itself.
std::string ReadProgramText(int type) {
  std::vector<char> buffer(kHugeText * 2 + 2, 'x');
  const int length = GetProgramStringSetting(type, "settdatas1", buffer.data(), buffer.size());
  FUZZ_CHECK(length >= 0);
  FUZZ_CHECK(static_cast<size_t>(length) == std::strlen(buffer.data()));
  return std::string(buffer.data(), static_cast<size_t>(length));
}

void ProgramText(int32_t number, const std::string& text) {
  // Type 5 holds the port-open rows, which other operations read by their own rules.
  const int type = number == kSetPortOpen ? 6 : number;
  FUZZ_CHECK(SetProgramStringSetting(type, "settdatas1", text.c_str()));
  FUZZ_CHECK(ReadProgramText(type) == text);
  FUZZ_CHECK(Scalar("select count(*) from SMX_SETTINGS where setttype = " + std::to_string(type)) ==
             1);
}

void ProgramInt(int32_t number, int32_t value) {
  const int type = static_cast<int8_t>(number & 0xff);
  if (type == kSetPortOpen) return;
  FUZZ_CHECK(SetProgramIntSetting(type, value));
  int read = 0;
  SMX_GetIntProgramSetting(type, "settdatai1", read, -12345);
  if (type == kSetReadModeGlobal && value < 0)
    FUZZ_CHECK(read == -12345);
  else
    FUZZ_CHECK(read == value);
}

void IniValue(const std::string& group, const std::string& key, const std::string& value) {
  FUZZ_CHECK(SetProgram_SQLINI_like(group.c_str(), key.c_str(), value.c_str()));
  std::vector<char> buffer(kHugeText * 2 + 2, 'x');
  // Group and key are found in any letter case.
  FUZZ_CHECK(GetProgram_SQLINI_like(Lower(group).c_str(), Upper(key).c_str(), buffer.data(),
                                    buffer.size(), "<default>") == 1);
  FUZZ_CHECK(std::string(buffer.data()) == value);
}

// Keyboard device 1 (slot 257) is named name; COM slots go by number.
void PortOpen(int32_t number, const std::string& name) {
  SetKeyboardDevices({KeyboardDevice(name, "fuzzed device")});
  const bool keyboard = number & 1;
  const int slot = keyboard ? kFirstKbdSlot : 1 + (static_cast<uint32_t>(number) >> 1) % kLastComSlot;
  const bool stored = static_cast<bool>(SetPortOpenSetting(slot, 1));
  auto listed = [slot] {
    for (int s : LoadPortOpenRows())
      if (s == slot) return true;
    return false;
  };
  if (keyboard && name.empty()) {
    FUZZ_CHECK(!stored);  // a device without a name has no row
    ExpectOneLine();
    FUZZ_CHECK(!listed());
    return;
  }
  FUZZ_CHECK(stored);
  FUZZ_CHECK(listed());
  FUZZ_CHECK(SetPortOpenSetting(slot, 0));
  FUZZ_CHECK(!listed());
}

void FilterNumber(int32_t number, int32_t value, const std::string& name) {
  SetKeyboardDevices({KeyboardDevice(name, "fuzzed device")});
  const int filtertype = static_cast<int8_t>(number & 0xff);
  const int choice = (static_cast<uint32_t>(number) >> 8) % 4;
  const int slot = choice == 0 ? 0 : choice == 1 ? 1 + (value & 0xff) : kFirstKbdSlot;
  if (choice == 3) {
    // A program-wide value: 0 is stored as no row.
    FUZZ_CHECK(SetGlobalFilterSetting(filtertype, value));
    const std::string where = " from SMX_COM_PORT_FILTERS where comport = 0 and filtertype = " +
                              std::to_string(filtertype);
    FUZZ_CHECK(Scalar("select count(*)" + where) == (value != 0 ? 1 : 0));
    if (value != 0) FUZZ_CHECK(Scalar("select filterdatai1" + where) == value);
    return;
  }
  const bool stored = static_cast<bool>(SetDBIntSetting(filtertype, slot, value));
  if (slot == kFirstKbdSlot && name.empty()) {
    FUZZ_CHECK(!stored);
    ExpectOneLine();
    return;
  }
  FUZZ_CHECK(stored);
  FUZZ_CHECK(SMX_GetIntDatabaseSetting(1, filtertype, slot) == (value >= 0 ? value : -1));
}

// A port's row: the terminator and the line settings come back as saved, a keyboard
// device's row under its raw name.
void PortRow(int32_t number, const std::string& terminator, const std::string& name) {
  SetKeyboardDevices({KeyboardDevice(name, "fuzzed device")});
  const bool keyboard = (number & 1) && !name.empty();
  PortRecord r;
  r.idx = keyboard ? kFirstKbdSlot : 1 + (static_cast<uint32_t>(number) >> 1) % kLastComSlot;
  r.baud = number;
  r.parity = (number >> 3) & 7;
  r.databits = (number >> 6) & 15;
  r.readtimeout = number >> 10;
  CopyText(r.terminator, terminator);
  if (keyboard) CopyText(r.raw_device_name, name);
  ValidatePortRecord(r);
  FUZZ_CHECK(SaveComPortSetting(r, 1));
  PortRecord back;
  FUZZ_CHECK(loadCOMPortSettings(db_main, back, r.idx));
  FUZZ_CHECK(std::strcmp(back.terminator, r.terminator) == 0);
  FUZZ_CHECK(back.baud == r.baud && back.parity == r.parity && back.databits == r.databits);
  FUZZ_CHECK(back.readtimeout == r.readtimeout);
  FUZZ_CHECK(std::strcmp(back.raw_device_name, r.raw_device_name) == 0);
  char buffer[sizeof r.terminator] = "";
  FUZZ_CHECK(COMPort_GetStringDatabaseSetting(r.idx, "terminator", buffer, sizeof buffer) ==
             static_cast<int>(std::strlen(r.terminator)));
  FUZZ_CHECK(std::strcmp(buffer, r.terminator) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Shown& shown = Open();
  for (const char* table : {"SMX_SETTINGS", "SMX_COM_PORTS", "SMX_COM_PORT_FILTERS",
                            "SMX_COMMANDS", "SMX_SYNCCOMMANDS", "SMX_INI_LIKE"})
    db_main.execDML((std::string("delete from ") + table).c_str());
  ClearErrorList();
  read_mode_global = 0;
  shown.lines = shown.boxes = 0;

  FuzzInput in(data, size);
  for (size_t n = 0; n < kMaxOperations && in.left() > 0; ++n) {
    const uint8_t op = in.Byte();
    const bool huge = op & 0x80;
    const int32_t number = Number(in);
    switch (op % 6) {
      case 0: ProgramText(number, Text(in, huge)); break;
      case 1: ProgramInt(number, static_cast<int32_t>(number ^ 0x5a5a5a5a)); break;
      case 2: {
        const std::string group = Text(in, huge);
        const std::string key = in.Until(0);
        IniValue(group, key, in.Until(0));
        break;
      }
      case 3: PortOpen(number, Text(in, huge)); break;
      case 4: FilterNumber(number, static_cast<int32_t>(number) >> 4, Text(in, huge)); break;
      default: {
        const std::string terminator = in.Until(0);
        PortRow(number, terminator, Text(in, huge));
        break;
      }
    }
    FUZZ_CHECK(shown.boxes == 0);
    FUZZ_CHECK(shown.lines == 0);
    FUZZ_CHECK(ErrorListSnapshot().empty());
  }
  FUZZ_CHECK(Scalar("select count(*) from sqlite_master where type = 'table' and name like "
                    "'SMX_%'") == 6);
  SetKeyboardDevices({});
  return 0;
}

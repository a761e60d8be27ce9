/*
 * Holds the pure logic behind device commands: decoding hotkey values, turning counts and units
 * into clamped millisecond intervals, checking automatic and synchronized records, and building
 * and running the SQL of the two command tables on db_main. It also formats the texts of the
 * command menu, the creation wizard and the editor list, and runs the loops of the automatic and
 * synchronized command threads. The thread loops never touch the operating system themselves:
 * every wait, sleep, clock reading and send goes through a CommandClock, so the same loop runs on
 * any clock that implements it. Writes take LockMainWrites for the length of their execDML call.
 */
#include "commands/commands.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "core/messages.h"
#include "core/notify.h"
#include "core/text.h"
#include "store/dbaccess.h"

namespace {

// Formats into a 2048-byte stack buffer; vsnprintf truncates longer output and still ends it with
// a NUL, so the result holds at most 2047 characters. The attribute lets the compiler check
// arguments against the format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// A null text becomes empty, and at most size - 1 bytes are kept, the room a C buffer of size
// bytes leaves beside its terminator: with size 128 a 200-byte name keeps 127.
std::string Cut(const char* text, size_t size) {
  std::string s = text ? text : "";
  if (s.size() > size - 1) s.resize(size - 1);
  return s;
}

// Index 0..3 past first_unit selects ms, s, min or h; anything else counts as seconds. Example:
// unit 3 with first_unit 1 gives index 2, a factor of 60000.
int64_t UnitFactor(int unit, int first_unit) {
  static const int64_t kFactors[] = {1, 1000, 60000, 3600000};
  const int64_t i = static_cast<int64_t>(unit) - first_unit;
  return i >= 0 && i < 4 ? kFactors[i] : 1000;
}

// The product is taken in 64 bits, so 1000 hours (3.6e9 ms) does not wrap; it is clamped to
// kMaxCommandIntervalMs. A count of 0 or below gives 0 or less and becomes 1 ms.
int64_t IntervalMs(int count, int unit, int first_unit) {
  const int64_t ms = static_cast<int64_t>(count) * UnitFactor(unit, first_unit);
  return std::max<int64_t>(1, std::min(ms, kMaxCommandIntervalMs));
}

// Only a return of 0 counts as failure and is logged; the thread goes on either way.
void SendAutoCommand(const CommandRecord& record, CommandClock& clock) {
  if (clock.Send(record) == 0) StatusLog("Auto Command Write Failed, Timeout - port busy...");
}

}  // namespace

// ------------------------------------------------------------ hotkeys

bool HotkeyValid(int hotkey) {
  // The low byte is the key and the second byte the modifiers, so values 32..90 are keys from
  // space to Z with no modifier. Example: 65 (A alone) is refused, 577 (0x241, Ctrl+A) and 112 (a
  // key outside 32..90, no modifier) pass.
  const int vk = HotkeyVirtualKey(hotkey);
  const int flags = HotkeyFlags(hotkey);
  if (vk == 0 && flags == 0) return false;
  return !(hotkey >= 32 && hotkey <= 90);
}

// Bits above the second byte are ignored by both accessors.
int HotkeyVirtualKey(int hotkey) { return hotkey & 0xFF; }
int HotkeyFlags(int hotkey) { return (hotkey >> 8) & 0xFF; }

// The control's bits (Shift 1, Ctrl 2, Alt 4) and RegisterHotKey's (Alt 1, Ctrl 2, Shift 4) put
// Shift and Alt in swapped places. Example: flags 1 (Shift) give 4; flags 5 (Alt+Shift) give 5.
unsigned HotkeyModifiers(int hotkey) {
  const int flags = HotkeyFlags(hotkey);
  unsigned mods = 0;
  if (flags & kHotkeyAlt) mods |= kModAlt;
  if (flags & kHotkeyCtrl) mods |= kModControl;
  if (flags & kHotkeyShift) mods |= kModShift;
  return mods;
}

std::string HotkeyAtomName(int n) { return Format("SerimuxHotkeyCmd%d", n); }

// ------------------------------------------------------------ intervals

int64_t AutoIntervalMs(int count, int unit) { return IntervalMs(count, unit, 1); }
// Automatic records store units from 1, synchronized ones from 0: unit 1 means seconds here but
// milliseconds in AutoIntervalMs.
int64_t SyncIntervalMs(int count, int unit) { return IntervalMs(count, unit, 0); }
// The 20 ms taken off are spent again by FireSyncCommand before it releases the sends, so 1000
// waits 980. Shorter intervals, which SyncCommandProblem refuses anyway, are waited whole.
int64_t SyncWaitTimeoutMs(int64_t interval_ms) {
  return interval_ms >= kMinSyncIntervalMs ? interval_ms - 20 : interval_ms;
}

// Example: -5 becomes 0, 5000 becomes 2000.
int ClampCharDelay(int delay_ms) { return std::max(0, std::min(delay_ms, kMaxCharDelayMs)); }

// Each change adds a " ...;" piece and the last semicolon is dropped. Example: count 0 and delay
// 3000 on COM3 give "Auto command X on COM3: interval count 0 taken as 1; character delay 3000 ms
// taken as 2000 ms". The unit is not checked here; IntervalMs treats unknown units as seconds.
std::string ClampAutoCommand(CommandRecord& record) {
  std::string changed;
  if (record.count < 1) {
    changed += Format(" interval count %d taken as 1;", record.count);
    record.count = 1;
  }
  const int delay = ClampCharDelay(record.char_delay);
  if (delay != record.char_delay) {
    changed += Format(" character delay %d ms taken as %d ms;", record.char_delay, delay);
    record.char_delay = delay;
  }
  if (changed.empty()) return "";
  changed.pop_back();
  return "Auto command " + record.name + " on COM" + std::to_string(record.port) + ":" + changed;
}

std::string SyncCommandRefusal(const CommandRecord& record) {
  const std::string problem = SyncCommandProblem(record);
  if (problem.empty()) return "";
  return "Synchronized command (" + TrimText(record.text) + ") not started: " + problem;
}

// The name holds the port list, and one starting with '0' skips the port check. Otherwise each
// comma-separated item is trimmed and must be a whole number within kFirstComSlot..kLastComSlot.
// Empty items are refused, so "3,,4" fails on "" and "3, 7x" fails on "7x"; an empty name yields
// no items and ends with "no port listed.".
std::string SyncCommandProblem(const CommandRecord& record) {
  if (record.name.empty() || record.name[0] != '0') {
    std::stringstream in(record.name);
    int listed = 0;
    for (std::string item; std::getline(in, item, ',');) {
      const std::string port = TrimText(item);
      char* end = nullptr;
      const long slot = strtol(port.c_str(), &end, 10);
      if (port.empty() || *end != '\0' || slot < kFirstComSlot || slot > kLastComSlot)
        return "port \"" + port + "\" is not a COM port 1..256.";
      ++listed;
    }
    if (listed == 0) return "no port listed.";
  }
  if (record.count < 1) return Format("interval count %d is below 1.", record.count);
  // The check runs on the clamped interval: count 20 with unit 0 gives 20 ms and is refused, while
  // count 1 with unit 1 gives 1000 ms and passes.
  if (SyncIntervalMs(record.count, record.unit) < kMinSyncIntervalMs)
    return "the interval must be at least 21 ms.";
  return "";
}

// ------------------------------------------------------------ SQL

std::string ManualCommandsQuery(int slot) {
  // The column order is the one ReadManualCommandRows reads by index 0..6.
  return Format(
      "Select cmdName,cmdCommand,cmdHotkey,cmdPort,cmdCharDelay,cmdAppndCRFLF,SORT from "
      "SMX_COMMANDS where cmdType = 1 and cmdPort=%d order by sort",
      slot);
}

std::string AutoCommandsQuery(int slot) {
  // The literal 0 holds column 2, so name, text and port sit where they do in the manual query.
  return Format(
      "Select cmdName,cmdCommand,0, cmdPort, cmdAutoValue,cmdAutoUnit,cmdCharDelay,cmdAppndCRFLF,"
      "SORT from SMX_COMMANDS where cmdType = 2 and cmdPort=%d order by sort",
      slot);
}

// Within one cmdType the sort value picks the row.
std::string DeleteCommandSql(int type, int sort) {
  return Format("Delete from SMX_COMMANDS Where cmdType=%d and sort =%d", type, sort);
}

std::string InsertCommandSql(const std::string& name, const std::string& text, int hotkey,
                             int port, int type, int auto_value, int auto_unit, int char_delay,
                             int append_crlf, int sort) {
  // %q doubles every apostrophe inside the quoted texts; a null result from sqlite3_mprintf makes
  // the whole statement "".
  SqlText values(sqlite3_mprintf("'%q','%q',%d,%d,%d,%d,%d,%d,%d,%d", name.c_str(), text.c_str(),
                                 hotkey, port, type, auto_value, auto_unit, char_delay,
                                 append_crlf, sort));
  if (!values) return "";
  return std::string(
             "insert into SMX_COMMANDS(cmdName,cmdCommand,cmdHotkey,cmdPort,cmdType,cmdAutoValue,"
             "cmdAutoUnit,cmdCharDelay, cmdAppndCRFLF, sort) values(") +
         values.c_str() + ")";
}

std::string InsertSyncCommandSql(const CommandRecord& record, int position) {
  // A synchronized row stores its port list as cmdName, with fixed hotkey -1, port 0, type 2,
  // delay 0 and CR LF 0; position becomes sort, the order kSyncCommandsQuery returns.
  SqlText sql(sqlite3_mprintf(
      "insert into SMX_SYNCCOMMANDS(cmdName,cmdCommand,cmdHotkey,cmdPort,cmdType,cmdAutoValue,"
      "cmdAutoUnit,cmdCharDelay, cmdAppndCRFLF, sort) values('%q','%q',%d,%d,%d,%d,%d,%d,%d,%d)",
      record.name.c_str(), record.text.c_str(), -1, 0, 2, record.count, record.unit, 0, 0,
      position));
  return sql ? sql.c_str() : "";
}

namespace {
// Runs sql on the main connection and reads every row with read_row; a database
// error gives its message and code instead.
template <typename Record, typename ReadRow>
bool ReadCommandRows(const char* sql, std::vector<Record>& rows, std::string& what, int& code,
                     ReadRow read_row) {
  // Rows are appended to whatever rows already holds, and rows read before a database error stay
  // there.
  try {
    CppSQLite3Query q = db_main.execQuery(sql);
    for (; !q.eof(); q.nextRow()) {
      Record r;
      r.name = Cut(q.getStringField(0), kCommandNameSize);
      r.text = Cut(q.getStringField(1), kCommandTextSize);
      // Columns 0 and 1 are always name and text, cut to 127 and 1023 bytes; read_row fills the
      // rest from its own query's columns.
      read_row(q, r);
      rows.push_back(r);
    }
    return true;
  } catch (CppSQLite3Exception& e) {
    what = e.errorMessage();
    code = e.errorCode();
    return false;
  }
}
}  // namespace

bool ReadManualCommandRows(const char* sql, std::vector<ManualCommandRecord>& rows,
                           std::string& what, int& code) {
  return ReadCommandRows(sql, rows, what, code, [](CppSQLite3Query& q, ManualCommandRecord& r) {
    r.hotkey = q.getIntField(2);
    r.port = q.getIntField(3);
    r.char_delay = q.getIntField(4);
    r.append_crlf = q.getIntField(5);
    r.sort = q.getIntField(6);
  });
}

bool ReadAutoCommandRows(const char* sql, std::vector<CommandRecord>& rows, std::string& what,
                         int& code) {
  // Column 2, the literal 0, is skipped, so hotkey is not read into these records.
  return ReadCommandRows(sql, rows, what, code, [](CppSQLite3Query& q, CommandRecord& r) {
    r.port = q.getIntField(3);
    r.count = q.getIntField(4);
    r.unit = q.getIntField(5);
    r.char_delay = q.getIntField(6);
    r.append_crlf = q.getIntField(7);
    r.sort = q.getIntField(8);
  });
}

// This query has no port, delay or CR LF columns; those fields keep their defaults of 0.
bool ReadSyncCommandRows(std::vector<CommandRecord>& rows, std::string& what, int& code) {
  return ReadCommandRows(kSyncCommandsQuery, rows, what, code,
                         [](CppSQLite3Query& q, CommandRecord& r) {
                           r.count = q.getIntField(2);
                           r.unit = q.getIntField(3);
                           r.sort = q.getIntField(4);
                         });
}

// The write lock is held only during execDML; -1 comes only from a caught database exception.
int ExecuteCommandSql(const std::string& sql, std::string& error) {
  try {
    const auto writes = LockMainWrites();
    return db_main.execDML(sql.c_str());
  } catch (CppSQLite3Exception& e) {
    error = e.errorMessage();
    return -1;
  }
}

// A negative row count, a database exception and any other exception each log their own text, and
// all three return false.
bool DeleteCommandRow(int type, int sort) {
  try {
    const auto writes = LockMainWrites();
    if (db_main.execDML(DeleteCommandSql(type, sort).c_str()) >= 0) return true;
    StatusLog(kErrCommandDelete.text);
  } catch (CppSQLite3Exception& e) {
    StatusLog(WithDetail(kErrCommandDelete, e.errorMessage()).c_str());
  } catch (...) {
    StatusLog(kErrCommandDeleteCaught.text);
  }
  return false;
}

std::string SqlFailedText(const char* function, const std::string& what, int code) {
  return Format("%s - SQL statement failed %s - err code: %d", function, what.c_str(), code);
}

// ------------------------------------------------------------ texts

std::string HotkeyMenuText(int hotkey, const std::string& key_name) {
  // The flag bits add up to the index: 6 (Ctrl 2 + Alt 4) gives " Ctrl + Alt + %s". Flags 0 or
  // above 7 print the raw bytes, as " [0 -112]".
  static const char* const kByFlags[] = {nullptr,
                                         " Shift + %s",
                                         " Ctrl + %s",
                                         " Ctrl + Shift + %s",
                                         " Alt + %s",
                                         " Alt + Shift + %s",
                                         " Ctrl + Alt + %s",
                                         " Ctrl + Alt + Shift + %s"};
  const int flags = HotkeyFlags(hotkey);
  if (flags >= 1 && flags <= 7) return Format(kByFlags[flags], key_name.c_str());
  return Format(" [%d -%d]", flags, HotkeyVirtualKey(hotkey));
}

// When any manual command exists the menu always has 11 items: the first 11 commands enabled,
// later slots "Not Defined" and left disabled. Commands past the eleventh get no item, and an
// empty key_name gives an empty key text.
std::vector<CommandMenuItem> CommandMenuItems(const std::vector<ManualCommandRecord>& manual,
                                              const std::function<std::string(int vk)>& key_name) {
  std::vector<CommandMenuItem> items;
  if (manual.empty()) return items;
  for (int k = 0; k < kCommandMenuItems; ++k) {
    CommandMenuItem item;
    item.id = kCommandMenuFirst + k;
    if (k < static_cast<int>(manual.size())) {
      const ManualCommandRecord& m = manual[k];
      const std::string keys =
          HotkeyMenuText(m.hotkey, key_name ? key_name(HotkeyVirtualKey(m.hotkey)) : "");
      item.text = Format("Manual command%d [%s]%s on COM%d", k + 1, m.name.c_str(), keys.c_str(),
                         m.port);
      item.enabled = true;
    } else {
      item.text = Format("Command %d (Not Defined)", k + 1);
    }
    items.push_back(item);
  }
  return items;
}

std::string InvalidManualIndexText(int position, size_t size) {
  return Format("Execute Manual Command Failed! Invalid index at %d of %d", position + 1,
                static_cast<int>(size));
}

const char* UnitName(int zero_based_unit) {
  static const char* const kNames[] = {"Milliseconds", "Seconds", "Minutes", "Hours"};
  return zero_based_unit >= 0 && zero_based_unit < 4 ? kNames[zero_based_unit]
                                                     : "Error ? Unit unknown";
}

std::string SyncListEntry(const CommandRecord& record) {
  return Format("Command(%s), Interval: %d %s, Ports: %s", TrimText(record.text).c_str(),
                record.count, UnitName(record.unit), record.name.c_str());
}

// Without a leading '0', atoi reads each item's leading number, so "4x" counts as 4; items
// IsComSlot rejects or whose port is not active are skipped.
std::vector<int> SyncTargets(const std::string& port_list, const std::vector<int>& listed_com,
                             const std::function<bool(int slot)>& active) {
  std::vector<int> targets;
  if (!port_list.empty() && port_list[0] == '0') {
    for (int slot : listed_com)
      if (active(slot)) targets.push_back(slot);
    return targets;
  }
  std::stringstream in(port_list);
  for (std::string item; std::getline(in, item, ',');) {
    const int slot = atoi(item.c_str());
    if (IsComSlot(slot) && active(slot)) targets.push_back(slot);
  }
  return targets;
}

// ------------------------------------------------------------ wizard and editor

int CharDelayFromText(const std::string& text) {
  // strtod reads the leading number ("12.9ms" gives 12) and gives 0 when there is none. fabs turns
  // "-150" into 150.
  const double typed = std::fabs(strtod(text.c_str(), nullptr));
  if (!(typed < kMaxCharDelayMs)) return kMaxCharDelayMs;  // NaN and large values too
  return static_cast<int>(typed);
}

std::string WizardStep3Message(const WizardFields& fields) {
  // A manual command needs a nonzero key byte, so a value with modifiers only, such as 0x200,
  // keeps the wizard here.
  if (fields.automatic && fields.count <= 0)
    return "Please enter timer interval. This is required for automaticaly triggered commands";
  if (!fields.automatic && (fields.hotkey <= 0 || HotkeyVirtualKey(fields.hotkey) == 0))
    return "Please Select Hotkey combination. This is required for manually triggered commands";
  return "";
}

std::string WizardSummary(const WizardFields& fields) {
  std::string s = Format("Command name: %s\nSend to COM Port: COM%d\n", fields.name.c_str(),
                         fields.port);
  if (!fields.automatic) {
    s += "Command Type: Manual\nActivated by Hotkey: ";
    const int flags = HotkeyFlags(fields.hotkey);
    if (flags & kHotkeyCtrl) s += "Control + ";
    if (flags & kHotkeyAlt) s += "Alt + ";
    if (flags & kHotkeyShift) s += "Shift + ";
    s += Format("Virtual Key Code: [%d ]", HotkeyVirtualKey(fields.hotkey));
  } else {
    static const char* const kUnits[] = {" Milliseconds", " Seconds", " Minutes", " Hours"};
    s += "Command Type: Automatic - Timer activated:\nSend command every:";
    s += Format(" %d", fields.count);
    // Automatic units are stored 1..4, hence kUnits[unit - 1].
    s += fields.unit >= 1 && fields.unit <= 4 ? kUnits[fields.unit - 1] : "## ERROR ##";
  }
  s += "\nCommand: " + fields.text;
  return s;
}

std::string WizardTitle(int step) {
  return Format("Serial Command Creation Wizard - Step %d of 5", step);
}

std::vector<std::string> WizardPortChoices(const std::vector<int>& listed_com,
                                           const std::function<int(int slot)>& port_state) {
  std::vector<std::string> choices;
  for (int slot : listed_com) {
    const int state = port_state(slot);
    // Only slots whose state is exactly 1 or 10 are offered, in listed_com order.
    if (state == 1 || state == 10) choices.push_back(Format("COM%d", slot));
  }
  return choices;
}

std::vector<std::string> EditorListEntries(const std::vector<ManualCommandRecord>& manual,
                                           const std::vector<CommandRecord>& automatic) {
  // With n manual commands the header is entry 0, names take 1..n, the blank is n + 1 and the
  // automatic header n + 2; SelectEditorEntry depends on this layout.
  std::vector<std::string> entries = {"---- Manual Command List: "};
  for (const ManualCommandRecord& m : manual) entries.push_back("+ " + m.name);
  entries.push_back("");
  entries.push_back("---- Automatic Command List: ");
  for (const CommandRecord& a : automatic) entries.push_back("+ " + a.name);
  return entries;
}

// Example with 3 manual commands: positions 1..3 select manual 0..2, 4 and 5 select nothing, 6
// selects automatic 0. The automatic index is not checked against the number of automatic
// commands.
EditorSelection SelectEditorEntry(int position, size_t manual_count) {
  const int header = static_cast<int>(manual_count) + 2;  // the automatic header's position
  EditorSelection sel;
  if (position >= 1 && position <= static_cast<int>(manual_count)) {
    sel.kind = kManualCommand;
    sel.index = position - 1;
  } else if (position > header) {
    sel.kind = kAutoCommand;
    sel.index = position - header - 1;
  }
  return sel;
}

std::string EditorDefaultName(int kind, int position, const std::string& typed) {
  const std::string name = TrimText(typed);
  // A typed name is trimmed and cut to 127 bytes; only an empty one gets the numbered default.
  if (!name.empty()) return name.substr(0, kCommandNameSize - 1);
  return Format(kind == kManualCommand ? "Manual command %d" : "Auto_Timer command %d", position);
}

// ------------------------------------------------------------ command threads

void RunAutoCommand(CommandRecord record, CommandClock& clock) {
  using S = CommandSignal;
  // While running, the thread waits one interval for exit, pause or stop, and a time-out sends.
  // Paused, it waits without a time-out, and only there a reload replaces the record and its
  // interval.
  long interval = static_cast<long>(AutoIntervalMs(record.count, record.unit));
  while (!clock.ShuttingDown()) {
    const S w = clock.Wait({S::kExit, S::kPause, S::kStop}, interval);
    if (w == S::kTimeout) {
      // A port that is no longer active ends the thread instead of skipping the send.
      if (!clock.PortActive(record.port)) return;
      SendAutoCommand(record, clock);
    } else if (w == S::kPause) {
      for (bool paused = true; paused;) {
        switch (clock.Wait({S::kExit, S::kResume, S::kSendNow, S::kStop, S::kReload}, -1)) {
          case S::kResume:
            // The next send comes one full interval after this second.
            clock.Sleep(1000);
            paused = false;
            break;
          case S::kSendNow:
            SendAutoCommand(record, clock);
            break;
          case S::kStop:
            StatusLog("stop auto command thread ...");
            return;
          case S::kReload:
            record = clock.TakeExchange();
            interval = static_cast<long>(AutoIntervalMs(record.count, record.unit));
            break;
          default:  // exit, or the wait failed
            return;
        }
      }
    } else {
      return;  // exit, stop, or the wait failed
    }
  }
}

void FireSyncCommand(const CommandRecord& record, long interval_ms, CommandClock& clock) {
  // t0 is taken before preparation, and the go event is reset first so prepared sends wait for
  // ReleaseGo. Each slot's bytes are cut to 4096.
  const long t0 = clock.Now();
  clock.ResetGo();
  for (int slot : clock.SyncTargetsOf(record)) {
    std::string bytes = clock.SyncBytes(slot, record.text);
    if (bytes.size() > kSyncSendDataSize) bytes.resize(kSyncSendDataSize);
    clock.PrepareSyncSend(slot, bytes);
  }
  // Release is padded to t0 + 20, matching the 20 ms SyncWaitTimeoutMs took off: a 980 ms wait
  // plus 20 ms gives one 1000 ms period. Preparation longer than 20 ms releases at once.
  if (interval_ms > 20) {
    const long left = t0 + 20 - clock.Now();
    if (left > 0) clock.Sleep(left);
  }
  clock.ReleaseGo();
}

void RunSyncCommand(const CommandRecord& record, CommandClock& clock) {
  using S = CommandSignal;
  // Interval and wait are fixed for the thread's life; a synchronized thread has no reload.
  const long interval = static_cast<long>(SyncIntervalMs(record.count, record.unit));
  const long timeout = static_cast<long>(SyncWaitTimeoutMs(interval));
  while (!clock.ShuttingDown()) {
    // While running, kSpare only restarts the wait and any other signal, kResume included, ends
    // the thread. Paused, resume sleeps one second and runs on, spare logs and ends, and anything
    // else ends.
    const S w = clock.Wait({S::kExit, S::kPause, S::kResume, S::kStop, S::kSpare}, timeout);
    if (w == S::kTimeout) {
      FireSyncCommand(record, interval, clock);
    } else if (w == S::kPause) {
      const S p = clock.Wait({S::kExit, S::kResume, S::kStop, S::kSpare}, -1);
      if (p == S::kResume) {
        clock.Sleep(1000);
        continue;
      }
      if (p == S::kSpare) StatusLog("stop auto command thread ...");
      return;
    } else if (w != S::kSpare) {
      return;  // exit, resume, stop, or the wait failed
    }
  }
}

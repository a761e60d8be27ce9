#include "store/portrows.h"

#include <cstdio>
#include <cstring>

#include "core/globals.h"
#include "core/messages.h"
#include "core/notify.h"
#include "core/text.h"
#include "errors/errorlist.h"
#include "store/dbaccess.h"
#include "store/settings.h"

namespace {
constexpr const char* kTimeoutTerminator = "TIMEOUT     '";  // the parser stops at the apostrophe
constexpr const char* kErrNoStatement = "Error allocating memory for port update statement!";

constexpr const char* kPortColumns =
    "select inbuffer,outbuffer,baud,databits,stopbits,parity,flowcontrol,readtimeout,terminator,"
    "useoverlapped,setcts,setrts,inouteventsenabled,statuseventsenabled,preffix,suffix, "
    "enabled_mode_keyboard, enabled_mode_file, enabled_mode_odbc, enabled_mode_dde, "
    "raw_device_name from SMX_COM_PORTS %s";

constexpr const char* kInsertColumns =
    "idx, active,inbuffer,outbuffer,baud,databits,stopbits,parity,flowcontrol,readtimeout, "
    "useoverlapped,setcts,setrts,inouteventsenabled,statuseventsenabled, "
    "enabled_mode_keyboard,enabled_mode_file,enabled_mode_odbc,enabled_mode_dde, terminator, "
    "raw_device_name";

struct OutputFlag {
  int PortRecord::*field;
  const char* column;
};

// The output flag that the global read mode selects.
OutputFlag ReadModeFlag(int read_mode) {
  switch (read_mode) {
    case 1:
      return {&PortRecord::enabled_mode_file, "enabled_mode_file"};
    case 2:
      return {&PortRecord::enabled_mode_dde, "enabled_mode_dde"};
    case 5:
      return {&PortRecord::enabled_mode_odbc, "enabled_mode_odbc"};
    default:
      return {&PortRecord::enabled_mode_keyboard, "enabled_mode_keyboard"};
  }
}

// A record that would deliver nowhere delivers as keystrokes.
void EnsureSomeOutput(PortRecord& r) {
  if (!r.enabled_mode_keyboard && !r.enabled_mode_file && !r.enabled_mode_odbc &&
      !r.enabled_mode_dde)
    r.enabled_mode_keyboard = 1;
}

bool IsBlank(const char* text) {
  for (; *text; ++text)
    if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n') return false;
  return true;
}
}  // namespace

void ValidatePortRecord(PortRecord& r) {
  if (r.parity < 0 || r.parity > 4) r.parity = 0;
  if (r.databits < 5 || r.databits > 8) r.databits = 8;
  if (r.stopbits < 0 || r.stopbits > 2) r.stopbits = 0;
  if (IsBlank(r.terminator)) CopyText(r.terminator, kTimeoutTerminator);
  if (strstr(r.terminator, "TIMEOUT") && r.readtimeout == 0) r.readtimeout = 500;
  if (r.readtimeout < 0 || r.readtimeout > 10000) r.readtimeout = 10000;
  if (r.flowcontrol < 0 || r.flowcontrol > 6) r.flowcontrol = 0;
  if (r.flowcontrol > 1) r.setcts = r.setrts = 0;
  if (r.idx > kLastComSlot && strlen(r.raw_device_name) < 4)
    CopyText(r.raw_device_name, GetRawDeviceNameAtIndex(r.idx));
}

Result loadCOMPortSettings(CppSQLite3DB& db, PortRecord& record, int slot) {
  const char* kFn = kLoadPortRowsCaption;
  // Every stored field starts at its NULL value, so a missing row or a failed read
  // leaves a usable record; the log templates belong to the dispatch and stay.
  {
    PortRecord fresh;
    CopyText(fresh.logdirname, record.logdirname);
    CopyText(fresh.logfilename, record.logfilename);
    record = fresh;
  }
  PortRecord& r = record;
  r.useoverlapped = 1;  // the reader always reads overlapped, whatever the row says
  r.idx = slot;
  try {
    // Never cut to a buffer: a cut inside a long quoted device name is broken SQL.
    SqlText selector(slot > kLastComSlot ? sqlite3_mprintf("WHERE raw_device_name = '%q' COLLATE NOCASE",
                                                           GetRawDeviceNameAtIndex(slot).c_str())
                                         : sqlite3_mprintf("WHERE idx = %d", slot));
    if (!selector) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Cannot allocate memory");
    SqlText sql(sqlite3_mprintf(kPortColumns, selector.c_str()));
    if (!sql) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Cannot allocate memory");

    // Past the last row every column reads as NULL: no row loads as all defaults.
    CppSQLite3Query q = db.execQuery(sql.c_str());
    r.inbuffer = q.getIntField("inbuffer", 0);
    r.outbuffer = q.getIntField("outbuffer", 0);
    r.baud = q.getIntField("baud", 9600);
    r.databits = q.getIntField("databits", 8);
    r.stopbits = q.getIntField("stopbits", 0);
    r.parity = q.getIntField("parity", 0);
    r.flowcontrol = q.getIntField("flowcontrol", 0);
    r.readtimeout = q.getIntField("readtimeout", 500);
    // A keyboard ends its lines with Enter alone: a new keyboard slot waits for CR.
    CopyText(r.terminator, q.getStringField("terminator", slot > kLastComSlot ? "{13}" : "{13}{10}"));
    r.setcts = q.getIntField("setcts", 0);
    r.setrts = q.getIntField("setrts", 0);
    r.inouteventsenabled = q.getIntField("inouteventsenabled", 0);
    r.statuseventsenabled = q.getIntField("statuseventsenabled", 0);
    CopyText(r.preffix, q.getStringField("preffix", ""));
    CopyText(r.suffix, q.getStringField("suffix", ""));
    r.enabled_mode_keyboard = q.getIntField("enabled_mode_keyboard", 1);
    r.enabled_mode_file = q.getIntField("enabled_mode_file", 0);
    r.enabled_mode_odbc = q.getIntField("enabled_mode_odbc", 0);
    r.enabled_mode_dde = q.getIntField("enabled_mode_dde", 0);

    // The flag of the program's read mode counts as enabled when the row leaves it NULL.
    const OutputFlag flag = ReadModeFlag(read_mode_global);
    r.*flag.field = q.getIntField(flag.column, 1);
    EnsureSomeOutput(r);
    CopyText(r.raw_device_name, q.getStringField("raw_device_name", ""));
    ValidatePortRecord(r);
    return Result::Ok();
  } catch (const CppSQLite3Exception& e) {
    SqlText text(sqlite3_mprintf("%s - SQL statement failed %s - err code: %d", kFn,
                                 e.errorMessage(), e.errorCode()));
    ShowBox(kFn, text ? text.c_str() : kFn, kDbBoxStyle);
    ValidatePortRecord(r);
    return Result::Failed(e.errorMessage(), e.errorCode());
  } catch (...) {
    ReportCaught(kFn);
  }
  ValidatePortRecord(r);
  return Result::Failed(kFn);
}

Result SaveComPortSetting(PortRecord& record, int port_active) {
  const char* kFn = kSavePortCaption;  // the box's caption, as users know it
  try {
    const int slot = record.idx;
    if (slot <= kLastComSlot) {
      char name[16];
      snprintf(name, sizeof name, "COM%d", slot);
      CopyText(record.raw_device_name, name);
    }
    EnsureSomeOutput(record);
    const PortRecord& r = record;
    // A keyboard device without a name cannot be found again: its row is added, as ever.
    SqlText selector(slot <= kLastComSlot ? sqlite3_mprintf("idx = %d", slot)
                     : *r.raw_device_name
                         ? sqlite3_mprintf("raw_device_name = '%q' COLLATE NOCASE", r.raw_device_name)
                         : sqlite3_mprintf("1 = 0"));
    SqlText values(sqlite3_mprintf(
        "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d, %d,%d,%d,%d,%d, '%q', '%q'", r.idx,
        port_active, r.inbuffer, r.outbuffer, r.baud, r.databits, r.stopbits, r.parity,
        r.flowcontrol, r.readtimeout, r.useoverlapped, r.setcts, r.setrts, r.inouteventsenabled,
        r.statuseventsenabled, r.enabled_mode_keyboard, r.enabled_mode_file, r.enabled_mode_odbc,
        r.enabled_mode_dde, r.terminator, r.raw_device_name));
    if (!selector || !values) {
      StatusLog(kErrNoStatement);
      return Result::Failed(kErrNoStatement);
    }
    const char* where = selector.c_str();
    // The row is updated in place rather than deleted and inserted again: the line
    // settings saved here must not take the slot's prefix and suffix (saved elsewhere,
    // in the same row) with them. Surplus rows of the slot go first, so one row is left.
    SqlText dedupe(sqlite3_mprintf(
        "delete from SMX_COM_PORTS where %s and rowid <> (select min(rowid) from SMX_COM_PORTS "
        "where %s)",
        where, where));
    SqlText update(sqlite3_mprintf("update SMX_COM_PORTS set (%s) = (%s) where %s", kInsertColumns,
                                   values.c_str(), where));
    SqlText insert(sqlite3_mprintf(
        "insert into SMX_COM_PORTS(%s) select %s where not exists (select 1 from SMX_COM_PORTS "
        "where %s)",
        kInsertColumns, values.c_str(), where));
    if (!dedupe || !update || !insert) {
      StatusLog(kErrNoStatement);
      return Result::Failed(kErrNoStatement);
    }
    const Result stored = StoreAtomically({dedupe.c_str(), update.c_str(), insert.c_str()});
    if (stored) return stored;
    // Nothing was written: the slot's row is as it was before the save.
    const char* line = stored.code() == 0 ? kErrPortRowDelete.text : kErrPortRowInsert.text;
    StatusLog(line);
    const std::string text = std::string(line) + " " + stored.what();
    ShowBox(kFn, text.c_str(), kDbBoxStyle);
    return Result::Failed(text);
  } catch (...) {
    ReportCaught(kFn);
    return Result::Failed(kFn);
  }
}

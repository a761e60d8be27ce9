// The stored configuration of a slot: its row of SMX_COM_PORTS read into a PortRecord,
// checked, and saved again.
#pragma once
#include <string>

#include "core/portrecord.h"
#include "core/result.h"

class CppSQLite3DB;

// Failed after a database error (the record then holds what was read).
Result loadCOMPortSettings(CppSQLite3DB& db, PortRecord& record, int slot);
void ValidatePortRecord(PortRecord& record);
// Saves the record's line settings, output flags and terminator as the slot's one row
// (a COM slot's by idx, a keyboard device's by its exact raw name), in one transaction;
// the row's prefix and suffix stay as stored. Failed with the stored rows exactly as
// before, the numbered status line and a box that adds the database's reason.
Result SaveComPortSetting(PortRecord& record, int port_active);

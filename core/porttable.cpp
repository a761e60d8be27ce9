/*
 * Holds the runtime state of every slot, indexed by slot number, and resets each entry to
 * inactive, without handles and with empty text.
 */
#include "core/porttable.h"

#include <cstring>

PortSlot PortTable[kSlotCount];

void ClearPortTable() {
  for (PortSlot& s : PortTable) {
    s.active = 0;
    s.port_handle = s.close_event = s.write_signal = nullptr;
    s.pending_length = 0;
    s.port_state = 0;
    s.reopen_at_start = 0;
    memset(s.terminator_bytes, 0, sizeof s.terminator_bytes);
    memset(s.current_record, 0, sizeof s.current_record);
    memset(s.previous_record, 0, sizeof s.previous_record);
    memset(s.dde_text, 0, sizeof s.dde_text);
  }
}

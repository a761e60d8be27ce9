/*
 * Holds the per-slot port table, zeroes each slot's session and user choices at start, reports a
 * slot's state for clients, and takes or frees a slot's write lock atomically.
 */
#include "serial/porttable.h"

#include <cstring>

Port PortTable[kSlotCount];

void ClearPortTable() {
  for (Port& p : PortTable) {
    p.active = 0;
    p.device_gone = 0;
    p.port_handle = p.close_event = p.write_signal = nullptr;
    p.pending_length = 0;
    p.port_state = 0;
    p.reopen_at_start = 0;
    memset(p.terminator_bytes, 0, sizeof p.terminator_bytes);
    memset(p.previous_record, 0, sizeof p.previous_record);
    memset(p.dde_text, 0, sizeof p.dde_text);
  }
}

PortLife PortLifeOf(int slot) {
  // A slot outside the table reads as closed instead of indexing past it.
  if (slot < 0 || slot >= kSlotCount) return PortLife::kClosed;
  const Port& p = PortTable[slot];
  if (p.active.load()) return PortLife::kOpen;
  return p.device_gone.load() ? PortLife::kDeviceGone : PortLife::kClosed;
}

bool TakeWriteLock(int slot) {
  int expected = 0;
  // Succeeds only when the lock goes from 0 to 1; a held lock makes this return false.
  return PortTable[slot].write_lock.compare_exchange_strong(expected, 1);
}

void ReleaseWriteLock(int slot) { PortTable[slot].write_lock.store(0); }

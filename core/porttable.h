// Runtime state of every slot, shared by all threads without a lock: each field is
// a word or handle written whole; text buffers are written under the pipeline lock.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/portrecord.h"

using OsHandle = void*;  // a Win32 HANDLE; opaque to portable code

struct PortSlot {
  std::atomic<int> active{0};
  OsHandle port_handle = nullptr;
  OsHandle close_event = nullptr;
  OsHandle write_signal = nullptr;
  // Numbers the slot's port sessions: each open starts a new one, and a reader acts on
  // the slot only while its own session is the current one.
  std::atomic<uint32_t> session{0};
  std::atomic<int> pending_length{0};
  std::atomic<int> port_state{0};
  std::atomic<uint8_t> reopen_at_start{0};
  char terminator_bytes[60] = {};
  char current_record[2048] = {};
  char previous_record[2048] = {};
  char dde_text[2048] = {};
};

extern PortSlot PortTable[kSlotCount];

// Zeroes every entry; called once at start before any thread runs.
void ClearPortTable();

// One port object per slot (a COM port 1..256, a keyboard device 257..354): everything
// serimux keeps about a port, from its session and handle to what each channel keeps
// of its records. Portable; the Win32 half of the session (serial/serial_win32.h) hangs
// off it as PortIo.
//
// Who writes what, and under which lock (every field is read by any thread unless said):
// - The session: PortOpen and PortClose (on the main thread or the opener's), and the
//   slot's reader thread. `session` is bumped by each open; a reader acts on the port
//   only while it equals its own. `active` is set by the reader once the port is
//   configured and cleared by the reader at its end or by PortClose. The handles are set
//   by the reader before `active`, and taken away under io->write_mutex.
//   `terminator_bytes` is written by the reader (or the capture) before `active`.
// - `port_state` and `reopen_at_start`: the main thread (the terminal's box, start-up).
// - The dispatch, under its pipeline lock: `previous_record`, `record_counter` (also
//   set to 1 by the main thread when the DDE topic is made), `dde.raw_text`,
//   `dde.publishing`.
// - The writer: every write is a job on the session's writer thread, queued in
//   io->write_jobs. `write_request` only while `write_lock` is held (TakeWriteLock); a
//   request or paced send handed to the writer takes the lock with it, and its job
//   (sent, or dropped when the session ends) releases it. `writer_running`: that
//   thread, at its start and end, under io->jobs_mutex.
// - The DDE channel: `dde_text` by the delivering thread while it holds dde_busy,
//   `dde` names, items and data_text by the main thread.
// - The automation channel: `delivered` under that channel's own lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "core/portrecord.h"
#include "serial/writerequest.h"

using OsHandle = void*;  // a Win32 HANDLE; opaque to portable code

constexpr int kDdeTextSize = 2048;

// What the DDE channel keeps of a port: its topic, items and their values.
struct DdeTopicState {
  std::atomic<int> publishing{0};
  char data_text[kDdeTextSize] = {};
  char raw_text[kDdeTextSize] = {};
  char topic_name[16] = {};         // "COM%d" / "KBD%d"
  char data_item_name[16] = {};     // "%sDATA"
  char raw_item_name[16] = {};      // "%sDATARAW"
  char counter_item_name[16] = {};  // "%sCOUNTER"
  void* driver_item = nullptr;      // DdeItem nodes of the server (opaque here)
  void* data_item = nullptr;
  void* raw_item = nullptr;
  void* counter_item = nullptr;
  void* topic = nullptr;
};

struct PortIo;  // serial/serial_win32.h

struct Port {
  // The session.
  std::atomic<int> active{0};
  std::atomic<uint32_t> session{0};
  OsHandle port_handle = nullptr;
  OsHandle close_event = nullptr;
  OsHandle write_signal = nullptr;
  std::atomic<int> pending_length{0};
  char terminator_bytes[60] = {};
  // The device went away while the port was open (a keyboard device unplugged, an
  // adapter pulled), and serimux waits for it; cleared when it is open again or the
  // wait ends. Set before the port shows as closed.
  std::atomic<uint8_t> device_gone{0};
  // What the user asked for.
  std::atomic<int> port_state{0};
  std::atomic<uint8_t> reopen_at_start{0};
  // The dispatch.
  char previous_record[2048] = {};
  // Records delivered on the port; {PCOUNTER} and the DDE COUNTER item read it.
  std::atomic<int> record_counter{0};
  // The writer.
  WriteRequest write_request;
  std::atomic<int> write_lock{0};  // 0 free, 1 a request is being prepared or written
  std::atomic<bool> writer_running{false};  // the session's writer thread takes requests
  // Counts up while the writer moves: bytes taken by the driver, a paced send's pauses.
  // A sender waiting for the lock gives up only when it stands still.
  std::atomic<uint32_t> write_progress{0};
  // The channels.
  DdeTopicState dde;
  char dde_text[2048] = {};  // the record handed to the main thread for DDE
  std::deque<std::string> delivered;  // records waiting for the automation push
  // The Win32 half, made on first use and kept for the life of the process.
  std::atomic<PortIo*> io{nullptr};
};

extern Port PortTable[kSlotCount];

// A port's state as the automation clients are told it: open, closed, or its device gone.
enum class PortLife { kClosed, kOpen, kDeviceGone };
PortLife PortLifeOf(int slot);

// Takes the port's write lock if it is free, in one atomic step; false when it is held.
bool TakeWriteLock(int slot);
void ReleaseWriteLock(int slot);

// Zeroes the session and the user's choices of every port; called once at start before
// any thread runs.
void ClearPortTable();

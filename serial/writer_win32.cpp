// The writer: every write of a port is a job on the port's writer thread
// (PortWriterThread, which lives as long as the port is open). QueueComWrite and
// QueuePacedWrite take the port's write lock and hand it to their job with the bytes;
// synchronized writes wait in the queue for their release. WriteComData performs one
// overlapped write.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/notify.h"
#include "core/text.h"
#include "core/workers_win32.h"
#include "errors/errorlist.h"
#include "serial/portevents.h"
#include "serial/porttable.h"
#include "serial/serial_win32.h"
#include "serial/writer.h"
#include "serial/writerequest.h"
#include "store/settings.h"

namespace {

int WriteComData(int port, const char* buffer, int size);
// told: set when the write failed at once and its "expecting" line is already written.
int WriteComBytes(int port, const char* buffer, int size, bool announce, bool* told = nullptr);

constexpr DWORD kLockPollMs = 3;
constexpr int kLockDelayedPolls = 500;
// A sender gives up on a port whose writer has made no progress this long (a device that
// never takes its bytes must not hold every later hotkey, timer and DDE request forever);
// a writer that moves, however slowly (a long paced command, a long write at a low baud
// rate), is waited for. The caller reports the time-out.
constexpr DWORD kLockWaitMs = 10000;
constexpr DWORD kAfterStartMs = 7;
constexpr DWORD kFirstWaitMs = 900;
constexpr DWORD kWriterStartWaitMs = 2000;
// A write slower than its time-outs allow is cancelled after this much extra time
// (Wine does not apply write time-outs to a pty).
constexpr DWORD kWriteGraceMs = 2000;

WriteProgressObserver g_observer;

void Observe(int port, bool begin) {
  if (g_observer) g_observer(port, begin);
}

std::string Format(const char* format, long a, long b) {
  char text[160];
  snprintf(text, sizeof text, format, a, b);
  return text;
}

std::string ExpectingText(int port, unsigned long written, int size) {
  char text[128];
  snprintf(text, sizeof text, "Write to COM%d: %lu bytes written, expecting %lu", port, written,
           static_cast<unsigned long>(size));
  return text;
}


// Sends the port's WriteRequest; the caller holds the lock.
void SendRequest(int port) {
  WriteRequest& request = PortTable[port].write_request;
  const PreparedWrite prepared = PrepareWrite(port, request);
  const int n = static_cast<int>(prepared.bytes.size());
  StatusLog(Format("Writing %ld bytes to COM%ld", n, port).c_str());
  StatusLog(RenderDataForLog(prepared.display, g_program_settings.char_translation).c_str());
  Observe(port, true);
  bool told = false;
  const int written = WriteComBytes(port, prepared.bytes.data(), n, true, &told);
  Observe(port, false);
  request.pending = 0;
  // A write that failed at once has said so: its "expecting" line once, not twice.
  if (!told) StatusLog(WriteResultText(port, written, n, request.length).c_str());
}

// Sends the port's request on the caller's thread and lets go of the lock it came with.
void SendRequestAndRelease(int slot, const char* where) {
  try {
    SendRequest(slot);
  } catch (...) {
    ReportCaught(where);
  }
  PortTable[slot].write_request.pending = 0;
  ReleaseWriteLock(slot);
}

// A request is handed over with the port's write lock held; whoever ends it (sent, or
// dropped because the session ended) releases the lock, exactly once.
void DropPendingRequest(int slot) {
  if (PortTable[slot].write_request.pending.exchange(0)) ReleaseWriteLock(slot);
}

Result NoWriter(int port) {
  return Result::Failed("COM" + std::to_string(port) + " has no writer: it is not open");
}

// Queues a job for the port's writer thread. False, and the job untouched, when the
// session has no writer thread (not started yet, or gone).
bool PushWriteJob(int slot, std::function<void(bool)> job) {
  Port& port = PortTable[slot];
  HANDLE signal = static_cast<HANDLE>(port.write_signal);
  PortIo& io = PortIoOf(slot);
  {
    std::lock_guard<std::mutex> lock(io.jobs_mutex);
    if (!port.writer_running.load() || !HandleValid(signal)) return false;
    io.write_jobs.push_back(std::move(job));
  }
  SetEvent(signal);
  return true;
}

void PortWriterThread(int slot, HANDLE load_signal) {
  Port& port = PortTable[slot];
  PortIo& io = PortIoOf(slot);
  HANDLE signal = static_cast<HANDLE>(port.write_signal);
  {
    std::lock_guard<std::mutex> lock(io.jobs_mutex);
    port.writer_running = true;
  }
  SetEvent(load_signal);
  for (;;) {
    // Bounded, so that a stop whose signal came before this wait is still seen.
    const DWORD w =
        HandleValid(signal) ? WaitForSingleObject(signal, 1000) : (Sleep(1000), WAIT_TIMEOUT);
    auto ending = [&] { return port.active.load() != 1 || ShuttingDown() || w == WAIT_FAILED; };
    while (!ending()) {
      std::function<void(bool)> job;
      {
        std::lock_guard<std::mutex> lock(io.jobs_mutex);
        if (io.write_jobs.empty()) break;
        job = std::move(io.write_jobs.front());
        io.write_jobs.pop_front();
      }
      job(true);
    }
    if (ending()) {
      // First gone, then the jobs: whoever queues one meanwhile finds no writer, and
      // every job already queued is told it was dropped (a held lock is released).
      std::deque<std::function<void(bool)>> left;
      {
        std::lock_guard<std::mutex> lock(io.jobs_mutex);
        port.writer_running = false;
        left.swap(io.write_jobs);
      }
      for (auto& job : left) job(false);
      PumpThreadMessages();
      return;
    }
  }
}

// The bytes one at a time, char_delay_ms apart; the caller holds the write lock.
long SendPaced(int port, const std::string& bytes, int char_delay_ms,
               const std::function<bool()>& stop) {
  auto should_stop = [&] {
    return ShuttingDown() || PortTable[port].active.load() != 1 || (stop && stop());
  };
  long written = 0;
  try {
    StatusLog(Format("Writing %ld bytes to COM%ld", static_cast<long>(bytes.size()), port).c_str());
    StatusLog(RenderDataForLog(bytes, g_program_settings.char_translation).c_str());
    for (size_t i = 0; i < bytes.size() && !should_stop(); ++i) {
      // The delay in slices, so that a close or a stop is seen within one.
      bool stopped = false;
      for (int left = i > 0 ? char_delay_ms : 0; left > 0 && !stopped; left -= 50) {
        Sleep(static_cast<DWORD>(std::min(left, 50)));
        ++PortTable[port].write_progress;  // pausing on purpose: a writer that moves
        stopped = should_stop();
      }
      if (stopped || WriteComBytes(port, &bytes[i], 1, false) != 1) break;
      ++written;
    }
  } catch (...) {
    ReportCaught("WritePaced");
  }
  return written;
}

}  // namespace

void SetWriteProgressObserver(WriteProgressObserver observer) { g_observer = std::move(observer); }

Result QueueComWrite(int port, const char* data, int length, int appendCrLf) {
  if (port < 0 || port >= kSlotCount) {
    ShowBox(kWriteThreadCaption, "Error starting write thread! Invalid port index!",
            kBoxSystemModal | kBoxIconError | kBoxOk);
    return Result::Failed("Invalid port index");
  }
  bool locked = false;
  try {
    if (length < 0 || length + (appendCrLf == 1 ? 2 : 0) > kWriteRequestSize - 1) {
      const std::string refused = WriteRefusedText(port, length, appendCrLf);
      StatusLog(refused.c_str());
      return Result::Failed(refused);
    }
    const Result lock = WaitForWriteLock(port);
    if (!lock) return lock;
    locked = true;
    WriteRequest& request = PortTable[port].write_request;
    FillWriteRequest(request, data, length, appendCrLf);
    StatusLog("Started write thread ...");
    Port& slot = PortTable[port];
    request.pending = 1;
    locked = false;  // the request holds it from here on
    auto job = [port](bool send) {
      if (send) SendRequestAndRelease(port, "PortWriterThread");
      else DropPendingRequest(port);
    };
    if (!PushWriteJob(port, job)) {
      if (slot.active.load() && !ShuttingDown()) {
        // An open slot without a writer thread (a keyboard device; a port between its
        // reader's start and its writer's): the request is sent here.
        SendRequestAndRelease(port, "SMX_WriteWaitComData");
      } else {
        // No session: the request goes nowhere, as a write to a closed port always has.
        DropPendingRequest(port);
      }
    }
    Sleep(kAfterStartMs);
    return Result::Ok();
  } catch (...) {
    ReportCaught("SMX_WriteWaitComData");
    if (locked) ReleaseWriteLock(port);
    return Result::Failed("SMX_WriteWaitComData failed");
  }
}

Result WaitForWriteLock(int port) {
  const std::atomic<uint32_t>& progress = PortTable[port].write_progress;
  uint32_t seen = progress.load();
  DWORD still_since = GetTickCount();
  for (int polls = 0;; ++polls) {
    if (ShuttingDown()) return Result::Failed("the program is ending");
    if (TakeWriteLock(port)) return Result::Ok();
    if (progress.load() != seen) {
      seen = progress.load();
      still_since = GetTickCount();
    } else if (GetTickCount() - still_since >= kLockWaitMs) {
      return Result::Failed("the write ahead on COM" + std::to_string(port) +
                            " has not moved for 10 s");
    }
    Sleep(kLockPollMs);
    PumpThreadMessages();
    if (polls == kLockDelayedPolls) StatusLog("Get write lock delayed ...!");
  }
}

namespace {

int WriteComData(int port, const char* buffer, int size) {
  return WriteComBytes(port, buffer, size, true);
}

int WriteComBytes(int port, const char* buffer, int size, bool announce, bool* told) {
  if (port < 0 || port >= kSlotCount || size < 0) return 0;
  PortIo& io = PortIoOf(port);
  // Synchronized commands write without the lock; they must not share the OVERLAPPED
  // with a write still in flight.
  std::lock_guard<std::mutex> lock(io.write_mutex);
  OVERLAPPED& ov = io.write_overlapped;
  if (HandleValid(ov.hEvent)) {
    ResetEvent(ov.hEvent);
    if (announce) StatusLog(Format("Writing %ld bytes to COM%ld", size, port).c_str());
  }
  if (ShuttingDown() || !PortTable[port].active.load()) return 0;
  HANDLE handle = static_cast<HANDLE>(PortTable[port].port_handle);
  if (!HandleValid(handle) || !HandleValid(ov.hEvent)) return 0;
  ov.Offset = ov.OffsetHigh = 0;
  if (announce) QueueParallelRequest(port);  // the row's activity light

  DWORD written = 0;
  if (WriteFile(handle, buffer, static_cast<DWORD>(size), &written, &ov)) {
    if (written > 0) ++PortTable[port].write_progress;
    return static_cast<int>(written);
  }
  if (GetLastError() != ERROR_IO_PENDING) {
    DWORD errors = 0;
    COMSTAT stat = {};
    ClearCommError(handle, &errors, &stat);
    StatusLog(ExpectingText(port, 0, size).c_str());
    if (told) *told = true;
    return 0;
  }

  // The driver's write time-outs bound the write; the deadline only guards against a
  // driver that ignores them.
  const DWORD deadline_ms = kFirstWaitMs + kWriteGraceMs + 14u * static_cast<DWORD>(size);
  const DWORD start = GetTickCount();
  bool done = false;
  while (!done) {
    const DWORD w = WaitForSingleObject(ov.hEvent, 100);
    if (w == WAIT_OBJECT_0) {
      done = GetOverlappedResult(handle, &ov, &written, FALSE) != FALSE;
      if (!done && GetLastError() != ERROR_IO_INCOMPLETE) break;
      continue;
    }
    if (ShuttingDown() || !PortTable[port].active.load() || GetTickCount() - start > deadline_ms)
      break;
    // Within its time: a long write at a low baud rate is a writer that moves.
    ++PortTable[port].write_progress;
  }
  if (!done) {
    // Cancelled writes still complete; the OVERLAPPED is reused by the next write.
    CancelIoEx(handle, &ov);
    if (!GetOverlappedResult(handle, &ov, &written, TRUE)) {
      if (!HandleValid(static_cast<HANDLE>(PortTable[port].port_handle))) return 0;
      DWORD errors = 0;
      COMSTAT stat = {};
      ClearCommError(handle, &errors, &stat);
      ResetEvent(ov.hEvent);
    }
  }
  if (written > 0) ++PortTable[port].write_progress;
  if (static_cast<int>(written) != size) {
    StatusLog("Write Timeout...");
    StatusLog(ExpectingText(port, written, size).c_str());
  }
  return static_cast<int>(written);
}

}  // namespace

Result QueuePacedWrite(int port, std::string bytes, int char_delay_ms, std::function<bool()> stop,
                     std::function<void(long written)> done) {
  if (port < kFirstComSlot || port > kLastComSlot) return Result::Failed("slot " + std::to_string(port) + " is not a COM port");
  if (ShuttingDown()) return Result::Failed("the program is ending");
  if (PortTable[port].active.load() != 1 || (stop && stop()))
    return Result::Failed("COM" + std::to_string(port) + " is not open");
  const Result lock = WaitForWriteLock(port);
  if (!lock) return lock;
  auto job = [port, bytes = std::move(bytes), char_delay_ms, stop = std::move(stop),
              done](bool send) {
    long written = -1;
    if (send) written = SendPaced(port, bytes, char_delay_ms, stop);
    ReleaseWriteLock(port);
    if (send) {
      const long size = static_cast<long>(bytes.size());
      StatusLog(WriteResultText(port, written, size, size).c_str());
    }
    if (done) done(written);
  };
  if (PushWriteJob(port, std::move(job))) return Result::Ok();
  ReleaseWriteLock(port);
  return NoWriter(port);
}

Result QueueSynchronizedWrite(int port, std::string bytes, void* go, void* exit_event,
                              void* cancel_event, std::shared_ptr<void> keep) {
  if (port < kFirstComSlot || port > kLastComSlot) return Result::Failed("slot " + std::to_string(port) + " is not a COM port");
  if (!go) return Result::Failed("no release event");
  const bool queued = PushWriteJob(port, [port, bytes = std::move(bytes), go, exit_event, cancel_event,
                             keep = std::move(keep)](bool send) {
    if (!send) return;
    HANDLE handles[3];
    DWORD n = 0;
    for (void* h : {exit_event, cancel_event, go})
      if (h) handles[n++] = static_cast<HANDLE>(h);
    try {
      for (;;) {
        const DWORD w = WaitForMultipleObjects(n, handles, FALSE, 200);
        if (w == WAIT_OBJECT_0 + n - 1) {
          WriteComData(port, bytes.data(), static_cast<int>(bytes.size()));
          return;
        }
        // Exit, cancel, a failed wait, or the session ending while it waits.
        if (w != WAIT_TIMEOUT || ShuttingDown() || PortTable[port].active.load() != 1) return;
      }
    } catch (...) {
      ReportCaught("SyncSendThread");
    }
  });
  return queued ? Result::Ok() : NoWriter(port);
}

UniqueHandle StartPortWriterThread(int slot, HANDLE load_signal) {
  if (PortTable[slot].active.load() != 1 || !load_signal) return UniqueHandle();
  UniqueHandle ended(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!ended) return UniqueHandle();
  ResetEvent(load_signal);
  const std::string name = "writer COM" + std::to_string(slot);
  if (!StartWorker(name.c_str(), [slot, load_signal, ended = ended.get()] {
        PortWriterThread(slot, load_signal);
        SetEvent(ended);
      }))
    return UniqueHandle();
  WaitForSingleObject(load_signal, kWriterStartWaitMs);
  return ended;
}

// PortOpen and PortClose: the start and stop of one slot's reader and writer.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/messages.h"
#include "core/notify.h"
#include "core/platform_win32.h"
#include "core/workers_win32.h"
#include "errors/errorlist.h"
#include "serial/lineconfig.h"
#include "serial/port.h"
#include "serial/portevents.h"
#include "serial/porttable.h"
#include "serial/serial_win32.h"

namespace {
ComCreateFile g_create_hook;

constexpr DWORD kOpenWaitMs = 9000;
// How long a close waits for the reader to finish the record it is delivering (a record
// being typed stops within a key when its port closes).
constexpr DWORD kReaderEndWaitMs = 20000;
constexpr DWORD kWriterEndWaitMs = 3000;

// Replaces an event of the slot with a fresh auto-reset one.
bool RenewEvent(OsHandle& event) {
  UniqueHandle old(static_cast<HANDLE>(event));
  event = nullptr;
  old.reset();
  event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return event != nullptr;
}

void ReportThreadStartFailed(int slot, DWORD error) {
  const std::string system_text = SystemErrorText(error);
  char text[1024];
  snprintf(text, sizeof text,
           "Create thread for COM%d Failed!\nSystem Error Code: %lu, errno = %lu\n%s\nerr extra "
           "info: %s",
           slot, static_cast<unsigned long>(error), static_cast<unsigned long>(errno),
           system_text.c_str(), "reader thread");
  ShowBox(kPortOpenErrorCaption, text, kBoxOk | kBoxIconError);
}
}  // namespace

PortIo& PortIoOf(int slot) {
  std::atomic<PortIo*>& io = PortTable[slot].io;
  PortIo* current = io.load(std::memory_order_acquire);
  if (current) return *current;
  // Two threads may come here at once for a port: one object wins, the other is dropped.
  PortIo* made = new PortIo;
  if (io.compare_exchange_strong(current, made, std::memory_order_acq_rel)) return *made;
  delete made;
  return *current;
}

HANDLE OpenComDevice(const std::string& path, bool overlapped, DWORD& error) {
  if (g_create_hook) return g_create_hook(path, overlapped, error);
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
  error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  return h;
}

void SetComCreateFileHook(ComCreateFile hook) { g_create_hook = std::move(hook); }

HANDLE TakePortHandle(int slot) {
  void* h = InterlockedExchangePointer(&PortTable[slot].port_handle, INVALID_HANDLE_VALUE);
  return static_cast<HANDLE>(h);
}

namespace {

// The open or close of a slot that is under way: a request for the same slot that
// arrives meanwhile (a DDE or automation client served while we pump messages) is
// refused, never nested inside it.
class SessionChange {
 public:
  explicit SessionChange(int slot) : io_(PortIoOf(slot)) { owned_ = !io_.changing.exchange(true); }
  ~SessionChange() {
    if (owned_) io_.changing = false;
  }
  SessionChange(const SessionChange&) = delete;
  SessionChange& operator=(const SessionChange&) = delete;
  explicit operator bool() const { return owned_; }

 private:
  PortIo& io_;
  bool owned_;
};

void SessionBusy(int slot) {
  char text[128];
  snprintf(text, sizeof text, "COM%d is opening or closing: request ignored, try again.", slot);
  StatusLog(text);
}

// Starts a thread whose end the session can wait for: the event is set when the body
// is done with the slot, and the session owns it (not the worker registry's handle).
UniqueHandle StartSessionThread(const std::string& name, std::function<void()> body) {
  UniqueHandle ended(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!ended) return UniqueHandle();
  if (!StartWorker(name.c_str(), [ended = ended.get(), body = std::move(body)] {
        body();
        SetEvent(ended);
      })) {
    const DWORD error = GetLastError();
    ended.reset();
    SetLastError(error);
    return UniqueHandle();
  }
  return ended;
}

// True when the thread behind ended has finished (or there is none); its event is then
// closed. Waits at most timeout_ms, pumping the caller's messages so that the main
// thread keeps serving what the reader may be waiting for (the DDE hand-off).
bool JoinSessionThread(UniqueHandle& ended, DWORD timeout_ms) {
  if (!ended) return true;
  if (WaitPumping(ended.get(), timeout_ms) != WAIT_OBJECT_0) return false;
  ended.reset();
  return true;
}

// Stops the slot's session: the reader is asked to end and waited for, so that it has
// closed its handle and let go of the slot before anything reopens it.
bool EndSession(int slot) {
  Port& port = PortTable[slot];
  PortIo& io = PortIoOf(slot);
  port.active = 0;
  // Set, not pulsed: a reader between two waits must still find it.
  if (HandleValid(port.close_event)) SetEvent(port.close_event);
  if (HandleValid(port.write_signal)) SetEvent(port.write_signal);
  NotifyPortClosing(slot);
  const bool reader_ended = JoinSessionThread(io.reader_ended, kReaderEndWaitMs);
  // A writer still in a write keeps its event: the next session may not renew it until
  // that writer has ended.
  const bool writer_ended = JoinSessionThread(io.writer_ended, kWriterEndWaitMs);
  if (!reader_ended || !writer_ended) {
    char text[160];
    snprintf(text, sizeof text,
             "COM%d: the connection is still busy delivering a record and closes when done.", slot);
    StatusLog(text);
    return false;
  }
  // Only now: the reader waited on them.
  UniqueHandle close_event(static_cast<HANDLE>(port.close_event));
  port.close_event = nullptr;
  close_event.reset();
  io.load_signal.reset();
  MarkPortInView(slot, false);
  return true;
}

constexpr DWORD kUiCallWaitMs = 60000;

}  // namespace

bool PortOpen(int slot) {
  // Opening registers hotkeys, the DDE topic and windows: that is the main thread's work.
  bool opened = false;
  if (RunOnUiThread([slot] { return PortOpen(slot); }, kUiCallWaitMs, opened)) return opened;
  try {
    if (!IsValidSlot(slot)) {
      ShowBox(kSlotRangeCaption, SlotRangeText(slot).c_str(), kBoxOk | kBoxIconError);
      return false;
    }
    // A client's open that arrives while the program ends would outlive the shutdown.
    if (ShuttingDown()) return false;
    SessionChange change(slot);
    if (!change) {
      SessionBusy(slot);
      return false;
    }
    Port& port = PortTable[slot];
    PortIo& io = PortIoOf(slot);
    if ((port.active.load() || io.reader_ended || io.writer_ended) && !EndSession(slot)) return false;

    if (!RenewEvent(port.close_event)) {
      StatusLog("Fatal Error Creating COM signaling system. Failed to open COM Port.");
      return false;
    }
    if (!RenewEvent(port.write_signal)) {
      StatusLog("Fatal Error Creating COM Write Thread. Failed to open COM Port.");
      return false;
    }
    // Keyboard-interface slots are served by their capture, not by a reader.
    if (!IsComSlot(slot)) return false;

    // This open's own signal: another slot's open can neither take nor reset it.
    HANDLE load_signal = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!load_signal) {
      StatusLog("Fatal Error Creating COM signaling system. Failed to open COM Port.");
      return false;
    }
    io.load_signal.reset(load_signal);
    port.active = 0;
    const uint32_t session = port.session.fetch_add(1) + 1;
    io.reader_ended = StartSessionThread("reader COM" + std::to_string(slot), [load_signal, slot, session] {
      ReaderThread(load_signal, slot, session);
    });
    if (!io.reader_ended) {
      ReportThreadStartFailed(slot, GetLastError());
      return false;
    }
    // The reader reports to the user while we wait: keep this thread's window alive.
    const DWORD w = WaitPumping(load_signal, kOpenWaitMs);
    if (w != WAIT_OBJECT_0 || !port.active.load()) {
      if (w != WAIT_OBJECT_0) {
        // The reader is held (a box nobody answered yet, a device slow to open): this
        // session is given up, and the reader, whenever it comes back, leaves the slot
        // alone.
        port.session.fetch_add(1);
        char text[160];
        snprintf(text, sizeof text, "COM%d did not open within %lu s: the open is given up.", slot,
                 static_cast<unsigned long>(kOpenWaitMs / 1000));
        StatusLog(text);
      }
      EndSession(slot);
      NotifyPortOpenFailed(slot);
      return false;
    }
    io.writer_ended = StartPortWriterThread(slot, load_signal);
    NotifyPortOpened(slot);
    return true;
  } catch (...) {
    ReportCaught("PortOpen");
    return false;
  }
}

void PortClose(int slot) {
  bool ignored = false;
  if (RunOnUiThread([slot] { PortClose(slot); return true; }, kUiCallWaitMs, ignored)) return;
  if (!IsValidSlot(slot)) return;
  try {
    SessionChange change(slot);
    if (!change) {
      SessionBusy(slot);
      return;
    }
    EndSession(slot);
  } catch (...) {
    ReportCaught("PortClose");
  }
}

bool WithPortHandle(int slot, const std::function<bool(HANDLE)>& use) {
  if (!IsComSlot(slot)) return false;
  PortIo& io = PortIoOf(slot);
  // The reader takes the handle under this lock before closing it: while we hold it,
  // the handle is the session's and cannot be closed or reused under us.
  std::lock_guard<std::mutex> lock(io.write_mutex);
  HANDLE h = static_cast<HANDLE>(PortTable[slot].port_handle);
  if (PortTable[slot].active.load() != 1 || !HandleValid(h)) return false;
  return use(h);
}

void ReopenRememberedPorts() {
  for (int slot = kFirstComSlot; slot <= kLastComSlot; ++slot) {
    if (!PortTable[slot].reopen_at_start.load()) continue;
    PortTable[slot].port_state = 1;
    try {
      PortOpen(slot);
    } catch (...) {
      ReportCaught("ReopenRememberedPorts");
    }
  }
}

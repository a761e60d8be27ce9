// PortOpen and PortClose: the start and stop of one slot's reader and writer.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/notify.h"
#include "core/platform_win32.h"
#include "core/porttable.h"
#include "core/workers_win32.h"
#include "errors/errorlist.h"
#include "serial/lineconfig.h"
#include "serial/port.h"
#include "serial/portevents.h"
#include "serial/serial_win32.h"
#include "ui/mainwindow_win32.h"

namespace {
SlotIo g_slot_io[kSlotCount];
ComCreateFile g_create_hook;

constexpr DWORD kOpenWaitMs = 9000;

// Replaces an event of the slot with a fresh auto-reset one.
bool RenewEvent(OsHandle& event) {
  HANDLE old = static_cast<HANDLE>(event);
  event = nullptr;
  if (HandleValid(old)) CloseHandle(old);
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
  ShowBox("Serimux Error Report (2)", text, kBoxOk | kBoxIconError);
}
}  // namespace

SlotIo& SlotIoFor(int slot) { return g_slot_io[slot]; }

HANDLE OpenComDevice(const std::string& path, bool overlapped, DWORD& error) {
  if (g_create_hook) return g_create_hook(path, overlapped, error);
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
  error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  return h;
}

void SetComCreateFileHook(ComCreateFile hook) { g_create_hook = std::move(hook); }

void PumpThreadMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

DWORD WaitPumping(HANDLE h, DWORD timeout_ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeout_ms) return WAIT_TIMEOUT;
    const DWORD w = MsgWaitForMultipleObjects(1, &h, FALSE, timeout_ms - elapsed, QS_ALLINPUT);
    if (w != WAIT_OBJECT_0 + 1) return w;
    PumpThreadMessages();
  }
}

HANDLE TakePortHandle(int slot) {
  void* h = InterlockedExchangePointer(&PortTable[slot].port_handle, INVALID_HANDLE_VALUE);
  return static_cast<HANDLE>(h);
}

bool PortOpen(int slot) {
  try {
    if (!IsValidSlot(slot)) {
      ShowBox(kSlotRangeCaption, SlotRangeText(slot).c_str(), kBoxOk | kBoxIconError);
      return false;
    }
    PortSlot& port = PortTable[slot];
    if (port.active.load()) PortClose(slot);
    HANDLE leftover = TakePortHandle(slot);
    if (HandleValid(leftover)) CloseHandle(leftover);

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

    if (!g_objects.port_load_signal)
      g_objects.port_load_signal = CreateEventA(nullptr, FALSE, FALSE, "hPortLoadSignal");
    HANDLE load_signal = g_objects.port_load_signal;
    port.active = 0;
    ResetEvent(load_signal);
    const std::string name = "reader COM" + std::to_string(slot);
    if (!StartWorker(name.c_str(), [load_signal, slot] { ReaderThread(load_signal, slot); })) {
      ReportThreadStartFailed(slot, GetLastError());
      return false;
    }
    Sleep(5);
    // The reader reports to the user while we wait: keep this thread's window alive.
    const DWORD w = WaitPumping(load_signal, kOpenWaitMs);
    if (w != WAIT_OBJECT_0 || !port.active.load()) {
      port.active = 0;
      ClearTrayBalloon();
      return false;
    }
    StartPortWriterThread(slot);
    NotifyPortOpened(slot);
    Sleep(2);
    return true;
  } catch (...) {
    ReportCaught("PortOpen");
    return false;
  }
}

void PortClose(int slot) {
  if (!IsValidSlot(slot)) return;
  try {
    PortSlot& port = PortTable[slot];
    port.active = 0;
    // Set, not pulsed: a reader between two waits must still find it.
    if (HandleValid(port.close_event)) SetEvent(port.close_event);
    NotifyPortClosing(slot);
    for (int i = 0; i < 100 && HandleValid(port.port_handle); ++i) {
      PumpThreadMessages();
      Sleep(10);
    }
    HANDLE handle = port.port_handle;
    if (HandleValid(handle)) {
      SetCommMask(handle, 0);
      CancelIoEx(handle, nullptr);
    }
    if (HandleValid(port.writer_done)) WaitForSingleObject(port.writer_done, 50);
    handle = port.port_handle;
    if (HandleValid(handle)) {
      PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
      SetCommMask(handle, 0);
    }
    if (HandleValid(port.writer_done)) WaitForSingleObject(port.writer_done, 50);
    HANDLE close_event = static_cast<HANDLE>(port.close_event);
    port.close_event = nullptr;
    if (HandleValid(close_event)) {
      ResetEvent(close_event);
      CloseHandle(close_event);
    }
    HANDLE stuck = TakePortHandle(slot);
    if (HandleValid(stuck)) {
      CloseHandle(stuck);
      Sleep(1000);
    }
    MarkPortInView(slot, false);
  } catch (...) {
    ReportCaught("PortClose");
  }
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

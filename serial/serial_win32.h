// Win32 state and helpers shared by the serial engine's own files.
#pragma once
#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "core/handle_win32.h"
#include "core/pump_win32.h"

// The Win32 half of a port object (serial/porttable.h): what only the Win32 engine knows.
struct PortIo {
  OVERLAPPED write_overlapped = {};  // its event is "COM%dWriteEvent", made at connect
  UniqueHandle write_event;          // owns write_overlapped.hEvent
  // One write at a time on write_overlapped; also held by whoever uses the port handle
  // outside the reader, and by the reader when it takes the handle to close it.
  std::mutex write_mutex;
  std::atomic<bool> changing{false};  // an open or close of the slot is under way
  // Set when the session's reader / writer thread is done with the slot; owned by the
  // session (PortOpen/PortClose), closed once waited for.
  UniqueHandle reader_ended;
  UniqueHandle writer_ended;
  UniqueHandle load_signal;  // the open's own "open attempt finished" signal
  // Set by a reader that ended because its device went away; taken on the main thread
  // with the port-ended message.
  std::atomic<bool> device_lost{false};
  // What the session's writer thread has still to do, in order. A job is called once:
  // with true on the writer thread, or with false when the session ended first. Pushed
  // only while Port::writer_running; both change under jobs_mutex.
  std::mutex jobs_mutex;
  std::deque<std::function<void(bool send)>> write_jobs;
};
// The Win32 half of the slot's port object (PortTable[slot].io), made on first use.
PortIo& PortIoOf(int slot);

struct PortRecord;
// The slot's record from velmora.db on a connection of the caller's own (a reader, a
// keyboard capture): defaults when the database cannot be reached.
void LoadRecord(int slot, PortRecord& record);

inline bool HandleValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// Opens a COM device the way the reader and the probe do: read and write, no sharing,
// existing only. error gets GetLastError() on failure.
using ComCreateFile = std::function<HANDLE(const std::string& path, bool overlapped, DWORD& error)>;
HANDLE OpenComDevice(const std::string& path, bool overlapped, DWORD& error);
// Replaces CreateFile for tests: Wine does not enforce exclusive opens, so "in use"
// can only be shown through this seam. nullptr restores CreateFile.
void SetComCreateFileHook(ComCreateFile hook);

// Takes the slot's port handle away; the caller closes what it gets. The reader does,
// under the slot's write_mutex, when its session ends.
HANDLE TakePortHandle(int slot);

// Runs use(handle) with the slot's port handle while the session holds it (active and
// valid), under the slot's write_mutex so that the reader cannot close it meanwhile.
// False when the port is not open (use is not called) or use returned false.
bool WithPortHandle(int slot, const std::function<bool(HANDLE)>& use);

// The reader of one COM slot (1..256) for one session: opens and configures the port,
// reads and frames until the slot is stopped, then restores and closes the port. It
// signals load_signal when its open attempt is over and touches the slot only while
// session is the slot's current one.
void ReaderThread(HANDLE load_signal, int slot, uint32_t session);

// Starts the slot's PortWriterThread, which signals load_signal when it runs; the
// event set when it is done with the slot (owned by the caller), or null.
UniqueHandle StartPortWriterThread(int slot, HANDLE load_signal);

// Port discovery on Windows: the SetupAPI "Ports" enumeration and the CreateFile probe.
void InstallPortDiscovery();
void ComFinderThread();
// Start-up: starts the port finder thread (false when it could not be started).
bool StartComFinder();
// Start-up: waits at most 3000 ms for the finder and builds the list itself if late.
void WaitForPortFinder();
// The detect command of the main window.
void DetectPorts();
// Ports whose device went away while the user had them open (serial/reconnect.h), on
// the main thread. PortEndedOnMainThread: the reader of slot ended by itself; true when
// the slot now waits for its device. PortDeviceRemoved: the system announced the
// device of an open slot gone. RetryLostPorts: every waiting slot looked at once (a
// timer every kReconnectRetryMs, and every device arrival); true while some still
// wait. LostPortsWaiting: whether any slot waits.
constexpr unsigned kReconnectRetryMs = 2000;
bool PortEndedOnMainThread(int slot);
void PortDeviceRemoved(int slot);
bool RetryLostPorts();
bool LostPortsWaiting();

// WM_DEVICECHANGE: true when a port arrived or left (the caller clears the balloon
// after 5000 ms).
bool HandlePortDeviceChange(WPARAM event, LPARAM data);

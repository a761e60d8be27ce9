// Win32 state and helpers shared by the serial engine's own files.
#pragma once
#include <windows.h>

#include <functional>
#include <mutex>
#include <string>

// Per-slot state that only the Win32 engine knows.
struct SlotIo {
  OVERLAPPED write_overlapped = {};  // its event is "COM%dWriteEvent", made at connect
  std::mutex write_mutex;            // one write at a time on write_overlapped
};
SlotIo& SlotIoFor(int slot);

inline bool HandleValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// Opens a COM device the way the reader and the probe do: read and write, no sharing,
// existing only. error gets GetLastError() on failure.
using ComCreateFile = std::function<HANDLE(const std::string& path, bool overlapped, DWORD& error)>;
HANDLE OpenComDevice(const std::string& path, bool overlapped, DWORD& error);
// Replaces CreateFile for tests: Wine does not enforce exclusive opens, so "in use"
// can only be shown through this seam. nullptr restores CreateFile.
void SetComCreateFileHook(ComCreateFile hook);

// Dispatches the calling thread's pending messages.
void PumpThreadMessages();
// Waits for h at most timeout_ms, dispatching the caller's messages meanwhile.
DWORD WaitPumping(HANDLE h, DWORD timeout_ms);

// Takes the slot's port handle away from whoever else might close it; the caller
// closes what it gets. Reader end and PortClose race for it.
HANDLE TakePortHandle(int slot);

// The reader of one COM slot (1..256): opens and configures the port, reads and
// frames until the slot is stopped, then restores and closes the port.
void ReaderThread(HANDLE load_signal, int slot);

// Starts the slot's PortWriterThread; 1 when it reported within 2000 ms, else 0.
int StartPortWriterThread(int slot);

// Port discovery on Windows: the SetupAPI "Ports" enumeration and the CreateFile probe.
void InstallPortDiscovery();
void ComFinderThread();
// Start-up: starts the port finder thread (false when it could not be started).
bool StartComFinder();
// Start-up: waits at most 3000 ms for the finder and builds the list itself if late.
void WaitForPortFinder();
// The detect command of the main window.
void DetectPorts();
// WM_DEVICECHANGE: true when a port arrived or left (the caller clears the balloon
// after 5000 ms).
bool HandlePortDeviceChange(WPARAM event, LPARAM data);

// The Win32 edge of error reporting: the unhandled-exception filter and the
// error-list window.
#pragma once
#include <windows.h>

#include <string>

// What the crash filter needs from start-up; null hooks are skipped.
struct CrashHooks {
  void (*pulse_stop_event)() = nullptr;  // pulses the global stop event
  void (*remove_tray_icon)() = nullptr;
  // The thread that runs the message loop: a fault there cannot be survived. 0: unknown,
  // every thread counts as the main thread.
  DWORD main_thread_id = 0;
};
void SetCrashHooks(const CrashHooks& hooks);

// The process's unhandled-exception filter: writes GPFlog.log, asks whether to go on.
// "Yes" never resumes a fault that would repeat: a worker thread is ended and the fault
// goes to the error list; on the main thread the program shuts down and the process
// ends with the exception code. "No"/"Cancel" leave the process to the system.
LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers);

// Sets the hooks, taking the calling thread as the main thread, and installs CrashFilter.
void InstallCrashFilter(CrashHooks hooks);

// Dispatches the calling thread's pending window messages (a bounded number); a quit
// message found on the way is posted again for the message loop.
void PumpPendingMessages();

// Writes the error-list page to a file in the temporary folder and opens it in the
// user's browser (not when unattended). Returns the file's path, empty on failure.
std::string ShowErrorList();

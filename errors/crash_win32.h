// The process's unhandled-exception filter and what it needs from start-up.
#pragma once
#include <windows.h>

// What the crash filter needs from start-up; null hooks are skipped. Set them before
// the first worker thread starts.
struct CrashHooks {
  void (*pulse_stop_event)() = nullptr;  // pulses the global stop event
  void (*remove_tray_icon)() = nullptr;
  // The thread that runs the message loop: a fault there cannot be survived. 0: unknown,
  // every thread counts as the main thread.
  DWORD main_thread_id = 0;
};
// A main_thread_id of 0 keeps the one recorded by InstallCrashHandler.
void SetCrashHooks(const CrashHooks& hooks);

// The process's unhandled-exception filter: writes GPFlog.log, asks whether to go on.
// "Yes" never resumes a fault that would repeat: a worker thread is ended and the fault
// goes to the error list; on the main thread the program shuts down and the process
// ends with the exception code. "No"/"Cancel" leave the process to the system.
LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers);

// Takes the calling thread as the main thread and installs CrashFilter.
void InstallCrashHandler();

// Dispatches the calling thread's pending window messages (a bounded number); a quit
// message found on the way is posted again for the message loop.
void PumpPendingMessages();

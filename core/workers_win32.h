// Program-wide events, mutexes and worker threads of the terminal program.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

struct GlobalObjects {
  HANDLE stop_event = nullptr;       // manual-reset; pulsed to stop every reader and capture
  HANDLE key_rts_event = nullptr;    // "KEY_RTS_Evnt": keystroke thread
  HANDLE paralel_event = nullptr;    // "Paralel_SMX_Evnt": parallel-control requests
  HANDLE com_finder_event = nullptr; // "hThreadComFinder": the port finder has finished
  HANDLE command_events[2] = {};     // manual-reset, for the command threads
  SECURITY_ATTRIBUTES open_security = {};  // NULL DACL, inheritable: for command-thread events
  SECURITY_DESCRIPTOR open_descriptor = {};
  HANDLE paralel_thread = nullptr;
};
extern GlobalObjects g_objects;

// Closes h if it is open and sets it to null.
void CloseAndClear(HANDLE& h);
void PulseStopEvent();

// Starts a thread that the shutdown waits for (bounded). Returns its handle (owned by
// the registry: do not close it) or null, with GetLastError() set. The registry closes
// the handles of ended workers when a worker starts and when workers are counted, all
// but the newest of each name: a returned handle stays valid while its thread runs and,
// after it ended, until another worker of the same name has started.
HANDLE StartWorker(const char* name, std::function<void()> body);
// Waits at most timeout_ms for every started worker; returns how many still run.
int WaitForWorkers(DWORD timeout_ms);
// Names of workers still running (for the shutdown diagnostic).
std::string RunningWorkerNames();

// Parallel-control requests, run on their own thread while the terminal window is open:
// 0 pumps messages, kParallelAbout shows the about window (modal; the terminal and the
// tray go on working meanwhile), any other n flashes the activity light of slot n.
// False when the request was not queued: the terminal is closed or the request before
// still runs (the caller then does without, or does the work itself).
constexpr int kParallelAbout = 500;
bool QueueParallelRequest(int code);

// The terminal's part of the parallel-control requests, installed by the start-up:
// whether the terminal window is open, flashing activity light n, the about window.
struct ParallelControlHooks {
  std::function<bool()> terminal_open;
  std::function<void(int indicator)> flash;
  std::function<void()> about;
};
void SetParallelControlHooks(ParallelControlHooks hooks);

void ParallelControlThread();

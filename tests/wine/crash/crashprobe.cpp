// Faults on purpose so that the crash filter can be watched under Wine.
//   crashprobe main-read [data folder]     reads an invalid address on the main thread
//   crashprobe worker-read [data folder]   the same on a worker thread: the program ends
//                                          after the report
//   crashprobe worker-divide [data folder] an integer division by zero on a worker thread
//   crashprobe worker-overflow [data folder] a stack overflow on a worker thread
// The data folder (with a trailing backslash) replaces the all-users data folder, so
// that concurrent runs do not share one GPFlog.log.
#include <windows.h>
#include <shlobj.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/globals.h"
#include "core/notify.h"
#include "errors/crash_win32.h"
#include "errors/errorlist.h"

#include "probekit/probekit.h"

namespace {

constexpr int kWorkers = 2;
constexpr DWORD kWorkerWaitMs = 30000;

// Read through volatiles: the compiler must not see the bad access coming and replace it
// with a trap instruction of its own.
volatile uintptr_t g_bad_address = 0x48;
volatile int g_zero = 0;

int ReadBadAddress() { return *reinterpret_cast<volatile int*>(g_bad_address); }

using probekit::Say;

void PulseStopEvent() { Say("stop event pulsed"); }
void RemoveTrayIcon() { Say("tray icon removed"); }

// Each level keeps a page of stack busy; the volatile stop test keeps the compiler from
// turning the recursion into a loop.
int Recurse(int depth) {
  volatile char page[4096];
  page[0] = static_cast<char>(depth);
  if (g_zero > 0) return page[0];
  return Recurse(depth + 1) + page[0];
}

DWORD WINAPI ReadingWorker(void*) { return static_cast<DWORD>(ReadBadAddress()); }
DWORD WINAPI DividingWorker(void*) { return static_cast<DWORD>(100 / g_zero); }
DWORD WINAPI OverflowingWorker(void*) { return static_cast<DWORD>(Recurse(0)); }

bool RunWorker(LPTHREAD_START_ROUTINE body) {
  HANDLE thread = CreateThread(nullptr, 0, body, nullptr, 0, nullptr);
  if (!thread) return false;
  const bool ended = WaitForSingleObject(thread, kWorkerWaitMs) == WAIT_OBJECT_0;
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  printf("worker ended with 0x%08lX\n", static_cast<unsigned long>(code));
  fflush(stdout);
  return ended;
}

int Survived() {
  printf("fatal_crash=%d exit_flag=%d errors=%zu\n", fatal_crash.load(), exit_flag.load(),
         ErrorListSnapshot().size());
  Say("main thread survived");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ConfigureNotifyFromEnvironment();
  if (argc > 2) {
    g_paths.all_users_data = argv[2];
  } else {
    char folder[MAX_PATH] = "";
    SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder);
    g_paths.all_users_data = std::string(folder) + "\\";
  }
  CrashHooks hooks;
  hooks.pulse_stop_event = PulseStopEvent;
  hooks.remove_tray_icon = RemoveTrayIcon;
  hooks.main_thread_id = GetCurrentThreadId();
  SetCrashHooks(hooks);
  SetUnhandledExceptionFilter(CrashFilter);

  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "main-read") {
    ReadBadAddress();
    Say("main thread went on after the fault");
    return 0;
  }
  if (mode == "worker-read") {
    for (int i = 0; i < kWorkers; ++i)
      if (!RunWorker(ReadingWorker)) return 3;
    return Survived();
  }
  if (mode == "worker-divide") {
    if (!RunWorker(DividingWorker)) return 3;
    return Survived();
  }
  if (mode == "worker-overflow") {
    if (!RunWorker(OverflowingWorker)) return 3;
    return Survived();
  }
  fprintf(stderr,
          "usage: crashprobe main-read|worker-read|worker-divide|worker-overflow [data folder]\n");
  return 2;
}

// Program entry of serimux: start-up in order, the message loop, and shutdown.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/wiring.h"
#include "app/wiring_win32.h"
#include "commands/commands_win32.h"
#include "core/app_win32.h"
#include "core/cmdline.h"
#include "core/globals.h"
#include "core/handle_win32.h"
#include "core/messages.h"
#include "core/notify.h"
#include "core/platform_win32.h"
#include "core/workers_win32.h"
#include "errors/crash_win32.h"
#include "errors/errorlist.h"
#include "kbdcapture/capture_win32.h"
#include "kbdcapture/devices_win32.h"
#include "mqtt/network_win32.h"
#include "outputs/automation_win32.h"
#include "outputs/dde_win32.h"
#include "outputs/keys_win32.h"
#include "pipeline/dispatch.h"
#include "pipeline/filters.h"
#include "resources/resource_ids.h"
#include "serial/port.h"
#include "serial/portevents.h"
#include "serial/portlist.h"
#include "serial/porttable.h"
#include "serial/serial_win32.h"
#include "store/configtransfer.h"
#include "store/dbaccess.h"
#include "store/dbhealth.h"
#include "store/settings.h"
#include "ui/about_win32.h"
#include "ui/mainwindow_win32.h"
#include "ui/notify_win32.h"
#include "ui/terminal_win32.h"


namespace {
HANDLE g_shutdown_done = nullptr;  // set once the process has nothing left to close
void Shutdown();
BOOL WINAPI ConsoleControl(DWORD);
constexpr UINT kTimerStartBalloon = kTimerClearBalloon;
// Kernel objects other programs may open by name to see that serimux runs; serimux
// itself waits on none of them. Made at start, closed at the end of the shutdown.
constexpr const char* kNamedEvents[] = {"hVBS_FLT_Evnt", "hPortLoadSignal", "Send_SMX_Evnt",
                                        "Send_SMXDDE_Evnt"};
constexpr const char* kNamedMutexes[] = {"SMX_READT_SYNC_MTX", "SMX_DATABASE_SYNC_MTX"};
std::vector<UniqueHandle> g_named_objects;

void CreateNamedObjects() {
  for (const char* name : kNamedEvents) g_named_objects.emplace_back(CreateEventA(nullptr, FALSE, FALSE, name));
  for (const char* name : kNamedMutexes) g_named_objects.emplace_back(CreateMutexA(nullptr, FALSE, name));
}

constexpr const char* kNoDatabaseText =
    "The program settings file cannot be loaded.\n"
    "Serimux cannot run without its configuration database (velmora.db).\n"
    "Reinstall Serimux or copy velmora.db into the program folder.";

// Loads a resource library by name, then from the program folder.
HMODULE LoadResourceLibrary(const char* name) {
  HMODULE h = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!h) h = LoadLibraryExA((ProgramFolder() + name).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  return h;
}

// Finds velmora.db: the all-users data folder first, then the program folder.
bool FindDatabase(std::string& path) {
  std::string shared = g_paths.all_users_data + kWindowClass + "\\" + kDatabaseFileName;
  if (FileExists(shared)) {
    path = shared;
    return true;
  }
  std::string local = g_paths.program + kDatabaseFileName;
  if (FileExists(local)) {
    path = local;
    return true;
  }
  ShowBox(kWinMainCaption, kNoDatabaseText, kBoxOk | kBoxIconError);
  std::string where = "Looked for the settings file in:\n" + shared + "\n" + local;
  ShowBox(kWinMainCaption, where.c_str(), kBoxOk | kBoxIconError);
  return false;
}

// Tables the file lacks are made, empty, and the user is told in one status line.
void CompleteMainDatabase(const std::string& path) {
  ApplyConnectionPragmas(db_main);
  std::string error, made;
  for (const std::string& table : AddMissingTables(db_main, error))
    made += (made.empty() ? "" : ", ") + table;
  if (!made.empty()) {
    const std::string line = "The configuration database " + path + " lacked the table(s) " +
                             made + ": they were made, empty, and their settings are the defaults.";
    StatusLog(line.c_str());
  }
  if (!error.empty()) {
    const std::string line = "The configuration database " + path +
                             " lacks configuration tables that could not be made (" + error + ").";
    StatusLog(line.c_str());
  }
}

// Serimux goes on without its configuration database: the defaults, nothing saved.
void GoOnWithoutDatabase() {
  if (!UseStandInDatabase()) End_DB_Session(db_main);
}

// Before anything reads it: a database another program keeps locked is waited for (the
// user may retry, go on without it, or end Serimux); a file that is not a database, or
// a damaged one, is kept aside and replaced by a fresh one; one that cannot be read for
// another reason (an I/O error, say) is left as it is and Serimux goes on without it;
// tables it lacks are made. Each would otherwise fail every read of the start-up with a
// box of its own. False when Serimux must end.
bool SettleMainDatabase(const std::string& path) {
  constexpr int kQuietLockWaits = 10;  // each as long as the busy timeout, 1000 ms
  int waits = 0;
  for (;;) {
    const DbHealth health = CheckDatabase(db_main);
    if (health.kind == DbHealth::kOk) {
      CompleteMainDatabase(path);
      return true;
    }
    if (health.kind == DbHealth::kLocked) {
      if (++waits < kQuietLockWaits) continue;
      waits = 0;
      const std::string text =
          "The configuration database " + path + " is locked by another program (" +
          health.reason +
          ").\n\nRetry when that program has let it go, Ignore to go on with the default "
          "settings and save nothing until the next start, or Abort to end Serimux.";
      const int answer =
          ShowBox(kSerimuxCaption, text.c_str(), kBoxAbortRetryIgnore | kBoxIconWarning | kBoxDefButton2);
      if (answer == kIdRetry) continue;
      if (answer != kIdIgnore) return false;
      GoOnWithoutDatabase();
      StatusLog(("The configuration database " + path +
                 " is locked by another program: the default settings are used and nothing is "
                 "saved until the next start.").c_str());
      return true;
    }
    if (health.kind == DbHealth::kUnreadable) {
      GoOnWithoutDatabase();
      const std::string text =
          "The configuration database " + path + " cannot be read (" + health.reason +
          ").\n\nIt is left as it is. Serimux starts with the default settings and saves "
          "nothing until it is started again with a database it can read.";
      ShowBox(kSerimuxCaption, text.c_str(), kBoxOk | kBoxIconWarning);
      return true;
    }
    End_DB_Session(db_main);
    SYSTEMTIME now;
    GetLocalTime(&now);
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay,
             now.wHour, now.wMinute, now.wSecond);
    std::string error;
    const std::string aside = ReplaceDamagedDatabase(path, stamp, error);
    if (aside.empty() || !LoginToDB(path.c_str(), db_main)) {
      const std::string text = "The configuration database " + path + " cannot be used (" +
                               health.reason + "), and a new one could not be made in its place (" +
                               (error.empty() ? "it does not open" : error) + ").";
      ShowBox(kFatalErrorCaption, text.c_str(), kBoxOk | kBoxIconError | kBoxSystemModal);
      return false;
    }
    const std::string text = "The configuration database " + path + " could not be read (" +
                             health.reason + ").\n\nIt is kept as " + aside +
                             ", and Serimux starts with a new configuration database with the "
                             "default settings.";
    ShowBox(kSerimuxCaption, text.c_str(), kBoxOk | kBoxIconWarning);
    return true;
  }
}

// False when Serimux must end (the user gave up on a locked database, or a damaged one
// could not be replaced).
bool OpenMainDatabase() {
  ApplyPendingImport(g_paths.database);
  if (LoginToDB(g_paths.database.c_str(), db_main)) return SettleMainDatabase(g_paths.database);
  SetCurrentDirectoryA(g_paths.install.c_str());
  std::string retry = g_paths.install + kDatabaseFileName;
  if (LoginToDB(retry.c_str(), db_main)) return SettleMainDatabase(retry);
  ShowBox(kFatalErrorCaption,
          "The configuration database cannot be found or opened.\nSerimux keeps running, but "
          "no settings can be read or saved.",
          kBoxOk | kBoxIconError | kBoxSystemModal);
  return true;
}

// The program-wide log-file templates (directory and file name).
void LoadLogTemplates() {
  GetProgram_SQLINI_like("APPGLOBALS", "LOGDIRNAME", log_dir_template, "C:\\SMX_LOG");
  GetProgram_SQLINI_like("APPGLOBALS", "LOGFILENAME", log_file_template, "SMX_LOG$COMPORT.TXT");
}

void PrepareOpenSecurity() {
  if (!InitializeSecurityDescriptor(&g_objects.open_descriptor, SECURITY_DESCRIPTOR_REVISION)) {
    printf("InitializeSecurityDescriptor failed\n");
    return;
  }
  if (!SetSecurityDescriptorDacl(&g_objects.open_descriptor, TRUE, nullptr, FALSE)) {
    printf("SetSecurityDescriptorDacl failed\n");
    return;
  }
  g_objects.open_security.nLength = sizeof g_objects.open_security;
  g_objects.open_security.lpSecurityDescriptor = &g_objects.open_descriptor;
  g_objects.open_security.bInheritHandle = TRUE;
}

void WorkerStartFailed(const char* what) {
  char text[256];
  snprintf(text, sizeof text, "Fatal Error starting program %s thread.\nSystem error code: %lu",
           what, GetLastError());
  ShowBox(kSerimuxCaption, text, kBoxOk | kBoxIconError);
  PostMessageA(MainWindow(), WM_CLOSE, 0, 0);
}

// Steps 12 to 26 of the start-up: everything that needs the main window.
bool InitializeProgram() {
  exit_flag = 0;
  g_objects.stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);

  if (!CreateMainWindow(g_app.instance)) {
    ShowBox(kErrorCaption,
            ("Cannot create the main window: " + SystemErrorText(GetLastError())).c_str(),
            kBoxOk | kBoxIconError);
    return false;
  }
  WireMainThreadNotices();
  WireKeystrokes();
  WireMainWindow(
      [] {
        Shutdown();
        DestroyWindow(MainWindow());
      },
      [] {
        Shutdown();
        PostQuitMessage(0);
      });
  g_shutdown_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(ConsoleControl, TRUE);
  g_objects.key_rts_event = CreateEventA(nullptr, FALSE, FALSE, "KEY_RTS_Evnt");
  CreateNamedObjects();
  // 15. The splash window, unless the program starts hidden in the tray; the start-up
  // goes on while it shows.
  if (!g_app.switches.minimize) ShowSplashWindow();
  if (!StartKeystrokeThread()) {
    WorkerStartFailed("log");
    return true;
  }

  g_app.icon = static_cast<HICON>(LoadImageA(g_app.bmps, MAKEINTRESOURCEA(IDI_SERIMUX), IMAGE_ICON,
                                             0, 0, LR_DEFAULTSIZE));
  LoadLogTemplates();

  char tip[128];
  snprintf(tip, sizeof tip, "%s is minimzed, click this icon to restore SMX terminal window.",
           kProductName);
  AddTrayIcon(g_app.icon, tip);
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_DATE_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES |
                                              ICC_TAB_CLASSES | ICC_UPDOWN_CLASS | ICC_COOL_CLASSES};
  InitCommonControlsEx(&icc);
  WaitForPortFinder();
  // 19. The DDE server with the topics of the listed ports; ports opened later add theirs.
  WirePortEvents();
  DdeServerStart();

  g_paths.install = ReadInstallFolder(kWindowClass);
  g_paths.system = SystemFolder();

  g_objects.paralel_event = CreateEventA(nullptr, FALSE, FALSE, "Paralel_SMX_Evnt");
  g_objects.paralel_thread = StartWorker("parallel control", ParallelControlThread);
  if (!g_objects.paralel_thread) {
    WorkerStartFailed("paralel control");
    return true;
  }

  PrepareOpenSecurity();
  for (HANDLE& e : g_objects.command_events) e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  LoadProgramSettings(g_program_settings);
  LoadFilterSettings();
  LoadPrefixSuffix();
  MarkReopenAtStart(LoadPortOpenRows());
  // Before the ports reopen: the outbox takes their first records for the broker.
  WireNetworkOutput(g_paths.database);
  // Before the ports reopen: their closing hook, the [EXECCOMMANDn] runner and the
  // synchronized commands saved at the last confirmation.
  WireCommandsAndCapture();
  StartDeviceCommands(MainWindow());

  if (g_program_settings.load_with_windows > 0) SetStartWithWindows(true);

  ReopenRememberedPorts();
  if (!capture_off.load()) {
    for (int slot = kFirstKbdSlot; slot <= kLastSlot; ++slot)
      if (PortTable[slot].reopen_at_start.load()) CaptureKeyboard(slot);
  }
  // What the remembered ports refused while reopening, together where the user looks.
  if (!ConfigErrorSlots().empty()) ReplayConfigErrors();
  SetTimer(MainWindow(), kTimerDeviceReminder, 18000, nullptr);
  if (g_app.switches.minimize || g_program_settings.run_minimized > 0) {
    ShowBalloon(kProductName,
                "Serimux is minimized.\nClick this icon to restore the terminal window.", 5000,
                BalloonIcon::Info);
    SetTimer(MainWindow(), kTimerStartBalloon, 4000, nullptr);
  } else {
    OpenTerminalWindow();
  }
  return true;
}

int MessageLoop() {
  MSG msg;
  unsigned after_close = 0;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    // The terminal is a modeless dialog: Tab, arrows, Space, Enter, Esc and its
    // mnemonics are the dialog manager's.
    if (TerminalDialogMessage(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    if (closing.load() && ++after_close > 10000) {
      PulseStopEvent();
      Sleep(350);
      break;
    }
    if (fatal_crash.load()) {
      exit_flag = 1;
      PulseStopEvent();
      Sleep(1000);
      break;
    }
  }
  return msg.message == WM_QUIT ? static_cast<int>(msg.wParam) : 0;
}

void FinalTeardown() {
  CoUninitialize();
  if (g_shutdown_done) SetEvent(g_shutdown_done);
}

// The one way out, whatever asked for it (the tray's Exit, command 1005, [UNLOADSMX],
// the end of the Windows session, Ctrl-C): first no new requests, then every thread
// that works on ports, commands and keystrokes ends, and only then the database, the
// events and the libraries they used close. Runs once, on the main thread.
void Shutdown() {
  static bool done = false;
  if (done) return;
  done = true;
  exit_flag = 1;
  closing = 1;

  // An about window left open on the parallel-control thread would hold it.
  CloseAboutWindow();
  // 1. No new requests from DDE or automation clients; no more records pushed to them.
  DdeServerStop();
  DisconnectAutomation();

  // 2. Captures, command threads, readers, writers and the workers.
  EndCaptureLibrary();
  StopCommandThreads();
  if (g_objects.stop_event) SetEvent(g_objects.stop_event);
  for (HANDLE e : g_objects.command_events)
    if (e) SetEvent(e);
  for (int slot = kFirstComSlot; slot <= kLastComSlot; ++slot)
    if (PortTable[slot].active.load() || PortIoOf(slot).reader_ended) PortClose(slot);
  ReleaseKeystrokeChannel();
  StopNetworkOutput();
  // Wake the workers that wait on their own events so they see exit_flag now.
  for (HANDLE e : {g_objects.paralel_event, g_objects.key_rts_event})
    if (e) SetEvent(e);
  const int running = WaitForWorkers(3000);
  if (running) {
    char line[512];
    snprintf(line, sizeof line,
             "Shutdown: %d thread(s) did not end in time: %s. What they use stays open until "
             "the program has ended.",
             running, RunningWorkerNames().c_str());
    StatusLog(line);
  }

  // 3. What they used; nothing that a thread still running may hold.
  if (!running) {
    CloseNetworkOutbox();
    if (db_connected.load()) End_DB_Session(db_main);
    CloseAndClear(g_objects.stop_event);
    for (HANDLE& e : g_objects.command_events) CloseAndClear(e);
    CloseAndClear(g_objects.key_rts_event);
    CloseAndClear(g_objects.paralel_event);
    g_named_objects.clear();
  }
  g_objects.paralel_thread = nullptr;  // owned by the worker registry
  RemoveTrayIcon();
  if (g_app.bmps) FreeLibrary(g_app.bmps);
  if (g_app.splash) FreeLibrary(g_app.splash);
  g_app.bmps = g_app.splash = nullptr;
}

// Ctrl-C, Ctrl-Break or closing the console serimux was started from: the same way out
// as the Exit command, on the main thread; the console waits for it, within reason.
BOOL WINAPI ConsoleControl(DWORD) {
  if (HWND main = MainWindow()) PostMessageA(main, WM_COMMAND, kCmdExit, 0);
  if (g_shutdown_done) WaitForSingleObject(g_shutdown_done, 4500);
  return TRUE;
}

int RunProgram(HINSTANCE instance) {
  ConfigureNotifyFromEnvironment();
  WireNotifications();
  WireRecordRoad();
  WireWriteText();
  WireClientRequests();
  g_app.instance = instance;

  // 1. Clean state, COM, random seed.
  exit_flag = closing = fatal_crash = 0;
  ClearPortTable();
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // The process's COM security is set once, by the automation link below: a second
  // call would fail and leave the first one's levels in force.
  srand(static_cast<unsigned>(time(nullptr)));
  // The shared automation object and its sink; without it start-up goes on unlinked.
  ConnectAutomation();

  // 2. Command line and single instance.
  g_app.switches = ParseCommandLine(GetCommandLineA());
  if (g_app.switches.uninstall) {
    SetStartWithWindows(false);
    DisconnectAutomation();
    CoUninitialize();
    return 0;
  }
  if (HWND first = FindWindowA(kWindowClass, nullptr)) {
    if (!g_app.switches.minimize) {
      DWORD_PTR ignored;
      // Bounded: a hung first instance must not hang this one too.
      SendMessageTimeoutA(first, kTrayMessage, WM_LBUTTONDOWN, WM_LBUTTONDOWN, SMTO_ABORTIFHUNG,
                          5000, &ignored);
    }
    DisconnectAutomation();
    CoUninitialize();
    return 0;
  }

  // 3. Window class and crash handler.
  RegisterMainWindowClass(instance, LoadIcon(nullptr, IDI_APPLICATION));
  InstallCrashHandler();
  WireCrashHandler();

  // 4-7. Folders and the configuration database.
  g_objects.com_finder_event = CreateEventA(nullptr, TRUE, FALSE, "hThreadComFinder");
  g_paths.program = ProgramFolder();
  g_paths.all_users_data = CommonAppDataFolder();
  g_paths.install = ReadInstallFolder(kWindowClass);
  if (!FindDatabase(g_paths.database)) {
    DisconnectAutomation();
    CoUninitialize();
    return 0;
  }
  if (!OpenMainDatabase()) {
    if (db_connected.load()) End_DB_Session(db_main);
    DisconnectAutomation();
    CoUninitialize();
    return 0;
  }

  // 8. Keyboard-device capture switch.
  char capture[64] = "0";
  GetProgram_SQLINI_like("APPGLOBALS", "KYBOARDFILTER", capture, "0");
  capture_off = strcmp(capture, "1") == 0 ? 0 : 1;
  // The keyboard devices are known before the port finder lists them with the ports.
  if (!capture_off.load()) {
    EnumerateKeyboardDevices();
    StartCaptureLibrary();
  }

  // 9. The port finder builds the port list while the rest starts.
  StartComFinder();

  // 10. Resource libraries.
  for (auto [name, slot] : {std::pair<const char*, HMODULE*>{"bmps.dll", &g_app.bmps},
                            std::pair<const char*, HMODULE*>{"splash.dll", &g_app.splash}}) {
    *slot = LoadResourceLibrary(name);
    if (!*slot) {
      std::string text = std::string("Cannot load the resource library ") + name + ".\n" +
                         SystemErrorText(GetLastError());
      ShowBox(kErrorCaption, text.c_str(), kBoxOk | kBoxIconError);
      if (db_connected.load()) End_DB_Session(db_main);
      DisconnectAutomation();
      CoUninitialize();
      return 1;
    }
  }

  // 11. The rest of the initialisation, then the message loop.
  if (!InitializeProgram()) {
    if (db_connected.load()) End_DB_Session(db_main);
    DisconnectAutomation();
    CoUninitialize();
    return 1;
  }
  int exit_code = MessageLoop();
  FinalTeardown();
  CloseTrace();
  return exit_code;
}
}  // namespace

// serimux ends through ExitProcess, not through the C runtime's exit. The automation
// server's requests are served on the system's RPC pool threads, and those threads go on
// leaving after the shutdown. A pool thread that leaves runs the runtime's thread-key
// destructors while it holds the loader lock; they take the threading library's locks,
// and so do the runtime's static destructors: now and then the two waited on each other
// and serimux never ended. ExitProcess takes the loader lock first and ends the other
// threads before any library lets go. By now every file, the database and COM are closed;
// only the C runtime's buffered output is left to write.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  const int exit_code = RunProgram(instance);
  fflush(nullptr);
  ExitProcess(static_cast<UINT>(exit_code));
}

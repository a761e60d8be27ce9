#include <windows.h>
#include <delayimp.h>
#include <shlobj.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/handle_win32.h"
#include "core/notify.h"
#include "core/pump_win32.h"
#include "errors/crash_win32.h"
#include "errors/crashreport.h"
#include "errors/errorlist.h"

namespace {

// The version the report states; 6.0 is also the automation class's version.
constexpr ProgramVersion kRunningVersion{6, 0, 0, __DATE__};

constexpr int kMaxFrames = 64;
constexpr int kMaxPumpedMessages = 500;
constexpr int kMaxModuleNameRead = 260;
constexpr int kReportAttempts = 2;
// The readers get as long to close their ports as after a fatal crash in the message loop.
constexpr DWORD kShutdownWaitMs = 1000;
// A helper thread that cannot start within this time is blocked (the fault happened under
// the loader lock): the report is then built on the faulting thread.
constexpr DWORD kHelperStartMs = 5000;
// The report is written within this time, or never: the helper is then stuck behind a lock
// the faulting thread holds (inside the heap, the trace), and the process ends with this
// code rather than hang for ever. Once the report is written the helper asks the user,
// and that wait is the user's.
constexpr DWORD kReportWrittenMs = 20000;
constexpr UINT kReportStuckExitCode = 0xC0DE0001;
constexpr DWORD kHelperStackSize = 256 * 1024;
constexpr DWORD kHelperFaulted = 0xDEADC0DE;

CrashHooks g_hooks;
SRWLOCK g_crash_lock = SRWLOCK_INIT;
std::atomic<DWORD> g_faulting_thread{0};
std::atomic<DWORD> g_helper_thread{0};
std::atomic<bool> g_crash_box_shown{false};

// One crash being handled: filled by the helper thread, acted on by the faulting thread.
struct CrashJob {
  EXCEPTION_POINTERS* pointers = nullptr;
  DWORD faulting_thread = 0;
  HANDLE started = nullptr;
  HANDLE written = nullptr;  // set by the helper once the report is written
  std::vector<StackFrame> frames;
  bool walk_finished = false;  // also set when the walk itself faulted
  CrashOutcome outcome = CrashOutcome::LeaveToSystem;
  bool outcome_done = false;  // flags and hooks of the outcome have been applied
};
std::atomic<CrashJob*> g_job{nullptr};

bool ReadMemory(uint64_t address, void* into, size_t size) {
  SIZE_T got = 0;
  return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(address), into, size,
                           &got) &&
         got == size;
}

std::string ReadText(uint64_t address, int max) {
  std::string text;
  char c = 0;
  while (static_cast<int>(text.size()) < max && ReadMemory(address + text.size(), &c, 1) && c)
    text += c;
  return text;
}

uint64_t ProgramCodeStart() {
  auto* base = reinterpret_cast<const BYTE*>(GetModuleHandleA(nullptr));
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return reinterpret_cast<uint64_t>(base) + nt->OptionalHeader.BaseOfCode;
}

ExceptionFacts GatherFacts(const EXCEPTION_RECORD* record) {
  while (record->ExceptionRecord) record = record->ExceptionRecord;
  ExceptionFacts facts;
  facts.code = record->ExceptionCode;
  facts.address = reinterpret_cast<uint64_t>(record->ExceptionAddress);
  facts.code_start = ProgramCodeStart();
  const DWORD count = record->NumberParameters < EXCEPTION_MAXIMUM_PARAMETERS
                          ? record->NumberParameters
                          : EXCEPTION_MAXIMUM_PARAMETERS;
  for (DWORD i = 0; i < count; ++i) facts.params.push_back(record->ExceptionInformation[i]);
  if (facts.code == kExModuleNotFound && !facts.params.empty()) {
    uint64_t dll_name = 0;
    if (ReadMemory(facts.params[0] + offsetof(DelayLoadInfo, szDll), &dll_name, sizeof dll_name))
      facts.detail = ReadText(dll_name, kMaxModuleNameRead);
  }
  return facts;
}

CrashRegisters RegistersOf(const CONTEXT& c) {
  CrashRegisters r;
  r.rax = c.Rax, r.rbx = c.Rbx, r.rcx = c.Rcx, r.rdx = c.Rdx;
  r.rsi = c.Rsi, r.rdi = c.Rdi, r.rbp = c.Rbp, r.rsp = c.Rsp;
  r.r8 = c.R8, r.r9 = c.R9, r.r10 = c.R10, r.r11 = c.R11;
  r.r12 = c.R12, r.r13 = c.R13, r.r14 = c.R14, r.r15 = c.R15;
  r.rip = c.Rip;
  r.cs = c.SegCs, r.ds = c.SegDs, r.es = c.SegEs, r.fs = c.SegFs, r.gs = c.SegGs, r.ss = c.SegSs;
  r.eflags = c.EFlags;
  r.fpu_control = c.FltSave.ControlWord;
  r.fpu_tag = c.FltSave.TagWord;
  for (int i = 0; i < 8; ++i) r.mmx[i] = c.FltSave.FloatRegisters[i].Low;
  return r;
}

// x64 code keeps no frame-pointer chain; the unwind tables of each module describe how
// to find the caller instead.
void WalkStack(const CONTEXT& at_fault, std::vector<StackFrame>& frames) {
  CONTEXT ctx = at_fault;
  for (int i = 0; i < kMaxFrames; ++i) {
    const DWORD64 pc = ctx.Rip;
    const DWORD64 sp = ctx.Rsp;
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(pc), &module))
      break;
    char name[MAX_PATH] = "";
    GetModuleFileNameA(module, name, MAX_PATH);
    frames.push_back({pc, name, pc - reinterpret_cast<DWORD64>(module)});

    DWORD64 image_base = 0;
    PRUNTIME_FUNCTION entry = RtlLookupFunctionEntry(pc, &image_base, nullptr);
    if (entry) {
      void* handler_data = nullptr;
      DWORD64 establisher = 0;
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, pc, entry, &ctx, &handler_data, &establisher,
                       nullptr);
    } else {
      // A leaf function has no unwind data: its return address is on top of the stack.
      DWORD64 return_address = 0;
      if (!ReadMemory(sp, &return_address, sizeof return_address)) break;
      ctx.Rip = return_address;
      ctx.Rsp = sp + sizeof return_address;
    }
    if (ctx.Rip == 0 || (ctx.Rip == pc && ctx.Rsp == sp)) break;
  }
}

OsVersion QueryOsVersion() {
  // GetVersionEx lies to programs without a compatibility manifest; RtlGetVersion does not.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  OsVersion os;
  FARPROC proc = GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlGetVersion");
  if (!proc) return os;
  auto rtl_get_version = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(proc));
  OSVERSIONINFOEXW info = {};
  info.dwOSVersionInfoSize = sizeof info;
  if (rtl_get_version(reinterpret_cast<OSVERSIONINFOW*>(&info)) == 0) {
    os.major = info.dwMajorVersion;
    os.minor = info.dwMinorVersion;
    os.build = info.dwBuildNumber;
  }
  return os;
}

std::string AllUsersDataFolder() {
  if (!g_paths.all_users_data.empty()) return g_paths.all_users_data;
  // A crash before start-up has filled the paths still gets its report.
  char folder[MAX_PATH] = "";
  if (SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder)))
    return std::string(folder) + "\\";
  return std::string();
}

bool IsReparsePoint(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

void RefuseCrashLog(const std::string& path) {
  StatusLog(("Crash report not written: [" + path +
             "] is a link or junction - remove it so that the next report can be written.")
                .c_str());
}

// The all-users folder is writable by every user, so a link or junction planted where the
// report goes would have this program overwrite whatever it points at, with its rights.
void WriteCrashLog(const std::string& report) {
  const std::string folder = JoinPath(AllUsersDataFolder(), kWindowClass);
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string path = JoinPath(folder, kCrashLogFileName);
  if (IsReparsePoint(folder)) {
    RefuseCrashLog(folder);
    return;
  }
  if (IsReparsePoint(path)) {
    RefuseCrashLog(path);
    return;
  }
  // Opened without truncating and without following a link: one planted after the check
  // above is opened itself, found below, and left as it is.
  UniqueHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return;
  BY_HANDLE_FILE_INFORMATION info = {};
  if (GetFileInformationByHandle(file.get(), &info) &&
      ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
       info.nNumberOfLinks > 1)) {  // a hard link shares another file's contents
    file.reset();
    RefuseCrashLog(path);
    return;
  }
  SetEndOfFile(file.get());  // the previous report goes; the file pointer is at its start
  const std::string text = report + "\n";
  DWORD written = 0;
  WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void StopProgram() {
  fatal_crash.store(1);
  exit_flag.store(1);
  if (g_hooks.pulse_stop_event) g_hooks.pulse_stop_event();
  if (g_hooks.remove_tray_icon) g_hooks.remove_tray_icon();
}

// Everything that needs stack runs here, on a fresh thread: after a stack overflow the
// faulting thread has next to none left.
DWORD WINAPI BuildReportAndAsk(void* param) {
  CrashJob& job = *static_cast<CrashJob*>(param);
  if (job.started) SetEvent(job.started);
  const EXCEPTION_RECORD* top = job.pointers->ExceptionRecord;
  const CONTEXT& context = *job.pointers->ContextRecord;
  if (!job.walk_finished) {
    WalkStack(context, job.frames);
    job.walk_finished = true;
  }
  const ExceptionFacts facts = GatherFacts(top);
  if (IsFatalException(facts.code)) fatal_crash.store(1);
  WriteCrashLog(
      BuildCrashReport(kRunningVersion, facts, RegistersOf(context), job.frames, QueryOsVersion()));
  if (job.written) SetEvent(job.written);

  if (!g_crash_box_shown.exchange(true)) {
    // "Yes" would offer the report to the maker's support form, which this program does not
    // carry; the report stays in GPFlog.log for the user to send.
    ShowBox(kCrashBoxCaption, kCrashBoxText, kBoxSystemModal | kBoxIconError | kBoxYesNoCancel);
  }
  const bool on_main_thread =
      g_hooks.main_thread_id == 0 || job.faulting_thread == g_hooks.main_thread_id;
  const bool noncontinuable = (top->ExceptionFlags & EXCEPTION_NONCONTINUABLE) != 0;
  std::string question = kContinueBoxText;
  if (WorkerFaultEndsProgram(top->ExceptionCode, noncontinuable, on_main_thread))
    question += kWorkerFaultNote;
  const int answer =
      ShowBox(kContinueBoxCaption, question.c_str(), kBoxSystemModal | kBoxYesNoCancel);
  job.outcome = DecideAfterCrash(answer, top->ExceptionCode, noncontinuable, on_main_thread);
  switch (job.outcome) {
    case CrashOutcome::Resume:
      break;
    case CrashOutcome::EndProcess:
      closing.store(1);
      StopProgram();
      Sleep(kShutdownWaitMs);
      break;
    case CrashOutcome::LeaveToSystem:
      SetErrorMode(0);
      StopProgram();
      break;
  }
  job.outcome_done = true;
  return 0;
}

void RunReport(CrashJob& job) {
  for (int attempt = 0; attempt < kReportAttempts; ++attempt) {
    UniqueHandle started(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle written(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    job.started = started.get();
    job.written = written.get();
    DWORD id = 0;
    UniqueHandle helper(CreateThread(nullptr, kHelperStackSize, BuildReportAndAsk, &job,
                                     CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, &id));
    if (helper) {
      g_helper_thread.store(id);
      ResumeThread(helper.get());
      if (!job.started || WaitForSingleObject(job.started, kHelperStartMs) == WAIT_OBJECT_0) {
        HANDLE either[] = {helper.get(), job.written};
        if (job.written &&
            WaitForMultipleObjects(2, either, FALSE, kReportWrittenMs) == WAIT_TIMEOUT)
          TerminateProcess(GetCurrentProcess(), kReportStuckExitCode);
        WaitForSingleObject(helper.get(), INFINITE);
      } else {
        TerminateThread(helper.get(), 0);
        helper.reset();
      }
    }
    g_helper_thread.store(0);
    started.reset();
    written.reset();
    job.started = nullptr;
    job.written = nullptr;
    if (!helper) {
      BuildReportAndAsk(&job);
      return;
    }
    DWORD exit_code = 0;
    GetExitCodeThread(helper.get(), &exit_code);
    helper.reset();
    if (exit_code != kHelperFaulted) return;
  }
}

// The C++ runtime raises these while it looks for a catch block; the C runtime's own
// filter lets them go on so that the runtime can call std::terminate.
bool IsGccUnwindException(const EXCEPTION_RECORD* record) {
  return (record->ExceptionCode & 0x20FFFFFFu) == 0x20474343u &&
         (record->ExceptionFlags & EXCEPTION_NONCONTINUABLE) == 0;
}

// Serves the SendMessage calls other threads are waiting in, dispatching nothing posted.
void ServeSentMessages() {
  MSG msg;
  for (int i = 0; i < kMaxPumpedMessages &&
                  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
       ++i) {
  }
}

}  // namespace

void SetCrashHooks(const CrashHooks& hooks) {
  const DWORD main_thread = hooks.main_thread_id ? hooks.main_thread_id : g_hooks.main_thread_id;
  g_hooks = hooks;
  g_hooks.main_thread_id = main_thread;
}

void InstallCrashHandler() {
  g_hooks.main_thread_id = GetCurrentThreadId();
  SetUnhandledExceptionFilter(CrashFilter);
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers) {
  const DWORD self = GetCurrentThreadId();
  if (self == g_helper_thread.load()) {
    // The report's own work faulted, most likely the walk over a damaged stack: end the
    // helper, and the faulting thread writes the report with the frames gathered so far.
    if (CrashJob* job = g_job.load()) job->walk_finished = true;
    ExitThread(kHelperFaulted);
  }
  // A fault inside this filter on the faulting thread: nothing sound is left to do.
  if (self == g_faulting_thread.load()) return EXCEPTION_EXECUTE_HANDLER;
  const EXCEPTION_RECORD* top = pointers->ExceptionRecord;
  if (IsGccUnwindException(top)) return EXCEPTION_CONTINUE_EXECUTION;

  AcquireSRWLockExclusive(&g_crash_lock);
  g_faulting_thread.store(self);
  // Other threads may be waiting in a SendMessage to this one: those calls are served,
  // but nothing posted is dispatched here (an Exit, a port to open, a DDE request would
  // run in the middle of the fault, with the crash lock held). A window procedure needs
  // stack that an overflow has left none of.
  if (top->ExceptionCode != kExStackOverflow) ServeSentMessages();
  CrashJob job;
  job.pointers = pointers;
  job.faulting_thread = self;
  g_job.store(&job);
  RunReport(job);
  g_job.store(nullptr);
  g_faulting_thread.store(0);
  ReleaseSRWLockExclusive(&g_crash_lock);

  if (!job.outcome_done) {
    StopProgram();
    return EXCEPTION_CONTINUE_SEARCH;
  }
  switch (job.outcome) {
    case CrashOutcome::Resume:
      return EXCEPTION_CONTINUE_EXECUTION;
    case CrashOutcome::EndProcess:
      // Not ExitProcess: the fault may have left the heap or loader lock held.
      TerminateProcess(GetCurrentProcess(), top->ExceptionCode);
      return EXCEPTION_EXECUTE_HANDLER;
    case CrashOutcome::LeaveToSystem:
      break;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

void PumpPendingMessages() {
  // An exit asked for meanwhile waits for the pump to end.
  const NestedPump pump;
  MSG msg;
  for (int i = 0; i < kMaxPumpedMessages && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

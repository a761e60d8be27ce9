// The crash report (GPFlog.log) built from plain data: the Win32 crash filter only
// gathers the facts, so the wording of the report can be checked anywhere. Portable.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/messages.h"

constexpr const char* kCrashLogFileName = "GPFlog.log";

constexpr const char* kCrashBoxText =
    "An unhandled exception was generated during the execution of "
    "Serimux\n[serial data acquisition software] "
    "\nError log has been created [file: GPFlog.log]\n\n"
    "\n\nPlease help us resolve the problem by sending this error report to Serimux tech "
    "support.\n\n"
    "Would you like to send crash-error data to Velmora tech support?";
constexpr const char* kContinueBoxText = "Try to continue Ececution";
// Added to the question when a worker thread faulted in a way it cannot go on from: the
// thread may hold a lock every port needs, so the program ends whatever the answer.
constexpr const char* kWorkerFaultNote =
    "\n\nThe fault happened in a worker thread (a port's reader or writer, a command or a "
    "client's request) and may have left a lock held that every port needs. Serimux has "
    "written the report and ends now; start it again.";

// Exception codes the report names.
enum : uint32_t {
  kExAccessViolation = 0xC0000005,
  kExIllegalInstruction = 0xC000001D,
  kExFloatDivideByZero = 0xC000008E,
  kExIntegerDivideByZero = 0xC0000094,
  kExPrivilegedInstruction = 0xC0000096,
  kExStackOverflow = 0xC00000FD,
  kExModuleNotFound = 0xC06D007E,  // delay-load helper: the DLL is missing
  kExCppException = 0xE06D7363,    // Visual C++ throw
};

struct ProgramVersion {
  int major = 0;
  int minor = 0;
  int build = 0;
  const char* release = "";
};

// The last record of the exception chain.
struct ExceptionFacts {
  uint32_t code = 0;
  uint64_t address = 0;     // the faulting instruction
  uint64_t code_start = 0;  // start of the program's code: "Error Line" is relative to it
  std::vector<uint64_t> params;
  std::string detail;  // the missing module's name, or the C++ exception's message
};

// The x86-64 thread context at the fault.
struct CrashRegisters {
  uint64_t rax = 0, rbx = 0, rcx = 0, rdx = 0, rsi = 0, rdi = 0, rbp = 0, rsp = 0;
  uint64_t r8 = 0, r9 = 0, r10 = 0, r11 = 0, r12 = 0, r13 = 0, r14 = 0, r15 = 0;
  uint64_t rip = 0;
  uint16_t cs = 0, ds = 0, es = 0, fs = 0, gs = 0, ss = 0;
  uint32_t eflags = 0;
  uint16_t fpu_control = 0, fpu_tag = 0;
  uint64_t mmx[8] = {};  // low 64 bits of the saved x87/MMX registers
};

struct StackFrame {
  uint64_t address = 0;
  std::string module;   // file name of the module that holds the address
  uint64_t offset = 0;  // address minus the module's base
};

struct OsVersion {
  uint32_t major = 0, minor = 0, build = 0;
};

// Access violation, privileged instruction and stack overflow end the program.
bool IsFatalException(uint32_t code);
// Faults that happen again when execution resumes at the faulting instruction: after
// such a fault the faulting thread cannot simply go on.
bool FaultRepeatsOnResume(uint32_t code);

// What the crash filter does once the user has answered "Try to continue Ececution".
enum class CrashOutcome {
  Resume,         // continue execution: the exception was raised by software and may go on
  EndProcess,     // the faulting thread cannot go on: stop and end with the exception code
  LeaveToSystem,  // No/Cancel: the system's default handling ends the process
};
// A worker that cannot go on is never ended alone: it may hold the pipeline lock, a
// port's write lock, the command list or the database, and every port would hang on it.
CrashOutcome DecideAfterCrash(int answer, uint32_t code, bool noncontinuable, bool on_main_thread);
// A worker thread's fault that ends the program whatever the user answers.
bool WorkerFaultEndsProgram(uint32_t code, bool noncontinuable, bool on_main_thread);

// Formats a 64-bit address the way the Windows C runtime prints %p: 16 upper-case digits.
std::string HexAddress(uint64_t value);

std::string DescribeException(const ExceptionFacts& facts);
std::string FormatRegisters(const CrashRegisters& regs);
std::string FormatStackTrace(const std::vector<StackFrame>& frames);
// "Windows XP ", "Windows 10 ", ... or "Windows NT <major>.<minor> " when not known.
std::string OsName(const OsVersion& os);
std::string FormatOsLines(const OsVersion& os);

// The whole report, without the final newline that the file gets.
std::string BuildCrashReport(const ProgramVersion& version, const ExceptionFacts& facts,
                             const CrashRegisters& regs, const std::vector<StackFrame>& frames,
                             const OsVersion& os);

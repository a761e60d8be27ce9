/*
 * Builds the GPFlog.log report text from plain structs and decides what the crash filter does
 * after the user answers. BuildCrashReport joins a header, then DescribeException,
 * FormatRegisters, FormatStackTrace and FormatOsLines, in that order. Every formatted piece goes
 * through Format's 1024-byte buffer, so any one piece longer than 1023 characters is cut.
 * DecideAfterCrash tests WorkerFaultEndsProgram before it looks at the answer. No state is shared
 * between calls.
 */
#include "errors/crashreport.h"

#include <cstdarg>
#include <cstdio>

#include "core/notify.h"

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // vsnprintf writes at most 1023 characters plus the terminator, so an overlong result is
  // truncated rather than overflowing.
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// The cast lets %llX take the value even where uint64_t is unsigned long rather than unsigned long
// long.
unsigned long long U64(uint64_t v) { return static_cast<unsigned long long>(v); }

// For 0x401000 this gives " at Address: 0x0000000000401000\r\n".
std::string AtAddress(uint64_t address) { return " at Address: 0x" + HexAddress(address) + "\r\n"; }

}  // namespace

bool IsFatalException(uint32_t code) {
  return code == kExAccessViolation || code == kExPrivilegedInstruction || code == kExStackOverflow;
}

bool FaultRepeatsOnResume(uint32_t code) {
  switch (code) {
    case kExAccessViolation:
    case 0xC0000006:  // in-page error
    case kExIllegalInstruction:
    case kExPrivilegedInstruction:
    case kExStackOverflow:
    case kExIntegerDivideByZero:
    case 0xC0000095:  // integer overflow
    case 0x80000002:  // datatype misalignment
    case 0x80000003:  // breakpoint: the int3 is reported at its own address
    case 0xC000008C:  // array bounds exceeded
    case 0xC000008D:  // float denormal operand
    case kExFloatDivideByZero:
    case 0xC000008F:  // float inexact result
    case 0xC0000090:  // float invalid operation
    case 0xC0000091:  // float overflow
    case 0xC0000092:  // float stack check
    case 0xC0000093:  // float underflow
    case 0xC00002B4:  // float multiple faults (SSE)
    case 0xC00002B5:  // float multiple traps (SSE)
      return true;
    default:
      return false;
  }
}

// Worker with an access violation and any answer: EndProcess. Main thread with No: LeaveToSystem.
// Main thread with Yes and a continuable C++ throw: Resume. Main thread with Yes and an access
// violation: EndProcess, because that fault repeats.
CrashOutcome DecideAfterCrash(int answer, uint32_t code, bool noncontinuable, bool on_main_thread) {
  if (WorkerFaultEndsProgram(code, noncontinuable, on_main_thread)) return CrashOutcome::EndProcess;
  if (answer != kIdYes) return CrashOutcome::LeaveToSystem;
  if (!noncontinuable && !FaultRepeatsOnResume(code)) return CrashOutcome::Resume;
  return CrashOutcome::EndProcess;
}

// On the main thread this is always false, so there the user's answer decides.
bool WorkerFaultEndsProgram(uint32_t code, bool noncontinuable, bool on_main_thread) {
  return !on_main_thread && (noncontinuable || FaultRepeatsOnResume(code));
}

std::string HexAddress(uint64_t value) { return Format("%016llX", U64(value)); }

std::string DescribeException(const ExceptionFacts& facts) {
  // "Error Line" is an offset from the code start. For address 0x140012345 and code_start
  // 0x140001000 it prints 0x11345.
  std::string text = Format("\nError Line: 0x%llX\r\n", U64(facts.address - facts.code_start));
  switch (facts.code) {
    case kExAccessViolation:
      text += "Access Violation" + AtAddress(facts.address);
      // With fewer than two parameters only the address line is written. A first parameter of 0
      // reads as a read, and any other value reads as a write.
      if (facts.params.size() >= 2) {
        text += facts.params[0] == 0 ? "Tried to read address " : "Tried to write address ";
        text += "0x" + HexAddress(facts.params[1]) + "\r\n";
      }
      break;
    case kExIllegalInstruction:
      text += "Illegal Instruction (running MMX code on non-MMX cpu?)" + AtAddress(facts.address);
      break;
    case kExFloatDivideByZero:
      text += "Float Divide by Zero" + AtAddress(facts.address);
      break;
    case kExIntegerDivideByZero:
      text += "Integer Divide by Zero" + AtAddress(facts.address);
      break;
    case kExPrivilegedInstruction:
      text += "Illegal Instruction (Instruction not allowed in the current machine mode?)" +
              AtAddress(facts.address);
      break;
    case kExStackOverflow:
      text += "Stack Overflow" + AtAddress(facts.address);
      break;
    case kExModuleNotFound: {
      // The module's name when it could be read, else the raw delay-load record pointer.
      std::string module = facts.detail;
      // Without a readable name, the first parameter is shown in hex instead.
      if (module.empty() && !facts.params.empty()) module = "0x" + HexAddress(facts.params[0]);
      text +=
          "Module not found [" + module + "], at Address: 0x" + HexAddress(facts.address) + "\r\n";
      break;
    }
    case kExCppException:
      text += "std::exception ";
      if (!facts.detail.empty())
        text += "'" + facts.detail + "'" + AtAddress(facts.address);
      else
        text += AtAddress(facts.address);
      break;
    default:
      // The code is printed as a signed int, so a code with the top bit set, such as 0x80000001,
      // shows as a negative number.
      text += "Unknown Exception" + Format("(%i)", static_cast<int>(facts.code)) +
              AtAddress(facts.address);
      break;
  }
  return text;
}

std::string FormatRegisters(const CrashRegisters& r) {
  struct Named {
    const char* name;
    uint64_t value;
  } const wide[] = {
      {"RAX", r.rax}, {"RBX", r.rbx}, {"RCX", r.rcx}, {"RDX", r.rdx}, {"RSI", r.rsi},
      {"RDI", r.rdi}, {"RBP", r.rbp}, {"RSP", r.rsp}, {"R8", r.r8},   {"R9", r.r9},
      {"R10", r.r10}, {"R11", r.r11}, {"R12", r.r12}, {"R13", r.r13}, {"R14", r.r14},
      {"R15", r.r15}, {"RIP", r.rip},
  };
  struct Segment {
    const char* name;
    uint16_t value;
  } const segments[] = {{"CS", r.cs}, {"DS", r.ds}, {"ES", r.es},
                        {"FS", r.fs}, {"GS", r.gs}, {"SS", r.ss}};
  std::string text = "<registers>";
  // General registers use 16 lower-case hex digits, and the segment registers use 4.
  for (const auto& reg : wide) text += Format("<reg>%s = %016llx</reg>", reg.name, U64(reg.value));
  for (const auto& seg : segments) text += Format("<reg>%s = %04x</reg>", seg.name, seg.value);
  text += Format("<reg>EFLAGS = %08lx</reg>", static_cast<unsigned long>(r.eflags));
  text += Format("<reg>FPUCW = %04x</reg>", r.fpu_control);
  text += Format("<reg>FPUTW = %04x</reg>", r.fpu_tag);
  text += "</registers>\n";
  for (int i = 0; i < 8; ++i) {
    // Each value is split into two 32-bit halves so that %08lx fits where unsigned long is 32
    // bits. For example, 0x0000000100000002 prints as 0000000100000002.
    text += Format("MM%c = %08lx%08lx\r\n", '0' + i, static_cast<unsigned long>(r.mmx[i] >> 32),
                   static_cast<unsigned long>(r.mmx[i] & 0xFFFFFFFFu));
  }
  return text;
}

std::string FormatStackTrace(const std::vector<StackFrame>& frames) {
  std::string text = "\r\nStack Trace \r\n";
  for (const auto& f : frames) {
    // Address and offset are upper-case hex without padding. An empty frame list leaves only the
    // heading.
    text +=
        Format("%llX : ", U64(f.address)) + f.module + Format(" - addr %llX\r\n", U64(f.offset));
  }
  return text;
}

std::string OsName(const OsVersion& os) {
  struct Known {
    uint32_t major, minor;
    const char* name;
  } static const kNames[] = {
      {3, 51, "Windows NT 3.51 "}, {4, 10, "Windows 98 "}, {4, 90, "Windows ME "},
      {5, 0, "Windows NT 2000 "},  {5, 1, "Windows XP "},  {5, 2, "Windows Server 2003 "},
      {6, 0, "Windows Vista "},    {6, 1, "Windows 7 "},   {6, 2, "Windows 8 "},
      {6, 3, "Windows 8.1 "},
  };
  // An exact major/minor match in the table wins. For 10.0 the name is chosen by the build, and
  // anything else, such as 6.4, becomes "Windows NT 6.4 ".
  for (const auto& k : kNames)
    if (k.major == os.major && k.minor == os.minor) return k.name;
  // Windows 11 kept the 10.0 version number; only the build tells them apart.
  if (os.major == 10 && os.minor == 0) return os.build >= 22000 ? "Windows 11 " : "Windows 10 ";
  return Format("Windows NT %u.%u ", os.major, os.minor);
}

std::string FormatOsLines(const OsVersion& os) {
  std::string name = OsName(os);
  // The marketing names hide the version number; add it unless the name shows it.
  if (name.find(Format("%u.%u", os.major, os.minor)) == std::string::npos)
    name += Format("Version %u.%u ", os.major, os.minor);
  return "\r\nOP Sys: \r\n" + name + Format("\r\nBuild %i ", static_cast<int>(os.build)) + "\r\n";
}

std::string BuildCrashReport(const ProgramVersion& version, const ExceptionFacts& facts,
                             const CrashRegisters& regs, const std::vector<StackFrame>& frames,
                             const OsVersion& os) {
  std::string report = "<html><body>Program: ";
  report += "SMX_STD6";
  report += "\t\n<br>";
  // A null release leaves the date empty instead of passing null to %s.
  report += Format("\tVersion %d.%d.%d date=%s", version.major, version.minor, version.build,
                   version.release ? version.release : "");
  report += "</cmp>\n";
  report += DescribeException(facts);
  report += FormatRegisters(regs);
  report += FormatStackTrace(frames);
  report += FormatOsLines(os);
  report += "</body></html>";
  return report;
}

// The crash filter under Wine: what GPFlog.log says about a fault, and how the program
// goes on after "Try to continue Ececution" is answered with its default, Yes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "harness/installation.h"
#include "harness/wine_harness.h"

namespace fs = std::filesystem;

namespace {

constexpr int kProbeTimeoutMs = 60000;
const char* const kFirstBox = "BOX Unhandled exception!|An unhandled exception was generated";
const char* const kContinueBox = "BOX Unhandled exception|Try to continue Ececution";

using wine::ReadFile;

int Occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// One run of crashprobe.exe, unattended, with its own trace file. With private_data the
// report goes to a folder of the run's own instead of the shared ProgramData one.
class ProbeRun : public wine::Workspace {
 public:
  ProbeRun(const std::string& mode, bool private_data) : wine::Workspace("crash-" + mode) {
    std::vector<std::string> args = {mode};
    std::string log_path;
    if (private_data) {
      args.push_back(wine::ToWindowsPath(dir()) + "\\");
      log_path = dir() + "/SMX_STD6/GPFlog.log";
    } else {
      log_path = wine::ProgramData() + "/SMX_STD6/GPFlog.log";
      fs::remove(log_path);
    }
    result = wine::Run(wine::WinBin() + "/crashprobe.exe", args, Env(), kProbeTimeoutMs);
    log = ReadFile(log_path);
  }

  wine::Result result;
  std::string log;
};

// The first stack line must be the faulting instruction inside the probe itself.
void ExpectFaultInProbe(const std::string& log) {
  const std::regex first_frame(
      "\r\nStack Trace \r\n([0-9A-F]+) : [^\r\n]*crashprobe\\.exe - addr ([0-9A-F]+)\r\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, first_frame)) << log;
  const unsigned long long address = std::stoull(m[1], nullptr, 16);
  const unsigned long long offset = std::stoull(m[2], nullptr, 16);
  EXPECT_GT(offset, 0u);
  EXPECT_LT(offset, address);
  // The exception line names the same instruction.
  std::ostringstream at;
  at << "at Address: 0x" << std::uppercase << std::hex;
  at.width(16);
  at.fill('0');
  at << address;
  EXPECT_NE(log.find(at.str()), std::string::npos) << log;
}

}  // namespace

TEST(CrashHandler, MainThreadReadFaultIsReportedAndEndsTheProcess) {
  ProbeRun run("main-read", false);
  ASSERT_FALSE(run.result.timed_out) << "the fault was re-entered or a box waited for a click";
  EXPECT_NE(run.result.exit_code, 0);
  // Once, under the whole suite's load, the probe ended within milliseconds without a word:
  // what it and Wine said then is kept with the failure.
  SCOPED_TRACE("exit code " + std::to_string(run.result.exit_code) + ", stderr: " + run.result.err);
  EXPECT_EQ(run.result.out.find("went on after the fault"), std::string::npos);
  // A clean shutdown: the program-wide stop and the tray icon went through start-up's hooks.
  EXPECT_NE(run.result.out.find("stop event pulsed"), std::string::npos) << run.result.out;
  EXPECT_NE(run.result.out.find("tray icon removed"), std::string::npos) << run.result.out;

  ASSERT_FALSE(run.log.empty()) << "no GPFlog.log under ProgramData/SMX_STD6";
  EXPECT_EQ(run.log.rfind("<html><body>Program: SMX_STD6\t\n<br>\tVersion ", 0), 0u) << run.log;
  EXPECT_NE(run.log.find("Access Violation at Address: 0x"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("Tried to read address 0x0000000000000048\r\n"), std::string::npos)
      << run.log;
  EXPECT_NE(run.log.find("<reg>RIP = "), std::string::npos);
  EXPECT_TRUE(
      std::regex_search(run.log, std::regex("\r\nOP Sys: \r\nWindows [^\r\n]+\r\nBuild [0-9]+ ")))
      << run.log;
  EXPECT_EQ(run.log.substr(run.log.size() - 15), "</body></html>\n");
  ExpectFaultInProbe(run.log);

  EXPECT_EQ(run.trace().Count(kFirstBox), 1);
  EXPECT_EQ(run.trace().Count(kContinueBox), 1);
}

// A worker that faults may hold a lock every thread needs: after the report the whole
// program ends, at once and whatever the answer, instead of one thread vanishing.
TEST(CrashHandler, WorkerThreadFaultEndsTheProgramAfterItsReport) {
  struct Case {
    const char* mode;
    unsigned code;
    const char* description;
  } cases[] = {
      {"worker-read", 0xC0000005, "Tried to read address 0x0000000000000048\r\n"},
      {"worker-divide", 0xC0000094, "Integer Divide by Zero at Address: 0x"},
      // The report is built on a fresh thread: the overflowed stack has no room for it.
      {"worker-overflow", 0xC00000FD, "Stack Overflow at Address: 0x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ProbeRun run(c.mode, true);
    ASSERT_FALSE(run.result.timed_out) << "the fault was re-entered or a box waited for a click";
    // Wine passes on the low byte of the exception code as the exit status.
    EXPECT_EQ(run.result.exit_code, static_cast<int>(c.code & 0xFF)) << run.result.out;
    EXPECT_EQ(run.result.out.find("worker ended"), std::string::npos) << run.result.out;
    EXPECT_EQ(run.result.out.find("main thread survived"), std::string::npos);
    EXPECT_EQ(run.trace().Count(kFirstBox), 1);
    EXPECT_EQ(run.trace().Count(std::string(kContinueBox) +
                                "\\n\\nThe fault happened in a worker thread"),
              1);
    EXPECT_NE(run.log.find(c.description), std::string::npos) << run.log;
    ExpectFaultInProbe(run.log);
  }
}

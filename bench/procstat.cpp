/*
 * Measures processes that a benchmark runs under Wine by reading Linux /proc files. CpuSeconds
 * sums a process's user and system clock ticks from its stat file. WineserverPid finds the
 * wineserver whose environment carries the current WINEPREFIX. CpuMeter takes both readings at
 * construction and subtracts them in Take. Counts reads the thread count and resident memory from
 * the status file and counts the entries of the fd directory.
 */
#include "procstat.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "harness/wine_harness.h"

namespace fs = std::filesystem;

double CpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may contain spaces or ')', so fields are split only after the
  // last ')'; skipping ") " makes the first token read field 3.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    // utime and stime are fields 14 and 15, in clock ticks; dividing by _SC_CLK_TCK turns, for
    // example, 250 ticks at 100 per second into 2.5 s.
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int WineserverPid() {
  const std::string want = "WINEPREFIX=" + wine::Prefix();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string c;
    std::getline(comm, c);
    // rfind at position 0 is a prefix test, so a comm value that only starts with "wineserver"
    // also passes.
    if (c.rfind("wineserver", 0) != 0) continue;
    std::ifstream env(entry.path() / "environ");
    std::string vars((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
    std::istringstream split(vars);
    // The environ file is a sequence of NUL-terminated NAME=value strings, and only an exact match
    // of the whole string counts.
    for (std::string var; std::getline(split, var, '\0');)
      if (var == want) return std::stoi(name);
  }
  return -1;
}

// When no wineserver is found, server_ is -1, and both the start reading and Take's server figure
// stay 0.
CpuMeter::CpuMeter(int pid)
    : pid_(pid),
      server_(WineserverPid()),
      program0_(CpuSeconds(pid)),
      server0_(server_ > 0 ? CpuSeconds(server_) : 0) {}

CpuMeter::Used CpuMeter::Take() const {
  return {CpuSeconds(pid_) - program0_, server_ > 0 ? CpuSeconds(server_) - server0_ : 0};
}

ProcessCounts Counts(int pid) {
  ProcessCounts counts;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) counts.threads = std::stoi(line.substr(8));
    if (line.rfind("VmRSS:", 0) == 0) counts.resident_kb = std::stol(line.substr(6));
  }
  std::error_code ec;
  for (auto it = fs::directory_iterator(proc + "/fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    ++counts.fds;
  return counts;
}

/*
 * Runs Windows programs under Wine for native tests and stands in for serial devices they talk to.
 * Process builds the child's environment (prefix, display, optional LD_PRELOAD modem shim), forks
 * the Wine loader in its own process group, and collects standard output and error by polling
 * non-blocking pipes until the program ends or a deadline kills the group. Prefix() picks the
 * slot's prefix and locks it on first use, so every path built from it also takes that lock.
 * VirtualComPort pairs a pty with a lines file that it and the shim map, through which the test
 * drives the device's modem lines and reads the program's. Backtraces, PrefixPids and EndsWithin
 * look at the prefix's running processes through winedbg, gdb, addr2line and /proc.
 */
#include "wine_harness.h"

#include <fcntl.h>
#include <linux/tty_flags.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "modemlines.h"

extern char** environ;

namespace wine {
namespace {

using Clock = std::chrono::steady_clock;

// Unset and set-but-empty both give fallback, so an exported empty variable never overrides a
// default.
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// Appends strerror(errno), so it must be called straight after the failing system call, before
// anything else can change errno.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Empty PATH entries are skipped rather than read as the current directory.
bool OnPath(const std::string& command) {
  std::stringstream path(EnvOr("PATH", "/usr/bin:/bin"));
  std::string dir;
  while (std::getline(path, dir, ':')) {
    if (!dir.empty() && access((dir + "/" + command).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Debian installs only a `wine` wrapper around the 64-bit loader; elsewhere it is wine64.
std::string WineCommand() {
  // Static, so the PATH search runs once per process; a non-empty SMX_WINE wins over it.
  static const std::string command = EnvOr("SMX_WINE", OnPath("wine64") ? "wine64" : "wine");
  return command;
}

std::string ModemShim() { return EnvOr("SMX_MODEM_SHIM", SMX_DEFAULT_MODEM_SHIM); }

// Creates each ancestor in turn and ignores their errors, checking only the last mkdir, where
// EEXIST is accepted. For "/a/b/c" the search starts at index 1 to skip the root slash, making
// "/a" and "/a/b", then "/a/b/c".
void MakeDirs(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    mkdir(path.substr(0, at).c_str(), 0755);
  }
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Fail("mkdir " + path);
}

// Clamped at 0 so the result can go straight to poll as a timeout and a passed deadline reads as
// exactly 0.
int MillisLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The lines file of a virtual COM port, mapped for one access.
class MappedLines {
 public:
  // The descriptor is closed right after mmap because the mapping stays valid without it; Fail
  // throws, so no object ever holds an unmapped pointer.
  explicit MappedLines(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) Fail("open " + path);
    void* map = mmap(nullptr, sizeof(smx_modem_lines), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) Fail("mmap " + path);
    lines_ = static_cast<smx_modem_lines*>(map);
  }
  ~MappedLines() { munmap(lines_, sizeof *lines_); }
  MappedLines(const MappedLines&) = delete;
  MappedLines& operator=(const MappedLines&) = delete;
  smx_modem_lines* operator->() const { return lines_; }

 private:
  smx_modem_lines* lines_;
};

// Acquire order, matching the release stores on the mapped fields, because another process reads
// and writes the same shared memory.
uint32_t Load(const uint32_t& field) { return __atomic_load_n(&field, __ATOMIC_ACQUIRE); }

// The slot ctest gave this test ("id:<n>,slots:1" in CTEST_RESOURCE_GROUP_0_WINE, from
// test.sh's resource file), or "" when it runs outside such a run.
std::string Slot() {
  const std::string group = EnvOr("CTEST_RESOURCE_GROUP_0_WINE", "");
  const size_t at = group.find("id:");
  if (at == std::string::npos) return "";
  // For "id:3,slots:1": at is 0, the comma is at 4, so the length is 4-0-3=1 and the slot is "3".
  // With no comma, find gives npos and substr takes the rest of the string.
  return group.substr(at + 3, group.find(',', at) - at - 3);
}

// Taken once a test first touches the prefix and held until it ends: tests in one prefix
// run one at a time, also when ctest is run without test.sh's slots.
void HoldPrefix(const std::string& prefix) {
  MakeDirs(prefix);
  const std::string path = prefix + "/.smx-test-lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) Fail("open " + path);
  // Blocks until another test holding this prefix's lock exits; flock is retried when a signal
  // interrupts it.
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) Fail("flock " + path);
  }
  // fd stays open: the lock goes with the test's process.
}

std::string SlotPrefix() {
  const std::string slot = Slot();
  const std::string base = EnvOr("WINEPREFIX", SMX_DEFAULT_WINEPREFIX);
  // For slot "2" this reads SMX_WINEPREFIX_2, falling back to WINEPREFIX and then the configured
  // default.
  return slot.empty() ? base : EnvOr(("SMX_WINEPREFIX_" + slot).c_str(), base);
}

}  // namespace

std::string WinBin() { return EnvOr("SMX_WIN_BIN", SMX_DEFAULT_WIN_BIN); }
std::string Prefix() {
  // The lambda runs once, so the lock is taken on the first call only; CDrive, ModemDir,
  // PrefixPids and every Process go through here and so take it too.
  static const std::string prefix = [] {
    std::string p = SlotPrefix();
    HoldPrefix(p);
    return p;
  }();
  return prefix;
}
// Same slot scheme as SlotPrefix, but not cached and not locked; an empty result leaves the child
// with the DISPLAY it inherits.
std::string Display() {
  const std::string slot = Slot();
  const std::string own = EnvOr("DISPLAY", "");
  return slot.empty() ? own : EnvOr(("SMX_DISPLAY_" + slot).c_str(), own);
}
std::string CDrive() { return Prefix() + "/drive_c"; }
std::string ProgramData() { return CDrive() + "/ProgramData"; }
// EnvOr's fallback is evaluated before the call, so Prefix() runs and the prefix is locked even
// when SMX_MODEM_DIR is set.
std::string ModemDir() { return EnvOr("SMX_MODEM_DIR", Prefix() + "/smx-modem"); }

// Relative paths are first made absolute against the working directory.
std::string ToWindowsPath(const std::string& unix_path) {
  std::string path = unix_path;
  if (path.empty() || path[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) Fail("getcwd");
    path = std::string(cwd) + "/" + path;
  }
  std::string drive = "Z:";
  const std::string c_drive = CDrive();
  // The match must end at a path component: with CDrive "/p/drive_c", "/p/drive_c/x" gives "C:\x"
  // and "/p/drive_c" gives "C:\", but "/p/drive_cx/y" gives "Z:\p\drive_cx\y".
  if (path.compare(0, c_drive.size(), c_drive) == 0 &&
      (path.size() == c_drive.size() || path[c_drive.size()] == '/')) {
    drive = "C:";
    path = path.substr(c_drive.size());
    if (path.empty()) path = "/";
  }
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return drive + path;
}

// ---- Process ----------------------------------------------------------------

Process::Process(const std::string& exe, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, bool with_modem_shim)
    : exe_(exe) {
  // The test's environment is copied into a map so later settings replace entries by name; entries
  // without '=' are dropped.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  vars["WINEPREFIX"] = Prefix();
  if (const std::string display = Display(); !display.empty()) vars["DISPLAY"] = display;
  // Only a default: a WINEDEBUG the test runner set is kept.
  if (!vars.count("WINEDEBUG")) vars["WINEDEBUG"] = "-all";
  if (with_modem_shim) {
    std::string shim = ModemShim();
    // Checked before fork so a missing shim becomes an exception in the test, not a child that
    // starts without it.
    if (access(shim.c_str(), R_OK) != 0) Fail("modem shim " + shim);
    vars["LD_PRELOAD"] = shim;
    vars["SMX_MODEM_DIR"] = ModemDir();
  }
  // The caller's env goes in last, so it overrides even WINEPREFIX, DISPLAY and LD_PRELOAD.
  for (const auto& [name, value] : env) vars[name] = value;

  // Everything the child needs is built before fork: it only calls exec.
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : vars) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // envp points into env_strings' buffers, so env_strings must not change or go away until exec.
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // The Wine loader is argv[0]; the Windows program is its first argument, followed by args.
  std::vector<std::string> argv_strings = {WineCommand(), exe};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // Built before fork so the child, on a failed exec, only needs write and _exit.
  const std::string exec_failed = "wine-harness: cannot start " + argv_strings[0] + "\n";
  int out[2], err[2];
  // O_CLOEXEC on every end: the dup2 copies on 0–2 do not carry the flag, so the child keeps only
  // those across exec.
  if (pipe2(out, O_CLOEXEC) != 0) Fail("pipe");
  if (pipe2(err, O_CLOEXEC) != 0) Fail("pipe");
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    // Own process group, so a deadline kills whatever the program started with it.
    setpgid(0, 0);
    dup2(null_fd, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execvpe(argv[0], argv.data(), envp.data());
    [[maybe_unused]] ssize_t told = write(2, exec_failed.data(), exec_failed.size());
    _exit(127);
  }
  // Set from the parent as well, so the group exists whichever process runs first and a kill of
  // -pid right after fork reaches it.
  setpgid(pid, pid);
  close(null_fd);
  close(out[1]);
  close(err[1]);
  pid_ = pid;
  out_fd_ = out[0];
  err_fd_ = err[0];
  // Non-blocking so Drain can empty a pipe and stop at EAGAIN instead of stalling.
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

// Wait(0) finds its deadline already passed, so a program still running is killed at once; after
// an earlier Wait, done_ makes this return at once.
Process::~Process() { Wait(0); }

// Reads what the pipes hold; with block, first waits briefly for more to arrive.
// The end of the program, not the end of its pipes, ends a wait: Wine's helper
// processes may inherit the pipes and keep them open long after.
void Process::Drain(bool block) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  // Both pipes closed: the sleep replaces the poll so callers' wait loops still pace at about 10
  // ms.
  if (out_fd_ < 0 && err_fd_ < 0) {
    if (block) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return;
  }
  // Only a pacing wait of at most 10 ms; its result is not needed because the reads below do not
  // block.
  poll(fds, 2, block ? 10 : 0);
  int* owners[2] = {&out_fd_, &err_fd_};
  std::string* sinks[2] = {&out_, &err_};
  // Each open pipe is read until EAGAIN; end of file or a hard error closes it and sets it to -1,
  // so later calls skip it and poll ignores its negative descriptor.
  for (int i = 0; i < 2; ++i) {
    int& fd = *owners[i];
    while (fd >= 0) {
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        close(fd);
        fd = -1;
      } else if (errno == EAGAIN) {
        break;
      }
    }
  }
}

bool Process::Running() {
  if (done_) return false;
  // Draining before waitpid keeps a full pipe from holding the program up.
  Drain(false);
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  done_ = true;
  // A signal gives 128 plus its number, so a SIGKILL (9) gives 137; the second Drain collects what
  // was written just before the end.
  result_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  Drain(false);
  // Nobody here sent it: Wine under load now and then kills a program that has
  // finished. test.sh gives a failed test one more run only when it finds this line.
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
    fprintf(stderr, "%s\n", (std::string(kKilledByWineMark) + " " + exe_).c_str());
  return false;
}

std::string Process::Output() {
  Running();
  return out_;
}

bool Process::WaitForOutput(const std::string& needle, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    bool running = Running();
    // Checked after Running, so output written just before the program ended still counts.
    if (out_.find(needle) != std::string::npos) return true;
    if (!running) {
      // The test's message shows standard output; how the program ended and what it
      // said on standard error are told here.
      const size_t shown = std::min<size_t>(err_.size(), 2000);
      fprintf(stderr, "wine-harness: %s ended with exit code %d before printing \"%s\"%s%s\n",
              exe_.c_str(), result_.exit_code, needle.c_str(),
              err_.empty() ? "" : "; the end of its standard error:\n",
              err_.substr(err_.size() - shown).c_str());
      return false;
    }
    if (MillisLeft(deadline) == 0) return false;
    Drain(true);
  }
}

Result Process::Wait(int timeout_ms, const std::function<void()>& before_kill) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Running()) {
    if (MillisLeft(deadline) == 0) {
      // before_kill runs while the hung program is still alive, so it can still be inspected.
      if (before_kill) before_kill();
      // The whole group goes first, then the process itself, which the second kill reaches even if
      // no group was formed; the blocking waitpid then reaps it.
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      done_ = true;
      result_.timed_out = true;
      result_.exit_code = -1;
      Drain(false);
      break;
    }
    Drain(true);
  }
  // Pipes are closed here so a Process never keeps them after Wait; later Drain calls see -1 and
  // skip them.
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
  out_fd_ = err_fd_ = -1;
  result_.out = out_;
  result_.err = err_;
  return result_;
}

namespace {
std::string Lower(std::string text) {
  // The unsigned char cast keeps tolower defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// The Windows stacks of a process winedbg cannot attach to, read by gdb from the Unix
// side (pe_stacks.py). Our own frames are named there as the others are.
std::vector<std::string> UnixSideStacks(const std::string& exe_name) {
  std::vector<std::string> lines;
  // One explanatory line in place of stacks when gdb is not on PATH.
  if (system("command -v gdb >/dev/null 2>&1") != 0) return {"  (gdb is not installed: no stacks from the Unix side)"};
  for (int pid : PrefixPids(exe_name)) {
    lines.push_back("read by gdb from Unix process " + std::to_string(pid) + ":");
    // timeout bounds each attach at 120 s, -nx skips gdb's startup files, and 2>&1 sends gdb's
    // messages through the filter below, which drops them.
    const std::string command = "timeout 120 gdb -p " + std::to_string(pid) + " -batch -nx -ex 'source " +
                                SMX_HARNESS_DIR + "/pe_stacks.py' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) continue;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
      line[strcspn(line, "\n")] = 0;
      // gdb's own notices are left out; the script's lines start with "thread" or blanks.
      if (strncmp(line, "thread ", 7) == 0 || strncmp(line, "  ", 2) == 0) lines.push_back(line);
    }
    pclose(pipe);
  }
  return lines;
}
}  // namespace

std::string Backtraces(const std::string& exe_name) {
  // Only the named program is attached to: "bt all" would attach to every process of the
  // prefix, and one that does not run (a stopped server) would hold winedbg up.
  const std::string wanted = Lower(exe_name);
  std::vector<std::pair<std::string, std::vector<std::string>>> programs;  // pid, its threads
  bool listing = false;
  // Unindented lines name a process (pid, then name); indented lines are threads of the last
  // process, kept only while listing is true. Both names are lowercased, so case does not matter.
  for (const std::string& line : Lines(Run("winedbg", {"--command", "info thread"}, {}, 60000).out)) {
    if (line.empty()) continue;
    std::istringstream words(line);
    std::string first, second;
    words >> first >> second;
    if (line[0] != '\t' && line[0] != ' ') {  // "00000120 serimux.exe"
      listing = Lower(second) == wanted;
      if (listing) programs.push_back({first, {}});
    } else if (listing && !first.empty()) {
      programs.back().second.push_back(first);
    }
  }
  if (programs.empty()) return "winedbg showed no thread of " + exe_name + "\n";
  std::vector<std::string> kept;
  bool unattached = false;  // a process winedbg gave no stack of
  for (const auto& [pid, threads] : programs) {
    // A script of one "bt 0x<tid>" per thread and a final detach, so the process runs on after
    // winedbg leaves; winedbg is given its Windows path.
    char path[] = "/tmp/smx-backtraces-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) continue;
    std::string commands;
    for (const std::string& tid : threads) commands += "bt 0x" + tid + "\n";
    commands += "detach\n";
    [[maybe_unused]] ssize_t written = write(fd, commands.data(), commands.size());
    close(fd);
    const Result r = Run("winedbg", {"--file", ToWindowsPath(path), "0x" + pid}, {}, 60000);
    unlink(path);
    if (r.out.find("Backtrace:") == std::string::npos) {
      // No stack at all (a process that is ending cannot be attached to): what winedbg said.
      kept.push_back(exe_name + " (process 0x" + pid + ", " + std::to_string(threads.size()) +
                     " thread(s)): winedbg gave no stack" + (r.timed_out ? " and did not end" : "") + ":");
      for (const std::string& line : Lines(r.out + r.err))
        if (kept.size() < 40) kept.push_back("  " + line.substr(0, 200));
      unattached = true;
      continue;
    }
    // Each "Backtrace:" header is matched to the next thread in the order the script asked for
    // them; extra headers get "?", and lines before the first header are skipped.
    size_t thread = 0;
    for (const std::string& line : Lines(r.out)) {
      if (line.rfind("Backtrace:", 0) == 0) {
        kept.push_back("thread 0x" + (thread < threads.size() ? threads[thread] : std::string("?")) + " of " +
                       exe_name + " (process 0x" + pid + "):");
        ++thread;
      } else if (thread > 0) {
        kept.push_back(line.substr(0, 220));
      }
    }
  }
  if (unattached)
    for (const std::string& line : UnixSideStacks(exe_name)) kept.push_back(line);
  // winedbg has no names for the program's own frames ("  7 0x0000014003647e in serimux
  // (+0x3647e)"); the build's addr2line reads them from the program's debug information.
  const std::string stem = exe_name.substr(0, exe_name.rfind('.'));
  std::vector<size_t> ours;
  std::string addresses;
  // Frames of the program itself are the lines naming the stem with an offset; the second word is
  // the address, and the line's index is kept so the answer goes back to that line.
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].find(" in " + stem + " (+0x") == std::string::npos) continue;
    std::istringstream words(kept[i]);
    std::string frame, address;
    words >> frame >> address;
    if (address.rfind("0x", 0) != 0) continue;
    ours.push_back(i);
    addresses += " " + address;
  }
  if (!ours.empty()) {
    const std::string command =
        "x86_64-w64-mingw32-addr2line -f -C -e '" + WinBin() + "/" + exe_name + "'" + addresses + " 2>/dev/null";
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char name[512], where[512];
      // With -f, addr2line prints two lines per address (function, then file:line) in the order
      // asked, so they are read in pairs; a short read stops the annotation.
      for (size_t i : ours) {
        if (!fgets(name, sizeof name, pipe) || !fgets(where, sizeof where, pipe)) break;
        name[strcspn(name, "\n")] = 0;
        where[strcspn(where, "\n")] = 0;
        kept[i] += std::string("  = ") + name + " " + where;
      }
      pclose(pipe);
    }
  }
  std::string shown;
  for (const std::string& line : kept) shown += line + "\n";
  return shown;
}

Result Run(const std::string& exe, const std::vector<std::string>& args,
           const std::map<std::string, std::string>& env, int timeout_ms, bool with_modem_shim) {
  // The destructor's Wait(0) returns at once here, because Wait has already marked the process
  // done.
  Process process(exe, args, env, with_modem_shim);
  return process.Wait(timeout_ms);
}

Result RunReg(const std::vector<std::string>& args) {
  for (int attempt = 1;; ++attempt) {
    Result r = Run("reg", args, {}, 60000);
    // Asked again only when it failed and printed nothing; each run may take up to 60 s, and the
    // third result is returned whatever it is.
    if (r.exit_code == 0 || !r.out.empty() || attempt == 3) return r;
    fprintf(stderr, "wine-harness: reg %s gave no answer (exit code %d): asked again\n",
            args.empty() ? "" : args[0].c_str(), r.exit_code);
  }
}

// ---- Trace ------------------------------------------------------------------

std::vector<std::string> Trace::Lines() const {
  // Reread from disk on each call; a missing file gives no lines, and a '\r' before the newline is
  // dropped.
  std::vector<std::string> lines;
  std::ifstream in(path_, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool Trace::Contains(const std::string& needle) const { return Count(needle) > 0; }

// Counts lines, not occurrences: a line holding needle twice counts once.
int Trace::Count(const std::string& needle) const {
  int count = 0;
  for (const std::string& line : Lines()) {
    if (line.find(needle) != std::string::npos) ++count;
  }
  return count;
}

bool Trace::WaitFor(const std::string& needle, int timeout_ms) const {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Checked before the deadline, so a timeout of 0 still looks once.
    if (Contains(needle)) return true;
    if (MillisLeft(deadline) == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// ---- VirtualComPort ---------------------------------------------------------

VirtualComPort::VirtualComPort(int n) : n_(n) {
  char name[64];
  // Close-on-exec keeps the pty out of Wine's children; only the master is non-blocking.
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) Fail("openpty");
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  fcntl(master_, F_SETFL, O_NONBLOCK);
  // Raw both ways: the device side must see the program's bytes unchanged, CR and NUL included.
  for (int fd : {master_, slave_}) {
    termios raw{};
    if (tcgetattr(fd, &raw) != 0) Fail("tcgetattr");
    cfmakeraw(&raw);
    if (tcsetattr(fd, TCSANOW, &raw) != 0) Fail("tcsetattr");
  }
  slave_path_ = name;

  const std::string dir = ModemDir();
  MakeDirs(dir);
  // For slave "/dev/pts/7" the lines file is "<ModemDir>/pts7".
  lines_file_ = dir + "/pts" + slave_path_.substr(slave_path_.rfind('/') + 1);
  {
    // Truncated and value-initialized, so a file left by an earlier port on the same pty starts
    // over with the device's lines off and line_set clear.
    smx_modem_lines fresh{};
    std::ofstream out(lines_file_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&fresh), sizeof fresh);
    if (!out) Fail("write " + lines_file_);
  }
  // The magic goes in last: the shim ignores the file until it is complete.
  __atomic_store_n(&MappedLines(lines_file_)->magic, SMX_MODEM_MAGIC, __ATOMIC_RELEASE);

  link_ = Prefix() + "/dosdevices/com" + std::to_string(n);
  // The old link goes first because symlink fails when the name exists.
  unlink(link_.c_str());
  if (symlink(slave_path_.c_str(), link_.c_str()) != 0) Fail("symlink " + link_);
}

VirtualComPort::~VirtualComPort() {
  char target[256];
  // readlink does not add a terminator, so only len bytes are compared.
  ssize_t len = readlink(link_.c_str(), target, sizeof target - 1);
  // Only our own link: a later port with the same number may have replaced it.
  if (len > 0 && std::string(target, static_cast<size_t>(len)) == slave_path_) {
    unlink(link_.c_str());
  }
  Unplug();
  unlink(lines_file_.c_str());
}

void VirtualComPort::Write(const std::string& bytes) {
  if (master_ < 0) throw std::logic_error("COM" + std::to_string(n_) + " is unplugged");
  size_t done = 0;
  // Loops over partial writes; when the non-blocking master is full (EAGAIN) it waits up to 100 ms
  // for room and tries again, and EINTR just retries.
  while (done < bytes.size()) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p = {master_, POLLOUT, 0};
      poll(&p, 1, 100);
    } else if (n < 0 && errno != EINTR) {
      Fail("write to COM" + std::to_string(n_));
    }
  }
}

// Takes everything already there even past min_bytes; it waits only while fewer than min_bytes
// have come and time is left, so min_bytes 0 returns at once.
std::string VirtualComPort::Read(size_t min_bytes, int timeout_ms) {
  std::string got;
  if (master_ < 0) return got;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
      continue;
    }
    // A hard read error ends the read with whatever came before it.
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    if (got.size() >= min_bytes || MillisLeft(deadline) == 0) break;
    pollfd p = {master_, POLLIN, 0};
    poll(&p, 1, MillisLeft(deadline));
  }
  return got;
}

void VirtualComPort::Flush() {
  // tcflush on the slave drops both of its queues.
  if (slave_ >= 0) tcflush(slave_, TCIOFLUSH);
  // What the program wrote and the device side has not read yet waits on the master.
  if (master_ >= 0) {
    char buf[4096];
    while (read(master_, buf, sizeof buf) > 0) {
    }
  }
}

void VirtualComPort::SetDeviceLines(bool cts, bool dsr, bool ring, bool rlsd) {
  // Mapped afresh on each call and unmapped when lines goes out of scope.
  MappedLines lines(lines_file_);
  const uint32_t old = Load(lines->device);
  const uint32_t now = (cts ? TIOCM_CTS : 0) | (dsr ? TIOCM_DSR : 0) | (ring ? TIOCM_RNG : 0) |
                       (rlsd ? TIOCM_CAR : 0);
  // The level first, then the counters: a program woken by a counter reads the new level.
  __atomic_store_n(&lines->device, now, __ATOMIC_RELEASE);
  const std::pair<int, uint32_t*> counters[] = {{TIOCM_CTS, &lines->cts_changes},
                                                {TIOCM_DSR, &lines->dsr_changes},
                                                {TIOCM_RNG, &lines->ring_changes},
                                                {TIOCM_CAR, &lines->dcd_changes}};
  for (const auto& [bit, counter] : counters) {
    // Only bits that changed bump their counter: from CTS|DSR to CTS|CAR, dsr_changes and
    // dcd_changes each rise by 1 and cts_changes stays.
    if ((old ^ now) & bit) __atomic_add_fetch(counter, 1, __ATOMIC_RELEASE);
  }
}

// Reads the program's side of the lines file, as TIOCM bits.
bool VirtualComPort::Dtr() const { return Load(MappedLines(lines_file_)->program) & TIOCM_DTR; }

bool VirtualComPort::Rts() const { return Load(MappedLines(lines_file_)->program) & TIOCM_RTS; }

namespace {

// Gives 0 for a speed code the table lacks.
int BaudOf(speed_t speed, uint32_t serial_flags, uint32_t custom_divisor) {
  static const std::pair<speed_t, int> kSpeeds[] = {
      {B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},
      {B150, 150},       {B200, 200},       {B300, 300},       {B600, 600},
      {B1200, 1200},     {B1800, 1800},     {B2400, 2400},     {B4800, 4800},
      {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
      {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
  // A custom divisor takes the place of 38400, as on a real serial port.
  if (speed == B38400 && (serial_flags & ASYNC_SPD_MASK) == ASYNC_SPD_CUST && custom_divisor > 0) {
    // Integer division: the baud base over the divisor, rounded down.
    return static_cast<int>(SMX_MODEM_BAUD_BASE / custom_divisor);
  }
  for (const auto& [code, baud] : kSpeeds) {
    if (code == speed) return baud;
  }
  return 0;
}

}  // namespace

// From what the shim recorded: the pty itself forgets the data bits and the parity.
VirtualComPort::LineSettings VirtualComPort::Line() const {
  MappedLines lines(lines_file_);
  LineSettings line;
  // Until the program has set the line, the defaults come back, baud 0 included.
  if (!Load(lines->line_set)) return line;
  const uint32_t cflag = Load(lines->c_cflag), iflag = Load(lines->c_iflag);
  line.baud = BaudOf(Load(lines->speed), Load(lines->serial_flags), Load(lines->custom_divisor));
  if (!(cflag & PARENB)) {
    line.parity = 'n';
  } else if (cflag & CMSPAR) {
    // With CMSPAR, PARODD means mark and its absence space.
    line.parity = (cflag & PARODD) ? 'm' : 's';
  } else {
    line.parity = (cflag & PARODD) ? 'o' : 'e';
  }
  switch (cflag & CSIZE) {
    case CS5: line.data_bits = 5; break;
    case CS6: line.data_bits = 6; break;
    case CS7: line.data_bits = 7; break;
    // CS8 and any other value read as 8 data bits.
    default: line.data_bits = 8; break;
  }
  line.stop_bits = (cflag & CSTOPB) ? 2 : 1;
  line.rts_cts = (cflag & CRTSCTS) != 0;
  line.xon_xoff_out = (iflag & IXON) != 0;
  line.xon_xoff_in = (iflag & IXOFF) != 0;
  return line;
}

// Can be called again; afterwards Write throws, Read returns nothing and Flush does nothing.
void VirtualComPort::Unplug() {
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  master_ = slave_ = -1;
}

// ---- Shared helpers -----------------------------------------------------------

std::string ReadFile(const std::string& path) {
  // A missing or unreadable file gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final '\n' adds no empty line: "a\r\nb\n" gives "a" and "b".
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<int> PrefixPids(const std::string& program) {
  std::vector<int> pids;
  const std::string prefix_entry = "WINEPREFIX=" + Prefix();
  DIR* proc = opendir("/proc");
  if (!proc) return pids;
  while (dirent* e = readdir(proc)) {
    // Entries that are not numbers give 0 from atoi and are skipped.
    const int pid = atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    // A substring match anywhere in the NUL-separated command line; files that cannot be read come
    // back empty and the process is skipped.
    if (ReadFile(dir + "/cmdline").find(program) == std::string::npos) continue;
    std::istringstream entries(ReadFile(dir + "/environ"));
    // The environment entry must equal "WINEPREFIX=<prefix>" exactly, so processes of other
    // prefixes are left out.
    for (std::string entry; std::getline(entries, entry, '\0');)
      if (entry == prefix_entry) pids.push_back(pid);
  }
  closedir(proc);
  return pids;
}

// Polls every 200 ms; at the deadline it lists the processes once more and kills them, and returns
// false even when the kills succeed.
bool EndsWithin(const std::string& program, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!PrefixPids(program).empty()) {
    if (std::chrono::steady_clock::now() > deadline) {
      for (int pid : PrefixPids(program)) kill(pid, SIGKILL);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

}  // namespace wine

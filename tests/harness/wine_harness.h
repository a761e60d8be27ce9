// Native fixtures for tests that drive the Windows programs under Wine.
// Environment (set by test.sh, defaults in parentheses):
//   SMX_WIN_BIN      folder with serimux.exe and the probes (<repo>/build/win/bin)
//   WINEPREFIX       the private prefix (<repo>/build/wineprefix)
//   SMX_MODEM_SHIM   the LD_PRELOAD modem-line shim (<native build>/tests/shim/libsmxmodem.so)
//   SMX_MODEM_DIR    where virtual COM ports keep their modem lines (<prefix>/smx-modem)
//   SMX_WINE         the Wine loader command (wine64 when on PATH, else wine)
// In test.sh's run ctest hands each test a slot of its own (CTEST_RESOURCE_GROUP_0_WINE);
// slot n runs in SMX_WINEPREFIX_<n> on SMX_DISPLAY_<n>. A test holds its prefix while it
// runs, so tests that share one wait for each other.
// Without them the paths this build was configured with are used.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace wine {

std::string WinBin();            // folder of the Windows build outputs
std::string Prefix();            // WINEPREFIX, or the slot's prefix; held from the first call
std::string Display();           // the X display of the programs started here
std::string CDrive();            // <prefix>/drive_c
std::string ProgramData();       // <prefix>/drive_c/ProgramData (the all-users data folder)
// "C:\\..." for paths in the prefix's drive_c, "Z:\\..." for the rest.
std::string ToWindowsPath(const std::string& unix_path);
std::string ModemDir();          // the lines files of the virtual COM ports

struct Result {
  int exit_code = -1;
  bool timed_out = false;  // the process was killed at the deadline
  std::string out, err;
};

// Printed on standard error when a program ended by a SIGKILL that the harness did not
// send (Wine under load kills a finished program now and then).
constexpr const char* kKilledByWineMark = "wine-harness: killed by Wine at exit (status 137):";

// A Windows program started under Wine. env entries are added to the test's environment.
class Process {
 public:
  Process(const std::string& exe, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env = {}, bool with_modem_shim = false);
  ~Process();  // kills the process if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  bool Running();
  // Standard output so far.
  std::string Output();
  // Waits until standard output contains needle; false at the deadline or when the
  // program ended without printing it.
  bool WaitForOutput(const std::string& needle, int timeout_ms);
  // Waits at most timeout_ms; kills it at the deadline (timed_out is then true), after
  // calling before_kill, which may look at the hung program.
  Result Wait(int timeout_ms, const std::function<void()>& before_kill = {});
  int pid() const { return pid_; }

 private:
  std::string exe_;
  int pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
  bool done_ = false;
  Result result_;
  void Drain(bool block);
};

// The stacks of every thread of the running programs named exe_name (such as
// "serimux.exe"), as winedbg prints them, for a test to show where a program hangs.
std::string Backtraces(const std::string& exe_name);

// Runs a program to its end (or the deadline).
Result Run(const std::string& exe, const std::vector<std::string>& args,
           const std::map<std::string, std::string>& env = {}, int timeout_ms = 30000,
           bool with_modem_shim = false);

// reg.exe with these arguments. Under load Wine now and then fails a program's start: a
// run that printed nothing and failed is no answer, and is run again (said so on standard
// error), up to three times.
Result RunReg(const std::vector<std::string>& args);

// The SERIMUX_TRACE file a program writes: one event a line.
class Trace {
 public:
  explicit Trace(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  std::vector<std::string> Lines() const;
  bool Contains(const std::string& needle) const;
  // Waits until a line contains needle; false at the deadline.
  bool WaitFor(const std::string& needle, int timeout_ms) const;
  int Count(const std::string& needle) const;

 private:
  std::string path_;
};

// A virtual COM port: a pty pair whose Wine side is linked as dosdevices/comN.
// The test plays the device on the other side. Through the modem shim the test
// also drives CTS/DSR/RING/RLSD and sees DTR/RTS (a virtual null-modem cable);
// start the program with with_modem_shim. The device's lines start all off.
// Use COM5 and up: when the prefix's services start, Wine points com1..com4 back
// at the machine's /dev/ttyS* ports.
class VirtualComPort {
 public:
  explicit VirtualComPort(int n);
  ~VirtualComPort();  // unlinks comN and closes the device side
  VirtualComPort(const VirtualComPort&) = delete;
  VirtualComPort& operator=(const VirtualComPort&) = delete;
  int number() const { return n_; }
  int device_fd() const { return master_; }  // non-blocking; -1 once unplugged
  void Write(const std::string& bytes);
  // Reads what the program wrote, waiting at most timeout_ms for at least min_bytes.
  std::string Read(size_t min_bytes, int timeout_ms);
  // Bytes the device wrote wait for a program to read or purge them, also across
  // program runs; Flush drops what waits in both directions, as on a fresh port.
  void Flush();
  // Modem lines as the device drives them (program sees them in GetCommModemStatus).
  void SetDeviceLines(bool cts, bool dsr, bool ring, bool rlsd);
  bool Dtr() const;  // as the program last set it
  bool Rts() const;
  // The line settings the program last gave the port (SetCommState); baud is 0 before.
  // Wine makes 1.5 stop bits 2, and reads rates termios cannot name (14400, 56000,
  // 128000, 256000) back as 38400, though the line runs at the rate asked for.
  struct LineSettings {
    int baud = 0;
    char parity = 'n';  // n o e m s
    int data_bits = 8;
    int stop_bits = 1;  // 1 or 2
    bool rts_cts = false;
    bool xon_xoff_out = false, xon_xoff_in = false;
  };
  LineSettings Line() const;
  // The device goes away: closes the device side (the program's reads fail).
  void Unplug();

 private:
  int n_;
  int master_ = -1;
  int slave_ = -1;  // held open so the device side reads nothing, not EIO, while no program has it
  std::string link_, slave_path_, lines_file_;
};

// Small helpers the test groups share.
std::string ReadFile(const std::string& path);            // the whole file, as bytes
std::vector<std::string> Lines(const std::string& text);  // split at '\n', a '\r' dropped
// The processes whose command line names program and whose WINEPREFIX is ours
// (other sessions may run theirs in other prefixes).
std::vector<int> PrefixPids(const std::string& program);
// True when no process of program runs in our prefix within timeout_ms; any still
// there at the deadline is killed, so that later tests start clean.
bool EndsWithin(const std::string& program, int timeout_ms);

}  // namespace wine

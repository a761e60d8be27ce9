// Device commands of serimux under Wine: the devices on pty-backed COM ports see what
// the hotkeys, timers, synchronized commands and [EXECCOMMANDn] send; hotkeyprobe.exe
// presses and tries hotkeys, ddeprobe.exe sends the DDE executes.
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "harness/installation.h"
#include "harness/wine_harness.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

constexpr int kStepMs = 20000;

using wine::Lines;

// One line of output from a probe run to its end.
std::vector<std::string> RunProbe(const std::string& exe, const std::vector<std::string>& args) {
  wine::Result r = wine::Run(wine::WinBin() + "/" + exe, args, {}, kStepMs);
  EXPECT_FALSE(r.timed_out) << exe;
  return Lines(r.out);
}

std::string Dde(const std::string& topic, const std::string& command) {
  const std::vector<std::string> out = RunProbe("ddeprobe.exe", {"exec:" + topic + ":" + command});
  return out.empty() ? "" : out[0];
}

std::string HotkeyFree(int flags, int vk) {
  const std::vector<std::string> out =
      RunProbe("hotkeyprobe.exe", {"free", std::to_string(flags), std::to_string(vk)});
  return out.empty() ? "" : out[0];
}

// An installation of its own: the given ports remembered as open (9600 8N1), and
// rows for SMX_COMMANDS / SMX_SYNCCOMMANDS.
class Installation : public wine::Installation {
 public:
  Installation(const std::string& name, const std::vector<int>& ports, const std::string& rows)
      : wine::Installation("cmds-" + name) {
    LogPorts(ports);
    if (!rows.empty()) Sql(rows);
  }
  // serimux with the ports open; every command thread ends at exit (Exit).
  std::unique_ptr<wine::Process> Start(const std::vector<int>& ports) const {
    auto p = Launch();
    for (int port : ports) EXPECT_TRUE(Connected(port)) << "COM" << port;
    return p;
  }
};

// The device sides of some ports, each byte noted with the time it arrived.
class Devices {
 public:
  struct Arrival {
    char byte;
    double ms;
  };
  explicit Devices(std::vector<wine::VirtualComPort*> ports) : ports_(std::move(ports)) {
    start_ = std::chrono::steady_clock::now();
  }
  // Reads until done() holds; false at the deadline.
  bool CollectUntil(const std::function<bool()>& done, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::vector<pollfd> fds;
      for (wine::VirtualComPort* p : ports_) fds.push_back({p->device_fd(), POLLIN, 0});
      poll(fds.data(), fds.size(), 20);
      const double now = Ms();
      for (size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        char buf[256];
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        for (ssize_t k = 0; k < n; ++k) seen_[ports_[i]->number()].push_back({buf[k], now});
      }
    }
    return true;
  }
  std::string Text(int port) const {
    std::string s;
    for (const Arrival& a : Get(port)) s += a.byte;
    return s;
  }
  std::vector<double> Times(int port, char byte) const {
    std::vector<double> t;
    for (const Arrival& a : Get(port))
      if (a.byte == byte) t.push_back(a.ms);
    return t;
  }
  size_t Count(int port, char byte) const { return Times(port, byte).size(); }
  void Clear() {
    for (wine::VirtualComPort* p : ports_) p->Flush();
    seen_.clear();
  }

 private:
  double Ms() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
        .count();
  }
  std::vector<Arrival> Get(int port) const {
    auto it = seen_.find(port);
    return it == seen_.end() ? std::vector<Arrival>{} : it->second;
  }
  std::vector<wine::VirtualComPort*> ports_;
  std::map<int, std::vector<Arrival>> seen_;
  std::chrono::steady_clock::time_point start_;
};

std::string CommandRow(const std::string& name, const std::string& text, int hotkey, int port,
                       int type, int value, int unit, int delay, int crlf, int sort) {
  char* row = sqlite3_mprintf(
      "insert into SMX_COMMANDS(cmdName,cmdCommand,cmdHotkey,cmdPort,cmdType,cmdAutoValue,"
      "cmdAutoUnit,cmdCharDelay,cmdAppndCRFLF,sort) values('%q','%q',%d,%d,%d,%d,%d,%d,%d,%d);",
      name.c_str(), text.c_str(), hotkey, port, type, value, unit, delay, crlf, sort);
  std::string s = row;
  sqlite3_free(row);
  return s;
}

constexpr int kCtrlAlt = 2 | 4;
constexpr int kF9 = 0x78;
constexpr int kF10 = 0x79;

std::string Press(int flags, int vk) {
  const std::vector<std::string> out =
      RunProbe("hotkeyprobe.exe", {"press", std::to_string(flags), std::to_string(vk)});
  return out.empty() ? "" : out[0];
}

// Rows of a table of the database, one text per row, columns joined by '|'.
std::vector<std::string> TableRows(const std::string& db_path, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const unsigned char* text = sqlite3_column_text(st, i);
      row += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// Waits until the trace holds n lines with needle.
bool WaitForCount(const wine::Trace& trace, const std::string& needle, int n) {
  for (int waited = 0; waited < kStepMs; waited += 20) {
    if (trace.Count(needle) >= n) return true;
    usleep(20 * 1000);
  }
  return trace.Count(needle) >= n;
}

std::string ThisYear() {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  return std::to_string(local.tm_year + 1900);
}

}  // namespace

// COM5 has the manual commands, COM6 two automatic ones in seconds, COM7 one in unit 7.
TEST(DeviceCommands, HotkeysTimersAndExecutesReachTheirPortsUntilItCloses) {
  const std::string rows =
      CommandRow("Tare", "T", (kCtrlAlt << 8) | kF9, 5, 1, -1, -1, 0, 1, 1) +
      CommandRow("Bad", "B", 65, 5, 1, -1, -1, 0, 1, 2) +
      CommandRow("Slow", "SL", (kCtrlAlt << 8) | 0x79, 5, 1, -1, -1, 300, 0, 3) +
      CommandRow("Poll", "P", -1, 6, 2, 1, 2, 0, 0, 4) +
      CommandRow("Slow poll", "R", -1, 6, 2, 4, 2, 0, 0, 6) +
      CommandRow("Poll7", "Q", -1, 7, 2, 1, 7, 0, 0, 5);
  Installation inst("run", {5, 6, 7}, rows);
  wine::VirtualComPort com5(5), com6(6), com7(7);
  Devices devices({&com5, &com6, &com7});
  auto serimux = inst.Start({5, 6, 7});
  EXPECT_TRUE(inst.trace().Contains(
      "BOX Error|Error Invalid Hotkey Combination. Manual command is invalid: Bad"));
  EXPECT_EQ(HotkeyFree(kCtrlAlt, kF9), "FREE 0") << "serimux holds the hotkey";

  // Each way of running a manual command, then what reached COM5.
  struct Run {
    std::function<std::string()> action;
    std::string answer, device;
  } runs[] = {
      {[] { return RunProbe("hotkeyprobe.exe", {"press", std::to_string(kCtrlAlt),
                                                 std::to_string(kF9)})[0]; },
       "PRESSED 6", "T\r\n"},
      {[] { return Dde("DRIVER", "[EXECCOMMAND1]"); }, "EXEC DRIVER 1", "T\r\n"},
      {[] { return Dde("DRIVER", "[EXECCOMMAND3]"); }, "EXEC DRIVER 1", "SL"},
  };
  for (Run& r : runs) {
    SCOPED_TRACE(r.answer);
    const std::string before = devices.Text(5);
    EXPECT_EQ(r.action(), r.answer);
    EXPECT_TRUE(devices.CollectUntil(
        [&] { return devices.Text(5).size() >= before.size() + r.device.size(); }, kStepMs));
    EXPECT_EQ(devices.Text(5).substr(before.size()), r.device);
  }
  const std::vector<double> s = devices.Times(5, 'S'), l = devices.Times(5, 'L');
  ASSERT_EQ(s.size(), 1u);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_GE(l[0] - s[0], 250) << "cmdCharDelay 300 between the two characters";

  // Both timers repeat; unit 7 counts as seconds, so three sends span two seconds.
  ASSERT_TRUE(devices.CollectUntil(
      [&] { return devices.Count(6, 'P') >= 3 && devices.Count(7, 'Q') >= 3; }, kStepMs));
  for (auto [port, byte] : {std::pair<int, char>{6, 'P'}, {7, 'Q'}}) {
    const std::vector<double> t = devices.Times(port, byte);
    EXPECT_GE(t[2] - t[0], 1500) << "COM" << port;
  }

  // Closing frees the hotkey and ends the timers at once: COM6 reopened right after
  // its close has one thread per command, each sending on its own interval.
  EXPECT_EQ(Dde("COM5", "[CLOSE]"), "EXEC COM5 1");
  EXPECT_EQ(HotkeyFree(kCtrlAlt, kF9), "FREE 1");
  EXPECT_EQ(RunProbe("ddeprobe.exe", {"exec:COM6:[CLOSE]", "exec:COM6:[OPEN]"}),
            (std::vector<std::string>{"EXEC COM6 1", "EXEC COM6 1"}));
  EXPECT_EQ(Dde("COM5", "[OPEN]"), "EXEC COM5 1");
  devices.Clear();
  ASSERT_TRUE(devices.CollectUntil([&] { return devices.Count(6, 'R') >= 2; }, kStepMs));
  // A second thread per command would send within moments of the first; a late send of
  // the one thread (the machine busy) only shortens the next gap by that lateness.
  for (auto [byte, least] : {std::pair<char, double>{'P', 500}, {'R', 2500}}) {
    const std::vector<double> t = devices.Times(6, byte);
    for (size_t i = 1; i < t.size(); ++i) EXPECT_GE(t[i] - t[i - 1], least) << byte << i;
  }
  EXPECT_EQ(HotkeyFree(kCtrlAlt, kF9), "FREE 0") << "registered again with the port";
  EXPECT_FALSE(inst.trace().Contains("RegisterHotkey  Failed"));

  inst.Exit(*serimux);
}

// A synchronized command saved in SMX_SYNCCOMMANDS runs from the start and releases
// the writes to its three ports together.
TEST(DeviceCommands, SynchronizedCommandRestoredAtStartWritesItsPortsTogether) {
  const std::string rows =
      "insert into SMX_SYNCCOMMANDS(cmdName,cmdCommand,cmdHotkey,cmdPort,cmdType,cmdAutoValue,"
      "cmdAutoUnit,cmdCharDelay,cmdAppndCRFLF,sort) values('5,6,7','S',-1,0,2,500,0,0,0,0);";
  Installation inst("sync", {5, 6, 7}, rows);
  wine::VirtualComPort com5(5), com6(6), com7(7);
  Devices devices({&com5, &com6, &com7});
  auto serimux = inst.Start({5, 6, 7});
  devices.Clear();
  ASSERT_TRUE(devices.CollectUntil(
      [&] {
        return devices.Count(5, 'S') >= 4 && devices.Count(6, 'S') >= 4 &&
               devices.Count(7, 'S') >= 4;
      },
      kStepMs));
  // Each firing of COM5 has its partners on COM6 and COM7 close by; firings are 500 ms apart.
  const std::vector<double> t5 = devices.Times(5, 'S');
  for (int port : {6, 7}) {
    const std::vector<double> other = devices.Times(port, 'S');
    for (size_t i = 1; i + 1 < t5.size(); ++i) {
      double nearest = 1e9;
      for (double t : other) nearest = std::min(nearest, std::abs(t - t5[i]));
      // The device side sees arrivals to within its 20 ms poll, and a busy machine adds
      // to it; firings are 500 ms apart.
      EXPECT_LT(nearest, 50) << "COM" << port << " firing " << i;
    }
  }
  inst.Exit(*serimux);
}

// Whatever starts a write, the device gets the text with its placeholders expanded; a
// paced command announces itself once, not once per byte.
TEST(DeviceCommands, WritesReachTheDeviceWithPlaceholdersExpanded) {
  const std::string rows =
      CommandRow("Stamp", "W{ENTER}{YEAR}", (kCtrlAlt << 8) | kF9, 5, 1, -1, -1, 0, 0, 1) +
      CommandRow("Paced", "P{CR}{COMPORT}", (kCtrlAlt << 8) | kF10, 5, 1, -1, -1, 50, 0, 2);
  Installation inst("expand", {5}, rows);
  wine::VirtualComPort com5(5);
  Devices devices({&com5});
  auto serimux = inst.Start({5});
  struct Send {
    std::function<std::string()> action;
    std::string answer, device;
  } sends[] = {
      {[] { return Dde("COM5", "WRITE(A{CR}B{TAB}C)"); }, "EXEC COM5 1", "A\rB\tC"},
      // The DRIVER topic upper-cases the whole command first.
      {[] { return Dde("DRIVER", "[WRITETOCOM5(x{COMPORT}{LF})]"); }, "EXEC DRIVER 1", "X5\n"},
      {[] { return Press(kCtrlAlt, kF9); }, "PRESSED 6", "W\r\n" + ThisYear()},
      {[] { return Press(kCtrlAlt, kF10); }, "PRESSED 6", "P\r5"},
  };
  for (Send& send : sends) {
    SCOPED_TRACE(send.device);
    devices.Clear();
    EXPECT_EQ(send.action(), send.answer);
    EXPECT_TRUE(devices.CollectUntil([&] { return devices.Text(5).size() >= send.device.size(); },
                                     kStepMs));
    EXPECT_EQ(devices.Text(5), send.device);
  }
  ASSERT_TRUE(inst.trace().WaitFor("STATUS Write to COM5: 3 bytes written", kStepMs));
  EXPECT_EQ(inst.trace().Count("STATUS Writing 1 bytes to COM5"), 0);
  inst.Exit(*serimux);
}

// A write behind a long paced command (15 s) waits for it and goes out after it, not
// refused: the writer ahead is moving. Closing the port ends a paced send.
TEST(DeviceCommands, WriteBehindAPacedCommandGoesOutAfterItAndCloseEndsAPacedSend) {
  const std::string slow(30, 's');
  const std::string rows =
      CommandRow("Slow", slow, (kCtrlAlt << 8) | kF9, 5, 1, -1, -1, 500, 0, 1) +
      // CHAR_TRANSLATION 1: data in the status log as hexadecimal codes.
      "insert into SMX_SETTINGS (setttype, settdatai1) values (11, 1);";
  Installation inst("busy", {5}, rows);
  wine::VirtualComPort com5(5);
  Devices devices({&com5});
  auto serimux = inst.Start({5});
  EXPECT_EQ(Press(kCtrlAlt, kF9), "PRESSED 6");
  ASSERT_TRUE(devices.CollectUntil([&] { return devices.Count(5, 's') >= 2; }, kStepMs));
  EXPECT_TRUE(inst.trace().Contains("STATUS Writing 30 bytes to COM5"));
  EXPECT_TRUE(inst.trace().Contains("STATUS 0x73 0x73 0x73 ")) << "the echo follows the view";
  EXPECT_EQ(Dde("COM5", "WRITE(Q)"), "EXEC COM5 1") << "taken once the paced send is done";
  ASSERT_TRUE(devices.CollectUntil([&] { return devices.Count(5, 'Q') == 1; }, kStepMs));
  EXPECT_EQ(devices.Text(5), slow + "Q") << "after the whole paced send, not inside it";
  EXPECT_FALSE(inst.trace().Contains("Write Failed, Timeout"));

  devices.Clear();
  EXPECT_EQ(Press(kCtrlAlt, kF9), "PRESSED 6");
  ASSERT_TRUE(devices.CollectUntil([&] { return devices.Count(5, 's') >= 2; }, kStepMs));
  EXPECT_EQ(Dde("COM5", "[CLOSE]"), "EXEC COM5 1");
  ASSERT_TRUE(WaitForCount(inst.trace(), "STATUS Write to COM5: ", 3));
  devices.CollectUntil([] { return false; }, 1500);
  EXPECT_LT(devices.Count(5, 's'), slow.size()) << "the send ended with the port";
  EXPECT_TRUE(inst.trace().Contains("bytes written, expecting 30"));
  inst.Exit(*serimux);
}

// A device that goes away ends its reader; the slot's commands go with it, so a port
// reopened three times has each hotkey once and one timer thread per command.
TEST(DeviceCommands, PortWhoseDeviceComesBackKeepsOneOfEachCommand) {
  const std::string rows =
      CommandRow("Tare", "T", (kCtrlAlt << 8) | kF9, 5, 1, -1, -1, 0, 1, 1) +
      CommandRow("Poll", "P", -1, 5, 2, 1, 2, 0, 0, 2);
  Installation inst("replug", {5}, rows);
  auto com5 = std::make_unique<wine::VirtualComPort>(5);
  auto serimux = inst.Start({5});
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    com5->Unplug();
    ASSERT_TRUE(WaitForCount(inst.trace(), "STATUS Connection to COM5 Closed", round));
    // The hotkey is released once the reader is gone.
    std::string free;
    for (int i = 0; i < 50 && free != "FREE 1"; ++i) free = HotkeyFree(kCtrlAlt, kF9);
    EXPECT_EQ(free, "FREE 1");
    com5.reset();  // the old link goes before the new one is made
    com5 = std::make_unique<wine::VirtualComPort>(5);
    // The port the user had open opens again by itself when its device returns.
    ASSERT_TRUE(WaitForCount(inst.trace(), "STATUS + Connection to COM5 : Connected", round + 1));
    EXPECT_EQ(Dde("COM5", "[OPEN]"), "EXEC COM5 0") << "already open";
  }
  EXPECT_FALSE(inst.trace().Contains("RegisterHotkey  Failed"));
  EXPECT_EQ(HotkeyFree(kCtrlAlt, kF9), "FREE 0");
  Devices devices({com5.get()});
  devices.Clear();
  EXPECT_EQ(Press(kCtrlAlt, kF9), "PRESSED 6");
  ASSERT_TRUE(devices.CollectUntil([&] { return devices.Count(5, 'P') >= 4; }, kStepMs));
  EXPECT_EQ(devices.Count(5, 'T'), 1u) << "one hotkey, one send";
  const std::vector<double> polls = devices.Times(5, 'P');
  for (size_t i = 1; i < polls.size(); ++i)
    EXPECT_GE(polls[i] - polls[i - 1], 500) << "one timer thread: polls about a second apart";
  inst.Exit(*serimux);
}

// Another program holds velmora.db's write lock while serimux starts: the saved
// synchronized commands run as saved and their rows stay as they were.
TEST(DeviceCommands, SynchronizedCommandsSurviveAStartWhileTheDatabaseIsLocked) {
  const std::string rows =
      "insert into SMX_SYNCCOMMANDS(cmdName,cmdCommand,cmdHotkey,cmdPort,cmdType,cmdAutoValue,"
      "cmdAutoUnit,cmdCharDelay,cmdAppndCRFLF,sort) values('5,6','S',-1,0,2,300,0,0,0,0),"
      "('5,999','X',-1,0,2,300,0,0,0,1),('6','Z',-1,0,2,0,1,0,0,2);";
  Installation inst("locked", {5, 6}, rows);
  const std::string query = "select cmdName, cmdCommand, cmdAutoValue, sort from SMX_SYNCCOMMANDS order by sort";
  const std::vector<std::string> saved = TableRows(inst.db(), query);
  ASSERT_EQ(saved.size(), 3u);
  wine::VirtualComPort com5(5), com6(6);
  Devices devices({&com5, &com6});
  wine::Process locker(wine::WinBin() + "/dblock.exe", {wine::ToWindowsPath(inst.db()), "8000"});
  ASSERT_TRUE(locker.WaitForOutput("LOCKED", kStepMs)) << locker.Output();
  auto serimux = inst.Start({5, 6});
  ASSERT_TRUE(devices.CollectUntil(
      [&] { return devices.Count(5, 'S') >= 3 && devices.Count(6, 'S') >= 3; }, kStepMs));
  EXPECT_EQ(devices.Count(5, 'X') + devices.Count(6, 'Z'), 0u) << "refused commands never run";
  EXPECT_TRUE(inst.trace().Contains(
      "STATUS Synchronized command (X) not started: port \"999\" is not a COM port 1..256."));
  EXPECT_TRUE(inst.trace().Contains(
      "STATUS Synchronized command (Z) not started: interval count 0 is below 1."));
  EXPECT_FALSE(inst.trace().Contains("Err -2114"));
  EXPECT_TRUE(locker.WaitForOutput("RELEASED", kStepMs));
  inst.Exit(*serimux);
  EXPECT_EQ(TableRows(inst.db(), query), saved);
}

// Another program holds velmora.db's write lock while a port reopens: the port still
// opens, the user is told the setting was not saved, and the stored row is as it was.
TEST(DeviceCommands, SaveBehindAnotherProgramsLockLeavesTheRowAndSaysSo) {
  Installation inst("savelock", {5}, "");
  const std::string query = "select setttype, settdatai1 from SMX_SETTINGS where setttype = 5";
  wine::VirtualComPort com5(5);
  auto serimux = inst.Start({5});
  const std::vector<std::string> saved = TableRows(inst.db(), query);
  ASSERT_EQ(saved, std::vector<std::string>{"5|5"});
  EXPECT_EQ(Dde("COM5", "[CLOSE]"), "EXEC COM5 1");
  wine::Process locker(wine::WinBin() + "/dblock.exe", {wine::ToWindowsPath(inst.db()), "6000"});
  ASSERT_TRUE(locker.WaitForOutput("LOCKED", kStepMs)) << locker.Output();
  EXPECT_EQ(Dde("COM5", "[OPEN]"), "EXEC COM5 1");
  EXPECT_TRUE(WaitForCount(inst.trace(), "STATUS + Connection to COM5 : Connected", 2));
  EXPECT_TRUE(inst.trace().WaitFor("STATUS Err -1012 SetPortOpenSetting Failed [", kStepMs));
  EXPECT_TRUE(inst.trace().Contains("BOX SetPortOpenSetting|"));
  EXPECT_TRUE(locker.WaitForOutput("RELEASED", kStepMs));
  EXPECT_EQ(TableRows(inst.db(), query), saved) << "the remembered port is still remembered";
  inst.Exit(*serimux);
}

// serimux's automation link under Wine: with serimuxsrv registered and serimux running
// on pty-backed COM ports, a C++ client (autoprobe.exe) hears every delivered record
// and its requests act on the ports.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/installation.h"
#include "harness/wine_harness.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStepMs = 15000;
constexpr int kRunTimeoutMs = 60000;
// The server's quiet time after the last release is 5 s, then 1 s for calls in flight.
constexpr int kServerEndTimeoutMs = 20000;

std::string Probe() { return wine::WinBin() + "/autoprobe.exe"; }

std::string ReadAll(const std::string& path) { return wine::ReadFile(path); }

using wine::Lines;

std::vector<int> ServerPids() { return wine::PrefixPids("serimuxsrv.exe"); }

// Wine's rpcss keeps a killed server's class registration, and every later activation
// in the prefix then fails with RPC_S_SERVER_UNAVAILABLE; a new rpcss (started again on
// demand) has forgotten it.
struct ForgetKilledServer {
  ~ForgetKilledServer() {
    for (int pid : wine::PrefixPids("rpcss.exe")) kill(pid, SIGKILL);
  }
};

// True when no server of this prefix runs (any more); one still there at the deadline
// is ended so that later tests start clean.
bool ServerEndsWithin(int timeout_ms) { return wine::EndsWithin("serimuxsrv.exe", timeout_ms); }


// An installation with velmora.db written for the test: read mode 1 (log file), the
// given ports remembered as open, 9600 8N1, CR LF records.
class Installation : public wine::Installation {
 public:
  Installation(const std::string& name, const std::vector<int>& ports)
      : wine::Installation("link-" + name) {
    LogPorts(ports);
  }
};

// serimux running until the test ends it with the Exit command.
class Running : public wine::Running {
 public:
  Running(const Installation& inst, const std::vector<int>& ports)
      : wine::Running(inst, ports), exe_(inst.exe()) {}
  // Linux threads of serimux's Wine process (each Windows thread is one).
  int Threads() const {
    int threads = 0;
    for (int pid : wine::PrefixPids(exe_.substr(exe_.rfind('/') + 1))) {
      DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
      if (!dir) continue;
      while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') ++threads;
      closedir(dir);
    }
    return threads;
  }

 private:
  std::string exe_;
};

// A step for autoprobe and the line it must print.
struct Step {
  std::string step;
  std::string line;
};

void RunSteps(const std::vector<Step>& steps) {
  std::vector<std::string> args;
  for (const Step& s : steps) args.push_back(s.step);
  const wine::Result r = wine::Run(Probe(), args, {}, kRunTimeoutMs);
  ASSERT_FALSE(r.timed_out) << r.out;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), steps.size() + 1) << r.out << r.err;
  EXPECT_EQ(lines[0], "create -> hr=00000000");
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(lines[i + 1], steps[i].line) << steps[i].step;
}

Step Ok(const std::string& step, const std::string& shown = "") {
  return {step, step + " -> hr=00000000" + shown};
}

// serimuxsrv registered machine-wide (what Wine's activation sees) for the group;
// every test waits for it to end by itself once serimux and the probes let go.
class AutomationLink : public ::testing::Test {
 protected:
  void SetUp() override { wine::RegisterServer(); }
  static void TearDownTestSuite() { wine::UnregisterServer(); }
  void TearDown() override {
    EXPECT_TRUE(ServerEndsWithin(kServerEndTimeoutMs)) << "serimuxsrv outlived its clients";
  }
};

}  // namespace

TEST_F(AutomationLink, ClientsHearEveryRecordAndTheirRequestsActOnThePorts) {
  Installation inst("requests", {5});
  // Remove non-numeric characters: the clients get the record as delivered.
  inst.Sql("insert into SMX_COM_PORT_FILTERS (filtertype, comport, filterdatai1) values (2, 0, 1)");
  for (const char* row : {"'Tare', 'T1', 1", "'Tare', 'T2', 2"})
    inst.Sql(std::string("insert into SMX_COMMANDS (cmdName, cmdCommand, sort, cmdHotkey, cmdPort, "
                         "cmdType, cmdCharDelay, cmdAppndCRFLF) values (") + row + ", 0, 5, 1, 0, 0)");
  wine::VirtualComPort com5(5);
  Running serimux(inst, {5});
  ASSERT_TRUE(serimux.ready());
  EXPECT_FALSE(inst.trace().Contains("BOX RAII_SAFE::RAII_SAFE")) << "the link did not connect";

  wine::Process listener(Probe(), {"sink", "echo READY", "wait 2 30000"});
  ASSERT_TRUE(listener.WaitForOutput("READY", kRunTimeoutMs)) << listener.Output();
  com5.Write("12 kg\r\n13 kg\r\n");
  const wine::Result heard = listener.Wait(kRunTimeoutMs);
  ASSERT_FALSE(heard.timed_out);
  EXPECT_NE(heard.out.find("wait 2 30000 -> hr=00000000 DataReceived(5,\"12\") DataReceived(5,\"13\")"),
            std::string::npos)
      << heard.out;

  // A client that crashed with its sink advised fails nobody's requests: its sink
  // answered every later event with RPC_S_SERVER_UNAVAILABLE, which the writes below
  // returned although serimux had written their bytes.
  {
    wine::Process crashed(Probe(), {"sink", "echo READY", "wait 1 60000"});
    ASSERT_TRUE(crashed.WaitForOutput("READY", kRunTimeoutMs)) << crashed.Output();
    kill(crashed.pid(), SIGKILL);
    crashed.Wait(kRunTimeoutMs);
  }
  // Writes take the direct form: case kept, only "0X" fields converted.
  RunSteps({Ok("WriteData 5 hello"), Ok("WriteHexData 5 0X41,0x42")});
  EXPECT_EQ(com5.Read(10, kStepMs), "helloA0x42");
  // Of two saved commands named "Tare" only the first runs; an unknown name sends
  // nothing before the write that follows it.
  RunSteps({Ok("ExecSavedCommand  Tare ")});
  RunSteps({Ok("ExecSavedCommand No such command"), Ok("WriteData 5 end")});
  EXPECT_EQ(com5.Read(5, kStepMs), "T1end");
  // Placeholders are expanded on the way out, as for every other write.
  RunSteps({Ok("WriteData 5 x{COMPORT}{LF}")});
  EXPECT_EQ(com5.Read(3, kStepMs), "x5\n");

  // Lines follow the device side both ways.
  struct LineCase {
    bool cts, dsr;
    int put;  // DTR set to this, RTS to the other
    bool dtr, rts;
  } cases[] = {{true, false, -1, true, false}, {false, true, 0, false, true}};
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.put);
    com5.SetDeviceLines(c.cts, c.dsr, false, false);
    const std::string other = c.put == -1 ? "0" : "-1";
    RunSteps({Ok("SignalDTR= 5 " + std::to_string(c.put)), Ok("SignalRTS= 5 " + other),
              Ok("GetCTS 5", c.cts ? " value=-1" : " value=0"),
              Ok("GetDSR 5", c.dsr ? " value=-1" : " value=0")});
    EXPECT_EQ(com5.Dtr(), c.dtr);
    EXPECT_EQ(com5.Rts(), c.rts);
  }

  // The break query answers what the driver's error mask says, not what was set.
  // COM7 appears after the port list was built: open, but not listed.
  wine::VirtualComPort com7(7);
  RunSteps({Ok("SignalBREAK= 5 -1"), Ok("SignalBREAK 5", " value=0"), Ok("SignalBREAK= 5 0"),
            Ok("GetDeviceUniqueID 5", " value=\"COM5\""),
            Ok("COMControl 7 [OPEN]"),
            Ok("GetDeviceInfo 7", " value=\"device not found at index: 7\""),
            Ok("WriteData 300 x"),
            Ok("late GetDeviceType 257", " value=2")});
  EXPECT_TRUE(inst.trace().Contains("STATUS + Connection to COM7 : Connected"));
  // A member the object does not have is reported with the code and the member.
  const wine::Result late = wine::Run(Probe(), {"late NoSuchMember 1"}, {}, kRunTimeoutMs);
  EXPECT_NE(late.out.find("late NoSuchMember 1 -> hr=80020006 BOX COM error report|COM error code "
                          "-2147352570 (0x80020006)|Unrecognized member name|"),
            std::string::npos)
      << late.out;
  EXPECT_NE(late.out.find("|member: SERIMUX.ComInterface.NoSuchMember"), std::string::npos) << late.out;
  EXPECT_EQ(inst.trace().Count("STATUS ATL Call Failed. Invalid EventType"), 1);
  serimux.Exit();
  // The crashed client's reference to the object is never given back (Windows collects
  // it after minutes of missed pings, Wine never): the server is ended here.
  ForgetKilledServer forget;
  for (int pid : ServerPids()) kill(pid, SIGKILL);
}

// The server killed under its clients: acquisition and logging go on, the user is told,
// and once the server runs again (a client starts it) records reach clients again
// without a restart of serimux.
TEST_F(AutomationLink, KilledServerLeavesAcquisitionAndLoggingRunningAndIsFoundAgain) {
  Installation inst("killed", {5});
  wine::VirtualComPort com5(5);
  Running serimux(inst, {5});
  ASSERT_TRUE(serimux.ready());
  wine::Process listener(Probe(), {"sink", "echo READY", "wait 1 30000"});
  ASSERT_TRUE(listener.WaitForOutput("READY", kRunTimeoutMs)) << listener.Output();
  com5.Write("1\r\n");
  const wine::Result heard = listener.Wait(kRunTimeoutMs);
  EXPECT_NE(heard.out.find("DataReceived(5,\"1<CR><LF>\")"), std::string::npos) << heard.out;

  const std::vector<int> servers = ServerPids();
  ASSERT_FALSE(servers.empty());
  ForgetKilledServer forget;
  for (int pid : servers) kill(pid, SIGKILL);
  ASSERT_TRUE(ServerEndsWithin(kServerEndTimeoutMs));
  // Wine's rpcss would refuse the server's next start (see ForgetKilledServer).
  for (int pid : wine::PrefixPids("rpcss.exe")) kill(pid, SIGKILL);

  com5.Write("2\r\n3\r\n");
  EXPECT_TRUE(serimux.WaitForEchoes(5, 3));
  EXPECT_TRUE(inst.trace().WaitFor(
      "STATUS The automation server (serimuxsrv) has gone away: records do not reach automation "
      "clients until it is back.",
      kStepMs));

  // A client starts the server again; the next records reach it.
  wine::Process again(Probe(), {"sink", "echo READY", "wait 1 30000"});
  ASSERT_TRUE(again.WaitForOutput("READY", kRunTimeoutMs)) << again.Output();
  int sent = 3;
  for (int waited = 0; waited < 20000 && again.Output().find("DataReceived(5,") == std::string::npos;
       waited += 500) {
    com5.Write(std::to_string(++sent) + "\r\n");
    usleep(500 * 1000);
  }
  const wine::Result heard_again = again.Wait(kRunTimeoutMs);
  EXPECT_NE(heard_again.out.find("DataReceived(5,\""), std::string::npos) << heard_again.out;
  EXPECT_TRUE(inst.trace().Contains(
      "STATUS The automation server (serimuxsrv) is back: records reach automation clients again."));
  serimux.Exit();
  std::string expected;
  for (int n = 1; n <= sent; ++n) expected += std::to_string(n) + "\r\n";
  EXPECT_EQ(ReadAll(inst.logs() + "/SMX_LOG5.TXT"), expected) << "every record logged, in order";
}

namespace {

// A device that sends numbered records ("P5-000001\r\n"), one write each, until stopped.
class RecordSource {
 public:
  RecordSource(wine::VirtualComPort& port, int gap_ms) : port_(port) {
    thread_ = std::thread([this, gap_ms] {
      while (!stop_) {
        char record[32];
        snprintf(record, sizeof record, "P%d-%06d\r\n", port_.number(), ++sent_);
        port_.Write(record);
        std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
      }
    });
  }
  ~RecordSource() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int sent() const { return sent_; }

 private:
  wine::VirtualComPort& port_;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

// Every line of a port's log file is one whole record of that port, each number once and
// in increasing order: no record was split between two readers or delivered twice.
void ExpectWholeRecordsInOrder(const std::string& file, int port) {
  const std::string text = ReadAll(file);
  ASSERT_FALSE(text.empty()) << file;
  ASSERT_EQ(text.substr(text.size() - 2), "\r\n") << file;
  const std::string prefix = "P" + std::to_string(port) + "-";
  int last = 0, lines = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    ++lines;
    ASSERT_EQ(line.size(), prefix.size() + 7) << "line " << lines << ": " << line;
    ASSERT_EQ(line.substr(0, prefix.size()), prefix) << "line " << lines;
    ASSERT_EQ(line.back(), '\r') << "line " << lines;
    const int n = atoi(line.substr(prefix.size(), 6).c_str());
    ASSERT_GT(n, last) << "line " << lines << " repeats or goes back";
    last = n;
  }
}

std::string HotkeyState(int flags, int vk) {
  const wine::Result r = wine::Run(wine::WinBin() + "/hotkeyprobe.exe",
                                   {"free", std::to_string(flags), std::to_string(vk)}, {}, kStepMs);
  return Lines(r.out).empty() ? "" : Lines(r.out)[0];
}

}  // namespace

// DDE clients reloading two ports while an automation client closes and opens them, all
// at once and while records flow: each port ends with one session, its hotkey held once,
// every record logged whole, and serimux back to the threads it had.
TEST_F(AutomationLink, ReloadsOpensAndClosesRacingLeaveOneSessionPerPort) {
  Installation inst("race", {5, 6});
  inst.Sql("insert into SMX_COMMANDS (cmdName, cmdCommand, sort, cmdHotkey, cmdPort, cmdType, "
           "cmdCharDelay, cmdAppndCRFLF) values ('Tare', 'T', 1, " +
           std::to_string((6 << 8) | 0x78) + ", 5, 1, 0, 0)");
  wine::VirtualComPort com5(5), com6(6);
  Running serimux(inst, {5, 6});
  ASSERT_TRUE(serimux.ready());
  auto storm = [](int reloads, int pairs) {
    std::vector<std::string> dde, automation;
    for (int i = 0; i < reloads; ++i) dde.push_back(i % 2 ? "exec:COM6:[RELOAD]" : "exec:COM5:[RELOAD]");
    for (int i = 0; i < pairs; ++i) {
      const std::string port = i % 2 ? "6" : "5";
      automation.push_back("COMControl " + port + " [CLOSE]");
      automation.push_back("COMControl " + port + " [OPEN]");
    }
    wine::Process client(Probe(), automation);
    const wine::Result reloaded = wine::Run(wine::WinBin() + "/ddeprobe.exe", dde, {}, 240000);
    EXPECT_FALSE(reloaded.timed_out);
    std::string stacks;  // where serimux waits when the client's requests never end
    EXPECT_FALSE(client.Wait(240000, [&] { stacks = wine::Backtraces("serimux.exe"); }).timed_out)
        << client.Output() << "serimux's threads wait here:\n" << stacks;
  };
  {
    RecordSource p5(com5, 15), p6(com6, 15);
    storm(10, 10);  // what a first client makes serimux set up once (COM, RPC threads)
    usleep(1500 * 1000);
    const int threads_before = serimux.Threads();
    storm(200, 100);
    // The last automation request opened each port again; give both time to settle.
    usleep(1500 * 1000);
    // Wine's own threads come and go by one or two; a session that left its reader or
    // writer behind would leave hundreds.
    EXPECT_LE(serimux.Threads(), threads_before + 2) << "threads left behind by closed sessions";
  }
  for (int port : {5, 6}) {
    const std::string end = "P" + std::to_string(port) + "-999999\r\n";
    (port == 5 ? com5 : com6).Write(end);
  }
  EXPECT_TRUE(inst.trace().WaitFor("STATUS COM5> P5-999999", kStepMs));
  EXPECT_TRUE(inst.trace().WaitFor("STATUS COM6> P6-999999", kStepMs));
  EXPECT_EQ(HotkeyState(6, 0x78), "FREE 0") << "COM5's hotkey is held";
  EXPECT_FALSE(inst.trace().Contains("RegisterHotkey  Failed"));
  EXPECT_FALSE(inst.trace().Contains("Fatal Error"));
  serimux.Exit();
  ExpectWholeRecordsInOrder(inst.logs() + "/SMX_LOG5.TXT", 5);
  ExpectWholeRecordsInOrder(inst.logs() + "/SMX_LOG6.TXT", 6);
}

// A client that subscribes and then stops taking its events holds up no record: they
// still reach the DDE client linked to the port and the other automation clients, at
// the pace they arrive.
TEST_F(AutomationLink, ClientThatStopsTakingEventsHoldsUpNoRecord) {
  Installation inst("stuck", {5});
  inst.Sql("update SMX_SETTINGS set settdatai1 = 2 where setttype = 4");  // read mode 2: DDE
  wine::VirtualComPort com5(5);
  Running serimux(inst, {5});
  ASSERT_TRUE(serimux.ready());
  {
    // Stuck for 14 s, then it takes its events again and ends by itself.
    wine::Process stuck(Probe(), {"sink", "echo READY", "hang 14000"});
    ASSERT_TRUE(stuck.WaitForOutput("READY", kRunTimeoutMs)) << stuck.Output();
    wine::Process listener(Probe(), {"sink", "echo READY", "wait 20 30000"});
    ASSERT_TRUE(listener.WaitForOutput("READY", kRunTimeoutMs)) << listener.Output();
    wine::Process link(wine::WinBin() + "/ddeprobe.exe", {"advise:COM5:COM5DATA:20:40000"});
    ASSERT_TRUE(link.WaitForOutput("ADVISING", kStepMs)) << link.Output();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= 20; ++i) {
      com5.Write("r" + std::to_string(i) + "\r\n");
      usleep(100 * 1000);
    }
    const wine::Result linked = link.Wait(kRunTimeoutMs);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(linked.out.find("ADVISE-END 20"), std::string::npos) << linked.out;
    EXPECT_LT(ms, 9000) << "20 records sent over 2 s took this long to reach the DDE client";
    // The other client hears every record while the stuck one still sleeps.
    ASSERT_TRUE(listener.WaitForOutput("wait 20 30000 -> ", kRunTimeoutMs)) << listener.Output();
    const double heard_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const wine::Result heard = listener.Wait(kRunTimeoutMs);
    EXPECT_NE(heard.out.find("wait 20 30000 -> hr=00000000 DataReceived(5,\"r1<CR><LF>\")"),
              std::string::npos)
        << heard.out;
    EXPECT_NE(heard.out.find("DataReceived(5,\"r20<CR><LF>\")"), std::string::npos) << heard.out;
    EXPECT_LT(heard_ms, 10000) << "the other client waited for the stuck one";
    EXPECT_FALSE(stuck.Wait(kRunTimeoutMs).timed_out);
  }
  serimux.Exit();
}

// A client that stops taking its events while records keep coming misses those its
// queue in the server has no room for: the loss is told when it starts and, with its
// count, when records go through again. The other client gets every record.
TEST_F(AutomationLink, AClientFallingBehindIsToldPerEpisodeWithItsCount) {
  Installation inst("behind", {5});
  wine::VirtualComPort com5(5);
  Running serimux(inst, {5});
  ASSERT_TRUE(serimux.ready());
  constexpr int kRecords = 1200;
  wine::Process stuck(Probe(), {"sink", "echo READY", "hang 15000", "wait 100000 3000"});
  ASSERT_TRUE(stuck.WaitForOutput("READY", kRunTimeoutMs)) << stuck.Output();
  wine::Process listener(Probe(), {"sink", "echo READY", "wait " + std::to_string(kRecords + 1) + " 60000"});
  ASSERT_TRUE(listener.WaitForOutput("READY", kRunTimeoutMs)) << listener.Output();
  for (int i = 1; i <= kRecords; i += 20) {
    std::string burst;
    for (int j = i; j < i + 20; ++j) {
      char record[16];
      snprintf(record, sizeof record, "r%04d\r\n", j);
      burst += record;
    }
    com5.Write(burst);
    usleep(40 * 1000);
  }
  wine::Trace trace(inst.trace_path());
  EXPECT_TRUE(trace.WaitFor("Automation clients lose records: the automation server's queue of a client is full",
                            kRunTimeoutMs));
  const wine::Result late = stuck.Wait(kRunTimeoutMs);
  size_t heard = 0;
  for (size_t at = late.out.find("DataReceived("); at != std::string::npos; at = late.out.find("DataReceived(", at + 1))
    ++heard;
  com5.Write("last\r\n");  // goes through: the episode ends
  const std::string end = "Automation clients missed " + std::to_string(kRecords - heard) +
                          " record(s): the automation server's queue of a client was full.";
  EXPECT_TRUE(trace.WaitFor(end, kStepMs)) << "heard " << heard;
  EXPECT_EQ(trace.Count("STATUS Automation clients lose records: "), 1) << "one episode, told once";
  const wine::Result all = listener.Wait(kRunTimeoutMs);
  EXPECT_NE(all.out.find("DataReceived(5,\"r0001<CR><LF>\")"), std::string::npos);
  EXPECT_NE(all.out.find("DataReceived(5,\"r1200<CR><LF>\")"), std::string::npos);
  EXPECT_NE(all.out.find("DataReceived(5,\"last<CR><LF>\")"), std::string::npos) << "the other client missed nothing";
  serimux.Exit();
}

// A client that has stopped answering holds up no other client's request: the server
// sends requests to serimux's own sink alone.
TEST_F(AutomationLink, AClientThatStopsAnsweringHoldsUpNoOtherClientsRequest) {
  Installation inst("hungreq", {5});
  wine::VirtualComPort com5(5);
  Running serimux(inst, {5});
  ASSERT_TRUE(serimux.ready());
  wine::Process stuck(Probe(), {"sink", "echo READY", "hang 20000"});
  ASSERT_TRUE(stuck.WaitForOutput("READY", kRunTimeoutMs)) << stuck.Output();
  const auto start = std::chrono::steady_clock::now();
  const wine::Result r = wine::Run(Probe(), {"WriteData 5 hello", "GetCTS 5"}, {}, kRunTimeoutMs);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NE(r.out.find("WriteData 5 hello -> hr=00000000"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("GetCTS 5 -> hr=00000000"), std::string::npos) << r.out;
  EXPECT_LT(ms, 10000) << "the requests waited for the client that stopped answering";
  EXPECT_EQ(com5.Read(5, kStepMs), "hello");
  EXPECT_FALSE(stuck.Wait(kRunTimeoutMs).timed_out);
  serimux.Exit();
}

// [UNLOADSMX] while two ports deliver: serimux ends with code 0, every thread first, and
// leaves velmora.db sound.
TEST_F(AutomationLink, UnloadUnderLoadEndsCleanlyAndLeavesTheDatabaseSound) {
  Installation inst("unload", {5, 6});
  wine::VirtualComPort com5(5), com6(6);
  Running serimux(inst, {5, 6});
  ASSERT_TRUE(serimux.ready());
  {
    RecordSource p5(com5, 2), p6(com6, 2);
    ASSERT_TRUE(serimux.WaitForEchoes(5, 50));
    const wine::Result r = wine::Run(wine::WinBin() + "/ddeprobe.exe",
                                     {"exec:DRIVER:[UNLOADSMX]"}, {}, kStepMs);
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"EXEC DRIVER 1"}));
    serimux.Ended();
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(inst.db().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
  sqlite3_finalize(st);
  sqlite3_close(db);
  ExpectWholeRecordsInOrder(inst.logs() + "/SMX_LOG5.TXT", 5);
}

// Scripts set the network output through the automation object: a setting written there
// is in velmora.db and reads back; a value the output could not use is refused with a
// status line and changes nothing; the password is stored protected and never read back.
TEST_F(AutomationLink, ScriptsReadAndWriteTheNetworkSettings) {
  Installation inst("network", {5});
  wine::VirtualComPort com5(5);
  Running serimux(inst, {5});
  ASSERT_TRUE(serimux.ready());
  RunSteps({Ok("NetworkSetting= HOST broker.site.example"), Ok("NetworkSetting= ports 5,KBD1"),
            Ok("NetworkSetting= PAYLOAD json"), Ok("NetworkSetting= PASSWORD s3cret"),
            Ok("NetworkSetting HOST", " value=\"broker.site.example\""),
            Ok("NetworkSetting PORTS", " value=\"5,KBD1\""), Ok("NetworkSetting PAYLOAD", " value=\"JSON\""),
            Ok("NetworkSetting PASSWORD", " value=\"\""), Ok("NetworkSetting PORT", " value=\"1883\"")});
  EXPECT_EQ(inst.Query("select prop_value from SMX_INI_LIKE where prop_group = 'MQTT' and prop_name = 'HOST'"),
            "broker.site.example");
  const std::string password =
      inst.Query("select prop_value from SMX_INI_LIKE where prop_group = 'MQTT' and prop_name = 'PASSWORD'");
  EXPECT_EQ(password.rfind("DPAPI:", 0), 0u) << password;
  EXPECT_TRUE(inst.trace().WaitFor("STATUS Automation: network setting HOST changed.", kStepMs));

  const struct {
    const char* step;
    const char* told;
  } refused[] = {
      {"NetworkSetting= PORT 70000", "network setting PORT not changed: PORT takes a number from 1 to 65535."},
      {"NetworkSetting= PORTS COMX", "network setting PORTS not changed: \"COMX\" is not a port"},
      {"NetworkSetting= QOS 2", "network setting QOS not changed: QOS takes 0 or 1."},
      {"NetworkSetting= SPEED 9", "network setting SPEED not changed: there is no network setting \"SPEED\"."},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.step);
    RunSteps({Ok(r.step)});
    EXPECT_TRUE(inst.trace().WaitFor(r.told, kStepMs));
  }
  RunSteps({Ok("NetworkSetting PORT", " value=\"1883\""), Ok("NetworkSetting PORTS", " value=\"5,KBD1\"")});
  serimux.Exit();
}

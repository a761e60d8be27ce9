// The real-time data server (SERIMUX.RTD) under Wine: serimux on virtual COM ports,
// serimuxsrv registered, and rtdclient.exe calling the server as Excel's =RTD() does.
// What the tests look at is what a sheet would show: each topic's last value.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "harness/installation.h"
#include "harness/wine_harness.h"

namespace {

constexpr int kStepMs = 30000;
constexpr int kServerEndTimeoutMs = 20000;

// rtdclient running with its topics (ids 1, 2, ... in order) until End().
class RtdClient {
 public:
  RtdClient(const wine::Workspace& ws, const std::string& name, const std::vector<std::string>& topics,
            const std::vector<std::string>& options = {})
      : ws_(ws), gate_(name + "-done") {
    std::vector<std::string> args = {"--gate", wine::ToWindowsPath(ws.dir() + "/" + gate_)};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), topics.begin(), topics.end());
    process_ = std::make_unique<wine::Process>(wine::WinBin() + "/rtdclient.exe", args);
  }

  // Each topic's last value as the client printed it ("R8 12.41", "BSTR open", ...).
  std::map<int, std::string> Values() {
    std::map<int, std::string> values;
    for (const std::string& line : wine::Lines(process_->Output())) {
      int id = 0, used = 0;
      if (sscanf(line.c_str(), "VALUE %d %n", &id, &used) == 1 && used > 0) {
        values[id] = line.substr(used);
      } else if (sscanf(line.c_str(), "CONNECT %d -> hr=00000000 %n", &id, &used) == 1 && used > 0) {
        values[id] = line.substr(used);
      }
    }
    return values;
  }
  bool WaitForValue(int id, const std::string& value, int timeout_ms = kStepMs) {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
      if (Values()[id] == value) return true;
      usleep(50 * 1000);
    }
    return false;
  }
  std::string Output() { return process_->Output(); }
  // Lets it disconnect its topics and end; its whole output.
  wine::Result End() {
    ws_.Open(gate_);
    return process_->Wait(kStepMs);
  }

 private:
  const wine::Workspace& ws_;
  std::string gate_;
  std::unique_ptr<wine::Process> process_;
};

// "END notices=N fetches=M" of an ended client.
void Counts(const std::string& out, int* notices, int* fetches) {
  *notices = *fetches = -1;
  for (const std::string& line : wine::Lines(out)) sscanf(line.c_str(), "END notices=%d fetches=%d", notices, fetches);
}

// The host's local time now as an OLE date (Wine's local time is the host's).
double LocalOleDateNow() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  const time_t as_utc = timegm(&local);  // the local calendar time read as if UTC
  return static_cast<double>(as_utc) / 86400.0 + 25569.0;
}

size_t LineCount(const std::string& path) {
  const std::string text = wine::ReadFile(path);
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// serimuxsrv's resident memory in kB (its Linux process under Wine); 0 when not found.
long ServerResidentKb() {
  for (int pid : wine::PrefixPids("serimuxsrv.exe")) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
  }
  return 0;
}

class Rtd : public ::testing::Test {
 protected:
  void SetUp() override { wine::RegisterServer(); }
  static void TearDownTestSuite() { wine::UnregisterServer(); }
  void TearDown() override {
    const bool ended = wine::EndsWithin("serimuxsrv.exe", kServerEndTimeoutMs);
    EXPECT_TRUE(ended) << "serimuxsrv outlived its clients";
    // Wine's rpcss keeps a killed server's class registration, and every later activation
    // would fail; a new rpcss (started again on demand) has forgotten it.
    if (!ended)
      for (int pid : wine::PrefixPids("rpcss.exe")) kill(pid, SIGKILL);
  }
};

}  // namespace

// Topics on COM5 and COM6 while 1,000 records arrive on each: the client's last values
// are the last records, their first numbers (as numbers), the exact counts, the ports'
// states and the time of the last record; a topic that names no port or field says why.
// However fast the records come, the client is told once and then waits for its fetch.
TEST_F(Rtd, TopicsOnTwoPortsEndAtTheirLastRecords) {
  wine::Installation inst("rtd-topics");
  inst.LogPorts({5, 6});
  wine::VirtualComPort com5(5), com6(6);
  wine::Running serimux(inst, {5, 6});
  ASSERT_TRUE(serimux.ready());
  RtdClient client(inst, "topics",
                   {"COM5", "COM5,NUMBER", "com5, Count ", "COM5,STATUS", "COM6,DATA", "COM6,NUMBER",
                    "COM6,COUNT", "COM6,STATUS", "COM5,TIME", "COM5,WEIGHT", "LPT1"});
  // The last topic connected (a notice may be fetched between two connects), and both
  // ports told open.
  ASSERT_TRUE(client.WaitForValue(11, "BSTR Serimux: \"LPT1\" is no port; name one such as \"COM5\" or \"KBD1\"."))
      << client.Output();
  ASSERT_TRUE(client.WaitForValue(4, "BSTR open")) << client.Output();
  ASSERT_TRUE(client.WaitForValue(8, "BSTR open")) << client.Output();
  {
    std::map<int, std::string> v = client.Values();
    EXPECT_EQ(v[1], "BSTR ") << "no record yet";
    EXPECT_EQ(v[2], "BSTR ") << "no number yet";
    EXPECT_EQ(v[3], "R8 0");
    EXPECT_EQ(v[9], "BSTR ") << "no time yet";
    EXPECT_EQ(v[10], "BSTR Serimux: \"WEIGHT\" is no field; use DATA, TIME, COUNT, STATUS or NUMBER.");
    EXPECT_EQ(v[11], "BSTR Serimux: \"LPT1\" is no port; name one such as \"COM5\" or \"KBD1\".");
  }

  for (int i = 1; i <= 1000; i += 50) {
    std::string five, six;
    char record[64];
    for (int k = i; k < i + 50; ++k) {
      snprintf(record, sizeof record, "ST,GS,+ %07.2f kg\r\n", k * 0.25);
      five += record;
      snprintf(record, sizeof record, "NT,-  %d.5 kg\r\n", k);
      six += record;
    }
    com5.Write(five);
    com6.Write(six);
  }
  ASSERT_TRUE(client.WaitForValue(3, "R8 1000", 60000)) << client.Values()[3];
  ASSERT_TRUE(client.WaitForValue(7, "R8 1000", 60000)) << client.Values()[7];
  std::map<int, std::string> v = client.Values();
  EXPECT_EQ(v[1], "BSTR ST,GS,+ 0250.00 kg<CR><LF>");
  EXPECT_EQ(v[2], "R8 250") << "a number Excel can calculate with";
  EXPECT_EQ(v[5], "BSTR NT,-  1000.5 kg<CR><LF>");
  EXPECT_EQ(v[6], "R8 -1000.5");
  ASSERT_EQ(v[9].rfind("DATE ", 0), 0u) << v[9];
  EXPECT_NEAR(atof(v[9].c_str() + 5), LocalOleDateNow(), 2.0 / 1440) << "the local time, within minutes";
  // Acquisition went on as ever.
  EXPECT_EQ(LineCount(inst.logs() + "/SMX_LOG5.TXT"), 1000u);
  EXPECT_EQ(LineCount(inst.logs() + "/SMX_LOG6.TXT"), 1000u);

  // serimux ends while the sheet stays open: the states say so.
  serimux.Exit();
  EXPECT_TRUE(client.WaitForValue(4, "BSTR serimux is not running")) << client.Values()[4];
  EXPECT_TRUE(client.WaitForValue(8, "BSTR serimux is not running")) << client.Values()[8];
  EXPECT_EQ(client.Values()[3], "R8 1000") << "the last values stay";

  const wine::Result end = client.End();
  ASSERT_EQ(end.exit_code, 0) << end.out;
  int notices = 0, fetches = 0;
  Counts(end.out, &notices, &fetches);
  EXPECT_LE(notices, fetches + 1) << "one notice at a time, each answered by a fetch";
  EXPECT_GT(fetches, 0);
  EXPECT_LT(fetches, 2000) << "2,000 records, fetched together";
}

// The sheet opens before serimux runs (Excel starts the server): STATUS says serimux is
// not running, then open once serimux has opened the port. The device of COM5 goes
// away: STATUS says so; when it is back (and serimux has opened the port again), STATUS
// is open again.
TEST_F(Rtd, StatusTellsADeviceGoneAndBack) {
  wine::Installation inst("rtd-status");
  inst.LogPorts({5});
  auto device = std::make_unique<wine::VirtualComPort>(5);
  RtdClient client(inst, "status", {"COM5,STATUS", "COM5"});
  ASSERT_TRUE(client.WaitForValue(1, "BSTR serimux is not running")) << client.Output();
  wine::Running serimux(inst, {5});
  ASSERT_TRUE(serimux.ready());
  ASSERT_TRUE(client.WaitForValue(1, "BSTR open")) << client.Output();
  device->Write("1.5 kg\r\n");
  ASSERT_TRUE(client.WaitForValue(2, "BSTR 1.5 kg<CR><LF>")) << client.Output();

  device->Unplug();
  EXPECT_TRUE(client.WaitForValue(1, "BSTR device gone")) << client.Output();
  EXPECT_EQ(client.Values()[2], "BSTR 1.5 kg<CR><LF>") << "the last record stays";
  device.reset();
  device = std::make_unique<wine::VirtualComPort>(5);
  EXPECT_TRUE(client.WaitForValue(1, "BSTR open")) << client.Output();
  device->Write("2.5 kg\r\n");
  EXPECT_TRUE(client.WaitForValue(2, "BSTR 2.5 kg<CR><LF>")) << client.Output();

  serimux.Exit();
  EXPECT_EQ(client.End().exit_code, 0);
}

// A client that never fetches its values (a hung sheet) is told once and then nothing;
// records go on to the log file and to another client, and the server keeps only the
// newest value for it: its memory does not grow with the records it did not fetch.
TEST_F(Rtd, AClientThatNeverFetchesHoldsUpNothing) {
  wine::Installation inst("rtd-stuck");
  inst.LogPorts({5});
  wine::VirtualComPort com5(5);
  wine::Running serimux(inst, {5});
  ASSERT_TRUE(serimux.ready());
  RtdClient stuck(inst, "stuck", {"COM5", "COM5,COUNT"}, {"--no-refresh"});
  RtdClient other(inst, "other", {"COM5,COUNT"});
  ASSERT_TRUE(stuck.WaitForValue(2, "R8 0")) << stuck.Output();
  ASSERT_TRUE(other.WaitForValue(1, "R8 0")) << other.Output();

  // Records of 1,000 bytes: kept for the client, 6,000 of them would be megabytes.
  const std::string body(990, 'w');
  auto send = [&](int from, int to) {
    std::string burst;
    for (int i = from; i <= to; ++i) {
      char head[16];
      snprintf(head, sizeof head, "%06d", i);
      burst += head + body + "\r\n";
      if (i % 50 == 0 || i == to) {
        com5.Write(burst);
        burst.clear();
      }
    }
  };
  send(1, 600);
  ASSERT_TRUE(other.WaitForValue(1, "R8 600", 60000)) << other.Values()[1];
  const long before = ServerResidentKb();
  send(601, 6000);
  ASSERT_TRUE(other.WaitForValue(1, "R8 6000", 120000)) << other.Values()[1];
  const long after = ServerResidentKb();
  ASSERT_GT(before, 0);
  fprintf(stderr, "serimuxsrv resident: %ld kB after 600 records, %ld kB after 6,000\n", before, after);
  EXPECT_LT(after - before, 4 * 1024) << "kB more after 5,400 records the client never fetched";
  EXPECT_EQ(LineCount(inst.logs() + "/SMX_LOG5.TXT"), 6000u);

  serimux.Exit();
  const wine::Result stuck_end = stuck.End();
  EXPECT_EQ(stuck_end.exit_code, 0);
  int notices = 0, fetches = 0;
  Counts(stuck_end.out, &notices, &fetches);
  EXPECT_EQ(notices, 1) << "told once, then nothing until it fetches";
  EXPECT_EQ(fetches, 0);
  EXPECT_EQ(other.End().exit_code, 0);
}

// A keyboard device (a scanner) as KBD1: its records, and its state when it is unplugged
// and plugged back in.
TEST_F(Rtd, KeyboardDevicesAreTopicsToo) {
  wine::Installation inst("rtd-kbd");
  inst.SetIni("KYBOARDFILTER", "1");
  // Remembered as open by its device name: captured at start.
  inst.Sql("insert into SMX_SETTINGS (setttype, settdatas1) values (5, "
           "'\\\\?\\HID#VID_5E1F&PID_0001#fake&0&0001#{884b96c3-56ef-11d1-bc8c-00a0c91405dd}')");
  auto serimux = inst.Launch({"MINIMIZE"}, {{"SMX_FAKE_KEYBOARDS", "1"}});
  // KBD1, unless Wine's own keyboard is listed before it (its class as another test left it).
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Monitoring keyboard [KBD", kStepMs));
  std::string kbd;
  for (const std::string& line : inst.trace().Lines()) {
    const size_t at = line.find("STATUS + Monitoring keyboard [");
    if (at != std::string::npos && kbd.empty()) kbd = line.substr(at + 30, line.find(']', at) - at - 30);
  }
  ASSERT_EQ(kbd.rfind("KBD", 0), 0u) << kbd;
  std::string lower = kbd;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  RtdClient client(inst, "kbd", {kbd, kbd + ",STATUS", lower + ",number"});
  ASSERT_TRUE(client.WaitForValue(2, "BSTR open")) << client.Output();
  auto ctl = [](const std::vector<std::string>& args) {
    return wine::Run(wine::WinBin() + "/smxctl.exe", args, {}, kStepMs).exit_code;
  };
  ASSERT_EQ(ctl({"fake-keys", "1:A-17{ENTER}"}), 0);
  EXPECT_TRUE(client.WaitForValue(1, "BSTR A-17<CR>")) << client.Output();
  EXPECT_TRUE(client.WaitForValue(3, "R8 17")) << client.Output();

  ASSERT_EQ(ctl({"fake-device", "1", "off"}), 0);
  EXPECT_TRUE(client.WaitForValue(2, "BSTR device gone")) << client.Output();
  ASSERT_EQ(ctl({"fake-device", "1", "on"}), 0);
  EXPECT_TRUE(client.WaitForValue(2, "BSTR open")) << client.Output();
  inst.Exit(*serimux);
  EXPECT_EQ(client.End().exit_code, 0);
}

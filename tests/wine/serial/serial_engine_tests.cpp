// The serial engine under Wine on virtual COM ports: serialprobe.exe (or serimux.exe
// itself) drives PortOpen, the reader, the writer and discovery; these tests play the
// devices on the ptys and check what the device and the program each saw.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "harness/installation.h"
#include "harness/wine_harness.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Each wait for one expected event (an output line, a trace line, records or device bytes) uses
// this as its timeout, so a missing event fails the test instead of hanging it.
constexpr int kStepMs = 15000;     // what one step of a run may wait
// The timeout for a whole probe run: RunProbe passes it to wine::Run, and ExpectCleanEnd waits
// this long for a started probe.
constexpr int kProgramMs = 60000;  // what a whole run may take

// Reads the hex text of a trace RECORD line two digits at a time, so "410D0A" becomes "A\r\n";
// because the loop needs i + 1 < size, a trailing odd digit is dropped.
std::string Decode(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The probe's notation for bytes in a step.
std::string StepText(const std::string& bytes) {
  // Backslash, colon, control bytes and bytes from 0x7f up are written as \xNN. Steps are
  // colon-separated ("write:5:<text>:<crlf>"), so a raw colon in the text would split the step:
  // "A:\r" becomes "A\x3a\x0d".
  std::string out;
  for (unsigned char c : bytes) {
    char hex[8];
    if (c == '\\' || c == ':' || c < 0x20 || c >= 0x7f) {
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Byte i is 'a' + i % 26, so 28 bytes give "abc...zab". The data holds no CR or LF and cannot end
// a record at a {13}{10} terminator, and a joined result can be compared byte for byte with the
// original.
std::string Garbage(size_t n) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// An installation of its own under C:\smxtest: serialprobe works on its fresh
// configuration database, serimux.exe runs in it; a trace file and gates for the
// probe's "gate:" steps.
class Workspace : public wine::Installation {
 public:
  // The installation name gets the prefix "serial-", so Workspace("line") becomes "serial-line".
  explicit Workspace(const std::string& name) : wine::Installation("serial-" + name) {}
  // StartProbe and RunProbe put this path in front of the steps themselves; only a test that
  // builds a wine::Process directly puts it in its step list.
  std::string DbStep() const { return wine::ToWindowsPath(db()); }

  // The records the reader handed to DispatchBlock, per port, in order.
  std::vector<std::string> Records(int port) const {
    // The whole trace is scanned again on each call, so the result also holds records that arrived
    // since the last call.
    std::vector<std::string> records;
    // The trailing space keeps port 1's prefix "RECORD COM1 " from matching lines of COM10 to
    // COM19.
    const std::string prefix = "RECORD COM" + std::to_string(port) + " ";
    for (const std::string& line : trace().Lines())
      if (line.rfind(prefix, 0) == 0) records.push_back(Decode(line.substr(prefix.size())));
    return records;
  }
  bool WaitForRecords(int port, size_t count, int timeout_ms) const {
    // Polls every 20 ms and is satisfied by at least count records; callers that need the exact
    // records compare the list afterwards.
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      if (Records(port).size() >= count) return true;
      usleep(20 * 1000);
    }
    // One more check after the last sleep, so a record that arrived during it still counts.
    return Records(port).size() >= count;
  }

 private:
  std::string dir_;
};

std::unique_ptr<wine::Process> StartProbe(const Workspace& ws, std::vector<std::string> steps) {
  // The database path becomes the probe's first argument. The probe runs in the background while
  // the test acts on the devices and opens gates.
  steps.insert(steps.begin(), wine::ToWindowsPath(ws.db()));
  // The final flag is the one ReaderWaitsInReadsOnCommEventsOrPolls sets from modem_lines; these
  // helpers always pass true.
  return std::make_unique<wine::Process>(wine::WinBin() + "/serialprobe.exe", steps, ws.Env(),
                                         true);
}

wine::Result RunProbe(const Workspace& ws, std::vector<std::string> steps) {
  steps.insert(steps.begin(), wine::ToWindowsPath(ws.db()));
  // Blocks until the probe ends or kProgramMs passes, for runs whose steps need nothing from the
  // test while they run.
  return wine::Run(wine::WinBin() + "/serialprobe.exe", steps, ws.Env(), kProgramMs, true);
}

// A probe run ends on its own, every reader and writer thread with it.
void ExpectCleanEnd(wine::Process& probe) {
  // Called once the test has opened the probe's last gate; a timeout, a non-zero exit code or a
  // missing "EXIT running=0" fails the test and prints the output.
  wine::Result r = probe.Wait(kProgramMs);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("EXIT running=0"), std::string::npos) << r.out;
}

// The row of the slot: baud, parity, data bits, stop bits, flow, setcts, setrts,
// readtimeout, terminator.
std::string PortStep(int port, const std::string& row) {
  // PortStep(5, "9600,0,8,0,1,0,0,500,{13}{10}") gives "port:5:9600,0,8,0,1,0,0,500,{13}{10}".
  return "port:" + std::to_string(port) + ":" + row;
}

using wine::Lines;

size_t IndexOf(const std::vector<std::string>& lines, const std::string& line, size_t from = 0) {
  // Searches for an exact line match from from. Passing the last result back in finds lines in
  // order. Once a search returns npos, any later search that starts there also returns npos, so
  // every later expectation fails as well.
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i] == line) return i;
  return std::string::npos;
}

}  // namespace

TEST(SerialEngine, LineSettingsReachTheDevice) {
  // Each case is a port's settings row, the status line the program traces for it, the settings
  // the device side must see, and optional DTR and RTS levels; nullopt leaves that line unchecked.
  struct Case {
    int port;
    const char* row;
    const char* status;
    wine::VirtualComPort::LineSettings line;
    std::optional<bool> dtr, rts;
  } cases[] = {
      {5,
       "9600,0,8,0,1,1,1,500,{13}{10}",
       ">> COM5 Baud:9600 Parity:No Parity Data:8 Stop:1 Flow control=None",
       {9600, 'n', 8, 1, false, false, false},
       true,
       true},
      {6,
       "19200,2,7,2,0,0,1,500,{13}{10}",
       ">> COM6 Baud:19200 Parity:Even Data:7 Stop:2 Flow control=Default",
       {19200, 'e', 7, 2, false, false, false},
       std::nullopt,
       true},
      {7,
       "115200,1,8,0,3,0,0,500,{13}{10}",
       ">> COM7 Baud:115200 Parity:Odd Data:8 Stop:1 Flow control=RTS/CTS",
       {115200, 'o', 8, 1, true, false, false},
       std::nullopt,
       std::nullopt},
      {8,
       "14400,3,8,0,4,0,0,500,{13}{10}",
       ">> COM8 Baud:14400 Parity:Mark Data:8 Stop:1 Flow control=XON/XOFF",
       {14400, 'm', 8, 1, false, true, true},
       std::nullopt,
       std::nullopt},
      {9,
       "57600,4,6,0,6,0,0,500,{13}{10}",
       ">> COM9 Baud:57600 Parity:Space Data:6 Stop:1 Flow control=Software",
       {57600, 's', 6, 1, false, true, true},
       std::nullopt,
       std::nullopt},
  };
  Workspace ws("line");
  std::vector<std::unique_ptr<wine::VirtualComPort>> ports;
  std::vector<std::string> steps;
  // Every pty exists before the probe starts, so each open finds its device.
  for (const Case& c : cases) {
    ports.push_back(std::make_unique<wine::VirtualComPort>(c.port));
    steps.push_back(PortStep(c.port, c.row));
  }
  // Every row is configured before the first open. The "done" gate keeps the probe running while
  // the test reads the device-side settings.
  for (const Case& c : cases) steps.push_back("open:" + std::to_string(c.port));
  steps.push_back(ws.Gate("done"));
  auto probe = StartProbe(ws, steps);
  // COM9's open is the last step before the gate, so the test waits for its answer before it
  // checks any port.
  ASSERT_TRUE(probe->WaitForOutput("OPEN 9 ", kStepMs)) << probe->Output();

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("COM" + std::to_string(c.port));
    // "OPEN <port> 1" is the probe's line for a successful open.
    EXPECT_NE(probe->Output().find("OPEN " + std::to_string(c.port) + " 1"), std::string::npos);
    EXPECT_TRUE(ws.trace().Contains("STATUS + Connection to COM" + std::to_string(c.port) +
                                    " : Connected"));
    EXPECT_TRUE(ws.trace().Contains("STATUS "s + c.status));
    // These are the settings the device side of the pty reports after the program configured it.
    const wine::VirtualComPort::LineSettings seen = ports[i]->Line();
    EXPECT_EQ(seen.baud, c.line.baud);
    EXPECT_EQ(seen.parity, c.line.parity);
    EXPECT_EQ(seen.data_bits, c.line.data_bits);
    EXPECT_EQ(seen.stop_bits, c.line.stop_bits);
    EXPECT_EQ(seen.rts_cts, c.line.rts_cts);
    EXPECT_EQ(seen.xon_xoff_out, c.line.xon_xoff_out);
    EXPECT_EQ(seen.xon_xoff_in, c.line.xon_xoff_in);
    if (c.dtr) {
      EXPECT_EQ(ports[i]->Dtr(), *c.dtr);
    }
    if (c.rts) {
      EXPECT_EQ(ports[i]->Rts(), *c.rts);
    }
  }
  // Opening the gate lets the probe run past its last step and end.
  ws.Open("done");
  ExpectCleanEnd(*probe);
}

TEST(SerialEngine, FramingCutsRecordsAsConfigured) {
  // 1098 bytes plus CR LF make 1100, more than one forced 1024-byte frame holds.
  const std::string burst = Garbage(1098) + "\r\n";
  const std::string garbage = Garbage(4000);
  struct Case {
    int port;
    const char* what;
    const char* row;
    std::string input;
    // Cases with an empty list are checked in their own branch of the loop below.
    std::vector<std::string> records;  // empty: checked below
  } cases[] = {
      {5,
       "two records in one read",
       "9600,0,8,0,1,0,0,500,{13}{10}",
       "AB\r\nXY\r\n",
       {"AB\r\n", "XY\r\n"}},
      {6,
       "partial record completed by quiet time",
       "9600,0,8,0,1,0,0,300,{13}{10}",
       "AB\r\nX",
       {"AB\r\n", "X"}},
      {7,
       "quiet-time framing keeps CR LF inside",
       "9600,0,8,0,1,0,0,300,TIMEOUT     '",
       "A\r\nB\r\n",
       {"A\r\nB\r\n"}},
      {8,
       "NUL arrives as its token",
       "9600,0,8,0,1,0,0,500,{13}{10}",
       "A\0B\r\n"s,
       {"A{NUL}B\r\n"}},
      {9,
       "1100 bytes at once: forced delivery, nothing lost",
       "9600,0,8,0,1,0,0,300,{13}{10}",
       burst,
       {}},
      {10, "4000 bytes at once flood the reader", "9600,0,8,0,1,0,0,300,{13}{10}", garbage, {}},
      {11,
       "four-code terminator keeps three bytes",
       "9600,0,8,0,1,0,0,500,{13}{10}{13}{10}",
       "A\r\n\rB\r\n\r",
       {"A\r\n\r", "B\r\n\r"}},
      {12, "4000 bytes trickling in never end the reader", "9600,0,8,0,1,0,0,300,{13}{10}", "", {}},
  };
  Workspace ws("framing");
  std::vector<std::unique_ptr<wine::VirtualComPort>> ports;
  std::vector<std::string> steps;
  for (const Case& c : cases) {
    ports.push_back(std::make_unique<wine::VirtualComPort>(c.port));
    steps.push_back(PortStep(c.port, c.row));
  }
  for (const Case& c : cases) steps.push_back("open:" + std::to_string(c.port));
  steps.push_back(ws.Gate("done"));
  auto probe = StartProbe(ws, steps);
  // COM12 is opened last, so all twelve ports are open before any device writes.
  ASSERT_TRUE(probe->WaitForOutput("OPEN 12 1", kStepMs)) << probe->Output();
  // Each case's input goes out in one write. COM12's input is empty, and its data follows in the
  // loop below.
  for (size_t i = 0; i < std::size(cases); ++i) ports[i]->Write(cases[i].input);
  // A slow device with the wrong terminator: 100-byte pieces with short gaps.
  for (size_t at = 0; at < garbage.size(); at += 100) {
    // ports.back() is COM12: 40 pieces of 100 bytes, 15 ms apart.
    ports.back()->Write(garbage.substr(at, 100));
    usleep(15 * 1000);
  }

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    if (c.port == 9) {
      // 1100 bytes should give a forced 1024-byte record and then the remaining 76 bytes.
      ASSERT_TRUE(ws.WaitForRecords(9, 2, kStepMs));
      std::string joined;
      for (const std::string& r : ws.Records(9)) joined += r;
      EXPECT_EQ(joined, burst) << "every byte, in order";
      EXPECT_EQ(ws.Records(9)[0].size(), 1024u);
      EXPECT_TRUE(ws.trace().Contains("STATUS Forced Data Logging!"));
      EXPECT_FALSE(ws.trace().Contains("STATUS Connection to COM9 Closed"));
    } else if (c.port == 10) {
      // Three passes in a row found 1025 bytes or more waiting: the reader ends, having
      // delivered a frame at each of the first two.
      ASSERT_TRUE(ws.trace().WaitFor("STATUS Connection to COM10 Closed", kStepMs));
      // Two frames of 1024 bytes are the first 2048 bytes of the 4000.
      const std::vector<std::string> records = ws.Records(10);
      ASSERT_EQ(records.size(), 2u);
      EXPECT_EQ(records[0] + records[1], garbage.substr(0, 2048));
      EXPECT_TRUE(ws.trace().Contains("STATUS Too many errors, check COM port settings!"));
      EXPECT_TRUE(ws.trace().Contains(
          "STATUS Check 'Terminator' , Baud rate, Flow Control in com port settings!"));
    } else if (c.port == 12) {
      std::string joined;
      // Rebuilds the joined records every 50 ms until all 4000 bytes are in or kStepMs has passed.
      for (int waited = 0; waited < kStepMs && joined.size() < garbage.size(); waited += 50) {
        usleep(50 * 1000);
        joined.clear();
        for (const std::string& r : ws.Records(12)) joined += r;
      }
      EXPECT_EQ(joined, garbage) << "whole and in order";
      EXPECT_FALSE(ws.trace().Contains("STATUS Connection to COM12 Closed"));
      EXPECT_EQ(ws.trace().Count("STATUS Too many errors"), 1) << "COM10's only";
    } else {
      // Waits for exactly as many records as the case lists, then compares them in order.
      ASSERT_TRUE(ws.WaitForRecords(c.port, c.records.size(), kStepMs));
      EXPECT_EQ(ws.Records(c.port), c.records);
    }
  }
  ws.Open("done");
  ExpectCleanEnd(*probe);
}

// Under Wine the reader waits in a pending one-byte read, with or without modem lines.
// On demand (as on Windows) it waits on comm events: with the modem shim Wine's
// comm-event wait works; without it the wait aborts at once (as with some USB-serial
// drivers) and the reader polls instead. On every road records, quiet time and a
// vanished device all work.
TEST(SerialEngine, ReaderWaitsInReadsOnCommEventsOrPolls) {
  struct Case {
    // modem_lines goes to the process as its flag, and force_events sets SERIMUX_COMM_WAIT=events
    // so the reader uses comm events instead of reads.
    const char* name;
    bool modem_lines, force_events;
  } cases[] = {
      {"reads", true, false},
      {"reads-no-lines", false, false},
      {"events", true, true},
      {"polling", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own installation and device, so one case's trace and records never mix
    // with another's.
    Workspace ws(c.name);
    wine::VirtualComPort device(5);
    // The steps are written out by hand, database path included, because the process is built
    // directly. "ended:5:20000" makes the probe report the reader's end.
    std::vector<std::string> steps = {ws.DbStep(), PortStep(5, "9600,0,8,0,1,0,0,300,{13}{10}"),
                                      "open:5", "ended:5:20000"};
    std::map<std::string, std::string> env = ws.Env();
    if (c.force_events) env["SERIMUX_COMM_WAIT"] = "events";
    wine::Process probe(wine::WinBin() + "/serialprobe.exe", steps, env, c.modem_lines);
    ASSERT_TRUE(probe.WaitForOutput("OPEN 5 1", kStepMs)) << probe.Output();
    // "AB\r\n" ends at the terminator, and "X" is delivered after the 300 ms quiet time.
    device.Write("AB\r\nX");
    ASSERT_TRUE(ws.WaitForRecords(5, 2, kStepMs));
    EXPECT_EQ(ws.Records(5), (std::vector<std::string>{"AB\r\n", "X"}));
    // Bytes in small pieces with pauses shorter than the quiet time: one record, whole
    // and in order, whichever read or wait took each byte.
    for (const char* piece : {"1", "23", "4", "5678", "9\r", "\n"}) {
      device.Write(piece);
      usleep(40 * 1000);
    }
    ASSERT_TRUE(ws.WaitForRecords(5, 3, kStepMs));
    EXPECT_EQ(ws.Records(5).back(), "123456789\r\n");
    device.Unplug();
    EXPECT_TRUE(probe.WaitForOutput("ENDED 5", kStepMs));
    // The line must end right after "ENDED 5", which a line such as "ENDED 50" would not.
    EXPECT_NE(probe.Output().find("ENDED 5\r\n"), std::string::npos) << probe.Output();
    EXPECT_TRUE(ws.trace().WaitFor("STATUS Connection to COM5 Closed", kStepMs));
    // Reads are used exactly when comm events are not forced, and polling is used only when events
    // are forced without modem lines.
    EXPECT_EQ(ws.trace().Contains("SERIAL COM5 waits in reads"), !c.force_events);
    EXPECT_EQ(ws.trace().Contains("SERIAL COM5 comm-event wait unusable, polling"),
              c.force_events && !c.modem_lines);
    ExpectCleanEnd(probe);
  }
}

TEST(SerialEngine, DeviceGoneEndsTheReaderAndTheSlotReopens) {
  Workspace ws("gone");
  auto device = std::make_unique<wine::VirtualComPort>(5);
  // The probe waits at the "back" gate after the first open, then reports the slot, reopens it,
  // reports again and waits at "done".
  auto probe =
      StartProbe(ws, {PortStep(5, "9600,0,8,0,1,0,0,500,{13}{10}"), "open:5", ws.Gate("back"),
                      "state:5", "open:5", "state:5", ws.Gate("done")});
  ASSERT_TRUE(probe->WaitForOutput("OPEN 5 1", kStepMs)) << probe->Output();
  device->Write("A\r\n");
  ASSERT_TRUE(ws.WaitForRecords(5, 1, kStepMs));

  device->Unplug();
  EXPECT_TRUE(ws.trace().WaitFor("STATUS Connection to COM5 Closed", kStepMs));
  // Gone first: the new pty may get the old one's number, and the old link must not
  // take the new one with it.
  device.reset();
  device = std::make_unique<wine::VirtualComPort>(5);
  ws.Open("back");
  // The second state line proves the reopen; the first one, from before it, is checked below.
  ASSERT_TRUE(probe->WaitForOutput("STATE 5 active=1", kStepMs)) << probe->Output();
  EXPECT_NE(probe->Output().find("STATE 5 active=0 port_state=1 reopen=1 rows=1"),
            std::string::npos)
      << "closed, and still remembered for the next start\n"
      << probe->Output();
  device->Write("B\r\n");
  ASSERT_TRUE(ws.WaitForRecords(5, 2, kStepMs));
  // A port's records keep adding up across both connections, so the list holds the record from
  // before the unplug and the one after it.
  EXPECT_EQ(ws.Records(5), (std::vector<std::string>{"A\r\n", "B\r\n"}));
  ws.Open("done");
  ExpectCleanEnd(*probe);
}

// A remembered port whose device went away, on an adapter whose open takes seconds to
// find nothing (a Bluetooth port with its remote device away): the retries on the UI
// thread never wait for it; the probe answers at a later retry.
TEST(SerialEngine, AReconnectProbeOfASlowDeviceNeverHoldsTheUiThread) {
  Workspace ws("slowprobe");
  // The insert is the one the other tests use for a remembered slot, here COM7, whose open is made
  // to take 3000 ms.
  const wine::Result r =
      RunProbe(ws, {"sql:insert into SMX_SETTINGS (setttype, settdatai1) values (5, 7)", "slow:7:3000",
                    "lost:7", "retry", "retry", "sleep:3500", "retry"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::vector<int> ms;
  for (const std::string& line : wine::Lines(r.out)) {
    if (line.rfind("RETRY ", 0) != 0) continue;
    // The number right after "RETRY " is the time that retry took, in milliseconds.
    ms.push_back(atoi(line.c_str() + 6));
    EXPECT_NE(line.find("waiting=1"), std::string::npos) << "the device is still away: " << line;
  }
  ASSERT_EQ(ms.size(), 3u) << r.out;
  for (int t : ms) EXPECT_LT(t, 1000) << "a retry waited for the slow open\n" << r.out;
}

TEST(SerialEngine, OpenFailuresLeaveTheSlotClosedAndForgotten) {
  struct Case {
    // box is the caption and text of the message box, split at '|'. remembered_before gives the
    // slot a remembered row before the probe opens it.
    int slot;
    const char* box;  // caption|text
    bool remembered_before;
  } cases[] = {
      {9, "COM9|COM9 Not Found.", true},
      {7, "COM7|COM7 is in use by another application.", true},
      {0, "Serimux Error Report|Open COM0 Failed. COM0 is not in valid range (1 to 354)", false},
      {355, "Serimux Error Report|Open COM355 Failed. COM355 is not in valid range (1 to 354)",
       false},
  };
  Workspace ws("openfail");
  // With COM9's dosdevices link gone, COM9 does not exist.
  fs::remove(wine::Prefix() + "/dosdevices/com9");
  wine::VirtualComPort held(7);  // present, but another program holds it
  // "busy:7" makes the probe treat COM7 as held by another program.
  std::vector<std::string> steps = {"busy:7"};
  for (const Case& c : cases) {
    // Only COM9 and COM7 get a remembered row; slots 0 and 355 are outside 1 to 354 and get none.
    if (c.remembered_before)
      steps.push_back("sql:insert into SMX_SETTINGS (setttype, settdatai1) values (5, " +
                      std::to_string(c.slot) + ")");
  }
  for (const Case& c : cases) steps.push_back("open:" + std::to_string(c.slot));
  for (const Case& c : cases) steps.push_back("state:" + std::to_string(c.slot));
  wine::Result r = RunProbe(ws, steps);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  for (const Case& c : cases) {
    const std::string slot = std::to_string(c.slot);
    SCOPED_TRACE("slot " + slot);
    EXPECT_NE(r.out.find("OPEN " + slot + " 0"), std::string::npos) << r.out;
    EXPECT_TRUE(ws.trace().Contains("BOX "s + c.box)) << "the user is told";
    // Only slots in range also get a status line (the box text after '|') and a state line whose
    // row count must show the row removed.
    if (c.slot >= 1 && c.slot <= 354) {
      EXPECT_TRUE(ws.trace().Contains("STATUS "s + (strchr(c.box, '|') + 1)));
      EXPECT_NE(r.out.find("STATE " + slot + " active=0 port_state=0 reopen=0 rows=0"),
                std::string::npos)
          << "closed, and its port-open row removed\n"
          << r.out;
    }
  }
  // No slot ever connected, so the trace holds no connection line at all.
  EXPECT_FALSE(ws.trace().Contains("Connection to COM"));
}

TEST(SerialEngine, WritesReachTheWireAsPrepared) {
  struct Case {
    // crlf 1 appends CR LF, so "ABC" becomes the 5 bytes "ABC\r\n". {0}, {13} and {NUL} become
    // single bytes.
    std::string text;
    int crlf;
    int result;          // of QueueComWrite
    std::string wire;    // what the device receives
    std::string status;  // the status line of the write
  } cases[] = {
      {"ABC", 1, 1, "ABC\r\n", "STATUS Write to COM5: 5 bytes written"},
      {"A{0}B", 0, 1, "A\0B"s, "STATUS Write to COM5: 3 bytes written"},
      {"{13}X{NUL}", 0, 1, "\rX\0"s, "STATUS Write to COM5: 3 bytes written"},
      {std::string(2046, 'L'), 1, 0, "",
       "STATUS Write to COM5 refused: 2048 bytes requested, at most 2047 fit in one write."},
  };
  Workspace ws("write");
  wine::VirtualComPort device(5);
  std::vector<std::string> steps = {PortStep(5, "9600,0,8,0,1,0,0,500,{13}{10}"), "open:5"};
  std::string wire;
  for (const Case& c : cases) {
    steps.push_back("write:5:" + StepText(c.text) + ":" + std::to_string(c.crlf));
    // Each write must free its lock before the next one is queued, which keeps the order on the
    // wire.
    steps.push_back("lock-free:5:10000");
    wire += c.wire;
  }
  // Port 356 is no valid index: the write is refused and a message box shows instead.
  steps.push_back("write:356:x");
  steps.push_back(ws.Gate("done"));
  auto probe = StartProbe(ws, steps);

  // Reads exactly the 11 bytes the three accepted writes send: 5, 3 and 3.
  std::string got = device.Read(wire.size(), kStepMs);
  EXPECT_EQ(got, wire);
  ws.Open("done");
  ExpectCleanEnd(*probe);

  const std::vector<std::string> out = Lines(probe->Output());
  size_t at = 0;
  for (const Case& c : cases) {
    // Each search starts where the last match was found, so the WRITE lines must appear in case
    // order.
    at = IndexOf(out, "WRITE 5 " + std::to_string(c.result), at);
    EXPECT_NE(at, std::string::npos) << c.status;
    EXPECT_TRUE(ws.trace().Contains(c.status)) << c.status;
  }
  EXPECT_NE(IndexOf(out, "WRITE 356 0"), std::string::npos);
  EXPECT_TRUE(ws.trace().Contains(
      "BOX SMX_WriteWaitComData|Error starting write thread! Invalid port index!"));
  // A 200 ms read that returns nothing shows the refused writes sent no bytes.
  EXPECT_EQ(device.Read(1, 200), "") << "nothing else went out";
}

TEST(SerialEngine, WriteLockSerialisesRequestsOfOnePortOnly) {
  Workspace ws("serialise");
  wine::VirtualComPort com5(5), com6(6);
  // The write of AAA waits in its write thread until CCC on COM6 has ended: a lock
  // shared between ports would stop it there for good.
  wine::Result r =
      RunProbe(ws, {PortStep(5, "9600,0,8,0,1,0,0,500,{13}{10}"),
                    PortStep(6, "9600,0,8,0,1,0,0,500,{13}{10}"), "open:5", "open:6", "hold:5:6",
                    "write:5:AAA", "write-async:5:BBB", "write-async:6:CCC", "join:20000",
                    "lock-free:5:10000", "lock-free:6:10000"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::vector<std::string> events;
  // Only lines starting "WRITE-" are kept, in the order the probe printed them.
  for (const std::string& line : Lines(r.out))
    if (line.rfind("WRITE-", 0) == 0) events.push_back(line);
  std::vector<std::string> com5_events;
  for (const std::string& e : events)
    if (e == "WRITE-BEGIN 5" || e == "WRITE-END 5") com5_events.push_back(e);
  // Begin and end of COM5 must alternate, so the two writes never overlap.
  EXPECT_EQ(com5_events, (std::vector<std::string>{"WRITE-BEGIN 5", "WRITE-END 5", "WRITE-BEGIN 5",
                                                   "WRITE-END 5"}))
      << "one write at a time on COM5\n"
      << r.out;
  const size_t first_end_5 = IndexOf(events, "WRITE-END 5");
  ASSERT_NE(first_end_5, std::string::npos) << r.out;
  EXPECT_LT(IndexOf(events, "WRITE-END 6"), first_end_5) << "COM6 did not wait for COM5\n" << r.out;
  EXPECT_GT(IndexOf(events, "WRITE-RETURNED 5 1"), first_end_5)
      << "the second caller got the lock only after the first write\n"
      << r.out;
  // AAA arrives before BBB, in the order the writes were made.
  EXPECT_EQ(com5.Read(6, kStepMs), "AAABBB");
  EXPECT_EQ(com6.Read(3, kStepMs), "CCC");
  EXPECT_NE(r.out.find("LOCK 5 free"), std::string::npos);
  EXPECT_NE(r.out.find("LOCK 6 free"), std::string::npos);
}

// Paced, plain and synchronized writes of a port go out one after the other on the
// port's writer, in the order they were queued: a synchronized write released while a
// paced one is under way waits for its end instead of cutting into it. Closing the
// port ends a paced send early and drops what still waits.
TEST(SerialEngine, EveryWriteOfAPortGoesOutInTurnOnItsWriter) {
  Workspace ws("inturn");
  wine::VirtualComPort com5(5);
  wine::Result r = RunProbe(
      ws, {PortStep(5, "9600,0,8,0,1,0,0,500,{13}{10}"), "open:5", "go", "paced:5:300:abc",
           "sync:5:S", "write-async:5:Q", "join:20000", "lock-free:5:10000", "nogo",
           "paced:5:400:vwxyz", "sync:5:T", "sleep:500", "close:5", "go", "lock-free:5:10000",
           "sleep:300", "paced:5:10:late", "sync:5:late"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::vector<std::string> lines = Lines(r.out);
  // "PACED-DONE 5 3" says the paced send of "abc" ended with its 3 bytes.
  EXPECT_NE(IndexOf(lines, "PACED-DONE 5 3"), std::string::npos) << r.out;
  EXPECT_NE(IndexOf(lines, "WRITE-RETURNED 5 1"), std::string::npos) << r.out;
  // The probe has ended: everything it wrote is waiting on the device side.
  const std::string all = com5.Read(100, 1500);
  EXPECT_EQ(all.substr(0, 5), "abcSQ") << "in queue order, none cut into another";
  // The guard keeps substr from throwing when 5 or fewer bytes arrived.
  const std::string second = all.size() > 5 ? all.substr(5) : "";
  EXPECT_FALSE(second.empty()) << r.out;
  EXPECT_LT(second.size(), 5u) << "the close ended the paced send: " << second;
  EXPECT_EQ(second.find('T'), std::string::npos) << "a synchronized write dropped with its port";
  size_t freed = 0;
  // Two "lock-free:5" steps each print "LOCK 5 free" once the lock is free.
  for (const std::string& line : lines) freed += line == "LOCK 5 free";
  EXPECT_EQ(freed, 2u) << r.out;
  // The "late" paced and sync steps after the close both answer 0.
  EXPECT_NE(IndexOf(lines, "PACED 5 0"), std::string::npos) << "a closed port takes no write\n"
                                                             << r.out;
  EXPECT_NE(IndexOf(lines, "SYNC 5 0"), std::string::npos) << r.out;
}

// A writer that stands still (its device takes nothing) is not waited for without end:
// the next sender gives up after its wait, told by its answer.
TEST(SerialEngine, SenderBehindAStuckWriterGivesUp) {
  Workspace ws("stuck");
  wine::VirtualComPort com5(5);
  wine::Result r = RunProbe(ws, {PortStep(5, "9600,0,8,0,1,0,0,500,{13}{10}"), "open:5",
                                 "hold:5:0", "write:5:AAA", "write-async:5:BBB", "join:30000",
                                 "shutdown"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("WRITE-RETURNED 5 0"), std::string::npos) << r.out;
  // JOINED shows the waiting BBB sender returned, so the join ended before its 30000 ms limit.
  EXPECT_NE(IndexOf(Lines(r.out), "JOINED"), std::string::npos) << "it did not wait for ever\n"
                                                                << r.out;
}

TEST(SerialEngine, ClosedPortSendsNothingAndShutdownReleasesWaitingCallers) {
  Workspace ws("shutdown");
  wine::VirtualComPort com5(5), com8(8);
  wine::Result r =
      RunProbe(ws, {"write:8:XYZ", "lock-free:8:10000",
                    PortStep(5, "9600,0,8,0,1,0,0,500,{13}{10}"), "open:5", "hold:5:0",
                    "write:5:AAA", "write-async:5:BBB", "sleep:300", "shutdown", "join:15000"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("WRITE 8 1"), std::string::npos) << "the caller is not told\n" << r.out;
  EXPECT_NE(r.out.find("LOCK 8 free"), std::string::npos) << r.out;
  EXPECT_EQ(com8.Read(1, 300), "") << "a port that is not open gets nothing";
  EXPECT_NE(r.out.find("WRITE-RETURNED 5 0"), std::string::npos) << r.out;
  EXPECT_NE(IndexOf(Lines(r.out), "JOINED"), std::string::npos) << r.out;
  // Even AAA never reached COM5.
  EXPECT_EQ(com5.Read(1, 300), "") << "nothing is written once shutdown began";
}

TEST(SerialEngine, DiscoveryListsEachPtyOnceAndNeverCom256) {
  Workspace ws("discovery");
  wine::VirtualComPort com5(5), com6(6), com256(256);
  // The steps list ports through the finder, open and close COM256, detect again, open COM5,
  // remove COM5 and let COM6 arrive.
  wine::Result r = RunProbe(ws, {"finder", "open:256", "close:256", "detect",
                                 PortStep(5, "9600,0,8,0,1,0,0,500,{13}{10}"), "open:5",
                                 "device:remove:COM5", "state:5", "device:arrive:COM6"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::vector<std::string> out = Lines(r.out);
  std::vector<std::string> lists;
  for (const std::string& line : out)
    if (line.rfind("PORTS", 0) == 0) lists.push_back(line + " ");
  ASSERT_EQ(lists.size(), 2u) << r.out;
  for (const std::string& list : lists) {
    SCOPED_TRACE(list);
    for (const char* port : {" COM5 ", " COM6 "}) {
      const size_t first = list.find(port);
      EXPECT_NE(first, std::string::npos);
      EXPECT_EQ(list.find(port, first + 1), std::string::npos) << "listed once";
    }
    EXPECT_EQ(list.find(" COM256 "), std::string::npos);
  }
  EXPECT_NE(IndexOf(out, "OPEN 256 1"), std::string::npos)
      << "COM256 exists, it is just not probed";

  // With single spaces, "PORTS COM5 COM6 " has 3 spaces for 2 ports, hence the minus one; the
  // count must match the one the program traced.
  const size_t count = static_cast<size_t>(std::count(lists[1].begin(), lists[1].end(), ' ')) - 1;
  EXPECT_TRUE(ws.trace().Contains(
      "STATUS Start Detect COM Ports / Raw Input Devices (Keyboard Emulation) ["));
  EXPECT_TRUE(ws.trace().Contains("STATUS Available COM Ports / Raw Input Devices [" +
                                  std::to_string(count) + "]"));

  EXPECT_TRUE(ws.trace().Contains("BALLOON Serimux|Device Remove Complete [COM5]"));
  EXPECT_TRUE(ws.trace().Contains("STATUS Connection to COM5 Closed"))
      << "the removed port is closed";
  EXPECT_NE(r.out.find("STATE 5 active=0"), std::string::npos);
  EXPECT_TRUE(ws.trace().Contains("BALLOON Serimux|New Device detected - [COM6]"));
}

TEST(SerialEngine, RememberedSlotsReopenAtStartAndGoneOnesAreSkipped) {
  Workspace ws("start");
  // COM6 is removed, so of the two remembered ports only COM5 exists.
  fs::remove(wine::Prefix() + "/dosdevices/com6");
  // COM5 and COM6 were open when the program last ran; only COM5 is still there.
  wine::Result prepared =
      RunProbe(ws, {PortStep(5, "9600,0,8,0,1,0,0,500,{13}{10}"),
                    "sql:insert into SMX_SETTINGS (setttype, settdatai1) values (5, 5)",
                    "sql:insert into SMX_SETTINGS (setttype, settdatai1) values (5, 6)"});
  ASSERT_EQ(prepared.exit_code, 0) << prepared.out;
  // The trace is cleared so that the checks below see only the serimux.exe run.
  fs::remove(ws.trace_path());

  wine::VirtualComPort com5(5);
  // serimux.exe itself now starts in this installation and should reopen COM5 from its row.
  auto serimux_process = ws.Launch();
  wine::Process& serimux = *serimux_process;
  ASSERT_TRUE(ws.Connected(5));
  com5.Write("12.5 kg\r\n");
  EXPECT_TRUE(ws.trace().WaitFor("STATUS COM5> 12.5 kg<CR><LF>", kStepMs)) << "records flow";
  // smxctl's "exit" asks the running program to quit, and it must then end within 30 s.
  EXPECT_EQ(wine::Run(wine::WinBin() + "/smxctl.exe", {"exit"}, {}, 20000).exit_code, 0);
  wine::Result r = serimux.Wait(30000);
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(ws.trace().Contains("STATUS Connection to COM5 Closed"))
      << "Exit closes the open port";
  EXPECT_FALSE(ws.trace().Contains("COM6")) << "a remembered port that is gone is not opened";

  // A later probe on the same database reports both slots after the program ended.
  wine::Result after = RunProbe(ws, {"state:5", "state:6"});
  EXPECT_NE(after.out.find("STATE 6 active=0 port_state=0 reopen=0 rows=1"), std::string::npos)
      << "its row stays for when it comes back\n"
      << after.out;
  EXPECT_NE(after.out.find("STATE 5 active=0 port_state=0 reopen=0 rows=1"), std::string::npos)
      << after.out;
}

// A defect that faults in a port's reader, with the pipeline lock held: the report is
// written and the program ends at once, instead of every port hanging on that lock.
TEST(SerialEngine, ReaderThatFaultsEndsTheProgramAfterItsReport) {
  Workspace ws("fault");
  wine::VirtualComPort device(5);
  // The directory the fault report goes to, handed to the probe with a trailing backslash.
  const std::string data = ws.dir() + "/data/";
  fs::create_directories(data);
  auto probe = StartProbe(ws, {PortStep(5, "9600,0,8,0,1,0,0,300,{13}{10}"),
                               "crash-on-record:5:" + wine::ToWindowsPath(data) + "\\", "open:5",
                               ws.Gate("never")});
  ASSERT_TRUE(probe->WaitForOutput("OPEN 5 1", kStepMs)) << probe->Output();
  // One full record reaches the reader and makes it fault.
  device.Write("x\r\n");
  const wine::Result r = probe->Wait(kProgramMs);
  ASSERT_FALSE(r.timed_out) << "a hang: " << r.out;
  EXPECT_EQ(r.exit_code, 0x05) << "the access violation's code, as Wine passes it on";
  EXPECT_EQ(r.out.find("READ "), std::string::npos) << "the fault was not resumed";
  EXPECT_TRUE(ws.trace().Contains(
      "BOX Unhandled exception|Try to continue Ececution\\n\\nThe fault happened in a worker thread"));
  // The report is read from the SMX_STD6 folder under the data directory.
  const std::string log = wine::ReadFile(data + "SMX_STD6/GPFlog.log");
  EXPECT_NE(log.find("Access Violation"), std::string::npos) << log;
  EXPECT_NE(log.find("Tried to read address 0x0000000000000048"), std::string::npos) << log;
}

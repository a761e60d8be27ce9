// The virtual COM port the Wine tests stand on: a pty linked as COMn plus the modem
// shim behave like a serial port with a device on a null-modem cable.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "probekit/notation.h"
#include "wine_harness.h"

namespace {

constexpr int kPort = 7;
constexpr int kStepMs = 10000;     // what a probe step may wait for the device
constexpr int kProgramMs = 20000;  // what a whole probe run may take

std::string ProbeExe() { return wine::WinBin() + "/comprobe.exe"; }

// The probe's notation for bytes: \r \n \\ and \xNN for anything unprintable, a space and
// a tab too (its READ lines are split at spaces).
std::string ProbeText(const std::string& bytes) {
  return probekit::Escape(bytes, probekit::kSpacesEscaped);
}

class ComPortTest : public ::testing::Test {
 protected:
  std::vector<std::string> Steps(std::vector<std::string> steps) {
    steps.insert(steps.begin(), std::to_string(kPort));
    return steps;
  }
  wine::Result RunProbe(const std::vector<std::string>& steps) {
    return wine::Run(ProbeExe(), Steps(steps), {}, kProgramMs, true);
  }
  wine::VirtualComPort port{kPort};
};

struct Payload {
  const char* what;
  std::string bytes;
};

const Payload kPayloads[] = {
    {"text with CR LF", "AB\r\nXY\r\n"},
    {"NUL, XON, XOFF, DEL and high bytes", std::string("\x00\x11\x13\x7f\xfe\xff", 6)},
};

TEST_F(ComPortTest, BytesCrossUnchangedBothWays) {
  for (const Payload& p : kPayloads) {
    SCOPED_TRACE(p.what);
    wine::Process probe(ProbeExe(),
                        Steps({"open", "line:9600,n,8,1", "write:" + ProbeText(p.bytes),
                               "read:" + std::to_string(p.bytes.size()) + ":" +
                                   std::to_string(kStepMs)}),
                        {}, true);
    EXPECT_EQ(port.Read(p.bytes.size(), kStepMs), p.bytes);
    port.Write(p.bytes);
    wine::Result r = probe.Wait(kProgramMs);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("READ " + ProbeText(p.bytes) + "\n"), std::string::npos) << r.out;
  }
}

TEST_F(ComPortTest, LineSettingsReachTheDevice) {
  struct Case {
    const char* spec;
    wine::VirtualComPort::LineSettings want;
    int read_back;  // the baud GetCommState reports afterwards
  };
  const Case cases[] = {
      {"9600,n,8,1", {9600, 'n', 8, 1}, 9600},
      {"19200,e,7,2", {19200, 'e', 7, 2}, 19200},
      {"115200,o,8,1", {115200, 'o', 8, 1}, 115200},
      {"1200,n,7,2", {1200, 'n', 7, 2}, 1200},
      {"4800,m,8,1", {4800, 'm', 8, 1}, 4800},
      {"2400,s,7,1", {2400, 's', 7, 1}, 2400},
      // Rates termios has no name for reach the line through a custom divisor, but
      // Wine reads the port's rate back as the 38400 the divisor stands in for.
      {"14400,n,8,1", {14400, 'n', 8, 1}, 38400},
      {"56000,n,8,1", {56000, 'n', 8, 1}, 38400},
      {"128000,n,8,1", {128000, 'n', 8, 1}, 38400},
      {"256000,n,8,1", {256000, 'n', 8, 1}, 38400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    wine::Result r = RunProbe({"open", std::string("line:") + c.spec});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const std::string format = std::string(" parity=") + c.want.parity +
                               " data=" + std::to_string(c.want.data_bits) +
                               " stop=" + std::to_string(c.want.stop_bits);
    EXPECT_NE(r.out.find("LINE ok baud=" + std::to_string(c.read_back) + format),
              std::string::npos)
        << r.out;
    wine::VirtualComPort::LineSettings got = port.Line();
    EXPECT_EQ(got.baud, c.want.baud);
    EXPECT_EQ(got.parity, c.want.parity);
    EXPECT_EQ(got.data_bits, c.want.data_bits);
    EXPECT_EQ(got.stop_bits, c.want.stop_bits);
  }
}

TEST_F(ComPortTest, DtrAndRtsReachTheDevice) {
  const std::string gate = ::testing::TempDir() + "comport_gate";
  for (int dtr = 0; dtr <= 1; ++dtr) {
    for (int rts = 0; rts <= 1; ++rts) {
      SCOPED_TRACE("dtr " + std::to_string(dtr) + " rts " + std::to_string(rts));
      std::remove(gate.c_str());
      // Start from the opposite state, so a line the program did not drive shows.
      wine::Process probe(ProbeExe(),
                          Steps({"open", "line:9600,n,8,1", "dtr:" + std::to_string(1 - dtr),
                                 "rts:" + std::to_string(1 - rts), "dtr:" + std::to_string(dtr),
                                 "rts:" + std::to_string(rts), "say:set",
                                 "gate:" + wine::ToWindowsPath(gate)}),
                          {}, true);
      ASSERT_TRUE(probe.WaitForOutput("SAY set", kStepMs)) << probe.Output();
      EXPECT_EQ(port.Dtr(), dtr == 1);
      EXPECT_EQ(port.Rts(), rts == 1);
      std::FILE* f = std::fopen(gate.c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fclose(f);
      wine::Result r = probe.Wait(kProgramMs);
      EXPECT_NE(r.out.find("GATE ok"), std::string::npos) << r.out;
    }
  }
  std::remove(gate.c_str());
}

TEST_F(ComPortTest, DeviceLinesReachModemStatus) {
  struct Case {
    bool cts, dsr, ring, rlsd;
  };
  const Case cases[] = {{true, false, false, false}, {false, true, false, false},
                        {false, false, true, false}, {false, false, false, true},
                        {true, true, false, true},   {false, false, false, false}};
  for (const Case& c : cases) {
    port.SetDeviceLines(c.cts, c.dsr, c.ring, c.rlsd);
    char want[96];
    std::snprintf(want, sizeof want, "STATUS cts=%d dsr=%d ring=%d rlsd=%d", c.cts, c.dsr, c.ring,
                  c.rlsd);
    SCOPED_TRACE(want);
    wine::Result r = RunProbe({"open", "status"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
  }
}

// A pending WaitCommEvent stays pending until its event happens, then ends with it.
TEST_F(ComPortTest, CommWaitEndsOnItsEvent) {
  struct Case {
    const char* event;
    std::function<void(wine::VirtualComPort&)> cause;
  };
  const Case cases[] = {
      {"rx", [](wine::VirtualComPort& p) { p.Write("x"); }},
      {"cts", [](wine::VirtualComPort& p) { p.SetDeviceLines(true, false, false, false); }},
      {"dsr", [](wine::VirtualComPort& p) { p.SetDeviceLines(false, true, false, false); }},
      {"ring", [](wine::VirtualComPort& p) { p.SetDeviceLines(false, false, true, false); }},
      {"rlsd", [](wine::VirtualComPort& p) { p.SetDeviceLines(false, false, false, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    port.SetDeviceLines(false, false, false, false);
    wine::Process probe(ProbeExe(),
                        Steps({"open", std::string("mask:") + c.event,
                               "wait:" + std::to_string(kStepMs)}),
                        {}, true);
    ASSERT_TRUE(probe.WaitForOutput("WAIT pending", kStepMs)) << probe.Output();
    c.cause(port);
    wine::Result r = probe.Wait(kProgramMs);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find(std::string("EVENT ") + c.event + "\n"), std::string::npos) << r.out;
    port.Flush();
  }
}

// A device that goes away ends the program's pending operations with an error. Each
// case first completes one operation, so the failure belongs to the unplugging.
TEST_F(ComPortTest, UnplugFailsPendingOperations) {
  struct Case {
    const char* what;
    std::vector<std::string> steps;
    const char* ready;    // printed once the first operation waits for the device
    const char* pending;  // printed once the first one worked and the one to fail is under way
    const char* failure;
  };
  const std::string ms = std::to_string(kStepMs);
  const Case cases[] = {
      {"comm wait",
       {"open", "mask:rx", "wait:" + ms, "read:1:" + ms, "say:again", "wait:" + ms},
       "WAIT pending",
       "EVENT rx\nREAD x\nSAY again\nWAIT pending",
       "EVENT fail "},
      {"read",
       {"open", "read:1:" + ms, "say:again", "read:1:" + ms},
       "OPEN ok",
       "READ x\nSAY again",
       "READ fail "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wine::VirtualComPort device(kPort + 1);
    std::vector<std::string> steps = c.steps;
    steps.insert(steps.begin(), std::to_string(kPort + 1));
    wine::Process probe(ProbeExe(), steps, {}, true);
    ASSERT_TRUE(probe.WaitForOutput(c.ready, kStepMs)) << probe.Output();
    device.Write("x");
    ASSERT_TRUE(probe.WaitForOutput(c.pending, kStepMs)) << probe.Output();
    device.Unplug();
    wine::Result r = probe.Wait(kProgramMs);
    EXPECT_FALSE(r.timed_out);
    EXPECT_NE(r.out.find(c.failure), std::string::npos) << r.out;
  }
}

TEST_F(ComPortTest, WaitKillsProgramAtDeadline) {
  wine::Process probe(ProbeExe(), Steps({"open", "mask:rx", "wait:60000"}), {}, true);
  ASSERT_TRUE(probe.WaitForOutput("WAIT pending", kStepMs)) << probe.Output();
  wine::Result r = probe.Wait(200);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(probe.Running());
  EXPECT_NE(r.out.find("OPEN ok"), std::string::npos) << r.out;
}

}  // namespace

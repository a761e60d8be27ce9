// serimux under Wine, end to end: devices on pty-backed COM ports send records, the
// pipeline filters them and the log-file channel writes them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/installation.h"
#include "harness/wine_harness.h"

using namespace std::string_literals;

namespace {
constexpr int kStepMs = 15000;

using wine::ReadFile;

// An installation of its own with a configuration written straight into velmora.db:
// read mode 1 (log file), the given ports remembered as open, 9600 8N1, CR LF records.
class Installation : public wine::Installation {
 public:
  Installation(const std::string& name, const std::vector<int>& ports)
      : wine::Installation("pipe-" + name) {
    LogPorts(ports);
  }
  void GlobalFilter(int type, int value) const {
    Sql("insert into SMX_COM_PORT_FILTERS (filtertype, comport, filterdatai1) values (" +
        std::to_string(type) + ", 0, " + std::to_string(value) + ")");
  }
};

using wine::Running;

std::string Today(const char* format) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char text[64];
  strftime(text, sizeof text, format, &local);
  return text;
}
}  // namespace

TEST(Pipeline, ReadModeOneWritesEachPortsRecordsToItsOwnFile) {
  Installation inst("perport", {5, 6});
  wine::VirtualComPort com5(5), com6(6);
  Running serimux(inst, {5, 6});
  ASSERT_TRUE(serimux.ready());
  com5.Write("12.5 kg\r\n");
  com6.Write("A\0B\r\n"s);  // a zero byte reaches the file as a zero byte
  com5.Write("7.25 kg\r\n");
  ASSERT_TRUE(serimux.WaitForEchoes(5, 2));
  ASSERT_TRUE(serimux.WaitForEchoes(6, 1));
  serimux.Exit();
  EXPECT_EQ(inst.LogFiles(), (std::vector<std::string>{"SMX_LOG5.TXT", "SMX_LOG6.TXT"}));
  EXPECT_EQ(ReadFile(inst.logs() + "/SMX_LOG5.TXT"), "12.5 kg\r\n7.25 kg\r\n");
  EXPECT_EQ(ReadFile(inst.logs() + "/SMX_LOG6.TXT"), "A\0B\r\n"s);
}

TEST(Pipeline, DateTemplateGivesOneFilePerDayAndPrefixStampsRecords) {
  Installation inst("daily", {5});
  inst.SetIni("LOGFILENAME", "SCALE$COMPORT_$YEAR$MONTH$DAY.LOG");
  inst.Sql("insert into SMX_COM_PORT_FILTERS (filtertype, comport, filterdatas1, fenabled, "
           "raw_device_name) values (13, 5, '[{YEAR}] ', 1, 'COM5')");
  wine::VirtualComPort com5(5);
  Running serimux(inst, {5});
  ASSERT_TRUE(serimux.ready());
  com5.Write("1\r\n2\r\n");
  ASSERT_TRUE(serimux.WaitForEchoes(5, 2));
  serimux.Exit();
  const std::string expected = "SCALE5_" + Today("%Y%m%d") + ".LOG";
  ASSERT_EQ(inst.LogFiles(), std::vector<std::string>{expected});
  const std::string year = Today("%Y");
  EXPECT_EQ(ReadFile(inst.logs() + "/" + expected), "[" + year + "] 1\r\n[" + year + "] 2\r\n");
}

TEST(Pipeline, DuplicatesAreDroppedPerSlotAndEmptiedRecordsAreNamed) {
  Installation inst("filters", {5, 6});
  inst.GlobalFilter(4, 1);  // remove consecutive duplicate inputs
  inst.GlobalFilter(2, 1);  // remove non-numeric characters
  wine::VirtualComPort com5(5), com6(6);
  Running serimux(inst, {5, 6});
  ASSERT_TRUE(serimux.ready());
  com5.Write("12\r\n");
  ASSERT_TRUE(inst.trace().WaitFor("STATUS COM5> 12", kStepMs));
  com6.Write("12\r\n");  // same text, other slot: not a duplicate
  ASSERT_TRUE(inst.trace().WaitFor("STATUS COM6> 12", kStepMs));
  com5.Write("12\r\n");  // consecutive duplicate on COM5: dropped
  com5.Write("kg\r\n");  // nothing numeric left
  ASSERT_TRUE(inst.trace().WaitFor(
      "STATUS COM5> all data filtered out - check if filters configured properly!", kStepMs));
  com5.Write("13\r\n");
  ASSERT_TRUE(inst.trace().WaitFor("STATUS COM5> 13", kStepMs));
  EXPECT_EQ(inst.trace().Count("STATUS COM5> 12"), 1) << "the duplicate is not echoed";
  serimux.Exit();
  EXPECT_EQ(ReadFile(inst.logs() + "/SMX_LOG5.TXT"), "1213");
  EXPECT_EQ(ReadFile(inst.logs() + "/SMX_LOG6.TXT"), "12");
}

// Read modes other than 1 and 2 (5, ODBC, included) type the record into the window in
// front: here the keys probe's edit control, which reports every key it receives.
TEST(Pipeline, OtherReadModesTypeRecordsAsKeystrokes) {
  for (int mode : {0, 3, 4, 5}) {
    SCOPED_TRACE("read mode " + std::to_string(mode));
    Installation inst("keys" + std::to_string(mode), {5});
    inst.Sql("update SMX_SETTINGS set settdatai1 = " + std::to_string(mode) +
             " where setttype = 4");
    wine::VirtualComPort com5(5);
    Running serimux(inst, {5});
    ASSERT_TRUE(serimux.ready());
    wine::Process target(wine::WinBin() + "/keysprobe.exe", {"target"});
    ASSERT_TRUE(target.WaitForOutput("READY", 30000));
    com5.Write("ab\r\n");
    ASSERT_TRUE(inst.trace().WaitFor("STATUS COM5> ab<CR><LF>", kStepMs));
    EXPECT_TRUE(target.WaitForOutput("KEYDOWN 66 ", kStepMs)) << target.Output();
    const std::string keys = target.Output();
    EXPECT_LT(keys.find("KEYDOWN 65 "), keys.find("KEYDOWN 66 ")) << keys;
    serimux.Exit();
    EXPECT_TRUE(inst.LogFiles().empty()) << "nothing goes to the log file";
  }
}

// Filters are read when a port opens and when the ports are detected: a change made in
// velmora.db while serimux runs applies from the first record after either.
TEST(Pipeline, FilterChangedInTheDatabaseAppliesAfterAReopenOrADetect) {
  Installation inst("reload", {5});
  wine::VirtualComPort com5(5);
  Running serimux(inst, {5});
  ASSERT_TRUE(serimux.ready());
  com5.Write("a1\r\n");
  ASSERT_TRUE(serimux.WaitForEchoes(5, 1));
  inst.GlobalFilter(2, 1);  // remove non-numeric characters
  inst.Sql("insert into SMX_COM_PORT_FILTERS (filtertype, comport, filterdatas1, fenabled, "
           "raw_device_name) values (13, 5, '#', 1, 'COM5')");
  for (const char* command : {"exec:COM5:[CLOSE]", "exec:COM5:[OPEN]"})
    EXPECT_EQ(wine::Run(wine::WinBin() + "/ddeprobe.exe", {command}, {}, kStepMs).out.substr(0, 11),
              "EXEC COM5 1");
  ASSERT_EQ(inst.trace().Count("STATUS + Connection to COM5 : Connected"), 2);
  com5.Write("b2\r\n");
  ASSERT_TRUE(inst.trace().WaitFor("STATUS COM5> #2", kStepMs));
  // Detecting the ports (menu 3678) reads the filters again too.
  inst.Sql("update SMX_COM_PORT_FILTERS set filterdatas1 = '+' where filtertype = 13");
  EXPECT_EQ(wine::Run(wine::WinBin() + "/smxctl.exe", {"command", "3678"}, {}, kStepMs).exit_code, 0);
  ASSERT_TRUE(inst.trace().WaitFor("STATUS Available COM Ports / Raw Input Devices", kStepMs));
  com5.Write("c3\r\n");
  ASSERT_TRUE(inst.trace().WaitFor("STATUS COM5> +3", kStepMs));
  serimux.Exit();
  EXPECT_EQ(ReadFile(inst.logs() + "/SMX_LOG5.TXT"), "a1\r\n#2+3");
}

// A device's record may ask the keystroke channel to wait: the wait is bounded, and a
// port closed meanwhile stops its typing, so the records of other ports go on.
TEST(Pipeline, KeystrokeWaitsFromDeviceDataAreBoundedAndEndWithTheirPort) {
  Installation inst("keywait", {5, 6});
  inst.Sql("update SMX_SETTINGS set settdatai1 = 0 where setttype = 4");
  inst.GlobalFilter(1, 1);  // CR and LF are not typed
  wine::VirtualComPort com5(5), com6(6);
  Running serimux(inst, {5, 6});
  ASSERT_TRUE(serimux.ready());
  wine::Process target(wine::WinBin() + "/keysprobe.exe", {"target"});
  ASSERT_TRUE(target.WaitForOutput("READY", 30000));
  // When each character reached the target, in ms from now.
  const auto start = std::chrono::steady_clock::now();
  auto typed_at = [&](const std::string& chr, int timeout_ms) -> double {
    const std::string needle = "KEY CHAR " + chr + " ";
    if (!target.WaitForOutput(needle, timeout_ms)) return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  };

  com5.Write("X{SLEEP 2000000000}Y\r\n");
  const double x = typed_at("88", kStepMs);  // X
  ASSERT_GE(x, 0) << target.Output();
  com6.Write("Z\r\n");
  const double y = typed_at("89", 30000);  // Y: after the longest wait a record may ask for
  ASSERT_GE(y, 0) << target.Output();
  EXPECT_GE(y - x, 9000);
  EXPECT_LE(y - x, 16000);
  const double z = typed_at("90", kStepMs);  // COM6's record, right behind
  ASSERT_GE(z, 0);
  EXPECT_GT(z, y);

  // Many waits in one record: together no longer than one wait may be. The rest of the
  // record is not typed, the log says so, and COM6's record comes right after the budget.
  std::string many = "P";
  for (int i = 0; i < 150; ++i) many += "{SLEEP 10000}";
  com5.Write(many + "Q\r\n");
  const double p = typed_at("80", kStepMs);  // P
  ASSERT_GE(p, 0);
  com6.Write("R\r\n");
  const double r = typed_at("82", 40000);  // R, not 25 minutes later
  ASSERT_GE(r, 0) << target.Output();
  EXPECT_LE(r - p, 16000);
  EXPECT_EQ(target.Output().find("KEY CHAR 81 "), std::string::npos) << "Q is over the record's budget";
  EXPECT_TRUE(inst.trace().Contains(
      "STATUS Keystrokes: the record asks for more than 10 s of waits or 4096 key presses; the "
      "rest of it is not typed."));

  com5.Write("V{SLEEP 2000000000}W\r\n");
  ASSERT_GE(typed_at("86", kStepMs), 0);  // V
  com6.Write("U\r\n");
  const auto closed = std::chrono::steady_clock::now();
  EXPECT_EQ(wine::Run(wine::WinBin() + "/ddeprobe.exe", {"exec:COM5:[CLOSE]"}, {}, kStepMs)
                .out.substr(0, 11),
            "EXEC COM5 1");
  ASSERT_GE(typed_at("85", kStepMs), 0);  // U
  const double after_close =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - closed).count();
  EXPECT_LT(after_close, 5000) << "COM6 waited for the close, not for the wait";
  EXPECT_EQ(target.Output().find("KEY CHAR 87 "), std::string::npos) << "W after the close";
  serimux.Exit();
}

// What a port refused while it opened at start is repeated together once start-up is
// done; a log file that cannot be written is a runtime error the user is told of.
TEST(Pipeline, PortConfigurationErrorsAreRepeatedAndLogFailuresReported) {
  Installation inst("errors", {5});
  inst.Sql("update SMX_COM_PORTS set terminator = '{13' where idx = 5");
  inst.SetIni("LOGDIRNAME", "Q:\\nowhere");
  wine::VirtualComPort com5(5);
  Running serimux(inst, {5});
  ASSERT_TRUE(serimux.ready());
  ASSERT_TRUE(inst.trace().WaitFor(
      "STATUS Error on COM5: Error parsing terminator characters for COM5", kStepMs));
  EXPECT_TRUE(inst.trace().Contains(
      "BOX SET_ASCII_FROM_BRACKETS|Error parsing terminator characters for COM5"));
  com5.Write("1");  // no terminator now: delivered after the quiet time
  ASSERT_TRUE(inst.trace().WaitFor("ERROR runtime error|Err, unable to write log file [", kStepMs));
  // The trace doubles every backslash.
  EXPECT_TRUE(inst.trace().Contains("STATUS Err, unable to write log file [Q:\\\\nowhere\\\\"));
  serimux.Exit();
}

// A file-name template that names a device or a stream never gets a record written into
// a device or a hidden stream: the path is refused, once, and nothing is written.
TEST(Pipeline, LogTemplatesNamingADeviceOrAStreamAreRefused) {
  for (const char* name : {"NUL", "log.txt:x"}) {
    SCOPED_TRACE(name);
    Installation inst(std::string("refused") + (name[0] == 'N' ? "nul" : "stream"), {5});
    inst.SetIni("LOGFILENAME", name);
    wine::VirtualComPort com5(5);
    Running serimux(inst, {5});
    ASSERT_TRUE(serimux.ready());
    com5.Write("1\r\n2\r\n");
    ASSERT_TRUE(serimux.WaitForEchoes(5, 2));
    serimux.Exit();
    EXPECT_EQ(inst.trace().Count("STATUS Err, log file path refused: ["), 1);
    EXPECT_TRUE(inst.LogFiles().empty()) << "nothing was written beside the refused path";
  }
}

// A busy port keeps its log file open from one read to the next, but only for a moment:
// a file another program moves away while records stream in is made again at its path
// while the stream goes on, and the moved file and the new one hold every record once,
// in order.
TEST(Pipeline, ALogFileMovedAwayFromABusyPortIsMadeAgainAndLosesNothing) {
  Installation inst("moved", {5});
  wine::VirtualComPort com5(5);
  Running serimux(inst, {5});
  ASSERT_TRUE(serimux.ready());
  const std::string log = inst.logs() + "/SMX_LOG5.TXT", taken = inst.logs() + "/taken.txt";
  constexpr int kRecords = 2000;  // one every 2 ms: about 4 s
  std::string sent;
  std::atomic<int> written{0};
  std::thread device([&] {
    for (int i = 0; i < kRecords; ++i) {
      char record[16];
      snprintf(record, sizeof record, "R%04d\r\n", i);
      com5.Write(record);
      written = i + 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (int i = 0; i < kRecords; ++i) {
    char record[16];
    snprintf(record, sizeof record, "R%04d\r\n", i);
    sent += record;
  }
  // Once the stream is well under way, the file is taken away.
  while (written < kRecords / 4 || !std::filesystem::exists(log)) usleep(1000);
  std::filesystem::rename(log, taken);
  const int at_move = written;
  bool back = false;
  while (!back && written < kRecords) {
    back = std::filesystem::exists(log);
    usleep(5 * 1000);
  }
  const int when_back = written;
  device.join();
  EXPECT_TRUE(back) << "not made again while the stream went on";
  printf("the file was back %d records (about %d ms) after the move\n", when_back - at_move,
         2 * (when_back - at_move));
  ASSERT_TRUE(serimux.WaitForEchoes(5, kRecords, 30000));
  serimux.Exit();
  EXPECT_EQ(ReadFile(taken) + ReadFile(log), sent) << "every record once, in order";
}

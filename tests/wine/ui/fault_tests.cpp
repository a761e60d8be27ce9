// Faults a data logger meets in the field, met through serimux as users run it: the
// test asserts on what the user sees (the status log, the port boxes) and on what
// reached the log file.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/wine_harness.h"
#include "ui_fixture.h"

using namespace uitest;

namespace {

// The boxes serimux showed, but the one about serimuxsrv, which these installations do
// not register (another matter).
std::vector<std::string> BoxesShown(const wine::Trace& trace) {
  std::vector<std::string> boxes;
  for (const std::string& line : trace.Lines())
    if (line.rfind("BOX ", 0) == 0 && line.find("ATL COM Interface") == std::string::npos)
      boxes.push_back(line);
  return boxes;
}

constexpr const char* kLost = "STATUS COM5: the device went away. The port opens again when COM5 returns.";
constexpr const char* kBack = "STATUS COM5: the device is back. The port is open again.";

// A small file system of its own on a folder: full at its size, read-only on demand.
// Mounting needs root (as CI and this machine run the tests); elsewhere the test is
// skipped with a word saying why.
class SmallDisk {
 public:
  explicit SmallDisk(std::string folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    mounted_ = Mount("size=16k");
  }
  ~SmallDisk() {
    if (mounted_) std::system(("umount -l '" + folder_ + "'").c_str());
  }
  bool mounted() const { return mounted_; }
  bool Remount(const std::string& options) { return Mount("remount," + options); }

 private:
  bool Mount(const std::string& options) {
    const std::string command =
        "mount -t tmpfs -o " + options + " tmpfs '" + folder_ + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
  }
  std::string folder_;
  bool mounted_ = false;
};

bool TerminalVisible() {
  const wine::Result r = wine::Run(wine::WinBin() + "/smxctl.exe", {"visible", kTitle}, {}, kStepMs);
  return r.out.rfind("1", 0) == 0;
}

bool BoxTicked(const std::string& label) {
  std::map<int, Control> controls = Controls();
  const int row = RowOf(controls, label);
  return row >= 0 && controls[410 + row].checked;
}

}  // namespace

// A USB adapter unplugged in the middle of a record and plugged back, again and again:
// the port the user had open comes back by itself with a line saying so, and records
// flow again (the half record of the unplug is gone with the device). A port the user
// closed stays closed when its device comes and goes.
TEST(Faults, UnpluggedAdapterComesBackOpenUnlessTheUserClosedIt) {
  Installation inst("replug", {5});
  auto device = std::make_unique<wine::VirtualComPort>(5);
  auto serimux = inst.Start();
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
  const std::string log = inst.logs() + "/SMX_LOG5.TXT";
  std::string expected;
  // bench/soak.sh asks for more (SMX_REPLUG_ROUNDS); the test's own run takes three.
  const int kRounds = getenv("SMX_REPLUG_ROUNDS") ? atoi(getenv("SMX_REPLUG_ROUNDS")) : 3;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string record = "round " + std::to_string(round) + "\r\n";
    device->Write(record);
    expected += record;
    ASSERT_TRUE(WaitUntil([&] { return wine::ReadFile(log) == expected; })) << wine::ReadFile(log);
    device->Write("half a rec");
    device->Unplug();
    ASSERT_TRUE(WaitUntil([&] { return inst.trace().Count(kLost) == round; }));
    EXPECT_TRUE(WaitUntil([&] { return !BoxTicked("COM5"); })) << "the box clears";
    device.reset();
    device = std::make_unique<wine::VirtualComPort>(5);
    ASSERT_TRUE(WaitUntil([&] { return inst.trace().Count(kBack) == round; }));
    EXPECT_EQ(inst.trace().Count("STATUS + Connection to COM5 : Connected"), round + 1);
    EXPECT_TRUE(WaitUntil([&] { return BoxTicked("COM5"); })) << "the box is ticked again";
  }
  device->Write("after\r\n");
  expected += "after\r\n";
  EXPECT_TRUE(WaitUntil([&] { return wine::ReadFile(log) == expected; })) << wine::ReadFile(log);
  EXPECT_EQ(inst.Query("select settdatai1 from SMX_SETTINGS where setttype = 5"), "5");

  // The user closes the port; its device goes and comes back: nothing reopens it.
  std::map<int, Control> controls = Controls();
  Driver({"click", kTitle, std::to_string(410 + RowOf(controls, "COM5"))});
  ASSERT_TRUE(inst.trace().WaitFor("STATUS Connection to COM5 Closed", kStepMs));
  EXPECT_EQ(inst.Query("select settdatai1 from SMX_SETTINGS where setttype = 5"), "");
  device->Unplug();
  device.reset();
  device = std::make_unique<wine::VirtualComPort>(5);
  usleep(5000 * 1000);  // more than two retry periods
  EXPECT_EQ(inst.trace().Count(kLost), kRounds);
  EXPECT_EQ(inst.trace().Count("STATUS + Connection to COM5 : Connected"), kRounds + 1);
  EXPECT_FALSE(BoxTicked("COM5"));
  inst.Exit(*serimux);
}

// The log folder of one port fills up, and later turns read-only: the user is told once
// per outage, the other port's log and the terminal keep going, and writing resumes
// (with a line saying so) when there is room again.
TEST(Faults, FullOrReadOnlyLogFolderIsToldOnceAndWritingResumes) {
  Installation inst("diskfull", {5, 6});
  inst.Sql("update SMX_INI_LIKE set prop_value = '" + wine::ToWindowsPath(inst.logs()) +
           "\\port$COMPORT' where prop_name = 'LOGDIRNAME'");
  SmallDisk disk(inst.logs() + "/port5");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  wine::VirtualComPort com5(5), com6(6);
  auto serimux = inst.Start();
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM6 : Connected", kStepMs));
  const std::string log5 = inst.logs() + "/port5/SMX_LOG5.TXT";
  const std::string log6 = inst.logs() + "/port6/SMX_LOG6.TXT";
  // The trace doubles every backslash.
  std::string traced5;
  for (char c : wine::ToWindowsPath(log5)) traced5 += c == '\\' ? std::string("\\\\") : std::string(1, c);
  const std::string lost = "STATUS Err, unable to write log file [" + traced5 + "] - record lost.";
  const std::string again = "STATUS Log file [" + traced5 + "] is written again.";
  std::string expected6;
  auto send = [&](const std::string& text) {
    com5.Write(text);
    com6.Write(text);
    expected6 += text;
  };
  // 16 KB hold 409 records of 40 bytes: 600 fill the folder.
  for (int i = 0; i < 600; ++i) {
    char number[8];
    snprintf(number, sizeof number, "%04d", i);
    std::string record = "record " + std::string(number) + " ";
    record.resize(38, '.');
    send(record + "\r\n");
    if (i % 50 == 49) usleep(20 * 1000);
  }
  ASSERT_TRUE(WaitUntil([&] { return wine::ReadFile(log6) == expected6; }))
      << "the other port's log keeps every record";
  EXPECT_TRUE(WaitUntil([&] { return inst.trace().Count(lost) == 1; })) << "told";
  EXPECT_TRUE(inst.trace().WaitFor("STATUS COM5> record 0599", kStepMs)) << "the terminal still shows it";

  // Room again: the next record is written, and the user hears of it.
  ASSERT_TRUE(disk.Remount("size=1m"));
  send("after full\r\n");
  ASSERT_TRUE(WaitUntil([&] { return inst.trace().Count(again) == 1; }));
  EXPECT_TRUE(WaitUntil([&] {
    const std::string text = wine::ReadFile(log5);
    return text.size() > 12 && text.compare(text.size() - 12, 12, "after full\r\n") == 0;
  }));
  // The record the disk took only part of was cut off again: every line before the
  // new one is a whole record, none runs on into the next.
  const std::string full = wine::ReadFile(log5);
  ASSERT_GT(full.size(), 12u);
  const std::string before = full.substr(0, full.size() - 12);
  EXPECT_EQ(before.size() % 40, 0u) << "a torn record of " << before.size() % 40 << " bytes";
  for (size_t at = 0; at + 40 <= before.size(); at += 40)
    ASSERT_EQ(before.compare(at, 7, "record "), 0) << "at " << at << ": " << before.substr(at, 40);

  // Read-only: a new outage, told once more; writable again, written again. The file
  // system goes read-only only once nobody has a file open for writing: serimux lets go
  // of the log file when its reader next waits for input.
  ASSERT_TRUE(WaitUntil([&] { return disk.Remount("ro"); }));
  send("read-only 1\r\n");
  send("read-only 2\r\n");
  ASSERT_TRUE(WaitUntil([&] { return inst.trace().Count(lost) == 2; }));
  // Both were delivered (the echo of the next record on the same reader comes after the
  // delivery of the one before) before the folder is writable again.
  send("read-only 3\r\n");
  ASSERT_TRUE(inst.trace().WaitFor("STATUS COM5> read-only 3", kStepMs));
  ASSERT_TRUE(disk.Remount("rw"));
  send("writable\r\n");
  ASSERT_TRUE(WaitUntil([&] { return inst.trace().Count(again) == 2; }));
  // The third record may have been written just after the remount, never the first two.
  std::string text5 = wine::ReadFile(log5);
  const std::string third = "read-only 3\r\nwritable\r\n";
  if (text5.size() > third.size() && text5.compare(text5.size() - third.size(), third.size(), third) == 0)
    text5.erase(text5.size() - third.size(), 13);
  EXPECT_EQ(text5.substr(text5.size() - 22), "after full\r\nwritable\r\n");
  EXPECT_TRUE(WaitUntil([&] { return wine::ReadFile(log6) == expected6; }));
  EXPECT_EQ(inst.trace().Count(lost), 2);
  inst.Exit(*serimux);
}

// A velmora.db that is not a database: one message says so, the file is kept aside, and
// serimux starts with a fresh configuration database that works (a port opened from the
// terminal is remembered in it).
TEST(Faults, DamagedDatabaseIsKeptAsideAndSerimuxStartsWithDefaults) {
  const std::string garbage(5000, 'x');
  struct Case {
    const char* name;
    std::function<void(Installation&)> damage;
    const char* reason;
    std::string kept;  // what the file kept aside must hold; "" when it is not compared
  } cases[] = {
      {"notadb",
       [&](Installation& inst) {
         std::ofstream(inst.db(), std::ios::binary | std::ios::trunc) << garbage;
       },
       "could not be read (file is not a database)", garbage},
      // Every read of the start-up would have run without end.
      {"endlessview",
       [](Installation& inst) {
         inst.Sql("drop table SMX_SETTINGS; create view SMX_SETTINGS as with recursive n(x) as "
                  "(select 1 union all select x + 1 from n) select x as setttype, x as settdatai1, "
                  "'' as settdatas1 from n");
       },
       "could not be read (SMX_SETTINGS is a view that does not end)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst(std::string("damageddb-") + c.name, {});
    c.damage(inst);
    wine::VirtualComPort com5(5);
    auto serimux = inst.Start();
    const std::vector<std::string> boxes = BoxesShown(inst.trace());
    ASSERT_EQ(boxes.size(), 1u) << "one message, not one per setting read:\n" << [&] { std::string all; for (auto& b : boxes) all += b + "\n"; return all; }();
    EXPECT_NE(boxes[0].find(c.reason), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find("Serimux starts with a new configuration database with the default settings"),
              std::string::npos)
        << boxes[0];
    std::string kept;
    for (const auto& entry : std::filesystem::directory_iterator(inst.dir()))
      if (entry.path().filename().string().rfind("velmora.db.damaged-", 0) == 0) kept = entry.path();
    ASSERT_FALSE(kept.empty());
    if (!c.kept.empty()) {
      EXPECT_EQ(wine::ReadFile(kept), c.kept) << "the user's file, untouched";
    }

    std::map<int, Control> controls = Controls();
    ASSERT_GE(RowOf(controls, "COM5"), 0);
    Driver({"click", kTitle, std::to_string(410 + RowOf(controls, "COM5"))});
    ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
    EXPECT_EQ(inst.Query("select settdatai1 from SMX_SETTINGS where setttype = 5"), "5");
    inst.Exit(*serimux);
  }
}

// A velmora.db that cannot be read for another reason than damage may be sound: here
// another program added an index ordered by a collation of its own, which serimux does
// not have. It is left as it is, byte for byte, one box says so, and serimux goes on
// with the default settings.
TEST(Faults, UnreadableDatabaseIsLeftAsItIsAndSerimuxGoesOn) {
  Installation inst("ioerrordb", {});
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(inst.db().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_create_collation(
                  db, "station", SQLITE_UTF8, nullptr,
                  [](void*, int a, const void* x, int b, const void* y) {
                    const int n = memcmp(x, y, static_cast<size_t>(std::min(a, b)));
                    return n ? n : a - b;
                  }),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "create index other_tool on SMX_SETTINGS(settdatas1 collate station)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string before = wine::ReadFile(inst.db());
  wine::VirtualComPort com5(5);
  auto serimux = inst.Start();
  const std::vector<std::string> boxes = BoxesShown(inst.trace());
  ASSERT_EQ(boxes.size(), 1u) << "one message, not one per setting read";
  EXPECT_NE(boxes[0].find("cannot be read (no such collation sequence: station)"), std::string::npos)
      << boxes[0];
  EXPECT_NE(boxes[0].find("It is left as it is."), std::string::npos) << boxes[0];
  // Serimux goes on: a port opens from its box (and is remembered nowhere on disk).
  const std::map<int, Control> controls = Controls();
  ASSERT_GE(RowOf(controls, "COM5"), 0);
  Driver({"click", kTitle, std::to_string(410 + RowOf(controls, "COM5"))});
  EXPECT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
  inst.Exit(*serimux);
  EXPECT_EQ(wine::ReadFile(inst.db()), before) << "the user's file, untouched";
  for (const auto& entry : std::filesystem::directory_iterator(inst.dir()))
    EXPECT_EQ(entry.path().filename().string().rfind("velmora.db.damaged-", 0), std::string::npos)
        << "nothing kept aside: nothing was replaced";
}

// A client opens and closes COM5 200 times (each time the port's reader saves it as
// open or closed from its own thread) while the user switches settings in the terminal:
// every save lands whole on the one connection, none is lost in another's transaction,
// and the file is sound.
TEST(Faults, PortTogglesFromAClientWhileTheTerminalSavesLandWhole) {
  Installation inst("toggles", {});
  wine::VirtualComPort com5(5);
  auto serimux = inst.Start();
  std::vector<std::string> steps;
  for (int i = 0; i < 100; ++i) {
    steps.push_back("exec:COM5:[OPEN]");
    steps.push_back("exec:COM5:[CLOSE]");
  }
  wine::Result client;
  std::thread toggles(
      [&] { client = wine::Run(wine::WinBin() + "/ddeprobe.exe", steps, {}, 300000); });
  int switched = 0;
  for (; switched < 60 && !inst.trace().Contains("Connection to COM5 Closed"); ++switched)
    usleep(50 * 1000);  // the client is under way
  for (switched = 0; switched < 40; ++switched)
    Driver({"choose", kTitle, "221"});  // Beep on good read: saves setting 3 each time
  toggles.join();
  ASSERT_FALSE(client.timed_out);
  size_t answered = 0;
  for (const std::string& line : wine::Lines(client.out)) answered += line.rfind("EXEC COM5 ", 0) == 0;
  EXPECT_EQ(answered, steps.size());
  EXPECT_GE(inst.trace().Count("STATUS + Connection to COM5 : Connected"), 50);
  for (const std::string& box : BoxesShown(inst.trace())) ADD_FAILURE() << "no save failed: " << box;
  inst.Exit(*serimux);
  EXPECT_EQ(inst.Query("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(inst.Query("select count(*) || '/' || group_concat(settdatai1) from SMX_SETTINGS "
                       "where setttype = 3"),
            "1/0")
      << "40 switches: one row, off again";
  // Each open saved the row again (delete and insert in one transaction): one row,
  // never two and never none; a client's close leaves the port remembered.
  EXPECT_EQ(inst.Query("select count(*) || '/' || group_concat(settdatai1) from SMX_SETTINGS "
                       "where setttype = 5"),
            "1/5");
}

// A velmora.db of an older make lacks tables: they are made at start, empty, with one
// status line, instead of a box for every read of them; the port opens and its records
// are logged.
TEST(Faults, DatabaseLackingTablesGetsThemWithOneStatusLine) {
  Installation inst("lackingtables", {5});
  inst.Sql("drop table SMX_COMMANDS; drop table SMX_SYNCCOMMANDS");
  wine::VirtualComPort com5(5);
  auto serimux = inst.Start();
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
  EXPECT_TRUE(inst.trace().Contains(
      "lacked the table(s) SMX_COMMANDS, SMX_SYNCCOMMANDS: they were made, empty, and their "
      "settings are the defaults."));
  for (const std::string& box : BoxesShown(inst.trace())) ADD_FAILURE() << box;
  com5.Write("12.5 kg\r\n");
  EXPECT_TRUE(WaitUntil([&] { return wine::ReadFile(inst.logs() + "/SMX_LOG5.TXT") == "12.5 kg\r\n"; }));
  EXPECT_EQ(inst.Query("select count(*) from sqlite_master where name in ('SMX_COMMANDS', 'SMX_SYNCCOMMANDS')"),
            "2");
  inst.Exit(*serimux);
}

namespace {
// Another program holding the installation's velmora.db locked until the file gate (in the
// installation's folder) exists; it prints HELD once it holds it.
std::unique_ptr<wine::Process> HoldDatabase(const Installation& inst, const std::string& gate) {
  return std::make_unique<wine::Process>(
      wine::WinBin() + "/smxctl.exe",
      std::vector<std::string>{"hold-db", wine::ToWindowsPath(inst.db()),
                               wine::ToWindowsPath(inst.dir() + "/" + gate)},
      std::map<std::string, std::string>{}, false);
}
}  // namespace

// Another program holds velmora.db locked while serimux starts: serimux waits, asks
// (Retry / Ignore / Abort; unattended, Retry), and starts normally once the lock is gone. A
// save met by a lock is told, and the next one after the lock works.
TEST(Faults, LockedDatabaseIsWaitedForAtStartAndToldAtASave) {
  Installation inst("lockeddb", {5});
  wine::VirtualComPort com5(5);
  auto hold = [&](const std::string& gate) {
    auto holder = HoldDatabase(inst, gate);
    EXPECT_TRUE(holder->WaitForOutput("HELD", kStepMs)) << holder->Output();
    return holder;
  };
  auto release = [&](const std::string& gate, wine::Process& holder) {
    inst.Open(gate);
    EXPECT_EQ(holder.Wait(kStepMs).exit_code, 0);
  };

  auto start_holder = hold("start-gate");
  // Not Start: the window comes only once the lock is gone.
  auto serimux_process = inst.Launch({});
  wine::Process& serimux = *serimux_process;
  ASSERT_TRUE(inst.trace().WaitFor("is locked by another program (database is locked)", 40000));
  EXPECT_FALSE(inst.trace().Contains("Connection to COM5")) << "nothing read before the lock is gone";
  release("start-gate", *start_holder);
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", 40000));
  ASSERT_EQ(Driver({"wait", kTitle, "30000"}), std::vector<std::string>{"WINDOW 1"});
  inst.trace().WaitFor("SPLASH closed", 6000);
  const size_t boxes_at_start = inst.trace().Count("BOX ");

  // A save while the lock is held: the user closes COM5, which forgets the port.
  auto save_holder = hold("save-gate");
  std::map<int, Control> controls = Controls();
  Driver({"click", kTitle, std::to_string(410 + RowOf(controls, "COM5"))});
  ASSERT_TRUE(inst.trace().WaitFor("STATUS Connection to COM5 Closed", kStepMs));
  EXPECT_TRUE(WaitUntil([&] { return static_cast<size_t>(inst.trace().Count("BOX ")) > boxes_at_start; }))
      << "the failed save is told";
  release("save-gate", *save_holder);
  EXPECT_EQ(inst.Query("select settdatai1 from SMX_SETTINGS where setttype = 5"), "5")
      << "the row the locked save could not delete";
  // The lock is gone: the next save works.
  Driver({"click", kTitle, std::to_string(410 + RowOf(controls, "COM5"))});
  ASSERT_TRUE(WaitUntil([&] { return inst.trace().Count("STATUS + Connection to COM5 : Connected") == 2; }));
  Driver({"click", kTitle, std::to_string(410 + RowOf(controls, "COM5"))});
  EXPECT_TRUE(WaitUntil([&] { return inst.Query("select settdatai1 from SMX_SETTINGS where setttype = 5").empty(); }));
  inst.Exit(serimux);
}

// The user answers the locked-database prompt with Ignore: serimux starts with the default
// settings, says so, and saves nothing into the file another program holds, not even
// when the user opens a port.
TEST(Faults, LockedDatabaseIgnoredAtStartGoesOnWithDefaultsAndSavesNothing) {
  Installation inst("lockedignore", {5});
  wine::VirtualComPort com5(5);
  const std::string before = wine::ReadFile(inst.db());
  auto holder = HoldDatabase(inst, "gate");
  ASSERT_TRUE(holder->WaitForOutput("HELD", kStepMs)) << holder->Output();
  // Attended: the prompt is a real box, answered by a click.
  auto serimux = inst.Launch({}, {{"SERIMUX_UNATTENDED", "0"}});
  // The test prefix has no automation server registered: its box comes first.
  ASSERT_EQ(Driver({"wait", "RAII_SAFE::RAII_SAFE", "40000"}), std::vector<std::string>{"WINDOW 1"});
  Driver({"click", "RAII_SAFE::RAII_SAFE", "1"});
  ASSERT_EQ(Driver({"wait", "Serimux", "40000"}), std::vector<std::string>{"WINDOW 1"});
  EXPECT_TRUE(inst.trace().Contains("is locked by another program (database is locked)"));
  Driver({"click", "Serimux", "5"});  // Ignore
  EXPECT_TRUE(inst.trace().WaitFor(
      "velmora.db is locked by another program: the default settings are used and nothing is "
      "saved until the next start.",
      40000));
  ASSERT_EQ(Driver({"wait", kTitle, "30000"}), std::vector<std::string>{"WINDOW 1"});
  inst.trace().WaitFor("SPLASH closed", 6000);
  EXPECT_FALSE(inst.trace().Contains("Connection to COM5")) << "the remembered port is a setting too";
  const int row = RowOf(Controls(), "COM5");
  ASSERT_GE(row, 0);
  Driver({"click", kTitle, std::to_string(410 + row)});
  EXPECT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs)) << "the port opens";
  inst.Exit(*serimux);
  inst.Open("gate");
  EXPECT_EQ(holder->Wait(kStepMs).exit_code, 0);
  EXPECT_TRUE(wine::ReadFile(inst.db()) == before) << "velmora.db untouched, byte for byte";
  EXPECT_EQ(inst.trace().Count("BOX "), 2) << "the two at start, and no box about a failed save";
}

// A second serimux started while the first takes records as fast as four devices send
// them: the second ends at once, the first's terminal is brought up, and no record of
// any port is lost, doubled or reordered.
TEST(Faults, SecondStartUnderFullLoadLosesNothing) {
  const std::vector<int> numbers = {5, 6, 7, 8};
  Installation inst("second", numbers);
  std::vector<std::unique_ptr<wine::VirtualComPort>> ports;
  for (int n : numbers) ports.push_back(std::make_unique<wine::VirtualComPort>(n));
  auto serimux = inst.Start();
  for (int n : numbers)
    ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM" + std::to_string(n) + " : Connected", kStepMs));
  Driver({"close", kTitle});
  ASSERT_TRUE(WaitUntil([] { return !TerminalVisible(); }));

  constexpr int kRecords = 3000;
  std::vector<std::thread> devices;
  for (auto& port : ports)
    devices.emplace_back([&port] {
      for (int i = 0; i < kRecords; ++i) port->Write("P" + std::to_string(port->number()) + "-" + std::to_string(i) + "\r\n");
    });
  usleep(300 * 1000);  // the flood is under way
  const wine::Result second = wine::Run(inst.dir() + "/serimux.exe", {},
                                        {{"SERIMUX_UNATTENDED", "1"}}, 30000);
  EXPECT_FALSE(second.timed_out) << "the second start ends at once";
  EXPECT_EQ(second.exit_code, 0);
  for (std::thread& t : devices) t.join();
  EXPECT_TRUE(serimux->Running()) << "the first keeps running";
  EXPECT_TRUE(WaitUntil(TerminalVisible)) << "the first's terminal comes up";
  for (int n : numbers) {
    SCOPED_TRACE("COM" + std::to_string(n));
    std::string expected;
    for (int i = 0; i < kRecords; ++i) expected += "P" + std::to_string(n) + "-" + std::to_string(i) + "\r\n";
    const std::string log = inst.logs() + "/SMX_LOG" + std::to_string(n) + ".TXT";
    EXPECT_TRUE(WaitUntil([&] { return wine::ReadFile(log).size() >= expected.size(); }));
    EXPECT_TRUE(wine::ReadFile(log) == expected) << "every record once, in order";
  }
  inst.Exit(*serimux);
}

// The user opens a port whose open is held past the opener's wait (here by a box about
// its terminator that stays up 13 s): the open is given up and said so, and when the box
// is answered the port does not come up behind the user's back. Mended, it opens.
TEST(Faults, AnOpenGivenUpNeverComesUpLater) {
  Installation inst("lateopen", {});
  inst.ScalePorts({7});
  inst.Sql("update SMX_COM_PORTS set terminator = '{13' where idx = 7");
  wine::VirtualComPort com7(7);
  auto serimux = inst.Start({{"SERIMUX_BOX_WAIT", "SET_ASCII_FROM_BRACKETS:13000"}});
  const int row = RowOf(Controls(), "COM7");
  ASSERT_GE(row, 0);
  Driver({"click", kTitle, std::to_string(410 + row)});
  EXPECT_TRUE(inst.trace().WaitFor("STATUS COM7 did not open within 9 s: the open is given up.", 20000));
  EXPECT_TRUE(inst.trace().WaitFor(
      "STATUS Connection to COM7 abandoned: it was not ready within the open's wait.", 20000));
  com7.Write("LATE\r");
  usleep(1500 * 1000);
  EXPECT_FALSE(inst.trace().Contains("STATUS + Connection to COM7 : Connected"));
  EXPECT_FALSE(inst.trace().Contains("LATE")) << "no record of it";
  EXPECT_EQ(inst.Query("select count(*) from SMX_SETTINGS where setttype = 5"), "0") << "no port-open row";
  EXPECT_FALSE(Controls()[410 + row].checked) << "its box ticked off";
  EXPECT_TRUE(inst.LogFiles().empty());

  inst.Sql("update SMX_COM_PORTS set terminator = '{13}' where idx = 7");
  Driver({"click", kTitle, std::to_string(410 + row)});
  EXPECT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM7 : Connected", kStepMs));
  EXPECT_TRUE(WaitUntil([&] { return Controls()[410 + row].checked; }));
  EXPECT_EQ(inst.Query("select settdatai1 from SMX_SETTINGS where setttype = 5"), "7");
  inst.Exit(*serimux);
}

// Another program on the desktop posts serimux's own messages with wild values: the
// run-task message (whose lParam was once taken for a pointer), the DDE publish command
// for no record, and the DDE link window's topic message for no port. Serimux runs on,
// traces that nothing was done, and its port reads on.
TEST(Faults, WildMessagesFromAnotherProgramDoNothing) {
  Installation inst("wildmsg", {5});
  wine::VirtualComPort com5(5);
  auto serimux = inst.Start();
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
  const std::vector<std::vector<std::string>> posts = {
      {"main", "0x8002", "0", "0xDEADBEEF"},              // run-task
      {"main", "0x8002", "7", "0x10"},
      {"main", "0x111", "0x000503EB", "5"},               // DDE publish, COM5, nothing handed over
      {"main", "0x111", "0xFFFF03EB", "0"},               // DDE publish, no such slot
      {"SMX_DDE_LINK", "0x8001", "100000", "0"},          // DDE topic, no such port
      {"SMX_DDE_LINK", "0x8001", "0xFFFFFFFFFFFFFFFF", "0"},
  };
  for (const auto& p : posts) {
    std::vector<std::string> args = {"post"};
    args.insert(args.end(), p.begin(), p.end());
    EXPECT_EQ(Ctl(args), 0) << p[0] << " " << p[1] << " " << p[2];
  }
  EXPECT_TRUE(WaitUntil([&] { return inst.trace().Count("MESSAGE ") == 6; })) << inst.trace().Count("MESSAGE ");
  EXPECT_EQ(inst.trace().Count("MESSAGE run-task message with no task waiting: nothing done"), 2);
  EXPECT_EQ(inst.trace().Count("MESSAGE DDE topic message for no port: nothing done"), 2);
  EXPECT_TRUE(inst.trace().Contains("MESSAGE DDE publish message for slot 5 with no record handed over"));
  com5.Write("AFTER\r\n");
  EXPECT_TRUE(WaitUntil([&] { return wine::ReadFile(inst.logs() + "/SMX_LOG5.TXT") == "AFTER\r\n"; }))
      << "the port reads on";
  inst.Exit(*serimux);
}

// The adapter is unplugged and plugged back in while another program holds velmora.db
// locked: no box while the lock lasts (the reconnector cannot tell whether the port was
// open, and waits), and the port opens again, without a word more, once the lock goes.
TEST(Faults, AdapterReplugedWhileTheDatabaseIsLockedComesBackWhenTheLockGoes) {
  Installation inst("replugdb", {5});
  auto device = std::make_unique<wine::VirtualComPort>(5);
  auto serimux = inst.Start();
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
  const size_t boxes = inst.trace().Count("BOX ");
  device->Unplug();
  ASSERT_TRUE(inst.trace().WaitFor(kLost, kStepMs));
  auto holder = HoldDatabase(inst, "gate");
  ASSERT_TRUE(holder->WaitForOutput("HELD", kStepMs)) << holder->Output();
  device.reset();
  device = std::make_unique<wine::VirtualComPort>(5);
  usleep(9000 * 1000);  // three retry periods with the lock held
  EXPECT_EQ(static_cast<size_t>(inst.trace().Count("BOX ")), boxes) << "no box while the lock lasts";
  EXPECT_EQ(inst.trace().Count(kBack), 0);
  inst.Open("gate");
  EXPECT_EQ(holder->Wait(kStepMs).exit_code, 0);
  ASSERT_TRUE(inst.trace().WaitFor(kBack, kStepMs)) << "back once the lock went";
  device->Write("back\r\n");
  EXPECT_TRUE(WaitUntil([&] { return wine::ReadFile(inst.logs() + "/SMX_LOG5.TXT") == "back\r\n"; }));
  EXPECT_EQ(static_cast<size_t>(inst.trace().Count("BOX ")), boxes);
  inst.Exit(*serimux);
}

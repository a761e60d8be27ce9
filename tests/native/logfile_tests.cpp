// The log-file output: templated paths, folder chains and the exact bytes written.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/globals.h"
#include "native/store_fixture.h"
#include "outputs/logfile.h"
#include "pipeline/placeholders.h"
#include "store/settings.h"

namespace fs = std::filesystem;

namespace {

std::string Bytes(const char* text, size_t length) { return std::string(text, length); }

class LogFile : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    UseClock(MakeClockReading(2025, 1, 5, 9, 7, 3));
    saved_dir_ = log_dir_template;
    saved_file_ = log_file_template;
  }
  void TearDown() override {
    SetClockSource({});
    CopyText(log_dir_template, saved_dir_);
    CopyText(log_file_template, saved_file_);
    StoreTest::TearDown();
  }
  static void UseClock(const ClockReading& reading) {
    SetClockSource([reading] { return reading; });
  }

  // What the dispatch does with one filtered record in log-file mode.
  void Deliver(int slot, const std::string& record, const std::string& folder_template,
               const std::string& file_template) {
    const std::string path =
        PrepareLogFilePath(folder_template.c_str(), file_template.c_str(), slot);
    std::vector<char> bytes(record.begin(), record.end());
    bytes.push_back('\0');
    const int length = ExpandZeroTokens(bytes.data(), static_cast<int>(record.size()));
    AppendToLogFile(path.c_str(), bytes.data(), length);
  }

  std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string saved_dir_, saved_file_;
};

}  // namespace

TEST_F(LogFile, AppendWritesExactlyTheBytesGiven) {
  const std::string path = dir.File("exact.bin");
  const std::string big(2047, 'w');
  struct Case {
    std::string bytes;
  } cases[] = {{"12.5 kg\r\n"}, {Bytes("a\0b", 3)}, {""}, {big}, {Bytes("\0", 1)}};
  std::string expected;
  for (const Case& c : cases) {
    AppendToLogFile(path.c_str(), c.bytes.data(), static_cast<int>(c.bytes.size()));
    expected += c.bytes;
    EXPECT_EQ(ReadWholeFile(path), expected) << "after " << c.bytes.size() << " bytes";
  }
  EXPECT_TRUE(sink.status.empty());
}

TEST_F(LogFile, DefaultFileTemplateGivesOneFilePerPort) {
  const std::string folder = dir.File("SMX_LOG");
  Deliver(1, "first\r\n", folder, "");
  Deliver(2, "second\r\n", folder, "");
  Deliver(1, "third\r\n", folder, "x");  // shorter than 2: the default again
  EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"SMX_COM1LOG.TXT", "SMX_COM2LOG.TXT"}));
  EXPECT_EQ(ReadWholeFile(folder + "/SMX_COM1LOG.TXT"), "first\r\nthird\r\n");
  EXPECT_EQ(ReadWholeFile(folder + "/SMX_COM2LOG.TXT"), "second\r\n");
}

TEST_F(LogFile, ShortFolderTemplatesFallBackToTheDefaultFolder) {
  // The default folder is a Windows path; here it lands inside the test's own folder.
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const std::string empty = PrepareLogFilePath("", "", 1);
  const std::string short_one = PrepareLogFilePath("ab", "L", 2);
  const std::string own = PrepareLogFilePath("abc", "L$COMPORT", 3);
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(empty, "C:\\SMX_LOG\\SMX_COM1LOG.TXT");
  EXPECT_EQ(short_one, "C:\\SMX_LOG\\SMX_COM2LOG.TXT");
  EXPECT_EQ(own, "abc\\L3");
}

TEST_F(LogFile, DateTemplateGivesOneFilePerDayForAllPorts) {
  const std::string folder = dir.File("daily/$YEAR");
  UseClock(MakeClockReading(2025, 1, 5, 23, 59, 59, 999));
  Deliver(1, "a;", folder, "LOG_$YEAR$MONTH$DAY.TXT");
  Deliver(2, "b;", folder, "LOG_$YEAR$MONTH$DAY.TXT");
  UseClock(MakeClockReading(2025, 1, 6, 0, 0, 0, 1));
  Deliver(1, "c;", folder, "LOG_$YEAR$MONTH$DAY.TXT");
  const std::string year = dir.File("daily/2025");
  EXPECT_EQ(FilesIn(year), (std::vector<std::string>{"LOG_20250105.TXT", "LOG_20250106.TXT"}));
  EXPECT_EQ(ReadWholeFile(year + "/LOG_20250105.TXT"), "a;b;");
  EXPECT_EQ(ReadWholeFile(year + "/LOG_20250106.TXT"), "c;");
}

TEST_F(LogFile, ZeroTokensBecomeZeroBytesInTheFile) {
  const std::string folder = dir.File("zero");
  const std::string record = "12.5 kg{NUL}|{0}\r\n";
  Deliver(1, record, folder, "z.bin");
  const std::string written = ReadWholeFile(folder + "/z.bin");
  EXPECT_EQ(written, Bytes("12.5 kg\0|\0\r\n", 12));
  EXPECT_EQ(written.size(), record.size() - 4 - 2);
}

TEST_F(LogFile, FolderWithAndWithoutTrailingSeparatorGiveOnePath) {
  const std::string with = PrepareLogFilePath((dir.path() + "/same/").c_str(), "f.txt", 1);
  const std::string without = PrepareLogFilePath((dir.path() + "/same").c_str(), "f.txt", 1);
  const std::string blanks = PrepareLogFilePath((dir.path() + "/same  ").c_str(), "f.txt", 1);
  EXPECT_EQ(with, dir.path() + "/same/f.txt");
  EXPECT_EQ(without, with);
  EXPECT_EQ(blanks, with);
}

TEST_F(LogFile, UnwritablePathIsToldOncePerPath) {
  const std::string folder = dir.File("gone");
  const std::string path = folder + "/x.txt";
  const std::string other = dir.path();  // a folder cannot be opened as a file
  const std::string told = "Err, unable to write log file [" + path + "] - record lost.";
  const std::string told_other = "Err, unable to write log file [" + other + "] - record lost.";

  AppendToLogFile(path.c_str(), "1", 1);
  AppendToLogFile(path.c_str(), "2", 1);
  AppendToLogFile(other.c_str(), "3", 1);
  AppendToLogFile(other.c_str(), "4", 1);
  EXPECT_EQ(sink.status, (std::vector<std::string>{told, told_other}));

  // The end of the outage is told once; after it a new outage is news again.
  const std::string again = "Log file [" + path + "] is written again.";
  ASSERT_EQ(CreateFolderChain(folder.c_str()), 1);
  AppendToLogFile(path.c_str(), "5", 1);
  AppendToLogFile(path.c_str(), "5", 1);
  EXPECT_EQ(ReadWholeFile(path), "55");
  fs::remove_all(folder);
  AppendToLogFile(path.c_str(), "6", 1);
  AppendToLogFile(path.c_str(), "7", 1);
  EXPECT_EQ(sink.status, (std::vector<std::string>{told, told_other, again, told}));
}

// A disk that fills in the middle of a record: the file size limit of the process stands
// in for it (a write across it is cut short, the next one fails). The torn record is cut
// off again, and the record after the outage starts on a clean line.
TEST_F(LogFile, ARecordTheDiskTookOnlyPartOfIsCutOffAgain) {
  const std::string path = dir.File("full.txt");
  const std::string told = "Err, unable to write log file [" + path + "] - record lost.";
  const std::string again = "Log file [" + path + "] is written again.";
  const std::string record = "ST,GS,+  0012.42 kg\r\n";  // 21 bytes
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*saved_signal)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 50;  // two records and 8 bytes of the third
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  for (int i = 0; i < 4; ++i) AppendToLogFile(path.c_str(), record.data(), static_cast<int>(record.size()));
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  signal(SIGXFSZ, saved_signal);
  EXPECT_EQ(ReadWholeFile(path), record + record);
  EXPECT_EQ(sink.status, (std::vector<std::string>{told}));

  AppendToLogFile(path.c_str(), "after\r\n", 7);
  EXPECT_EQ(ReadWholeFile(path), record + record + "after\r\n");
  EXPECT_EQ(sink.status, (std::vector<std::string>{told, again}));
}

TEST_F(LogFile, FolderChainCreatesEveryMissingPart) {
  const std::string file = dir.File("plain.txt");
  AppendToLogFile(file.c_str(), "x", 1);
  struct Case {
    std::string path;
    int expected;
    bool is_folder;
  } cases[] = {
      {dir.File("a/b/c"), 1, true},
      {dir.File("a/b/c/"), 1, true},
      {dir.File("a//d///"), 1, true},
      {dir.path(), 1, true},
      {file + "/below", 0, false},
      {file, 0, false},
      {"", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CreateFolderChain(c.path.c_str()), c.expected) << c.path;
    if (!c.path.empty()) {
      EXPECT_EQ(fs::is_directory(c.path), c.is_folder) << c.path;
    }
  }
}

TEST_F(LogFile, SettingsDialogRefusesMissingNamesAndStoresTrimmedOnes) {
  CopyText(log_dir_template, "C:\\SMX_LOG");
  CopyText(log_file_template, "SMX_COM$COMPORTLOG.TXT");
  struct Case {
    const char* folder;
    const char* file;
  } refused[] = {{"ab", "x.txt"}, {"  ab  ", "x.txt"}, {"C:\\Logs", "   "}, {"", ""}};
  for (const Case& c : refused) {
    sink.boxes.clear();
    EXPECT_EQ(SaveLogSettings(c.folder, c.file), 0) << c.folder;
    ASSERT_EQ(sink.boxes.size(), 1u) << c.folder;
    EXPECT_EQ(sink.boxes[0].caption, "Error");
    EXPECT_EQ(sink.boxes[0].text,
              "Missing FileName and Directory Name! Select log directory and enter file name "
              "and try again!");
    EXPECT_TRUE(sink.boxes[0].style & kBoxSystemModal);
  }
  EXPECT_STREQ(log_dir_template, "C:\\SMX_LOG");

  sink.boxes.clear();
  EXPECT_EQ(SaveLogSettings("  D:\\Scale's logs ", "\tLOG_$DAY.TXT "), 1);
  EXPECT_TRUE(sink.boxes.empty());
  EXPECT_STREQ(log_dir_template, "D:\\Scale's logs");
  EXPECT_STREQ(log_file_template, "LOG_$DAY.TXT");
  char stored[1024];
  GetProgram_SQLINI_like("appglobals", "logdirname", stored, "none");
  EXPECT_STREQ(stored, "D:\\Scale's logs");
  GetProgram_SQLINI_like("APPGLOBALS", "LOGFILENAME", stored, "none");
  EXPECT_STREQ(stored, "LOG_$DAY.TXT");
}

TEST_F(LogFile, PathsNamingADeviceOrAStreamAreRefusedBeforeAnyWrite) {
  const std::string logs = dir.File("logs");
  struct Case {
    std::string folder_template;
    std::string file_template;
    int slot;
    std::string written;  // the file the record lands in; "" when the path is refused
  } cases[] = {
      {logs, "plain.txt", 1, logs + "/plain.txt"},
      {logs, "console.txt", 1, logs + "/console.txt"},
      {logs, "nullable.txt", 1, logs + "/nullable.txt"},
      {logs, "auxiliary", 1, logs + "/auxiliary"},
      {logs, "COM$COMPORT.txt", 12, logs + "/COM12.txt"},
      {logs, "com1x.txt", 1, logs + "/com1x.txt"},
      {logs, "LPT0.log", 1, logs + "/LPT0.log"},
      {dir.File("sub/deeper/$YEAR"), "x.txt", 1, dir.File("sub/deeper/2025/x.txt")},
      {dir.File("nulls"), "x.txt", 1, dir.File("nulls/x.txt")},
      {logs, "nul", 1, ""},
      {logs, "nul.txt", 1, ""},
      {logs, "NUL.TXT", 1, ""},
      {logs, "Con.log", 1, ""},
      {logs, "prn.tar.gz", 1, ""},
      {logs, "aux", 1, ""},
      {logs, "com1 .txt", 1, ""},
      {logs, "COM$COMPORT", 3, ""},
      {logs, "COM$COMPORT.txt", 9, ""},
      {logs, "lPt9.csv", 1, ""},
      {dir.File("nul"), "x.txt", 1, ""},
      {dir.File("logs/CON/day"), "x.txt", 1, ""},
      {dir.File("logs/com4.d"), "x.txt", 1, ""},
      {logs, "x.txt:hidden", 1, ""},
      {logs, "x.txt::$DATA", 1, ""},
      {dir.File("logs:stream"), "x.txt", 1, ""},
  };
  for (const Case& c : cases) {
    sink.status.clear();
    const std::string path =
        PrepareLogFilePath(c.folder_template.c_str(), c.file_template.c_str(), c.slot);
    Deliver(c.slot, "12.5 kg\r\n", c.folder_template, c.file_template);
    Deliver(c.slot, "12.6 kg\r\n", c.folder_template, c.file_template);
    if (!c.written.empty()) {
      EXPECT_FALSE(LogPathNamesDeviceOrStream(path.c_str())) << path;
      EXPECT_EQ(ReadWholeFile(c.written), "12.5 kg\r\n12.6 kg\r\n") << path;
      EXPECT_TRUE(sink.status.empty()) << path;
      continue;
    }
    EXPECT_TRUE(LogPathNamesDeviceOrStream(path.c_str())) << path;
    // Told once, however many records come; nothing made on the way.
    EXPECT_EQ(sink.status,
              std::vector<std::string>{"Err, log file path refused: [" + path +
                                       "] names a device or a stream - record not written."})
        << path;
    EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_FALSE(fs::exists(dir.File("nul"))) << path;
    EXPECT_FALSE(fs::exists(dir.File("logs/CON"))) << path;
    EXPECT_FALSE(fs::exists(dir.File("logs/com4.d"))) << path;
    EXPECT_FALSE(fs::exists(dir.File("logs:stream"))) << path;
  }
}

TEST(LogFilePath, WindowsFormsOfDevicesAndStreamsAreKnown) {
  struct Case {
    const char* path;
    bool refused;
  } cases[] = {
      {"C:\\SMX_LOG\\SMX_COM1LOG.TXT", false},
      {"c:\\logs\\2025\\01\\x.txt", false},
      {"C:logs.txt", false},
      {"\\\\server\\share\\logs\\x.txt", false},
      {"//server/share/logs/x.txt", false},
      {"D:\\Scale's logs\\com10.txt", false},
      {"C:\\logs\\nul.txt", true},
      {"C:\\NUL\\x.txt", true},
      {"C:\\logs\\x.txt:secret", true},
      {"C:\\logs:secret\\x.txt", true},
      {"1:\\logs\\x.txt", true},
      {"\\\\server\\share\\con", true},
      {"\\\\.\\COM1", true},
      {"\\\\.\\pipe\\reader", true},
      {"\\\\?\\GLOBALROOT\\Device\\Null", true},
      {"\\??\\UNC\\server\\share\\x.txt", true},
      {"//./PhysicalDrive0", true},
      {"C:\\logs\\CONOUT$", true},
      {"C:\\logs\\COM\xB9.txt", true},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LogPathNamesDeviceOrStream(c.path), c.refused) << c.path;
  EXPECT_FALSE(LogPathNamesDeviceOrStream(nullptr));
}

TEST_F(LogFile, FailedPathsKeptToTellOnceAreBounded) {
  const std::string gone = dir.File("gone");  // never created: every write fails
  auto told = [this](const std::string& path) {
    const std::string line = "Err, unable to write log file [" + path + "] - record lost.";
    return std::count(sink.status.begin(), sink.status.end(), line);
  };
  // A $SECOND template in an unwritable folder: a new path for every record.
  const int kPaths = 3 * static_cast<int>(kMaxRememberedLogFailures);
  std::vector<std::string> paths;
  for (int i = 0; i < kPaths; ++i) {
    paths.push_back(gone + "/LOG_" + std::to_string(i) + ".TXT");
    AppendToLogFile(paths.back().c_str(), "x", 1);
  }
  EXPECT_EQ(RememberedLogFailureCount(), kMaxRememberedLogFailures);
  for (const std::string& path : paths) ASSERT_EQ(told(path), 1) << path;

  // The newest are still known; the oldest were forgotten and are news once more.
  AppendToLogFile(paths.back().c_str(), "x", 1);
  EXPECT_EQ(told(paths.back()), 1);
  AppendToLogFile(paths.front().c_str(), "x", 1);
  AppendToLogFile(paths.front().c_str(), "x", 1);
  EXPECT_EQ(told(paths.front()), 2);
  EXPECT_EQ(RememberedLogFailureCount(), kMaxRememberedLogFailures);
}

namespace {

// How many descriptors of this process have path open.
int OpenCount(const std::string& path) {
  int count = 0;
  std::error_code error;
  const fs::path wanted = fs::weakly_canonical(path, error);
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code e;
    const fs::path target = fs::read_symlink(entry.path(), e);
    if (!e && target == wanted) ++count;
  }
  return count;
}

}  // namespace

// The records of one read share one open of their file, and so do the next reads of a
// busy port while the file has been open less than kLogFileHoldMs; still, what each
// append returned is in the file (a killed program loses none of it), a template naming
// a new file gets it at once, and once the reader waits (or the hold ran out) the file
// may be moved or deleted and the next record makes it again.
TEST_F(LogFile, ARecordBurstKeepsItsFileOpenUntilTheReaderWaits) {
  const std::string day5 = dir.path() + "/SMX_5_05.TXT", day6 = dir.path() + "/SMX_5_06.TXT";
  const std::string folder = dir.path() + "/", file_template = "SMX_$COMPORT_$DAY.TXT";
  struct Step {
    enum { kBegin, kEnd, kIdle, kHoldRunsOut, kDeliver, kNextDay, kMoveAway } action;
    const char* record;
    std::string day5_text, day6_text;  // the files afterwards
    int day5_open, day6_open;          // descriptors this process holds on them
  } steps[] = {
      {Step::kDeliver, "A", "A", "", 0, 0},  // alone: opened and closed
      {Step::kBegin, "", "A", "", 0, 0},
      {Step::kDeliver, "B", "AB", "", 1, 0},  // written through, and kept open
      {Step::kDeliver, "C", "ABC", "", 1, 0},
      {Step::kNextDay, "", "ABC", "", 1, 0},
      {Step::kDeliver, "D", "ABC", "D", 0, 1},  // the new name at once
      {Step::kEnd, "", "ABC", "D", 0, 1},       // kept for the next read
      {Step::kBegin, "", "ABC", "D", 0, 1},
      {Step::kDeliver, "E", "ABC", "DE", 0, 1},
      {Step::kEnd, "", "ABC", "DE", 0, 1},
      {Step::kIdle, "", "ABC", "DE", 0, 0},  // the reader waits for input: let go
      {Step::kMoveAway, "", "", "", 0, 0},   // another program takes the file then
      {Step::kBegin, "", "", "", 0, 0},
      {Step::kDeliver, "F", "", "F", 0, 1},  // a new file, not the moved one
      {Step::kHoldRunsOut, "", "", "F", 0, 1},
      {Step::kDeliver, "G", "", "FG", 0, 1},  // within a read it stays open
      {Step::kEnd, "", "", "FG", 0, 0},       // held long enough: closed at the read's end
      {Step::kIdle, "", "", "FG", 0, 0},
  };
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("step " + std::to_string(n++));
    switch (s.action) {
      case Step::kBegin: BeginLogFileBurst(); break;
      case Step::kEnd: EndLogFileBurst(); break;
      case Step::kIdle: ReleaseLogFile(); break;
      case Step::kHoldRunsOut:
        std::this_thread::sleep_for(std::chrono::milliseconds(kLogFileHoldMs + 50));
        break;
      case Step::kDeliver: Deliver(5, s.record, folder, file_template); break;
      case Step::kNextDay: UseClock(MakeClockReading(2025, 1, 6, 0, 0, 0)); break;
      case Step::kMoveAway:
        fs::rename(day6, dir.path() + "/taken.txt");
        fs::remove(day5);
        break;
    }
    EXPECT_EQ(fs::exists(day5) ? ReadWholeFile(day5) : "", s.day5_text);
    EXPECT_EQ(fs::exists(day6) ? ReadWholeFile(day6) : "", s.day6_text);
    EXPECT_EQ(OpenCount(day5), s.day5_open);
    EXPECT_EQ(OpenCount(day6), s.day6_open);
  }
  EXPECT_EQ(ReadWholeFile(dir.path() + "/taken.txt"), "DE");
  EXPECT_TRUE(sink.status.empty());
}

// The dispatch forms the path without looking at the folder each time: the folder is
// made when the file cannot be opened, also when it was removed between records.
TEST_F(LogFile, AMissingFolderIsMadeWhenTheFileCannotBeOpened) {
  const std::string folder = dir.path() + "/a/b/";
  for (const char* record : {"1", "2"}) {
    fs::remove_all(dir.path() + "/a");
    std::string made;
    const std::string path = FormLogFilePath(folder.c_str(), "LOG.TXT", 5, &made);
    EXPECT_EQ(made, folder);
    EXPECT_FALSE(fs::exists(folder)) << "not made by forming the path";
    AppendToLogFile(path.c_str(), record, 1, made.c_str());
    EXPECT_EQ(ReadWholeFile(path), record);
  }
  EXPECT_TRUE(sink.status.empty());
}

// The native side of bench/e2e_bench.sh: plays the devices on virtual COM ports and
// watches the log files, with serialbench.exe reading under Wine either through the
// whole pipeline to the log file (read mode 1) or as the minimal overlapped reader
// that appends each record to a file itself (kept open, or opened and closed per
// record as the log output does). Measured from the device side:
// throughput until the last record's bytes are in the file, and the latency from the
// write of a record (terminator included) on the pty to the moment this side reads
// its bytes from the file. Prints "name: value unit (baseline ..., ratio ...)" lines.
// Not a test.
//
// The file is watched with inotify on its folder: every write() Wine makes to the
// file wakes the watcher, which reads the new bytes and stamps them. A latency is
// therefore late by the watcher's wake-up and read, and early by nothing (the device
// stamps just before its write); watcher_floor measures that error on the same
// machine at the same time with writes of our own.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/wine_harness.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFirstPort = 10;
constexpr long kThroughputRecords = 20000;  // per run, spread over the ports
constexpr int kLatencyRecords = 400;
constexpr int kLatencyGapMs = 10;
constexpr int kFloorWrites = 400;
constexpr int kFloorGapMs = 2;
constexpr int kWatchTimeoutMs = 120000;

long long RealtimeNs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// One record as it showed up in a file.
struct Seen {
  int port;
  long long seq, sent_ns, seen_ns;
};

// Reads the files of a folder as they grow and collects the records in them: lines
// holding "T<sent ns> <seq>" (anything before the T is a prefix of the filters).
class FileWatcher {
 public:
  FileWatcher(const std::string& folder, const std::vector<std::pair<int, std::string>>& files) {
    for (const auto& [port, name] : files) files_.push_back({port, folder + "/" + name, -1, {}});
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ >= 0)
      inotify_add_watch(inotify_, folder.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
    else
      perror("inotify_init1");
  }
  ~FileWatcher() {
    Stop();
    for (File& f : files_)
      if (f.fd >= 0) close(f.fd);
    if (inotify_ >= 0) close(inotify_);
  }
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Starts watching until expect records were seen, Stop or the deadline.
  void Start(long expect) {
    expect_ = expect;
    thread_ = std::thread([this] { Watch(); });
  }
  // Waits for the watcher to end; true when every record expected was seen.
  bool Finish() {
    if (thread_.joinable()) thread_.join();
    return static_cast<long>(seen_.size()) >= expect_;
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::vector<Seen>& seen() const { return seen_; }
  const std::string& first_line() const { return first_line_; }

 private:
  struct File {
    int port;
    std::string path;
    int fd = -1;
    std::string pending;
  };

  void Watch() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWatchTimeoutMs);
    char events[4096];
    while (!stop_ && static_cast<long>(seen_.size()) < expect_ &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd p = {inotify_, POLLIN, 0};
      // The timeout only lets stop_ and the deadline be seen; the files are read on
      // every wake-up anyway, so a lost event costs at most this much.
      poll(&p, 1, 50);
      while (read(inotify_, events, sizeof events) > 0) {
      }
      for (File& f : files_) ReadNew(f);
    }
  }

  void ReadNew(File& f) {
    if (f.fd < 0) {
      f.fd = open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (f.fd < 0) return;
    }
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(f.fd, buffer, sizeof buffer);
      if (n <= 0) return;
      const long long now = RealtimeNs();
      f.pending.append(buffer, static_cast<size_t>(n));
      size_t from = 0;
      for (size_t end; (end = f.pending.find('\n', from)) != std::string::npos; from = end + 1) {
        const size_t t = f.pending.find('T', from);
        if (t == std::string::npos || t > end) continue;
        char* rest = nullptr;
        const long long sent = strtoll(f.pending.c_str() + t + 1, &rest, 10);
        const long long seq = strtoll(rest, nullptr, 10);
        seen_.push_back({f.port, seq, sent, now});
        if (first_line_.empty()) first_line_ = f.pending.substr(from, end + 1 - from);
      }
      f.pending.erase(0, from);
    }
  }

  std::vector<File> files_;
  int inotify_ = -1;
  long expect_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<Seen> seen_;
  std::string first_line_;
};

struct Run {
  std::vector<Seen> seen;
  std::map<std::pair<int, long long>, long long> handed_ns;  // (port, seq): hand-off
  bool complete = false;
  std::string first_line;  // as written to the file
};

enum class Load { kFlood, kPaced };

// mode: "logfile", "baseline-file" or "baseline-file-reopen"; filters: "none" or "stamp" (logfile only).
Run RunOnce(const std::string& mode, const std::string& filters, int port_count, Load load) {
  const std::string dir = wine::CDrive() + "/smxbench/" + mode;
  fs::remove_all(dir);
  fs::create_directories(dir + "/log");
  const bool engine = mode == "logfile";
  if (engine) fs::copy_file(wine::WinBin() + "/velmora.db", dir + "/velmora.db");
  const std::string results = dir + "/results.txt", gate = dir + "/gate";

  std::vector<std::unique_ptr<wine::VirtualComPort>> ports;
  std::vector<std::pair<int, std::string>> files;
  for (int i = 0; i < port_count; ++i) {
    ports.push_back(std::make_unique<wine::VirtualComPort>(kFirstPort + i));
    files.push_back({kFirstPort + i, "SMX_COM" + std::to_string(kFirstPort + i) + "LOG.TXT"});
  }
  const long expect =
      load == Load::kFlood ? kThroughputRecords / port_count * port_count : kLatencyRecords;

  std::vector<std::string> args = {mode};
  if (engine) args.push_back(wine::ToWindowsPath(dir + "/velmora.db"));
  args.push_back(wine::ToWindowsPath(results));
  args.push_back(wine::ToWindowsPath(gate));
  args.push_back(wine::ToWindowsPath(dir + "/log"));
  if (engine) args.push_back(filters);
  for (int i = 0; i < port_count; ++i) args.push_back(std::to_string(kFirstPort + i));

  FileWatcher watcher(dir + "/log", files);
  wine::Process program(wine::WinBin() + "/serialbench.exe", args, {}, true);
  Run run;
  if (!program.WaitForOutput("READY", 120000)) {
    fprintf(stderr, "serialbench did not get ready:\n%s\n", program.Output().c_str());
    return run;
  }
  watcher.Start(expect);

  if (load == Load::kFlood) {
    std::vector<std::thread> writers;
    for (auto& port : ports) {
      writers.emplace_back([&port, count = expect / port_count] {
        char line[64];
        for (long seq = 0; seq < count; ++seq) {
          snprintf(line, sizeof line, "T%lld %ld\r\n", RealtimeNs(), seq);
          port->Write(line);
        }
      });
    }
    for (std::thread& t : writers) t.join();
  } else {
    char line[64];
    for (int seq = 0; seq < kLatencyRecords; ++seq) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kLatencyGapMs));
      snprintf(line, sizeof line, "T%lld %d\r\n", RealtimeNs(), seq);
      ports[0]->Write(line);
    }
  }
  run.complete = watcher.Finish();
  std::ofstream(gate) << "go";
  // The figures come from the files; the program's own results (hand-off times) only
  // from a program that ends. Its minimal reader sometimes hangs at its end after a
  // flood on many ports under Wine, and is then killed.
  if (!program.WaitForOutput("DONE", 30000)) fprintf(stderr, "%s: no DONE, killed\n", mode.c_str());
  program.Wait(10000);
  run.seen = watcher.seen();
  run.first_line = watcher.first_line();
  std::ifstream in(results);
  int port;
  long long seq, sent, handed;
  while (in >> port >> seq >> sent >> handed) run.handed_ns[{port, seq}] = handed;
  if (!run.complete) {
    fprintf(stderr, "%s %s: %zu of %ld records in the files; the folder holds:\n", mode.c_str(),
            filters.c_str(), run.seen.size(), expect);
    for (const auto& entry : fs::directory_iterator(dir + "/log"))
      fprintf(stderr, "  %s (%ju bytes)\n", entry.path().filename().c_str(),
              static_cast<uintmax_t>(entry.file_size()));
  }
  fs::remove_all(dir);
  return run;
}

// Records until the last one is in the file, from the first record's write.
double RecordsPerSecond(const Run& run) {
  if (!run.complete || run.seen.empty()) return 0;
  long long first = run.seen.front().sent_ns, last = run.seen.front().seen_ns;
  for (const Seen& s : run.seen) {
    first = std::min(first, s.sent_ns);
    last = std::max(last, s.seen_ns);
  }
  return last > first ? static_cast<double>(run.seen.size()) * 1e9 / static_cast<double>(last - first)
                      : 0;
}

double Quantile(std::vector<long long> values, double quantile) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1,
                             static_cast<size_t>(quantile * static_cast<double>(values.size())));
  return static_cast<double>(values[at]) / 1e6;
}

// Pty write to the bytes read from the file, in ms.
double LatencyMs(const Run& run, double quantile) {
  std::vector<long long> latencies;
  for (const Seen& s : run.seen) latencies.push_back(s.seen_ns - s.sent_ns);
  return Quantile(latencies, quantile);
}

// The hand-off to the pipeline (or to the baseline's own framing) to the bytes read
// from the file, in ms: the part of the latency behind the reader.
double HandoffToFileMs(const Run& run, double quantile) {
  std::vector<long long> latencies;
  for (const Seen& s : run.seen) {
    const auto h = run.handed_ns.find({s.port, s.seq});
    if (h != run.handed_ns.end()) latencies.push_back(s.seen_ns - h->second);
  }
  return Quantile(latencies, quantile);
}

// The watcher's own error: appends stamped lines to a file natively and sees them
// the way it sees the log files.
std::vector<long long> WatcherFloor() {
  const std::string dir = wine::CDrive() + "/smxbench/floor";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<long long> delays;
  {
    FileWatcher watcher(dir, {{0, "floor.txt"}});
    const int fd = open((dir + "/floor.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    watcher.Start(kFloorWrites);
    char line[64];
    for (int seq = 0; seq < kFloorWrites && fd >= 0; ++seq) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kFloorGapMs));
      const int n = snprintf(line, sizeof line, "T%lld %d\r\n", RealtimeNs(), seq);
      if (write(fd, line, static_cast<size_t>(n)) != n) break;
    }
    watcher.Finish();
    if (fd >= 0) close(fd);
    for (const Seen& s : watcher.seen()) delays.push_back(s.seen_ns - s.sent_ns);
  }
  fs::remove_all(dir);
  return delays;
}

void Print(const std::string& name, double value, double baseline, const char* unit, int decimals) {
  printf("%s: %.*f %s (baseline %.*f %s, ratio %.2f)\n", name.c_str(), decimals, value, unit,
         decimals, baseline, unit, baseline > 0 ? value / baseline : 0.0);
  fflush(stdout);
}

// The first line a run wrote, CR and LF shown, so the filters' effect is visible.
void PrintLine(const std::string& name, const Run& run) {
  std::string shown;
  for (char c : run.first_line) shown += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
  printf("%s: \"%s\"\n", name.c_str(), shown.c_str());
  fflush(stdout);
}

}  // namespace

int main() {
  printf(
      "e2e_bench: pty -> pipeline -> log file vs a minimal overlapped reader appending to a "
      "file, Wine prefix %s\n",
      wine::Prefix().c_str());
  {
    const std::vector<long long> floor = WatcherFloor();
    printf("watcher_floor_median: %.3f ms\n", Quantile(floor, 0.5));
    printf("watcher_floor_p99: %.3f ms\n", Quantile(floor, 0.99));
    fflush(stdout);
  }
  {
    const Run base = RunOnce("baseline-file", "", 1, Load::kFlood);
    const Run reopen = RunOnce("baseline-file-reopen", "", 1, Load::kFlood);
    PrintLine("line_baseline", base);
    for (const char* filters : {"none", "stamp"}) {
      const Run engine = RunOnce("logfile", filters, 1, Load::kFlood);
      const std::string name = std::string("e2e_records_per_s_1_port_") + filters;
      PrintLine(std::string("line_") + filters, engine);
      Print(name, RecordsPerSecond(engine), RecordsPerSecond(base), "records/s", 0);
      Print(name + "_vs_reopen", RecordsPerSecond(engine), RecordsPerSecond(reopen), "records/s",
            0);
    }
  }
  {
    const Run engine = RunOnce("logfile", "none", 16, Load::kFlood);
    const Run baseline = RunOnce("baseline-file", "", 16, Load::kFlood);
    Print("e2e_records_per_s_16_ports_none", RecordsPerSecond(engine), RecordsPerSecond(baseline),
          "records/s", 0);
  }
  const Run base = RunOnce("baseline-file", "", 1, Load::kPaced);
  const Run reopen = RunOnce("baseline-file-reopen", "", 1, Load::kPaced);
  for (const char* filters : {"none", "stamp"}) {
    const Run engine = RunOnce("logfile", filters, 1, Load::kPaced);
    const std::string suffix = std::string("_") + filters;
    Print("e2e_latency_median" + suffix, LatencyMs(engine, 0.5), LatencyMs(base, 0.5), "ms", 3);
    Print("e2e_latency_p99" + suffix, LatencyMs(engine, 0.99), LatencyMs(base, 0.99), "ms", 3);
    Print("e2e_latency_median" + suffix + "_vs_reopen", LatencyMs(engine, 0.5),
          LatencyMs(reopen, 0.5), "ms", 3);
    Print("e2e_handoff_to_file_median" + suffix, HandoffToFileMs(engine, 0.5),
          HandoffToFileMs(base, 0.5), "ms", 3);
    Print("e2e_handoff_to_file_median" + suffix + "_vs_reopen", HandoffToFileMs(engine, 0.5),
          HandoffToFileMs(reopen, 0.5), "ms", 3);
  }
  return 0;
}

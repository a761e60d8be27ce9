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
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/broker.h"
#include "mqtt/packets.h"
#include "harness/wine_harness.h"
#include "procstat.h"
#include "wine/ui/ui_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFirstPort = 10;
constexpr long kThroughputRecords = 20000;  // per run, spread over the ports
constexpr int kRecordBytes = 40;             // CR LF included
// 115,200 baud with 10 bits a byte: 288 records of 40 bytes a second per port.
constexpr long long kLineRecordsPerSecond = 115200 / (10 * kRecordBytes);
constexpr int kLineRateSeconds = 10;
// The soak: this many records per port as fast as serimux takes them, then the line
// rate for g_soak_seconds (SMX_SOAK_SECONDS, 600 by default).
constexpr long kSoakRecordsPerPort = 100000;
int g_soak_seconds = 600;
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
    // Past the devices' last write: a soak's writes take minutes themselves.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWatchTimeoutMs) +
                          std::chrono::seconds(g_soak_seconds) + std::chrono::seconds(300);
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
  CpuMeter::Used cpu;      // from the first write until the last record is in its file
  ProcessCounts before, after;  // the program's threads, memory and handles around the load
  double write_s = 0;      // the devices' writes, first to last
  long long first_write_ns = 0, last_write_ns = 0;
};

// A subscriber of our own (the portable packet code over a plain socket), QoS 1, that
// stamps each message as it arrives and keeps it: mosquitto_sub, printing each message,
// takes fewer a second than the broker and serimux, and would measure itself.
class FastSubscriber {
 public:
  struct Got {
    long long received_ns;
    std::string topic, payload;
  };
  bool Start(int port, const std::string& filter) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    MqttConnectOptions options;
    options.client_id = "bench-subscriber";
    options.keep_alive_s = 0;
    SendAll(MqttEncodeConnect(options) + MqttEncodeSubscribe(1, {{filter, 1}}));
    MqttPacket packet;
    while (Next(&packet))
      if (packet.type == MqttPacketType::kSuback) {
        thread_ = std::thread([this] { Run(); });
        return true;
      }
    return false;
  }
  ~FastSubscriber() {
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  size_t Count() const { return count_.load(); }
  std::vector<Got> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return got_;
  }

 private:
  void SendAll(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }
  bool Next(MqttPacket* packet) {
    std::string why;
    for (;;) {
      const MqttDecodeStatus status = decoder_.Next(packet, &why);
      if (status == MqttDecodeStatus::kPacket) return true;
      if (status == MqttDecodeStatus::kMalformed) return false;
      char chunk[65536];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      decoder_.Feed(chunk, static_cast<size_t>(n));
    }
  }
  void Run() {
    MqttPacket packet;
    std::string acks;
    while (Next(&packet)) {
      if (packet.type != MqttPacketType::kPublish) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        got_.push_back({RealtimeNs(), packet.topic, packet.payload});
      }
      ++count_;
      if (packet.qos == 1) acks += MqttEncodePuback(packet.packet_id);
      if (decoder_.Buffered() == 0 || acks.size() > 4096) {
        SendAll(acks);
        acks.clear();
      }
    }
  }
  int fd_ = -1;
  MqttDecoder decoder_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Got> got_;
  std::atomic<size_t> count_{0};
};

// The network output of a serimux.exe run: its records go to this broker too, where sub
// takes them; the run ends once expect more messages arrived there.
struct MqttLoad {
  FastSubscriber* sub = nullptr;
  int broker_port = 0;
  long expect = 0;
};
MqttLoad* g_mqtt = nullptr;
constexpr const char* kBenchStation = "BENCH";

enum class Load {
  kFlood,     // every port writes its records as fast as the pty takes them
  kPaced,     // one port, a record every kLatencyGapMs
  kLineRate,  // every port paced at 115,200 baud for kLineRateSeconds
  kSoakFlood,     // kSoakRecordsPerPort on every port as fast as the ptys take them
  kSoakLineRate,  // every port at the line rate for g_soak_seconds
  kMqttFlood,     // kMqttRecordsPerPort on every port as fast as the ptys take them
};
constexpr long kMqttRecordsPerPort = 10000;
constexpr int kMqttLineRateRounds = 4;

// A record of kRecordBytes: "T<sent ns> <seq>", spaces, CR LF.
std::string RecordText(long long seq) {
  char line[kRecordBytes + 1];
  const int n = snprintf(line, sizeof line, "T%lld %lld", RealtimeNs(), seq);
  std::string text(line, static_cast<size_t>(n));
  text.resize(kRecordBytes - 2, ' ');
  return text + "\r\n";
}

// The records each device writes for a load.
long RecordsPerPort(Load load, int port_count) {
  switch (load) {
    case Load::kFlood: return kThroughputRecords / port_count;
    case Load::kPaced: return kLatencyRecords;
    case Load::kLineRate: return static_cast<long>(kLineRateSeconds * kLineRecordsPerSecond);
    case Load::kSoakFlood: return kSoakRecordsPerPort;
    case Load::kSoakLineRate: return static_cast<long>(g_soak_seconds * kLineRecordsPerSecond);
    case Load::kMqttFlood: return kMqttRecordsPerPort;
  }
  return 0;
}

// The ticked port boxes on every page of the terminal, until count are ticked.
bool WaitForOpenPorts(int count) {
  return uitest::WaitUntil(
      [count] {
        std::set<std::string> ticked;  // port labels; a page past the last shows the last
        for (int page = 0; page * 10 < count + 20; ++page) {
          uitest::Driver({"pick", uitest::kTitle, "400", std::to_string(page)});
          std::map<int, uitest::Control> controls = uitest::Controls();
          for (int row = 0; row < 10; ++row)
            if (controls[430 + row].visible && controls[410 + row].checked)
              ticked.insert(controls[430 + row].text);
        }
        return static_cast<int>(ticked.size()) >= count;
      },
      60000);
}

// mode: "logfile", "baseline-file" or "baseline-file-reopen" (serialbench.exe), or
// "serimux": serimux.exe itself, started as a user starts it, its terminal window open
// unless terminal is false; filters: "none" or "stamp" (logfile only).
Run RunOnce(const std::string& mode, const std::string& filters, int port_count, Load load,
            bool terminal = true) {
  const bool serimux = mode == "serimux";
  const std::string dir = wine::CDrive() + "/smxbench/" + mode;
  fs::remove_all(dir);
  fs::create_directories(dir + "/log");
  const bool engine = mode == "logfile";
  if (engine) fs::copy_file(wine::WinBin() + "/velmora.db", dir + "/velmora.db");
  const std::string results = dir + "/results.txt", gate = dir + "/gate";

  std::vector<std::unique_ptr<wine::VirtualComPort>> ports;
  std::vector<std::pair<int, std::string>> files;
  std::vector<int> numbers;
  for (int i = 0; i < port_count; ++i) {
    const std::string n = std::to_string(kFirstPort + i);
    ports.push_back(std::make_unique<wine::VirtualComPort>(kFirstPort + i));
    // serialbench names the files as the log output's default does, serimux.exe as its
    // default database does.
    files.push_back({kFirstPort + i, serimux ? "SMX_LOG" + n + ".TXT" : "SMX_COM" + n + "LOG.TXT"});
    numbers.push_back(kFirstPort + i);
  }
  const long per_port = RecordsPerPort(load, port_count);
  const long expect = per_port * (load == Load::kPaced ? 1 : port_count);

  std::unique_ptr<uitest::Installation> installation;
  std::unique_ptr<wine::Process> program;
  std::string log_folder = dir + "/log";
  if (serimux) {
    // The ports are open at start, as the user left them, at the line's rate.
    installation = std::make_unique<uitest::Installation>("bench", numbers);
    log_folder = installation->logs();
    for (int n : numbers)
      installation->Sql("insert into SMX_COM_PORTS (idx, baud, parity, databits, stopbits, "
                        "flowcontrol, readtimeout, terminator, raw_device_name) values (" +
                        std::to_string(n) + ", 115200, 0, 8, 0, 1, 500, '{13}{10}', 'COM" +
                        std::to_string(n) + "')");
    if (g_mqtt) {
      const std::pair<const char*, std::string> rows[] = {
          {"ENABLED", "1"}, {"HOST", "127.0.0.1"}, {"PORT", std::to_string(g_mqtt->broker_port)},
          {"STATION", kBenchStation}, {"QOS", "1"}, {"PAYLOAD", "RAW"}, {"PORTS", "*"}};
      for (const auto& [key, value] : rows)
        installation->Sql("insert into SMX_INI_LIKE (prop_group, prop_name, prop_value) values ('MQTT', '" +
                          std::string(key) + "', '" + value + "')");
    }
    // Without a trace file, as users run it: the terminal's port boxes tell when every
    // port is open.
    program = installation->Start({{"SERIMUX_TRACE", ""}});
    if (!WaitForOpenPorts(port_count)) fprintf(stderr, "serimux did not open every port\n");
    if (!terminal) uitest::Driver({"close", uitest::kTitle});
  } else {
    std::vector<std::string> args = {mode};
    if (engine) args.push_back(wine::ToWindowsPath(dir + "/velmora.db"));
    args.push_back(wine::ToWindowsPath(results));
    args.push_back(wine::ToWindowsPath(gate));
    args.push_back(wine::ToWindowsPath(dir + "/log"));
    if (engine) args.push_back(filters);
    for (int n : numbers) args.push_back(std::to_string(n));
    program = std::make_unique<wine::Process>(wine::WinBin() + "/serialbench.exe", args,
                                              std::map<std::string, std::string>{}, true);
    if (!program->WaitForOutput("READY", 120000)) {
      fprintf(stderr, "serialbench did not get ready:\n%s\n", program->Output().c_str());
      return {};
    }
  }
  Run run;
  FileWatcher watcher(log_folder, files);
  watcher.Start(expect);
  const CpuMeter meter(program->pid());
  run.before = Counts(program->pid());

  const size_t broker_before = g_mqtt ? g_mqtt->sub->Count() : 0;
  const auto start = std::chrono::steady_clock::now();
  run.first_write_ns = RealtimeNs();
  if (load == Load::kPaced) {
    for (long seq = 0; seq < per_port; ++seq) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kLatencyGapMs));
      ports[0]->Write(RecordText(seq));
    }
  } else {
    std::vector<std::thread> writers;
    for (auto& port : ports) {
      writers.emplace_back([&port, per_port, load, start] {
        for (long seq = 0; seq < per_port; ++seq) {
          // At line rate a record is due every kRecordBytes * 10 bits / 115,200 s; a
          // device that fell behind (the pty pushed back) writes at once.
          if (load == Load::kLineRate || load == Load::kSoakLineRate)
            std::this_thread::sleep_until(
                start + std::chrono::nanoseconds(seq * 1000000000LL / kLineRecordsPerSecond));
          port->Write(RecordText(seq));
        }
      });
    }
    for (std::thread& t : writers) t.join();
  }
  run.last_write_ns = RealtimeNs();
  run.write_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.complete = watcher.Finish();
  if (g_mqtt) {
    const size_t want = broker_before + static_cast<size_t>(g_mqtt->expect);
    for (int waited = 0; waited < kWatchTimeoutMs && g_mqtt->sub->Count() < want; waited += 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (g_mqtt->sub->Count() < want)
      fprintf(stderr, "the broker's subscriber took %zu of %ld records\n", g_mqtt->sub->Count() - broker_before,
              g_mqtt->expect);
  }
  run.cpu = meter.Take();
  run.after = Counts(program->pid());
  if (serimux) {
    installation->Exit(*program);
  } else {
    std::ofstream(gate) << "go";
    // The figures come from the files; the program's own results (hand-off times) only
    // from a program that ends. Its minimal reader sometimes hangs at its end after a
    // flood on many ports under Wine, and is then killed.
    if (!program->WaitForOutput("DONE", 30000)) fprintf(stderr, "%s: no DONE, killed\n", mode.c_str());
    program->Wait(10000);
  }
  run.seen = watcher.seen();
  run.first_line = watcher.first_line();
  std::ifstream in(results);
  int port;
  long long seq, sent, handed;
  while (in >> port >> seq >> sent >> handed) run.handed_ns[{port, seq}] = handed;
  if (!run.complete) {
    fprintf(stderr, "%s %s: %zu of %ld records in the files; the folder holds:\n", mode.c_str(),
            filters.c_str(), run.seen.size(), expect);
    for (const auto& entry : fs::directory_iterator(log_folder))
      fprintf(stderr, "  %s (%ju bytes)\n", entry.path().filename().c_str(),
              static_cast<uintmax_t>(entry.file_size()));
  }
  if (!serimux) fs::remove_all(dir);
  return run;
}

// Records missing, seen twice, or out of order in their port's file.
struct Faults {
  long lost = 0, duplicated = 0, reordered = 0;
};
Faults CheckRecords(const Run& run, int port_count, long per_port) {
  Faults faults;
  std::map<int, std::vector<long long>> by_port;
  for (const Seen& s : run.seen) by_port[s.port].push_back(s.seq);
  for (int i = 0; i < port_count; ++i) {
    const std::vector<long long>& seqs = by_port[kFirstPort + i];
    std::vector<int> count(static_cast<size_t>(per_port), 0);
    for (size_t k = 0; k < seqs.size(); ++k) {
      if (seqs[k] >= 0 && seqs[k] < per_port) ++count[static_cast<size_t>(seqs[k])];
      if (k > 0 && seqs[k] < seqs[k - 1]) ++faults.reordered;
    }
    for (int c : count) {
      if (c == 0) ++faults.lost;
      if (c > 1) faults.duplicated += c - 1;
    }
  }
  return faults;
}

// Program + wineserver CPU per 1000 records, in ms.
double CpuPerThousand(const Run& run) {
  return run.seen.empty() ? 0
                          : 1e6 * (run.cpu.program_s + run.cpu.server_s) /
                                static_cast<double>(run.seen.size());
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

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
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

// The sent time a record carries ("T<ns> <seq>").
long long SentNs(const std::string& record) { return record.size() > 1 ? atoll(record.c_str() + 1) : 0; }

// serimux.exe with its network output to a local mosquitto: the records a subscriber of
// our own gets a second while 16 ports flood, against the log file alone in the same run; the
// CPU at 16 x 115,200 baud with and without the output; the time from a device's write
// to the subscriber, against the time to the log file.
void MqttFigures() {
  constexpr int kPorts = 16;
  const std::string dir = wine::CDrive() + "/smxbench/broker";
  fs::remove_all(dir);
  fs::create_directories(dir);
  wine::Broker broker(dir);
  FastSubscriber sub;
  if (!sub.Start(broker.port(), std::string("serimux/") + kBenchStation + "/+")) {
    fprintf(stderr, "no subscriber on the broker:\n%s\n", broker.Log().c_str());
    return;
  }
  MqttLoad load{&sub, broker.port(), 0};
  auto on_broker = [&](long long after_ns) {
    std::vector<FastSubscriber::Got> records;
    for (FastSubscriber::Got& m : sub.Messages())
      if (m.topic.find("/COM") != std::string::npos && m.received_ns >= after_ns) records.push_back(std::move(m));
    return records;
  };

  {
    const Run plain = RunOnce("serimux", "", kPorts, Load::kMqttFlood, false);
    load.expect = kPorts * kMqttRecordsPerPort;
    g_mqtt = &load;
    const Run run = RunOnce("serimux", "", kPorts, Load::kMqttFlood, false);
    g_mqtt = nullptr;
    const std::vector<FastSubscriber::Got> got = on_broker(run.first_write_ns);
    long long last = run.first_write_ns;
    std::set<std::pair<std::string, std::string>> distinct;
    for (const FastSubscriber::Got& m : got) {
      last = std::max(last, m.received_ns);
      distinct.insert({m.topic, m.payload});
    }
    const double rate = got.empty() ? 0 : got.size() / ((last - run.first_write_ns) / 1e9);
    Print("mqtt_records_per_s_16_ports_flooded", rate, RecordsPerSecond(plain), "records/s", 0);
    printf("mqtt_16_ports_flooded_records: %ld offered, %zu distinct at the subscriber (%zu messages)\n",
           load.expect, distinct.size(), got.size());
    const double seconds = (last - run.first_write_ns) / 1e9;
    printf("mqtt_16_ports_flooded_cpu: serimux %.0f %%, wineserver %.0f %% of a core over %.1f s "
           "(log file alone: %.0f %% + %.0f %%)\n",
           100 * run.cpu.program_s / seconds, 100 * run.cpu.server_s / seconds, seconds,
           100 * plain.cpu.program_s / plain.write_s, 100 * plain.cpu.server_s / plain.write_s);
  }
  {
    // The extra CPU is a tenth of a core beside runs that vary by about that much from
    // one to the next: rounds of a run without and a run with the network output, each
    // first in turn, and the medians of the rounds.
    auto percent = [](const Run& r) { return 100 * (r.cpu.program_s + r.cpu.server_s) / r.write_s; };
    std::vector<double> plains, withs, extras, program_plain, program_with, server_plain, server_with;
    for (int round = 0; round < kMqttLineRateRounds; ++round) {
      Run plain, run;
      for (int turn = 0; turn < 2; ++turn) {
        if ((turn == 0) == (round % 2 == 0)) {
          plain = RunOnce("serimux", "", kPorts, Load::kLineRate, true);
          continue;
        }
        load.expect = kPorts * RecordsPerPort(Load::kLineRate, kPorts);
        g_mqtt = &load;
        run = RunOnce("serimux", "", kPorts, Load::kLineRate, true);
        g_mqtt = nullptr;
        printf("mqtt_linerate_16_ports_at_subscriber_round_%d: %zu of %ld records\n", round + 1,
               on_broker(run.first_write_ns).size(), load.expect);
      }
      printf("mqtt_linerate_16_ports_round_%d: %.1f %% of a core (baseline %.1f %%, extra %+.1f %%)\n", round + 1,
             percent(run), percent(plain), percent(run) - percent(plain));
      plains.push_back(percent(plain));
      withs.push_back(percent(run));
      extras.push_back(percent(run) - percent(plain));
      program_plain.push_back(100 * plain.cpu.program_s / plain.write_s);
      program_with.push_back(100 * run.cpu.program_s / run.write_s);
      server_plain.push_back(100 * plain.cpu.server_s / plain.write_s);
      server_with.push_back(100 * run.cpu.server_s / run.write_s);
    }
    Print("mqtt_linerate_16_ports_cpu", Median(withs), Median(plains), "% of a core", 1);
    printf("mqtt_linerate_16_ports_extra_cpu: %+.1f %% of a core, median of %d rounds (serimux %.1f -> %.1f, "
           "wineserver %.1f -> %.1f)\n",
           Median(extras), kMqttLineRateRounds, Median(program_plain), Median(program_with), Median(server_plain),
           Median(server_with));
  }
  {
    load.expect = RecordsPerPort(Load::kPaced, 1);
    g_mqtt = &load;
    const Run run = RunOnce("serimux", "", 1, Load::kPaced, false);
    g_mqtt = nullptr;
    std::vector<long long> latencies;
    for (const FastSubscriber::Got& m : on_broker(run.first_write_ns)) latencies.push_back(m.received_ns - SentNs(m.payload));
    Print("mqtt_latency_median", Quantile(latencies, 0.5), LatencyMs(run, 0.5), "ms", 3);
    Print("mqtt_latency_p99", Quantile(latencies, 0.99), LatencyMs(run, 0.99), "ms", 3);
  }
}

}  // namespace

// Arguments name the figures to take (floor, throughput, latency, linerate, soak, mqtt);
// none: all but the soak and the network output, which are taken only when named.
int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is taken
  printf(
      "e2e_bench: pty -> pipeline -> log file vs a minimal overlapped reader appending to a "
      "file, %d-byte records, Wine prefix %s\n",
      kRecordBytes, wine::Prefix().c_str());
  auto wanted = [&](const char* figure) {
    if (argc < 2) return strcmp(figure, "soak") != 0 && strcmp(figure, "mqtt") != 0;
    for (int i = 1; i < argc; ++i)
      if (strcmp(argv[i], figure) == 0) return true;
    return false;
  };
  if (wanted("floor")) {
    const std::vector<long long> floor = WatcherFloor();
    printf("watcher_floor_median: %.3f ms\n", Quantile(floor, 0.5));
    printf("watcher_floor_p99: %.3f ms\n", Quantile(floor, 0.99));
    fflush(stdout);
  }
  if (wanted("throughput")) {
    for (int ports : {1, 16}) {
      const std::string count = std::to_string(ports) + (ports == 1 ? "_port" : "_ports");
      const Run base = RunOnce("baseline-file", "", ports, Load::kFlood);
      const Run reopen = RunOnce("baseline-file-reopen", "", ports, Load::kFlood);
      if (ports == 1) PrintLine("line_baseline", base);
      for (const char* filters : {"none", "stamp"}) {
        if (ports > 1 && strcmp(filters, "none") != 0) continue;
        const Run engine = RunOnce("logfile", filters, ports, Load::kFlood);
        const std::string name = "e2e_records_per_s_" + count + "_" + filters;
        if (ports == 1) PrintLine(std::string("line_") + filters, engine);
        Print(name, RecordsPerSecond(engine), RecordsPerSecond(base), "records/s", 0);
        Print(name + "_vs_reopen", RecordsPerSecond(engine), RecordsPerSecond(reopen),
              "records/s", 0);
        // The per-record cost, program and wineserver together, against the reader that
        // opens and closes its file per record.
        Print("e2e_cpu_ms_per_1000_records_" + count + "_" + filters + "_vs_reopen",
              CpuPerThousand(engine), CpuPerThousand(reopen), "ms", 1);
        printf("  engine %.0f + %.0f ms, reopen reader %.0f + %.0f ms (program + wineserver)\n",
               1000 * engine.cpu.program_s, 1000 * engine.cpu.server_s,
               1000 * reopen.cpu.program_s, 1000 * reopen.cpu.server_s);
        const Faults faults = CheckRecords(engine, ports, RecordsPerPort(Load::kFlood, ports));
        if (strcmp(filters, "none") == 0)
          printf("%s_lost_duplicated_reordered: %ld %ld %ld\n", name.c_str(), faults.lost,
                 faults.duplicated, faults.reordered);
      }
    }
  }
  if (wanted("latency")) {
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
  }
  if (wanted("soak")) {
    // serimux.exe with its terminal open: every record exactly once and in order per
    // port, and its threads, memory and open handles before and after each load.
    constexpr int kPorts = 16;
    if (const char* seconds = getenv("SMX_SOAK_SECONDS")) g_soak_seconds = atoi(seconds);
    for (Load load : {Load::kSoakFlood, Load::kSoakLineRate}) {
      const std::string name = load == Load::kSoakFlood ? "soak_flood_16_ports" : "soak_linerate_16_ports";
      const Run run = RunOnce("serimux", "", kPorts, load);
      const long per_port = RecordsPerPort(load, kPorts);
      const Faults faults = CheckRecords(run, kPorts, per_port);
      printf("%s_records: %ld offered, %zu in the files in %.1f s of writing\n", name.c_str(),
             per_port * kPorts, run.seen.size(), run.write_s);
      if (load == Load::kSoakFlood)
        printf("%s_records_per_s: %.0f records/s\n", name.c_str(), RecordsPerSecond(run));
      printf("%s_lost_duplicated_reordered: %ld %ld %ld\n", name.c_str(), faults.lost,
             faults.duplicated, faults.reordered);
      printf("%s_serimux_threads: %d -> %d\n", name.c_str(), run.before.threads, run.after.threads);
      printf("%s_serimux_resident_kb: %ld -> %ld\n", name.c_str(), run.before.resident_kb,
             run.after.resident_kb);
      printf("%s_serimux_open_fds: %d -> %d\n", name.c_str(), run.before.fds, run.after.fds);
    }
  }
  if (wanted("linerate")) {
    // serimux.exe as users run it, its terminal window open: 16 ports at the line rate
    // of 115,200 baud. A real UART does not push back: a device that needs longer than
    // the run to write, or a backlog behind its last write, is data a real line loses.
    constexpr int kPorts = 16;
    for (bool terminal : {true, false}) {
      const std::string name =
          std::string("linerate_16_ports_terminal_") + (terminal ? "open" : "closed");
      const Run paced = RunOnce("serimux", "", kPorts, Load::kLineRate, terminal);
      const long per_port = RecordsPerPort(Load::kLineRate, kPorts);
      const Faults faults = CheckRecords(paced, kPorts, per_port);
      long long last_seen = 0;
      for (const Seen& seen : paced.seen) last_seen = std::max(last_seen, seen.seen_ns);
      printf("%s_offered: %lld records/s for %d s (%ld records)\n", name.c_str(),
             kLineRecordsPerSecond * kPorts, kLineRateSeconds, per_port * kPorts);
      printf("%s_device_write_s: %.2f s (the line takes %d s)\n", name.c_str(), paced.write_s,
             kLineRateSeconds);
      printf("%s_backlog_after_last_write: %.1f ms\n", name.c_str(),
             last_seen > paced.last_write_ns ? (last_seen - paced.last_write_ns) / 1e6 : 0.0);
      printf("%s_lost_duplicated_reordered: %ld %ld %ld\n", name.c_str(), faults.lost,
             faults.duplicated, faults.reordered);
      printf("%s_cpu: serimux %.1f %%, wineserver %.1f %% of a core\n", name.c_str(),
             100 * paced.cpu.program_s / paced.write_s, 100 * paced.cpu.server_s / paced.write_s);
    }
    // The moonshot: serimux.exe with its terminal closed against the keep-open reader.
    const Run flood = RunOnce("serimux", "", kPorts, Load::kFlood, false);
    const Run keep_open = RunOnce("baseline-file", "", kPorts, Load::kFlood);
    const Faults flood_faults = CheckRecords(flood, kPorts, RecordsPerPort(Load::kFlood, kPorts));
    Print("serimux_records_per_s_16_ports_terminal_closed", RecordsPerSecond(flood),
          RecordsPerSecond(keep_open), "records/s", 0);
    printf("serimux_16_ports_flood_lost_duplicated_reordered: %ld %ld %ld\n", flood_faults.lost,
           flood_faults.duplicated, flood_faults.reordered);
  }
  if (wanted("mqtt")) MqttFigures();
  return 0;
}

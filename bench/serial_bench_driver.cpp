// The native side of bench/serial_bench.sh: plays the devices on virtual COM ports and
// runs serialbench.exe twice per figure, once through the serial engine and once as a
// minimal overlapped reader of our own, under the same Wine on the same kind of ptys.
// Prints "name: value unit (baseline value unit, ratio r)" lines. Not a test.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/wine_harness.h"
#include "procstat.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFirstPort = 10;
constexpr long kThroughputRecords = 20000;  // per run, spread over the ports
constexpr int kLatencyRecords = 400;
constexpr int kLatencyGapMs = 10;
constexpr int kIdlePorts = 32;
constexpr int kIdleSeconds = 10;

// One line of the results file: the port, the record's sequence number, the device side's send
// stamp, and the program's hand-off stamp, both in ns.
struct Handoff {
  int port;
  long long seq, sent_ns, handed_ns;
};

// The wall clock, not a monotonic one, because sent_ns is subtracted from a hand-off stamp that
// the Windows side takes from the same realtime clock.
long long RealtimeNs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

struct Run {
  std::vector<Handoff> handoffs;
  double cpu_s = 0, server_cpu_s = 0;
  bool complete = false;
};

enum class Load { kFlood, kPaced, kIdle };

// Each run gets a fresh directory with its own database copy and virtual ports. It starts
// serialbench, waits for READY, drives the load, and waits for DONE. It then reads the results and
// removes the directory, so an engine run and a baseline run never share state.
Run RunOnce(bool engine, int port_count, Load load) {
  const std::string dir = wine::CDrive() + "/smxbench/" + (engine ? "engine" : "baseline");
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(wine::WinBin() + "/velmora.db", dir + "/velmora.db");
  const std::string results = dir + "/results.txt", gate = dir + "/gate";

  std::vector<std::unique_ptr<wine::VirtualComPort>> ports;
  for (int i = 0; i < port_count; ++i)
    ports.push_back(std::make_unique<wine::VirtualComPort>(kFirstPort + i));
  long expect = 0;
  // The count is rounded down to a multiple of the port count so every writer sends the same
  // share: 16 ports give 1250 each, 20000 in all, and 3 ports would give 6666 each, 19998 in all.
  if (load == Load::kFlood) expect = kThroughputRecords / port_count * port_count;
  if (load == Load::kPaced) expect = kLatencyRecords;

  std::vector<std::string> args = {engine ? "engine" : "baseline"};
  if (engine) args.push_back(wine::ToWindowsPath(dir + "/velmora.db"));
  args.push_back(wine::ToWindowsPath(results));
  args.push_back(wine::ToWindowsPath(gate));
  args.push_back(std::to_string(expect));
  for (int i = 0; i < port_count; ++i) args.push_back(std::to_string(kFirstPort + i));
  wine::Process program(wine::WinBin() + "/serialbench.exe", args, {}, true);
  Run run;
  if (!program.WaitForOutput("READY", 120000)) {
    fprintf(stderr, "serialbench did not get ready:\n%s\n", program.Output().c_str());
    return run;
  }

  // Idle sends nothing and passes an expected count of 0, so the program never ends by count; the
  // gate is written after the CPU reading to end it.
  if (load == Load::kIdle) {
    const CpuMeter meter(program.pid());
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    const CpuMeter::Used used = meter.Take();
    run.cpu_s = used.program_s;
    run.server_cpu_s = used.server_s;
    std::ofstream(gate) << "go";
  } else if (load == Load::kFlood) {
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
      // The 10 ms gap before each record keeps the records from queueing, so each latency is that
      // of a single record on an idle port.
      std::this_thread::sleep_for(std::chrono::milliseconds(kLatencyGapMs));
      snprintf(line, sizeof line, "T%lld %d\r\n", RealtimeNs(), seq);
      ports[0]->Write(line);
    }
  }
  // Without DONE within 120 s, the gate makes the program stop and still write its results, so a
  // partial run is reported as such and does not hang.
  if (!program.WaitForOutput("DONE", 120000)) std::ofstream(gate) << "go";
  program.Wait(60000);
  std::ifstream in(results);
  for (Handoff h; in >> h.port >> h.seq >> h.sent_ns >> h.handed_ns;) run.handoffs.push_back(h);
  run.complete = load == Load::kIdle || static_cast<long>(run.handoffs.size()) == expect;
  if (!run.complete)
    fprintf(stderr, "%s: %zu of %ld records arrived\n", engine ? "engine" : "baseline",
            run.handoffs.size(), expect);
  fs::remove_all(dir);
  return run;
}

// n hand-offs span n-1 gaps, so 20000 records handed off over 0.5 s give 19999 / 0.5 = 39998
// records/s. Fewer than two records, or all sharing one stamp, give 0.
double RecordsPerSecond(const Run& run) {
  if (run.handoffs.size() < 2) return 0;
  long long first = run.handoffs.front().handed_ns, last = first;
  for (const Handoff& h : run.handoffs) {
    first = std::min(first, h.handed_ns);
    last = std::max(last, h.handed_ns);
  }
  return last > first ? static_cast<double>(run.handoffs.size() - 1) * 1e9 /
                            static_cast<double>(last - first)
                      : 0;
}

// The index is the quantile times the count, truncated and capped at the last element: with 400
// latencies, 0.5 picks index 200 and 0.99 picks 396.
double LatencyMs(const Run& run, double quantile) {
  std::vector<long long> latencies;
  for (const Handoff& h : run.handoffs) latencies.push_back(h.handed_ns - h.sent_ns);
  if (latencies.empty()) return 0;
  std::sort(latencies.begin(), latencies.end());
  const size_t at = std::min(latencies.size() - 1,
                             static_cast<size_t>(quantile * static_cast<double>(latencies.size())));
  return static_cast<double>(latencies[at]) / 1e6;
}

// The ratio divides the engine's value by the baseline's, and is 0 when the baseline is 0.
void Print(const char* name, double value, double baseline, const char* unit, int decimals) {
  printf("%s: %.*f %s (baseline %.*f %s, ratio %.2f)\n", name, decimals, value, unit, decimals,
         baseline, unit, baseline > 0 ? value / baseline : 0.0);
  fflush(stdout);
}

}  // namespace

// Arguments name the figures to take (throughput, latency, idle); none: all of them.
int main(int argc, char** argv) {
  printf("serial_bench: serial engine vs a minimal overlapped reader, Wine prefix %s\n",
         wine::Prefix().c_str());
  auto wanted = [&](const char* figure) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (strcmp(argv[i], figure) == 0) return true;
    return false;
  };
  for (int ports : {1, 16}) {
    // The check does not depend on the port count, so break skips both sizes at once.
    if (!wanted("throughput")) break;
    const Run engine = RunOnce(true, ports, Load::kFlood);
    const Run baseline = RunOnce(false, ports, Load::kFlood);
    const std::string name =
        "records_per_s_" + std::to_string(ports) + (ports == 1 ? "_port" : "_ports");
    Print(name.c_str(), RecordsPerSecond(engine), RecordsPerSecond(baseline), "records/s", 0);
  }
  if (wanted("latency")) {
    const Run engine = RunOnce(true, 1, Load::kPaced);
    const Run baseline = RunOnce(false, 1, Load::kPaced);
    Print("latency_median", LatencyMs(engine, 0.5), LatencyMs(baseline, 0.5), "ms", 3);
    Print("latency_p99", LatencyMs(engine, 0.99), LatencyMs(baseline, 0.99), "ms", 3);
  }
  if (wanted("idle")) {
    const Run engine = RunOnce(true, kIdlePorts, Load::kIdle);
    const Run baseline = RunOnce(false, kIdlePorts, Load::kIdle);
    // CPU seconds over the wall time, as a percentage of one core: 0.5 s over 10 s prints 5.00.
    const double seconds = kIdleSeconds;
    Print("idle_cpu_32_ports", 100 * engine.cpu_s / seconds, 100 * baseline.cpu_s / seconds,
          "% of a core", 2);
    Print("idle_cpu_32_ports_wineserver", 100 * engine.server_cpu_s / seconds,
          100 * baseline.server_cpu_s / seconds, "% of a core", 2);
  }
  return 0;
}

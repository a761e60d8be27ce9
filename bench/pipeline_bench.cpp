// The filter chain on one 40-byte record with every filter on, beside a plain copy of
// the same bytes into a record buffer, with the heap allocations per record and the
// chain once more with a status-log sink attached. Prints "name: value unit" lines;
// not a test.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/notify.h"
#include "pipeline/dispatch.h"
#include "pipeline/filters.h"
#include "pipeline/placeholders.h"
#include "serial/porttable.h"

// Every operator new of the program is counted: the chain should make none.
namespace {
std::atomic<long> g_allocations{0};

void* Allocate(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSlot = 1;
constexpr double kSecondsPerRun = 2.0;
constexpr double kGoal = 1000000;  // records/s of the chain with every filter on
// A scale's line: 38 bytes of text and CR LF.
constexpr char kRecord[] = "ST,GS,+0012.50kg,T=+0000.00kg,N=+12.50\r\n";
static_assert(sizeof kRecord - 1 == 40, "the record is 40 bytes");

// Keeps the compiler from dropping a copy whose result nobody reads.
inline void KeepAlive(void* p) { asm volatile("" : : "g"(p) : "memory"); }

FilterSettings EveryFilterOn() {
  FilterSettings s;
  s.remove_first_n = 3;
  s.remove_last_n = 2;
  s.case_conversion = kCaseUpper;
  s.remove_non_numeric = 1;
  s.remove_non_alnum = 1;  // ignored while the non-numeric filter is on
  s.remove_cr = 1;
  s.suppress_duplicates = 1;
  const TextFilterEntry removes[] = {MakeTextFilterEntry("{43}", "", 0),
                                     MakeTextFilterEntry("00", "", 8),
                                     MakeTextFilterEntry(",,", "", -6)};
  const TextFilterEntry replaces[] = {MakeTextFilterEntry(",", "{59}", 0),
                                      MakeTextFilterEntry(".", ",", -10)};
  int i = kFirstRemoveEntry;
  for (const TextFilterEntry& e : removes) s.text_filters[i++] = e;
  i = kFirstReplaceEntry;
  for (const TextFilterEntry& e : replaces) s.text_filters[i++] = e;
  s.prefix = "{DAY}.{MONTH}.{YR} {HOUR}:{MINUTE}:{SECOND} ";
  s.suffix = "{CR}{LF}";
  return s;
}

// Runs step in batches until the run's time is up; records per second.
template <typename Step>
double RecordsPerSecond(Step step) {
  constexpr long kBatch = 1024;
  long records = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(kSecondsPerRun);
  auto now = start;
  while (now < end) {
    for (long i = 0; i < kBatch; ++i) step();
    records += kBatch;
    now = Clock::now();
  }
  return records / std::chrono::duration<double>(now - start).count();
}

// A desktop's status log minus the window: takes each line and counts it.
class CountingSink : public NotifySink {
 public:
  void StatusLine(const std::string& text) override { bytes += text.size(); }
  int Box(const std::string&, const std::string&, unsigned) override { return 1; }
  void Balloon(const std::string&, const std::string&, unsigned, BalloonIcon) override {}
  size_t bytes = 0;
};

}  // namespace

int main() {
  SetFilterSettings(EveryFilterOn());
  static char buffer[kDispatchRecordMax + 1];
  const size_t length = sizeof kRecord - 1;

  const double copy = RecordsPerSecond([&] {
    memcpy(buffer, kRecord, length + 1);
    KeepAlive(buffer);
  });

  memcpy(buffer, kRecord, length + 1);
  ApplyFilters(buffer, sizeof buffer, kSlot);
  std::printf("filtered_record: \"%s\"\n", std::string(buffer, strcspn(buffer, "\r\n")).c_str());

  const auto filter = [&] {
    memcpy(buffer, kRecord, length + 1);
    ApplyFilters(buffer, sizeof buffer, kSlot);
    KeepAlive(buffer);
  };
  const double chain = RecordsPerSecond(filter);

  constexpr long kCounted = 100000;
  const long before = g_allocations.load();
  for (long i = 0; i < kCounted; ++i) filter();
  const double allocations = static_cast<double>(g_allocations.load() - before) / kCounted;

  // The same with a sink attached: StatusLog then copies each of the record's ten
  // lines into a string for the sink, which is the status log's cost, not the chain's.
  CountingSink sink;
  SetNotifySink(&sink);
  const double with_sink = RecordsPerSecond(filter);
  const long sink_before = g_allocations.load();
  for (long i = 0; i < kCounted; ++i) filter();
  const double sink_allocations =
      static_cast<double>(g_allocations.load() - sink_before) / kCounted;
  SetNotifySink(nullptr);

  std::printf("plain_copy_40B: %.0f records/s\n", copy);
  std::printf("filter_chain_40B_all_on: %.0f records/s (plain copy %.0f records/s, ratio %.5f)\n",
              chain, copy, chain / copy);
  std::printf("filter_chain_40B_all_on_time: %.2f us/record (plain copy %.4f us/record)\n",
              1e6 / chain, 1e6 / copy);
  std::printf("filter_chain_40B_all_on_allocations: %.3f per record (operator new calls)\n",
              allocations);
  std::printf("filter_chain_40B_all_on_with_sink: %.0f records/s, %.3f allocations per record "
              "(a sink that takes every status line; the copies are StatusLog's)\n",
              with_sink, sink_allocations);
  std::printf("filter_chain_goal: %.0f records/s (%s)\n", kGoal,
              chain >= kGoal ? "met" : "not met");
  return 0;
}

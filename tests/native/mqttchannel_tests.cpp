// The network output's channel: delivered records of the listed ports go into the outbox,
// a read's records together, each with its port, its bytes as the log file has them, the
// time and the local offset; a refusing outbox is reported once per streak.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/portrecord.h"
#include "mqtt/channel.h"
#include "mqtt/outbox.h"
#include "native/testkit.h"

namespace {

// Wall-clock milliseconds since the Unix epoch, the scale of OutboxRecord::time_ms; the timing
// test brackets the stored time between two of these readings.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The C library's own answer, from the field glibc fills in.
int CLibraryOffsetMinutes(long long t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm local {};
  localtime_r(&tt, &local);
  // tm_gmtoff is seconds east of UTC, so dividing by 60 gives minutes: under NPT-5:45 it is 20700
  // s, which gives 345.
  return static_cast<int>(local.tm_gmtoff / 60);
}

// TZ for the whole process while it lives; the zone the tests ran under comes back after.
class Zone {
 public:
  // Any earlier TZ is saved before it is overwritten, and tzset makes the C library read the
  // variable again so that localtime_r follows the new zone. TZ belongs to the whole process, so
  // threads started while a Zone lives see it too.
  explicit Zone(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Puts back the saved value, or removes TZ when none was set, then calls tzset again so that
  // later tests run under the zone they started with.
  ~Zone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // Copies are refused because each copy would restore TZ again when it is destroyed.
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;

 private:
  // Empty when TZ was unset, which tells the destructor to unset it rather than set it to some
  // value.
  std::optional<std::string> old_;
};

class MqttChannelTest : public ::testing::Test {
 protected:
  // Each test gets a fresh outbox file in its own temporary folder, and by default every port is
  // kept ("*").
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(outbox.Open(path, &error)) << error;
    Configure("*");
  }
  // Gives the channel a default configuration in place of one whose outbox and callbacks point
  // into this fixture, which is about to be destroyed.
  void TearDown() override { ConfigureMqttChannel({}); }

  // The callbacks only count: wake increments the atomic wakes, and append_failed records (error
  // text, record count) under failures_mutex because reader threads can call it.
  void Configure(const std::string& ports, bool enabled = true, bool with_outbox = true) {
    MqttChannelConfig config;
    config.enabled = enabled;
    config.ports = ports;
    config.outbox = with_outbox ? &outbox : nullptr;
    config.wake = [this] { ++wakes; };
    config.append_failed = [this](const std::string& error, int records) {
      std::lock_guard<std::mutex> lock(failures_mutex);
      failures.push_back({error, records});
    };
    ConfigureMqttChannel(config);
  }

  // A negative length passes the whole text. A smaller length passes only a prefix, so "abcdef"
  // with 3 reaches the channel as "abc". record.text points into the caller's string, which must
  // live until the call returns.
  static void Deliver(int slot, const std::string& text, int length = -1) {
    DeliveredRecord record;
    record.slot = slot;
    record.text = text.c_str();
    record.length = length < 0 ? static_cast<int>(text.size()) : length;
    record.read_mode = 1;
    MqttOutputChannel().Deliver(record);
  }

  // Wraps the records in one read, BurstBegin then BurstEnd, so the channel keeps them and appends
  // them together when the read ends.
  static void Burst(const std::vector<std::pair<int, std::string>>& records) {
    MqttOutputChannel().BurstBegin();
    for (const auto& [slot, text] : records) Deliver(slot, text);
    MqttOutputChannel().BurstEnd();
  }

  // Fetches from 0 with SIZE_MAX as the limit, so the whole outbox is read back in its stored
  // order; the order checks below rely on that order.
  std::vector<OutboxRecord> All() {
    std::vector<OutboxRecord> records;
    std::string error;
    EXPECT_TRUE(outbox.Fetch(0, SIZE_MAX, &records, &error)) << error;
    return records;
  }

  // Empties the outbox so that each case or pass counts only its own records.
  void RemoveAll() {
    std::vector<int64_t> ids;
    for (const OutboxRecord& r : All()) ids.push_back(r.id);
    std::string error;
    ASSERT_TRUE(outbox.Remove(ids, &error)) << error;
  }

  static std::vector<std::string> DataOf(const std::vector<OutboxRecord>& records) {
    std::vector<std::string> data;
    for (const OutboxRecord& r : records) data.push_back(r.data);
    return data;
  }

  TempDir dir;
  // Members are initialized in declaration order, so dir exists before its File call forms this
  // path.
  std::string path = dir.File("outbox.db");
  Outbox outbox;
  std::atomic<int> wakes{0};
  std::mutex failures_mutex;
  std::vector<std::pair<std::string, int>> failures;
};

TEST_F(MqttChannelTest, ReadsRecordsAreAppendedTogetherAtItsEnd) {
  for (int burst = 1; burst <= 2; ++burst) {
    SCOPED_TRACE("burst " + std::to_string(burst));
    const std::string n = std::to_string(burst);
    MqttOutputChannel().BurstBegin();
    Deliver(5, "a" + n);
    Deliver(5, "b" + n);
    Deliver(kFirstKbdSlot, "c" + n);
    // Until BurstEnd the outbox holds only earlier reads: in burst 2 there are 3 records before
    // the end and 6 after it.
    EXPECT_EQ(outbox.Count(), (burst - 1) * 3);
    EXPECT_EQ(wakes, burst - 1);
    MqttOutputChannel().BurstEnd();
    EXPECT_EQ(outbox.Count(), burst * 3);
    EXPECT_EQ(wakes, burst);
  }
  MqttOutputChannel().BurstBegin();
  MqttOutputChannel().BurstEnd();
  EXPECT_EQ(wakes, 2);  // a read with nothing kept wakes nobody

  const std::vector<OutboxRecord> stored = All();
  EXPECT_EQ(DataOf(stored), (std::vector<std::string>{"a1", "b1", "c1", "a2", "b2", "c2"}));
  const int slots[] = {5, 5, kFirstKbdSlot, 5, 5, kFirstKbdSlot};
  const char* const ports[] = {"COM5", "COM5", "KBD1", "COM5", "COM5", "KBD1"};
  // Sequence numbers count per port across reads: COM5 gets 1 to 4 over the two reads, and KBD1
  // gets 1 and 2.
  const int64_t seqs[] = {1, 2, 1, 3, 4, 2};
  ASSERT_EQ(stored.size(), 6u);
  for (size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(stored[i].slot, slots[i]) << i;
    EXPECT_EQ(stored[i].port, ports[i]) << i;
    EXPECT_EQ(stored[i].seq, seqs[i]) << i;
  }
  EXPECT_TRUE(failures.empty());
}

// Outside a read, each delivered record is appended and wakes the sender by itself.
TEST_F(MqttChannelTest, RecordOutsideAReadIsAppendedAtOnce) {
  Deliver(kFirstKbdSlot, "scan 1");
  EXPECT_EQ(outbox.Count(), 1);
  EXPECT_EQ(wakes, 1);
  Deliver(kLastSlot, "scan 2");
  EXPECT_EQ(outbox.Count(), 2);
  EXPECT_EQ(wakes, 2);
  const std::vector<OutboxRecord> stored = All();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].port, "KBD1");
  EXPECT_EQ(stored[0].data, "scan 1");
  EXPECT_EQ(stored[1].slot, kLastSlot);
  EXPECT_EQ(stored[1].port, "KBD98");

  // A read of another port under way on this thread does not hold a later one back.
  MqttOutputChannel().BurstBegin();
  // Once BurstEnd returns, this thread is outside a read again, so the record below is appended at
  // once and the count reaches 3.
  MqttOutputChannel().BurstEnd();
  Deliver(1, "after");
  EXPECT_EQ(outbox.Count(), 3);
}

TEST_F(MqttChannelTest, OnlyListedPortsOfAnEnabledConfigurationAreKept) {
  // Slots 0 and kLastSlot + 1 lie outside the range, and no case keeps them, not even "*".
  const int offered[] = {0, 1, 5, 6, 256, kFirstKbdSlot, kFirstKbdSlot + 1, kLastSlot, kLastSlot + 1};
  struct Case {
    const char* name;
    const char* ports;
    bool enabled;
    bool with_outbox;
    std::set<int> kept;
  } cases[] = {
      {"every port", "*", true, true, {1, 5, 6, 256, kFirstKbdSlot, kFirstKbdSlot + 1, kLastSlot}},
      {"two ports", " com5 ; KBD1", true, true, {5, kFirstKbdSlot}},
      {"by number", "6,256", true, true, {6, 256}},
      {"no port", "", true, true, {}},
      {"switched off", "*", false, true, {}},
      {"no outbox", "*", true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(c.ports, c.enabled, c.with_outbox);
    // Every case runs both inside and outside a read, so the two delivery paths must filter in the
    // same way.
    for (bool in_read : {true, false}) {
      SCOPED_TRACE(in_read ? "in a read" : "outside a read");
      RemoveAll();
      if (in_read) MqttOutputChannel().BurstBegin();
      for (int slot : offered) Deliver(slot, "r" + std::to_string(slot));
      if (in_read) MqttOutputChannel().BurstEnd();
      std::set<int> kept;
      for (const OutboxRecord& r : All()) {
        kept.insert(r.slot);
        EXPECT_EQ(r.port, GetDeviceDisplayName(r.slot));
        EXPECT_EQ(r.data, "r" + std::to_string(r.slot));
      }
      EXPECT_EQ(kept, c.kept);
      // The size matches the set, so no slot was stored twice.
      EXPECT_EQ(All().size(), c.kept.size());
    }
  }
  EXPECT_TRUE(failures.empty());
}

TEST_F(MqttChannelTest, ZeroTokensAreStoredAsZeroBytes) {
  struct Case {
    std::string text;
    int length;  // -1: the whole text
    std::string stored;
  } cases[] = {
      {"A{NUL}B", -1, std::string("A\0B", 3)},
      {"{0}{0}", -1, std::string("\0\0", 2)},
      {"x{nul}y{Nul}", -1, std::string("x\0y\0", 4)},
      {"{00}{N}{}{NULL}", -1, "{00}{N}{}{NULL}"},
      {"\x01\xFF\r\n\t", -1, "\x01\xFF\r\n\t"},
      {"abcdef", 3, "abc"},
      {"ab{NUL}", 5, "ab{NU"},
  };
  // {NUL} in any case and {0} each become one zero byte, while lookalikes such as {00} or {NULL}
  // stay as text. The length cuts first: "ab{NUL}" with 5 keeps "ab{NU", and the broken token
  // stays as text.
  for (bool in_read : {true, false}) {
    RemoveAll();
    if (in_read) MqttOutputChannel().BurstBegin();
    for (const Case& c : cases) Deliver(3, c.text, c.length);
    if (in_read) MqttOutputChannel().BurstEnd();
    const std::vector<OutboxRecord> stored = All();
    ASSERT_EQ(stored.size(), std::size(cases));
    for (size_t i = 0; i < stored.size(); ++i)
      EXPECT_EQ(stored[i].data, cases[i].stored) << Shown(cases[i].text) << " gave " << Shown(stored[i].data);
  }
}

TEST_F(MqttChannelTest, RecordCarriesTheTimeAndTheLocalOffset) {
  // The offsets include ones that are not whole hours, 345 and -210/-150, and a zone with summer
  // time.
  for (const char* tz : {"NPT-5:45", "NST3:30NDT,M3.2.0,M11.1.0", "UTC0"}) {
    SCOPED_TRACE(tz);
    RemoveAll();
    Zone zone(tz);
    int64_t before = 0, after = 0;
    // Threads of their own: the offset is kept per thread, and this one's is of another zone.
    std::thread([&] {
      before = NowMs();
      Burst({{7, "timed"}});
      after = NowMs();
    }).join();
    const std::vector<OutboxRecord> stored = All();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_GE(stored[0].time_ms, before);
    EXPECT_LE(stored[0].time_ms, after);
    int offset = 0;
    // The offset is taken on a new thread so that the function's per-thread cache starts empty
    // under this zone.
    std::thread([&] { offset = LocalOffsetMinutes(stored[0].time_ms / 1000); }).join();
    EXPECT_EQ(stored[0].offset_min, offset);
    EXPECT_EQ(stored[0].offset_min, CLibraryOffsetMinutes(stored[0].time_ms / 1000));
  }
}

TEST_F(MqttChannelTest, RefusedAppendsAreReportedOncePerStreak) {
  Burst({{1, "kept 1"}});  // also ends any streak an earlier test left
  EXPECT_EQ(wakes, 1);

  outbox.Close();
  // From here the outbox is closed, so every append fails until it is opened again; these four
  // calls form one streak.
  Burst({{1, "lost 1"}, {2, "lost 2"}});
  Burst({{1, "lost 3"}});
  Deliver(kFirstKbdSlot, "lost 4");
  Burst({{1, "lost 5"}});
  {
    std::lock_guard<std::mutex> lock(failures_mutex);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_FALSE(failures[0].first.empty());
    // The reported count is that of the streak's first refused read (lost 1 and lost 2), not of
    // all five lost records.
    EXPECT_EQ(failures[0].second, 2);
  }
  // A refused append wakes nobody.
  EXPECT_EQ(wakes, 1);

  std::string error;
  ASSERT_TRUE(outbox.Open(path, &error)) << error;
  // A successful append ends the streak, wakes once, and reports nothing.
  Burst({{1, "kept 2"}});
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(failures.size(), 1u);

  outbox.Close();
  Burst({{1, "lost 6"}, {2, "lost 7"}, {3, "lost 8"}});
  Burst({{1, "lost 9"}});
  {
    std::lock_guard<std::mutex> lock(failures_mutex);
    ASSERT_EQ(failures.size(), 2u);
    // The new streak is reported again, with the count of its first read, lost 6 to lost 8.
    EXPECT_EQ(failures[1].second, 3);
  }
  EXPECT_EQ(wakes, 2);

  ASSERT_TRUE(outbox.Open(path, &error)) << error;
  // Records lost while the outbox was closed never appear later.
  EXPECT_EQ(DataOf(All()), (std::vector<std::string>{"kept 1", "kept 2"}));
}

TEST_F(MqttChannelTest, ReadsOnTwoThreadsAtOnceKeepTheirRecordsApart) {
  constexpr int kBursts = 40;
  constexpr int kPerBurst = 3;
  const int slot_of[] = {3, 4};
  // In step, the readers take turns call by call, so their reads always overlap; free,
  // they run as the scheduler lets them.
  for (bool in_step : {true, false}) {
    SCOPED_TRACE(in_step ? "in step" : "free");
    RemoveAll();
    wakes = 0;
    std::mutex turn_mutex;
    std::condition_variable turn_changed;
    int turn = 0;
    std::atomic<bool> go{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t) {
      readers.emplace_back([&, t] {
        auto step = [&](const std::function<void()>& call) {
          // When the threads are not in step, each call runs as soon as the thread reaches it.
          if (!in_step) return call();
          std::unique_lock<std::mutex> lock(turn_mutex);
          // Even turns belong to thread 0 and odd turns to thread 1, so each thread's BurstBegin
          // is followed by the other's before either read ends.
          turn_changed.wait(lock, [&] { return turn % 2 == t; });
          call();
          ++turn;
          turn_changed.notify_all();
        };
        while (!go) std::this_thread::yield();
        for (int b = 0; b < kBursts; ++b) {
          step([] { MqttOutputChannel().BurstBegin(); });
          for (int r = 0; r < kPerBurst; ++r)
            step([&] { Deliver(slot_of[t], std::to_string(t) + ":" + std::to_string(b) + ":" + std::to_string(r)); });
          step([] { MqttOutputChannel().BurstEnd(); });
        }
      });
    }
    go = true;
    for (std::thread& reader : readers) reader.join();

    const std::vector<OutboxRecord> stored = All();
    ASSERT_EQ(stored.size(), static_cast<size_t>(2 * kBursts * kPerBurst));
    int next_burst[2] = {0, 0};
    // RemoveAll does not reset sequence numbers, so in the free pass each port continues after the
    // 40 * 3 = 120 records of the in-step pass and starts at 121.
    int64_t next_seq[2] = {1 + (in_step ? 0 : kBursts * kPerBurst), 1 + (in_step ? 0 : kBursts * kPerBurst)};
    // A read's records are appended together, so they sit in runs of kPerBurst; the first
    // character of the data names the thread.
    for (size_t i = 0; i < stored.size(); i += kPerBurst) {
      const int t = stored[i].data[0] - '0';
      ASSERT_TRUE(t == 0 || t == 1) << stored[i].data;
      for (int r = 0; r < kPerBurst; ++r) {
        const OutboxRecord& rec = stored[i + r];
        ASSERT_EQ(rec.data, std::to_string(t) + ":" + std::to_string(next_burst[t]) + ":" + std::to_string(r));
        EXPECT_EQ(rec.slot, slot_of[t]);
        EXPECT_EQ(rec.seq, next_seq[t]++);
      }
      ++next_burst[t];
    }
    EXPECT_EQ(next_burst[0], kBursts);
    EXPECT_EQ(next_burst[1], kBursts);
    // One wake for each read: 2 threads * 40 reads = 80.
    EXPECT_EQ(wakes, 2 * kBursts);
  }
  EXPECT_TRUE(failures.empty());
}

TEST(LocalOffsetMinutes, AgreesWithTheCLibrary) {
  // 1969-12-31 23:58:20, 2025-12-31 23:30, 2026-01-01 01:00, 2026-01-15 12:00,
  // 2026-03-08 05:29:30 and 05:30:30 (NST to NDT), 2026-03-29 00:59:30 and 01:00:30
  // (CET to CEST), 2026-07-01 12:00 and 22:00, all UTC: a thread's first instants are
  // before 1970, where a minute's number can look like the cache's "nothing yet".
  const std::vector<long long> year = {-100,       1767223800, 1767229200, 1768478400, 1772947770,
                                       1772947830, 1774745970, 1774746030, 1782907200, 1782943200};
  struct Case {
    const char* tz;
    std::vector<long long> instants;  // in this order, on one thread
    std::vector<int> offsets;         // at each instant, as the zone's rules give it
  } cases[] = {
      {"UTC0", year, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"CET-1CEST,M3.5.0,M10.5.0/3", year, {60, 60, 60, 60, 60, 60, 60, 120, 120, 120}},
      // The first instant in the last minute before 1970.
      {"CET-1CEST,M3.5.0,M10.5.0/3", {-30, 1774745970, 1774746030, 1782943200}, {60, 60, 120, 120}},
      {"NPT-5:45", year, {345, 345, 345, 345, 345, 345, 345, 345, 345, 345}},
      {"NST3:30NDT,M3.2.0,M11.1.0", year, {-210, -210, -210, -210, -210, -150, -150, -150, -150, -150}},
      // Summer time from 1970-01-01 00:00 UTC: 30 s before and after are minutes apart.
      {"XST0XDT,J1/0,J200", {-30, 30, -90}, {0, 60, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    Zone zone(c.tz);
    std::vector<int> got, c_library;
    // A fresh thread: the function keeps the last minute's offset per thread.
    std::thread([&] {
      // The instants run in the given order on one thread, so each may find the minute cached by
      // the one before. In the XST case, -30, 30 and -90 cross the change at 0 in both directions
      // and must give 0, 60 and 0.
      for (long long t : c.instants) {
        got.push_back(LocalOffsetMinutes(t));
        c_library.push_back(CLibraryOffsetMinutes(t));
      }
    }).join();
    // The first check proves the zone strings mean the expected offsets; the second checks that
    // the function matches the C library.
    EXPECT_EQ(c_library, c.offsets);
    EXPECT_EQ(got, c_library);
  }
}

}  // namespace

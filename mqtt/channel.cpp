#include "mqtt/channel.h"

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "core/portrecord.h"
#include "mqtt/outbox.h"
#include "mqtt/settings.h"
#include "pipeline/placeholders.h"

namespace {

struct Config {
  MqttChannelConfig settings;
  std::array<bool, kLastSlot + 1> listed{};
};

std::mutex g_config_mutex;
std::shared_ptr<const Config> g_config;
std::atomic<bool> g_append_failing{false};

std::shared_ptr<const Config> CurrentConfig() {
  std::lock_guard<std::mutex> lock(g_config_mutex);
  return g_config;
}

// The records of the read under way on this thread, appended together at its end.
struct Burst {
  bool open = false;
  std::shared_ptr<const Config> config;
  std::vector<OutboxRecord> records;
};
thread_local Burst t_burst;

void Flush(Burst& burst) {
  if (burst.records.empty()) return;
  const Config& config = *burst.config;
  std::string error;
  if (config.settings.outbox->Append(&burst.records, &error)) {
    g_append_failing = false;
    if (config.settings.wake) config.settings.wake();
  } else if (!g_append_failing.exchange(true) && config.settings.append_failed) {
    config.settings.append_failed(error, static_cast<int>(burst.records.size()));
  }
  burst.records.clear();
}

class ToBroker final : public Channel {
 public:
  void Deliver(const DeliveredRecord& record) override {
    Burst& burst = t_burst;
    std::shared_ptr<const Config> config = burst.open && burst.config ? burst.config : CurrentConfig();
    if (!config || !config->settings.enabled || !config->settings.outbox) return;
    if (!IsValidSlot(record.slot) || !config->listed[record.slot]) return;

    OutboxRecord r;
    r.slot = record.slot;
    r.port = GetDeviceDisplayName(record.slot);
    const auto now = std::chrono::system_clock::now();
    r.time_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    r.offset_min = LocalOffsetMinutes(r.time_ms / 1000);
    // The zero tokens are the device's zero bytes, as the log file has them.
    r.data.assign(record.text, static_cast<size_t>(record.length));
    if (!r.data.empty()) r.data.resize(static_cast<size_t>(ExpandZeroTokens(&r.data[0], record.length)));

    if (!burst.open) {
      // A record outside a read (a keyboard device's) is appended on its own.
      Burst single;
      single.config = config;
      single.records.push_back(std::move(r));
      Flush(single);
      return;
    }
    if (!burst.config) burst.config = config;
    burst.records.push_back(std::move(r));
  }

  void BurstBegin() override {
    t_burst.open = true;
    t_burst.config.reset();
  }

  void BurstEnd() override {
    Burst& burst = t_burst;
    if (burst.config) Flush(burst);
    burst.records.clear();
    burst.config.reset();
    burst.open = false;
  }
};
ToBroker g_channel;

}  // namespace

void ConfigureMqttChannel(MqttChannelConfig settings) {
  auto config = std::make_shared<Config>();
  for (int slot = kFirstComSlot; slot <= kLastSlot; ++slot)
    config->listed[slot] = MqttPortListed(settings.ports, slot);
  config->settings = std::move(settings);
  std::lock_guard<std::mutex> lock(g_config_mutex);
  g_config = std::move(config);
}

Channel& MqttOutputChannel() { return g_channel; }

int LocalOffsetMinutes(long long t) {
  // The offset changes at most at a daylight-saving switch: each thread keeps its last.
  // No real minute is LLONG_MIN: -1 is 1969-12-31 23:59 and must be worked out.
  thread_local long long cached_minute = LLONG_MIN;
  thread_local int cached_offset = 0;
  const long long minute = t / 60 - (t % 60 < 0 ? 1 : 0);  // the minute t falls in, before 1970 too
  if (minute == cached_minute) return cached_offset;
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm local{}, utc{};
#ifdef _WIN32
  localtime_s(&local, &tt);
  gmtime_s(&utc, &tt);
#else
  localtime_r(&tt, &local);
  gmtime_r(&tt, &utc);
#endif
  int days = local.tm_yday - utc.tm_yday;
  if (local.tm_year != utc.tm_year) days = local.tm_year > utc.tm_year ? 1 : -1;
  cached_offset = days * 1440 + (local.tm_hour - utc.tm_hour) * 60 + (local.tm_min - utc.tm_min);
  cached_minute = minute;
  return cached_offset;
}

#include "pipeline/dispatch.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/globals.h"
#include "core/notify.h"
#include "core/text.h"
#include "errors/errorlist.h"
#include "pipeline/channel.h"
#include "pipeline/filters.h"
#include "pipeline/placeholders.h"
#include "serial/porttable.h"
#include "store/settings.h"

std::atomic<int> terminal_log_open{0};

namespace {

// The pipeline lock: one record at a time, whatever slot it comes from. The hooks
// are swapped under it too, so a record never sees half an installation.
std::mutex g_pipeline_lock;
RecordObserver g_observer;
GoodReadBeep g_beep;

// Registered at start, before any reader runs; a burst reads the list without the
// pipeline lock, so it only ever grows.
constexpr size_t kMaxChannels = 16;
std::array<std::atomic<Channel*>, kMaxChannels> g_channels{};
std::atomic<size_t> g_channel_count{0};

template <typename Call>
void ForEachChannel(Call call) {
  const size_t count = g_channel_count.load(std::memory_order_acquire);
  for (size_t i = 0; i < count; ++i)
    if (Channel* channel = g_channels[i].load(std::memory_order_acquire)) call(*channel);
}

// The record being dispatched on this thread: the reader's bytes, then the filtered text.
thread_local char t_working[kDispatchRecordMax + 1];

void Beep() {
  if (g_program_settings.beep_on_good_read == 1 && g_beep) g_beep();
}

}  // namespace

void RegisterChannel(Channel* channel) {
  if (!channel) return;
  std::lock_guard<std::mutex> lock(g_pipeline_lock);
  const size_t count = g_channel_count.load();
  for (size_t i = 0; i < count; ++i)
    if (g_channels[i].load() == channel) return;
  if (count == kMaxChannels) return;
  g_channels[count].store(channel, std::memory_order_release);
  g_channel_count.store(count + 1, std::memory_order_release);
}

void SetRecordObserver(RecordObserver observer) {
  std::lock_guard<std::mutex> lock(g_pipeline_lock);
  g_observer = std::move(observer);
}

void SetGoodReadBeep(GoodReadBeep beep) {
  std::lock_guard<std::mutex> lock(g_pipeline_lock);
  g_beep = std::move(beep);
}

void DispatchBurstBegin() {
  ForEachChannel([](Channel& c) { c.BurstBegin(); });
}

void DispatchBurstEnd() {
  ForEachChannel([](Channel& c) { c.BurstEnd(); });
}

void DispatchIdle() {
  ForEachChannel([](Channel& c) { c.Idle(); });
}

std::string_view DispatchBlock(int slot, const char* text, int length) {
  if (!text || length < 0) return {};
  try {
    std::lock_guard<std::mutex> lock(g_pipeline_lock);
    if (g_observer) g_observer(slot, text, length);
    if (!IsValidSlot(slot)) return {};

    if (length > kDispatchRecordMax) {
      StatusLog(kTooBigDataBlock);
      length = kDispatchRecordMax;
    }
    Port& port = PortTable[slot];
    if (port.active != 1 || exit_flag) return {};

    // A record that starts with a zero byte is as empty as one of length 0: it must
    // neither count as a duplicate of an empty previous record nor be delivered.
    const size_t raw_length = strnlen(text, length);
    if (raw_length == 0) return {};
    char* const record = t_working;
    memcpy(record, text, raw_length);
    record[raw_length] = '\0';

    const std::string label = GetDeviceDisplayName(slot);
    if (DuplicateSuppressionOn() && strcmp(record, port.previous_record) == 0) {
      if (terminal_log_open) {
        char line[256];
        snprintf(line, sizeof line, kDuplicateInputFormat, label.c_str());
        StatusLog(line);
      }
      Beep();
      return {};
    }
    memcpy(port.previous_record, record, raw_length + 1);
    ForEachChannel([&](Channel& c) { c.Raw(slot, record); });

    ApplyFilters(record, sizeof t_working, slot);
    if (record[0] == '\0') {
      char line[256];
      snprintf(line, sizeof line, kAllFilteredOutFormat, label.c_str());
      StatusLog(line);
      return {};
    }

    // Only the data is rendered: in a hexadecimal or decimal view the label must stay
    // readable.
    const std::string echo =
        label + "> " + RenderDataForLog(record, g_program_settings.char_translation);
    StatusLog(echo.c_str());

    ++PortTable[slot].record_counter;
    ++records_total;

    DeliveredRecord delivered;
    delivered.slot = slot;
    delivered.text = record;
    delivered.length = static_cast<int>(strnlen(record, kDispatchRecordMax));
    delivered.read_mode = read_mode_global;
    // A record caught by shutdown while it was being filtered goes nowhere.
    if (!exit_flag) ForEachChannel([&](Channel& c) { c.Deliver(delivered); });
    Beep();
    return std::string_view(record, delivered.length);
  } catch (...) {
    ReportCaught("DispatchBlock");
  }
  return {};
}

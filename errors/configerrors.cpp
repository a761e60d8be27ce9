/*
 * Keeps the latest configuration errors in a fixed ring of text slots under one mutex, overwriting
 * the oldest once the ring is full. AddConfigError writes a slot and advances the cursor.
 * ReplayConfigErrors sends the kept errors to the status log oldest first, then calls the
 * installed pump hook for about a second. ClearConfigErrors empties the ring.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/notify.h"
#include "errors/errorlist.h"

namespace {
std::mutex g_ring_mutex;
char g_ring[kConfigErrorSlots][kConfigErrorSize];
uint8_t g_next = 0;  // the slot the next error goes to: the oldest once the ring is full
std::atomic<ErrorHook> g_pump{nullptr};

constexpr int kReplayPumpRounds = 100;
constexpr auto kReplayPumpPause = std::chrono::milliseconds(10);
}  // namespace

void AddConfigError(const char* text, const char* source) {
  std::lock_guard<std::mutex> lock(g_ring_mutex);
  char* slot = g_ring[g_next];
  // Without a source the slot still starts empty: a reused slot must not keep the
  // text of the error it held 31 errors ago.
  if (source)
    snprintf(slot, kConfigErrorSize, "Error on %s: ", source);
  else
    slot[0] = '\0';
  const size_t used = strlen(slot);
  const size_t room = kConfigErrorSize - 1 - used;
  // The text is cut to kConfigErrorTextMax and to the room left after the prefix. With no source
  // and a null or empty text the slot stays empty, so listing and replay skip it.
  const size_t add = std::min({text ? strlen(text) : 0, size_t(kConfigErrorTextMax), room});
  if (add) memcpy(slot + used, text, add);
  slot[used + add] = '\0';
  g_next = g_next == kConfigErrorSlots - 1 ? 0 : g_next + 1;
}

std::vector<std::string> ConfigErrorSlots() {
  std::lock_guard<std::mutex> lock(g_ring_mutex);
  std::vector<std::string> slots;
  // Slots come in storage order, not age order, and empty slots are left out.
  for (const auto& slot : g_ring)
    if (slot[0]) slots.emplace_back(slot);
  return slots;
}

void ReplayConfigErrors() {
  std::vector<std::string> oldest_first;
  {
    std::lock_guard<std::mutex> lock(g_ring_mutex);
    for (int i = 0; i < kConfigErrorSlots; ++i) {
      const char* slot = g_ring[(g_next + i) % kConfigErrorSlots];
      if (slot[0]) oldest_first.emplace_back(slot);
    }
  }
  for (const auto& text : oldest_first) StatusLog(text.c_str());
  if (ErrorHook pump = g_pump.load()) {
    for (int round = 0; round < kReplayPumpRounds; ++round) {
      pump();
      std::this_thread::sleep_for(kReplayPumpPause);
    }
  }
}

void ClearConfigErrors() {
  std::lock_guard<std::mutex> lock(g_ring_mutex);
  memset(g_ring, 0, sizeof g_ring);
  g_next = 0;
}

void SetMessagePumpHook(ErrorHook hook) { g_pump.store(hook); }

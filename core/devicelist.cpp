/*
 * Keeps the process-wide keyboard device list behind one mutex. Readers get a copy from
 * KeyboardDevicesSnapshot; writers replace the list whole, update or append an entry by raw name,
 * or clear a handle. Put and Forget never remove or reorder entries, so an index they return stays
 * valid until the list is replaced.
 */
#include "core/devicelist.h"

namespace {
std::mutex g_mutex;
std::vector<KeyboardDevice> g_devices;
}  // namespace

std::vector<KeyboardDevice> KeyboardDevicesSnapshot() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_devices;
}

void SetKeyboardDevices(std::vector<KeyboardDevice> devices) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_devices = std::move(devices);
}

int PutKeyboardDevice(KeyboardDevice device, bool* added) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (size_t i = 0; i < g_devices.size(); ++i) {
    // Entries are matched by exact raw_name, and the first equal one is overwritten in place.
    if (g_devices[i].raw_name != device.raw_name) continue;
    g_devices[i] = std::move(device);
    if (added) *added = false;
    return static_cast<int>(i);
  }
  g_devices.push_back(std::move(device));
  if (added) *added = true;
  return static_cast<int>(g_devices.size() - 1);
}

int ForgetKeyboardHandle(uintptr_t handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (size_t i = 0; i < g_devices.size(); ++i) {
    // A zero handle never matches, so forgetting 0 returns -1 even when handle-less entries exist.
    if (!handle || g_devices[i].handle != handle) continue;
    g_devices[i].handle = 0;
    return static_cast<int>(i);
  }
  return -1;
}

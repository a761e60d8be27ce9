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

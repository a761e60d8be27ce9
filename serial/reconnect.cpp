#include "serial/reconnect.h"

#include <algorithm>

#include "core/portrecord.h"

std::string PortLostText(int slot) {
  const std::string name = GetDeviceDisplayName(slot);
  return name + ": the device went away. The port opens again when " + name + " returns.";
}

std::string PortBackText(int slot) {
  return GetDeviceDisplayName(slot) + ": the device is back. The port is open again.";
}

bool PortReconnector::DeviceLost(int slot) {
  if (Waiting(slot) || hooks_.remembered(slot) == Remembered::kNo) return false;
  waiting_.push_back(slot);
  hooks_.status(PortLostText(slot));
  return true;
}

bool PortReconnector::Retry() {
  if (retrying_) return !waiting_.empty();
  retrying_ = true;
  // A copy: opening a port pumps messages, and a device change met there may come back
  // into this list.
  const std::vector<int> slots = waiting_;
  for (int slot : slots) {
    if (!Waiting(slot)) continue;
    const Remembered remembered = hooks_.remembered(slot);
    if (remembered == Remembered::kUnknown) continue;  // asked again on the next retry
    bool done = remembered == Remembered::kNo || hooks_.active(slot);
    if (!done && hooks_.device_present(slot)) {
      // The open reports its own failure; the slot stops waiting either way, or a
      // device that cannot be configured would bring the same box every few seconds.
      done = true;
      if (hooks_.open(slot)) hooks_.status(PortBackText(slot));
    }
    if (done) waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), slot), waiting_.end());
  }
  retrying_ = false;
  return !waiting_.empty();
}

bool PortReconnector::Waiting(int slot) const {
  return std::find(waiting_.begin(), waiting_.end(), slot) != waiting_.end();
}

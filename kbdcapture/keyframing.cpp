#include "kbdcapture/keyframing.h"

namespace {
// Virtual-key codes of the keys whose state a device keeps for itself.
constexpr unsigned kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12, kVkCapital = 0x14;
constexpr unsigned kVkLShift = 0xA0, kVkRShift = 0xA1, kVkLControl = 0xA2, kVkRControl = 0xA3,
                   kVkLMenu = 0xA4, kVkRMenu = 0xA5;
constexpr unsigned char kDown = 0x80, kToggled = 0x01;
// Finished records a device may hold while the dispatch does not take them.
constexpr size_t kFinishedQueueMax = 256;
}  // namespace

void KeyFraming::Add(uintptr_t device, int slot, const std::string& terminator, int quiet_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (devices_.count(device)) return;
  Device& d = devices_[device];
  d.slot = slot;
  d.terminator = terminator;
  d.quiet_ms = quiet_ms > 0 ? quiet_ms : 0;
}

bool KeyFraming::Remove(uintptr_t device) {
  std::lock_guard<std::mutex> lock(mutex_);
  return devices_.erase(device) > 0;
}


KeyFraming::Device* KeyFraming::BySlot(int slot) {
  for (auto& entry : devices_)
    if (entry.second.slot == slot) return &entry.second;
  return nullptr;
}

void KeyFraming::TrackModifiers(Device& d, const CapturedKey& key) {
  // Caps Lock toggles on its press, as on a keyboard of its own.
  if (key.vk == kVkCapital && key.down && !(d.state[kVkCapital] & kDown))
    d.state[kVkCapital] ^= kToggled;
  if (key.down)
    d.state[key.vk] |= kDown;
  else
    d.state[key.vk] &= static_cast<unsigned char>(~kDown);
  // Either side's key holds the shift state, whichever code the device reported.
  struct Sides {
    unsigned any, left, right;
  };
  for (const Sides& m : {Sides{kVkShift, kVkLShift, kVkRShift}, Sides{kVkControl, kVkLControl, kVkRControl},
                         Sides{kVkMenu, kVkLMenu, kVkRMenu}}) {
    if (key.vk != m.left && key.vk != m.right) continue;
    const bool held = ((d.state[m.left] | d.state[m.right]) & kDown) != 0;
    d.state[m.any] = held ? kDown : 0;
  }
}

void KeyFraming::Finish(Device& d) {
  if (d.keys.empty()) return;
  // A dispatch that stopped taking records must not make the capture grow memory.
  if (d.finished.size() >= kFinishedQueueMax) d.finished.pop_front();
  d.finished.push_back(std::move(d.keys));
  d.keys.clear();
}

KeyOutcome KeyFraming::OnKey(const CapturedKey& key) {
  KeyOutcome outcome;
  if (key.vk > kHighestCapturedKey) {
    outcome.fate = KeyFate::kIgnored;
    return outcome;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Each key belongs to the device that produced it, however close two devices type.
  auto it = devices_.find(key.device);
  if (it == devices_.end()) return outcome;
  Device& d = it->second;
  outcome.fate = KeyFate::kTaken;
  outcome.slot = d.slot;
  TrackModifiers(d, key);
  if (!key.down) return outcome;
  const int c = translate_ ? translate_(key.vk, key.scan, d.state) : -1;
  if (c < 0) return outcome;
  if (d.keys.size() >= kCapturedTextMax) Finish(d);
  d.keys += static_cast<char>(c);
  // The terminator ends with the key just typed: found as soon as it is complete, also
  // when it is longer than one byte.
  const std::string& t = d.terminator;
  if (!t.empty() && d.keys.size() >= t.size() &&
      d.keys.compare(d.keys.size() - t.size(), t.size(), t) == 0) {
    Finish(d);
    outcome.completed = true;
  }
  return outcome;
}

bool KeyFraming::OnQuiet(int slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  Device* d = BySlot(slot);
  if (!d || d->keys.empty()) return false;
  Finish(*d);
  return true;
}

bool KeyFraming::TakeRecord(int slot, std::string& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  Device* d = BySlot(slot);
  if (!d || d->finished.empty()) return false;
  record = std::move(d->finished.front());
  d->finished.pop_front();
  return true;
}


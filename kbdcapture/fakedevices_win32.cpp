/*
 * Keeps the fake keyboards' plugged state behind one mutex, read once from SMX_FAKE_KEYBOARDS and
 * clamped to 0..8. PresentFakeKeyboards and FakeKeyboardByHandle describe the devices that are
 * plugged in now. ReadFakeKeyboardData checks a WM_COPYDATA payload and applies arrivals and
 * removals before the caller acts on the event.
 */
#include "kbdcapture/fakedevices_win32.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kbdcapture/devices.h"

namespace {

// Devices are numbered from 1, so the arrays below have one slot more than this and slot 0 is
// never used.
constexpr int kFakeKeyboardsMax = 8;

struct FakeState {
  int count = 0;
  bool present[kFakeKeyboardsMax + 1] = {};
  // Each arrival of an absent device increments its count, which changes HandleOf, so a replugged
  // device is not taken for the same device it was before.
  unsigned plugs[kFakeKeyboardsMax + 1] = {};  // a device plugged back gets a new handle
};

std::mutex g_lock;

FakeState& State() {
  // This runs once, on the first call; every caller holds g_lock. A value atoi cannot read counts
  // as 0.
  static FakeState state = [] {
    FakeState s;
    const char* wanted = getenv("SMX_FAKE_KEYBOARDS");
    s.count = wanted ? atoi(wanted) : 0;
    if (s.count < 0) s.count = 0;
    if (s.count > kFakeKeyboardsMax) s.count = kFakeKeyboardsMax;
    for (int n = 1; n <= s.count; ++n) s.present[n] = true;
    return s;
  }();
  return state;
}

// Worked example: device 3 after one arrival is 0x5E1F0000 + 0x100 + 3 = 0x5E1F0103; n never
// exceeds 8, so it stays in the low byte.
uintptr_t HandleOf(const FakeState& s, int n) { return 0x5E1F0000u + s.plugs[n] * 0x100u + n; }

KeyboardDevice Describe(const FakeState& s, int n) {
  char name[128];
  snprintf(name, sizeof name, "\\\\?\\HID#VID_5E1F&PID_%04X#fake&0&%04X#{884b96c3-56ef-11d1-bc8c-00a0c91405dd}", n, n);
  KeyboardDevice d;
  d.raw_name = name;
  d.handle = HandleOf(s, n);
  d.type = 1;
  d.vendor_id = 0x5E1F;
  d.product_id = static_cast<unsigned>(n);
  d.version = 1;
  d.manufacturer = "Serimux test device";
  d.description = KeyboardDescription(d);
  return d;
}

}  // namespace

std::vector<KeyboardDevice> PresentFakeKeyboards() {
  std::lock_guard<std::mutex> lock(g_lock);
  const FakeState& s = State();
  std::vector<KeyboardDevice> out;
  for (int n = 1; n <= s.count; ++n)
    if (s.present[n]) out.push_back(Describe(s, n));
  return out;
}

bool FakeKeyboardByHandle(uintptr_t handle, KeyboardDevice& device) {
  std::lock_guard<std::mutex> lock(g_lock);
  const FakeState& s = State();
  for (int n = 1; n <= s.count; ++n) {
    if (!s.present[n] || HandleOf(s, n) != handle) continue;
    device = Describe(s, n);
    return true;
  }
  return false;
}

bool ReadFakeKeyboardData(const COPYDATASTRUCT* data, FakeKeyboardEvent& event, uintptr_t& handle,
                          bool& act) {
  act = false;
  if (!data || data->dwData != kFakeKeyboardData || data->cbData != sizeof(FakeKeyboardEvent) || !data->lpData)
    return false;
  memcpy(&event, data->lpData, sizeof event);
  {
    std::lock_guard<std::mutex> lock(g_lock);
    FakeState& s = State();
    const int n = static_cast<int>(event.device);
    // A number outside 1..count is not taken as fake data: the result is false and act stays
    // false.
    if (n < 1 || n > s.count) return false;
    if (event.kind == kFakeArrival) {
      // A duplicate arrival or removal is accepted, but act stays false because nothing changed.
      if (s.present[n]) return true;
      s.present[n] = true;
      ++s.plugs[n];
    } else if (event.kind == kFakeRemoval) {
      if (!s.present[n]) return true;
      s.present[n] = false;
    } else if (!s.present[n]) {
      return true;  // an unplugged device types nothing
    }
    // This is computed after ++plugs, so an arrival reports the device's new handle.
    handle = HandleOf(s, n);
  }
  act = true;
  return true;
}

// Keyboard devices that a test program plays. With SMX_FAKE_KEYBOARDS=n in serimux's
// environment, n devices no hardware backs are listed after the real ones, and the main
// window takes their keys, arrivals and removals as WM_COPYDATA. They go the way a real
// device's raw input goes, only not through the hook library: no real key waits for a
// verdict on them. Without the variable nothing here is listed or accepted.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

#include "core/devicelist.h"

constexpr ULONG_PTR kFakeKeyboardData = 0x534D584B;  // COPYDATASTRUCT::dwData

enum FakeKeyboardEventKind : uint32_t { kFakeKey = 0, kFakeArrival = 1, kFakeRemoval = 2 };

// The WM_COPYDATA payload.
struct FakeKeyboardEvent {
  uint32_t kind;
  uint32_t device;  // 1..n
  uint32_t vk;      // virtual-key code of a key
  uint32_t down;    // 1 key-down, 0 key-up
};

// The fake devices plugged in now, as the device list shows them.
std::vector<KeyboardDevice> PresentFakeKeyboards();
bool FakeKeyboardByHandle(uintptr_t handle, KeyboardDevice& device);
// WM_COPYDATA: true when it carried a fake device's event. The device's state is
// updated; act tells whether the capture must take the event (a key of a plugged
// device, an arrival or a removal that changed something), with its device's handle.
bool ReadFakeKeyboardData(const COPYDATASTRUCT* data, FakeKeyboardEvent& event, uintptr_t& handle,
                          bool& act);

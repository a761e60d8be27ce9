// The keyboard-interface devices of this machine, from raw input, the registry and HID.
#pragma once
#include <cstdint>

// Rebuilds the keyboard-device list (slot 257 + i is entry i). Returns how many are
// listed. Without raw input nothing is listed.
int EnumerateKeyboardDevices();
// A device that came (WM_INPUT_DEVICE_CHANGE): listed again under its index when its name
// is known, added at the end otherwise (*added). -1 when it is not a capturable keyboard.
int KeyboardDeviceArrived(uintptr_t handle, bool* added);

// The keyboard-interface device list that capture keeps; slot 257 + i is entry i.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct KeyboardDevice {
  KeyboardDevice() = default;
  KeyboardDevice(std::string raw, std::string text)
      : raw_name(std::move(raw)), description(std::move(text)) {}
  std::string raw_name;     // raw input device name, the row key of its settings
  std::string description;
  uintptr_t handle = 0;     // raw input device handle: the keys' source
  int type = 0;             // raw input device type: 1 keyboard, 2 HID
  unsigned vendor_id = 0, product_id = 0, version = 0;  // HID attributes
  std::string manufacturer, product, serial;            // HID strings, ANSI
  int device_number = 0;    // "TOPCMM%d" of the physical descriptor, else 0
  bool open_failed = false; // the device could not be opened for its details
};

std::vector<KeyboardDevice> KeyboardDevicesSnapshot();
void SetKeyboardDevices(std::vector<KeyboardDevice> devices);
// A device that came (back): the entry of its name takes the new handle and details and
// keeps its index, so its slot and its remembered row stay its own; a new name is added
// at the end. Returns the index; *added tells which.
int PutKeyboardDevice(KeyboardDevice device, bool* added);
// A device that went away keeps its entry, without a handle; -1 when none had it.
int ForgetKeyboardHandle(uintptr_t handle);

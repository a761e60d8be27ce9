// The keyboard-interface device list that capture keeps; slot 257 + i is entry i.
#pragma once
#include <mutex>
#include <string>
#include <vector>

struct KeyboardDevice {
  std::string raw_name;     // raw input device name, the row key of its settings
  std::string description;
};

std::vector<KeyboardDevice> KeyboardDevicesSnapshot();
void SetKeyboardDevices(std::vector<KeyboardDevice> devices);

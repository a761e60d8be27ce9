// Which raw-input devices are keyboard-interface devices that capture may take, and how
// they are described. Portable: the platform reads the names, types, registry classes and
// HID details; these rules decide.
#pragma once
#include <string>

#include "core/devicelist.h"

// The device's key under HKEY_LOCAL_MACHINE from its raw input name
// ("\\?\HID#VID_0C2E&PID_0200#7&1a2b&0&0000#{guid}" gives
// "System\CurrentControlSet\Enum\HID\VID_0C2E&PID_0200\7&1a2b&0&0000").
std::string DeviceRegistryPath(const std::string& raw_name);
// A device is listed when its name holds no "ROOT" (a remote desktop's keyboard), it is
// a keyboard (type 1) or HID device (type 2), and its registry class names a keyboard.
bool IsCapturableKeyboard(const std::string& raw_name, int type, const std::string& registry_class);
// "Keyboard: [Manufacturer %s - vendorid: %4.4x] productid: %4.4x, versionnum: %4.4x".
std::string KeyboardDescription(const KeyboardDevice& device);
// The device number of a physical descriptor of the form "TOPCMM%d"; 0 otherwise.
int DeviceNumberFromDescriptor(const char* descriptor, size_t size);

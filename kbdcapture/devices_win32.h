// The keyboard-interface devices of this machine, from raw input, the registry and HID.
#pragma once

// Rebuilds the keyboard-device list (slot 257 + i is entry i). Returns how many are
// listed. Without raw input nothing is listed.
int EnumerateKeyboardDevices();

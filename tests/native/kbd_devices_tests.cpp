// Which raw-input devices are listed as keyboard-interface devices, and how.
#include <gtest/gtest.h>

#include "kbdcapture/devices.h"

TEST(KeyboardDevices, RegistryKeyFromTheRawName) {
  // The path comes from the raw name after its leading "\\?\": each '#' becomes '\', and whatever
  // follows a third '#' (the braced part) is dropped. A name with only two '#' keeps all three
  // parts.
  EXPECT_EQ(DeviceRegistryPath("\\\\?\\HID#VID_0C2E&PID_0200#7&1a2b&0&0000#{884b96c3-56ef-11d1-bc8c-00a0c91405dd}"),
            "System\\CurrentControlSet\\Enum\\HID\\VID_0C2E&PID_0200\\7&1a2b&0&0000");
  EXPECT_EQ(DeviceRegistryPath("\\\\?\\ACPI#PNP0303#4&1d401fb5"),
            "System\\CurrentControlSet\\Enum\\ACPI\\PNP0303\\4&1d401fb5") << "fewer than three #";
  // A name too short to hold the prefix yields only the Enum root.
  EXPECT_EQ(DeviceRegistryPath("ab"), "System\\CurrentControlSet\\Enum\\");
}

TEST(KeyboardDevices, OnlyKeyboardsThatAreNotRemoteAreListed) {
  struct Case {
    const char* name;
    int type;
    const char* registry_class;
    bool listed;
  } cases[] = {
      {"\\\\?\\HID#VID_0C2E&PID_0200#7&1&0&0000#{x}", 1, "Keyboard", true},
      {"\\\\?\\HID#VID_0C2E&PID_0200#7&1&0&0000#{x}", 2, "keyboard", true},
      {"\\\\?\\HID#VID_0C2E&PID_0200#7&1&0&0000#{x}", 1, "HIDClass", false},
      {"\\\\?\\Root#RDP_KBD#0000#{x}", 1, "Keyboard", false},  // a remote desktop's
      {"\\\\?\\HID#VID_1#1#{x}", 0, "Keyboard", false},         // a mouse
      {"\\\\?\\HID#VID_1#1#{x}", 1, "", false},                 // no class
  };
  // Types 1 and 2 are both listed when the class is keyboard, in either letter case. Type 0, an
  // empty class, HIDClass, or a remote desktop's RDP_KBD name is refused.
  for (const Case& c : cases)
    EXPECT_EQ(IsCapturableKeyboard(c.name, c.type, c.registry_class), c.listed)
        << c.name << " " << c.type << " " << c.registry_class;
}

TEST(KeyboardDevices, DescriptionAndDeviceNumber) {
  KeyboardDevice d;
  d.manufacturer = "Acme";
  d.vendor_id = 0xC2E;
  d.product_id = 0x200;
  d.version = 0x1;
  EXPECT_EQ(KeyboardDescription(d),
            "Keyboard: [Manufacturer Acme - vendorid: 0c2e] productid: 0200, versionnum: 0001");
  const char topcmm[16] = "TOPCMM12";
  EXPECT_EQ(DeviceNumberFromDescriptor(topcmm, sizeof topcmm), 12);
  const char other[16] = "TOPCMMx";
  // Anything but digits after the TOPCMM prefix gives 0.
  EXPECT_EQ(DeviceNumberFromDescriptor(other, sizeof other), 0);
  // Sixteen bytes without a zero after them: read within them.
  const char full[16] = {'T', 'O', 'P', 'C', 'M', 'M', '0', '0', '0', '0', '0', '0', '0', '0', '4', '2'};
  EXPECT_EQ(DeviceNumberFromDescriptor(full, sizeof full), 42);
  const char huge[16] = {'T', 'O', 'P', 'C', 'M', 'M', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9'};
  // Ten nines do not fit an int, so the result is 0 rather than a wrapped value.
  EXPECT_EQ(DeviceNumberFromDescriptor(huge, sizeof huge), 0) << "beyond a number";
}

// A device unplugged and plugged back keeps its entry, hence its slot and its remembered
// row; a new device comes after the others.
TEST(KeyboardDevices, AReturningDeviceKeepsItsSlot) {
  KeyboardDevice a("\\\\?\\HID#VID_0001&PID_0001#1#{g}", "a"), b("\\\\?\\HID#VID_0002&PID_0002#2#{g}", "b");
  a.handle = 0x10;
  b.handle = 0x20;
  SetKeyboardDevices({a, b});

  // The returned number is the slot of the device that had the handle. Its entry stays in the list
  // with handle 0, so the list still holds two entries and handle 0 matches nothing.
  EXPECT_EQ(ForgetKeyboardHandle(0x10), 0);
  EXPECT_EQ(ForgetKeyboardHandle(0x10), -1) << "already gone";
  EXPECT_EQ(ForgetKeyboardHandle(0), -1) << "no handle is nobody's";
  ASSERT_EQ(KeyboardDevicesSnapshot().size(), 2u);
  EXPECT_EQ(KeyboardDevicesSnapshot()[0].handle, 0u);

  bool added = true;
  a.handle = 0x30;  // back, with a new handle
  // The device is found again by its raw name: it gets back slot 0 with the new handle, and added
  // stays false.
  EXPECT_EQ(PutKeyboardDevice(a, &added), 0);
  EXPECT_FALSE(added);
  EXPECT_EQ(KeyboardDevicesSnapshot()[0].handle, 0x30u);

  KeyboardDevice c("\\\\?\\HID#VID_0003&PID_0003#3#{g}", "c");
  c.handle = 0x40;
  // A name not yet listed is appended at the end, slot 2, and added is set.
  EXPECT_EQ(PutKeyboardDevice(c, &added), 2);
  EXPECT_TRUE(added);
  EXPECT_EQ(KeyboardDevicesSnapshot()[1].handle, 0x20u) << "the others keep theirs";
  // The device list is shared state, so it is emptied for the tests that follow.
  SetKeyboardDevices({});
}

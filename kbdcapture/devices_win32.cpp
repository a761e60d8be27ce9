/*
 * Lists the raw-input devices that capture may take, with their HID details, and hands them to the
 * device list. EnumerateKeyboardDevices asks the system for every raw-input device, keeps those
 * DescribeDevice accepts, appends the present fake keyboards and replaces the whole list.
 * KeyboardDeviceArrived describes a single handle and puts it into the list. DescribeDevice reads
 * the name and type, looks up the registry class, applies IsCapturableKeyboard, then fills in the
 * HID details through HID.DLL, which is loaded on first use.
 */
#include "kbdcapture/devices_win32.h"

#include <windows.h>

#include <string>
#include <vector>

#include "core/devicelist.h"
#include "core/handle_win32.h"
#include "core/notify.h"
#include "kbdcapture/devices.h"
#include "kbdcapture/fakedevices_win32.h"

namespace {

// HID.DLL, looked up at run time: a machine without it still lists its keyboards.
struct HidAttributes {
  ULONG Size;
  USHORT VendorID;
  USHORT ProductID;
  USHORT VersionNumber;
};
using GetAttributesFn = BOOLEAN(WINAPI*)(HANDLE, HidAttributes*);
using GetStringFn = BOOLEAN(WINAPI*)(HANDLE, PVOID, ULONG);

// Usable only when all five entry points were found; otherwise ReadHidDetails reads nothing.
struct Hid {
  HMODULE module = nullptr;
  GetAttributesFn attributes = nullptr;
  GetStringFn manufacturer = nullptr, product = nullptr, serial = nullptr, physical = nullptr;
  bool Usable() const { return attributes && manufacturer && product && serial && physical; }
};

template <typename F>
F Entry(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const Hid& HidLibrary() {
  // Built on the first call and kept for the process; a function-local static runs this once, even
  // when several threads call. When no module is found, every entry stays null.
  static const Hid hid = [] {
    Hid h;
    h.module = LoadLibraryA("HID.DLL");
    if (!h.module) h.module = GetModuleHandleA("Hid.dll");
    if (!h.module) return h;
    h.attributes = Entry<GetAttributesFn>(h.module, "HidD_GetAttributes");
    h.manufacturer = Entry<GetStringFn>(h.module, "HidD_GetManufacturerString");
    h.product = Entry<GetStringFn>(h.module, "HidD_GetProductString");
    h.serial = Entry<GetStringFn>(h.module, "HidD_GetSerialNumberString");
    h.physical = Entry<GetStringFn>(h.module, "HidD_GetPhysicalDescriptor");
    return h;
  }();
  return hid;
}

std::string Ansi(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // The size counts the terminating NUL, so a result of 1 or less means empty text. The NUL is cut
  // off after the conversion.
  if (size <= 1) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], size, nullptr, nullptr);
  out.resize(static_cast<size_t>(size) - 1);
  return out;
}

std::string HidString(GetStringFn read, HANDLE device, size_t bytes) {
  // One wide character more than the byte count allows, set to NUL after the read, so the text
  // ends even when the whole buffer is filled.
  std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
  if (!read(device, text.data(), static_cast<ULONG>(bytes))) return std::string();
  text.back() = L'\0';
  return Ansi(text.data());
}

std::string RegistryClass(const std::string& raw_name) {
  char value[256] = "";
  // One byte less than the buffer is offered: the last zero byte stays, so a value stored without
  // its NUL still ends.
  DWORD size = sizeof value - 1;
  UniqueRegKey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, DeviceRegistryPath(raw_name).c_str(), 0, KEY_READ, key.Put()) !=
      ERROR_SUCCESS)
    return std::string();
  DWORD type = 0;
  const LONG r = RegQueryValueExA(key.get(), "Class", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  key.reset();
  return r == ERROR_SUCCESS && type == REG_SZ ? std::string(value) : std::string();
}

// The HID details of a listed device; a device that cannot be opened keeps its name.
void ReadHidDetails(KeyboardDevice& d) {
  const Hid& hid = HidLibrary();
  if (!hid.Usable()) return;
  // Tries the widest access first, then read-write. A device that opens neither way is marked
  // open_failed and keeps its other details.
  UniqueHandle owned(CreateFileA(d.raw_name.c_str(), MAXIMUM_ALLOWED, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
  if (!owned)
    owned.reset(CreateFileA(d.raw_name.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!owned) {
    d.open_failed = true;
    char text[2200];
    snprintf(text, sizeof text, "Could not open HID %s\nErrorcode = %d", d.raw_name.c_str(),
             static_cast<int>(GetLastError()));
    TraceEvent("KBDENUM", text);
    return;
  }
  const HANDLE device = owned.get();
  char descriptor[16] = {};
  if (hid.physical(device, descriptor, sizeof descriptor))
    d.device_number = DeviceNumberFromDescriptor(descriptor, sizeof descriptor);
  HidAttributes attributes = {};
  attributes.Size = sizeof attributes;
  if (hid.attributes(device, &attributes)) {
    d.vendor_id = attributes.VendorID;
    d.product_id = attributes.ProductID;
    d.version = attributes.VersionNumber;
  }
  d.manufacturer = HidString(hid.manufacturer, device, 512);
  d.product = HidString(hid.product, device, 4096);
  d.serial = HidString(hid.serial, device, 512);
}

// A raw-input device as the list shows it; false when it is not one capture may take.
bool DescribeDevice(HANDLE handle, KeyboardDevice& d) {
  char name[1024] = "";
  UINT size = sizeof name;
  if (GetRawInputDeviceInfoA(handle, RIDI_DEVICENAME, name, &size) == static_cast<UINT>(-1)) return false;
  RID_DEVICE_INFO info = {};
  info.cbSize = sizeof info;
  size = sizeof info;
  // The result is not checked: on failure info stays zeroed, its dwType is 0, and
  // IsCapturableKeyboard rejects the device.
  GetRawInputDeviceInfoA(handle, RIDI_DEVICEINFO, &info, &size);
  const std::string registry_class = RegistryClass(name);
  const bool capturable = IsCapturableKeyboard(name, static_cast<int>(info.dwType), registry_class);
  TraceEvent("KBDENUM", std::string(name) + " type=" + std::to_string(info.dwType) +
                            " class=" + registry_class + (capturable ? " listed" : " skipped"));
  if (!capturable) return false;
  d.raw_name = name;
  d.handle = reinterpret_cast<uintptr_t>(handle);
  d.type = static_cast<int>(info.dwType);
  ReadHidDetails(d);
  d.description = KeyboardDescription(d);
  return true;
}

}  // namespace

int EnumerateKeyboardDevices() {
  std::vector<KeyboardDevice> listed;
  UINT count = 0;
  // A failing size query counts as no devices. The count can change between the two calls, so the
  // list is cut to what the second call returned, or to nothing when that call fails.
  if (GetRawInputDeviceList(nullptr, &count, sizeof(RAWINPUTDEVICELIST)) != 0) count = 0;
  std::vector<RAWINPUTDEVICELIST> devices(count);
  if (count) {
    const UINT got = GetRawInputDeviceList(devices.data(), &count, sizeof(RAWINPUTDEVICELIST));
    devices.resize(got == static_cast<UINT>(-1) ? 0 : got);
  }
  for (const RAWINPUTDEVICELIST& entry : devices) {
    KeyboardDevice d;
    if (DescribeDevice(entry.hDevice, d)) listed.push_back(std::move(d));
  }
  for (KeyboardDevice& d : PresentFakeKeyboards()) listed.push_back(std::move(d));
  const int n = static_cast<int>(listed.size());
  SetKeyboardDevices(std::move(listed));
  return n;
}

// Returns PutKeyboardDevice's index, or -1 when the handle is neither a fake keyboard nor a device
// capture may take. Fake keyboards are checked first, so their handles are not described through
// the system.
int KeyboardDeviceArrived(uintptr_t handle, bool* added) {
  KeyboardDevice d;
  if (!FakeKeyboardByHandle(handle, d) && !DescribeDevice(reinterpret_cast<HANDLE>(handle), d)) return -1;
  return PutKeyboardDevice(std::move(d), added);
}

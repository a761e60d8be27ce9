// Port discovery on Windows: SetupAPI's "Ports" class, the CreateFile probe, the
// port finder thread of the start-up, the detect command and device arrival/removal.
#include <windows.h>
// After windows.h, which they need.
#include <dbt.h>
#include <setupapi.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/globals.h"
#include "core/notify.h"
#include "core/workers_win32.h"
#include "errors/errorlist.h"
#include "serial/port.h"
#include "serial/portevents.h"
#include "serial/portlist.h"
#include "serial/porttable.h"
#include "serial/serial_win32.h"

namespace {

// How long WaitForPortFinder waits for the finder's event before it lists the ports itself.
constexpr DWORD kFinderWaitMs = 3000;
constexpr unsigned kDeviceBalloonMs = 5000;

using ClassGuidsFromName = BOOL(WINAPI*)(PCSTR, LPGUID, DWORD, PDWORD);
using GetClassDevs = HDEVINFO(WINAPI*)(const GUID*, PCSTR, HWND, DWORD);
using EnumDeviceInfo = BOOL(WINAPI*)(HDEVINFO, DWORD, PSP_DEVINFO_DATA);
using OpenDevRegKey = HKEY(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, DWORD, DWORD, DWORD, REGSAM);
using GetRegistryProperty = BOOL(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, DWORD, PDWORD, PBYTE, DWORD,
                                          PDWORD);
using DestroyDeviceInfoList = BOOL(WINAPI*)(HDEVINFO);

// Resolves one export by name; the result is null when the export is missing, and the caller
// checks every pointer before using any of them.
template <typename F>
F Proc(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The present devices of the "Ports" class as (number, friendly name). Under Wine
// the class is empty and the probe finds the ports instead.
bool EnumerateSetupApiPorts(std::vector<std::pair<int, std::string>>& ports) {
  // Freed on the way out only when loaded here.
  UniqueModule loaded(LoadLibraryA("SETUPAPI.DLL"));
  // If loading fails, the copy of the library already in the process is used, and it is not freed
  // on return.
  HMODULE module = loaded ? loaded.get() : GetModuleHandleA("setupapi.dll");
  if (!module) return false;

  auto guids_from_name = Proc<ClassGuidsFromName>(module, "SetupDiClassGuidsFromNameA");
  auto get_class_devs = Proc<GetClassDevs>(module, "SetupDiGetClassDevsA");
  auto enum_device = Proc<EnumDeviceInfo>(module, "SetupDiEnumDeviceInfo");
  auto open_key = Proc<OpenDevRegKey>(module, "SetupDiOpenDevRegKey");
  auto get_property = Proc<GetRegistryProperty>(module, "SetupDiGetDeviceRegistryPropertyA");
  auto destroy = Proc<DestroyDeviceInfoList>(module, "SetupDiDestroyDeviceInfoList");
  // One missing export means no SetupAPI list at all; false lets the probe find the ports instead.
  if (!guids_from_name || !get_class_devs || !enum_device || !open_key || !get_property || !destroy)
    return false;

  GUID guids[4];
  DWORD guid_count = 0;
  // At most four class GUIDs are kept; guid_count may report more, so the loop stops at four.
  if (!guids_from_name("Ports", guids, 4, &guid_count) || guid_count == 0) return false;
  for (DWORD g = 0; g < guid_count && g < 4; ++g) {
    HDEVINFO devices = get_class_devs(&guids[g], nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) continue;
    SP_DEVINFO_DATA info = {};
    info.cbSize = sizeof info;
    // Enumeration ends at the first index for which SetupDiEnumDeviceInfo fails.
    for (DWORD i = 0; enum_device(devices, i, &info); ++i) {
      UniqueRegKey key(open_key(devices, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ));
      if (!key) continue;
      char name[17] = {};
      // Asking for 16 bytes leaves name[16] zero, so the name stays terminated even when the value
      // fills the buffer.
      DWORD size = 16, type = 0;
      const LONG read =
          RegQueryValueExA(key.get(), "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
      key.reset();
      if (read != ERROR_SUCCESS) continue;
      for (char* c = name; *c; ++c) *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
      // Only port names that start with COM after upper-casing count; a name such as "lpt1"
      // becomes "LPT1" and is skipped.
      if (strncmp(name, "COM", 3) != 0) continue;
      char friendly[2048] = {};
      DWORD property_type = 0;
      // One byte is held back so the friendly name stays terminated; when the property cannot be
      // read, the name is empty.
      if (!get_property(devices, &info, SPDRP_FRIENDLYNAME, &property_type,
                        reinterpret_cast<BYTE*>(friendly), sizeof friendly - 1, nullptr))
        friendly[0] = '\0';
      // The number follows "COM": "COM12" gives 12, and a suffix that is not a number gives 0.
      ports.emplace_back(atoi(name + 3), friendly);
    }
    destroy(devices);
  }
  return true;
}

// The port is opened and closed at once. Access denied means another program holds it (busy); any
// other failure counts as missing.
ProbeAnswer ProbeOpen(int n) {
  DWORD error = 0;
  UniqueHandle h(OpenComDevice("\\\\.\\COM" + std::to_string(n), false, error));
  if (h) {
    h.reset();
    return ProbeAnswer::kPresent;
  }
  return error == ERROR_ACCESS_DENIED ? ProbeAnswer::kBusy : ProbeAnswer::kMissing;
}

// The text must hold exactly one %d; the result is cut at 159 characters.
std::string WithCount(const char* text, size_t count) {
  char line[160];
  snprintf(line, sizeof line, text, static_cast<int>(count));
  return line;
}

}  // namespace

// Every entry point calls this, and call_once makes only the first call install the source.
void InstallPortDiscovery() {
  static std::once_flag once;
  std::call_once(once, [] { SetPortDiscoverySource({EnumerateSetupApiPorts, ProbeOpen}); });
}

// probe_abort is cleared so that an earlier abort does not stop this run. The flags and the event
// are set after the try block, so a waiter is released even when discovery throws.
void ComFinderThread() {
  try {
    InstallPortDiscovery();
    probe_abort = 0;
    // The event is cleared before the work, so a waiter cannot see a set state left over from an
    // earlier run.
    if (g_objects.com_finder_event) ResetEvent(g_objects.com_finder_event);
    DiscoverPorts();
    ProbeComPorts();
  } catch (...) {
    ReportCaught("ComFinderThread");
  }
  probe_abort = 1;
  finder_done = 1;
  // Set, not pulsed: the start-up may begin waiting only after we finished.
  if (g_objects.com_finder_event) SetEvent(g_objects.com_finder_event);
}

bool StartComFinder() {
  InstallPortDiscovery();
  // Cleared before the thread starts, so WaitForPortFinder cannot mistake an earlier run for this
  // one.
  finder_done = 0;
  return StartWorker("port finder", ComFinderThread) != nullptr;
}

void WaitForPortFinder() {
  InstallPortDiscovery();
  // Nothing to wait for when the finder has finished and found ports.
  if (finder_done.load() && PortListCount() > 0) return;
  DWORD w = g_objects.com_finder_event
                ? WaitForSingleObject(g_objects.com_finder_event, kFinderWaitMs)
                : WAIT_FAILED;
  // Falls back when the wait timed out or failed while the finder is still running, or when no
  // ports were found. It then lists the ports here, without the probe.
  if ((w != WAIT_OBJECT_0 && !finder_done.load()) || PortListCount() == 0) {
    probe_abort = 1;  // a late finder stops probing at its next port
    finder_done = 1;
    DiscoverPorts();
  }
}

// Rebuilds the list from scratch and logs the count before and after.
void DetectPorts() {
  InstallPortDiscovery();
  StatusLog(WithCount("Start Detect COM Ports / Raw Input Devices (Keyboard Emulation) [%d]",
                      PortListCount())
                .c_str());
  ClearPortList();
  StatusLog("...");
  DiscoverPorts();
  ProbeComPorts();
  StatusLog(".....");
  NotifyPortListChanged();
  StatusLog("......");
  StatusLog(WithCount("Available COM Ports / Raw Input Devices [%d]", PortListCount()).c_str());
}

bool HandlePortDeviceChange(WPARAM event, LPARAM data) {
  // Returns false for other events and device types, so the caller can handle them.
  if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return false;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  if (!header || header->dbch_devicetype != DBT_DEVTYP_PORT) return false;
  InstallPortDiscovery();
  const auto* port = reinterpret_cast<const DEV_BROADCAST_PORT_A*>(header);
  const std::string name = port->dbcp_name;
  const bool arrival = event == DBT_DEVICEARRIVAL;
  const std::string text =
      arrival ? "New Device detected - [" + name + "]" : "Device Remove Complete [" + name + "]";
  ShowBalloon(kProductName, text.c_str(), kDeviceBalloonMs, BalloonIcon::Info);
  StatusLog(text.c_str());
  if (!arrival && _strnicmp(name.c_str(), "COM", 3) == 0) {
    const int slot = atoi(name.c_str() + 3);
    if (slot >= 1 && slot <= 256) {
      // Read before PortClose, so the check sees whether the port was open before this removal.
      const bool was_open = PortTable[slot].active.load() != 0;
      PortClose(slot);
      if (was_open) PortDeviceRemoved(slot);
    }
  }
  DiscoverPorts();
  NotifyPortListChanged();
  // Runs only on arrival, after the list is refreshed, so lost ports are retried against the new
  // list.
  if (arrival) RetryLostPorts();
  return true;
}

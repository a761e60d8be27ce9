// The reconnector of ports whose device went away, wired to the engine and the store.
#include <windows.h>

#include <algorithm>

#include "core/notify.h"
#include "serial/port.h"
#include "serial/porttable.h"
#include "serial/reconnect.h"
#include "serial/serial_win32.h"
#include "store/settings.h"

namespace {

// A database another program holds locked does not say no: it is asked again on the next
// retry, without a box (a box would come back every few seconds until the lock goes).
PortReconnector::Remembered Remembered(int slot) {
  std::vector<int> rows;
  if (!ReadPortOpenRows(rows)) return PortReconnector::Remembered::kUnknown;
  return std::find(rows.begin(), rows.end(), slot) != rows.end() ? PortReconnector::Remembered::kYes
                                                                 : PortReconnector::Remembered::kNo;
}

// The device answers an open: the port can be opened again.
bool DevicePresent(int slot) {
  DWORD error = 0;
  UniqueHandle h(OpenComDevice("\\\\.\\COM" + std::to_string(slot), true, error));
  return static_cast<bool>(h);
}

PortReconnector& Reconnector() {
  static PortReconnector reconnector({
      Remembered,
      [](int slot) { return PortTable[slot].active.load() != 0; },
      DevicePresent,
      [](int slot) {
        PortTable[slot].port_state = 1;
        return PortOpen(slot);
      },
      [](const std::string& line) { StatusLog(line.c_str()); },
  });
  return reconnector;
}

}  // namespace

bool PortEndedOnMainThread(int slot) {
  if (!IsComSlot(slot) || !PortIoOf(slot).device_lost.exchange(false)) return false;
  return Reconnector().DeviceLost(slot);
}

void PortDeviceRemoved(int slot) {
  if (IsComSlot(slot)) Reconnector().DeviceLost(slot);
}

bool RetryLostPorts() { return Reconnector().Retry(); }

bool LostPortsWaiting() { return Reconnector().AnyWaiting(); }

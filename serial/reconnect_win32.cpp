// The reconnector of ports whose device went away, wired to the engine and the store.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>

#include "core/handle_win32.h"
#include "core/notify.h"
#include "serial/port.h"
#include "serial/portevents.h"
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

// Whether a slot's device answers an open, asked on a thread of its own: an open can take
// seconds (a Bluetooth port whose remote device is away), and the retries run on the UI
// thread. One probe per slot at a time; a probe that has not answered within kProbeWaitMs
// answers at a later retry.
constexpr DWORD kProbeWaitMs = 250;

struct DeviceProbe {
  int slot = 0;
  UniqueHandle done{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  std::atomic<bool> present{false};
};
std::map<int, std::shared_ptr<DeviceProbe>> g_probes;  // UI thread only

DWORD WINAPI RunDeviceProbe(LPVOID param) {
  std::shared_ptr<DeviceProbe> probe(*static_cast<std::shared_ptr<DeviceProbe>*>(param));
  delete static_cast<std::shared_ptr<DeviceProbe>*>(param);
  DWORD error = 0;
  UniqueHandle h(OpenComDevice("\\\\.\\COM" + std::to_string(probe->slot), true, error));
  probe->present = static_cast<bool>(h);
  h.reset();
  SetEvent(probe->done.get());
  return 0;
}

bool DevicePresent(int slot) {
  std::shared_ptr<DeviceProbe>& probe = g_probes[slot];
  if (!probe) {
    probe = std::make_shared<DeviceProbe>();
    probe->slot = slot;
    if (!probe->done) {
      probe.reset();
      return false;
    }
    auto* param = new std::shared_ptr<DeviceProbe>(probe);
    UniqueHandle thread(CreateThread(nullptr, 0, RunDeviceProbe, param, 0, nullptr));
    if (!thread) {
      delete param;
      probe.reset();
      return false;
    }
  }
  if (WaitForSingleObject(probe->done.get(), kProbeWaitMs) != WAIT_OBJECT_0) return false;
  const bool present = probe->present.load();
  probe.reset();
  return present;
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

namespace {
// The slot no longer waits for its device (nobody had it open, the user closed or opened
// it, or it is back): it shows as closed or open again.
void WaitEnded(int slot) {
  if (PortTable[slot].device_gone.exchange(0)) NotifyPortStateChanged(slot);
}
}  // namespace

bool PortEndedOnMainThread(int slot) {
  if (!IsComSlot(slot)) return false;
  if (!PortIoOf(slot).device_lost.exchange(false)) {
    WaitEnded(slot);
    return false;
  }
  const bool waits = Reconnector().DeviceLost(slot);
  if (!waits) WaitEnded(slot);
  return waits;
}

void PortDeviceRemoved(int slot) {
  if (IsComSlot(slot)) Reconnector().DeviceLost(slot);
}

bool RetryLostPorts() {
  const bool waiting = Reconnector().Retry();
  for (int slot = kFirstComSlot; slot <= kLastComSlot; ++slot)
    if (PortTable[slot].device_gone.load() && !Reconnector().Waiting(slot)) WaitEnded(slot);
  return waiting;
}

bool LostPortsWaiting() { return Reconnector().AnyWaiting(); }

// The PortList: every COM port that Windows reports or that can be opened, and
// every keyboard-interface device that capture knows, with labels and descriptions.
// Portable: the platform's enumeration and probe are plugged in as a source.
#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/devicelist.h"

constexpr size_t kPortDescriptionSize = 2048;
constexpr size_t kPortLabelSize = 24;
constexpr size_t kPortRawNameSize = 1024;
constexpr int kLastProbedPort = 255;  // the probe never opens COM256

struct PortListEntry {
  std::string description;  // friendly name ("" when probed) or the keyboard's description
  std::string label;        // "COM%d" or "KBD%d"
  int slot = 0;             // COM port number, or device number + 256
  int isCom = 0;
  KeyboardDevice device;  // keyboard entries only
  std::string raw_name;   // raw input name of a keyboard; the label of a COM port
};

// Appends one entry to list: labels other than "COM…", "KBD…" or "HID…" are ignored,
// and so is a second entry for the same slot and kind. True when appended.
bool AddPortListEntry(std::vector<PortListEntry>& list, const char* label, const char* description,
                      const char* raw_name, const KeyboardDevice* device);
// COM entries in ascending slot order, then the keyboard entries.
void SortPortList(std::vector<PortListEntry>& list);

// The program's list. Rebuilt whole by DiscoverPorts; read through copies, so a
// reader never sees a rebuild half done.
std::vector<PortListEntry> PortListSnapshot();
size_t PortListCount();
bool PortListHas(int slot);
// The description of the slot's entry; "" when it is not listed.
std::string PortListDescription(int slot);
void ClearPortList();
// AddPortListEntry on the program's list.
bool AddPortListEntry(const char* label, const char* description, const char* raw_name,
                      const KeyboardDevice* device);

// How a probe found COM port n.
enum class ProbeAnswer { kMissing, kPresent, kBusy };

// The platform's view of the COM ports.
struct PortDiscoverySource {
  // The "Ports" devices as (port number, friendly name); false when the enumeration
  // is not available. May throw: that counts as not available.
  std::function<bool(std::vector<std::pair<int, std::string>>&)> enumerate;
  // Opens COM n exclusively and closes it again.
  std::function<ProbeAnswer(int n)> probe;
};
// Installed once at start (the Win32 build installs SetupAPI and CreateFile).
void SetPortDiscoverySource(PortDiscoverySource source);

// 0 while a probe runs; 1 when it finished or is told to stop at its next port.
extern std::atomic<int> probe_abort;

// Rebuilds the list: the enumerated ports (probed when there are none), then the
// keyboard devices, whose stored filters follow them to their slots of this run.
void DiscoverPorts();
// Adds every COM port 1..255 that opens or is busy; stops early on probe_abort.
void ProbeComPorts();

// Marks reopen_at_start for the remembered slots that are listed: a remembered port
// that is gone is not opened at start.
void MarkReopenAtStart(const std::vector<int>& remembered_slots);

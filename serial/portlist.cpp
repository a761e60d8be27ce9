/*
 * Keeps the program's one list of COM and keyboard ports behind a single mutex. DiscoverPorts
 * builds the list from the installed enumeration source and falls back to probing port numbers one
 * by one when enumeration finds nothing. It then adds each keyboard device as a KBD entry with a
 * slot above 256 and re-keys that device's stored filter rows in the database. Queries copy the
 * list or answer under the lock; DiscoverPorts publishes a whole list, while a probe merges its
 * finds into whatever the list holds by then.
 */
#include "serial/portlist.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "errors/errorlist.h"
#include "serial/porttable.h"
#include "store/dbaccess.h"

// 1 while no probe runs; ProbeComPorts sets it to 0 and checks it before each port number, so
// setting it nonzero stops the probe at the next number.
std::atomic<int> probe_abort{1};

namespace {
std::mutex g_list_mutex;
std::vector<PortListEntry> g_list;
PortDiscoverySource g_source;

std::string Cut(const char* text, size_t capacity) {
  std::string s = text ? text : "";
  // Keeps at most capacity - 1 characters, the room a zero-terminated buffer of that size holds; a
  // null text becomes empty.
  if (s.size() > capacity - 1) s.resize(capacity - 1);
  return s;
}

void Publish(std::vector<PortListEntry> list) {
  std::lock_guard<std::mutex> lock(g_list_mutex);
  g_list = std::move(list);
}

// Entries found by a probe join whatever the list holds by then.
void Merge(const std::vector<PortListEntry>& found) {
  std::lock_guard<std::mutex> lock(g_list_mutex);
  for (const PortListEntry& e : found)
    AddPortListEntry(g_list, e.label.c_str(), e.description.c_str(), e.raw_name.c_str(), nullptr);
  SortPortList(g_list);
}

bool Enumerate(std::vector<std::pair<int, std::string>>& ports) {
  if (!g_source.enumerate) return false;
  try {
    // An exception from the source counts as a failed enumeration, and any partial result is
    // dropped.
    return g_source.enumerate(ports);
  } catch (...) {
    ports.clear();
    return false;
  }
}

void RunFilterUpdate(char* sql) {
  SqlText text(sql);
  // Failures are reported by the database layer and do not stop discovery.
  if (text && db_main.isOpen()) SQL_Execute(db_main, text.c_str());
}
}  // namespace

bool AddPortListEntry(std::vector<PortListEntry>& list, const char* label, const char* description,
                      const char* raw_name, const KeyboardDevice* device) {
  // The label must start with COM, KBD or HID. COM5 gives slot 5 and KBD2 gives 258; digits that
  // atoi cannot read give 0. A second entry with the same slot and kind is refused.
  if (!label || strlen(label) < 3) return false;
  const bool is_com = strncmp(label, "COM", 3) == 0;
  if (!is_com && strncmp(label, "KBD", 3) != 0 && strncmp(label, "HID", 3) != 0) return false;
  const int number = atoi(label + 3);
  const int slot = is_com ? number : number + 256;
  for (const PortListEntry& e : list)
    if (e.slot == slot && e.isCom == (is_com ? 1 : 0)) return false;
  PortListEntry entry;
  entry.description = Cut(description, kPortDescriptionSize);
  entry.label = Cut(label, kPortLabelSize);
  entry.slot = slot;
  entry.isCom = is_com ? 1 : 0;
  if (!is_com && device) entry.device = *device;
  entry.raw_name = Cut(raw_name, kPortRawNameSize);
  list.push_back(std::move(entry));
  return true;
}

void SortPortList(std::vector<PortListEntry>& list) {
  std::stable_sort(list.begin(), list.end(), [](const PortListEntry& a, const PortListEntry& b) {
    // COM entries come first, in slot order; the comparator never orders two non-COM entries, so
    // stable_sort keeps them in the order they were added.
    if (a.isCom != b.isCom) return a.isCom > b.isCom;
    return a.isCom ? a.slot < b.slot : false;
  });
}

std::vector<PortListEntry> PortListSnapshot() {
  std::lock_guard<std::mutex> lock(g_list_mutex);
  return g_list;
}

size_t PortListCount() {
  std::lock_guard<std::mutex> lock(g_list_mutex);
  return g_list.size();
}

bool PortListHas(int slot) {
  std::lock_guard<std::mutex> lock(g_list_mutex);
  for (const PortListEntry& e : g_list)
    if (e.slot == slot) return true;
  return false;
}

std::string PortListDescription(int slot) {
  std::lock_guard<std::mutex> lock(g_list_mutex);
  for (const PortListEntry& e : g_list)
    if (e.slot == slot) return e.description;
  return std::string();
}

void ClearPortList() { Publish({}); }

bool AddPortListEntry(const char* label, const char* description, const char* raw_name,
                      const KeyboardDevice* device) {
  std::lock_guard<std::mutex> lock(g_list_mutex);
  return AddPortListEntry(g_list, label, description, raw_name, device);
}

void SetPortDiscoverySource(PortDiscoverySource source) { g_source = std::move(source); }

void DiscoverPorts() {
  std::vector<PortListEntry> list;
  std::vector<std::pair<int, std::string>> ports;
  if (Enumerate(ports)) {
    for (const auto& [number, friendly] : ports) {
      const std::string label = "COM" + std::to_string(number);
      AddPortListEntry(list, label.c_str(), friendly.c_str(), label.c_str(), nullptr);
    }
  }
  // While enumeration found nothing, this empties the shared list, so the probe's Merge starts
  // from an empty list and the snapshot afterwards holds only the probed ports.
  Publish(list);
  if (list.empty()) {
    ProbeComPorts();
    list = PortListSnapshot();
  }

  // Rows keyed to a keyboard slot are reset to -1 first; the loop below gives each present
  // device's rows 257 plus its index, so the rows of a device that is gone stay at -1.
  RunFilterUpdate(
      sqlite3_mprintf("update SMX_COM_PORT_FILTERS set comport = -1 where comport > %d", 256));
  const std::vector<KeyboardDevice> devices = KeyboardDevicesSnapshot();
  for (size_t i = 0; i < devices.size(); ++i) {
    const std::string label = "KBD" + std::to_string(i + 1);
    AddPortListEntry(list, label.c_str(), devices[i].description.c_str(),
                     devices[i].raw_name.c_str(), &devices[i]);
    if (devices[i].raw_name.empty()) continue;  // would match the rows of no device at all
    // The device's own rows only: a name that is part of another's, or holds % or _,
    // must not re-key that device's filters.
    RunFilterUpdate(sqlite3_mprintf(
        "update SMX_COM_PORT_FILTERS set comport = %d where raw_device_name = '%q' COLLATE "
        "NOCASE and comport <> 0",
        static_cast<int>(i) + 257, devices[i].raw_name.c_str()));
  }
  SortPortList(list);
  // The list built here replaces the shared list whole, keyboard entries included.
  Publish(std::move(list));
}

void ProbeComPorts() {
  probe_abort = 0;
  std::vector<PortListEntry> found;
  try {
    // The loop ends when no probe is installed. A port only counts as absent when it answers
    // kMissing; every other answer adds it with an empty description.
    for (int n = 1; n <= kLastProbedPort && g_source.probe; ++n) {
      if (probe_abort.load()) break;
      if (g_source.probe(n) == ProbeAnswer::kMissing) continue;
      const std::string label = "COM" + std::to_string(n);
      AddPortListEntry(found, label.c_str(), "", label.c_str(), nullptr);
    }
  } catch (...) {
    ReportCaught("ProbeComPorts");
  }
  // Runs after an exception too, so the ports found before it still join the list.
  Merge(found);
  probe_abort = 1;
}

void MarkReopenAtStart(const std::vector<int>& remembered_slots) {
  // Only slots that are valid and present in the list are marked; a flag that is already set is
  // never cleared here.
  for (int slot : remembered_slots)
    if (IsValidSlot(slot) && PortListHas(slot)) PortTable[slot].reopen_at_start = 1;
}

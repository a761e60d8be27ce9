#include "outputs/automation.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "core/devicelist.h"
#include "core/notify.h"
#include "core/text.h"
#include "errors/errorlist.h"
#include "outputs/dde.h"
#include "outputs/losses.h"
#include "serial/portlist.h"
#include "serial/porttable.h"

namespace {

std::mutex g_actions_lock;
AutomationActions g_actions;

AutomationActions Actions() {
  std::lock_guard<std::mutex> lock(g_actions_lock);
  return g_actions;
}

// Requests for slots outside the table act as on a closed slot.
bool SlotActive(int32_t slot) {
  return slot >= 0 && slot < kSlotCount && PortTable[slot].active.load() == 1;
}

std::string NotFoundText(int slot) {
  char text[64];
  snprintf(text, sizeof text, kDeviceNotFoundFormat, slot);
  return text;
}

bool FindListed(int slot, PortListEntry& found) {
  for (PortListEntry& e : PortListSnapshot()) {
    if (e.slot == slot) {
      found = std::move(e);
      return true;
    }
  }
  return false;
}

// EscapeCommFunction's code for a line request 4..9.
int LineFunctionOf(int32_t event_type) {
  switch (event_type) {
    case kRequestSetDtr: return kLineSetDtr;
    case kRequestClearDtr: return kLineClrDtr;
    case kRequestSetRts: return kLineSetRts;
    case kRequestClearRts: return kLineClrRts;
    case kRequestSetBreak: return kLineSetBreak;
    default: return kLineClrBreak;
  }
}

uint32_t ModemBitOf(int32_t event_type) {
  switch (event_type) {
    case kRequestGetDsr: return kModemDsrOn;
    case kRequestGetCts: return kModemCtsOn;
    case kRequestGetRing: return kModemRingOn;
    default: return kModemRlsdOn;
  }
}

ServerReply Flag(bool on) {
  ServerReply reply;
  reply.has_value = true;
  reply.value = on ? kVariantTrue : 0;
  return reply;
}

ServerReply Text(std::string text) {
  ServerReply reply;
  reply.has_text = true;
  reply.text = std::move(text);
  return reply;
}

ServerReply Answer(int32_t event_type, int32_t com_port, const std::string& text) {
  const AutomationActions actions = Actions();
  if (event_type >= kRequestExecSavedCommand && event_type <= kRequestClearBreak) {
    if (com_port > kLastComSlot) {
      StatusLog(kInvalidEventTypeText);
      return {};
    }
    switch (event_type) {
      case kRequestExecSavedCommand: {
        if (!actions.saved_command_names) return {};
        const int position = FindSavedCommand(actions.saved_command_names(), text);
        if (position >= 0 && actions.run_saved_command) actions.run_saved_command(position);
        return {};
      }
      // The direct form takes the text as given: WriteData keeps its case, and
      // WriteHexData converts only the fields written "0X..".
      case kRequestComControl:
        SlotTopicExecuteDirect(com_port, text);
        return {};
      case kRequestWriteData:
        SlotTopicExecuteDirect(com_port, "WRITE(" + text + ")");
        return {};
      case kRequestWriteHexData:
        SlotTopicExecuteDirect(com_port, "WRITE_HEX(" + text + ")");
        return {};
      default:
        if (SlotActive(com_port) && actions.line_function)
          actions.line_function(com_port, LineFunctionOf(event_type));
        return {};
    }
  }
  switch (event_type) {
    case kRequestGetDsr:
    case kRequestGetCts:
    case kRequestGetRing:
    case kRequestGetRlsd: {
      if (!SlotActive(com_port)) return {};
      uint32_t status = 0;
      if (!actions.modem_status || !actions.modem_status(com_port, status)) {
        StatusLog(kModemStatusFailedText);
        return Flag(false);
      }
      return Flag((status & ModemBitOf(event_type)) != 0);
    }
    case kRequestGetBreak: {
      if (!SlotActive(com_port)) return {};
      uint32_t errors = 0;
      const bool read = actions.comm_errors && actions.comm_errors(com_port, errors);
      return Flag(read && (errors & kCommErrorBreak) != 0);
    }
    case kRequestGetDeviceInfo:
      if (!SlotActive(com_port)) return {};
      return Text(DeviceInfoText(com_port));
    case kRequestGetDeviceUniqueId:
      if (!SlotActive(com_port)) return {};
      return Text(DeviceUniqueIdText(com_port));
    case kRequestGetNetworkSetting: {
      std::string value;
      if (actions.network_setting && actions.network_setting(text, &value)) return Text(value);
      StatusLog(("Automation: there is no network setting \"" + text + "\".").c_str());
      return Text("");
    }
    case kRequestSetNetworkSetting: {
      const size_t eq = text.find('=');
      const std::string name = text.substr(0, eq);
      const std::string value = eq == std::string::npos ? "" : text.substr(eq + 1);
      if (!actions.set_network_setting) return {};
      const Result done = actions.set_network_setting(name, value);
      StatusLog(done ? ("Automation: network setting " + name + " changed.").c_str()
                     : ("Automation: network setting " + name + " not changed: " + done.what()).c_str());
      return {};
    }
    default:
      StatusLog(kInvalidEventTypeText);
      return {};
  }
}

}  // namespace

void SetAutomationActions(AutomationActions actions) {
  std::lock_guard<std::mutex> lock(g_actions_lock);
  g_actions = std::move(actions);
}

int FindSavedCommand(const std::vector<std::string>& names, const std::string& wanted) {
  const std::string name = TrimText(wanted);
  for (size_t i = 0; i < names.size(); ++i)
    if (TrimText(names[i]) == name) return static_cast<int>(i);
  return -1;
}

std::string DeviceInfoText(int slot) {
  PortListEntry entry;
  if (!FindListed(slot, entry)) return NotFoundText(slot);
  if (slot <= kLastComSlot) return entry.description;
  // A keyboard device: what identifies it, rather than the terminal's label.
  const std::vector<KeyboardDevice> devices = KeyboardDevicesSnapshot();
  const size_t index = static_cast<size_t>(slot - kFirstKbdSlot);
  if (index >= devices.size()) return entry.description;
  const KeyboardDevice& d = devices[index];
  char ids[64];
  snprintf(ids, sizeof ids, "vendorid: %4.4x, productid: %4.4x", d.vendor_id, d.product_id);
  return "Identifier: " + d.raw_name + "\nManufacturer: " + d.manufacturer +
         "\nSerial number: " + d.serial + "\nProduct: " + d.product + "\n" + ids;
}

std::string DeviceUniqueIdText(int slot) {
  PortListEntry entry;
  return FindListed(slot, entry) ? entry.raw_name : NotFoundText(slot);
}

ServerReply AnswerServerRequest(int32_t event_type, int32_t com_port, const std::string& text) {
  try {
    return Answer(event_type, com_port, text);
  } catch (...) {
    StatusLog(kRequestCaughtText);
    return {};
  }
}

// ------------------------------------------------------------ the channel

namespace {

std::mutex g_notifier_lock;
DeliveredRecordNotifier g_notifier;

// Guards every port's `delivered`: the texts announced to the main thread and not yet
// taken. A lock of its own, because the main thread must never wait for the pipeline.
std::mutex g_delivered_lock;
// A main thread that stopped taking them must not make the readers grow memory.
constexpr size_t kMaxWaitingTexts = 256;

// A loss told in the status log and the error list, outside every lock.
void TellLosses(const std::string& line) {
  if (!line.empty()) ReportRuntimeError(line.c_str());
}

// The records each slot's queue lost, per episode; under g_delivered_lock.
std::map<int, LossEpisodes> g_losses;

LossEpisodes& LossesOf(int slot) {
  auto it = g_losses.find(slot);
  if (it == g_losses.end())
    it = g_losses.emplace(slot, LossEpisodes("serimux's queue of " + GetDeviceDisplayName(slot))).first;
  return it->second;
}

// The slots whose first waiting text came in the read the calling thread delivers: they
// are announced once, at the read's end, not once per record.
struct BurstNotices {
  bool burst = false;
  std::vector<int> slots;
};
thread_local BurstNotices t_notices;

// Tells the main thread that slot has texts waiting; under g_notifier_lock. Not told,
// nobody will take them, and leaving them would hand the slot's next notice the texts of
// records before it: they go.
void Announce(int slot) {
  if (g_notifier(slot)) return;
  std::lock_guard<std::mutex> lock(g_delivered_lock);
  PortTable[slot].delivered.clear();
}

class ToAutomation final : public Channel {
 public:
  void BurstBegin() override { t_notices.burst = true; }
  void BurstEnd() override {
    t_notices.burst = false;
    if (t_notices.slots.empty()) return;
    std::lock_guard<std::mutex> tell(g_notifier_lock);
    for (int slot : t_notices.slots) {
      if (g_notifier) Announce(slot);
    }
    t_notices.slots.clear();
  }
  // One notice stands for every text waiting for the slot: the handler takes them all,
  // so a busy line costs one notice per read, not per record. A read of more records
  // than the queue holds (short records on a fast line) tells as soon as the queue is
  // full, so that the handler takes them before the next would push the oldest out.
  void Deliver(const DeliveredRecord& record) override {
    const int slot = record.slot;
    // Nobody to tell (a program that drives the engine alone): nobody takes the text.
    std::lock_guard<std::mutex> tell(g_notifier_lock);
    if (!g_notifier) return;
    bool first = false, full = false;
    std::string told;
    {
      std::lock_guard<std::mutex> lock(g_delivered_lock);
      std::deque<std::string>& waiting = PortTable[slot].delivered;
      first = waiting.empty();
      LossEpisodes& losses = LossesOf(slot);
      if (waiting.size() >= kMaxWaitingTexts) {
        waiting.pop_front();
        told = losses.Lost();
      } else {
        told = losses.Passed();
      }
      waiting.emplace_back(record.text, record.length);
      full = waiting.size() >= kMaxWaitingTexts;
    }
    TellLosses(told);
    if (t_notices.burst && full) {
      Announce(slot);
      return;
    }
    if (!first) return;
    if (t_notices.burst) {
      if (std::find(t_notices.slots.begin(), t_notices.slots.end(), slot) == t_notices.slots.end())
        t_notices.slots.push_back(slot);
      return;
    }
    Announce(slot);
  }
};
ToAutomation g_channel;

}  // namespace

Channel& AutomationChannel() { return g_channel; }

void SetDeliveredRecordNotifier(DeliveredRecordNotifier notifier) {
  std::lock_guard<std::mutex> lock(g_notifier_lock);
  g_notifier = std::move(notifier);
}

std::vector<std::string> EndLossEpisodes() {
  std::vector<std::string> lines;
  std::lock_guard<std::mutex> lock(g_delivered_lock);
  for (auto& entry : g_losses) {
    const std::string line = entry.second.End();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

bool TakeDeliveredRecord(int slot, std::string& text) {
  if (slot < 0 || slot >= kSlotCount) return false;
  std::lock_guard<std::mutex> lock(g_delivered_lock);
  std::deque<std::string>& waiting = PortTable[slot].delivered;
  if (waiting.empty()) return false;
  text = std::move(waiting.front());
  waiting.pop_front();
  return true;
}

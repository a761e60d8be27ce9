// The requests of serimuxsrv's clients (code, port, text) on recorded actions: any
// request gets an answer without throwing; a value only for a line query on an open
// slot (VARIANT_TRUE or FALSE), a text only for a device query on an open slot; actions
// reach only the slot asked about, only open COM slots get writes and line calls;
// WriteData sends its text, WriteHexData what WriteHexBytes makes of it, and a saved
// command runs only when its name matches.
//
// Input: port state (COM2, COM5, KBD1 open; modem status readable), then requests:
// code (1 byte, mapped onto the known codes and a few others), port (2 bytes, signed),
// text up to a zero byte. Saved command names come from the first request's text.
#include <string>
#include <vector>

#include "core/notify.h"
#include "core/text.h"
#include "serial/porttable.h"
#include "fuzz_support.h"
#include "outputs/automation.h"
#include "outputs/dde.h"
#include "serial/portlist.h"

namespace {

constexpr size_t kMaxRequests = 16;
constexpr const char* kBlanks = " \t\n\v\f\r";

struct Done {
  enum Kind { kWrite, kOpen, kClose, kDdeLine, kLine, kModem, kErrors, kRun } kind;
  int slot = 0;
  int value = 0;
  std::string bytes;
};

struct World {
  std::vector<Done> done;
  std::vector<std::string> names;
  bool modem_readable = true;
  std::vector<std::string> status;
};

class Recorder : public NotifySink {
 public:
  explicit Recorder(World* w) : w_(w) {}
  void StatusLine(const std::string& text) override { w_->status.push_back(text); }
  int Box(const std::string&, const std::string&, unsigned) override {
    FUZZ_CHECK(!"a request never shows a box");
    return 0;
  }
  void Balloon(const std::string&, const std::string&, unsigned, BalloonIcon) override {}

 private:
  World* w_;
};

World& TheWorld() {
  static World* world = [] {
    auto* w = new World;
    DdeActions dde;
    dde.write = [w](int slot, const char* bytes, int length) {
      FUZZ_CHECK(length >= 0);
      w->done.push_back({Done::kWrite, slot, 0, std::string(bytes, length)});
      return 1;
    };
    dde.open = [w](int slot) {
      w->done.push_back({Done::kOpen, slot, 0, {}});
      if (IsValidSlot(slot)) PortTable[slot].active = 1;
    };
    dde.close = [w](int slot) {
      w->done.push_back({Done::kClose, slot, 0, {}});
      if (IsValidSlot(slot)) PortTable[slot].active = 0;
    };
    dde.line_function = [w](int slot, int function) {
      w->done.push_back({Done::kDdeLine, slot, function, {}});
      return true;
    };
    SetDdeActions(dde);
    AutomationActions actions;
    actions.line_function = [w](int slot, int function) {
      w->done.push_back({Done::kLine, slot, function, {}});
    };
    actions.modem_status = [w](int slot, uint32_t& status) {
      w->done.push_back({Done::kModem, slot, 0, {}});
      status = static_cast<uint32_t>(slot) * 0x10u;
      return w->modem_readable;
    };
    actions.comm_errors = [w](int slot, uint32_t& errors) {
      w->done.push_back({Done::kErrors, slot, 0, {}});
      errors = slot == 5 ? kCommErrorBreak : 0x8;
      return true;
    };
    actions.saved_command_names = [w] { return w->names; };
    actions.run_saved_command = [w](int position) {
      w->done.push_back({Done::kRun, 0, position, {}});
    };
    SetAutomationActions(actions);
    SetNotifySink(new Recorder(w));
    ClearPortList();
    AddPortListEntry("COM5", "USB Serial Port (COM5)", "COM5", nullptr);
    AddPortListEntry("COM6", "Communications Port (COM6)", "COM6", nullptr);
    KeyboardDevice kbd("\\\\?\\HID#VID_0C2E&PID_0200#1", "Keyboard: [Hand Held]");
    AddPortListEntry("KBD1", kbd.description.c_str(), kbd.raw_name.c_str(), &kbd);
    return w;
  }();
  return *world;
}

int32_t CodeOf(uint8_t b) {
  static const int32_t kOthers[] = {10, 99, 107, -1, 0x7fffffff, -0x7fffffff - 1};
  if (b < 10) return b;
  if (b < 17) return 100 + (b - 10);
  return kOthers[b % 6];
}

bool IsLineQuery(int32_t code) { return code >= kRequestGetDsr && code <= kRequestGetRlsd; }

std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ';') continue;
    names.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return names;
}

void Check(int32_t code, int32_t port, const std::string& text, const ServerReply& reply,
           bool was_active, const World& w) {
  const bool in_table = port >= 0 && port < kSlotCount;
  FUZZ_CHECK(!reply.has_value || reply.value == 0 || reply.value == kVariantTrue);
  FUZZ_CHECK(!reply.has_value || !reply.has_text);
  if (reply.has_value) FUZZ_CHECK(IsLineQuery(code) && was_active);
  if (reply.has_text) {
    FUZZ_CHECK((code == kRequestGetDeviceInfo || code == kRequestGetDeviceUniqueId) && was_active);
    FUZZ_CHECK(reply.text == (code == kRequestGetDeviceInfo ? DeviceInfoText(port)
                                                            : DeviceUniqueIdText(port)));
  }
  if (!reply.has_value && !reply.has_text) FUZZ_CHECK(reply.text.empty());
  if (!in_table) FUZZ_CHECK(!reply.has_value && !reply.has_text);

  for (const Done& d : w.done) {
    if (d.kind == Done::kRun) {
      FUZZ_CHECK(code == kRequestExecSavedCommand);
      FUZZ_CHECK(d.value >= 0 && static_cast<size_t>(d.value) < w.names.size());
      FUZZ_CHECK(TrimText(w.names[d.value]) == TrimText(text));
      for (int i = 0; i < d.value; ++i) FUZZ_CHECK(TrimText(w.names[i]) != TrimText(text));
      continue;
    }
    FUZZ_CHECK(d.slot == port);
    if (d.kind == Done::kWrite || d.kind == Done::kDdeLine || d.kind == Done::kLine)
      FUZZ_CHECK(IsComSlot(port) && was_active);
    if (d.kind == Done::kModem || d.kind == Done::kErrors) FUZZ_CHECK(in_table && was_active);
  }
  FUZZ_CHECK(w.done.size() <= 2);

  // Codes 0..9 for a slot above the COM range are refused and logged; nothing happens.
  if (code >= kRequestExecSavedCommand && code <= kRequestClearBreak && port > kLastComSlot) {
    FUZZ_CHECK(w.done.empty());
    FUZZ_CHECK(w.status.size() == 1 && w.status[0] == kInvalidEventTypeText);
    return;
  }
  const bool open_com = IsComSlot(port) && was_active;
  if (code == kRequestWriteData) {
    if (open_com) {
      // The text is sent with its leading blanks trimmed, as WRITE(...) has always done.
      FUZZ_CHECK(w.done.size() == 1 && w.done[0].kind == Done::kWrite);
      const size_t first = text.find_first_not_of(kBlanks);
      FUZZ_CHECK(w.done[0].bytes == (first == std::string::npos ? "" : text.substr(first)));
    } else {
      FUZZ_CHECK(w.done.empty());
    }
  }
  if (code == kRequestWriteHexData) {
    if (open_com) {
      std::string argument = TrimText(text + ")", kBlanks);
      argument.pop_back();
      const std::string bytes = WriteHexBytes(argument);
      if (bytes.empty())
        FUZZ_CHECK(w.done.empty());
      else
        FUZZ_CHECK(w.done.size() == 1 && w.done[0].bytes == bytes);
    } else {
      FUZZ_CHECK(w.done.empty());
    }
  }
  if (code >= kRequestSetDtr && code <= kRequestClearBreak) {
    FUZZ_CHECK(w.done.size() == (open_com ? 1u : 0u));
  }
  if (IsLineQuery(code) || code == kRequestGetBreak) {
    FUZZ_CHECK(reply.has_value == (in_table && was_active));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = TheWorld();
  FuzzInput in(data, size);
  const uint8_t state = in.Byte();
  ClearPortTable();
  PortTable[2].active = state & 1;
  PortTable[5].active = (state >> 1) & 1;
  PortTable[kFirstKbdSlot].active = (state >> 2) & 1;
  w.modem_readable = !(state & 8);
  w.names.clear();

  for (size_t n = 0; n < kMaxRequests && in.left() > 0; ++n) {
    const int32_t code = CodeOf(in.Byte());
    const int32_t port = static_cast<int16_t>(in.Word());
    const std::string text = in.Until(0);
    if (n == 0) w.names = SplitNames(text);
    w.done.clear();
    w.status.clear();
    const bool in_table = port >= 0 && port < kSlotCount;
    const bool was_active = in_table && PortTable[port].active == 1;
    const ServerReply reply = AnswerServerRequest(code, port, text);
    Check(code, port, text, reply, was_active, w);
  }
  w.done.clear();
  w.status.clear();
  ClearPortTable();
  return 0;
}

// The execute commands of the DRIVER topic, of the slot topics by name and of the direct
// form the automation link uses, on recorded actions. Whatever a client sends, the
// interpreters answer 0 or 1, act on the slot they were asked about (a slot topic never
// reaches another slot, nor one outside 1..354), send upper-cased text through the topic
// forms, send WRITE_HEX's converted bytes and drive lines of COM slots only.
//
// Input: port state (which of COM2, COM5, KBD1 are open, whether opens succeed, whether
// line calls fail), then commands: a kind byte (DRIVER, slot topic, direct), for a slot
// topic its name up to a zero byte, for the direct form a slot (2 bytes), then the command
// up to a zero byte. DDE texts come zero-terminated, so no command holds a zero byte.
#include <string>
#include <vector>

#include "core/notify.h"
#include "core/text.h"
#include "serial/porttable.h"
#include "fuzz_support.h"
#include "outputs/dde.h"

namespace {

constexpr const char* kBlanks = " \t\n\v\f\r";
constexpr size_t kMaxCommands = 16;

struct Done {
  enum Kind { kWrite, kOpen, kClose, kLine, kUnload, kBeep, kRun } kind;
  int slot = 0;
  int value = 0;  // line function or command position
  std::string bytes;
};

struct World {
  std::vector<Done> done;
  bool opens = true;
  bool line_ok = true;
};

World& TheWorld() {
  static World* world = [] {
    auto* w = new World;
    DdeActions actions;
    actions.write = [w](int slot, const char* bytes, int length) {
      FUZZ_CHECK(length >= 0 && (length == 0 || bytes));
      w->done.push_back({Done::kWrite, slot, 0, std::string(bytes, length)});
      return 1;
    };
    actions.open = [w](int slot) {
      w->done.push_back({Done::kOpen, slot, 0, {}});
      if (w->opens && IsValidSlot(slot)) PortTable[slot].active = 1;
    };
    actions.close = [w](int slot) {
      w->done.push_back({Done::kClose, slot, 0, {}});
      if (IsValidSlot(slot)) PortTable[slot].active = 0;
    };
    actions.line_function = [w](int slot, int function) {
      w->done.push_back({Done::kLine, slot, function, {}});
      return w->line_ok;
    };
    actions.unload = [w] { w->done.push_back({Done::kUnload, 0, 0, {}}); };
    actions.beep = [w] { w->done.push_back({Done::kBeep, 0, 0, {}}); };
    actions.last_error_text = [] { return std::string("System error 31"); };
    SetDdeActions(actions);
    SetManualCommandRunner([w](int position) { w->done.push_back({Done::kRun, 0, position, {}}); });
    // Status lines are expected (unknown ports, failed line calls); boxes are not.
    class Quiet : public NotifySink {
     public:
      void StatusLine(const std::string&) override {}
      int Box(const std::string&, const std::string&, unsigned) override {
        FUZZ_CHECK(!"the interpreters never show a box");
        return 0;
      }
      void Balloon(const std::string&, const std::string&, unsigned, BalloonIcon) override {}
    };
    SetNotifySink(new Quiet);
    return w;
  }();
  return *world;
}

bool HasLowerCase(const std::string& s) {
  for (char c : s)
    if (c >= 'a' && c <= 'z') return true;
  return false;
}

bool IsLineFunction(int function) {
  switch (function) {
    case kLineSetXoff: case kLineSetXon: case kLineSetRts: case kLineClrRts:
    case kLineSetDtr: case kLineClrDtr: case kLineSetBreak: case kLineClrBreak:
      return true;
    default:
      return false;
  }
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

void CheckDriver(const std::string& command, int processed, const std::vector<Done>& done) {
  const std::string trimmed = TrimText(command, kBlanks);
  if (trimmed.empty()) FUZZ_CHECK(processed == 1 && done.empty());
  int writes = 0, lines = 0, runs = 0, opens = 0, closes = 0;
  for (const Done& d : done) {
    switch (d.kind) {
      case Done::kWrite:
        ++writes;
        FUZZ_CHECK(!HasLowerCase(d.bytes));
        FUZZ_CHECK(d.bytes.find(")]") == std::string::npos);
        break;
      case Done::kLine:
        ++lines;
        FUZZ_CHECK(d.value == kLineSetRts || d.value == kLineClrRts || d.value == kLineSetDtr ||
                   d.value == kLineClrDtr);
        break;
      case Done::kRun:
        ++runs;
        FUZZ_CHECK(d.value >= 0 && d.value <= 9);
        break;
      case Done::kOpen: ++opens; break;
      case Done::kClose: ++closes; break;
      default: break;
    }
  }
  // One command does one thing; a reset is a close followed by an open of the same slot.
  FUZZ_CHECK(writes + lines + runs <= 1);
  FUZZ_CHECK(opens == closes && opens <= 1);
  if (opens) {
    FUZZ_CHECK(done.size() == 2 && done[0].kind == Done::kClose && done[1].kind == Done::kOpen);
    FUZZ_CHECK(done[0].slot == done[1].slot);
  }
  if (done.size() == 1 && (done[0].kind == Done::kWrite || done[0].kind == Done::kLine ||
                           done[0].kind == Done::kRun))
    FUZZ_CHECK(processed == 1);
}

// What a slot topic or the direct form may do to slot (already validated or not).
void CheckSlot(int slot, bool topic_form, const std::string& command, int processed,
               const std::vector<Done>& done, bool was_active) {
  if (!IsValidSlot(slot)) {
    FUZZ_CHECK(processed == 0 && done.empty());
    return;
  }
  for (const Done& d : done) {
    FUZZ_CHECK(d.kind != Done::kUnload && d.kind != Done::kBeep && d.kind != Done::kRun);
    FUZZ_CHECK(d.slot == slot);
    if (d.kind == Done::kLine) {
      FUZZ_CHECK(IsComSlot(slot));
      FUZZ_CHECK(IsLineFunction(d.value));
    }
    if (d.kind == Done::kWrite) {
      FUZZ_CHECK(IsComSlot(slot));
      FUZZ_CHECK(was_active);
      if (topic_form) FUZZ_CHECK(!HasLowerCase(d.bytes) || command.find("0X") != std::string::npos ||
                                 command.find("0x") != std::string::npos);
    }
  }
  FUZZ_CHECK(done.size() <= 2);
  // WRITE_HEX sends what WriteHexBytes makes of its argument, nothing when that is empty.
  const std::string text = topic_form ? Upper(TrimText(command, kBlanks)) : command;
  const size_t open = text.find('(');
  if (processed == 1 && was_active && IsComSlot(slot) && open != std::string::npos &&
      Upper(TrimText(text.substr(0, open), kBlanks)) == "WRITE_HEX" && text[0] != '[') {
    std::string argument = TrimText(text.substr(open + 1), kBlanks);
    if (!argument.empty()) argument.pop_back();
    const std::string bytes = WriteHexBytes(argument);
    if (bytes.empty()) {
      FUZZ_CHECK(done.empty());
    } else {
      FUZZ_CHECK(done.size() == 1 && done[0].kind == Done::kWrite && done[0].bytes == bytes);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& world = TheWorld();
  FuzzInput in(data, size);
  const uint8_t state = in.Byte();
  ClearPortTable();
  PortTable[2].active = state & 1;
  PortTable[5].active = (state >> 1) & 1;
  PortTable[kFirstKbdSlot].active = (state >> 2) & 1;
  world.opens = !(state & 8);
  world.line_ok = !(state & 16);

  for (size_t n = 0; n < kMaxCommands && in.left() > 0; ++n) {
    const uint8_t kind = in.Byte() % 3;
    world.done.clear();
    if (kind == 0) {
      const std::string command = in.Until(0);
      const int processed = DriverExecuteCommand(command);
      FUZZ_CHECK(processed == 0 || processed == 1);
      CheckDriver(command, processed, world.done);
    } else if (kind == 1) {
      const std::string topic = in.Until(0);
      const std::string command = in.Until(0);
      // The slot the topic names, read as the interpreter documents it.
      const std::string name = Upper(TrimText(topic, kBlanks));
      const int slot = name.size() >= 4 ? ReadCommandNumber(name.substr(3)) : 0;
      const bool was_active = IsValidSlot(slot) && PortTable[slot].active == 1;
      const int processed = SlotTopicExecuteByName(topic, command);
      FUZZ_CHECK(processed == 0 || processed == 1);
      if (TrimText(command, kBlanks).empty()) FUZZ_CHECK(processed == 0);
      CheckSlot(slot, true, command, processed, world.done, was_active);
    } else {
      const int slot = static_cast<int16_t>(in.Word());
      const std::string command = in.Until(0);
      const bool was_active = IsValidSlot(slot) && PortTable[slot].active == 1;
      const int processed = SlotTopicExecuteDirect(slot, command);
      FUZZ_CHECK(processed == 0 || processed == 1);
      CheckSlot(slot, false, command, processed, world.done, was_active);
    }
  }
  world.done.clear();
  ClearPortTable();
  return 0;
}

/*
 * Holds the portable half of the DDE channel: per-slot topic state in PortTable, a one-record
 * hand-off from reader threads to the main thread, the values answered to requests, and the
 * interpreters for DRIVER and slot-topic execute commands. A reader's record is handed off through
 * the dde_busy spin lock. DdePublishRecord takes the lock, copies the text into the slot's
 * dde_text and posts through the installed poster. The main thread then calls
 * DdeTakeHandedOffRecord and DdeReleaseHandOff. Everything that touches ports or the window goes
 * through hooks held under g_hooks_lock, so a missing hook turns that step into a no-op.
 */
#include "outputs/dde.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/globals.h"
#include "core/notify.h"
#include "core/text.h"
#include "errors/errorlist.h"
#include "pipeline/placeholders.h"
#include "serial/portlist.h"
#include "serial/porttable.h"

// 0 when free, 1 from the moment DdePublishRecord wins the exchange until DdeReleaseHandOff. Only
// one slot's record can be in flight at a time.
std::atomic<int> dde_busy{0};
namespace {
// The slot whose record is handed to the main thread while dde_busy is held.
std::atomic<int> g_handed_off_slot{0};
}  // namespace
// Written only by the slot topic's [FLUSH]/[RESETPORT]; the DRIVER topic's [RESETPORTn] leaves it
// unchanged.
std::atomic<int> dde_last_reset_slot{0};

namespace {

// Blanks the execute commands are trimmed of: blank, TAB, LF, VT, FF, CR.
constexpr const char* kCommandBlanks = " \t\n\v\f\r";
// What the interpreters do between the polls for an opened port.
constexpr int kOpenPolls = 31;
// With kOpenPolls this bounds the wait for an opened port at 31 × 50 ms, about 1.55 s.
constexpr int kOpenPollMs = 50;
// Pause between closing and reopening a port in both reset commands.
constexpr int kResetPauseMs = 250;

// Guards g_poster, g_actions and g_command_runner. Readers copy the hook out under the lock and
// call the copy after releasing it, so a hook can run for a long time without blocking the
// setters.
std::mutex g_hooks_lock;
DdeHandOffPoster g_poster;
DdeActions g_actions;
ManualCommandRunner g_command_runner;

// Returns a copy, so an interpreter keeps one consistent set of actions even if SetDdeActions runs
// meanwhile.
DdeActions Actions() {
  std::lock_guard<std::mutex> lock(g_hooks_lock);
  return g_actions;
}

// Equal only when both strings end at the same point: "COM5" does not match "COM5DATA" in either
// direction.
bool EqualNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (toupper(static_cast<unsigned char>(a[i])) != toupper(static_cast<unsigned char>(b[i])))
      return false;
  return i == a.size() && b[i] == '\0';
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Repeats the search from the start after each erase, so pieces that join up after a removal are
// removed too.
std::string RemoveEvery(std::string s, const std::string& what) {
  for (size_t at; (at = s.find(what)) != std::string::npos;) s.erase(at, what.size());
  return s;
}

// Empty when the marker is absent, which the interpreters then read as slot 0.
std::string After(const std::string& s, const std::string& marker) {
  const size_t at = s.find(marker);
  return at == std::string::npos ? std::string() : s.substr(at + marker.size());
}

// Bounds-checked, so a number read from a command can never index outside PortTable.
bool IsActive(int slot) { return slot >= 0 && slot < kSlotCount && PortTable[slot].active == 1; }

void Wait(const DdeActions& actions, int ms) {
  if (actions.wait) actions.wait(ms);
}

// Polls for the slot's reader to report the port open; the port may open while a
// nested DDE callback runs, so the main thread's messages are pumped meanwhile.
bool PollActive(const DdeActions& actions, int slot) {
  // Checks before each wait and once more after the last, giving 31 waits and 32 checks.
  for (int i = 0; i < kOpenPolls; ++i) {
    if (IsActive(slot)) return true;
    Wait(actions, kOpenPollMs);
  }
  return IsActive(slot);
}

void Open(const DdeActions& actions, int slot) {
  if (actions.open) actions.open(slot);
}
void Close(const DdeActions& actions, int slot) {
  if (actions.close) actions.close(slot);
}

int Write(const DdeActions& actions, int slot, const std::string& bytes) {
  return actions.write ? actions.write(slot, bytes.data(), static_cast<int>(bytes.size())) : 0;
}

bool LineFunction(const DdeActions& actions, int slot, int function) {
  return actions.line_function && actions.line_function(slot, function);
}

// [RTSnHI] / [DTRnLOW] on the DRIVER topic: rest is what follows "[RTS" or "[DTR".
int DriverLine(const DdeActions& actions, const std::string& rest, int set, int clear) {
  // "HI]" is tested first. For rest "2HI]" the removal leaves "2", so RTS/DTR of slot 2 is set.
  // Both branches return 1 whatever the line function reports.
  if (rest.find("HI]") != std::string::npos) {
    LineFunction(actions, ReadCommandNumber(RemoveEvery(rest, "HI]")), set);
    return 1;
  }
  if (rest.find("LOW]") != std::string::npos) {
    LineFunction(actions, ReadCommandNumber(RemoveEvery(rest, "LOW]")), clear);
    return 1;
  }
  return 0;
}

struct SlotLineCommand {
  const char* command;
  int function;
  const char* failure;
};
// The failure texts are the program's own, stray TAB and blanks included.
constexpr SlotLineCommand kSlotLineCommands[] = {
    {"[SETBREAK]", kLineSetBreak, "DDE Function SETBREAK call failed!"},
    {"[CLRBREAK]", kLineClrBreak, "DDE Function CLRBREAK call failed!"},
    {"[SETXON]", kLineSetXon, "DDE Function SETXON\t Line call failed!"},
    {"[SETXOFF]", kLineSetXoff, "DDE Function  SetXOFF Line call failed!"},
    {"[SETRTS]", kLineSetRts, "DDE Function SetRTS Line call failed!"},
    {"[CLRRTS]", kLineClrRts, "DDE Function CLRRTS\t Line call failed!"},
    {"[SETDTR]", kLineSetDtr, "DDE Function SETDTR\t Line call failed!"},
    {"[CLRDTR]", kLineClrDtr, "DDE Function CLRDTR Line call failed!"},
};

// The argument of NAME(argument): what follows the first "(", trimmed, without its
// last character (the closing parenthesis).
std::string CallArgument(const std::string& command) {
  // Callers reach this only after finding '('. For "WRITE( ABC )" the trimmed text "ABC )" loses
  // its last character, giving "ABC".
  const size_t open = command.find('(');
  std::string argument = TrimText(command.substr(open + 1), kCommandBlanks);
  if (!argument.empty()) argument.pop_back();
  return argument;
}

// Steps 3 to 7 of the slot-topic interpreter.
int RunSlotCommand(int slot, const std::string& command) {
  // Steps 1 and 2 (topic and command parsing) are in SlotTopicExecuteByName. The direct form skips
  // them.
  const DdeActions actions = Actions();
  // [OPEN] on a port already active falls through to the later steps, matches nothing there and
  // returns 0.
  if (command == "[OPEN]") {
    if (!IsActive(slot)) {
      Open(actions, slot);
      if (PollActive(actions, slot)) return 1;
    }
  } else if (command == "[CLOSE]") {
    if (IsActive(slot)) {
      Close(actions, slot);
      return 1;
    }
  } else if (command == "[RELOAD]") {
    // [RELOAD] on an inactive port does nothing, and the check below then returns 0.
    if (IsActive(slot)) {
      Close(actions, slot);
      Open(actions, slot);
      if (PollActive(actions, slot)) return 1;
    }
  }
  // Every command after this point needs an active port.
  if (!IsActive(slot)) return 0;

  // Returns 1 without waiting for the reopened port to become active, unlike [RELOAD].
  if (command == "[FLUSH]" || command == "[RESETPORT]") {
    dde_last_reset_slot = slot;
    Close(actions, slot);
    Wait(actions, kResetPauseMs);
    Open(actions, slot);
    return 1;
  }
  // Break, XON/XOFF, RTS/DTR, WRITE and WRITE_HEX apply only to COM slots.
  if (!IsComSlot(slot)) return 0;
  for (const SlotLineCommand& line : kSlotLineCommands) {
    if (command != line.command) continue;
    if (LineFunction(actions, slot, line.function)) return 1;
    // On failure both the fixed text and the system error text are logged, in that order.
    StatusLog(line.failure);
    if (actions.last_error_text) StatusLog(actions.last_error_text().c_str());
    return 0;
  }

  const size_t open = command.find('(');
  // When there is no '(' the name is the whole command, but the npos check right after returns
  // before it is used.
  const std::string name = Upper(TrimText(command.substr(0, open), kCommandBlanks));
  if (open == std::string::npos) return 0;
  if (name == "WRITE") {
    Write(actions, slot, CallArgument(command));
    return 1;
  }
  // The argument is not upper-cased in the direct form, so "0x41" is sent as text; see
  // WriteHexBytes.
  if (name == "WRITE_HEX") {
    const std::string bytes = WriteHexBytes(CallArgument(command));
    if (!bytes.empty()) Write(actions, slot, bytes);
    return 1;
  }
  return 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;  // not a digit: it still takes its position
}

}  // namespace

// Unlike SetDdeTopicNames, this also nulls the node pointers and zeroes both text buffers, so a
// later request finds no name to match.
void ClearDdeTopic(int slot) {
  if (slot < 0 || slot >= kSlotCount) return;
  DdeTopicState& t = PortTable[slot].dde;
  t.publishing = 0;
  memset(t.data_text, 0, sizeof t.data_text);
  memset(t.raw_text, 0, sizeof t.raw_text);
  t.topic_name[0] = t.data_item_name[0] = t.raw_item_name[0] = t.counter_item_name[0] = '\0';
  t.driver_item = t.data_item = t.raw_item = t.counter_item = t.topic = nullptr;
}

void SetDdeTopicNames(int slot) {
  if (slot < 0 || slot >= kSlotCount) return;
  DdeTopicState& t = PortTable[slot].dde;
  t.topic_name[0] = t.data_item_name[0] = t.raw_item_name[0] = t.counter_item_name[0] = '\0';
  // With a display name of "COM5" the items are COM5DATA, COM5DATARAW and COM5COUNTER.
  const std::string name = GetDeviceDisplayName(slot);
  CopyText(t.topic_name, name);
  CopyText(t.data_item_name, name + "DATA");
  CopyText(t.raw_item_name, name + "DATARAW");
  CopyText(t.counter_item_name, name + "COUNTER");
}

// ------------------------------------------------------------ hand-off

void SetDdeHandOffPoster(DdeHandOffPoster poster) {
  std::lock_guard<std::mutex> lock(g_hooks_lock);
  g_poster = std::move(poster);
}

// text must be non-null and slot within the table; otherwise nothing is published and dde_busy is
// untouched.
void DdePublishRecord(int slot, const char* text) {
  if (slot < 0 || slot >= kSlotCount || !text) return;
  // Held with the pipeline lock: a main thread that has stopped publishing (exit)
  // must not keep every reader waiting here.
  while (dde_busy.exchange(1) == 1) {
    // Rechecked on every 1 ms retry, so a reader spinning here leaves as soon as exit or closing
    // starts.
    if (exit_flag.load() || closing.load()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  PortTable[slot].dde.publishing = 1;
  // Set after the lock is taken, so DdeHandOffPending can match WM_COMMAND 1003 to this slot.
  g_handed_off_slot = slot;
  Port& port = PortTable[slot];
  memset(port.dde_text, 0, sizeof port.dde_text);
  CopyText(port.dde_text, text);
  DdeHandOffPoster poster;
  {
    std::lock_guard<std::mutex> lock(g_hooks_lock);
    poster = g_poster;
  }
  // When the post succeeds, dde_busy stays 1 and only DdeReleaseHandOff on the main thread frees
  // it.
  if (!poster || !poster(slot)) {
    // Nobody will publish it, so nobody would release the lock either.
    PortTable[slot].dde.publishing = 0;
    dde_busy = 0;
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Not guarded by dde_busy: raw_text is simply overwritten with each record.
void DdeNoteRawRecord(int slot, const char* text) {
  if (slot < 0 || slot >= kSlotCount || !text) return;
  CopyText(PortTable[slot].dde.raw_text, text);
}

std::atomic<int> dde_sample_active{0};

namespace {
class ToDde final : public Channel {
 public:
  void Raw(int slot, const char* text) override { DdeNoteRawRecord(slot, text); }
  void Deliver(const DeliveredRecord& record) override {
    // publishing is set for every delivered record, but only read mode 2, or any mode while the
    // sample runs, goes on to the hand-off.
    PortTable[record.slot].dde.publishing = 1;
    if (record.read_mode == 2 || dde_sample_active.load()) DdePublishRecord(record.slot, record.text);
  }
};
ToDde g_channel;
}  // namespace

Channel& DdeChannel() { return g_channel; }

// Copies at most kDdeDataTextMax characters and terminates them. That leaves room for the TAB
// ReplaceCrLfWithTab may append.
void DdeTakeHandedOffRecord(int slot) {
  if (slot < 0 || slot >= kSlotCount) return;
  DdeTopicState& t = PortTable[slot].dde;
  const size_t length = strnlen(PortTable[slot].dde_text, kDdeDataTextMax);
  memcpy(t.data_text, PortTable[slot].dde_text, length);
  t.data_text[length] = '\0';
}

bool DdeHandOffPending(int slot) {
  return slot > 0 && slot < kSlotCount && dde_busy.load() == 1 && g_handed_off_slot.load() == slot;
}

void DdeReleaseHandOff(int slot) {
  if (slot >= 0 && slot < kSlotCount) PortTable[slot].dde.publishing = 0;
  dde_busy = 0;
}

// ------------------------------------------------------------ request values

void ReplaceCrLfWithTab(char* text) {
  // Traces: "AB\r\n" becomes "AB\t"; "AB\r" and "AB\n" become "AB\t"; "AB" becomes "AB\t". A lone
  // "\r" has length 1, so it gets "\r\t".
  size_t length = strnlen(text, kDdeTextSize - 1);
  if (length > 2 && text[length - 2] == '\r' && text[length - 1] == '\n') {
    text[length - 2] = '\t';
    text[--length] = '\0';
  }
  if (length > 1) {
    if (text[length - 1] == '\r') text[length - 1] = '\t';
    if (text[length - 1] == '\n') text[length - 1] = '\t';
  }
  // The append needs two free bytes (TAB and terminator). A text already filling kDdeTextSize - 1
  // is left without one.
  if ((length == 0 || text[length - 1] != '\t') && length + 1 < static_cast<size_t>(kDdeTextSize)) {
    text[length] = '\t';
    text[length + 1] = '\0';
  }
}

// Answer order matters: LIST, then COUNTER, then the empty-data " ", then DATA, DATARAW, and
// finally " " for any other DRIVER item.
bool DdeRequestValue(const std::string& topic, const std::string& item, std::string& value) {
  if (item.empty()) return false;
  const bool driver = EqualNoCase(topic, kDdeDriverTopic);
  const bool list = driver && EqualNoCase(item, "LIST");
  std::vector<PortListEntry> ports;
  try {
    ports = PortListSnapshot();
  } catch (...) {
    StatusLog(list ? "Error in DDE_RequestFunction-topicList"
                   : "Error in DDE_RequestFunction-FindTopic");
    value.clear();
    // A failed snapshot still answers LIST, with an empty value, but answers no other item.
    return list;
  }
  if (list) {
    value.clear();
    for (const PortListEntry& entry : ports)
      if (entry.isCom && IsActive(entry.slot)) value += std::to_string(entry.slot) + "\t";
    return true;
  }

  // Keyboard-device slots are never found: only COM entries are looked at.
  int slot = 0;
  // The first active COM entry whose topic name equals either the item or the topic wins.
  for (const PortListEntry& entry : ports) {
    if (!entry.isCom || !IsActive(entry.slot) || entry.slot >= kSlotCount) continue;
    const char* name = PortTable[entry.slot].dde.topic_name;
    if (*name && (EqualNoCase(item, name) || EqualNoCase(topic, name))) {
      slot = entry.slot;
      break;
    }
  }
  // Slot 0 doubles as "not found", so slot 0 is never answered here.
  if (slot == 0) return false;
  DdeTopicState& t = PortTable[slot].dde;
  if (EqualNoCase(item, t.counter_item_name)) {
    // Reports record_counter minus one, truncated to 32 bits; a counter of 5 answers "4".
    value =
        std::to_string(static_cast<unsigned long>(static_cast<uint32_t>(PortTable[slot].record_counter - 1)));
    return true;
  }
  // Checked after COUNTER, so before the first hand-off DATA and DATARAW both answer a single
  // blank.
  if (t.data_text[0] == '\0') {
    value = " ";
    return true;
  }
  if (EqualNoCase(item, t.data_item_name)) {
    // The rewrite stays in the stored value, so a second request answers the same.
    if (g_program_settings.replace_crlf_with_tab == 1) ReplaceCrLfWithTab(t.data_text);
    value = t.data_text;
    return true;
  }
  if (EqualNoCase(item, t.raw_item_name)) {
    value = t.raw_text;
    return true;
  }
  if (driver) {
    value = " ";
    return true;
  }
  return false;
}

// ------------------------------------------------------------ execute commands

void SetDdeActions(DdeActions actions) {
  std::lock_guard<std::mutex> lock(g_hooks_lock);
  g_actions = std::move(actions);
}

void SetManualCommandRunner(ManualCommandRunner runner) {
  std::lock_guard<std::mutex> lock(g_hooks_lock);
  g_command_runner = std::move(runner);
}

// strtod skips leading whitespace and stops at the first non-numeric character. "12.9" gives 12,
// "-3.7" gives -3, "X" gives 0.
int ReadCommandNumber(const std::string& text) {
  const double value = strtod(text.c_str(), nullptr);
  // The range test comes before the cast so that out-of-int values, infinities and NaN become 0
  // rather than being converted.
  if (!std::isfinite(value) || value >= 2147483648.0 || value <= -2147483649.0) return 0;
  return static_cast<int>(value);
}

std::string WriteHexBytes(const std::string& list) {
  std::string bytes;
  size_t start = 0;
  // An empty field stops the whole list: "0X41,,0X42" yields only "A".
  while (start <= list.size()) {
    const size_t comma = list.find(',', start);
    const std::string raw =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (raw.empty()) break;
    const std::string field = TrimText(raw, kCommandBlanks);
    // Only "0X": the topic form has upper-cased its text, the direct form (automation
    // requests) sends a field written "0x.." as text.
    if (field.size() >= 2 && field[0] == '0' && field[1] == 'X') {
      const std::string digits = TrimText(field.substr(2), kCommandBlanks);
      if (!digits.empty()) {
        uint32_t value = 0;
        // Digits accumulate modulo 2^32, and only the low byte is sent: "0X141" sends 0x41.
        // "0X100" has a zero low byte and a positive value, so it adds nothing.
        for (char c : digits) value = value * 16 + static_cast<uint32_t>(HexDigit(c));
        // The writer's own token for a zero byte; it knows it in upper case only.
        if (static_cast<int32_t>(value) <= 0)
          bytes += "{NUL}";
        else if ((value & 0xff) != 0)
          bytes += static_cast<char>(value & 0xff);
      }
    } else {
      // A field without the 0X prefix is sent as its trimmed text, so "END" adds the three
      // letters.
      bytes += field;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return bytes;
}

int DriverExecuteCommand(const std::string& received) {
  try {
    // Everything after this point sees the upper-cased text, so bytes written by
    // [WRITETOCOMn(...)] are upper-case.
    const std::string command = Upper(TrimText(received, kCommandBlanks));
    const DdeActions actions = Actions();
    if (command.empty() || command == "[PREPARELIST]") return 1;
    if (command == "[UNLOADSMX]") {
      if (actions.unload) actions.unload();
      return 1;
    }
    if (command == "[BEL]") {
      if (actions.beep) actions.beep();
      return 1;
    }
    if (command.find("[WRITETOCOM") != std::string::npos) {
      // Example: "[WRITETOCOM3(HELLO)]" leaves "3(HELLO", which writes "HELLO" to slot 3.
      const std::string rest = RemoveEvery(After(command, "[WRITETOCOM"), ")]");
      const size_t open = rest.find('(');
      if (open == std::string::npos) return 0;
      Write(actions, ReadCommandNumber(rest.substr(0, open)), rest.substr(open + 1));
      return 1;
    }
    // Tested by substring, in this order, so the first marker found anywhere in the command
    // decides.
    if (command.find("[RESETPORT") != std::string::npos) {
      const int slot = ReadCommandNumber(RemoveEvery(After(command, "[RESETPORT"), "]"));
      Close(actions, slot);
      Wait(actions, kResetPauseMs);
      Open(actions, slot);
      // Waits before each check, so a port that reopens at once is still reported only after 50
      // ms.
      for (int i = 0; i < kOpenPolls; ++i) {
        Wait(actions, kOpenPollMs);
        if (IsActive(slot)) return 1;
      }
      return 0;
    }
    if (command.find("[RTS") != std::string::npos)
      return DriverLine(actions, After(command, "[RTS"), kLineSetRts, kLineClrRts);
    if (command.find("[DTR") != std::string::npos)
      return DriverLine(actions, After(command, "[DTR"), kLineSetDtr, kLineClrDtr);
    if (command.find("[EXECCOMMAND") != std::string::npos) {
      const int n = ReadCommandNumber(RemoveEvery(After(command, "[EXECCOMMAND"), "]"));
      // n counts from 1; [EXECCOMMAND1] runs position 0. The reply is 1 even when no runner is
      // installed.
      if (n < 1 || n > 10) return 0;
      ManualCommandRunner runner;
      {
        std::lock_guard<std::mutex> lock(g_hooks_lock);
        runner = g_command_runner;
      }
      if (runner) runner(n - 1);
      return 1;
    }
    return 0;
  } catch (...) {
    ReportCaught("DriverTopicExecute");
    return 0;
  }
}

int SlotTopicExecuteByName(const std::string& topic_name, const std::string& received) {
  try {
    const std::string name = Upper(TrimText(topic_name, kCommandBlanks));
    // The prefix is not examined: KBD2 acts on slot 2 like COM2.
    const std::string number = name.size() >= 4 ? name.substr(3) : std::string();
    const int slot = name.size() >= 4 ? ReadCommandNumber(number) : 0;
    if (slot <= 0 || slot > kLastSlot) {
      StatusLog(("Callback failed. Unknown COM Port: " + number).c_str());
      return 0;
    }
    const std::string command = Upper(TrimText(received, kCommandBlanks));
    if (command.empty()) return 0;
    return RunSlotCommand(slot, command);
  } catch (...) {
    ReportCaught("SlotTopicExecute");
    return 0;
  }
}

int SlotTopicExecuteDirect(int slot, const std::string& command) {
  try {
    // Slot 0 is rejected here too, so the direct form reaches the same slots as the topic form.
    if (slot <= 0 || slot > kLastSlot) return 0;
    return RunSlotCommand(slot, command);
  } catch (...) {
    ReportCaught("SlotTopicExecute");
    return 0;
  }
}

// ------------------------------------------------------------ client mode

std::string ReplaceComPortToken(const std::string& text, int slot) {
  static const std::string kToken = "$COMPORT";
  const std::string number = std::to_string(slot);
  std::string out = text;
  // Resumes after the inserted digits, so a slot number can never form a new token.
  // "A$COMPORT$COMPORT" with slot 5 gives "A55".
  for (size_t at = 0; (at = out.find(kToken, at)) != std::string::npos; at += number.size())
    out.replace(at, kToken.size(), number);
  return out;
}

// ------------------------------------------------------------ errors

std::string DdeErrorTextFor(unsigned code) {
  // Any code not listed, including kDmlErrNoError, gets the generic text.
  switch (code) {
    case kDmlErrBusy:
      return "remote DDE server is busy";
    case kDmlErrDataAckTimeout:
    case kDmlErrExecAckTimeout:
    case kDmlErrPokeAckTimeout:
    case kDmlErrUnadvAckTimeout:
      return "remote DDE server did not respond.";
    case kDmlErrInvalidParameter:
      return "invalid parameter(s)";
    case kDmlErrLowMemory:
      return "internal race condition aborted (server application outrunning the client).";
    case kDmlErrMemoryError:
      return "internal memory allocation error with DDEML.";
    case kDmlErrNotProcessed:
      return "remote server cannot handle this command.";
    case kDmlErrReentrancy:
      return "An application instance with a synchronous transaction already in progress "
             "attempted to initiate another synchronous transaction, or the DdeEnableCallback "
             "function was called from within a DDEML callback function.";
    case kDmlErrServerDied:
      return "the server terminated before completing the transaction.";
    case kDmlErrUnfoundQueueId:
      return "An invalid transaction identifier was passed to a DDEML function. Once the "
             "application had returned from an XTYP_XACT_COMPLETE callback, the transaction "
             "identifier for that callback function was no longer valid.";
    default:
      return "DDE Unknown Error or last command failed.";
  }
}

std::string DdeStringError(unsigned code) {
  const char* format = "DDE Error code=%d";
  // The three tests run in order, and each match replaces the format. 0x4006 gives "Error
  // DMLERR_INVALIDPARAMETER code=16390".
  if (code == kDmlErrNoError) format = "Error DMLERR_NO_ERROR code=%d";
  if (code == kDmlErrInvalidParameter) format = "Error DMLERR_INVALIDPARAMETER code=%d";
  if (code == kDmlErrSysError) format = "Error DMLERR_SYS_ERROR code=%d";
  char text[96];
  snprintf(text, sizeof text, format, static_cast<int>(code));
  return text;
}

// ------------------------------------------------------------ DDE setup

int DdeTransactionIndex(const std::string& stored) {
  // Only the exact digits "1" and "2" count; "0", "" or " 1" give EXECUTE.
  if (stored == "1") return 1;
  if (stored == "2") return 2;
  return 0;
}

DdeSetupChoice DdeSetupFromSettings(const ProgramSettings& s) {
  DdeSetupChoice choice;
  choice.client_mode = s.dde_client_enabled == 1;
  choice.application = s.dde_client_application;
  choice.topic = s.dde_client_topic;
  choice.command = s.dde_client_command;
  choice.transaction = DdeTransactionIndex(s.dde_client_transaction);
  choice.replace_crlf_with_tab = s.replace_crlf_with_tab;
  return choice;
}

std::string ValidateDdeSetup(const DdeSetupChoice& choice) {
  // Client fields are not checked when client mode is off. The command may be empty even in client
  // mode.
  if (!choice.client_mode) return "";
  if (choice.application.empty()) return "Please Enter Value For: DDE Client Application";
  if (choice.topic.empty()) return "Please Enter Value For: DDE Topic";
  return "";
}

bool SaveDdeSetup(const DdeSetupChoice& choice, ProgramSettings& s) {
  // A refused choice returns before any setting is written.
  if (!ValidateDdeSetup(choice).empty()) return false;
  const int replace = choice.replace_crlf_with_tab ? 1 : 0;
  SetProgramIntSetting(kSetReplaceCrWithTab, replace);
  s.replace_crlf_with_tab = replace;
  SetProgramIntSetting(kSetDdeClientEnabled, choice.client_mode ? 1 : 0);
  s.dde_client_enabled = choice.client_mode ? 1 : 0;
  if (!choice.client_mode) return true;
  // An out-of-range transaction is saved as "0", EXECUTE.
  const int transaction =
      choice.transaction >= 0 && choice.transaction <= 2 ? choice.transaction : 0;
  const std::string digit = std::to_string(transaction);
  SetProgramStringSetting(kSetDdeClientApplication, "settdatas1", choice.application.c_str());
  SetProgramStringSetting(kSetDdeClientTopic, "settdatas1", choice.topic.c_str());
  SetProgramStringSetting(kSetDdeClientCommand, "settdatas1", choice.command.c_str());
  SetProgramStringSetting(kSetDdeClientTransaction, "settdatas1", digit.c_str());
  s.dde_client_application = choice.application;
  s.dde_client_topic = choice.topic;
  s.dde_client_command = choice.command;
  s.dde_client_transaction = digit;
  return true;
}

// Device commands on Win32: global hotkeys of the main window, one thread per
// automatic and per synchronized command, per-port send threads released together.
// The program-wide exit and pause events are g_objects.command_events[0] and [1].
#include "commands/commands_win32.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include "core/globals.h"
#include "core/handle_win32.h"
#include "core/messages.h"
#include "core/notify.h"
#include "core/platform_win32.h"
#include "core/text.h"
#include "core/workers_win32.h"
#include "errors/errorlist.h"
#include "pipeline/placeholders.h"
#include "serial/portevents.h"
#include "serial/portlist.h"
#include "serial/porttable.h"
#include "serial/serial_win32.h"
#include "serial/writer.h"
#include "serial/writerequest.h"
#include "store/dbaccess.h"
#include "store/settings.h"

namespace {

// The lists belong to the UI thread; DDE executes and port closes may come from
// other threads, so every access takes this lock (never held across a write or wait).
std::recursive_mutex g_lists_mutex;
std::vector<ManualCommandRecord> g_manual;
std::vector<CommandRecord> g_auto;
std::vector<CommandRecord> g_sync;

std::mutex g_exchange_mutex;
CommandRecord g_exchange;

HANDLE g_resume_event = nullptr;  // manual-reset, pulsed when the editor closes
HWND g_hotkey_window = nullptr;   // the window the hotkeys are registered for
std::atomic<int> g_hotkey_counter{0};
std::string g_last_hotkey_error;
std::function<void()> g_menu_hook;

HANDLE ExitEvent() { return g_objects.command_events[0]; }
HANDLE PauseEvent() { return g_objects.command_events[1]; }

std::string ErrorText(DWORD code) {
  std::string s = SystemErrorText(code);
  return s.empty() ? "system error " + std::to_string(code) : s;
}

void RebuildCommandMenu() {
  if (g_menu_hook) g_menu_hook();
}

SECURITY_ATTRIBUTES* CommandEventSecurity() {
  return g_objects.open_security.nLength ? &g_objects.open_security : nullptr;
}

// The command's own auto-reset events, closed when the last holder lets go.
bool CreateCommandEvents(CommandRecord& record, int first_own_slot) {
  auto own = std::make_shared<std::array<UniqueHandle, 3>>();
  for (UniqueHandle& h : *own) h.reset(CreateEventA(CommandEventSecurity(), FALSE, FALSE, nullptr));
  if (!(*own)[0] || !(*own)[1]) return false;
  for (int i = 0; i < 3; ++i) record.events[first_own_slot + i] = (*own)[i].get();
  record.event_owner = std::move(own);
  return true;
}

void SetIfOpen(OsHandle h) {
  if (h) SetEvent(static_cast<HANDLE>(h));
}

// ------------------------------------------------------------ sends

constexpr const char* kManualWriteFailed = "Write Failed, Timeout - port busy or not available ...";

// The text of a command as it goes out, placeholders expanded, CR LF appended.
std::string CommandBytes(int slot, const std::string& text, int append_crlf) {
  std::string bytes = NulTokensToBytes(ExpandWriteText(slot, text));
  if (append_crlf == 1) bytes += "\r\n";
  return bytes;
}

// ------------------------------------------------------------ clocks

class Win32CommandClock : public CommandClock {
 public:
  CommandSignal Wait(const std::vector<CommandSignal>& signals, long timeout_ms) override {
    HANDLE handles[8];
    CommandSignal which[8];
    DWORD n = 0;
    for (CommandSignal s : signals) {
      HANDLE h = Handle(s);
      if (h && n < 8) {
        handles[n] = h;
        which[n++] = s;
      }
    }
    const DWORD timeout = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
    if (n == 0) return CommandSignal::kFailed;
    const DWORD w = WaitForMultipleObjects(n, handles, FALSE, timeout);
    if (w == WAIT_TIMEOUT) return CommandSignal::kTimeout;
    if (w < WAIT_OBJECT_0 + n) return which[w - WAIT_OBJECT_0];
    return CommandSignal::kFailed;
  }
  void Sleep(long ms) override {
    // The exit event cuts a sleep short: no command thread holds up the exit.
    if (ExitEvent()) WaitForSingleObject(ExitEvent(), static_cast<DWORD>(ms));
    else ::Sleep(static_cast<DWORD>(ms));
  }
  long Now() override { return static_cast<long>(GetTickCount()); }
  bool ShuttingDown() override { return ::ShuttingDown(); }
  bool PortActive(int slot) override {
    return slot > 0 && slot < kSlotCount && PortTable[slot].active.load() == 1;
  }
  int Send(const CommandRecord& r) override {
    if (r.char_delay <= 0) return SendCommandText(r.port, r.text, r.append_crlf, 0);
    // Paced on the port's writer, and this thread waits for the send to end: the next
    // firing waits for this one, so a short interval never piles up sends, and a stop of
    // the command ends its send too.
    HANDLE stop = static_cast<HANDLE>(r.events[kEvStop]);
    UniqueHandle ended(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!ended) return 0;
    auto outcome = std::make_shared<std::atomic<long>>(-1);
    HANDLE ended_handle = ended.get();
    const Result queued = QueuePacedWrite(
        r.port, CommandBytes(r.port, r.text, r.append_crlf), r.char_delay,
        [stop, owner = r.event_owner] {
          return stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0;
        },
        [outcome, ended_handle](long written) {
          outcome->store(written);
          SetEvent(ended_handle);
        });
    if (!queued) return 0;
    // The writer calls back exactly once, whether it sent or dropped the bytes.
    WaitForSingleObject(ended_handle, INFINITE);
    return outcome->load() < 0 ? 0 : 1;
  }
  CommandRecord TakeExchange() override {
    std::lock_guard<std::mutex> lock(g_exchange_mutex);
    return g_exchange;
  }
  void ResetGo() override {}
  void PrepareSyncSend(int, const std::string&) override {}
  void ReleaseGo() override {}
  std::vector<int> SyncTargetsOf(const CommandRecord&) override { return {}; }
  std::string SyncBytes(int, const std::string&) override { return ""; }

 protected:
  virtual HANDLE Handle(CommandSignal s) = 0;
};

class AutoClock : public Win32CommandClock {
 public:
  explicit AutoClock(const CommandRecord& r) : r_(r) {}

 protected:
  HANDLE Handle(CommandSignal s) override {
    switch (s) {
      case CommandSignal::kExit: return ExitEvent();
      case CommandSignal::kPause: return PauseEvent();
      case CommandSignal::kResume: return g_resume_event;
      case CommandSignal::kStop: return static_cast<HANDLE>(r_.events[kEvStop]);
      case CommandSignal::kSendNow: return static_cast<HANDLE>(r_.events[kEvSendNow]);
      case CommandSignal::kReload: return static_cast<HANDLE>(r_.events[kEvReload]);
      default: return nullptr;
    }
  }

 private:
  const CommandRecord& r_;
};

class SyncClock : public Win32CommandClock {
 public:
  explicit SyncClock(const CommandRecord& r) : r_(r) {
    auto go = std::make_shared<UniqueHandle>(CreateEventA(CommandEventSecurity(), TRUE, FALSE, nullptr));
    go_ = go->get();
    go_owner_ = std::move(go);
  }
  void ResetGo() override {
    if (go_) ResetEvent(go_);
  }
  void PrepareSyncSend(int slot, const std::string& bytes) override {
    QueueSynchronizedWrite(slot, bytes, go_, ExitEvent(), g_resume_event, go_owner_);
  }
  // Set, not pulsed: a send thread that reaches its wait late still writes this firing.
  void ReleaseGo() override {
    if (go_) SetEvent(go_);
  }
  std::vector<int> SyncTargetsOf(const CommandRecord& record) override {
    std::vector<int> com;
    for (const PortListEntry& e : PortListSnapshot())
      if (e.isCom) com.push_back(e.slot);
    return SyncTargets(record.name, com, [this](int slot) { return PortActive(slot); });
  }
  std::string SyncBytes(int slot, const std::string& text) override {
    return NulTokensToBytes(ExpandPlaceholders(text, slot));
  }

 protected:
  HANDLE Handle(CommandSignal s) override {
    switch (s) {
      case CommandSignal::kExit: return ExitEvent();
      case CommandSignal::kPause: return PauseEvent();
      case CommandSignal::kResume: return g_resume_event;
      case CommandSignal::kStop: return static_cast<HANDLE>(r_.events[kEvSyncStop]);
      case CommandSignal::kSpare: return static_cast<HANDLE>(r_.events[kEvSyncSpare]);
      default: return nullptr;
    }
  }

 private:
  const CommandRecord& r_;
  HANDLE go_ = nullptr;
  std::shared_ptr<void> go_owner_;
};

}  // namespace

// ------------------------------------------------------------ start and exit

void StartDeviceCommands(HWND hotkey_window) {
  g_hotkey_window = hotkey_window;
  if (!g_resume_event) g_resume_event = CreateEventA(CommandEventSecurity(), TRUE, FALSE, nullptr);
  std::vector<CommandRecord> rows;
  std::string what;
  int code = 0;
  if (!ReadSyncCommandRows(rows, what, code)) {
    ShowBox(kErrorCaption, SqlFailedText("RestoreSyncCommands", what, code).c_str(),
            kBoxOk | kBoxIconError);
    return;
  }
  // Started as saved; the table is only written when the user confirms the dialog.
  RestoreSyncCommands(std::move(rows));
}

void StopCommandThreads() {
  if (ExitEvent()) SetEvent(ExitEvent());
}

// ------------------------------------------------------------ loading and removal

int RegisterCommandHotkey(int hotkey, int& hotkey_id) {
  const std::string name = HotkeyAtomName(++g_hotkey_counter);
  const ATOM atom = GlobalAddAtomA(name.c_str());
  if (!atom) {
    char text[96];
    snprintf(text, sizeof text, "Internal Error: GlobalAddAtom = %lu", GetLastError());
    ShowBox(kErrorCaption, text, kBoxOk | kBoxIconError);
    return 0;
  }
  if (!RegisterHotKey(g_hotkey_window, atom, HotkeyModifiers(hotkey),
                      static_cast<UINT>(HotkeyVirtualKey(hotkey)))) {
    g_last_hotkey_error = ErrorText(GetLastError());
    GlobalDeleteAtom(atom);
    return -1;
  }
  hotkey_id = atom;
  return 1;
}

void UnregisterCommandHotkey(int hotkey_id) {
  if (!hotkey_id) return;
  UnregisterHotKey(g_hotkey_window, hotkey_id);
  GlobalDeleteAtom(static_cast<ATOM>(hotkey_id));
}

std::string LastHotkeyErrorText() { return g_last_hotkey_error; }

int SMXLoadManualCommands(const char* query) {
  std::vector<ManualCommandRecord> rows;
  std::string what;
  int code = 0;
  if (!ReadManualCommandRows(query, rows, what, code)) {
    ShowBox(kErrorCaption, SqlFailedText("SMXLoadManualCommands", what, code).c_str(),
            kBoxOk | kBoxIconError);
    return 0;
  }
  for (ManualCommandRecord& r : rows) {
    r.char_delay = ClampCharDelay(r.char_delay);
    if (!HotkeyValid(r.hotkey)) {
      ShowBox(kErrorCaption,
              ("Error Invalid Hotkey Combination. Manual command is invalid: " + r.name).c_str(),
              kBoxOk | kBoxIconError);
    } else if (RegisterCommandHotkey(r.hotkey, r.hotkey_id) == -1) {
      const std::string text =
          "RegisterHotkey  Failed: " + LastHotkeyErrorText() +
          "\nYou may use 'Modify Commands' option from Terminal window to fix the problem.\n"
          "Problem with command named: " + r.name;
      ShowBox(kErrorCaption, text.c_str(), kBoxOk | kBoxIconError);
    }
    std::lock_guard<std::recursive_mutex> lock(g_lists_mutex);
    g_manual.push_back(r);
  }
  if (!rows.empty()) RebuildCommandMenu();
  return 1;
}

// Gives the record the program-wide and its own events and starts its thread.
static bool StartAutoCommand(CommandRecord& r) {
  r.events[kEvExit] = ExitEvent();
  r.events[kEvPause] = PauseEvent();
  if (!CreateCommandEvents(r, kEvStop)) {
    ShowBox(kErrorCaption, "Error Creating Event System for Auto Commands", kBoxOk | kBoxIconError);
    return false;
  }
  // The thread gets its own copy at creation: nothing to wait for before going on.
  if (!StartWorker("auto command", [r] { AutoCommandThread(r); })) ReportCaught("SMXLoadAutoCommands");
  return true;
}

int SMXLoadAutoCommands(const char* query) {
  std::vector<CommandRecord> rows;
  std::string what;
  int code = 0;
  if (!ReadAutoCommandRows(query, rows, what, code)) {
    ShowBox(kErrorCaption, SqlFailedText("SMXLoadAutoCommands", what, code).c_str(),
            kBoxOk | kBoxIconError);
    return 0;
  }
  for (CommandRecord& r : rows) {
    const std::string clamped = ClampAutoCommand(r);
    if (!clamped.empty()) StatusLog(clamped.c_str());
    if (!StartAutoCommand(r)) return 0;
    std::lock_guard<std::recursive_mutex> lock(g_lists_mutex);
    g_auto.push_back(r);
  }
  return 1;
}

void SMXLoadSlotCommands(int slot) {
  if (slot < 1 || slot > kLastComSlot) return;
  // Whatever an earlier session of the slot left goes first: one hotkey and one timer
  // thread per command, however the last session ended.
  SMXRemoveSlotCommands(slot);
  SMXLoadManualCommands(ManualCommandsQuery(slot).c_str());
  SMXLoadAutoCommands(AutoCommandsQuery(slot).c_str());
  Sleep(2);
}

void SMXRemoveSlotCommands(int slot) {
  bool manual_changed = false;
  {
    std::lock_guard<std::recursive_mutex> lock(g_lists_mutex);
    for (auto it = g_auto.begin(); it != g_auto.end();) {
      if (it->port != slot) {
        ++it;
        continue;
      }
      // The thread ends now rather than at its next time-out.
      SetIfOpen(it->events[kEvStop]);
      it = g_auto.erase(it);
    }
    for (auto it = g_manual.begin(); it != g_manual.end();) {
      if (it->port != slot) {
        ++it;
        continue;
      }
      UnregisterCommandHotkey(it->hotkey_id);
      it = g_manual.erase(it);
      manual_changed = true;
    }
  }
  if (manual_changed) RebuildCommandMenu();
}

// ------------------------------------------------------------ running

int SendCommandText(int slot, const std::string& text, int append_crlf, int char_delay) {
  const int length = static_cast<int>(text.size());
  if (char_delay <= 0) return QueueComWrite(slot, text.c_str(), length, append_crlf) ? 1 : 0;
  if (!IsComSlot(slot) || ShuttingDown() || PortTable[slot].active.load() != 1) return 0;
  if (length + (append_crlf == 1 ? 2 : 0) > kWriteRequestSize - 1) {
    StatusLog(WriteRefusedText(slot, length, append_crlf).c_str());
    return 0;
  }
  const Result queued = QueuePacedWrite(slot, CommandBytes(slot, text, append_crlf),
                                     ClampCharDelay(char_delay), nullptr, [](long written) {
                                       if (written < 0) StatusLog(kManualWriteFailed);
                                     });
  return queued ? 1 : 0;
}

void ExecuteManualCommand(int hotkey_id, int position) {
  ManualCommandRecord command;
  size_t size = 0;
  bool found = false;
  {
    std::lock_guard<std::recursive_mutex> lock(g_lists_mutex);
    size = g_manual.size();
    if (position >= 0) {
      if (static_cast<size_t>(position) < size) {
        command = g_manual[position];
        found = true;
      }
    } else {
      for (const ManualCommandRecord& m : g_manual) {
        if (ShuttingDown()) break;
        if (static_cast<uint16_t>(m.hotkey_id) == static_cast<uint16_t>(hotkey_id) && m.hotkey_id) {
          command = m;
          found = true;
          break;
        }
      }
    }
  }
  if (!found) {
    StatusLog(InvalidManualIndexText(position, size).c_str());
    return;
  }
  StatusLog(("Hotkey - Manual Command: " + command.name).c_str());
  if (command.port > kLastComSlot) return;
  if (SendCommandText(command.port, command.text, command.append_crlf, command.char_delay) == 0)
    StatusLog(kManualWriteFailed);
}

void OnCommandHotkey(WPARAM hotkey_id) {
  // Gives the user time to let go of the keys before the device answers.
  Sleep(400);
  ExecuteManualCommand(static_cast<int>(hotkey_id), -1);
}

bool HandleCommandMenuItem(int id) {
  if (id < kCommandMenuFirst || id >= kCommandMenuFirst + kCommandMenuItems) return false;
  ExecuteManualCommand(0, id - kCommandMenuFirst);
  return true;
}

// ------------------------------------------------------------ threads

void AutoCommandThread(CommandRecord record) {
  try {
    AutoClock clock(record);
    RunAutoCommand(record, clock);
  } catch (...) {
    ReportCaught("AutoCommandThread");
  }
}

void SyncCommandThread(CommandRecord record) {
  try {
    SyncClock clock(record);
    RunSyncCommand(record, clock);
  } catch (...) {
    ReportCaught("SyncCommandThread");
  }
}

// ------------------------------------------------------------ lists and menu

std::vector<ManualCommandRecord> ManualCommandsSnapshot() {
  std::lock_guard<std::recursive_mutex> lock(g_lists_mutex);
  return g_manual;
}
std::vector<CommandRecord> AutoCommandsSnapshot() {
  std::lock_guard<std::recursive_mutex> lock(g_lists_mutex);
  return g_auto;
}
std::vector<CommandRecord> SyncCommandsSnapshot() {
  std::lock_guard<std::recursive_mutex> lock(g_lists_mutex);
  return g_sync;
}

void SetCommandMenuHook(std::function<void()> hook) { g_menu_hook = std::move(hook); }

std::vector<CommandMenuItem> CurrentCommandMenuItems() {
  return CommandMenuItems(ManualCommandsSnapshot(), [](int vk) {
    char name[64] = {};
    const LONG scan = static_cast<LONG>(MapVirtualKeyA(static_cast<UINT>(vk), MAPVK_VK_TO_VSC));
    if (!scan || !GetKeyNameTextA(scan << 16, name, sizeof name)) snprintf(name, sizeof name, "%d", vk);
    return std::string(name);
  });
}

void FillCommandMenu(HMENU menu) {
  if (!menu) return;
  for (int k = 0; k < kCommandMenuItems; ++k) DeleteMenu(menu, kCommandMenuFirst + k, MF_BYCOMMAND);
  for (const CommandMenuItem& item : CurrentCommandMenuItems())
    AppendMenuA(menu, MF_STRING | (item.enabled ? MF_ENABLED : MF_DISABLED | MF_GRAYED), item.id,
                item.text.c_str());
}

// ------------------------------------------------------------ wizard

static void ReportInsertFailure(const NumberedMessage& message, const std::string& error) {
  // At most 1199 bytes, as the line has always been.
  const std::string text = WithDetail(message, error).substr(0, 1199);
  StatusLog(text.c_str());
  ShowBox(kFatalErrorLowerCaption, text.c_str(), kBoxOk | kBoxIconError);
}

int WizardFinish(const WizardFields& f) {
  // A command without a COM port would be stored for slot 0 and never run.
  if (!IsComSlot(f.port)) return 2;
  const int sort = SQL_GetIntValue(kNextCommandSortQuery);
  const int delay = CharDelayFromText(f.delay_text);
  const std::string name = f.name.substr(0, kCommandNameSize - 1);
  int count = f.count;
  if (!f.automatic) {
    if (!HotkeyValid(f.hotkey)) {
      ShowBox(kErrorCaption, "Error Invalid Hotkey Combination. Please retry Entering Hotkey.",
              kBoxOk | kBoxIconError);
      return 3;
    }
    ManualCommandRecord m{name, f.text, f.port, f.hotkey, delay, f.append_crlf, 0, sort};
    const int rc = RegisterCommandHotkey(f.hotkey, m.hotkey_id);
    if (rc == 0) return 5;
    if (rc < 0) {
      ShowBox(kErrorCaption,
              "Error Invalid Hotkey Combination or Hotkeys already in use! Please retry Entering "
              "Hotkey.",
              kBoxOk | kBoxIconError);
      return 3;
    }
    StatusLog("Successfully added hotkey.");
    StatusLog("You may press hotkey combination to send command to the device");
    {
      std::lock_guard<std::recursive_mutex> lock(g_lists_mutex);
      g_manual.push_back(m);
    }
    RebuildCommandMenu();
  } else {
    CommandRecord r;
    r.name = name;
    r.text = f.text;
    r.port = f.port;
    r.count = f.count;
    r.unit = f.unit;
    r.char_delay = delay;
    r.append_crlf = f.append_crlf;
    r.sort = sort;
    // Whatever was typed, the thread's interval stays within what a timed wait can take.
    const std::string clamped = ClampAutoCommand(r);
    if (!clamped.empty()) StatusLog(clamped.c_str());
    count = r.count;
    if (StartAutoCommand(r)) {
      std::lock_guard<std::recursive_mutex> lock(g_lists_mutex);
      g_auto.push_back(r);
    }
  }
  std::string error;
  const std::string sql =
      InsertCommandSql(name, f.text, f.hotkey, f.port, f.automatic ? kAutoCommand : kManualCommand,
                       count, f.unit, delay, f.append_crlf, sort);
  if (ExecuteCommandSql(sql, error) < 0) ReportInsertFailure(kErrCommandInsert, error);
  return 0;
}

// ------------------------------------------------------------ editor

void CommandEditorOpened() {
  // Set until the editor closes, not pulsed: a thread that is sending at this moment
  // pauses as soon as it waits again, so an edit never misses a thread.
  if (PauseEvent()) SetEvent(PauseEvent());
  StatusLog("Auto commands paused ...");
}

void CommandEditorClosed(bool ok) {
  if (PauseEvent()) ResetEvent(PauseEvent());
  if (g_resume_event) PulseEvent(g_resume_event);
  StatusLog("Auto commands resumed ...");
  Sleep(ok ? 500 : 5);
  if (g_resume_event) ResetEvent(g_resume_event);
}

int CommandEditorSave(int position, const WizardFields& f) {
  std::lock_guard<std::recursive_mutex> lock(g_lists_mutex);
  const EditorSelection sel = SelectEditorEntry(position, g_manual.size());
  if (sel.kind == 0) return 0;
  const std::string text = TrimText(f.text);
  if (text.empty()) {
    ShowBox(kErrorCaption, "Command text is mandatory field! Enter command text and try again!",
            kBoxOk | kBoxIconError);
    return 0;
  }
  const std::string name = EditorDefaultName(sel.kind, position, f.name);
  const int delay = CharDelayFromText(f.delay_text);
  if (sel.kind == kManualCommand) {
    if (sel.index >= static_cast<int>(g_manual.size())) return 0;
    const ManualCommandRecord old = g_manual[sel.index];
    ManualCommandRecord m = old;
    m.name = name;
    m.text = text;
    m.char_delay = delay;
    m.append_crlf = f.append_crlf;
    // The control holds 16 bits: the same combination is no change.
    const bool new_hotkey = (f.hotkey & 0xFFFF) != (old.hotkey & 0xFFFF);
    if (new_hotkey) {
      // The new combination is taken before the old one goes, so that a failure (or a
      // row that cannot be written) leaves the command on the hotkey it had.
      m.hotkey = f.hotkey;
      m.hotkey_id = 0;
      if (!HotkeyValid(f.hotkey) || RegisterCommandHotkey(f.hotkey, m.hotkey_id) != 1) {
        ShowBox(kFatalErrorLowerCaption, "Error registering Hotkey for manual command.",
                kBoxOk | kBoxIconError);
        return -1;
      }
    }
    // The row is replaced in one transaction: a failure leaves the stored one as it was,
    // and the command as it was.
    const Result stored = ExecuteAtomically(
        {DeleteCommandSql(kManualCommand, m.sort),
         InsertCommandSql(m.name, m.text, m.hotkey, m.port, kManualCommand, -1, -1, m.char_delay,
                          m.append_crlf, m.sort)});
    if (!stored) {
      if (new_hotkey) UnregisterCommandHotkey(m.hotkey_id);
      ReportInsertFailure(kErrCommandEdit, stored.what());
      return -1;
    }
    if (new_hotkey) UnregisterCommandHotkey(old.hotkey_id);
    g_manual[sel.index] = m;
    RebuildCommandMenu();
    return 1;
  }
  if (sel.index >= static_cast<int>(g_auto.size())) {
    char text_box[128];
    snprintf(text_box, sizeof text_box, "Save Auto Command failed. Index %d out of bounds: %d",
             sel.index, static_cast<int>(g_auto.size()));
    ShowBox(kErrorLowerCaption, text_box, kBoxOk | kBoxIconError);
    return 0;
  }
  if (f.count <= 0) {
    ShowBox(kInfoCaption,
            "Please enter timer interval. This is required for automaticaly triggered commands",
            kBoxOk | kBoxIconInfo);
    return 0;
  }
  CommandRecord& a = g_auto[sel.index];
  CommandRecord changed = a;
  changed.name = name;
  changed.text = text;
  changed.count = f.count;
  changed.unit = f.unit;
  changed.char_delay = delay;
  changed.append_crlf = f.append_crlf;
  // The row first, in one transaction: when it cannot be written, the stored command
  // and the running one both stay as they were.
  const Result stored = ExecuteAtomically(
      {DeleteCommandSql(kAutoCommand, changed.sort),
       InsertCommandSql(changed.name, changed.text, -1, changed.port, kAutoCommand, changed.count,
                        changed.unit, changed.char_delay, changed.append_crlf, changed.sort)});
  if (!stored) {
    ReportInsertFailure(kErrCommandEdit, stored.what());
    return -1;
  }
  // The list entry changes before any box: a box's message loop may let a port close
  // take entries out of the list.
  const OsHandle reload = a.events[kEvReload];
  a = changed;
  if (reload) {
    {
      std::lock_guard<std::mutex> exchange(g_exchange_mutex);
      g_exchange = changed;
    }
    PulseEvent(static_cast<HANDLE>(reload));
    Sleep(100);
  } else {
    ShowBox(kErrorCaption, "Auto command thread stop - failed. Please restart Serimux.",
            kBoxOk | kBoxIconError);
  }
  return 1;
}

// Runs under the lists' lock; what must be told in a box comes back, shown after it.
static std::string DeleteEditorEntry(int position) {
  std::lock_guard<std::recursive_mutex> lock(g_lists_mutex);
  const EditorSelection sel = SelectEditorEntry(position, g_manual.size());
  if (sel.kind == kManualCommand && sel.index < static_cast<int>(g_manual.size())) {
    UnregisterCommandHotkey(g_manual[sel.index].hotkey_id);
    DeleteCommandRow(kManualCommand, g_manual[sel.index].sort);
    g_manual.erase(g_manual.begin() + sel.index);
    RebuildCommandMenu();
    return "";
  }
  if (sel.kind != kAutoCommand) return "";
  if (sel.index >= static_cast<int>(g_auto.size())) {
    char text[128];
    snprintf(text, sizeof text, "Delete Auto Command failed. Index%d out of bounds:%d", sel.index,
             static_cast<int>(g_auto.size()));
    return text;
  }
  CommandRecord& a = g_auto[sel.index];
  DeleteCommandRow(kAutoCommand, a.sort);
  const bool stoppable = a.events[kEvStop] != nullptr;
  // Set, not pulsed: the thread sees it even while it is sending.
  SetIfOpen(a.events[kEvStop]);
  g_auto.erase(g_auto.begin() + sel.index);
  return stoppable ? "" : "Auto command thread stop - failed. Please restart Serimux.";
}

void CommandEditorDelete(int position) {
  const std::string refused = DeleteEditorEntry(position);
  if (!refused.empty()) ShowBox(kErrorCaption, refused.c_str(), kBoxOk | kBoxIconError);
}

void CommandEditorSend(int position) {
  EditorSelection sel;
  OsHandle send_now = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(g_lists_mutex);
    sel = SelectEditorEntry(position, g_manual.size());
    if (sel.kind == kAutoCommand && sel.index < static_cast<int>(g_auto.size()))
      send_now = g_auto[sel.index].events[kEvSendNow];
  }
  if (sel.kind == kManualCommand) ExecuteManualCommand(0, sel.index);
  if (send_now) PulseEvent(static_cast<HANDLE>(send_now));
}

// ------------------------------------------------------------ synchronized dialog

// Stops every synchronized thread and starts one per record that is not deleted and
// may run; one that may not is named in the status log and kept, not started, so that
// the user's record is neither run nor lost. The records kept.
static std::vector<CommandRecord> StartSyncCommands(std::vector<CommandRecord> list) {
  {
    std::lock_guard<std::recursive_mutex> lock(g_lists_mutex);
    // Records the dialog no longer lists (and any left by an earlier run) stop too.
    for (CommandRecord& old : g_sync) SetIfOpen(old.events[kEvSyncStop]);
  }
  std::vector<CommandRecord> kept;
  for (CommandRecord& r : list) {
    SetIfOpen(r.events[kEvSyncStop]);
    if (r.deleted) continue;
    const std::string refusal = SyncCommandRefusal(r);
    if (!refusal.empty()) {
      StatusLog(refusal.c_str());
      r.event_owner.reset();
      std::fill(std::begin(r.events), std::end(r.events), nullptr);  // no thread to stop
      kept.push_back(r);
      continue;
    }
    r.event_owner.reset();
    r.events[kEvExit] = ExitEvent();
    r.events[kEvPause] = PauseEvent();
    r.events[kEvSyncResume] = g_resume_event;
    auto own = std::make_shared<std::array<UniqueHandle, 2>>();
    for (UniqueHandle& h : *own) h.reset(CreateEventA(CommandEventSecurity(), FALSE, FALSE, nullptr));
    r.events[kEvSyncStop] = (*own)[0].get();
    r.events[kEvSyncSpare] = (*own)[1].get();
    r.event_owner = std::move(own);
    if (!StartWorker("synchronized command", [r] { SyncCommandThread(r); }))
      ReportCaught("StartSyncCommands");
    kept.push_back(r);
  }
  std::lock_guard<std::recursive_mutex> lock(g_lists_mutex);
  g_sync = kept;
  return kept;
}

void RestoreSyncCommands(std::vector<CommandRecord> rows) { StartSyncCommands(std::move(rows)); }

void ConfirmSyncCommands(std::vector<CommandRecord> list) {
  const std::vector<CommandRecord> kept = StartSyncCommands(std::move(list));
  // The table is replaced in one transaction: a failure leaves the saved commands as
  // they were.
  std::vector<std::string> statements = {kDeleteSyncCommandsSql};
  for (size_t i = 0; i < kept.size(); ++i)
    statements.push_back(InsertSyncCommandSql(kept[i], static_cast<int>(i)));
  const Result stored = StoreAtomically(statements);
  if (stored) return;
  // The delete of the old rows (statement 0) has its own number.
  if (stored.code() == 0)
    StatusLog(WithDetail(kErrPortRowInsert, stored.what()).c_str());
  else
    ReportInsertFailure(kErrCommandInsert, stored.what());
}

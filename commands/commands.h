// Device commands, portable half: the records and tables of manual, automatic and
// synchronized commands, hotkey values, intervals, the SQL of SMX_COMMANDS and
// SMX_SYNCCOMMANDS, the command-menu and dialog texts, and the loops of the command
// threads over a CommandClock (Win32 events in commands/commands_win32.cpp, a
// virtual clock in the tests).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "serial/porttable.h"

constexpr int kCommandNameSize = 128;
constexpr int kCommandTextSize = 1024;
constexpr int kSyncSendDataSize = 4096;
constexpr int kMaxCharDelayMs = 2000;
constexpr int kCommandMenuFirst = 5601;  // 5601..5611: the first eleven manual commands
constexpr int kCommandMenuItems = 11;
constexpr int kSyncCommandsMenu = 5505;

enum CommandType : int { kManualCommand = 1, kAutoCommand = 2 };

// Hotkey modifier flags as the hotkey control reports them (second byte of a value).
enum : int { kHotkeyShift = 1, kHotkeyCtrl = 2, kHotkeyAlt = 4 };
// RegisterHotKey's modifiers (numerically Win32's MOD_*).
enum : unsigned { kModAlt = 1, kModControl = 2, kModShift = 4 };

struct ManualCommandRecord {
  std::string name;  // at most 127 bytes
  std::string text;  // at most 1023 bytes
  int port = 0;
  int hotkey = 0;
  int char_delay = 0;
  int append_crlf = 0;
  int hotkey_id = 0;  // the 16-bit global atom the hotkey is registered under; 0: none
  int sort = 0;
};

// The five event slots of a command record.
enum CommandEventSlot : int { kEvExit = 0, kEvPause = 1, kEvStop = 2, kEvSendNow = 3, kEvReload = 4 };
// A synchronized command's slots 2..4: resume, stop, spare.
enum SyncEventSlot : int { kEvSyncResume = 2, kEvSyncStop = 3, kEvSyncSpare = 4 };

struct CommandRecord {
  std::string name;  // a synchronized command's port list
  std::string text;
  std::string send_data;  // a synchronized firing's per-port bytes (at most 4096)
  int port = 0;
  int count = 0;
  int unit = 0;
  int char_delay = 0;
  int append_crlf = 0;
  int sort = 0;
  OsHandle events[5] = {};
  // Keeps the command's own events open while the list or its thread still holds them.
  std::shared_ptr<void> event_owner;
  int deleted = 0;  // synchronized dialog only
};

// ------------------------------------------------------------ hotkeys

// Invalid: both bytes 0, or a key from space to Z without any modifier (32..90).
bool HotkeyValid(int hotkey);
int HotkeyVirtualKey(int hotkey);  // low byte
int HotkeyFlags(int hotkey);       // second byte
unsigned HotkeyModifiers(int hotkey);  // the flags as RegisterHotKey wants them
// "SerimuxHotkeyCmd%d": the atom name of the n-th registration.
std::string HotkeyAtomName(int n);

// ------------------------------------------------------------ intervals

// The longest interval a command waits: a timed wait of 2^31 ms or more would wrap
// or be taken for "forever" (about 24.8 days).
constexpr int64_t kMaxCommandIntervalMs = 0x7FFFFFFE;
// A synchronized firing prepares for 20 ms: a shorter interval would fire without a pause.
constexpr int64_t kMinSyncIntervalMs = 21;

// Automatic commands: units 1..4 are ms, s, min, h; any other unit counts as seconds.
// Computed in 64 bits and kept within 1..kMaxCommandIntervalMs.
int64_t AutoIntervalMs(int count, int unit);
// Synchronized commands: units 0..3 are ms, s, min, h; any other unit counts as seconds.
// Computed in 64 bits and kept within 1..kMaxCommandIntervalMs.
int64_t SyncIntervalMs(int count, int unit);
// A synchronized command waits 20 ms less than its interval (its firing prepares for 20 ms).
int64_t SyncWaitTimeoutMs(int64_t interval_ms);

// An automatic command as loaded from the database, made safe to run: a count below 1
// becomes 1, the character delay is kept within 0..2000 ms. The status line that says
// what was changed, or "" when nothing was.
std::string ClampAutoCommand(CommandRecord& record);
// The character delay of any command kept within 0..2000 ms.
int ClampCharDelay(int delay_ms);
// Why a synchronized command cannot run ("" when it can): its port list must name COM
// slots 1..256 only (or begin with "0" for every open port), its count be at least 1
// and its interval at least 21 ms.
std::string SyncCommandRefusal(const CommandRecord& record);
// The reason alone ("port \"300\" is not a COM port 1..256.", ...), "" when it can run.
std::string SyncCommandProblem(const CommandRecord& record);

// ------------------------------------------------------------ SQL

std::string ManualCommandsQuery(int slot);
std::string AutoCommandsQuery(int slot);
constexpr const char* kNextCommandSortQuery =
    "Select ifnull(max(sort), count(*))+1 from SMX_COMMANDS";
std::string DeleteCommandSql(int type, int sort);
// The row of one command; texts quoted with every apostrophe doubled.
std::string InsertCommandSql(const std::string& name, const std::string& text, int hotkey,
                             int port, int type, int auto_value, int auto_unit, int char_delay,
                             int append_crlf, int sort);
constexpr const char* kDeleteSyncCommandsSql = "delete from SMX_SYNCCOMMANDS";
constexpr const char* kSyncCommandsQuery =
    "Select cmdName,cmdCommand,cmdAutoValue,cmdAutoUnit,sort from SMX_SYNCCOMMANDS order by sort";
std::string InsertSyncCommandSql(const CommandRecord& record, int position);

// Rows of a loader's query; false after a database error (what, code: its text and code).
// A manual query's columns: name, text, hotkey, port, delay, CR LF, sort; an automatic
// query's: name, text, 0, port, count, unit, delay, CR LF, sort.
bool ReadManualCommandRows(const char* sql, std::vector<ManualCommandRecord>& rows,
                           std::string& what, int& code);
bool ReadAutoCommandRows(const char* sql, std::vector<CommandRecord>& rows, std::string& what,
                         int& code);
bool ReadSyncCommandRows(std::vector<CommandRecord>& rows, std::string& what, int& code);
// Runs one statement on db_main: the rows changed, or -1 with the database's text in error.
int ExecuteCommandSql(const std::string& sql, std::string& error);
// Deletes the row (cmdType, sort); failures go to the status log (kErrCommandDelete).
bool DeleteCommandRow(int type, int sort);

// The loaders' box: "%s - SQL statement failed %s - err code: %d".
std::string SqlFailedText(const char* function, const std::string& what, int code);

// ------------------------------------------------------------ texts

// " Ctrl + Alt + %s" and the rest, with key_name in place of %s; " [%d -%d]" for
// other modifier bytes.
std::string HotkeyMenuText(int hotkey, const std::string& key_name);
struct CommandMenuItem {
  int id = 0;
  std::string text;
  bool enabled = false;
};
// Items 5601..5611; empty when there is no manual command. key_name gives a key's name.
std::vector<CommandMenuItem> CommandMenuItems(const std::vector<ManualCommandRecord>& manual,
                                              const std::function<std::string(int vk)>& key_name);

// "Execute Manual Command Failed! Invalid index at <position+1> of <size>"
std::string InvalidManualIndexText(int position, size_t size);

// Unit names of the dialogs: "Milliseconds", "Seconds", "Minutes", "Hours" for 0..3.
const char* UnitName(int zero_based_unit);
// "Command(%s), Interval: %d %s, Ports: %s"
std::string SyncListEntry(const CommandRecord& record);
// The slots a synchronized command goes to: a list beginning with "0" means every
// COM slot of listed_com whose port is active; otherwise its active listed slots.
std::vector<int> SyncTargets(const std::string& port_list, const std::vector<int>& listed_com,
                             const std::function<bool(int slot)>& active);

// ------------------------------------------------------------ wizard and editor

// The delay field: absolute value of the number typed, truncated, at most 2000; empty 0.
int CharDelayFromText(const std::string& text);

struct WizardFields {
  std::string name;
  int port = -1;
  bool automatic = false;
  int hotkey = -1;
  int count = -1;
  int unit = -1;  // 1..4 as stored
  std::string text;
  std::string delay_text;
  int append_crlf = 1;
};
// The message that keeps the wizard on step 3; "" when it may go on.
std::string WizardStep3Message(const WizardFields& fields);
// The summary of step 5.
std::string WizardSummary(const WizardFields& fields);
std::string WizardTitle(int step);
// "COM%d" for every listed slot whose port_state is 1 or 10.
std::vector<std::string> WizardPortChoices(const std::vector<int>& listed_com,
                                           const std::function<int(int slot)>& port_state);

// The editor's list entries: the manual header, "+ name" lines, a blank entry, the
// automatic header and its "+ name" lines.
std::vector<std::string> EditorListEntries(const std::vector<ManualCommandRecord>& manual,
                                           const std::vector<CommandRecord>& automatic);
struct EditorSelection {
  int kind = 0;  // 0 nothing, kManualCommand or kAutoCommand
  int index = -1;
};
// What an entry of the editor's list selects: header and blank lines select nothing.
EditorSelection SelectEditorEntry(int position, size_t manual_count);
// "Manual command %d" / "Auto_Timer command %d" for an empty name.
std::string EditorDefaultName(int kind, int position, const std::string& typed);

// ------------------------------------------------------------ command threads

enum class CommandSignal { kTimeout, kExit, kPause, kResume, kStop, kSendNow, kReload, kSpare, kFailed };

// What a command thread waits on and acts through.
class CommandClock {
 public:
  virtual ~CommandClock() = default;
  // The first of signals to arrive within timeout_ms (-1: no time-out), or kTimeout.
  virtual CommandSignal Wait(const std::vector<CommandSignal>& signals, long timeout_ms) = 0;
  virtual void Sleep(long ms) = 0;
  virtual long Now() = 0;
  virtual bool ShuttingDown() = 0;
  virtual bool PortActive(int slot) = 0;
  // An automatic command's send; 1 when the write was started.
  virtual int Send(const CommandRecord& record) = 0;
  // The exchange record an edit left for a paused automatic command.
  virtual CommandRecord TakeExchange() = 0;
  // A synchronized firing: resets the go event, prepares one send per slot, releases them.
  virtual void ResetGo() = 0;
  virtual void PrepareSyncSend(int slot, const std::string& bytes) = 0;
  virtual void ReleaseGo() = 0;
  virtual std::vector<int> SyncTargetsOf(const CommandRecord& record) = 0;
  virtual std::string SyncBytes(int slot, const std::string& text) = 0;
};

// AutoCommandThread's loop on its own copy of the record.
void RunAutoCommand(CommandRecord record, CommandClock& clock);
// SyncCommandThread's loop; each time-out fires the command.
void RunSyncCommand(const CommandRecord& record, CommandClock& clock);
void FireSyncCommand(const CommandRecord& record, long interval_ms, CommandClock& clock);

// The DDE channel's portable half: the per-slot topic state, the hand-off of a
// record to the main thread (dde_busy), the values the request handler answers,
// the execute-command interpreters of the DRIVER and slot topics, the DDEML error
// texts and the rules of the DDE setup. The DDEML server itself is in
// outputs/dde_win32.cpp; what the interpreters do to ports goes through DdeActions.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "core/messages.h"
#include "core/portrecord.h"
#include "pipeline/channel.h"
#include "serial/porttable.h"
#include "store/settings.h"

constexpr const char* kDdeServiceName = "SERIMUX";
constexpr const char* kDdeDriverTopic = "DRIVER";
constexpr const char* kDdeSystemTopic = "System";
// data_text keeps room for the TAB the DATA request may append.
constexpr int kDdeDataTextMax = kDdeTextSize - 2;

// The DDE state of a slot is PortTable[slot].dde (serial/porttable.h).

// The hand-off lock between the dispatch threads and the main window: 1 while a
// record waits in some slot's dde_text.
extern std::atomic<int> dde_busy;

// Empties the slot's state (texts, names, node pointers).
void ClearDdeTopic(int slot);
// Clears the four names and writes them for the slot ("COM5", "COM5DATA", ...).
void SetDdeTopicNames(int slot);

// ------------------------------------------------------------ hand-off

// Posts WM_COMMAND 1003 for the slot to the main window; false when not posted.
using DdeHandOffPoster = std::function<bool(int slot)>;
void SetDdeHandOffPoster(DdeHandOffPoster poster);

// The dispatch's DDE branch, on the reader's thread with the pipeline lock held:
// takes dde_busy, copies text into the slot's dde_text and posts 1003. Gives up
// without a hand-off when the program is shutting down, so no reader blocks exit.
void DdePublishRecord(int slot, const char* text);
// The dispatch's note of the record before its filters (the DATARAW value).
void DdeNoteRawRecord(int slot, const char* text);

// The DDE channel: notes every record before its filters (DATARAW) and publishes the
// delivered records of read mode 2, or of every mode while the spreadsheet sample runs.
Channel& DdeChannel();
// 1 while the spreadsheet DDE sample runs: every record goes to DDE as well as to the
// read mode's channel.
extern std::atomic<int> dde_sample_active;

// Whether the slot's record is handed to the main thread now (message 1003 is ours, not
// another program's).
bool DdeHandOffPending(int slot);
// Copies the slot's dde_text into data_text (within its buffer). Main thread.
void DdeTakeHandedOffRecord(int slot);
// Releases the hand-off lock after the main thread has published the record.
void DdeReleaseHandOff(int slot);

// ------------------------------------------------------------ request values

// REPLCRWTHTAB's rewrite of a DATA value, in place on a buffer of kDdeTextSize:
// a final CR LF becomes TAB, a final CR or LF becomes TAB, and a TAB is appended
// when the text does not end in one (only when it fits).
void ReplaceCrLfWithTab(char* text);

// What DDE_RequestFunction answers for CF_TEXT on an item of topic (names compared
// without regard to case); false: nothing is answered. The caller has checked that
// the item belongs to the topic.
bool DdeRequestValue(const std::string& topic, const std::string& item, std::string& value);

// ------------------------------------------------------------ execute commands

// EscapeCommFunction codes (numerically Win32's).
enum DdeLineFunction : int {
  kLineSetXoff = 1,
  kLineSetXon = 2,
  kLineSetRts = 3,
  kLineClrRts = 4,
  kLineSetDtr = 5,
  kLineClrDtr = 6,
  kLineSetBreak = 8,
  kLineClrBreak = 9,
};

// What the interpreters do to the world. The Win32 side installs the real ones;
// an action left empty does nothing (and a line function then fails).
struct DdeActions {
  std::function<int(int slot, const char* bytes, int length)> write;  // QueueComWrite(.., 0)
  std::function<void(int slot)> open;                                 // PortOpen
  std::function<void(int slot)> close;                                // PortClose
  std::function<bool(int slot, int function)> line_function;          // EscapeCommFunction
  std::function<void(int ms)> wait;              // sleeps, pumping the main thread's messages
  std::function<void()> unload;                  // [UNLOADSMX]: posts WM_DESTROY to the main window
  std::function<void()> beep;                    // [BEL]
  std::function<std::string()> last_error_text;  // the system error of the failed call
};
void SetDdeActions(DdeActions actions);

// [EXECCOMMANDn]: runs the saved manual command at position (0-based) of the
// manual-command list. Filled by the device commands.
using ManualCommandRunner = std::function<void(int position)>;
void SetManualCommandRunner(ManualCommandRunner runner);

// The slot last reset through [FLUSH] / [RESETPORT].
extern std::atomic<int> dde_last_reset_slot;

// Reads a decimal number the way the execute commands do: leading blanks, then a
// floating-point text, truncated to an integer; 0 when there is none.
int ReadCommandNumber(const std::string& text);

// The DRIVER topic's interpreter on the command text as received (it is upper-cased
// and trimmed here). 1 processed, 0 not processed.
int DriverExecuteCommand(const std::string& command);

// The slot topics' interpreter, topic form: the slot comes from the topic name and
// the command is upper-cased and trimmed. 1 processed, 0 not processed.
int SlotTopicExecuteByName(const std::string& topic_name, const std::string& command);
// Direct form, used by the automation link: slot and command exactly as given.
int SlotTopicExecuteDirect(int slot, const std::string& command);

// The bytes WRITE_HEX(...) sends for its argument list ("0X41,0X42, 0X0D,END");
// a zero value is the text "{NUL}", which the writer turns into a zero byte.
std::string WriteHexBytes(const std::string& list);

// ------------------------------------------------------------ client mode

// Every "$COMPORT" of text replaced by the slot in decimal.
std::string ReplaceComPortToken(const std::string& text, int slot);

// ------------------------------------------------------------ errors

// DDEML error codes (numerically ddeml.h's).
enum : unsigned {
  kDmlErrNoError = 0,
  kDmlErrAdvAckTimeout = 0x4000,
  kDmlErrBusy = 0x4001,
  kDmlErrDataAckTimeout = 0x4002,
  kDmlErrDllNotInitialized = 0x4003,
  kDmlErrDllUsage = 0x4004,
  kDmlErrExecAckTimeout = 0x4005,
  kDmlErrInvalidParameter = 0x4006,
  kDmlErrLowMemory = 0x4007,
  kDmlErrMemoryError = 0x4008,
  kDmlErrNotProcessed = 0x4009,
  kDmlErrNoConvEstablished = 0x400a,
  kDmlErrPokeAckTimeout = 0x400b,
  kDmlErrPostMsgFailed = 0x400c,
  kDmlErrReentrancy = 0x400d,
  kDmlErrServerDied = 0x400e,
  kDmlErrSysError = 0x400f,
  kDmlErrUnadvAckTimeout = 0x4010,
  kDmlErrUnfoundQueueId = 0x4011,
};
// The text of a DDEML error (DdeErrorText maps the instance's last error with it).
std::string DdeErrorTextFor(unsigned code);
// The error text of a failed string-handle creation.
std::string DdeStringError(unsigned code);

// ------------------------------------------------------------ DDE setup

constexpr const char* kDdeTransactionTypes[] = {"EXECUTE", "POKE", "REQUEST"};

struct DdeSetupChoice {
  bool client_mode = false;
  std::string application;  // setting 15: the target's service name
  std::string topic;        // setting 16, may hold "$COMPORT"
  std::string command;      // setting 200
  int transaction = 0;      // setting 201: position in kDdeTransactionTypes
  int replace_crlf_with_tab = 1;
};
// The setup as the dialog shows it from the loaded settings.
DdeSetupChoice DdeSetupFromSettings(const ProgramSettings& settings);
// The transaction type's position from its stored digit; anything else is EXECUTE.
int DdeTransactionIndex(const std::string& stored);
// "" when OK may close the dialog, else the warning it shows (caption kDdeSetupCaption).
std::string ValidateDdeSetup(const DdeSetupChoice& choice);
// Stores REPLCRWTHTAB and setting 14 always, 15, 16, 200 and 201 only in client
// mode, and updates settings to match. False when the choice is refused (nothing saved).
bool SaveDdeSetup(const DdeSetupChoice& choice, ProgramSettings& settings);

// The automation link's portable half: what serimux answers to the requests that
// serimuxsrv's clients send through the Reserved1 event. The COM side (connect,
// CEventSink, FireDataEvent) is in outputs/automation_win32.cpp; what a request does
// to a port goes through AutomationActions, writes through the slot topics' direct
// interpreter (outputs/dde.h).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/result.h"
#include "pipeline/channel.h"
#include "server/requestcode.h"

constexpr const char* kAutomationFailedText = "Failed to load ATL COM Interface!";
constexpr const char* kInvalidEventTypeText = "ATL Call Failed. Invalid EventType";
constexpr const char* kRequestCaughtText = "ATL Call Failed/Exception Cought!";
constexpr const char* kModemStatusFailedText = "Unable to obtain the modem status";
constexpr const char* kDeviceNotFoundFormat = "device not found at index: %d";

// GetCommModemStatus bits and ClearCommError's break bit (numerically Win32's).
enum : uint32_t {
  kModemCtsOn = 0x10,
  kModemDsrOn = 0x20,
  kModemRingOn = 0x40,
  kModemRlsdOn = 0x80,
};
constexpr uint32_t kCommErrorBreak = 0x10;

// What the requests do to the world. The Win32 side installs the real ones; an
// action left empty does nothing (a status that cannot be read counts as failed).
struct AutomationActions {
  std::function<void(int slot, int function)> line_function;      // EscapeCommFunction
  std::function<bool(int slot, uint32_t& status)> modem_status;   // GetCommModemStatus
  std::function<bool(int slot, uint32_t& errors)> comm_errors;    // ClearCommError
  std::function<std::vector<std::string>()> saved_command_names;  // manual commands, list order
  std::function<void(int position)> run_saved_command;            // by 0-based position
  // The network output's settings by name (NetworkSetting): the output is a folder of
  // its own on this floor, so app/ installs them. Get: false for a name it has not.
  std::function<bool(const std::string& name, std::string* value)> network_setting;
  std::function<Result(const std::string& name, const std::string& value)> set_network_setting;
};
void SetAutomationActions(AutomationActions actions);

// What the sink hands back through the request's out-parameters.
struct ServerReply {
  bool has_value = false;  // pVal gets value
  int16_t value = 0;       // VARIANT_TRUE (-1) or VARIANT_FALSE (0)
  bool has_text = false;   // pBstrVal gets text
  std::string text;
};

// HandleServerRequest's decisions on the request's ANSI text (empty for a null one).
// Runs on COM worker threads; never throws.
ServerReply AnswerServerRequest(int32_t event_type, int32_t com_port, const std::string& text);

// ExecSavedCommand's choice: the position of the first name equal to wanted, both
// without leading and trailing blanks, letter case significant; -1 when none is.
int FindSavedCommand(const std::vector<std::string>& names, const std::string& wanted);

// GetDeviceInfo / GetDeviceUniqueID from the port list; "device not found at index: N"
// when the slot is not listed.
std::string DeviceInfoText(int slot);
std::string DeviceUniqueIdText(int slot);

// ------------------------------------------------------------ the channel

// Every delivered record waits here until the notifier takes it for serimuxsrv
// (FireDataEvent); without a notifier nothing waits.
Channel& AutomationChannel();
// Tells the link that records wait for slot; false when it could not be told. Called on
// the delivering thread, once per read: it must not wait for the main thread.
using DeliveredRecordNotifier = std::function<bool(int slot)>;
void SetDeliveredRecordNotifier(DeliveredRecordNotifier notifier);
// The handler of the notice takes the texts waiting for its slot until this returns
// false: a notice is given only when the first text starts waiting, so one notice may
// stand for many. Oldest first.
bool TakeDeliveredRecord(int slot, std::string& text);
// The lines of the loss episodes of the slots' queues still open (the program ends).
std::vector<std::string> EndLossEpisodes();

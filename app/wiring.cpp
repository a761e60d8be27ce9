#include "app/wiring.h"

#include <string>

#include "outputs/automation.h"
#include "outputs/dde.h"
#include "outputs/keys.h"
#include "outputs/logfile.h"
#include "mqtt/channel.h"
#include "pipeline/channel.h"
#include "pipeline/dispatch.h"
#include "pipeline/filters.h"
#include "pipeline/placeholders.h"
#include "serial/portevents.h"

void WireRecordRoad() {
  ReaderHooks reader;
  // Filters edited in the database since the last load apply from the port's first record.
  reader.connected = [](int) {
    LoadFilterSettings();
    LoadPrefixSuffix();
  };
  reader.record = [](int slot, const char* text, int length) { DispatchBlock(slot, text, length); };
  reader.burst_begin = DispatchBurstBegin;
  reader.burst_end = DispatchBurstEnd;
  reader.idle = DispatchIdle;
  reader.ending = ReleaseThreadFilterState;
  SetReaderHooks(std::move(reader));

  // The automation server hears of a record before the read mode's channel runs.
  RegisterChannel(&AutomationChannel());
  RegisterChannel(&LogFileChannel());
  RegisterChannel(&DdeChannel());
  RegisterChannel(&KeystrokeChannel());
  // Records for the broker are kept in the outbox whatever the read mode.
  RegisterChannel(&MqttOutputChannel());
}

void WireWriteText() {
  WriteTextHooks hooks;
  hooks.expand = [](int slot, const std::string& text) { return ExpandPlaceholders(text, slot); };
  hooks.zero_tokens_to_bytes = [](const std::string& text) {
    std::string bytes = text;
    bytes.resize(static_cast<size_t>(ExpandZeroTokens(&bytes[0], static_cast<int>(bytes.size()))));
    return bytes;
  };
  SetWriteTextHooks(std::move(hooks));
}

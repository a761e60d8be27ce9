// The network output's thread: keeps the connection to the broker, sends the outbox's
// records in order and removes each once the broker has acknowledged it, reconnects
// with a growing pause, tells the user once per outage, and takes commands for the
// ports that allow them. Started and stopped by app/.
#pragma once

#include <string>

#include "mqtt/settings.h"

// Starts the thread; the outbox is the file beside the configuration database.
// The settings are read at once and again whenever they change.
void StartNetworkOutput(const std::string& database_path);
// At exit: "offline" on the status topic, a clean disconnect, the thread ends (within
// a second or two; the shutdown waits for it as for every worker).
void StopNetworkOutput();
// The outbox is closed once every thread that appends has ended.
void CloseNetworkOutbox();
// The settings were saved: read them now rather than at the next look.
void NetworkSettingsChanged();

// Connects with these settings as the network output would and says what happened, in a
// sentence for the user. Blocks for at most about 10 s.
std::string TestMqttConnection(const MqttSettings& settings);
// The name the records go out under: the STATION setting, or the computer's name.
std::string MqttStationName(const MqttSettings& settings);
// Topics derived from the record topic's template.
std::string MqttStatusTopic(const MqttSettings& settings);
std::string MqttCommandFilter(const MqttSettings& settings);

// The data-protection service for the stored password (machine scope).
MqttSecretCodec MachineSecretCodec();

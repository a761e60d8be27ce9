// The network output's channel: each delivered record of the ports the user picked, in
// any read mode, goes into the outbox; the records of one read in one transaction. The
// network thread (mqtt/network_win32) is woken to send them.
#pragma once

#include <functional>
#include <string>

#include "pipeline/channel.h"

class Outbox;

// What the channel works with; set again whenever the settings change. A null outbox
// or enabled false: records are not kept for the broker.
struct MqttChannelConfig {
  bool enabled = false;
  std::string ports = "*";
  Outbox* outbox = nullptr;
  std::function<void()> wake;  // records were appended
  // The outbox refused an append; called once per failing streak, from a delivering thread.
  std::function<void(const std::string& error, int records)> append_failed;
};

void ConfigureMqttChannel(MqttChannelConfig config);
Channel& MqttOutputChannel();

// The local time's offset from UTC at t (seconds since 1970), in minutes.
int LocalOffsetMinutes(long long t);

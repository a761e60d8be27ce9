// What the network output sends for a record: its topic, from the user's template, and
// its payload, the record's bytes as they are or a JSON object around them.
#pragma once

#include <cstdint>
#include <string>

#include "mqtt/outbox.h"

// The template's placeholders, letter case ignored: "$STATION" (the computer name),
// "$PORT" ("COM5", "KBD1") and "$COMPORT" (the slot number, as in the log file names).
std::string MqttExpandTopic(const std::string& topic_template, const std::string& station,
                            const std::string& port, int slot);

// {"station":..,"port":..,"seq":..,"time":"2026-12-14T06:13:59.123Z",
//  "local":"2026-12-14T07:13:59.123+01:00","data":..}: every byte of the data is the
// character of the same number (U+0000..U+00FF), so a reader gets the bytes back exactly;
// quotes, backslashes, control characters and bytes above 0x7E are escaped.
std::string MqttJsonPayload(const std::string& station, const OutboxRecord& record);

// A JSON string literal of bytes, as above, quotes included.
std::string MqttJsonString(const std::string& bytes);
// "2026-12-14T06:13:59.123Z", or with an offset in minutes "2026-12-14T07:13:59.123+01:00".
std::string MqttIsoTime(int64_t time_ms, int offset_min, bool utc);

// MQTT 3.1.1 packets (OASIS standard): what the client sends, encoded, and what the
// broker sends, decoded from a byte stream that arrives in pieces of any size. No
// sockets here: the network output's connection (mqtt/link_win32) feeds the decoder
// what it received and writes what the encoders return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum class MqttPacketType : uint8_t {
  kConnect = 1,
  kConnack = 2,
  kPublish = 3,
  kPuback = 4,
  kPubrec = 5,
  kPubrel = 6,
  kPubcomp = 7,
  kSubscribe = 8,
  kSuback = 9,
  kUnsubscribe = 10,
  kUnsuback = 11,
  kPingreq = 12,
  kPingresp = 13,
  kDisconnect = 14,
};

struct MqttConnectOptions {
  std::string client_id;
  bool clean_session = true;
  uint16_t keep_alive_s = 30;
  // The last will: what the broker publishes for us when the connection is lost.
  bool has_will = false;
  std::string will_topic;
  std::string will_message;
  int will_qos = 0;
  bool will_retain = false;
  bool has_username = false;
  std::string username;
  bool has_password = false;  // only with a user name (3.1.1, 3.1.2.9)
  std::string password;
};

// Each encoder returns the whole packet: fixed header, remaining length, body.
std::string MqttEncodeConnect(const MqttConnectOptions& options);
// qos 0 or 1; packet_id is written only for qos 1.
std::string MqttEncodePublish(const std::string& topic, const std::string& payload, int qos, bool retain,
                              bool dup, uint16_t packet_id);
std::string MqttEncodePuback(uint16_t packet_id);
// Topic filters with their requested QoS.
std::string MqttEncodeSubscribe(uint16_t packet_id, const std::vector<std::pair<std::string, int>>& filters);
std::string MqttEncodePingreq();
std::string MqttEncodeDisconnect();

// One packet from the broker.
struct MqttPacket {
  MqttPacketType type = MqttPacketType::kPingresp;
  uint8_t flags = 0;  // the low four bits of the first byte
  // CONNACK
  bool session_present = false;
  uint8_t return_code = 0;
  // PUBLISH
  std::string topic;
  std::string payload;
  int qos = 0;
  bool retain = false;
  bool dup = false;
  // PUBLISH with qos above 0, PUBACK, PUBREC, PUBREL, PUBCOMP, SUBACK, UNSUBACK
  uint16_t packet_id = 0;
  // SUBACK: one return code per filter (0, 1, 2, or 0x80 for a refusal)
  std::vector<uint8_t> granted;
};

enum class MqttDecodeStatus { kNeedMore, kPacket, kMalformed };

// Takes the received bytes as they come and gives back whole packets. A malformed
// packet (a reserved type or flags, a remaining length of more than four bytes or above
// the limit, a body that does not fit its type, a topic that is not UTF-8 or holds a
// wildcard) is reported once with its reason; the connection must then be closed, and
// the decoder stays malformed until Reset.
class MqttDecoder {
 public:
  explicit MqttDecoder(size_t max_packet_bytes = 4u << 20) : max_packet_bytes_(max_packet_bytes) {}
  void Feed(const char* data, size_t length);
  MqttDecodeStatus Next(MqttPacket* packet, std::string* error);
  void Reset();
  size_t Buffered() const { return buffer_.size() - start_; }

 private:
  size_t max_packet_bytes_;
  std::string buffer_;
  size_t start_ = 0;
  bool malformed_ = false;
};

// What a CONNACK return code means, for the status log ("bad user name or password").
const char* MqttConnackText(uint8_t return_code);

// A topic name a PUBLISH may carry: 1 to 65535 bytes of well-formed UTF-8, no NUL, no
// '+' or '#'.
bool MqttValidTopicName(const std::string& topic);
// A topic filter a SUBSCRIBE may carry: as a name, but '+' may stand for one whole level
// and '#' for the last one.
bool MqttValidTopicFilter(const std::string& filter);

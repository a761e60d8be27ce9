#include "mqtt/packets.h"

#include <cstdio>

namespace {

constexpr size_t kMaxRemainingLength = 268435455;  // four bytes of seven bits
constexpr size_t kMaxStringBytes = 65535;          // a two-byte length prefix
// The decoder moves its unread bytes to the front only past this much dead space, so a
// steady stream costs one move per this many bytes, not one per packet.
constexpr size_t kCompactBytes = 64 * 1024;

// Well-formed UTF-8 as far as a length-prefixed string may hold it: no overlong forms, no
// surrogates, nothing above U+10FFFF, no cut sequence and no U+0000, which a broker must
// treat as malformed.
bool ValidUtf8String(const char* text, size_t length) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      if (c == 0) return false;
      ++i;
      continue;
    }
    size_t follow;
    unsigned char low = 0x80, high = 0xBF;  // the range of the byte after the lead
    if (c >= 0xC2 && c <= 0xDF) {
      follow = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      follow = 2;
      if (c == 0xE0) low = 0xA0;   // below is overlong
      if (c == 0xED) high = 0x9F;  // above is a surrogate
    } else if (c >= 0xF0 && c <= 0xF4) {
      follow = 3;
      if (c == 0xF0) low = 0x90;   // below is overlong
      if (c == 0xF4) high = 0x8F;  // above is past U+10FFFF
    } else {
      return false;  // a continuation byte, an overlong C0/C1 lead or F5..FF
    }
    if (length - i - 1 < follow) return false;
    if (s[i + 1] < low || s[i + 1] > high) return false;
    for (size_t k = 2; k <= follow; ++k)
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    i += follow + 1;
  }
  return true;
}

// Why a topic name is not one, or nullptr; the decoder reports the same reasons.
const char* TopicNameFault(const char* topic, size_t length) {
  if (length == 0) return "empty topic name";
  if (!ValidUtf8String(topic, length)) return "topic name is not well-formed UTF-8 or holds U+0000";
  for (size_t i = 0; i < length; ++i)
    if (topic[i] == '+' || topic[i] == '#') return "topic name holds a wildcard";
  return nullptr;
}

bool ValidString(const std::string& s) {
  return s.size() <= kMaxStringBytes && ValidUtf8String(s.data(), s.size());
}

void AppendU16(uint16_t value, std::string* out) {
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value & 0xFF));
}

// Strings and binary fields alike: a two-byte length, then the bytes.
void AppendField(const std::string& field, std::string* out) {
  AppendU16(static_cast<uint16_t>(field.size()), out);
  out->append(field);
}

// The fixed header of a packet whose body takes body_bytes; the caller appends the body.
// The whole size is known first so that a large payload is copied once.
bool BeginPacket(uint8_t first_byte, size_t body_bytes, std::string* out) {
  if (body_bytes > kMaxRemainingLength) return false;
  out->reserve(1 + 4 + body_bytes);
  out->push_back(static_cast<char>(first_byte));
  size_t left = body_bytes;
  do {
    uint8_t digit = left % 128;
    left /= 128;
    if (left > 0) digit |= 0x80;
    out->push_back(static_cast<char>(digit));
  } while (left > 0);
  return true;
}

uint8_t FirstByte(MqttPacketType type, uint8_t flags) {
  return static_cast<uint8_t>(static_cast<uint8_t>(type) << 4 | flags);
}

uint16_t ReadU16(const char* at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(at[0]) << 8 |
                               static_cast<unsigned char>(at[1]));
}

// The low four bits each type must carry; -1 for a type a broker never sends a client.
int RequiredFlags(unsigned type) {
  switch (static_cast<MqttPacketType>(type)) {
    case MqttPacketType::kConnack:
    case MqttPacketType::kPuback:
    case MqttPacketType::kPubrec:
    case MqttPacketType::kPubcomp:
    case MqttPacketType::kSuback:
    case MqttPacketType::kUnsuback:
    case MqttPacketType::kPingresp: return 0;
    case MqttPacketType::kPubrel: return 0x2;
    default: return -1;
  }
}

const char* HeaderFault(uint8_t first_byte) {
  const unsigned type = first_byte >> 4;
  const unsigned flags = first_byte & 0x0F;
  if (type == 0 || type == 15) return "reserved packet type";
  if (type == static_cast<unsigned>(MqttPacketType::kPublish)) {
    if ((flags >> 1 & 3) == 3) return "PUBLISH with QoS 3";
    // A resent QoS 0 message means nothing; only a faulty sender sets DUP on one.
    if ((flags & 0x8) && (flags >> 1 & 3) == 0) return "PUBLISH with DUP on QoS 0";
    return nullptr;
  }
  const int required = RequiredFlags(type);
  if (required < 0) return "packet type a broker never sends";
  if (static_cast<int>(flags) != required) return "reserved fixed-header flags set wrong";
  return nullptr;
}

// The body size a type must have, or -1 when it varies.
long FixedBodySize(MqttPacketType type) {
  switch (type) {
    case MqttPacketType::kConnack:
    case MqttPacketType::kPuback:
    case MqttPacketType::kPubrec:
    case MqttPacketType::kPubrel:
    case MqttPacketType::kPubcomp:
    case MqttPacketType::kUnsuback: return 2;
    case MqttPacketType::kPingresp: return 0;
    default: return -1;
  }
}

// Clears a packet but keeps its strings' storage for the next one.
void ClearPacket(MqttPacket* packet) {
  packet->flags = 0;
  packet->session_present = false;
  packet->return_code = 0;
  packet->topic.clear();
  packet->payload.clear();
  packet->qos = 0;
  packet->retain = false;
  packet->dup = false;
  packet->packet_id = 0;
  packet->granted.clear();
}

// Reads a whole body whose fixed header has passed HeaderFault and FixedBodySize.
const char* ParseBody(uint8_t first_byte, const char* body, size_t length, MqttPacket* packet) {
  ClearPacket(packet);
  packet->type = static_cast<MqttPacketType>(first_byte >> 4);
  packet->flags = first_byte & 0x0F;
  switch (packet->type) {
    case MqttPacketType::kConnack: {
      const auto acknowledge = static_cast<unsigned char>(body[0]);
      if (acknowledge & 0xFE) return "CONNACK with reserved flags set";
      packet->session_present = (acknowledge & 1) != 0;
      packet->return_code = static_cast<uint8_t>(body[1]);
      return nullptr;
    }
    case MqttPacketType::kPublish: {
      packet->dup = (packet->flags & 0x8) != 0;
      packet->qos = packet->flags >> 1 & 3;
      packet->retain = (packet->flags & 1) != 0;
      if (length < 2) return "PUBLISH too short for its topic length";
      const size_t topic_length = ReadU16(body);
      if (topic_length > length - 2) return "PUBLISH topic length runs past the packet";
      if (const char* fault = TopicNameFault(body + 2, topic_length)) return fault;
      size_t at = 2 + topic_length;
      if (packet->qos > 0) {
        if (length - at < 2) return "PUBLISH too short for its packet id";
        packet->packet_id = ReadU16(body + at);
        if (packet->packet_id == 0) return "packet id 0";
        at += 2;
      }
      packet->topic.assign(body + 2, topic_length);
      packet->payload.assign(body + at, length - at);
      return nullptr;
    }
    case MqttPacketType::kSuback: {
      // Every SUBSCRIBE carries a filter, so every SUBACK a return code.
      if (length < 3) return "SUBACK without return codes";
      packet->packet_id = ReadU16(body);
      if (packet->packet_id == 0) return "packet id 0";
      packet->granted.assign(reinterpret_cast<const uint8_t*>(body) + 2,
                             reinterpret_cast<const uint8_t*>(body) + length);
      for (uint8_t code : packet->granted)
        if (code > 2 && code != 0x80) return "SUBACK return code out of range";
      return nullptr;
    }
    case MqttPacketType::kPingresp: return nullptr;
    default:  // the acknowledgements: a packet id alone
      packet->packet_id = ReadU16(body);
      if (packet->packet_id == 0) return "packet id 0";
      return nullptr;
  }
}

// Finds the packet at the front of the bytes: kPacket once all of it is here, with the
// sizes of its fixed header and body. A fault is told as soon as the bytes that show it
// have arrived, so a limit is never waited for.
MqttDecodeStatus FramePacket(const char* at, size_t have, size_t max_packet_bytes, size_t* header,
                             size_t* remaining, const char** fault) {
  if (have == 0) return MqttDecodeStatus::kNeedMore;
  const auto first_byte = static_cast<uint8_t>(at[0]);
  *fault = HeaderFault(first_byte);
  if (*fault) return MqttDecodeStatus::kMalformed;
  size_t length = 0, used = 1;
  for (;;) {
    if (used >= have) return MqttDecodeStatus::kNeedMore;
    const auto digit = static_cast<uint8_t>(at[used]);
    length |= static_cast<size_t>(digit & 0x7F) << (7 * (used - 1));
    ++used;
    if (!(digit & 0x80)) break;
    if (used == 5) {
      *fault = "remaining length longer than four bytes";
      return MqttDecodeStatus::kMalformed;
    }
  }
  const long fixed = FixedBodySize(static_cast<MqttPacketType>(first_byte >> 4));
  if (fixed >= 0 && length != static_cast<size_t>(fixed)) {
    *fault = "packet body of the wrong size for its type";
    return MqttDecodeStatus::kMalformed;
  }
  if (used + length > max_packet_bytes) {
    *fault = "packet larger than the limit";
    return MqttDecodeStatus::kMalformed;
  }
  if (have - used < length) return MqttDecodeStatus::kNeedMore;
  *header = used;
  *remaining = length;
  return MqttDecodeStatus::kPacket;
}

}  // namespace

// An encoder gives "" instead of a packet the broker would drop the connection for: a
// string over 65535 bytes or not UTF-8, a topic name with a wildcard, a QoS above 2,
// packet id 0 where one is needed, a password without a user name.
std::string MqttEncodeConnect(const MqttConnectOptions& o) {
  std::string out;
  const bool will_fits =
      !o.has_will ||
      (TopicNameFault(o.will_topic.data(), o.will_topic.size()) == nullptr &&
       o.will_topic.size() <= kMaxStringBytes && o.will_message.size() <= kMaxStringBytes &&
       o.will_qos >= 0 && o.will_qos <= 2);
  const bool user_fits = !o.has_username || ValidString(o.username);
  const bool password_fits =
      !o.has_password || (o.has_username && o.password.size() <= kMaxStringBytes);
  if (!ValidString(o.client_id) || !will_fits || !user_fits || !password_fits) return out;

  uint8_t flags = 0;
  if (o.clean_session) flags |= 0x02;
  if (o.has_will)
    flags |= static_cast<uint8_t>(0x04 | o.will_qos << 3 | (o.will_retain ? 0x20 : 0));
  if (o.has_password) flags |= 0x40;
  if (o.has_username) flags |= 0x80;

  size_t body = 10 + 2 + o.client_id.size();
  if (o.has_will) body += 2 + o.will_topic.size() + 2 + o.will_message.size();
  if (o.has_username) body += 2 + o.username.size();
  if (o.has_password) body += 2 + o.password.size();
  BeginPacket(FirstByte(MqttPacketType::kConnect, 0), body, &out);
  AppendField("MQTT", &out);
  out.push_back(4);  // protocol level 3.1.1
  out.push_back(static_cast<char>(flags));
  AppendU16(o.keep_alive_s, &out);
  AppendField(o.client_id, &out);
  if (o.has_will) {
    AppendField(o.will_topic, &out);
    AppendField(o.will_message, &out);
  }
  if (o.has_username) AppendField(o.username, &out);
  if (o.has_password) AppendField(o.password, &out);
  return out;
}

std::string MqttEncodePublish(const std::string& topic, const std::string& payload, int qos,
                              bool retain, bool dup, uint16_t packet_id) {
  std::string out;
  if (topic.size() > kMaxStringBytes || TopicNameFault(topic.data(), topic.size())) return out;
  if (qos < 0 || qos > 2 || (qos > 0 && packet_id == 0)) return out;
  // DUP on QoS 0 is forbidden, and the broker would drop us for it.
  const uint8_t flags =
      static_cast<uint8_t>((dup && qos > 0 ? 0x8 : 0) | qos << 1 | (retain ? 1 : 0));
  const size_t body = 2 + topic.size() + (qos > 0 ? 2 : 0) + payload.size();
  if (!BeginPacket(FirstByte(MqttPacketType::kPublish, flags), body, &out)) return out;
  AppendField(topic, &out);
  if (qos > 0) AppendU16(packet_id, &out);
  out.append(payload);
  return out;
}

std::string MqttEncodePuback(uint16_t packet_id) {
  std::string out;
  BeginPacket(FirstByte(MqttPacketType::kPuback, 0), 2, &out);
  AppendU16(packet_id, &out);
  return out;
}

std::string MqttEncodeSubscribe(uint16_t packet_id,
                                const std::vector<std::pair<std::string, int>>& filters) {
  std::string out;
  if (packet_id == 0 || filters.empty()) return out;
  size_t body = 2;
  for (const auto& [filter, qos] : filters) {
    if (!MqttValidTopicFilter(filter) || qos < 0 || qos > 2) return out;
    body += 2 + filter.size() + 1;
  }
  if (!BeginPacket(FirstByte(MqttPacketType::kSubscribe, 0x2), body, &out)) return out;
  AppendU16(packet_id, &out);
  for (const auto& [filter, qos] : filters) {
    AppendField(filter, &out);
    out.push_back(static_cast<char>(qos));
  }
  return out;
}

std::string MqttEncodePingreq() {
  std::string out;
  BeginPacket(FirstByte(MqttPacketType::kPingreq, 0), 0, &out);
  return out;
}

std::string MqttEncodeDisconnect() {
  std::string out;
  BeginPacket(FirstByte(MqttPacketType::kDisconnect, 0), 0, &out);
  return out;
}

void MqttDecoder::Feed(const char* data, size_t length) {
  // The connection is closing: what follows a malformed packet means nothing.
  if (malformed_ || length == 0) return;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ >= kCompactBytes && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(data, length);
}

MqttDecodeStatus MqttDecoder::Next(MqttPacket* packet, std::string* error) {
  const char* fault = "an earlier packet was malformed";
  if (!malformed_) {
    const char* at = buffer_.data() + start_;
    size_t header = 0, remaining = 0;
    const MqttDecodeStatus framed =
        FramePacket(at, buffer_.size() - start_, max_packet_bytes_, &header, &remaining, &fault);
    if (framed == MqttDecodeStatus::kNeedMore) return framed;
    if (framed == MqttDecodeStatus::kPacket) {
      fault = ParseBody(static_cast<uint8_t>(at[0]), at + header, remaining, packet);
      if (!fault) {
        start_ += header + remaining;
        return MqttDecodeStatus::kPacket;
      }
    }
    malformed_ = true;
    buffer_.clear();
    buffer_.shrink_to_fit();
    start_ = 0;
  }
  if (error) *error = fault;
  return MqttDecodeStatus::kMalformed;
}

void MqttDecoder::Reset() {
  buffer_.clear();
  start_ = 0;
  malformed_ = false;
}

const char* MqttConnackText(uint8_t return_code) {
  switch (return_code) {
    case 0: return "connection accepted";
    case 1: return "connection refused: unacceptable protocol version";
    case 2: return "connection refused: identifier rejected";
    case 3: return "connection refused: server unavailable";
    case 4: return "connection refused: bad user name or password";
    case 5: return "connection refused: not authorized";
    default: {
      // Each thread's text lives until that thread asks again.
      thread_local char text[64];
      std::snprintf(text, sizeof text, "connection refused: unknown reason (code %u)",
                    static_cast<unsigned>(return_code));
      return text;
    }
  }
}

bool MqttValidTopicName(const std::string& topic) {
  return topic.size() <= kMaxStringBytes && TopicNameFault(topic.data(), topic.size()) == nullptr;
}

bool MqttValidTopicFilter(const std::string& filter) {
  if (filter.empty() || !ValidString(filter)) return false;
  for (size_t i = 0; i < filter.size(); ++i) {
    const bool level_start = i == 0 || filter[i - 1] == '/';
    const bool level_end = i + 1 == filter.size() || filter[i + 1] == '/';
    if (filter[i] == '+' && !(level_start && level_end)) return false;
    if (filter[i] == '#' && !(level_start && i + 1 == filter.size())) return false;
  }
  return true;
}

// The MQTT decoder on a broker's stream cut into pieces: it gives what a decoder fed the
// whole stream at once gives, only packets a broker may send, each PUBLISH one our
// encoder writes back to the same packet, and nothing after a malformed packet.
//
// Input: a limit byte (the decoder's packet limit is 2 + that), then pieces: a length
// byte L and L % 64 bytes of the stream.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "mqtt/packets.h"

namespace {

bool SamePacket(const MqttPacket& a, const MqttPacket& b) {
  return a.type == b.type && a.flags == b.flags && a.session_present == b.session_present &&
         a.return_code == b.return_code && a.topic == b.topic && a.payload == b.payload &&
         a.qos == b.qos && a.retain == b.retain && a.dup == b.dup && a.packet_id == b.packet_id &&
         a.granted == b.granted;
}

// The fixed header's size: the first byte and the remaining length's bytes.
size_t HeaderLength(const std::string& raw) {
  size_t at = 1;
  while (at < raw.size() && (static_cast<uint8_t>(raw[at]) & 0x80)) ++at;
  return at + 1;
}

// The bytes of the packet that starts at `at`, read from its own fixed header.
std::string PacketAt(const std::string& stream, size_t at) {
  const size_t header = HeaderLength(stream.substr(at, 5));
  FUZZ_CHECK(header >= 2 && header <= 5 && at + header <= stream.size());
  size_t length = 0;
  for (size_t k = header - 1; k > 0; --k)
    length = length << 7 | (static_cast<uint8_t>(stream[at + k]) & 0x7F);
  FUZZ_CHECK(at + header + length <= stream.size());
  return stream.substr(at, header + length);
}

void CheckPacket(const MqttPacket& p, const std::string& raw, size_t limit) {
  FUZZ_CHECK(raw.size() >= 2 && raw.size() <= limit);
  FUZZ_CHECK(static_cast<uint8_t>(raw[0]) == (static_cast<uint8_t>(p.type) << 4 | p.flags));
  // A remaining length may be written longer than need be, so the body is found by it.
  const std::string body = raw.substr(HeaderLength(raw));
  auto byte = [&body](size_t at) { return static_cast<uint8_t>(body[at]); };
  switch (p.type) {
    case MqttPacketType::kConnack:
      FUZZ_CHECK(body.size() == 2);
      FUZZ_CHECK(byte(0) == (p.session_present ? 1 : 0));
      FUZZ_CHECK(byte(1) == p.return_code);
      break;
    case MqttPacketType::kPublish: {
      FUZZ_CHECK(p.qos >= 0 && p.qos <= 2);
      FUZZ_CHECK(p.flags == ((p.dup ? 8 : 0) | p.qos << 1 | (p.retain ? 1 : 0)));
      FUZZ_CHECK(!(p.dup && p.qos == 0));
      FUZZ_CHECK(MqttValidTopicName(p.topic));
      FUZZ_CHECK((p.packet_id != 0) == (p.qos > 0));
      if (p.qos == 2) break;
      // Ours has the same body; only a remaining length written longer than need be differs.
      const std::string again =
          MqttEncodePublish(p.topic, p.payload, p.qos, p.retain, p.dup, p.packet_id);
      FUZZ_CHECK(again.substr(HeaderLength(again)) == body);
      FUZZ_CHECK(again.size() <= raw.size());
      MqttDecoder decoder;
      decoder.Feed(again.data(), again.size());
      MqttPacket decoded;
      std::string error;
      FUZZ_CHECK(decoder.Next(&decoded, &error) == MqttDecodeStatus::kPacket);
      FUZZ_CHECK(SamePacket(decoded, p));
      FUZZ_CHECK(decoder.Buffered() == 0);
      break;
    }
    case MqttPacketType::kSuback:
      FUZZ_CHECK(!p.granted.empty() && body.size() == 2 + p.granted.size());
      FUZZ_CHECK(p.packet_id != 0 && (byte(0) << 8 | byte(1)) == p.packet_id);
      for (size_t i = 0; i < p.granted.size(); ++i) {
        FUZZ_CHECK(p.granted[i] == byte(2 + i));
        FUZZ_CHECK(p.granted[i] <= 2 || p.granted[i] == 0x80);
      }
      break;
    case MqttPacketType::kPingresp: FUZZ_CHECK(body.empty()); break;
    case MqttPacketType::kPuback:
    case MqttPacketType::kPubrec:
    case MqttPacketType::kPubrel:
    case MqttPacketType::kPubcomp:
    case MqttPacketType::kUnsuback:
      FUZZ_CHECK(p.packet_id != 0);
      FUZZ_CHECK(body.size() == 2);
      FUZZ_CHECK((byte(0) << 8 | byte(1)) == p.packet_id);
      break;
    default: FUZZ_CHECK(!"a packet type a broker never sends was decoded");
  }
}

struct Outcome {
  std::vector<MqttPacket> packets;
  bool malformed = false;
  std::string error;
};

// Takes what the decoder has; false once the stream is malformed.
bool Drain(MqttDecoder& decoder, Outcome* out) {
  MqttPacket packet;
  std::string error;
  for (;;) {
    switch (decoder.Next(&packet, &error)) {
      case MqttDecodeStatus::kNeedMore: return true;
      case MqttDecodeStatus::kPacket: out->packets.push_back(packet); break;
      case MqttDecodeStatus::kMalformed:
        FUZZ_CHECK(!error.empty());
        out->malformed = true;
        out->error = error;
        return false;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const size_t limit = 2 + static_cast<size_t>(in.Byte());

  MqttDecoder decoder(limit);
  Outcome pieced;
  std::string stream;
  size_t consumed = 0;  // the stream's bytes taken as whole packets
  while (in.left() > 0) {
    const size_t want = in.Byte() % 64;
    std::string piece;
    for (size_t i = 0; i < want && in.left() > 0; ++i) piece += static_cast<char>(in.Byte());
    stream += piece;
    decoder.Feed(piece.data(), piece.size());
    if (pieced.malformed) {
      FUZZ_CHECK(decoder.Buffered() <= stream.size());
      MqttPacket packet;
      std::string error;
      FUZZ_CHECK(decoder.Next(&packet, &error) == MqttDecodeStatus::kMalformed);
      continue;
    }
    FUZZ_CHECK(decoder.Buffered() == stream.size() - consumed);
    const size_t before = pieced.packets.size();
    const bool good = Drain(decoder, &pieced);
    for (size_t i = before; i < pieced.packets.size(); ++i) {
      const std::string raw = PacketAt(stream, consumed);
      CheckPacket(pieced.packets[i], raw, limit);
      consumed += raw.size();
    }
    if (good) FUZZ_CHECK(decoder.Buffered() == stream.size() - consumed);
  }

  // However the stream was cut, the decoder ends as one fed it whole.
  MqttDecoder whole(limit);
  Outcome at_once;
  whole.Feed(stream.data(), stream.size());
  Drain(whole, &at_once);
  FUZZ_CHECK(at_once.packets.size() == pieced.packets.size());
  for (size_t i = 0; i < at_once.packets.size(); ++i)
    FUZZ_CHECK(SamePacket(at_once.packets[i], pieced.packets[i]));
  FUZZ_CHECK(at_once.malformed == pieced.malformed);
  FUZZ_CHECK(at_once.error == pieced.error);
  if (!pieced.malformed) FUZZ_CHECK(whole.Buffered() == decoder.Buffered());

  // Reset forgets everything, a malformed stream included.
  decoder.Reset();
  FUZZ_CHECK(decoder.Buffered() == 0);
  const std::string ping = MqttEncodePingreq();
  const std::string pingresp = {static_cast<char>(0xD0), 0};
  decoder.Feed(pingresp.data(), pingresp.size());
  MqttPacket packet;
  std::string error;
  FUZZ_CHECK(decoder.Next(&packet, &error) == MqttDecodeStatus::kPacket);
  FUZZ_CHECK(packet.type == MqttPacketType::kPingresp);
  // PINGREQ is ours to send, never a broker's.
  decoder.Feed(ping.data(), ping.size());
  FUZZ_CHECK(decoder.Next(&packet, &error) == MqttDecodeStatus::kMalformed);
  return 0;
}

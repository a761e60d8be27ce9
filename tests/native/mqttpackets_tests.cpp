// The MQTT packets: what the encoders write against packets laid out by hand, byte for
// byte; what the decoder makes of a broker's stream however it is cut; every malformed
// packet refused with its reason; the topic name and filter rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "mqtt/packets.h"
#include "native/testkit.h"

namespace {

using namespace std::string_literals;

// One line per packet, every field, so that a failure shows what differs.
std::string Show(const MqttPacket& p) {
  // Builds one line from every field whatever the packet type. An expected packet made by the
  // helpers below therefore matches only if the decoder leaves each field it does not read at the
  // value a fresh MqttPacket has. The granted codes are joined with a trailing space.
  std::string granted;
  for (uint8_t g : p.granted) granted += std::to_string(g) + " ";
  return "type " + std::to_string(static_cast<int>(p.type)) + " flags " + std::to_string(p.flags) +
         " session " + std::to_string(p.session_present) + " rc " + std::to_string(p.return_code) +
         " topic '" + Shown(p.topic) + "' payload '" + Shown(p.payload) + "' qos " +
         std::to_string(p.qos) + " retain " + std::to_string(p.retain) + " dup " +
         std::to_string(p.dup) + " id " + std::to_string(p.packet_id) + " granted " + granted;
}

// Builds the packet the decoder should give for a PUBLISH. The fields are set by hand so a decoded
// packet can be compared with it through Show.
MqttPacket Publish(const std::string& topic, const std::string& payload, int qos, bool retain,
                   bool dup, uint16_t id) {
  MqttPacket p;
  p.type = MqttPacketType::kPublish;
  // Mirrors the low nibble of the fixed header: DUP is 8, QoS sits in bits 1 and 2, retain is 1.
  // For example, QoS 1 with DUP and no retain gives 8|2 = 0x0A, which is the 0x3A header byte of a
  // PUBLISH.
  p.flags = static_cast<uint8_t>((dup ? 8 : 0) | qos << 1 | (retain ? 1 : 0));
  p.topic = topic;
  p.payload = payload;
  p.qos = qos;
  p.retain = retain;
  p.dup = dup;
  p.packet_id = id;
  return p;
}

MqttPacket Ack(MqttPacketType type, uint16_t id) {
  MqttPacket p;
  p.type = type;
  // PUBREL is the one acknowledgement whose fixed header must carry flags 0b0010, matching its
  // 0x62 header byte. Every other packet type built here keeps 0.
  p.flags = type == MqttPacketType::kPubrel ? 2 : 0;
  p.packet_id = id;
  return p;
}

// flags stays 0, as a CONNACK header (0x20) requires.
MqttPacket Connack(bool session_present, uint8_t code) {
  MqttPacket p;
  p.type = MqttPacketType::kConnack;
  p.session_present = session_present;
  p.return_code = code;
  return p;
}

// Goes through Ack so flags stay 0 and the packet id is set. The granted list is the only extra
// field.
MqttPacket Suback(uint16_t id, std::vector<uint8_t> granted) {
  MqttPacket p = Ack(MqttPacketType::kSuback, id);
  p.granted = std::move(granted);
  return p;
}

MqttPacket Pingresp() {
  MqttPacket p;
  p.type = MqttPacketType::kPingresp;
  return p;
}

// Drains the decoder: the packets it gives until it needs more; a malformed stream fails.
std::vector<std::string> Drain(MqttDecoder& decoder) {
  std::vector<std::string> out;
  // A single packet object is reused for every Next call. Stale fields from an earlier packet
  // would show up in Show, so the decoder must overwrite each field every time.
  MqttPacket packet;
  std::string error;
  for (;;) {
    const MqttDecodeStatus status = decoder.Next(&packet, &error);
    if (status == MqttDecodeStatus::kNeedMore) return out;
    if (status == MqttDecodeStatus::kMalformed) {
      ADD_FAILURE() << "malformed: " << error;
      return out;
    }
    out.push_back(Show(packet));
  }
}

// Feeds the whole stream at once. It then requires that nothing stays buffered, so a trailing
// partial packet or a leftover byte fails the case.
std::vector<std::string> Decoded(const std::string& stream) {
  MqttDecoder decoder;
  decoder.Feed(stream.data(), stream.size());
  std::vector<std::string> out = Drain(decoder);
  EXPECT_EQ(decoder.Buffered(), 0u);
  return out;
}

// Only the client id is set; every other option keeps its default. The hand-written CONNECT bytes
// below expect clean session on (flags 0x02) and a keep-alive of 30 seconds (0x00 0x1e).
MqttConnectOptions Client(const std::string& id) {
  MqttConnectOptions o;
  o.client_id = id;
  return o;
}

TEST(MqttEncode, PacketsMatchTheFieldLayoutByteForByte) {
  // Connect flags: user name 0x80 | password 0x40 | will retain 0x20 | will QoS 1 0x08 | will
  // 0x04, with clean session off, gives 0xEC. Keep-alive 300 is written as 0x01 0x2C. Remaining
  // length 0x23 = 35: 10 bytes of variable header plus 5 (id) + 6 (will topic) + 6 (will message)
  // + 3 (user) + 5 (password).
  MqttConnectOptions full = Client("st1");
  full.clean_session = false;
  full.keep_alive_s = 300;
  full.has_will = true;
  full.will_topic = "st/1";
  full.will_message = "gone"s;
  full.will_qos = 1;
  full.will_retain = true;
  full.has_username = true;
  full.username = "u";
  full.has_password = true;
  // The s suffix keeps the embedded NUL. The password is written as length-prefixed bytes, while
  // user names are checked as UTF-8 (see the refusal test).
  full.password = "p\0\xff"s;
  // Flags 0x16 = will QoS 2 (0x10) | will 0x04 | clean session 0x02. Keep-alive 0, the empty
  // client id and the empty will message each encode as a zero length. Remaining length 17 = 10 +
  // 2 + 3 + 2.
  MqttConnectOptions will_qos2 = Client("");
  will_qos2.keep_alive_s = 0;
  will_qos2.has_will = true;
  will_qos2.will_topic = "w";
  will_qos2.will_qos = 2;
  MqttConnectOptions user_only = Client("a");
  // Flags 0x82, user name with clean session. The name is a two-byte UTF-8 character, so its
  // length prefix is 2.
  user_only.has_username = true;
  user_only.username = "\xc3\xa9";
  // Will flags left set without a will must not reach the packet.
  MqttConnectOptions stray_will = Client("a");
  // With has_will false, these must not appear: the expected flags byte stays 0x02.
  stray_will.will_qos = 2;
  stray_will.will_retain = true;

  // For PUBLISH, a DUP asked for at QoS 0 is dropped (header 0x31 keeps only retain), and the
  // packet id is written only from QoS 1. In the 0x3A case, 3<<4 | DUP 8 | QoS 1<<1.
  const struct {
    const char* what;
    std::string encoded;
    std::string expected;
  } cases[] = {
      {"CONNECT, client id only", MqttEncodeConnect(Client("smx")),
       "\x10\x0f\x00\x04MQTT\x04\x02\x00\x1e\x00\x03smx"s},
      {"CONNECT with will, user name and binary password", MqttEncodeConnect(full),
       "\x10\x23\x00\x04MQTT\x04\xec\x01\x2c\x00\x03st1\x00\x04st/1\x00\x04gone\x00\x01u\x00\x03p\x00\xff"s},
      {"CONNECT, empty client id, QoS 2 will with empty message", MqttEncodeConnect(will_qos2),
       "\x10\x11\x00\x04MQTT\x04\x16\x00\x00\x00\x00\x00\x01w\x00\x00"s},
      {"CONNECT, user name without password", MqttEncodeConnect(user_only),
       "\x10\x11\x00\x04MQTT\x04\x82\x00\x1e\x00\x01"
       "a\x00\x02\xc3\xa9"s},
      {"CONNECT ignores will QoS and retain without a will", MqttEncodeConnect(stray_will),
       "\x10\x0d\x00\x04MQTT\x04\x02\x00\x1e\x00\x01"
       "a"s},
      {"PUBLISH QoS 0", MqttEncodePublish("a/b", "hi", 0, false, false, 7),
       "\x30\x07\x00\x03"
       "a/bhi"s},
      {"PUBLISH QoS 0 retained, DUP dropped", MqttEncodePublish("a", "", 0, true, true, 0),
       "\x31\x03\x00\x01"
       "a"s},
      {"PUBLISH QoS 1 with DUP and packet id", MqttEncodePublish("t", "x", 1, false, true, 0x1234),
       "\x3a\x06\x00\x01t\x12\x34x"s},
      {"PUBLISH QoS 1 retained, payload with NUL and 0xFF",
       MqttEncodePublish("t", "\0\xff\0"s, 1, true, false, 1),
       "\x33\x08\x00\x01t\x00\x01\x00\xff\x00"s},
      {"PUBACK", MqttEncodePuback(0xbeef), "\x40\x02\xbe\xef"s},
      {"SUBSCRIBE, two filters", MqttEncodeSubscribe(10, {{"a/+", 1}, {"#", 0}}),
       "\x82\x0c\x00\x0a\x00\x03"
       "a/+\x01\x00\x01#\x00"s},
      {"SUBSCRIBE, QoS 2", MqttEncodeSubscribe(0xffff, {{"x", 2}}),
       "\x82\x06\xff\xff\x00\x01x\x02"s},
      {"PINGREQ", MqttEncodePingreq(), "\xc0\x00"s},
      {"DISCONNECT", MqttEncodeDisconnect(), "\xe0\x00"s},
  };
  // c.what names the case that failed.
  for (const auto& c : cases) EXPECT_EQ(Shown(c.encoded), Shown(c.expected)) << c.what;
}

// The remaining length is written in 7-bit groups, lowest first, with the top bit marking that
// another byte follows. For example, 128 becomes 0x80 0x01 and 16384 = 2^14 becomes 0x80 0x80
// 0x01.
TEST(MqttEncode, RemainingLengthGrowsAtEachSevenBitBoundary) {
  // A PUBLISH QoS 0 to "t" has a body of 3 bytes plus its payload.
  const struct {
    size_t body;
    std::string length_bytes;
  } cases[] = {
      {5, "\x05"s},
      {127, "\x7f"s},
      {128, "\x80\x01"s},
      {16383, "\xff\x7f"s},
      {16384, "\x80\x80\x01"s},
      {2097151, "\xff\xff\x7f"s},
      {2097152, "\x80\x80\x80\x01"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Sizes the payload so the body equals c.body. The smallest case is 5, so the payload has at
    // least 2 bytes and both indexed writes land inside it.
    std::string payload(c.body - 3, 'p');
    payload[0] = '\0';
    payload[payload.size() / 2] = '\xff';
    const std::string packet = MqttEncodePublish("t", payload, 0, false, false, 0);
    // 0x30 is PUBLISH at QoS 0 with no flags. The length bytes come straight from the table.
    EXPECT_EQ(packet, "\x30"s + c.length_bytes + "\x00\x01t"s + payload);

    // And the decoder reads the same length back.
    MqttDecoder decoder;
    decoder.Feed(packet.data(), packet.size());
    MqttPacket decoded;
    std::string error;
    ASSERT_EQ(decoder.Next(&decoded, &error), MqttDecodeStatus::kPacket) << error;
    EXPECT_EQ(decoded.payload, payload);
  }
}

TEST(MqttEncode, RefusesWhatTheBrokerWouldTakeAsMalformed) {
  // The generic lambda starts from a valid CONNECT for client "c" and applies one change. Each
  // case below therefore breaks exactly one rule.
  auto with = [](auto change) {
    MqttConnectOptions o = Client("c");
    change(o);
    return MqttEncodeConnect(o);
  };
  const struct {
    const char* what;
    std::string encoded;
  } cases[] = {
      {"password without user name", with([](auto& o) { o.has_password = true; })},
      {"will QoS 3", with([](auto& o) {
         o.has_will = true;
         o.will_topic = "w";
         o.will_qos = 3;
       })},
      {"will topic with a wildcard", with([](auto& o) {
         o.has_will = true;
         o.will_topic = "w/#";
       })},
      {"empty will topic", with([](auto& o) { o.has_will = true; })},
      {"client id not UTF-8", with([](auto& o) { o.client_id = "\xc0\xaf"; })},
      {"user name with NUL", with([](auto& o) {
         o.has_username = true;
         o.username = "a\0b"s;
       })},
      {"client id of 65536 bytes", with([](auto& o) { o.client_id.assign(65536, 'c'); })},
      {"password of 65536 bytes", with([](auto& o) {
         // Sets both flags so a password is allowed, leaving only its length at fault. 65536 is
         // one past what a 16-bit length prefix can hold.
         o.has_username = o.has_password = true;
         o.password.assign(65536, 'p');
       })},
      {"PUBLISH QoS 1 with packet id 0", MqttEncodePublish("t", "x", 1, false, false, 0)},
      {"PUBLISH QoS 3", MqttEncodePublish("t", "x", 3, false, false, 1)},
      {"PUBLISH to a wildcard", MqttEncodePublish("t/+", "x", 0, false, false, 0)},
      {"PUBLISH to an empty topic", MqttEncodePublish("", "x", 0, false, false, 0)},
      {"PUBLISH to a topic of 65536 bytes",
       MqttEncodePublish(std::string(65536, 't'), "x", 0, false, false, 0)},
      {"SUBSCRIBE without filters", MqttEncodeSubscribe(1, {})},
      {"SUBSCRIBE with packet id 0", MqttEncodeSubscribe(0, {{"a", 0}})},
      {"SUBSCRIBE to a misplaced '#'", MqttEncodeSubscribe(1, {{"a", 0}, {"a/#/b", 0}})},
      {"SUBSCRIBE with QoS 3", MqttEncodeSubscribe(1, {{"a", 3}})},
  };
  // Each refused encoding is expected to come back with an empty Shown form.
  for (const auto& c : cases) EXPECT_EQ(Shown(c.encoded), "") << c.what;
}

TEST(MqttDecode, BrokerPacketsDecodeToTheirFields) {
  // Worked case: 0x3C is PUBLISH with DUP 8 and QoS 2 (4). Its remaining length 9 = 2 + 4 topic
  // bytes + 2 id bytes + 1 payload byte. The last case writes length 2 in the two bytes 0x82 0x00,
  // which must still be read as 2. The CONNACK code 0xfe is still decoded; only the text for it
  // differs.
  const struct {
    const char* what;
    std::string bytes;
    MqttPacket expected;
  } cases[] = {
      {"CONNACK accepted", "\x20\x02\x00\x00"s, Connack(false, 0)},
      {"CONNACK with session present", "\x20\x02\x01\x00"s, Connack(true, 0)},
      {"CONNACK refused, unknown code", "\x20\x02\x00\xfe"s, Connack(false, 0xfe)},
      {"PUBLISH QoS 0", "\x30\x05\x00\x01t\x00\xff"s, Publish("t", "\0\xff"s, 0, false, false, 0)},
      {"PUBLISH QoS 1 retained, empty payload", "\x33\x05\x00\x01t\xab\xcd"s,
       Publish("t", "", 1, true, false, 0xabcd)},
      {"PUBLISH QoS 2 resent", "\x3c\x09\x00\x04\xe2\x82\xac/\x00\x02z"s,
       Publish("\xe2\x82\xac/", "z", 2, false, true, 2)},
      {"PUBACK", "\x40\x02\x00\x01"s, Ack(MqttPacketType::kPuback, 1)},
      {"PUBREC", "\x50\x02\xff\xff"s, Ack(MqttPacketType::kPubrec, 0xffff)},
      {"PUBREL", "\x62\x02\x01\x00"s, Ack(MqttPacketType::kPubrel, 0x100)},
      {"PUBCOMP", "\x70\x02\x00\x09"s, Ack(MqttPacketType::kPubcomp, 9)},
      {"SUBACK, every return code", "\x90\x06\x00\x05\x00\x01\x02\x80"s,
       Suback(5, {0, 1, 2, 0x80})},
      {"UNSUBACK", "\xb0\x02\x12\x34"s, Ack(MqttPacketType::kUnsuback, 0x1234)},
      {"PINGRESP", "\xd0\x00"s, Pingresp()},
      {"PUBACK, remaining length in two bytes", "\x40\x82\x00\x00\x07"s,
       Ack(MqttPacketType::kPuback, 7)},
  };
  for (const auto& c : cases) {
    // Decoded also requires that every byte was consumed.
    const std::vector<std::string> decoded = Decoded(c.bytes);
    EXPECT_EQ(decoded, std::vector<std::string>{Show(c.expected)}) << c.what;
  }
}

TEST(MqttDecode, PublishRoundTripsThroughEncoderAndDecoder) {
  std::string every_byte;
  // Holds every byte value 0..255 once, so the payload path is shown to pass arbitrary binary
  // through.
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  const MqttPacket cases[] = {
      Publish("serimux/COM5/data", "12.5 kg\r\n", 0, false, false, 0),
      Publish("a", "", 0, true, false, 0),
      Publish("t", every_byte, 1, false, false, 1),
      Publish("t/\xf0\x9f\x98\x80/\x01", "\0\0"s, 1, true, true, 65535),
      Publish("big", std::string(300000, '\xff'), 1, false, false, 42),
  };
  for (const MqttPacket& p : cases) {
    // The 300000-byte payload needs a three-byte remaining length and must fit the default decoder
    // limit.
    const std::string bytes =
        MqttEncodePublish(p.topic, p.payload, p.qos, p.retain, p.dup, p.packet_id);
    EXPECT_EQ(Decoded(bytes), std::vector<std::string>{Show(p)});
  }
}

TEST(MqttDecode, SameStreamInAnySplitGivesSamePackets) {
  const std::vector<std::pair<std::string, MqttPacket>> parts = {
      {"\x20\x02\x01\x00"s, Connack(true, 0)},
      {"\x90\x04\x00\x01\x01\x80"s, Suback(1, {1, 0x80})},
      {MqttEncodePublish("in/cmd", std::string(200, '\0') + "end", 1, false, false, 3),
       Publish("in/cmd", std::string(200, '\0') + "end", 1, false, false, 3)},
      {"\xd0\x00"s, Pingresp()},
      {"\x62\x02\x00\x03"s, Ack(MqttPacketType::kPubrel, 3)},
      {MqttEncodePublish("in/x", "\xff", 0, true, false, 0),
       Publish("in/x", "\xff", 0, true, false, 0)},
      {"\x40\x02\x00\x04"s, Ack(MqttPacketType::kPuback, 4)},
  };
  std::string stream;
  std::vector<std::string> expected;
  // Cumulative offsets, for example 4 after the CONNACK and 10 after the 6-byte SUBACK.
  std::vector<size_t> ends;  // where each packet ends in the stream
  for (const auto& [bytes, packet] : parts) {
    stream += bytes;
    expected.push_back(Show(packet));
    ends.push_back(stream.size());
  }
  // What stays buffered after fed bytes: the unfinished packet only.
  auto unfinished = [&](size_t fed) {
    size_t whole = 0;
    for (size_t end : ends)
      if (end <= fed) whole = end;
    return fed - whole;
  };

  EXPECT_EQ(Decoded(stream), expected);
  // Tries every cut, including 0 and the full length. Draining between the two feeds checks that a
  // packet cut anywhere is resumed correctly.
  for (size_t split = 0; split <= stream.size(); ++split) {
    SCOPED_TRACE(split);
    MqttDecoder decoder;
    decoder.Feed(stream.data(), split);
    std::vector<std::string> got = Drain(decoder);
    EXPECT_EQ(decoder.Buffered(), unfinished(split));
    decoder.Feed(stream.data() + split, stream.size() - split);
    for (std::string& p : Drain(decoder)) got.push_back(std::move(p));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(decoder.Buffered(), 0u);
  }
  MqttDecoder decoder;
  std::vector<std::string> got;
  // Feeds one byte at a time and drains after each. ASSERT stops at the first byte where the
  // buffered count goes wrong.
  for (size_t at = 0; at < stream.size(); ++at) {
    decoder.Feed(&stream[at], 1);
    for (std::string& p : Drain(decoder)) got.push_back(std::move(p));
    ASSERT_EQ(decoder.Buffered(), unfinished(at + 1)) << at;
  }
  EXPECT_EQ(got, expected);
}

TEST(MqttDecode, LongStreamKeepsOnlyTheUnfinishedPacket) {
  // Enough packets that the consumed front of the buffer is dropped many times over.
  std::string stream;
  std::vector<std::string> expected;
  size_t largest = 0;
  // The payload length cycles through 0..96 and is filled with the byte i. Odd i are QoS 1 with id
  // i, which is never 0 and fits 16 bits up to 20000. Even i are QoS 0 with id 0, since QoS 0
  // carries no id for the decoder to read back.
  for (int i = 1; i <= 20000; ++i) {
    const MqttPacket p =
        Publish("t/" + std::to_string(i), std::string(i % 97, static_cast<char>(i)), i % 2, false,
                false, static_cast<uint16_t>(i % 2 ? i : 0));
    const std::string bytes =
        MqttEncodePublish(p.topic, p.payload, p.qos, p.retain, p.dup, p.packet_id);
    largest = std::max(largest, bytes.size());
    stream += bytes;
    expected.push_back(Show(p));
  }
  MqttDecoder decoder;
  std::vector<std::string> got;
  const size_t piece = 4093;  // never on a packet boundary for long
  for (size_t at = 0; at < stream.size(); at += piece) {
    const size_t n = std::min(piece, stream.size() - at);
    decoder.Feed(stream.data() + at, n);
    for (std::string& p : Drain(decoder)) got.push_back(std::move(p));
    // After draining, only an unfinished packet can remain. It is shorter than that packet, and so
    // shorter than the largest one.
    ASSERT_LT(decoder.Buffered(), largest);
  }
  EXPECT_EQ(decoder.Buffered(), 0u);
  EXPECT_EQ(got, expected);
}

TEST(MqttDecode, MalformedPacketsReportTheirReason) {
  const struct {
    const char* what;
    std::string bytes;
    const char* reason;  // a word the reason must hold
  } cases[] = {
      {"type 0", "\x00\x00"s, "reserved packet type"},
      {"type 15", "\xf0\x00"s, "reserved packet type"},
      {"CONNECT", "\x10\x00"s, "never sends"},
      {"SUBSCRIBE", "\x82\x03\x00\x01\x00"s, "never sends"},
      {"UNSUBSCRIBE", "\xa2\x02\x00\x01"s, "never sends"},
      {"PINGREQ", "\xc0\x00"s, "never sends"},
      {"DISCONNECT", "\xe0\x00"s, "never sends"},
      {"CONNACK with flags", "\x28\x02\x00\x00"s, "flags"},
      {"PUBACK with flags", "\x41\x02\x00\x01"s, "flags"},
      {"PUBREL without its flags", "\x60\x02\x00\x01"s, "flags"},
      {"SUBACK with PUBREL's flags", "\x92\x03\x00\x01\x00"s, "flags"},
      {"PINGRESP with flags", "\xd8\x00"s, "flags"},
      {"PUBLISH QoS 3", "\x36\x05\x00\x01t\x00\x01"s, "QoS 3"},
      {"PUBLISH QoS 0 with DUP", "\x38\x03\x00\x01t"s, "DUP"},
      {"remaining length of five bytes", "\x30\xff\xff\xff\xff\x01"s, "four bytes"},
      {"remaining length above the limit", "\x30\xff\xff\xff\x7f"s, "limit"},
      {"CONNACK of 3 bytes", "\x20\x03\x00\x00\x00"s, "wrong size"},
      {"CONNACK of 1 byte", "\x20\x01\x00"s, "wrong size"},
      {"PUBACK of 3 bytes", "\x40\x03\x00\x01\x00"s, "wrong size"},
      {"PUBREC of 1 byte", "\x50\x01\x01"s, "wrong size"},
      {"PUBREL of 4 bytes", "\x62\x04\x00\x01\x00\x02"s, "wrong size"},
      {"PUBCOMP of 0 bytes", "\x70\x00"s, "wrong size"},
      {"UNSUBACK of 3 bytes", "\xb0\x03\x00\x01\x00"s, "wrong size"},
      {"PINGRESP of 1 byte", "\xd0\x01\x00"s, "wrong size"},
      {"PUBLISH of 1 byte", "\x30\x01\x00"s, "topic length"},
      {"PUBLISH topic length past the body",
       "\x30\x05\x00\x04"
       "abc"s,
       "topic length"},
      {"PUBLISH QoS 1 without room for the packet id", "\x32\x04\x00\x01t\x00"s, "packet id"},
      {"PUBLISH empty topic", "\x30\x03\x00\x00x"s, "empty"},
      {"PUBLISH topic not UTF-8", "\x30\x04\x00\x02\xc3\x28"s, "UTF-8"},
      {"PUBLISH topic overlong", "\x30\x04\x00\x02\xc0\xaf"s, "UTF-8"},
      {"PUBLISH topic with a surrogate", "\x30\x05\x00\x03\xed\xa0\x80"s, "UTF-8"},
      {"PUBLISH topic cut inside a character", "\x30\x05\x00\x02\xe2\x82\xac"s, "UTF-8"},
      {"PUBLISH topic with NUL",
       "\x30\x05\x00\x03"
       "a\x00"
       "b"s,
       "U+0000"},
      {"PUBLISH topic with '+'",
       "\x30\x05\x00\x03"
       "a/+"s,
       "wildcard"},
      {"PUBLISH topic with '#'", "\x32\x05\x00\x01#\x00\x01"s, "wildcard"},
      {"PUBLISH QoS 1 packet id 0", "\x32\x06\x00\x01t\x00\x00x"s, "packet id 0"},
      {"PUBACK packet id 0", "\x40\x02\x00\x00"s, "packet id 0"},
      {"PUBREL packet id 0", "\x62\x02\x00\x00"s, "packet id 0"},
      {"SUBACK packet id 0", "\x90\x03\x00\x00\x00"s, "packet id 0"},
      {"UNSUBACK packet id 0", "\xb0\x02\x00\x00"s, "packet id 0"},
      {"SUBACK without return codes", "\x90\x02\x00\x01"s, "SUBACK"},
      {"SUBACK return code 3", "\x90\x04\x00\x01\x00\x03"s, "return code"},
      {"SUBACK return code 0x81", "\x90\x03\x00\x01\x81"s, "return code"},
      {"CONNACK reserved bit", "\x20\x02\x02\x00"s, "reserved"},
      {"CONNACK top bit", "\x20\x02\x81\x00"s, "reserved"},
  };
  // Checks that a fault later in the stream does not withdraw a packet already given.
  const std::string before = "\xd0\x00"s;  // a good packet first: it is still given
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is fed whole, then one byte at a time. The loop stops feeding at the first status
    // that is not kNeedMore, so the fault must be reported by the time its bytes arrive.
    for (size_t piece : {c.bytes.size(), size_t{1}}) {
      MqttDecoder decoder;
      decoder.Feed(before.data(), before.size());
      MqttPacket packet;
      std::string error;
      ASSERT_EQ(decoder.Next(&packet, &error), MqttDecodeStatus::kPacket);
      // Starts at kNeedMore so the feeding loop runs at least once.
      MqttDecodeStatus status = MqttDecodeStatus::kNeedMore;
      for (size_t at = 0; at < c.bytes.size() && status == MqttDecodeStatus::kNeedMore;
           at += piece) {
        decoder.Feed(c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
        status = decoder.Next(&packet, &error);
      }
      EXPECT_EQ(status, MqttDecodeStatus::kMalformed);
      // The reason only has to contain the expected words, not match them exactly.
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
  }
}

// With a limit of 1000, a header alone must be enough to refuse. 0x30 ff ff 7f announces 2097151
// bytes, a CONNACK announces 128 instead of 2, and 0xf0 is a reserved type by its first byte.
// kNeedMore here would mean waiting for the body.
TEST(MqttDecode, FaultsShowBeforeTheBodyArrives) {
  // A broker that announces too much is dropped at once, not after gigabytes.
  const struct {
    const char* what;
    std::string header;
  } cases[] = {
      {"a packet above the limit", "\x30\xff\xff\x7f"s},
      {"a CONNACK that is not 2 bytes", "\x20\x80\x01"s},
      {"a reserved type", "\xf0"s},
  };
  for (const auto& c : cases) {
    MqttDecoder decoder(1000);
    decoder.Feed(c.header.data(), c.header.size());
    MqttPacket packet;
    std::string error;
    EXPECT_EQ(decoder.Next(&packet, &error), MqttDecodeStatus::kMalformed) << c.what;
  }
}

TEST(MqttDecode, LimitCountsTheWholePacket) {
  // 2 bytes of fixed header, 3 of topic, 95 of payload: 100 bytes.
  const std::string packet = MqttEncodePublish("t", std::string(95, 'x'), 0, false, false, 0);
  ASSERT_EQ(packet.size(), 100u);
  // 99 must refuse the 100-byte packet, and 100 and 101 must accept it, so the limit is inclusive
  // and covers the fixed header.
  for (size_t limit : {99u, 100u, 101u}) {
    MqttDecoder decoder(limit);
    decoder.Feed(packet.data(), packet.size());
    MqttPacket decoded;
    std::string error;
    EXPECT_EQ(decoder.Next(&decoded, &error),
              limit >= packet.size() ? MqttDecodeStatus::kPacket : MqttDecodeStatus::kMalformed)
        << limit;
  }
}

TEST(MqttDecode, StaysMalformedUntilReset) {
  const std::string good = "\x40\x02\x00\x01"s;
  const std::string bad = "\x40\x02\x00\x00"s;
  MqttDecoder decoder;
  MqttPacket packet;
  std::string error;
  // The bad PUBACK carries packet id 0. The good packet after it is buffered in the same feed.
  decoder.Feed((bad + good).data(), bad.size() + good.size());
  ASSERT_EQ(decoder.Next(&packet, &error), MqttDecodeStatus::kMalformed);
  // Neither the good packet after it nor new bytes bring the stream back.
  for (int i = 0; i < 3; ++i) {
    error.clear();
    EXPECT_EQ(decoder.Next(&packet, &error), MqttDecodeStatus::kMalformed);
    EXPECT_FALSE(error.empty());
    decoder.Feed(good.data(), good.size());
  }
  // Reset must drop both the error state and every buffered byte, including the good packets fed
  // after the fault.
  decoder.Reset();
  EXPECT_EQ(decoder.Buffered(), 0u);
  // An empty decoder just asks for more.
  EXPECT_EQ(decoder.Next(&packet, &error), MqttDecodeStatus::kNeedMore);
  decoder.Feed(good.data(), good.size());
  ASSERT_EQ(decoder.Next(&packet, &error), MqttDecodeStatus::kPacket);
  EXPECT_EQ(Show(packet), Show(Ack(MqttPacketType::kPuback, 1)));
}

TEST(MqttConnack, TextsNameEachReturnCode) {
  const struct {
    uint8_t code;
    const char* text;
  } cases[] = {
      {0, "connection accepted"},
      {1, "connection refused: unacceptable protocol version"},
      {2, "connection refused: identifier rejected"},
      {3, "connection refused: server unavailable"},
      {4, "connection refused: bad user name or password"},
      {5, "connection refused: not authorized"},
      {6, "connection refused: unknown reason (code 6)"},
      {255, "connection refused: unknown reason (code 255)"},
  };
  // Codes 0 to 5 have their own texts. Any other code falls to a generic refusal that names the
  // number.
  for (const auto& c : cases) EXPECT_STREQ(MqttConnackText(c.code), c.text);
}

// A name allows no wildcards. A filter allows '+' only as a whole level and '#' only as the whole
// last level. Both require 1 to 65535 bytes of strict UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no U+0000 and no cut sequences. Other control characters pass.
TEST(MqttTopic, NamesAndFiltersFollowTheLevelAndUtf8Rules) {
  const struct {
    std::string topic;
    bool name, filter;
  } cases[] = {
      {"a", true, true},
      {"serimux/COM5/data", true, true},
      {"/", true, true},
      {"a//b/", true, true},
      {" ", true, true},
      {"", false, false},
      {std::string(65535, 'a'), true, true},
      {std::string(65536, 'a'), false, false},
      // wildcards
      {"+", false, true},
      {"#", false, true},
      {"a/+", false, true},
      {"+/a/+", false, true},
      {"/+/", false, true},
      {"a/#", false, true},
      {"/#", false, true},
      {"+/#", false, true},
      {"a+", false, false},
      {"+a", false, false},
      {"a/++", false, false},
      {"a#", false, false},
      {"a/#/b", false, false},
      {"#/", false, false},
      {"##", false, false},
      // UTF-8
      {"caf\xc3\xa9", true, true},
      {"\xe2\x82\xac", true, true},
      {"\xed\x9f\xbf", true, true},      // U+D7FF, just below the surrogates
      {"\xee\x80\x80", true, true},      // U+E000, just above
      {"\xf0\x9f\x98\x80", true, true},  // four bytes
      {"\xf4\x8f\xbf\xbf", true, true},  // U+10FFFF
      {"\xef\xbb\xbf", true, true},      // a BOM is a character like any other
      {"\x01\x7f", true, true},          // control characters are allowed, if unwise
      {"a\0b"s, false, false},
      {"\0"s, false, false},
      {"\xc0\xaf", false, false},          // overlong '/'
      {"\xc1\xbf", false, false},          // overlong
      {"\xe0\x80\xaf", false, false},      // overlong, three bytes
      {"\xf0\x80\x80\xaf", false, false},  // overlong, four bytes
      {"\xc0\x80", false, false},          // overlong NUL
      {"\xed\xa0\x80", false, false},      // U+D800
      {"\xed\xbf\xbf", false, false},      // U+DFFF
      {"\xf4\x90\x80\x80", false, false},  // U+110000
      {"\xf5\x80\x80\x80", false, false},
      {"\xff", false, false},
      {"\x80", false, false},  // a continuation byte alone
      {"\xc3", false, false},  // cut sequences
      {"a\xe2\x82", false, false},
      {"\xf0\x9f\x98", false, false},
      {"\xe2\x28\xa1", false, false},  // a continuation byte missing inside
      {"\xc3\xa9\xa9", false, false},  // one continuation byte too many
  };
  for (const auto& c : cases) {
    // Trims the message so the 65535- and 65536-byte cases stay readable.
    EXPECT_EQ(MqttValidTopicName(c.topic), c.name) << Shown(c.topic.substr(0, 40));
    EXPECT_EQ(MqttValidTopicFilter(c.topic), c.filter) << Shown(c.topic.substr(0, 40));
  }
}

}  // namespace

// serimux under Wine publishing to a real broker: Debian's mosquitto on 127.0.0.1 at a
// free port, mosquitto_sub as the subscriber, devices on pty-backed COM ports.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "harness/broker.h"
#include "harness/installation.h"
#include "harness/wine_harness.h"

using namespace std::string_literals;

namespace {

constexpr int kStepMs = 20000;
constexpr const char* kStation = "LAB1";

// An installation whose ports log to files and whose network output goes to broker.
class Installation : public wine::Installation {
 public:
  Installation(const std::string& name, const std::vector<int>& ports) : wine::Installation("mqtt-" + name) {
    LogPorts(ports);
    mkdir((dir() + "/broker").c_str(), 0755);
  }
  std::string broker_dir() const { return dir() + "/broker"; }
  void Mqtt(const std::string& key, const std::string& value) const { SetMqtt(key, value); }
  void Publishing(const wine::Broker& broker, const std::string& ports) const {
    Publish(broker.port(), kStation, ports);
  }
};

std::string Topic(int port) { return "serimux/"s + kStation + "/COM" + std::to_string(port); }
const std::string kStatusTopic = "serimux/"s + kStation + "/status";

std::vector<std::string> PayloadsOn(const std::vector<wine::Message>& messages, const std::string& topic) {
  std::vector<std::string> out;
  for (const wine::Message& m : messages)
    if (m.topic == topic) out.push_back(m.payload);
  return out;
}

// The value of a field of a flat JSON object: a string's bytes (each \u00XX one byte,
// as serimux writes them) or a number's digits.
std::string JsonField(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  size_t at = json.find(key);
  if (at == std::string::npos) return "<missing>";
  at += key.size();
  if (json[at] != '"') {
    const size_t end = json.find_first_of(",}", at);
    return json.substr(at, end - at);
  }
  std::string out;
  for (size_t i = at + 1; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '"') return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    const char e = json[++i];
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        const int code = std::stoi(json.substr(i + 1, 4), nullptr, 16);
        if (code > 0xFF) return "<not a byte: " + json.substr(i + 1, 4) + ">";
        out += static_cast<char>(code);
        i += 4;
        break;
      }
      default: out += e;
    }
  }
  return "<unterminated>";
}

struct Record {
  const char* what;
  std::string bytes;  // the filtered record: here as the device sends it, CR LF included
};

std::vector<Record> PayloadCases() {
  return {
      {"text", "ST,GS,+ 0012.41 kg\r\n"},
      {"binary", "\x01\x02\x1b\x7f\x80\x9f\xfe\xff\r\n"s},
      {"NUL", "A\0B\r\n"s},
      {"quotes and backslashes", "say \"12\" \\ {not a token} 'x'\r\n"},
      {"non-ASCII", "caf\xe9 \xc3\xa9t\xc3\xa9 \xe2\x82\xac\r\n"},
      // The longest frame a port delivers; a longer line comes as two records.
      {"1024 bytes", std::string(1022, 'w') + "\r\n"},
      {"2047 bytes, first record", std::string(1024, 'l')},
      {"2047 bytes, second record", std::string(1021, 'l') + "\r\n"},
  };
}

}  // namespace

// Every record of a picked port arrives once, in order, its bytes exactly the filtered
// record's, raw or inside JSON; a port not picked sends nothing; the station's status is
// a retained "online" while serimux runs and "offline" after it ends.
TEST(Mqtt, PickedPortsRecordsArriveByteForByteAsRawAndAsJson) {
  for (const char* payload : {"RAW", "JSON"}) {
    SCOPED_TRACE(payload);
    Installation inst("bytes-"s + payload, {5, 6});
    wine::Broker broker(inst.broker_dir());
    inst.Publishing(broker, "COM5");
    inst.Mqtt("PAYLOAD", payload);
    wine::Subscriber sub(broker, inst.broker_dir(), "serimux/#");
    ASSERT_TRUE(sub.ready()) << broker.Log();
    wine::VirtualComPort com5(5), com6(6);
    wine::Running serimux(inst, {5, 6});
    ASSERT_TRUE(serimux.ready());
    const std::vector<Record> cases = PayloadCases();
    for (size_t i = 0; i < cases.size(); ++i) {
      com5.Write(cases[i].bytes);
      if (i + 1 < cases.size() && cases[i].bytes.back() == '\n') ASSERT_TRUE(serimux.WaitForEchoes(5, static_cast<int>(i + 1)));
    }
    com6.Write("not picked\r\n");
    const size_t n = cases.size();
    ASSERT_TRUE(sub.WaitUntil([&](const std::vector<wine::Message>& m) { return PayloadsOn(m, Topic(5)).size() >= n; },
                              kStepMs))
        << inst.trace().path();
    const std::vector<std::string> got = PayloadsOn(sub.Messages(), Topic(5));
    ASSERT_EQ(got.size(), n);
    for (size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(cases[i].what);
      if (std::string(payload) == "RAW") {
        EXPECT_EQ(got[i], cases[i].bytes);
      } else {
        EXPECT_EQ(JsonField(got[i], "data"), cases[i].bytes) << got[i];
        EXPECT_EQ(JsonField(got[i], "seq"), std::to_string(i + 1));
        EXPECT_EQ(JsonField(got[i], "port"), "COM5");
        EXPECT_EQ(JsonField(got[i], "station"), kStation);
        EXPECT_EQ(JsonField(got[i], "time").size(), 24u) << got[i];
      }
    }
    EXPECT_TRUE(PayloadsOn(sub.Messages(), Topic(6)).empty());
    const std::vector<std::string> online = PayloadsOn(sub.Messages(), kStatusTopic);
    ASSERT_FALSE(online.empty());
    EXPECT_EQ(online.back(), "online");
    serimux.Exit();
    EXPECT_TRUE(sub.WaitUntil(
        [&](const std::vector<wine::Message>& m) {
          const auto s = PayloadsOn(m, kStatusTopic);
          return !s.empty() && s.back() == "offline";
        },
        kStepMs));
    std::string all;
    for (const std::string& p : got) all += std::string(payload) == "RAW" ? p : JsonField(p, "data");
    EXPECT_EQ(wine::ReadFile(inst.logs() + "/SMX_LOG5.TXT"), all) << "the log file has the same records";
    EXPECT_EQ(wine::ReadFile(inst.logs() + "/SMX_LOG6.TXT"), "not picked\r\n") << "the other outputs go on";
  }
}

// A command published to a port's command topic is written to the device only when the
// user switched commands on for that port; otherwise it is refused with a status line.
TEST(Mqtt, CommandsReachOnlyThePortsThatAllowThem) {
  Installation inst("commands", {5, 6});
  wine::Broker broker(inst.broker_dir());
  inst.Publishing(broker, "*");
  inst.Mqtt("COMMANDPORTS", "5");
  wine::VirtualComPort com5(5), com6(6);
  wine::Running serimux(inst, {5, 6});
  ASSERT_TRUE(serimux.ready());
  // A command published before the broker confirmed the subscription would be lost.
  ASSERT_TRUE(inst.trace().WaitFor("MQTT subscribed serimux/LAB1/+/command", kStepMs));
  ASSERT_TRUE(wine::Publish(broker, Topic(6) + "/command", "TARE{CR}{LF}"));
  ASSERT_TRUE(inst.trace().WaitFor("MQTT: a command for COM6 was refused", kStepMs)) << broker.Log();
  ASSERT_TRUE(wine::Publish(broker, Topic(5) + "/command", "PRINT{CR}{LF}"));
  EXPECT_EQ(com5.Read(7, kStepMs), "PRINT\r\n");
  EXPECT_EQ(com6.Read(1, 500), "") << "a refused command never reaches the device";
  serimux.Exit();
}

namespace {

// The records of a JSON stream by sequence number, each kept once: what a consumer
// that de-duplicates by (port, seq) sees. Sequence numbers in first-arrival order too.
struct Stream {
  std::map<long, std::string> by_seq;
  std::vector<long> order;
};

Stream Dedupe(const std::vector<wine::Message>& messages, const std::string& topic) {
  Stream s;
  for (const std::string& p : PayloadsOn(messages, topic)) {
    const long seq = std::stol(JsonField(p, "seq"));
    if (s.by_seq.emplace(seq, JsonField(p, "data")).second) s.order.push_back(seq);
  }
  return s;
}

std::string Numbered(long i) { return "R" + std::to_string(i) + "\r\n"; }

// At a device's pace, a few dozen records at a time: a backlog of more than a frame at
// once would be logged by force, cut anywhere.
void Send(wine::VirtualComPort& com, long from, long to) {
  for (long i = from; i <= to;) {
    std::string bytes;
    for (int k = 0; k < 40 && i <= to; ++k, ++i) bytes += Numbered(i);
    com.Write(bytes);
    usleep(10 * 1000);
  }
}

// Records 1..n all there, each with its own data, first seen in order.
::testing::AssertionResult Complete(const Stream& s, long n) {
  if (static_cast<long>(s.by_seq.size()) != n || s.by_seq.begin()->first != 1 || s.by_seq.rbegin()->first != n)
    return ::testing::AssertionFailure() << s.by_seq.size() << " distinct records, expected 1.." << n;
  for (const auto& [seq, data] : s.by_seq)
    if (data != Numbered(seq)) return ::testing::AssertionFailure() << "seq " << seq << " carries " << data;
  for (size_t i = 1; i < s.order.size(); ++i)
    if (s.order[i] < s.order[i - 1])
      return ::testing::AssertionFailure() << "seq " << s.order[i] << " arrived after " << s.order[i - 1];
  return ::testing::AssertionSuccess();
}

}  // namespace

// The broker goes away for 30 s in the middle of a stream, and later serimux is killed
// with records still in its outbox: every record reaches the subscriber once after
// de-duplication, in order, and the sequence numbers go on across the restart. The
// outage is told once however often serimux retries.
TEST(Mqtt, ABrokerAwayAndAKilledSerimuxLoseNothing) {
  Installation inst("outage", {5});
  wine::Broker::Options persistent;
  persistent.persistent = true;
  wine::Broker broker(inst.broker_dir(), persistent);
  inst.Publishing(broker, "5");
  inst.Mqtt("PAYLOAD", "JSON");
  wine::Subscriber::Options lasting;
  lasting.session = "smx-test-sub";
  wine::Subscriber sub(broker, inst.broker_dir(), Topic(5), lasting);
  ASSERT_TRUE(sub.ready()) << broker.Log();
  wine::VirtualComPort com5(5);
  auto serimux = std::make_unique<wine::Running>(inst, std::vector<int>{5});
  ASSERT_TRUE(serimux->ready());
  auto arrived = [&](long n) {
    return sub.WaitUntil([&](const std::vector<wine::Message>& m) { return Dedupe(m, Topic(5)).by_seq.size() >= size_t(n); },
                         60000);
  };

  Send(com5, 1, 300);
  ASSERT_TRUE(arrived(300));
  broker.Kill();
  Send(com5, 301, 600);
  ASSERT_TRUE(serimux->WaitForEchoes(5, 600));
  // Away for more than 30 s: back just after serimux's sixth attempt failed, with the
  // seventh half a minute off. The subscriber reconnects first, then a changed setting
  // makes serimux try at once; it would otherwise come back to a broker that has no
  // subscriber yet and whose records would then reach nobody.
  ASSERT_TRUE(inst.trace().WaitFor("MQTT retry in 32000 ms", 60000));
  EXPECT_EQ(inst.trace().Count("STATUS MQTT: lost the connection to the broker"), 1) << "told once";
  EXPECT_EQ(inst.trace().Count("MQTT retry in"), 6) << "1, 2, 4, 8 and 16 s apart, not in a tight loop";
  ASSERT_TRUE(broker.Start());
  ASSERT_TRUE(sub.Probe(kStepMs));
  inst.Mqtt("OUTBOXMB", "65");
  Send(com5, 601, 900);
  ASSERT_TRUE(arrived(900)) << Dedupe(sub.Messages(), Topic(5)).by_seq.size();
  EXPECT_TRUE(inst.trace().Contains("STATUS MQTT: connected to the broker 127.0.0.1:" + std::to_string(broker.port()) +
                                    " again;"));

  // Killed with records in the outbox: they go out after the next start.
  broker.Kill();
  Send(com5, 901, 1200);
  ASSERT_TRUE(serimux->WaitForEchoes(5, 1200));
  usleep(500 * 1000);  // the read's records are in the outbox right after their echoes
  serimux.reset();     // killed, not ended
  ASSERT_TRUE(broker.Start());
  // The subscriber is back before serimux: what the broker takes now reaches it.
  ASSERT_TRUE(sub.Probe(kStepMs));
  // The next start's trace begins empty, so that its port is seen to open.
  ASSERT_EQ(rename(inst.trace_path().c_str(), (inst.trace_path() + ".first").c_str()), 0);
  serimux = std::make_unique<wine::Running>(inst, std::vector<int>{5});
  ASSERT_TRUE(serimux->ready());
  Send(com5, 1201, 1300);
  ASSERT_TRUE(arrived(1300)) << Dedupe(sub.Messages(), Topic(5)).by_seq.size();
  EXPECT_TRUE(Complete(Dedupe(sub.Messages(), Topic(5)), 1300));
  serimux->Exit();
}

// A wrong password is told once and retried with growing pauses, not in a tight loop; the
// clear-text password a script wrote is stored protected; the corrected password applies
// without a restart.
TEST(Mqtt, AWrongPasswordIsToldOnceAndRetriedWithBackoff) {
  Installation inst("password", {5});
  wine::Broker::Options users;
  users.users = {{"station1", "right-one"}};
  wine::Broker broker(inst.broker_dir(), users);
  inst.Publishing(broker, "5");
  inst.Mqtt("USERNAME", "station1");
  inst.Mqtt("PASSWORD", "wrong-one");
  wine::Subscriber::Options login;
  login.user = "station1";
  login.password = "right-one";
  wine::Subscriber sub(broker, inst.broker_dir(), Topic(5), login);
  ASSERT_TRUE(sub.ready()) << broker.Log();
  wine::VirtualComPort com5(5);
  wine::Running serimux(inst, {5});
  ASSERT_TRUE(serimux.ready());
  // mosquitto answers a wrong password with "not authorized".
  ASSERT_TRUE(inst.trace().WaitFor("refused the connection: connection refused: not authorized", kStepMs));
  sleep(8);
  EXPECT_EQ(inst.trace().Count("STATUS MQTT: the broker 127.0.0.1:" + std::to_string(broker.port()) +
                               " refused the connection"),
            1);
  const int retries = inst.trace().Count("MQTT retry in");
  EXPECT_GE(retries, 2);
  EXPECT_LE(retries, 6) << "attempts 1, 2, 4 s apart";
  const std::string stored = inst.Query("select prop_value from SMX_INI_LIKE where prop_name = 'PASSWORD'");
  EXPECT_EQ(stored.rfind("DPAPI:", 0), 0u) << stored;
  EXPECT_EQ(stored.find("wrong-one"), std::string::npos);

  com5.Write("waited\r\n");
  inst.Mqtt("PASSWORD", "right-one");
  ASSERT_TRUE(sub.WaitUntil([&](const std::vector<wine::Message>& m) { return !PayloadsOn(m, Topic(5)).empty(); },
                            kStepMs));
  EXPECT_EQ(PayloadsOn(sub.Messages(), Topic(5)).front(), "waited\r\n");
  EXPECT_EQ(inst.Query("select substr(prop_value, 1, 6) from SMX_INI_LIKE where prop_name = 'PASSWORD'"), "DPAPI:");
  serimux.Exit();
}

// TLS: a broker whose certificate comes from an authority Windows does not know is
// refused with a status line that says so, and nothing goes out in clear text; with the
// authority's certificate named as the CA file, records flow.
TEST(Mqtt, TlsChecksTheBrokersCertificateAgainstTheStoreOrTheCaFile) {
  Installation inst("tls", {5});
  const wine::TestCertificates certs = wine::MakeCertificates(inst.broker_dir(), "site");
  wine::Broker::Options tls;
  tls.tls = &certs;
  wine::Broker broker(inst.broker_dir(), tls);
  inst.Publishing(broker, "5");
  inst.Mqtt("TLS", "1");
  wine::Subscriber::Options sub_tls;
  sub_tls.tls = &certs;
  wine::Subscriber sub(broker, inst.broker_dir(), Topic(5), sub_tls);
  ASSERT_TRUE(sub.ready()) << broker.Log();
  wine::VirtualComPort com5(5);
  wine::Running serimux(inst, {5});
  ASSERT_TRUE(serimux.ready());
  ASSERT_TRUE(inst.trace().WaitFor("not issued by an authority this computer trusts", kStepMs));
  com5.Write("sealed\r\n");
  ASSERT_TRUE(serimux.WaitForEchoes(5, 1));
  inst.Mqtt("CAFILE", wine::ToWindowsPath(certs.ca));
  ASSERT_TRUE(sub.WaitUntil([&](const std::vector<wine::Message>& m) { return !PayloadsOn(m, Topic(5)).empty(); },
                            kStepMs))
      << broker.Log();
  EXPECT_EQ(PayloadsOn(sub.Messages(), Topic(5)), std::vector<std::string>{"sealed\r\n"});
  serimux.Exit();
}

// Sixteen ports at a device's pace, 10,000 records each, at QoS 1: every record reaches
// the subscriber once after de-duplication by (port, seq), in order per port, each with
// the bytes its device sent.
TEST(Mqtt, SixteenPortsOfTenThousandRecordsArriveCompleteAndInOrder) {
  constexpr int kPorts = 16;
  constexpr long kRecords = 10000;
  std::vector<int> numbers;
  for (int i = 0; i < kPorts; ++i) numbers.push_back(11 + i);
  Installation inst("sixteen", numbers);
  wine::Broker broker(inst.broker_dir());
  inst.Publishing(broker, "*");
  inst.Mqtt("PAYLOAD", "JSON");
  inst.Mqtt("QOS", "1");
  wine::Subscriber sub(broker, inst.broker_dir(), "serimux/LAB1/+");
  ASSERT_TRUE(sub.ready()) << broker.Log();
  std::vector<std::unique_ptr<wine::VirtualComPort>> coms;
  for (int n : numbers) coms.push_back(std::make_unique<wine::VirtualComPort>(n));
  wine::Running serimux(inst, numbers);
  ASSERT_TRUE(serimux.ready());
  const size_t before = sub.Count();

  // About 115,200 baud on each port: ten records every 10 ms.
  for (long i = 1; i <= kRecords; i += 10) {
    for (auto& com : coms) {
      std::string bytes;
      for (long k = i; k < i + 10 && k <= kRecords; ++k) bytes += Numbered(k);
      com->Write(bytes);
    }
    usleep(10 * 1000);
  }
  const size_t expected = before + kPorts * kRecords + 1;  // and the status "online"
  for (int waited = 0; waited < 120000 && sub.Count() < expected - 1; waited += 500) usleep(500 * 1000);
  const std::vector<wine::Message> messages = sub.Messages();
  for (int n : numbers) {
    SCOPED_TRACE("COM" + std::to_string(n));
    EXPECT_TRUE(Complete(Dedupe(messages, Topic(n)), kRecords));
  }
  serimux.Exit();
}

// The broker is away and the outbox reaches the bound the user set: the oldest records
// are dropped, and the user is told at once how many, not only once the broker is back.
TEST(Mqtt, AFullOutboxDropsTheOldestAndSaysSoWhileTheBrokerIsAway) {
  Installation inst("bound", {5});
  inst.Mqtt("ENABLED", "1");
  inst.Mqtt("HOST", "127.0.0.1");
  inst.Mqtt("PORT", std::to_string(wine::FreeTcpPort()));  // nothing listens there
  inst.Mqtt("STATION", kStation);
  inst.Mqtt("PORTS", "5");
  inst.Mqtt("OUTBOXMB", "1");
  wine::VirtualComPort com5(5);
  wine::Running serimux(inst, {5});
  ASSERT_TRUE(serimux.ready());
  ASSERT_TRUE(inst.trace().WaitFor("STATUS MQTT: cannot reach the broker", kStepMs));
  // About 2.5 MB of records: more than twice what the outbox may keep.
  for (long i = 1; i <= 25000;) {
    std::string bytes;
    for (int k = 0; k < 40 && i <= 25000; ++k, ++i) {
      std::string record = Numbered(i);
      record.insert(record.size() - 2, std::string(90, '.'));
      bytes += record;
    }
    com5.Write(bytes);
    usleep(10 * 1000);
  }
  ASSERT_TRUE(serimux.WaitForEchoes(5, 25000, 60000));
  ASSERT_TRUE(inst.trace().WaitFor("STATUS MQTT: the outbox reached its bound of 1 MB: the oldest ", kStepMs));
  EXPECT_EQ(inst.trace().Count("STATUS MQTT: the outbox reached its bound"), 1) << "once, not per read";
  serimux.Exit();
  size_t expected = 0;  // "R<n>", 90 dots, CR LF
  for (long i = 1; i <= 25000; ++i) expected += 1 + std::to_string(i).size() + 90 + 2;
  EXPECT_EQ(wine::ReadFile(inst.logs() + "/SMX_LOG5.TXT").size(), expected)
      << "the log file keeps every record";
}

// A site of several stations: serimux instances in Wine prefixes of their own (one
// Windows desktop each), publishing into one broker, and one subscriber for them all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness/broker.h"
#include "harness/installation.h"
#include "harness/wine_harness.h"

namespace {

constexpr int kRecords = 300;

// The records of a station's COM5 by sequence number, each kept once, and whether they
// came in order.
struct Stream {
  // Keyed by the "seq" field, so a record the broker delivers twice is stored once and the map's
  // size counts distinct records.
  std::map<long, std::string> by_seq;
  // Cleared when a newly seen seq is lower than the station's last newly seen one.
  bool ordered = true;
};

// A string value is unescaped with \r and \n turned back into CR and LF, and any other escaped
// character kept as it is; a value not in quotes runs up to the next comma or brace; a missing
// field gives an empty string.
std::string Field(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  size_t at = json.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  if (json[at] != '"') return json.substr(at, json.find_first_of(",}", at) - at);
  std::string out;
  for (size_t i = at + 1; i < json.size() && json[i] != '"'; ++i) {
    if (json[i] != '\\') {
      out += json[i];
    } else if (json[++i] == 'r') {
      out += '\r';
    } else if (json[i] == 'n') {
      out += '\n';
    } else {
      out += json[i];
    }
  }
  return out;
}

std::map<std::string, Stream> ByStation(const std::vector<wine::Message>& messages) {
  std::map<std::string, Stream> stations;
  std::map<std::string, long> last;
  for (const wine::Message& m : messages) {
    // Only the COM5 record topics count; the "serimux/<station>/status" messages the wildcard
    // subscription also brings are skipped.
    if (m.topic.size() < 5 || m.topic.compare(m.topic.size() - 5, 5, "/COM5") != 0) continue;
    const std::string station = Field(m.payload, "station");
    const long seq = std::atol(Field(m.payload, "seq").c_str());
    Stream& s = stations[station];
    // Order is judged only on first arrivals: for seqs 1, 2, 2, 3 the second 2 is dropped and the
    // stream stays ordered, while 1, 3, 2 clears the flag when 2 arrives after 3.
    if (s.by_seq.emplace(seq, Field(m.payload, "data")).second) {
      if (seq < last[station]) s.ordered = false;
      last[station] = seq;
    }
  }
  return stations;
}

}  // namespace

TEST(MqttFleet, ThreeStationsInThreePrefixesPublishIntoOneBroker) {
  const char* second = getenv("CTEST_RESOURCE_GROUP_1_WINE");
  const char* third = getenv("CTEST_RESOURCE_GROUP_2_WINE");
  if (!second || !third) GTEST_SKIP() << "needs three Wine prefixes: test.sh's slots (ctest --resource-spec-file)";

  wine::Installation inst("mqtt-fleet-LAB1");
  const std::string dir = inst.dir() + "/broker";
  mkdir(dir.c_str(), 0755);
  wine::Broker broker(dir);
  wine::Subscriber sub(broker, dir, "serimux/+/+");
  ASSERT_TRUE(sub.ready()) << broker.Log();
  const std::string stop = dir + "/stop";
  // Each child gets the other slot as its own slot 0, so its Installation opens that prefix. Its
  // output goes to <station>.txt beside the broker, which the checks below print on failure.
  auto start = [&](const std::string& station, const char* slot) {
    return std::make_unique<wine::HostProcess>(
        std::vector<std::string>{SMX_FLEETSTATION, std::to_string(broker.port()), station,
                                 std::to_string(kRecords), stop},
        dir + "/" + station + ".txt", std::map<std::string, std::string>{{"CTEST_RESOURCE_GROUP_0_WINE", slot}});
  };
  auto lab2 = start("LAB2", second);
  auto lab3 = start("LAB3", third);

  inst.LogPorts({5});
  inst.Publish(broker.port(), "LAB1", "5");
  inst.SetMqtt("PAYLOAD", "JSON");
  wine::VirtualComPort com5(5);
  wine::Running serimux(inst, {5});
  ASSERT_TRUE(serimux.ready());
  for (int i = 1; i <= kRecords;) {
    std::string bytes;
    for (int k = 0; k < 20 && i <= kRecords; ++k, ++i) bytes += "LAB1 " + std::to_string(i) + "\r\n";
    com5.Write(bytes);
    usleep(10 * 1000);
  }

  const bool all = sub.WaitUntil(
      [](const std::vector<wine::Message>& m) {
        const auto stations = ByStation(m);
        // Fewer than three stations means some station has not published yet.
        if (stations.size() < 3) return false;
        for (const auto& [name, s] : stations)
          if (s.by_seq.size() < static_cast<size_t>(kRecords)) return false;
        return true;
      },
      180000);
  // Written whatever the wait gave, so the children stop waiting for the file and exit; the
  // assertion on the result comes only after they and LAB1's serimux have ended.
  std::ofstream(stop) << "stop";
  EXPECT_EQ(lab2->Wait(60000), 0) << wine::ReadFile(dir + "/LAB2.txt");
  EXPECT_EQ(lab3->Wait(60000), 0) << wine::ReadFile(dir + "/LAB3.txt");
  serimux.Exit();
  ASSERT_TRUE(all) << "the subscriber did not see every station's records";

  const auto stations = ByStation(sub.Messages());
  ASSERT_EQ(stations.size(), 3u);
  for (const auto& [name, s] : stations) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(s.ordered);
    ASSERT_EQ(s.by_seq.size(), static_cast<size_t>(kRecords));
    // For example, LAB2's seq 7 must carry "LAB2 7\r\n", the line its fleetstation wrote as record
    // 7.
    for (const auto& [seq, data] : s.by_seq) ASSERT_EQ(data, name + " " + std::to_string(seq) + "\r\n");
  }
}

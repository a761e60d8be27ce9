// The network output's dialog, opened from Output > Network (MQTT) ... as a user does:
// uidriver.exe types into its fields and clicks its buttons, a real mosquitto answers the
// Test button, and what OK stores is read back from velmora.db and from the broker.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "harness/broker.h"
#include "harness/wine_harness.h"
#include "wine/ui/ui_fixture.h"

using namespace uitest;

namespace {

constexpr const char* kDialog = "Network (MQTT)";
constexpr const char* kMenuCommand = "5522";  // Output > Network (MQTT) ...

// The dialog's controls, by id.
enum Field : int {
  kEnabled = 920,
  kHost,
  kPort,
  kTls,
  kCaFile,
  kBrowse,
  kUser,
  kPassword,
  kClientId,
  kStation,
  kTopic,
  kPayload,
  kQos,
  kRetain,
  kOutbox,
  kPorts,
  kCommandPorts,
  kTest,
  kResult,
};
constexpr int kOk = 1, kCancel = 2;

void OpenDialog() {
  Driver({"open", kTitle, kMenuCommand});
  ASSERT_EQ(Driver({"wait", kDialog, "20000"}), std::vector<std::string>{"WINDOW 1"});
}

bool Closed() {
  return WaitUntil([] { return Driver({"wait", kDialog, "0"})[0] == "WINDOW 0"; });
}

void Type(int id, const std::string& text) {
  ASSERT_EQ(Driver({"type", kDialog, std::to_string(id), text})[0], "TYPED " + std::to_string(id));
}

void Click(int id) {
  ASSERT_EQ(Driver({"click", kDialog, std::to_string(id)})[0], "CLICKED " + std::to_string(id));
}

Control Shown(int id) { return Controls(kDialog)[id]; }

// Presses Test and waits for its end (the button is disabled while it runs): what the
// result line then says.
std::string Tested() {
  Click(kTest);
  std::string shown;
  WaitUntil([&] {
    const Control button = Shown(kTest);
    shown = Shown(kResult).text;
    return button.enabled && shown != "Testing ...";
  });
  return shown;
}

std::string Row(const wine::Installation& inst, const std::string& name) {
  return inst.Query("select prop_value from SMX_INI_LIKE where prop_group = 'MQTT' and prop_name = '" + name + "'");
}
std::string Rows(const wine::Installation& inst) {
  return inst.Query("select count(*) from SMX_INI_LIKE where prop_group = 'MQTT'");
}

std::string BrokerDir(const wine::Installation& inst) {
  const std::string dir = inst.dir() + "/broker";
  mkdir(dir.c_str(), 0755);
  return dir;
}

std::string Connected(const wine::Broker& broker) {
  return "Connected to the broker 127.0.0.1:" + std::to_string(broker.port()) + ": it accepted this station.";
}

// A broker that takes the connection and never says a word: a test of it lasts as long
// as a test can.
class SilentBroker {
 public:
  SilentBroker() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    // Never accepted: the kernel completes the handshake on its own.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&at), size) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
      return;
    port_ = ntohs(at.sin_port);
  }
  ~SilentBroker() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace

// A first opening shows the defaults; TLS brings its port and the CA file; Test connects
// with what the fields hold and stores nothing; OK stores every row, and the next record
// of COM5 reaches a subscriber without a restart; the dialog shows it all again later.
TEST(MqttDialog, TestThenOkStoresTheSettingsAndRecordsReachTheBroker) {
  Installation inst("mqttdialog", {5});
  wine::Broker::Options users;
  users.users = {{"station1", "right-one"}};
  wine::Broker broker(BrokerDir(inst), users);
  wine::Subscriber::Options login;
  login.user = "station1";
  login.password = "right-one";
  wine::Subscriber sub(broker, BrokerDir(inst), "serimux/#", login);
  ASSERT_TRUE(sub.ready()) << broker.Log();
  wine::VirtualComPort com5(5);
  auto serimux = inst.Start();
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));

  const MenuItem item = Menu(inst.trace())[5522];
  EXPECT_EQ(item.text, "&Network (MQTT) ...");
  EXPECT_FALSE(item.grayed);
  OpenDialog();
  std::map<int, Control> shown = Controls(kDialog);
  EXPECT_FALSE(shown[kEnabled].checked);
  const std::map<int, std::string> defaults = {
      {kHost, ""},
      {kPort, "1883"},
      {kClientId, ""},
      {kStation, ""},
      {kTopic, "serimux/$STATION/$PORT"},
      {kPayload, "Raw bytes"},
      {kQos, "1 - at least once"},
      {kOutbox, "64"},
      {kPorts, "*"},
      {kCommandPorts, ""},
      {kResult, ""},
  };
  for (const auto& [id, text] : defaults) EXPECT_EQ(shown[id].text, text) << id;
  EXPECT_FALSE(shown[kCaFile].enabled) << "a CA file only matters with TLS";
  Click(kTls);
  shown = Controls(kDialog);
  EXPECT_EQ(shown[kPort].text, "8883");
  EXPECT_TRUE(shown[kCaFile].enabled);
  EXPECT_TRUE(shown[kBrowse].enabled);
  Click(kTls);
  shown = Controls(kDialog);
  EXPECT_EQ(shown[kPort].text, "1883");
  EXPECT_FALSE(shown[kBrowse].enabled);

  const std::string port = std::to_string(broker.port());
  Click(kEnabled);
  Type(kHost, "127.0.0.1");
  Type(kPort, port);
  Type(kUser, "station1");
  Type(kPassword, "right-one");
  Type(kStation, "LAB1");
  Type(kPorts, "COM5");
  ASSERT_EQ(Driver({"pick", kDialog, std::to_string(kPayload), "1"})[0], "PICKED 1");
  EXPECT_EQ(Tested(), Connected(broker));
  EXPECT_TRUE(inst.trace().WaitFor("STATUS MQTT test: " + Connected(broker), kStepMs));
  EXPECT_EQ(Rows(inst), "0") << "a test stores nothing";

  Click(kOk);
  ASSERT_TRUE(Closed());
  EXPECT_TRUE(inst.trace().WaitFor("STATUS Network output settings saved.", kStepMs));
  const std::map<std::string, std::string> stored = {
      {"ENABLED", "1"},        {"HOST", "127.0.0.1"},  {"PORT", port},
      {"TLS", "0"},            {"USERNAME", "station1"}, {"STATION", "LAB1"},
      {"TOPIC", "serimux/$STATION/$PORT"}, {"PAYLOAD", "JSON"}, {"QOS", "1"},
      {"OUTBOXMB", "64"},      {"PORTS", "COM5"},      {"COMMANDPORTS", ""},
  };
  for (const auto& [name, value] : stored) EXPECT_EQ(Row(inst, name), value) << name;
  EXPECT_EQ(Rows(inst), "16");
  const std::string password = Row(inst, "PASSWORD");
  EXPECT_EQ(password.rfind("DPAPI:", 0), 0u) << password;
  EXPECT_EQ(password.find("right-one"), std::string::npos);

  com5.Write("12.5 kg\r\n");
  ASSERT_TRUE(sub.WaitUntil(
      [](const std::vector<wine::Message>& m) {
        for (const wine::Message& message : m)
          if (message.topic == "serimux/LAB1/COM5") return true;
        return false;
      },
      kStepMs))
      << inst.trace().path();
  for (const wine::Message& m : sub.Messages()) {
    if (m.topic != "serimux/LAB1/COM5") continue;
    EXPECT_NE(m.payload.find("\"data\":\"12.5 kg"), std::string::npos) << m.payload;
    EXPECT_NE(m.payload.find("\"station\":\"LAB1\""), std::string::npos) << m.payload;
  }

  OpenDialog();
  shown = Controls(kDialog);
  EXPECT_TRUE(shown[kEnabled].checked);
  const std::map<int, std::string> again = {
      {kHost, "127.0.0.1"}, {kPort, port},        {kUser, "station1"},
      {kStation, "LAB1"},   {kPayload, "JSON"},   {kPorts, "COM5"},
  };
  for (const auto& [id, text] : again) EXPECT_EQ(shown[id].text, text) << id;
  Click(kCancel);
  ASSERT_TRUE(Closed());
  inst.Exit(*serimux);
}

// Each field that cannot be stored is told in a box, the dialog stays open with the focus
// on that field, and nothing is stored; a disabled output needs no host.
TEST(MqttDialog, RefusedFieldsAreToldAndNothingIsStored) {
  Installation inst("mqttrefused", {});
  auto serimux = inst.Start();
  OpenDialog();
  struct Case {
    const char* what;
    Field field;
    std::string typed;
    std::string told;
  } cases[] = {
      {"port 0", kPort, "0", "The broker's port is a number from 1 to 65535."},
      {"port above 65535", kPort, "65536", "The broker's port is a number from 1 to 65535."},
      {"port not a number", kPort, "18x3", "The broker's port is a number from 1 to 65535."},
      {"no host while enabled", kHost, " ",
       "Enter the broker's host name or address, or untick \"Send records to an MQTT broker\"."},
      {"no topic", kTopic, "", "Enter the topic the records go to, such as serimux/$STATION/$PORT."},
      {"wildcard in the topic", kTopic, "a/#",
       "Records cannot go to the topic \"a/#\": a topic has no + or # (those are for subscribing) and is at "
       "most 65535 bytes."},
      {"misspelt placeholder", kTopic, "$STATON/$PORT",
       "Records cannot go to the topic \"$STATON/COM1\": topics that begin with $ are the broker's own. Is a "
       "placeholder misspelt?"},
      {"outbox of 0 MB", kOutbox, "0", "The outbox size is a number of megabytes from 1 to 1048576."},
      {"port list", kPorts, "COMX", "Ports: \"COMX\" is not a port (write COM5 or 5, KBD1, or *)."},
      {"command port list", kCommandPorts, "5,KBD0",
       "Command ports: \"KBD0\" is not a port (write COM5 or 5, KBD1, or *)."},
  };
  Click(kEnabled);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every other field as it may be stored.
    Type(kHost, "broker.example");
    Type(kPort, "1883");
    Type(kTopic, "plant/$STATION/$PORT");
    Type(kOutbox, "64");
    Type(kPorts, "5,7,KBD1");
    Type(kCommandPorts, "");
    Type(c.field, c.typed);
    const std::string box = "BOX Network (MQTT)|" + c.told;
    const int before = inst.trace().Count(box);
    Click(kOk);
    EXPECT_TRUE(WaitUntil([&] { return inst.trace().Count(box) == before + 1; })) << box;
    EXPECT_EQ(Driver({"wait", kDialog, "0"})[0], "WINDOW 1") << "the dialog stays open";
    EXPECT_EQ(Driver({"focused", kDialog})[0], "FOCUS " + std::to_string(c.field) + " Edit");
    EXPECT_EQ(Rows(inst), "0");
  }
  Click(kCancel);
  ASSERT_TRUE(Closed());
  EXPECT_EQ(Rows(inst), "0") << "Cancel stores nothing";
  EXPECT_FALSE(inst.trace().Contains("Network output settings saved."));

  OpenDialog();
  EXPECT_FALSE(Shown(kEnabled).checked);
  EXPECT_EQ(Shown(kHost).text, "");
  Click(kOk);
  ASSERT_TRUE(Closed());
  EXPECT_TRUE(inst.trace().WaitFor("STATUS Network output settings saved.", kStepMs));
  EXPECT_EQ(Row(inst, "ENABLED"), "0");
  EXPECT_EQ(Rows(inst), "16");
  inst.Exit(*serimux);
}

// Test uses the password as typed, not a stored one: a wrong one is told as the broker's
// refusal, the right one connects; Cancel afterwards stores neither.
TEST(MqttDialog, TestTellsTheBrokersAnswerToThePasswordTyped) {
  Installation inst("mqttpassword", {});
  wine::Broker::Options users;
  users.users = {{"station1", "right-one"}};
  wine::Broker broker(BrokerDir(inst), users);
  auto serimux = inst.Start();
  OpenDialog();
  Type(kHost, "127.0.0.1");
  Type(kPort, std::to_string(broker.port()));
  Type(kUser, "station1");
  const std::string where = "127.0.0.1:" + std::to_string(broker.port());
  struct Case {
    const char* password;
    std::string result;
  } cases[] = {
      {"wrong-one", "The broker " + where + " refused the connection: connection refused: not authorized."},
      {"right-one", Connected(broker)},
      {"", "The broker " + where + " refused the connection: connection refused: not authorized."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    Type(kPassword, c.password);
    EXPECT_EQ(Tested(), c.result);
    EXPECT_TRUE(inst.trace().WaitFor("STATUS MQTT test: " + c.result, kStepMs));
  }
  Click(kCancel);
  ASSERT_TRUE(Closed());
  EXPECT_EQ(Rows(inst), "0");
  inst.Exit(*serimux);
}

// TLS with a broker whose authority Windows does not know: Test says so; Browse... names
// the authority's certificate as the CA file, and then Test connects over TLS.
TEST(MqttDialog, BrowseNamesTheCaFileThatTestThenTrusts) {
  Installation inst("mqtttls", {});
  const wine::TestCertificates certs = wine::MakeCertificates(BrokerDir(inst), "site");
  wine::Broker::Options tls;
  tls.tls = &certs;
  wine::Broker broker(BrokerDir(inst), tls);
  auto serimux = inst.Start();
  OpenDialog();
  const std::string where = "127.0.0.1:" + std::to_string(broker.port());
  Type(kHost, "127.0.0.1");
  Click(kTls);
  Type(kPort, std::to_string(broker.port()));
  EXPECT_EQ(Tested(), "Cannot reach the broker " + where +
                          ": the broker's certificate was not issued by an authority this computer trusts (name "
                          "the authority's certificate as the CA file).");

  constexpr const char* kFileDialog = "CA file of the broker";
  ASSERT_EQ(Driver({"press", kDialog, std::to_string(kBrowse)})[0], "PRESSED " + std::to_string(kBrowse));
  ASSERT_EQ(Driver({"wait", kFileDialog, "20000"}), std::vector<std::string>{"WINDOW 1"});
  const std::string ca = wine::ToWindowsPath(certs.ca);
  Driver({"type", kFileDialog, "1148", ca});  // the file name
  Driver({"click", kFileDialog, "1"});
  ASSERT_TRUE(WaitUntil([&] { return Driver({"wait", kFileDialog, "0"})[0] == "WINDOW 0"; }));
  EXPECT_EQ(Shown(kCaFile).text, ca);
  EXPECT_EQ(Tested(), "Connected to the broker " + where + " over TLS: it accepted this station.");
  Click(kCancel);
  ASSERT_TRUE(Closed());
  EXPECT_EQ(Rows(inst), "0");
  inst.Exit(*serimux);
}

// A test still waiting for the broker when the dialog closes: the dialog goes at once,
// the result reaches the status log only, never a dialog opened since, and serimux ends
// cleanly.
TEST(MqttDialog, ADialogClosedDuringATestLeavesTheResultToTheStatusLog) {
  Installation inst("mqttclosed", {});
  SilentBroker silent;
  ASSERT_NE(silent.port(), 0);
  auto serimux = inst.Start();
  OpenDialog();
  Type(kHost, "127.0.0.1");
  Type(kPort, std::to_string(silent.port()));
  Click(kTest);
  std::map<int, Control> shown = Controls(kDialog);
  EXPECT_EQ(shown[kResult].text, "Testing ...");
  EXPECT_FALSE(shown[kTest].enabled) << "one test at a time";
  Click(kCancel);
  ASSERT_TRUE(Closed());

  OpenDialog();
  const std::string result =
      "The broker 127.0.0.1:" + std::to_string(silent.port()) + " did not answer in time.";
  ASSERT_TRUE(inst.trace().WaitFor("STATUS MQTT test: " + result, 30000));
  shown = Controls(kDialog);
  EXPECT_EQ(shown[kResult].text, "") << "the earlier dialog's test";
  EXPECT_TRUE(shown[kTest].enabled);
  Click(kCancel);
  ASSERT_TRUE(Closed());
  inst.Exit(*serimux);
}

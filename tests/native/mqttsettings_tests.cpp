// The network output's settings: the MQTT rows of SMX_INI_LIKE as the dialog, the
// automation server and deployment scripts write them, the password kept sealed, the port
// lists and the topics that follow from the record topic's template.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/portrecord.h"
#include "mqtt/packets.h"
#include "mqtt/settings.h"
#include "native/store_fixture.h"

namespace {

// A reversible stand-in for the platform's data protection: sealed bytes that are
// neither text nor the password, so base64 and the "DPAPI:" form are really exercised.
const std::string kSealMark("\x00\xFF\x80", 3);

// Prefixes kSealMark and XORs each byte with 0xA5. XOR with the same mask a second time gives the
// byte back, which is how FakeCodec's unprotect opens it, so a 3-byte password seals to 6 bytes.
std::string Seal(const std::string& clear) {
  std::string sealed = kSealMark;
  for (char c : clear) sealed += static_cast<char>(c ^ 0xA5);
  return sealed;
}

// Protect always succeeds. Unprotect returns false for any value not starting with kSealMark, so a
// test can hand the loader sealed bytes this codec refuses.
MqttSecretCodec FakeCodec() {
  MqttSecretCodec codec;
  codec.protect = [](const std::string& clear, std::string* sealed) {
    *sealed = Seal(clear);
    return true;
  };
  codec.unprotect = [](const std::string& sealed, std::string* clear) {
    if (sealed.compare(0, kSealMark.size(), kSealMark) != 0) return false;  // another machine's
    // Emptied first so the decoded password replaces, rather than extends, whatever the caller
    // passed in.
    clear->clear();
    for (size_t i = kSealMark.size(); i < sealed.size(); ++i) *clear += static_cast<char>(sealed[i] ^ 0xA5);
    return true;
  };
  return codec;
}

// The exact text a codec-sealed password must have in its PASSWORD row: the "DPAPI:" prefix, then
// the base64 of the sealed bytes. Tests compare stored rows to it verbatim.
std::string SealedForm(const std::string& clear) { return "DPAPI:" + MqttBase64(Seal(clear)); }

// Every field different from the defaults, texts with quotes and blanks inside.
MqttSettings Changed() {
  // Starts from the defaults. qos 0 and outbox_mb 1 differ from the defaults of 1 and 64. The
  // blanks around username and password check that these two fields are not trimmed.
  MqttSettings s;
  s.enabled = true;
  s.host = "broker.o'brien.example";
  s.port = 8884;
  s.tls = true;
  s.ca_file = "C:\\certs\\plant ca.pem";
  s.username = " meter reader ";
  s.password = " p@ss 'word\" ";
  s.client_id = "line-3";
  s.station = "PACKING-2";
  s.topic = "plant/$station/$COMPORT/raw";
  s.json = true;
  s.qos = 0;
  s.retain = true;
  s.outbox_mb = 1;
  s.ports = "COM5; KBD1";
  s.command_ports = "5,7";
  return s;
}

// Each test starts from the StoreTest database. TearDown clears the secret codec before the base
// teardown, so a codec installed by one test never carries into the next.
class MqttSettingsStore : public StoreTest {
 protected:
  void TearDown() override {
    SetMqttSecretCodec({});
    StoreTest::TearDown();
  }
  // A row as a script writes it: any letter case, straight into the table.
  void Row(const std::string& group, const std::string& key, const std::string& value) {
    // Writes straight into SMX_INI_LIKE, bypassing SaveMqttSettings, so the loader meets rows
    // exactly as a script left them, in whatever letter case the group and key were given. The
    // two-argument form uses group "MQTT".
    Sql("insert into SMX_INI_LIKE(prop_group, prop_name, prop_value) values(" + Quoted(group) + ", " +
        Quoted(key) + ", " + Quoted(value) + ")");
  }
  void Row(const std::string& key, const std::string& value) { Row("MQTT", key, value); }
  // Doubles each single quote to make an SQL string literal. For example, " s3cret 'pw " becomes '
  // s3cret ''pw ' once the outer quotes are added.
  std::string Quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
  }
  // Matches group and key through upper(), so rows in any letter case count. The key must
  // therefore be passed in upper case.
  int Rows(const std::string& key) {
    return Scalar("select count(*) from SMX_INI_LIKE where upper(prop_group) = 'MQTT' and upper(prop_name) = '" +
                  key + "'");
  }
  // Expects exactly one PASSWORD row, so re-sealing or saving must replace the row, never add a
  // second. Returns the raw stored value.
  std::string StoredPassword() {
    EXPECT_EQ(Rows("PASSWORD"), 1);
    return Text("select prop_value from SMX_INI_LIKE where upper(prop_name) = 'PASSWORD'");
  }
};

// With an empty table the loader must return the defaults, report no problem, insert no rows and
// raise no message box through the fixture's sink.
TEST_F(MqttSettingsStore, NoRowsGiveTheDefaultsAndWriteNothing) {
  std::string problem;
  const MqttSettings s = LoadMqttSettings(&problem);
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.host, "");
  EXPECT_EQ(s.port, 1883);
  EXPECT_FALSE(s.tls);
  EXPECT_EQ(s.ca_file, "");
  EXPECT_EQ(s.username, "");
  EXPECT_EQ(s.password, "");
  EXPECT_EQ(s.client_id, "");
  EXPECT_EQ(s.station, "");
  EXPECT_EQ(s.topic, "serimux/$STATION/$PORT");
  EXPECT_FALSE(s.json);
  EXPECT_EQ(s.qos, 1);
  EXPECT_FALSE(s.retain);
  EXPECT_EQ(s.outbox_mb, 64);
  EXPECT_EQ(s.ports, "*");
  EXPECT_EQ(s.command_ports, "");
  EXPECT_TRUE(s == MqttSettings{});
  EXPECT_EQ(problem, "");
  EXPECT_EQ(Scalar("select count(*) from SMX_INI_LIKE"), 0);
  EXPECT_TRUE(sink.boxes.empty());
}

// Each key is read alone over the defaults. PORT 0 or non-numeric keeps 1883, and PORT above 65535
// clamps to 65535. TLS with no usable port gives 8883, but an explicit 1883 or 8883 is kept. QOS 2
// or empty keeps 1, while -1 clamps to 0. OUTBOXMB at or below 0 becomes 1. A blank TOPIC keeps
// the default. PAYLOAD is JSON in any case and with blanks; anything else is raw. Texts are
// trimmed except USERNAME and PASSWORD. An empty PORTS row replaces "*" with "".
TEST_F(MqttSettingsStore, EachKeyIsReadFromItsOwnRowAndKeptInRange) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> rows;
    std::function<void(MqttSettings&)> want;  // applied to the defaults
  } cases[] = {
      {{{"ENABLED", "1"}}, [](MqttSettings& s) { s.enabled = true; }},
      {{{"ENABLED", "0"}}, [](MqttSettings&) {}},
      {{{"HOST", "  broker.example  "}}, [](MqttSettings& s) { s.host = "broker.example"; }},
      {{{"PORT", "8884"}}, [](MqttSettings& s) { s.port = 8884; }},
      {{{"PORT", "0"}}, [](MqttSettings&) {}},
      {{{"PORT", "70000"}}, [](MqttSettings& s) { s.port = 65535; }},
      {{{"PORT", "many"}}, [](MqttSettings&) {}},
      {{{"TLS", "1"}}, [](MqttSettings& s) { s.tls = true; s.port = 8883; }},
      {{{"TLS", "1"}, {"PORT", "0"}}, [](MqttSettings& s) { s.tls = true; s.port = 8883; }},
      {{{"TLS", "1"}, {"PORT", "1883"}}, [](MqttSettings& s) { s.tls = true; s.port = 1883; }},
      {{{"TLS", "0"}, {"PORT", "8883"}}, [](MqttSettings& s) { s.port = 8883; }},
      {{{"CAFILE", " C:\\certs\\ca.pem "}}, [](MqttSettings& s) { s.ca_file = "C:\\certs\\ca.pem"; }},
      {{{"USERNAME", " meter reader "}}, [](MqttSettings& s) { s.username = " meter reader "; }},
      {{{"CLIENTID", "line-3 "}}, [](MqttSettings& s) { s.client_id = "line-3"; }},
      {{{"STATION", " PACKING-2"}}, [](MqttSettings& s) { s.station = "PACKING-2"; }},
      {{{"TOPIC", "plant/$STATION/$COMPORT"}}, [](MqttSettings& s) { s.topic = "plant/$STATION/$COMPORT"; }},
      {{{"TOPIC", ""}}, [](MqttSettings&) {}},
      {{{"TOPIC", "   "}}, [](MqttSettings&) {}},
      {{{"PAYLOAD", "JSON"}}, [](MqttSettings& s) { s.json = true; }},
      {{{"PAYLOAD", " json "}}, [](MqttSettings& s) { s.json = true; }},
      {{{"PAYLOAD", "Json"}}, [](MqttSettings& s) { s.json = true; }},
      {{{"PAYLOAD", "raw"}}, [](MqttSettings&) {}},
      {{{"PAYLOAD", "xml"}}, [](MqttSettings&) {}},
      {{{"QOS", "0"}}, [](MqttSettings& s) { s.qos = 0; }},
      {{{"QOS", "2"}}, [](MqttSettings&) {}},
      {{{"QOS", "-1"}}, [](MqttSettings& s) { s.qos = 0; }},
      {{{"QOS", ""}}, [](MqttSettings&) {}},
      {{{"RETAIN", "1"}}, [](MqttSettings& s) { s.retain = true; }},
      {{{"OUTBOXMB", "200"}}, [](MqttSettings& s) { s.outbox_mb = 200; }},
      {{{"OUTBOXMB", "0"}}, [](MqttSettings& s) { s.outbox_mb = 1; }},
      {{{"OUTBOXMB", "-4"}}, [](MqttSettings& s) { s.outbox_mb = 1; }},
      {{{"PORTS", " COM5; KBD1 "}}, [](MqttSettings& s) { s.ports = "COM5; KBD1"; }},
      {{{"PORTS", ""}}, [](MqttSettings& s) { s.ports = ""; }},
      {{{"COMMANDPORTS", "5,7"}}, [](MqttSettings& s) { s.command_ports = "5,7"; }},
      {{{"PASSWORD", " clear pw "}}, [](MqttSettings& s) { s.password = " clear pw "; }},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Builds a "KEY=[value] " trace so a failing case names the rows it inserted.
    for (const auto& [key, value] : c.rows) shown += std::string(key) + "=[" + value + "] ";
    SCOPED_TRACE(shown);
    // Clears every row so the previous case's keys cannot leak into this one.
    Sql("delete from SMX_INI_LIKE");
    for (const auto& [key, value] : c.rows) Row(key, value);
    // The expectation is the defaults with only this case's differences applied by its lambda.
    MqttSettings want;
    c.want(want);
    std::string problem;
    const MqttSettings got = LoadMqttSettings(&problem);
    // Equality alone gives no detail, so the fields most often clamped are printed on failure.
    EXPECT_TRUE(got == want) << "port " << got.port << " qos " << got.qos << " outbox " << got.outbox_mb
                             << " topic " << got.topic << " ports [" << got.ports << "]";
    // Out-of-range and unreadable values are corrected silently: none of these cases may report a
    // problem.
    EXPECT_EQ(problem, "");
  }
}

// Lower- and mixed-case MQTT rows are read. The OTHER group's HOST row must be ignored when
// loading and left untouched when saving.
TEST_F(MqttSettingsStore, RowsAScriptWroteInAnyLetterCaseAreReadAndReplacedBySaving) {
  Row("mqtt", "host", "broker.example");
  Row("Mqtt", "Port", "1884");
  Row("mqtt", "payload", "json");
  Row("OTHER", "HOST", "elsewhere.example");  // another group's row is not the network output's
  MqttSettings s = LoadMqttSettings();
  EXPECT_EQ(s.host, "broker.example");
  EXPECT_EQ(s.port, 1884);
  EXPECT_TRUE(s.json);

  s.host = "broker2.example";
  ASSERT_TRUE(SaveMqttSettings(s));
  // Rows() ignores letter case, so a saved "HOST" row added beside the script's "host" row would
  // count 2. A count of one means the save replaced the script's row.
  EXPECT_EQ(Rows("HOST"), 1);
  EXPECT_EQ(Rows("PORT"), 1);
  EXPECT_EQ(Text("select prop_value from SMX_INI_LIKE where prop_group = 'OTHER'"), "elsewhere.example");
  EXPECT_TRUE(LoadMqttSettings() == s);
}

// Round-trips three records: the defaults, the fully changed record, and a TLS record on 8883
// without a password. Each runs first with no codec, then with FakeCodec. The stored PASSWORD row
// is also checked: empty stays empty even with a codec; otherwise it holds the sealed form with a
// codec and the clear text without one.
TEST_F(MqttSettingsStore, SavedSettingsLoadBackEqual) {
  MqttSettings plain_tls = Changed();
  // A missing port under TLS turns into 8883, so this checks that an explicit 8883 saved with TLS
  // loads back unchanged.
  plain_tls.port = 8883;
  plain_tls.password = "";
  const MqttSettings cases[] = {MqttSettings{}, Changed(), plain_tls};
  for (bool codec : {false, true}) {
    SetMqttSecretCodec(codec ? FakeCodec() : MqttSecretCodec{});
    for (const MqttSettings& saved : cases) {
      SCOPED_TRACE(std::string(codec ? "codec, " : "no codec, ") + "host [" + saved.host + "] password [" +
                   saved.password + "]");
      // A fresh database per case, so rows from the previous save cannot make StoredPassword see
      // two rows.
      ResetDatabase();
      ASSERT_TRUE(SaveMqttSettings(saved));
      std::string problem;
      const MqttSettings loaded = LoadMqttSettings(&problem);
      EXPECT_TRUE(loaded == saved) << "topic " << loaded.topic << " password [" << loaded.password << "]";
      EXPECT_EQ(problem, "");
      const std::string stored = StoredPassword();
      if (saved.password.empty())
        EXPECT_EQ(stored, "");
      else if (codec)
        EXPECT_EQ(stored, SealedForm(saved.password));
      else
        EXPECT_EQ(stored, saved.password);
    }
  }
}

// Each lambda changes one of the sixteen fields away from its default, and both == and != must
// notice. "field" in the failure message is the lambda's position in the list.
TEST(MqttSettingsEquality, LooksAtEveryField) {
  const std::function<void(MqttSettings&)> changes[] = {
      [](MqttSettings& s) { s.enabled = true; },       [](MqttSettings& s) { s.host = "h"; },
      [](MqttSettings& s) { s.port = 1884; },          [](MqttSettings& s) { s.tls = true; },
      [](MqttSettings& s) { s.ca_file = "c"; },        [](MqttSettings& s) { s.username = "u"; },
      [](MqttSettings& s) { s.password = "p"; },       [](MqttSettings& s) { s.client_id = "i"; },
      [](MqttSettings& s) { s.station = "s"; },        [](MqttSettings& s) { s.topic = "t"; },
      [](MqttSettings& s) { s.json = true; },          [](MqttSettings& s) { s.qos = 0; },
      [](MqttSettings& s) { s.retain = true; },        [](MqttSettings& s) { s.outbox_mb = 65; },
      [](MqttSettings& s) { s.ports = "5"; },          [](MqttSettings& s) { s.command_ports = "5"; },
  };
  int field = 0;
  for (const auto& change : changes) {
    MqttSettings other;
    change(other);
    EXPECT_FALSE(other == MqttSettings{}) << "field " << field;
    EXPECT_TRUE(other != MqttSettings{}) << "field " << field;
    ++field;
  }
  // Two separately built records with equal contents must compare equal.
  EXPECT_TRUE(Changed() == Changed());
  EXPECT_FALSE(Changed() != Changed());
}

// A clear-text password row from a script is read as written and rewritten in sealed form. The
// HOST row in the same group must be unaffected.
TEST_F(MqttSettingsStore, ClearTextPasswordFromAScriptIsSealedInItsPlace) {
  SetMqttSecretCodec(FakeCodec());
  Row("mqtt", "password", " s3cret 'pw ");
  Row("HOST", "broker.example");
  // The second load must open the row the first load sealed and give the same password, without
  // sealing it again.
  for (int load = 1; load <= 2; ++load) {
    SCOPED_TRACE("load " + std::to_string(load));
    std::string problem;
    const MqttSettings s = LoadMqttSettings(&problem);
    EXPECT_EQ(s.password, " s3cret 'pw ");
    EXPECT_EQ(s.host, "broker.example");
    EXPECT_EQ(problem, "");
    const std::string stored = StoredPassword();
    EXPECT_EQ(stored, SealedForm(" s3cret 'pw "));
    // The sealed row must not contain the clear text anywhere.
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
  }
}

// With no codec installed nothing is sealed: the row is read and kept as clear text.
TEST_F(MqttSettingsStore, WithoutACodecThePasswordStaysClearText) {
  Row("PASSWORD", "plain pw");
  EXPECT_EQ(LoadMqttSettings().password, "plain pw");
  EXPECT_EQ(StoredPassword(), "plain pw");
}

// Three ways a "DPAPI:" value fails to open: FakeCodec refuses it, its payload is not base64, or
// no codec is installed. In each case the password reads empty, other keys still load, the problem
// text mentions "password", and the stored row is not touched.
TEST_F(MqttSettingsStore, SealedPasswordThatCannotBeOpenedReadsEmptyAndSaysSo) {
  // Valid base64, but the decoded bytes lack kSealMark, so FakeCodec's unprotect returns false.
  const std::string other_machines = "DPAPI:" + MqttBase64("\x01\x02 not ours");
  struct Case {
    const char* name;
    std::string stored;
    bool codec;
  } cases[] = {
      {"refused by the codec", other_machines, true},
      {"not base64", "DPAPI:%%%%", true},
      {"sealed, no codec", SealedForm("pw"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDatabase();
    SetMqttSecretCodec(c.codec ? FakeCodec() : MqttSecretCodec{});
    Row("PASSWORD", c.stored);
    Row("USERNAME", "reader");
    std::string problem;
    const MqttSettings s = LoadMqttSettings(&problem);
    EXPECT_EQ(s.password, "");
    EXPECT_EQ(s.username, "reader");
    EXPECT_NE(problem.find("password"), std::string::npos) << problem;
    // The user's only copy is left for a machine that can open it.
    EXPECT_EQ(StoredPassword(), c.stored);
  }
}

// When protect fails, SaveMqttSettings returns false and the password's text must not appear in
// any row.
TEST_F(MqttSettingsStore, PasswordThatCannotBeSealedIsNeverStored) {
  MqttSecretCodec refusing = FakeCodec();
  refusing.protect = [](const std::string&, std::string*) { return false; };
  SetMqttSecretCodec(refusing);
  MqttSettings s = Changed();
  EXPECT_FALSE(SaveMqttSettings(s));
  // Changed()'s password contains "p@ss", so this LIKE finds any row that holds it in clear text.
  EXPECT_EQ(Scalar("select count(*) from SMX_INI_LIKE where prop_value like '%p@ss%'"), 0);

  // A script's clear text that cannot be sealed is still read, and left as it was.
  Row("PASSWORD", "typed");
  // Reading does not depend on sealing: a clear row still loads, and since sealing fails the row
  // stays as written.
  EXPECT_EQ(LoadMqttSettings().password, "typed");
  EXPECT_EQ(StoredPassword(), "typed");
}

// Entries split at ";" or ",", blanks around them are ignored, and each entry must match whole, so
// "57" is not slot 5. "*" matched every slot tried. A number or COMn in any case names slot n,
// with COMn only for 1..256. KBDn names slot 256 + n for n from 1 to 98, so KBD1 is 257 and KBD98
// is 354. Empty and unreadable entries like "x" are skipped without hiding the rest. "COM 5", with
// an inner blank, matches nothing.
TEST(MqttPortList, NamesTheSlotsOfItsEntries) {
  struct Case {
    const char* list;
    int slot;
    bool listed;
  } cases[] = {
      {"*", 1, true},           {"*", 256, true},         {"*", 257, true},
      {"*", 354, true},         {" * ", 5, true},         {"5", 5, true},
      {"5", 6, false},          {"5", 261, false},        {"57", 5, false},
      {"5", 57, false},         {"COM5", 5, true},        {"com5", 5, true},
      {"256", 256, true},       {"COM256", 256, true},
      {" com5 ; KBD1", 5, true}, {" com5 ; KBD1", 257, true}, {" com5 ; KBD1", 258, false},
      {" com5 ; KBD1", 1, false}, {"KBD1", 1, false},      {"kbd2", 258, true},
      {"KBD98", 354, true},     {"KBD99", 355, false},    {"COM257", 257, false},
      {"COM0", 0, false},       {"x", 0, false},          {"x, 7", 7, true},
      {"5,,7", 5, true},        {"5,,7", 7, true},        {"5,,7", 6, false},
      {"", 5, false},           {"", 0, false},           {"COM 5", 5, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MqttPortListed(c.list, c.slot), c.listed) << "[" << c.list << "] slot " << c.slot;
}

// A list is valid when every non-empty entry names a port. The bad entry is quoted trimmed in the
// problem text, so "5; COM300 ,7" yields "COM300". "5 7" is one bad entry, so a blank does not
// separate entries. A null problem pointer gives the same answer.
TEST(MqttPortList, ValidListsAreThoseOfPortsOnly) {
  struct Case {
    const char* list;
    const char* bad_entry;  // nullptr: valid
  } cases[] = {
      {"*", nullptr},      {"5", nullptr},          {"COM5", nullptr}, {" com5 ; KBD1", nullptr},
      {"KBD98", nullptr},  {"KBD99", "KBD99"},      {"COM0", "COM0"},  {"COM257", "COM257"},
      {"x", "x"},          {"5,,7", nullptr},       {"", nullptr},     {"5; COM300 ,7", "COM300"},
      {"KBD0", "KBD0"},    {"COM", "COM"},          {"5 7", "5 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("[") + c.list + "]");
    std::string problem;
    EXPECT_EQ(MqttValidPortList(c.list, &problem), c.bad_entry == nullptr);
    if (c.bad_entry)
      EXPECT_NE(problem.find(std::string("\"") + c.bad_entry + "\""), std::string::npos) << problem;
    else
      EXPECT_EQ(problem, "");
    EXPECT_EQ(MqttValidPortList(c.list, nullptr), c.bad_entry == nullptr);
  }
}

// back starts as "stale", so the check also proves MqttUnbase64 replaces its output instead of
// appending.
TEST(MqttBase64, EncodesAsTheStandardAndDecodesBack) {
  const std::pair<const char*, const char*> standard[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [bytes, text] : standard) {
    EXPECT_EQ(MqttBase64(bytes), text);
    std::string back = "stale";
    EXPECT_TRUE(MqttUnbase64(text, &back)) << text;
    EXPECT_EQ(back, bytes);
  }
  // Every bit pattern at every position of the last group, for lengths 0..7.
  const std::string all("\x00\xFF\x80\x7F\x01\xFE\x3E\x3F", 8);
  // Lengths 0..7 give each remainder of length mod 3 at least twice, and rotating by shift moves
  // each byte of all through each position. The size check is padding to whole groups: length 4
  // gives (4 + 2) / 3 * 4 = 8 characters.
  for (size_t length = 0; length <= 7; ++length) {
    for (size_t shift = 0; shift < all.size(); ++shift) {
      std::string bytes;
      for (size_t i = 0; i < length; ++i) bytes += all[(i + shift) % all.size()];
      const std::string text = MqttBase64(bytes);
      EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
      std::string back;
      EXPECT_TRUE(MqttUnbase64(text, &back)) << text;
      EXPECT_EQ(back, bytes) << "length " << length << " " << Shown(bytes);
    }
  }
}

// Refused forms include lengths that are not a multiple of four and characters outside the
// standard alphabet, such as blanks, newline and the URL-safe "-" and "_". Padding followed by
// more data is refused, as are three or four padding characters in one group.
TEST(MqttBase64, RefusesWhatIsNotBase64) {
  const char* const refused[] = {"Zg=",      "Zg",       "Z",        "Zm9vY",   "Zm9v!A==", "Zm 9v",
                                 "Zm9v\n",   "Zg==Zg==", "Zm=v",     "Z===",    "====",     "Zm9vYg=A",
                                 "Zm-v",     "Zm_v"};
  for (const char* text : refused) {
    std::string bytes;
    EXPECT_FALSE(MqttUnbase64(text, &bytes)) << Shown(text);
  }
}

// $STATION takes the station. The status topic puts "status" where the port placeholder stands, or
// appends "/status" when there is none. A command topic puts the port there (COM5 or KBD1 for
// $PORT, the slot number for $COMPORT), then appends "/command". The filter puts "+" in the port's
// place only when the placeholder fills a whole level; otherwise it is empty. Placeholders match
// in any case.
TEST(MqttTopics, FollowTheRecordTopicsTemplate) {
  struct Case {
    const char* topic;
    const char* status;
    const char* command_com5;
    const char* command_kbd1;
    const char* filter;
  } cases[] = {
      {"serimux/$STATION/$PORT", "serimux/LINE-2/status", "serimux/LINE-2/COM5/command",
       "serimux/LINE-2/KBD1/command", "serimux/LINE-2/+/command"},
      {"plant/$station/$comport", "plant/LINE-2/status", "plant/LINE-2/5/command", "plant/LINE-2/257/command",
       "plant/LINE-2/+/command"},
      {"$PORT/$STATION/data", "status/LINE-2/data", "COM5/LINE-2/data/command", "KBD1/LINE-2/data/command",
       "+/LINE-2/data/command"},
      {"plant/$STATION", "plant/LINE-2/status", "plant/LINE-2/command", "plant/LINE-2/command", ""},
      {"plant/fixed", "plant/fixed/status", "plant/fixed/command", "plant/fixed/command", ""},
      {"dev/$STATION/dev$PORT", "dev/LINE-2/devstatus", "dev/LINE-2/devCOM5/command",
       "dev/LINE-2/devKBD1/command", ""},
      {"dev/$COMPORT$STATION", "dev/statusLINE-2", "dev/5LINE-2/command", "dev/257LINE-2/command", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic);
    MqttSettings s;
    s.topic = c.topic;
    EXPECT_EQ(MqttStatusTopic(s, "LINE-2"), c.status);
    EXPECT_EQ(MqttCommandTopic(s, "LINE-2", 5), c.command_com5);
    // kFirstKbdSlot is the slot of KBD1, which $COMPORT writes as 257.
    EXPECT_EQ(MqttCommandTopic(s, "LINE-2", kFirstKbdSlot), c.command_kbd1);
    const std::string filter = MqttCommandFilter(s, "LINE-2");
    EXPECT_EQ(filter, c.filter);
    // Whatever the template, the status topic must be a legal topic name and a non-empty filter a
    // legal filter.
    EXPECT_TRUE(MqttValidTopicName(MqttStatusTopic(s, "LINE-2")));
    if (!filter.empty()) {
      EXPECT_TRUE(MqttValidTopicFilter(filter));
    }
  }
}

// MqttTopicLevel turns "/", "+" and "#" into "_", so a computer name can neither split a level nor
// act as a wildcard. "$" is kept.
TEST(MqttTopics, ComputerNameBecomesOneLevel) {
  const std::pair<const char*, const char*> cases[] = {
      {"PACKING-2", "PACKING-2"}, {"a/b", "a_b"}, {"+", "_"}, {"#", "_"}, {"x/+/#", "x____"}, {"", ""},
      {"$PORT", "$PORT"},
  };
  for (const auto& [name, level] : cases) EXPECT_EQ(MqttTopicLevel(name), level) << name;

  // A station named after a placeholder stays a name, and the filter keeps one wildcard.
  MqttSettings s;
  // Text inserted for the station is not scanned for placeholders, so "$PORT" stays in the
  // station's level instead of becoming "status".
  EXPECT_EQ(MqttStatusTopic(s, MqttTopicLevel("$PORT")), "serimux/$PORT/status");
  // "we/st+1" becomes "we_st_1", leaving the port level's "+" as the filter's only wildcard.
  EXPECT_EQ(MqttCommandFilter(s, MqttTopicLevel("we/st+1")), "serimux/we_st_1/+/command");
}

}  // namespace

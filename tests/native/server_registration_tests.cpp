// serimuxsrv's portable part: its command-line switches, the registry keys its
// registration writes and removes, and the request codes of its members.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "server/registration.h"
#include "server/requestcode.h"

// A line with no recognised switch runs the server. A switch must start with slash or dash and
// match a whole word in any letter case. The first registration switch found decides, so the last
// case unregisters even though a register switch follows it.
TEST(ServerSwitches, FirstRegistrationSwitchInAnyCaseWins) {
  struct Case {
    const char* line;
    ServerSwitch expected;
  } cases[] = {
      {"serimuxsrv.exe", ServerSwitch::kRun},
      {"\"C:\\Program Files\\Serimux\\serimuxsrv.exe\" -Embedding", ServerSwitch::kRun},
      {"serimuxsrv.exe /RegServer", ServerSwitch::kRegServer},
      {"serimuxsrv.exe -regserver", ServerSwitch::kRegServer},
      {"serimuxsrv.exe /UNREGSERVER", ServerSwitch::kUnregServer},
      {"serimuxsrv.exe /RegServerPerUser", ServerSwitch::kRegServerPerUser},
      {"serimuxsrv.exe -UnregServerPerUser", ServerSwitch::kUnregServerPerUser},
      {"serimuxsrv.exe RegServer", ServerSwitch::kRun},       // a switch needs its / or -
      {"serimuxsrv.exe /RegServerX", ServerSwitch::kRun},     // whole words only
      {"serimuxsrv.exe /Embedding /UnregServer /RegServer", ServerSwitch::kUnregServer},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseServerSwitch(c.line), c.expected) << c.line;
}

// Exactly one default value must be written under the LocalServer32 key of the class id. The path
// is quoted only when it contains a blank.
TEST(ServerRegistryKeys, LocalServerPathIsQuotedOnlyWhenItHasABlank) {
  struct Case {
    const char* path;
    const char* written;
  } cases[] = {
      {"C:\\Serimux\\serimuxsrv.exe", "C:\\Serimux\\serimuxsrv.exe"},
      {"C:\\Program Files\\Serimux\\serimuxsrv.exe", "\"C:\\Program Files\\Serimux\\serimuxsrv.exe\""},
  };
  for (const Case& c : cases) {
    int found = 0;
    for (const RegistryEntry& e : ServerRegistryEntries(c.path)) {
      // An empty value name selects the key's default value rather than a named one.
      if (e.key == std::string("CLSID\\") + kServerClsid + "\\LocalServer32" && e.name.empty()) {
        EXPECT_EQ(e.value, c.written);
        ++found;
      }
    }
    EXPECT_EQ(found, 1) << c.path;
  }
}

// Every written key must be covered by a removal, either equal to it or one of its parents, except
// the AppID key itself, which must survive. No removal may be the bare AppID root.
TEST(ServerRegistryKeys, UnregistrationRemovesEveryKeyButTheAppId) {
  const std::string appid = std::string("AppID\\") + kServerAppId;
  const auto removals = ServerRegistryRemovals();
  for (const RegistryEntry& e : ServerRegistryEntries("C:\\S\\serimuxsrv.exe")) {
    bool removed = false;
    for (const std::string& r : removals)
      removed |= e.key == r || e.key.rfind(r + "\\", 0) == 0;
    EXPECT_EQ(removed, e.key != appid) << e.key;
  }
  for (const std::string& r : removals) EXPECT_NE(r, "AppID") << "the shared AppID root";
}

// Walks the entries in the order they are returned; each key whose parent is not a root must have
// that parent listed earlier.
TEST(ServerRegistryKeys, ParentsComeBeforeTheirChildren) {
  std::set<std::string> seen;
  for (const RegistryEntry& e : ServerRegistryEntries("C:\\S\\serimuxsrv.exe")) {
    // A key with no backslash gets an empty parent and so counts as top level.
    const size_t cut = e.key.rfind('\\');
    const std::string parent = cut == std::string::npos ? "" : e.key.substr(0, cut);
    // Top-level keys and the shared AppID/CLSID/TypeLib roots need no entry of their own.
    const bool root = parent.empty() || parent == "AppID" || parent == "CLSID" ||
                      parent.rfind("TypeLib\\", 0) == 0;
    EXPECT_TRUE(root || seen.count(parent)) << e.key;
    seen.insert(e.key);
  }
}

// Only -1 maps a put to its set code. Zero, positive values and other negatives such as -2 all
// give the matching clear code.
TEST(ServerRequestCodes, PutsSendTheSetCodeOnlyForVariantTrue) {
  struct Case {
    RequestCode set_code;
    int16_t value;
    RequestCode expected;
  } cases[] = {
      {kRequestSetDtr, -1, kRequestSetDtr},   {kRequestSetDtr, 0, kRequestClearDtr},
      {kRequestSetDtr, 1, kRequestClearDtr},  {kRequestSetRts, -1, kRequestSetRts},
      {kRequestSetRts, 2, kRequestClearRts},  {kRequestSetBreak, -1, kRequestSetBreak},
      {kRequestSetBreak, -2, kRequestClearBreak},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PutRequestCode(c.set_code, c.value), c.expected) << c.set_code << " " << c.value;
}

// Slots up to 256, including zero and negatives, give type 1; slot 257 and above give type 2.
TEST(ServerRequestCodes, DeviceTypeIsComPortUpTo256) {
  struct Case {
    int32_t slot;
    int32_t type;
  } cases[] = {{0, 1}, {1, 1}, {256, 1}, {257, 2}, {354, 2}, {-5, 1}};
  for (const Case& c : cases) EXPECT_EQ(DeviceTypeOfSlot(c.slot), c.type) << c.slot;
}

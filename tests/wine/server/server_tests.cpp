// serimuxsrv under Wine: its registration switches, its type library, and what
// automation clients (srvprobe.exe, a VBScript run by cscript) see of the shared object.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/installation.h"
#include "harness/wine_harness.h"


namespace {

constexpr int kRunTimeoutMs = 60000;
// The server's quiet time after the last release is 5 s, then 1 s for calls in flight.
constexpr int kServerEndTimeoutMs = 20000;

const char* const kClsid = "{6E42DBD9-55D9-4F43-97C0-031D07557C67}";
const char* const kLibId = "{FCACC91B-EEC3-4A93-A6F4-24B5FDEE6D9F}";
const char* const kIid = "{B956FFC3-8D90-4DFF-98B3-92321F938E79}";
const char* const kDiid = "{313DCAB5-9A88-40A8-AFA0-7A49D2FFDF45}";
// The real-time data server, and Excel's two interfaces of =RTD().
const char* const kRtdClsid = "{48A84DD4-BBF3-41F5-86E3-6D58BEDED914}";
const char* const kRtdLibId = "{CFDCB9E5-4A78-49EC-AC77-AEC0C77AF7E5}";
const char* const kRtdServerIid = "{EC0E6191-DB51-11D3-8F3E-00C04F3651B8}";
const char* const kRtdUpdateEventIid = "{A43788C1-D91B-11D3-8F39-00C04F3651B8}";

std::string Server() { return wine::WinBin() + "/serimuxsrv.exe"; }
std::string Probe() { return wine::WinBin() + "/srvprobe.exe"; }

std::string ReadAll(const std::string& path) { return wine::ReadFile(path); }

using wine::Lines;

// The serimuxsrv processes of this test's prefix (others may run theirs elsewhere).

// True when no server of this prefix runs (any more). A server still there at the
// deadline is a fault of its lifetime; it is ended so that later tests start clean.
bool ServerEndsWithin(int timeout_ms) { return wine::EndsWithin("serimuxsrv.exe", timeout_ms); }

int RunServer(const std::string& verb) {
  const wine::Result r = wine::Run(Server(), {verb}, {}, kRunTimeoutMs);
  return r.timed_out ? -1 : r.exit_code;
}

using RegValues = std::map<std::string, std::string>;  // value name ("" = default) -> data
using RegTree = std::map<std::string, RegValues>;         // full key name -> its values

// The keys below root+top (top included) as `reg query /s` lists them; nothing when
// top does not exist.
void QueryTree(const std::string& root, const std::string& top, RegTree* tree) {
  const wine::Result r = wine::Run("reg", {"query", root + top, "/s"}, {}, kRunTimeoutMs);
  if (r.timed_out || r.exit_code != 0) {
    // A key that is not there (exit code 1) is an answer too; said here so that a query
    // that failed for another reason explains a key reported missing.
    fprintf(stderr, "reg query %s%s: %s, exit code %d; standard error: %s\n", root.c_str(), top.c_str(),
            r.timed_out ? "timed out" : "ended", r.exit_code, r.err.c_str());
    return;
  }
  RegValues* current = nullptr;
  for (const std::string& line : Lines(r.out)) {
    if (line.rfind("HKEY_", 0) == 0) {
      current = &(*tree)[line];
      continue;
    }
    const size_t type_at = line.find("    REG_", 4);
    if (!current || line.rfind("    ", 0) != 0 || type_at == std::string::npos) continue;
    std::string name = line.substr(4, type_at - 4);
    if (name == "(Default)") name.clear();
    const size_t data_at = line.find("    ", type_at + 4);
    (*current)[name] = data_at == std::string::npos ? "" : line.substr(data_at + 4);
  }
}

void DeleteKey(const std::string& key) { wine::Run("reg", {"delete", key, "/f"}, {}, kRunTimeoutMs); }

struct Expected {
  std::string key;   // below the classes root
  std::string name;  // "" = default value; "-" = the key alone
  std::string value;
};

// What both registration switches write below their classes root.
std::vector<Expected> ClassKeys() {
  const std::string clsid = std::string("CLSID\\") + kClsid;
  const std::string rtd = std::string("CLSID\\") + kRtdClsid;
  const std::string path = wine::ToWindowsPath(Server());
  return {
      {std::string("AppID\\") + kLibId, "", "SERIMUX"},
      {"AppID\\serimuxsrv.exe", "AppID", kLibId},
      {"SERIMUX.ComInterface.6", "", "CComInterface Object"},
      {"SERIMUX.ComInterface.6\\CLSID", "", kClsid},
      {"SERIMUX.ComInterface", "", "CComInterface Object"},
      {"SERIMUX.ComInterface\\CLSID", "", kClsid},
      {"SERIMUX.ComInterface\\CurVer", "", "SERIMUX.ComInterface.6"},
      {clsid, "", "CComInterface Object"},
      {clsid, "AppID", kLibId},
      {clsid + "\\ProgID", "", "SERIMUX.ComInterface.6"},
      {clsid + "\\VersionIndependentProgID", "", "SERIMUX.ComInterface"},
      {clsid + "\\Programmable", "-", ""},
      {clsid + "\\LocalServer32", "", path},
      {clsid + "\\LocalServer32", "ThreadingModel", "apartment"},
      {clsid + "\\TypeLib", "", kLibId},
      {"SERIMUX.RTD", "", "Serimux real-time data"},
      {"SERIMUX.RTD\\CLSID", "", kRtdClsid},
      {rtd, "", "Serimux real-time data"},
      {rtd, "AppID", kLibId},
      {rtd + "\\ProgID", "", "SERIMUX.RTD"},
      {rtd + "\\Programmable", "-", ""},
      {rtd + "\\LocalServer32", "", path},
      {rtd + "\\TypeLib", "", kRtdLibId},
  };
}

// What the machine-wide type library registration adds.
std::vector<Expected> TypeLibKeys() {
  const std::string path = wine::ToWindowsPath(Server());
  const std::string lib = std::string("TypeLib\\") + kLibId + "\\1.0";
  return {
      {lib, "", "Serimux USB-RS232 COM Port Interface"},
      {lib + "\\409\\win32", "", path},
      {lib + "\\0\\win32", "", path},
      {std::string("Interface\\") + kIid + "\\ProxyStubClsid32", "", "{00020424-0000-0000-C000-000000000046}"},
      {std::string("Interface\\") + kDiid + "\\ProxyStubClsid32", "", "{00020420-0000-0000-C000-000000000046}"},
      // Where no library (Excel's) describes the RTD interfaces, ours does (TYPELIB 2).
      {std::string("TypeLib\\") + kRtdLibId + "\\1.0", "", "Serimux real-time data"},
      {std::string("TypeLib\\") + kRtdLibId + "\\1.0\\0\\win32", "", path + "\\2"},
      {std::string("Interface\\") + kRtdServerIid + "\\ProxyStubClsid32", "", "{00020424-0000-0000-C000-000000000046}"},
      {std::string("Interface\\") + kRtdServerIid + "\\TypeLib", "", kRtdLibId},
      {std::string("Interface\\") + kRtdUpdateEventIid + "\\ProxyStubClsid32", "",
       "{00020424-0000-0000-C000-000000000046}"},
      {std::string("Interface\\") + kRtdUpdateEventIid + "\\TypeLib", "", kRtdLibId},
  };
}

// The registry below root as far as these keys reach: one query per top-level key.
RegTree Snapshot(const std::string& root, const std::vector<Expected>& keys) {
  std::set<std::string> tops;
  for (const Expected& e : keys) {
    const size_t first = e.key.find('\\');
    const size_t second = first == std::string::npos ? first : e.key.find('\\', first + 1);
    const bool shared_root = e.key.rfind("AppID\\", 0) == 0 || e.key.rfind("CLSID\\", 0) == 0 ||
                             e.key.rfind("TypeLib\\", 0) == 0 || e.key.rfind("Interface\\", 0) == 0;
    tops.insert(shared_root ? e.key.substr(0, second) : e.key.substr(0, first));
  }
  RegTree tree;
  for (const std::string& top : tops) QueryTree(root, top, &tree);
  return tree;
}

void ExpectWritten(const std::string& root, const std::vector<Expected>& keys) {
  const RegTree tree = Snapshot(root, keys);
  for (const Expected& e : keys) {
    auto key = tree.find(root + e.key);
    ASSERT_NE(key, tree.end()) << root + e.key << " missing";
    if (e.name == "-") continue;
    auto it = key->second.find(e.name);
    ASSERT_NE(it, key->second.end()) << root + e.key << " has no value '" << e.name << "'";
    EXPECT_EQ(it->second, e.value) << root + e.key << " " << e.name;
  }
}

// Unregistration keeps the AppID key (and its name); every other key goes.
void ExpectRemoved(const std::string& root, const std::vector<Expected>& keys) {
  const RegTree tree = Snapshot(root, keys);
  const std::string kept = std::string("AppID\\") + kLibId;
  for (const Expected& e : keys) {
    auto key = tree.find(root + e.key);
    if (e.key == kept) {
      ASSERT_NE(key, tree.end()) << root + e.key << " was removed";
      EXPECT_EQ(key->second.count("") ? key->second.at("") : "", "SERIMUX");
    } else {
      EXPECT_EQ(key, tree.end()) << root + e.key << " is still there";
    }
  }
}

bool KeyExists(const std::string& key) {
  const wine::Result r = wine::Run("reg", {"query", key}, {}, kRunTimeoutMs);
  return !r.timed_out && r.exit_code == 0;
}

const char* const kMachineClasses = "HKEY_LOCAL_MACHINE\\Software\\Classes\\";
const char* const kUserClasses = "HKEY_CURRENT_USER\\Software\\Classes\\";

// Each test leaves the prefix as it found it: nothing registered, no AppID key.
class ServerRegistration : public ::testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  static void Clean() {
    RunServer("/UnregServerPerUser");
    RunServer("/UnregServer");
    DeleteKey(std::string(kMachineClasses) + "AppID\\" + kLibId);
    DeleteKey(std::string(kUserClasses) + "AppID\\" + kLibId);
  }
};

TEST_F(ServerRegistration, MachineSwitchesWriteAndRemoveTheKeys) {
  ASSERT_EQ(RunServer("/RegServer"), 0);
  ExpectWritten(kMachineClasses, ClassKeys());
  ExpectWritten(kMachineClasses, TypeLibKeys());
  EXPECT_FALSE(KeyExists(std::string(kUserClasses) + "CLSID\\" + kClsid));

  ASSERT_EQ(RunServer("-UnregServer"), 0);
  ExpectRemoved(kMachineClasses, ClassKeys());
  ExpectRemoved(kMachineClasses, TypeLibKeys());
  EXPECT_FALSE(KeyExists(std::string(kMachineClasses) + "TypeLib\\" + kLibId));
}

// Wine's activation does not see HKCU classes, so the per-user switches are judged
// by their keys alone. (Wine registers the type library itself machine-wide.)
TEST_F(ServerRegistration, PerUserSwitchesWriteAndRemoveTheKeys) {
  ASSERT_EQ(RunServer("/regserverperuser"), 0);
  ExpectWritten(kUserClasses, ClassKeys());
  EXPECT_FALSE(KeyExists(std::string(kMachineClasses) + "CLSID\\" + kClsid));

  ASSERT_EQ(RunServer("/UnregServerPerUser"), 0);
  ExpectRemoved(kUserClasses, ClassKeys());
}

// Where Excel is installed, its library describes the RTD interfaces: registration
// neither replaces it nor, at unregistration, removes it (Excel's =RTD() needs it).
TEST_F(ServerRegistration, ExcelsLibraryOfTheRtdInterfacesIsLeftAlone) {
  const std::string kExcelLib = "{00020813-0000-0000-C000-000000000046}";
  std::vector<Expected> excel;
  for (const char* iid : {kRtdServerIid, kRtdUpdateEventIid}) {
    const std::string key = std::string("Interface\\") + iid;
    for (const auto& [sub, value] : {std::pair<std::string, std::string>{"\\TypeLib", kExcelLib},
                                     {"\\ProxyStubClsid32", "{00020424-0000-0000-C000-000000000046}"}}) {
      ASSERT_EQ(wine::Run("reg", {"add", kMachineClasses + key + sub, "/ve", "/d", value, "/f"}, {}, kRunTimeoutMs)
                    .exit_code,
                0);
      excel.push_back({key + sub, "", value});
    }
  }
  ASSERT_EQ(RunServer("/RegServer"), 0);
  ExpectWritten(kMachineClasses, excel);
  ExpectWritten(kMachineClasses, ClassKeys());
  EXPECT_FALSE(KeyExists(std::string(kMachineClasses) + "TypeLib\\" + kRtdLibId)) << "ours is not needed";

  ASSERT_EQ(RunServer("/UnregServer"), 0);
  ExpectWritten(kMachineClasses, excel);
  ExpectRemoved(kMachineClasses, ClassKeys());
  for (const char* iid : {kRtdServerIid, kRtdUpdateEventIid})
    DeleteKey(std::string(kMachineClasses) + "Interface\\" + iid);
}

// ---- The type library embedded in serimuxsrv.exe

TEST(ServerTypeLibrary, ListsTypesMembersDispidsAndHelpStrings) {
  const wine::Result r =
      wine::Run(Probe(), {"typelib", wine::ToWindowsPath(Server())}, {}, kRunTimeoutMs);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::vector<std::string> lines = Lines(r.out);
  std::vector<std::string> heads, funcs;
  for (const std::string& l : lines) (l.rfind("FUNC ", 0) == 0 ? funcs : heads).push_back(l);

  // Library: name, LIBID, version, locale 0x409, SYS_WIN32, help string. Types in
  // order: the dispinterface, the coclass (version 6.0, Events as default source),
  // the dual interface (dispatchable; its vtable half is also OLE-automation).
  const std::vector<std::string> expected_heads = {
      "LIB Serimux|{FCACC91B-EEC3-4A93-A6F4-24B5FDEE6D9F}|1.0|409|1|Serimux USB-RS232 COM Port Interface",
      "TYPE 0|Events|4|{313DCAB5-9A88-40A8-AFA0-7A49D2FFDF45}|1000|0.0|Events Interface",
      "IMPL Events|IDispatch|0",
      "TYPE 1|CComInterface|5|{6E42DBD9-55D9-4F43-97C0-031D07557C67}|2|6.0|Serimux ComInterface",
      "IMPL CComInterface|IComInterface|1",
      "IMPL CComInterface|Events|3",
      "TYPE 2|IComInterface|4|{B956FFC3-8D90-4DFF-98B3-92321F938E79}|1040|0.0|IComInterface Interface",
      "IMPL IComInterface|IDispatch|0",
      "VTABLE IComInterface|3|1140",
  };
  EXPECT_EQ(heads, expected_heads);

  // FUNC type|DISPID|invoke kind|name|FUNCFLAGs|vtable slot|return VT|params VT/flags|
  // parameter names|help string. Slots count from 0 with IUnknown's and IDispatch's
  // seven first; 0x4000 marks a pointer; flags 1 in, A out+retval.
  const char* kNetworkHelp =
      "Network (MQTT) output setting by name: ENABLED, HOST, PORT, TLS, CAFILE, USERNAME, PASSWORD "
      "(reads as empty), CLIENTID, STATION, TOPIC, PAYLOAD, QOS, RETAIN, OUTBOXMB, PORTS, COMMANDPORTS";
  const char* const kBreakHelp =
      "Get property for break state. True -> Suspends character transmission and places the "
      "transmission line in a break state. False -> Restores character transmission and places "
      "the transmission line in a nonbreak state. ";
  const std::vector<std::string> expected_funcs = {
      "FUNC Events|1|1|DataReceived|2|-1|25|3/1,8/1|ComPort,FilteredData|Event is triggered when "
      "terminator character is received or timeout occurs.",
      "FUNC Events|2|1|Reserved1|42|-1|25|3/1,3/1,8/1,16395/1,16392/1|EventType,ComPort,EventExtData,"
      "pVal,pBstrVal|method Reserved1",
      "FUNC IComInterface|1|1|ExecSavedCommand|0|7|25|8/1|CommandName|Execute command saved with "
      "Serimux command wizard",
      "FUNC IComInterface|2|1|COMControl|2|8|25|3/1,8/1|ComPort,ControlString|Method for controling "
      "COM ports",
      "FUNC IComInterface|3|1|WriteData|0|9|25|3/1,8/1|ComPort,ComData|Write data to COM port",
      "FUNC IComInterface|4|1|WriteHexData|0|10|25|3/1,8/1|ComPort,HexDataString|Write data to COM "
      "port (data is specified as series of two character hex strings for each byte)",
      "FUNC IComInterface|5|1|Reserved2|0|11|25|3/1,8/1|ComPort,ComPortData|Reserved do not use",
      // The put's value has no name: only ComPort is listed.
      "FUNC IComInterface|6|4|SignalDTR|0|12|25|3/1,11/1|ComPort|Set property for DTR "
      "(data-terminal-ready) signal",
      "FUNC IComInterface|7|4|SignalRTS|0|13|25|3/1,11/1|ComPort|Set property for RTS "
      "(request-to-send) signal.",
      std::string("FUNC IComInterface|8|2|SignalBREAK|0|14|25|3/1,16395/A|ComPort,pVal|") + kBreakHelp,
      // Names and help strings are looked up by DISPID, which the get shares: the
      // put's own help string is checked in the file below.
      std::string("FUNC IComInterface|8|4|SignalBREAK|0|15|25|3/1,11/1|ComPort,pVal|") + kBreakHelp,
      "FUNC IComInterface|9|2|GetCTS|0|16|25|3/1,16395/A|ComPort,pVal|Get state of CTS "
      "(clear-to-send) signal.",
      "FUNC IComInterface|10|2|GetDSR|0|17|25|3/1,16395/A|ComPort,pVal|Get state of DSR "
      "(data-set-ready) signal.",
      "FUNC IComInterface|11|2|GetRING|0|18|25|3/1,16395/A|ComPort,pVal|Get strate of the ring "
      "indicator signal.",
      "FUNC IComInterface|12|2|GetRLSD|0|19|25|3/1,16395/A|ComPort,pVal|Get state of  RLSD "
      "(receive-line-signal-detect) signal.",
      "FUNC IComInterface|13|2|GetDeviceInfo|0|20|25|3/1,16392/A|ComPort,pVal|property "
      "GetDeviceInfo return full device description",
      "FUNC IComInterface|14|2|GetDeviceUniqueID|0|21|25|3/1,16392/A|ComPort,pVal|property "
      "GetDeviceUniqueID return Unique Identifier",
      "FUNC IComInterface|15|2|GetDeviceType|0|22|25|3/1,16387/A|ComPort,pVal|property "
      "GetDeviceType - return 1 for COM port or 2 for devices with keybord emulation",
      // A property with a name for its index: a BSTR in, and a BSTR out or in.
      std::string("FUNC IComInterface|16|2|NetworkSetting|0|23|25|8/1,16392/A|Name,pVal|") + kNetworkHelp,
      std::string("FUNC IComInterface|16|4|NetworkSetting|0|24|25|8/1,8/1|Name,pVal|") + kNetworkHelp,
      // Hidden (0x40): serimux's own calls, a port's state and a batch of records
      // (arrays, VT_SAFEARRAY 27).
      "FUNC IComInterface|17|1|Reserved3|40|25|25|3/1,3/1|ComPort,PortState|Reserved do not use",
      "FUNC IComInterface|18|1|Reserved4|40|26|25|27/1,27/1|Ports,Texts|Reserved do not use",
  };
  ASSERT_EQ(funcs.size(), expected_funcs.size()) << r.out;
  for (size_t i = 0; i < funcs.size(); ++i) EXPECT_EQ(funcs[i], expected_funcs[i]);

  const std::string exe = ReadAll(Server());
  EXPECT_NE(exe.find(std::string("Get/Set property for break state. True -> Suspends character "
                                 "transmission and places the transmission line in a break state. "
                                 "False -> Restores character transmission and places the "
                                 "transmission line in a nonbreak state. ")),
            std::string::npos);
}

// The real-time data library (TYPELIB 2): Excel's IRTDUpdateEvent and IRtdServer with
// their IIDs, flags (dual, 0x1040), DISPIDs, vtable order and parameters, as Excel's
// own library has them, so that either library marshals the calls the same.
TEST(ServerTypeLibrary, TheRealTimeDataLibraryDescribesExcelsInterfaces) {
  const wine::Result r =
      wine::Run(Probe(), {"typelib", wine::ToWindowsPath(Server()) + "\\2"}, {}, kRunTimeoutMs);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::vector<std::string> expected = {
      "LIB SerimuxRtd|{CFDCB9E5-4A78-49EC-AC77-AEC0C77AF7E5}|1.0|0|1|Serimux real-time data",
      "TYPE 0|IRTDUpdateEvent|4|{A43788C1-D91B-11D3-8F39-00C04F3651B8}|1040|0.0|Real-time data update "
      "events (the client's callback)",
      "IMPL IRTDUpdateEvent|IDispatch|0",
      "VTABLE IRTDUpdateEvent|3|1140",
      "FUNC IRTDUpdateEvent|10|1|UpdateNotify|0|7|25|||",
      "FUNC IRTDUpdateEvent|11|2|HeartbeatInterval|0|8|25|16387/A|value|",
      "FUNC IRTDUpdateEvent|11|4|HeartbeatInterval|0|9|25|3/1|value|",
      "FUNC IRTDUpdateEvent|12|1|Disconnect|0|10|25|||",
      "TYPE 1|IRtdServer|4|{EC0E6191-DB51-11D3-8F3E-00C04F3651B8}|1040|0.0|Real-time data server",
      "IMPL IRtdServer|IDispatch|0",
      "VTABLE IRtdServer|3|1140",
      // 16413: a pointer to the callback's interface; 16411: a pointer to a SAFEARRAY;
      // 3 in and out; 16396: the VARIANT it returns.
      "FUNC IRtdServer|10|1|ServerStart|0|7|25|16413/1,16387/A|CallbackObject,pfRes|",
      "FUNC IRtdServer|11|1|ConnectData|0|8|25|3/1,16411/1,16395/3,16396/A|TopicID,Strings,GetNewValues,pvarOut|",
      "FUNC IRtdServer|12|1|RefreshData|0|9|25|16387/3,16411/A|TopicCount,parrayOut|",
      "FUNC IRtdServer|13|1|DisconnectData|0|10|25|3/1|TopicID|",
      "FUNC IRtdServer|14|1|Heartbeat|0|11|25|16387/A|pfRes|",
      "FUNC IRtdServer|15|1|ServerTerminate|0|12|25|||",
      "TYPE 2|SerimuxRtd|5|{48A84DD4-BBF3-41F5-86E3-6D58BEDED914}|2|1.0|Serimux real-time data server",
      "IMPL SerimuxRtd|IRtdServer|1",
  };
  EXPECT_EQ(Lines(r.out), expected);
}

// ---- Clients of the shared object

// Steps for srvprobe and the line each must print (see srvprobe.cpp).
struct Step {
  const char* step;
  const char* line;
};

void ExpectSteps(const wine::Result& r, const std::vector<Step>& steps) {
  ASSERT_FALSE(r.timed_out) << r.out;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), steps.size() + 1) << r.out << r.err;
  EXPECT_EQ(lines[0], "create -> hr=00000000");
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(lines[i + 1], steps[i].line) << steps[i].step;
}

wine::Result RunProbe(const char* mode, const std::vector<Step>& steps) {
  std::vector<std::string> args = {mode};
  for (const Step& s : steps) args.push_back(s.step);
  return wine::Run(Probe(), args, {}, kRunTimeoutMs);
}

// Activation goes through the machine registration; every test waits for the
// server to end by itself after its clients let go.
class ServerClients : public ::testing::Test {
 protected:
  void SetUp() override { wine::RegisterServer(); }
  static void TearDownTestSuite() { wine::UnregisterServer(); }
  void TearDown() override {
    EXPECT_TRUE(ServerEndsWithin(kServerEndTimeoutMs)) << "serimuxsrv outlived its last client";
  }
};

TEST_F(ServerClients, CallsBecomeRequestCodesAndQueriesCarryTheSinksAnswer) {
  // Across processes an "empty" text arrives as "" and an untouched out-parameter
  // as the stub's zero; srvprobe's sink answers True and "answer <code> <port>".
  const std::vector<Step> steps = {
      {"GetDeviceType 256", "GetDeviceType 256 -> hr=00000000 value=1"},
      {"GetDeviceType 257", "GetDeviceType 257 -> hr=00000000 value=2"},
      {"GetDeviceType 0", "GetDeviceType 0 -> hr=00000000 value=1"},
      {"GetCTS 3", "GetCTS 3 -> hr=00000000 value=0"},
      {"WriteData 3 nobody listens", "WriteData 3 nobody listens -> hr=00000000"},
      {"sink", "sink -> hr=00000000 cookie=1"},
      {"ExecSavedCommand Cmd one", "ExecSavedCommand Cmd one -> hr=00000000 s1:Reserved1(0,0,\"Cmd one\")"},
      {"COMControl 3 DTR_ON", "COMControl 3 DTR_ON -> hr=00000000 s1:Reserved1(1,3,\"DTR_ON\")"},
      {"WriteData 3 Hello", "WriteData 3 Hello -> hr=00000000 s1:Reserved1(2,3,\"Hello\")"},
      {"WriteHexData 300 0X41,0x42", "WriteHexData 300 0X41,0x42 -> hr=00000000 s1:Reserved1(3,300,\"0X41,0x42\")"},
      {"SignalDTR= 3 -1", "SignalDTR= 3 -1 -> hr=00000000 s1:Reserved1(4,3,\"\")"},
      {"SignalDTR= 3 0", "SignalDTR= 3 0 -> hr=00000000 s1:Reserved1(5,3,\"\")"},
      {"SignalDTR= 3 1", "SignalDTR= 3 1 -> hr=00000000 s1:Reserved1(5,3,\"\")"},
      {"SignalRTS= 4 -1", "SignalRTS= 4 -1 -> hr=00000000 s1:Reserved1(6,4,\"\")"},
      {"SignalRTS= 4 1", "SignalRTS= 4 1 -> hr=00000000 s1:Reserved1(7,4,\"\")"},
      {"SignalBREAK= 5 -1", "SignalBREAK= 5 -1 -> hr=00000000 s1:Reserved1(8,5,\"\")"},
      {"SignalBREAK= 5 0", "SignalBREAK= 5 0 -> hr=00000000 s1:Reserved1(9,5,\"\")"},
      {"GetDSR 6", "GetDSR 6 -> hr=00000000 value=-1 s1:Reserved1(100,6,\"\")"},
      {"GetCTS 6", "GetCTS 6 -> hr=00000000 value=-1 s1:Reserved1(101,6,\"\")"},
      {"SignalBREAK 6", "SignalBREAK 6 -> hr=00000000 value=-1 s1:Reserved1(102,6,\"\")"},
      {"GetRING 6", "GetRING 6 -> hr=00000000 value=-1 s1:Reserved1(103,6,\"\")"},
      {"GetRLSD 6", "GetRLSD 6 -> hr=00000000 value=-1 s1:Reserved1(104,6,\"\")"},
      {"GetDeviceInfo 7", "GetDeviceInfo 7 -> hr=00000000 value=\"answer 105 7\" s1:Reserved1(105,7,\"\")"},
      {"GetDeviceUniqueID 7", "GetDeviceUniqueID 7 -> hr=00000000 value=\"answer 106 7\" s1:Reserved1(106,7,\"\")"},
      {"GetDeviceType 300", "GetDeviceType 300 -> hr=00000000 value=2"},
      {"Reserved2 5 a record", "Reserved2 5 a record -> hr=00000000 s1:DataReceived(5,\"a record\")"},
      // Late-bound callers reach the same code through IDispatch and the type library.
      {"disp WriteData 3 late", "disp WriteData 3 late -> hr=00000000 s1:Reserved1(2,3,\"late\")"},
      {"disp SignalDTR= 3 0", "disp SignalDTR= 3 0 -> hr=00000000 s1:Reserved1(5,3,\"\")"},
      {"disp GetDeviceType 257", "disp GetDeviceType 257 -> hr=00000000 value=2"},
      {"disp GetDeviceInfo 8", "disp GetDeviceInfo 8 -> hr=00000000 value=\"answer 105 8\" s1:Reserved1(105,8,\"\")"},
      {"classinfo", "classinfo -> hr=00000000 source=Events class=CComInterface"},
  };
  ExpectSteps(RunProbe("client", steps), steps);
}

TEST_F(ServerClients, FailingSinkDoesNotStopLaterSinksAndARequestReturnsTheLastFailure) {
  const std::vector<Step> steps = {
      {"sink", "sink -> hr=00000000 cookie=1"},
      {"failsink 80040201", "failsink 80040201 -> hr=00000000 cookie=2"},
      {"sink", "sink -> hr=00000000 cookie=3"},
      {"failsink 80040202", "failsink 80040202 -> hr=00000000 cookie=4"},
      {"sink", "sink -> hr=00000000 cookie=5"},
      // A record is queued for each sink: a sink's failure is its own, nobody waits for it.
      {"Reserved2 5 x", "Reserved2 5 x -> hr=00000000 s1:DataReceived(5,\"x\") s2:DataReceived(5,\"x\") "
                        "s3:DataReceived(5,\"x\") s4:DataReceived(5,\"x\") s5:DataReceived(5,\"x\")"},
      {"WriteData 3 y", "WriteData 3 y -> hr=80040202 s1:Reserved1(2,3,\"y\") s2:Reserved1(2,3,\"y\") "
                        "s3:Reserved1(2,3,\"y\") s4:Reserved1(2,3,\"y\") s5:Reserved1(2,3,\"y\")"},
      // A freed position is taken by the next sink, before the later ones.
      {"unadvise 4", "unadvise 4 -> hr=00000000"},
      {"sink", "sink -> hr=00000000 cookie=4"},
      {"Reserved2 6 z", "Reserved2 6 z -> hr=00000000 s1:DataReceived(6,\"z\") s2:DataReceived(6,\"z\") "
                        "s3:DataReceived(6,\"z\") s5:DataReceived(6,\"z\") s6:DataReceived(6,\"z\")"},
      {"unadvise 2", "unadvise 2 -> hr=00000000"},
      {"GetDeviceInfo 1", "GetDeviceInfo 1 -> hr=00000000 value=\"answer 105 1\" s1:Reserved1(105,1,\"\") "
                          "s3:Reserved1(105,1,\"\") s6:Reserved1(105,1,\"\") s5:Reserved1(105,1,\"\")"},
  };
  ExpectSteps(RunProbe("client", steps), steps);
}

// A client killed while its sink was advised (a crash, the task manager) never
// unadvises. Its sink fails every later event with RPC_S_SERVER_UNAVAILABLE; that is
// nothing the caller of a request did wrong, and serimux had carried the request out.
TEST_F(ServerClients, SinkOfAClientThatDiedIsDroppedAndFailsNoRequest) {
  {
    wine::Process dead(Probe(), {"client", "sink", "echo READY", "wait 1 60000"});
    ASSERT_TRUE(dead.WaitForOutput("READY", kRunTimeoutMs)) << dead.Output();
    kill(dead.pid(), SIGKILL);
    dead.Wait(kRunTimeoutMs);
  }
  const std::vector<Step> steps = {
      {"sink", "sink -> hr=00000000 cookie=2"},  // the dead client's sink holds the first
      {"WriteData 3 y", "WriteData 3 y -> hr=00000000 s1:Reserved1(2,3,\"y\")"},
      {"GetDeviceInfo 4", "GetDeviceInfo 4 -> hr=00000000 value=\"answer 105 4\" s1:Reserved1(105,4,\"\")"},
      // Its position was freed: the next sink takes it, before the live one.
      {"sink", "sink -> hr=00000000 cookie=1"},
      {"WriteData 3 z", "WriteData 3 z -> hr=00000000 s2:Reserved1(2,3,\"z\") s1:Reserved1(2,3,\"z\")"},
  };
  ExpectSteps(RunProbe("client", steps), steps);
  // The dead client's reference to the object is never given back: Windows collects it
  // after some minutes of missed pings, Wine not at all. The server is ended here, and
  // Wine's rpcss, which would keep the killed server's class registration, with it.
  for (int pid : wine::PrefixPids("serimuxsrv.exe")) kill(pid, SIGKILL);
  EXPECT_TRUE(ServerEndsWithin(kServerEndTimeoutMs));
  for (int pid : wine::PrefixPids("rpcss.exe")) kill(pid, SIGKILL);
}

TEST_F(ServerClients, TwoClientsShareOneObjectAndBothSeeDataReceived) {
  wine::Process listener(Probe(), {"client", "sink", "echo READY", "wait 1 30000"});
  ASSERT_TRUE(listener.WaitForOutput("READY", kRunTimeoutMs)) << listener.Output();
  const std::vector<Step> steps = {
      {"sink", "sink -> hr=00000000 cookie=2"},  // the listener's sink holds the first position
      {"Reserved2 5 shared", "Reserved2 5 shared -> hr=00000000 s1:DataReceived(5,\"shared\")"},
  };
  ExpectSteps(RunProbe("client", steps), steps);
  const wine::Result heard = listener.Wait(kRunTimeoutMs);
  ASSERT_FALSE(heard.timed_out);
  EXPECT_NE(heard.out.find("wait 1 30000 -> hr=00000000 s1:DataReceived(5,\"shared\")"), std::string::npos)
      << heard.out;
}

// Wine's script host takes no event prefix in CreateObject and ignores ConnectObject,
// so the script cannot receive DataReceived; its calls reach a sink of srvprobe.
TEST_F(ServerClients, VBScriptClientWritesDataAndAsksTheDeviceType) {
  const wine::Workspace ws("server");
  const std::string script = ws.dir() + "/client.vbs";
  {
    std::ofstream out(script, std::ios::binary);
    out << "Set o = CreateObject(\"SERIMUX.ComInterface\")\r\n"
           "WScript.Echo \"type \" & o.GetDeviceType(256) & \" \" & o.GetDeviceType(257) & \" \" & "
           "o.GetDeviceType(0)\r\n"
           "o.WriteData 5, \"hello\"\r\n"
           "WScript.Echo \"written\"\r\n";
  }
  wine::Process listener(Probe(), {"client", "sink", "echo READY", "wait 1 30000"});
  ASSERT_TRUE(listener.WaitForOutput("READY", kRunTimeoutMs)) << listener.Output();
  const wine::Result r = wine::Run("cscript.exe", {wine::ToWindowsPath(script)}, {}, kRunTimeoutMs);
  EXPECT_NE(r.out.find("type 1 2 1"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("written"), std::string::npos) << r.out << r.err;
  const wine::Result heard = listener.Wait(kRunTimeoutMs);
  EXPECT_NE(heard.out.find("s1:Reserved1(2,5,\"hello\")"), std::string::npos) << heard.out;
}

// In its own process the object is called directly: what the server itself does
// with the caller's out-parameters and text, with no marshaling in between.
TEST(ServerObject, WithoutSinkQueriesLeaveTheCallersValuesAndEmptyTextIsNull) {
  const std::vector<Step> steps = {
      {"GetCTS 3", "GetCTS 3 -> hr=00000000 value=7"},  // 7: the probe's untouched mark
      {"SignalBREAK 3", "SignalBREAK 3 -> hr=00000000 value=7"},
      {"GetDeviceInfo 3", "GetDeviceInfo 3 -> hr=00000000 value=\"unset\""},
      {"GetDeviceType 257", "GetDeviceType 257 -> hr=00000000 value=2"},
      {"WriteData 3 x", "WriteData 3 x -> hr=00000000"},
      {"sink", "sink -> hr=00000000 cookie=1"},
      {"SignalRTS= 3 0", "SignalRTS= 3 0 -> hr=00000000 s1:Reserved1(7,3,null)"},
      {"GetRLSD 3", "GetRLSD 3 -> hr=00000000 value=-1 s1:Reserved1(104,3,null)"},
      // A record reaches the sink through a delivery thread's proxy, and Wine's marshaling
      // hands a null text over as an empty one (a request's null text stays null).
      {"Reserved2 6 null", "Reserved2 6 null -> hr=00000000 s1:DataReceived(6,\"\")"},
      {"ExecSavedCommand null", "ExecSavedCommand null -> hr=00000000 s1:Reserved1(0,0,null)"},
  };
  ExpectSteps(RunProbe("inproc", steps), steps);
}

}  // namespace

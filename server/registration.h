// What serimuxsrv's registration switches write and remove, as data: the keys under
// a classes root (HKLM\Software\Classes, or HKCU\Software\Classes per user).
// Portable, so the key layout is checked without Windows.
#pragma once
#include <string>
#include <vector>

constexpr const char* kServerClsid = "{6E42DBD9-55D9-4F43-97C0-031D07557C67}";
constexpr const char* kServerAppId = "{FCACC91B-EEC3-4A93-A6F4-24B5FDEE6D9F}";  // = the LIBID
constexpr const char* kServerLibId = "{FCACC91B-EEC3-4A93-A6F4-24B5FDEE6D9F}";
constexpr const char* kServerProgId = "SERIMUX.ComInterface.6";
constexpr const char* kServerVersionIndependentProgId = "SERIMUX.ComInterface";
constexpr const char* kServerExeName = "serimuxsrv.exe";
// The real-time data server (=RTD("SERIMUX.RTD",,"COM5")), served by the same program.
constexpr const char* kRtdClsid = "{48A84DD4-BBF3-41F5-86E3-6D58BEDED914}";
constexpr const char* kRtdLibId = "{CFDCB9E5-4A78-49EC-AC77-AEC0C77AF7E5}";
constexpr const char* kRtdProgId = "SERIMUX.RTD";
// Excel's two interfaces of the RTD function: registered with our library only where no
// library (Excel's) describes them yet, and removed only when ours is the one named.
constexpr const char* kRtdServerIid = "{EC0E6191-DB51-11D3-8F3E-00C04F3651B8}";
constexpr const char* kRtdUpdateEventIid = "{A43788C1-D91B-11D3-8F39-00C04F3651B8}";

enum class ServerSwitch { kRun, kRegServer, kUnregServer, kRegServerPerUser, kUnregServerPerUser };

// The first registration switch on the command line, written "/RegServer" or
// "-RegServer" in any letter case; COM's "-Embedding" and anything else: kRun.
ServerSwitch ParseServerSwitch(const std::string& command_line);

struct RegistryEntry {
  std::string key;         // below the classes root, '\\'-separated
  bool has_value = false;  // false: the key alone (Programmable)
  std::string name;        // the value's name; empty: the key's default value
  std::string value;       // REG_SZ
};

// Every key and value registration writes, parents before children (the type
// library registers itself besides). server_path
// is the full path of serimuxsrv.exe, quoted by the caller's need: a path with a
// blank is written in quotes so that COM's launch line keeps it in one piece.
std::vector<RegistryEntry> ServerRegistryEntries(const std::string& server_path);

// The keys unregistration deletes with everything below them. The AppID key itself
// stays (other programs of the maker may share it): only its exe mapping goes.
std::vector<std::string> ServerRegistryRemovals();

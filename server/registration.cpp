/*
 * Turns a command line into one registration switch and lists, as plain data, the registry keys
 * and values registration writes and the subtrees unregistration deletes; the Windows code walks
 * these lists in order.
 */
#include "server/registration.h"

#include <cctype>

namespace {

// Both strings must end together: "RegServ" does not match "RegServer", nor does
// "RegServerPerUser" match "RegServer".
bool EqualsNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return i == a.size() && !b[i];
}

std::string TypeLibNeutralKey() { return std::string("TypeLib\\") + kServerLibId + "\\1.0\\0"; }

}  // namespace

ServerSwitch ParseServerSwitch(const std::string& command_line) {
  static const struct {
    const char* name;
    ServerSwitch value;
  } kSwitches[] = {
      {"RegServer", ServerSwitch::kRegServer},
      {"UnregServer", ServerSwitch::kUnregServer},
      {"RegServerPerUser", ServerSwitch::kRegServerPerUser},
      {"UnregServerPerUser", ServerSwitch::kUnregServerPerUser},
  };
  // Tokens are split at each blank or tab, so two blanks give an empty token, which the size check
  // skips; the first token naming a switch wins, so "-Embedding /unregserver" gives kUnregServer.
  size_t at = 0;
  while (at < command_line.size()) {
    size_t end = command_line.find_first_of(" \t", at);
    if (end == std::string::npos) end = command_line.size();
    const std::string token = command_line.substr(at, end - at);
    // A lone "/" or "-" is too short to name a switch.
    if (token.size() > 1 && (token[0] == '/' || token[0] == '-')) {
      for (const auto& s : kSwitches)
        if (EqualsNoCase(token.substr(1), s.name)) return s.value;
    }
    // When end is the line's size this steps past it and ends the loop.
    at = end + 1;
  }
  return ServerSwitch::kRun;
}

std::vector<RegistryEntry> ServerRegistryEntries(const std::string& server_path) {
  const std::string appid = std::string("AppID\\") + kServerAppId;
  const std::string exe_key = std::string("AppID\\") + kServerExeName;
  const std::string clsid = std::string("CLSID\\") + kServerClsid;
  // C:\Program Files\s.exe is written as "C:\Program Files\s.exe"; a path without a blank stays
  // bare.
  const std::string program =
      server_path.find(' ') == std::string::npos ? server_path : "\"" + server_path + "\"";
  const char* const kFriendlyName = "CComInterface Object";
  const char* const kRtdName = "Serimux real-time data";
  const std::string rtd = std::string("CLSID\\") + kRtdClsid;
  // Each key comes before any key below it so list order can create them; only LocalServer32 gets
  // the quoted program, while the type-library win32 value keeps the bare path.
  return {
      {appid, true, "", "SERIMUX"},
      {exe_key, true, "AppID", kServerAppId},
      {kServerProgId, true, "", kFriendlyName},
      {std::string(kServerProgId) + "\\CLSID", true, "", kServerClsid},
      {kServerVersionIndependentProgId, true, "", kFriendlyName},
      {std::string(kServerVersionIndependentProgId) + "\\CLSID", true, "", kServerClsid},
      {std::string(kServerVersionIndependentProgId) + "\\CurVer", true, "", kServerProgId},
      {clsid, true, "", kFriendlyName},
      {clsid, true, "AppID", kServerAppId},
      {clsid + "\\ProgID", true, "", kServerProgId},
      {clsid + "\\VersionIndependentProgID", true, "", kServerVersionIndependentProgId},
      {clsid + "\\Programmable", false, "", ""},
      {clsid + "\\LocalServer32", true, "", program},
      {clsid + "\\LocalServer32", true, "ThreadingModel", "apartment"},
      {clsid + "\\TypeLib", true, "", kServerLibId},
      // The library's own locale is 0x409; Wine's type-library marshaler looks a
      // library up only under locale 0, so it is named there too.
      {TypeLibNeutralKey() + "\\win32", true, "", server_path},
      {kRtdProgId, true, "", kRtdName},
      {std::string(kRtdProgId) + "\\CLSID", true, "", kRtdClsid},
      {rtd, true, "", kRtdName},
      {rtd, true, "AppID", kServerAppId},
      {rtd + "\\ProgID", true, "", kRtdProgId},
      {rtd + "\\Programmable", false, "", ""},
      {rtd + "\\LocalServer32", true, "", program},
      {rtd + "\\TypeLib", true, "", kRtdLibId},
  };
}

// The locale-0 type-library key goes here; the library's own registration is undone separately by
// UnregisterServer.
std::vector<std::string> ServerRegistryRemovals() {
  return {
      kServerProgId,
      kServerVersionIndependentProgId,
      std::string("CLSID\\") + kServerClsid,
      std::string("AppID\\") + kServerExeName,
      TypeLibNeutralKey(),
      kRtdProgId,
      std::string("CLSID\\") + kRtdClsid,
  };
}

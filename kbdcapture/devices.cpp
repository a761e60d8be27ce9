/*
 * Holds the portable rules for keyboard-interface devices: the registry key built from a raw-input
 * name, the test for listing a device, its description text, and a device number read from a
 * physical descriptor. Each function works on its arguments alone and keeps no state.
 */
#include "kbdcapture/devices.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}
}  // namespace

// Drops the first four characters, turns the first two '#' into backslashes and cuts the text at
// the third; with fewer than three '#', the rest stays whole. A name of four characters or fewer
// gives the Enum key itself.
std::string DeviceRegistryPath(const std::string& raw_name) {
  std::string key = raw_name.size() > 4 ? raw_name.substr(4) : std::string();
  int hashes = 0;
  for (size_t i = 0; i < key.size(); ++i) {
    if (key[i] != '#') continue;
    if (++hashes == 3) {
      key.resize(i);
      break;
    }
    key[i] = '\\';
  }
  return "System\\CurrentControlSet\\Enum\\" + key;
}

bool IsCapturableKeyboard(const std::string& raw_name, int type, const std::string& registry_class) {
  if (Upper(raw_name).find("ROOT") != std::string::npos) return false;
  if (type != 1 && type != 2) return false;
  return Upper(registry_class).find("KEYBOARD") != std::string::npos;
}

std::string KeyboardDescription(const KeyboardDevice& d) {
  char text[1024];
  snprintf(text, sizeof text,
           "Keyboard: [Manufacturer %s - vendorid: %4.4x] productid: %4.4x, versionnum: %4.4x",
           d.manufacturer.c_str(), d.vendor_id & 0xFFFF, d.product_id & 0xFFFF, d.version & 0xFFFF);
  return text;
}

int DeviceNumberFromDescriptor(const char* descriptor, size_t size) {
  if (!descriptor) return 0;
  const std::string text(descriptor, strnlen(descriptor, size));
  // Only text before the first NUL within size counts: "TOPCMM12" gives 12, while "TOPCMM" or
  // "TOPCMMx" give 0.
  if (text.compare(0, 6, "TOPCMM") != 0 || text.size() == 6 || !isdigit(static_cast<unsigned char>(text[6])))
    return 0;
  errno = 0;
  const long n = strtol(text.c_str() + 6, nullptr, 10);
  return errno == 0 && n <= 2147483647L ? static_cast<int>(n) : 0;
}

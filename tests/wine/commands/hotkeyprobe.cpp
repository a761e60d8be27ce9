// hotkeyprobe: the desktop side of the command hotkeys.
//   hotkeyprobe press FLAGS VK   types the combination with SendInput  PRESSED n
//   hotkeyprobe free FLAGS VK    whether another program may take it   FREE 1|0
// FLAGS are the hotkey control's (1 Shift, 2 Ctrl, 4 Alt); numbers in C notation.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "probekit/probekit.h"

namespace {
INPUT Key(WORD vk, bool up) {
  INPUT in = {};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return in;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: hotkeyprobe press|free FLAGS VK\n");
    return 2;
  }
  const int flags = static_cast<int>(strtol(argv[2], nullptr, 0));
  const WORD vk = static_cast<WORD>(strtol(argv[3], nullptr, 0));
  if (!strcmp(argv[1], "press")) {
    std::vector<WORD> mods;
    if (flags & 2) mods.push_back(VK_CONTROL);
    if (flags & 4) mods.push_back(VK_MENU);
    if (flags & 1) mods.push_back(VK_SHIFT);
    std::vector<INPUT> inputs;
    for (WORD m : mods) inputs.push_back(Key(m, false));
    inputs.push_back(Key(vk, false));
    inputs.push_back(Key(vk, true));
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) inputs.push_back(Key(*it, true));
    const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    probekit::Say("PRESSED " + std::to_string(sent));
    return sent == inputs.size() ? 0 : 1;
  }
  if (!strcmp(argv[1], "free")) {
    UINT mods = 0;
    if (flags & 1) mods |= MOD_SHIFT;
    if (flags & 2) mods |= MOD_CONTROL;
    if (flags & 4) mods |= MOD_ALT;
    const BOOL ok = RegisterHotKey(nullptr, 0x7000, mods, vk);
    if (ok) UnregisterHotKey(nullptr, 0x7000);
    probekit::Say(ok ? "FREE 1" : "FREE 0");
    return 0;
  }
  fprintf(stderr, "hotkeyprobe: unknown command %s\n", argv[1]);
  return 2;
}

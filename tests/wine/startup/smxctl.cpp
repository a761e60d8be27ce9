// smxctl: drives a running serimux from outside, the way the desktop would.
//   smxctl wait-window MS        0 when the hidden main window exists within MS
//   smxctl wait-gone MS          0 when no main window is left within MS
//   smxctl exit                  sends the Exit command (WM_COMMAND 1005)
//   smxctl visible TITLE         prints 1 when a visible top-level window has TITLE, else 0
//   smxctl tray-click            a left click on the tray icon (message 1029, 513)
//   smxctl tray-menu             a right click on the tray icon; the menu is closed again
//                                after a second, as by a click elsewhere
//   smxctl command ID            posts WM_COMMAND ID to the main window (a menu choice)
//   smxctl post WINDOW MSG WP LP posts MSG to the main window ("main") or to the
//                                message-only window of class WINDOW
//   smxctl endsession            the end of the Windows session: WM_QUERYENDSESSION, then
//                                WM_ENDSESSION, as Windows sends them before it logs off
//   smxctl fake-keys N:TEXT ...  keys of the fake keyboard devices N (serimux started with
//                                SMX_FAKE_KEYBOARDS), one key of each device in turn;
//                                "{ENTER}" is Enter, capitals are typed with Shift
//   smxctl fake-device N on|off  fake keyboard device N plugged in or unplugged
//   smxctl file-version PATH     prints the file's version resource: "<FileVersion>|
//                                <ProductName>|<FileDescription>", or NONE
//   smxctl hold-db PATH GATE     holds the SQLite database PATH locked (an exclusive
//                                transaction, as another program's long write would)
//                                until the file GATE exists; prints HELD once it holds it
//   smxctl lock-bytes PATH GATE  locks the first 64 KiB of the file PATH with a byte-range
//                                lock (Windows' locks are mandatory: another program's
//                                reads there fail with an I/O error) until GATE exists;
//                                prints LOCKED once it holds it
#include <sqlite3.h>
#include <windows.h>

#include <string>
#include <vector>

#include "kbdcapture/fakedevices_win32.h"
#include "probekit/probekit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr const char* kMainClass = "SMX_STD6";

bool SendFake(HWND w, FakeKeyboardEvent event) {
  COPYDATASTRUCT data = {kFakeKeyboardData, sizeof event, &event};
  return SendMessageA(w, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)) == TRUE;
}

// The key events of TEXT, each key with its Shift around it.
std::vector<std::vector<FakeKeyboardEvent>> FakeKeys(int device, const std::string& text) {
  std::vector<std::vector<FakeKeyboardEvent>> keys;
  const uint32_t n = static_cast<uint32_t>(device);
  for (size_t i = 0; i < text.size(); ++i) {
    UINT vk = 0;
    bool shift = false;
    if (text.compare(i, 7, "{ENTER}") == 0) {
      vk = VK_RETURN;
      i += 6;
    } else {
      const SHORT scan = VkKeyScanA(text[i]);
      vk = LOBYTE(scan);
      shift = (HIBYTE(scan) & 1) != 0;
    }
    std::vector<FakeKeyboardEvent> key;
    if (shift) key.push_back({kFakeKey, n, VK_SHIFT, 1});
    key.push_back({kFakeKey, n, vk, 1});
    key.push_back({kFakeKey, n, vk, 0});
    if (shift) key.push_back({kFakeKey, n, VK_SHIFT, 0});
    keys.push_back(key);
  }
  return keys;
}

bool WaitFor(bool want_window, int ms) {
  return probekit::WaitUntil(
      [want_window] { return (FindWindowA(kMainClass, nullptr) != nullptr) == want_window; },
      static_cast<DWORD>(ms));
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: smxctl wait-window|wait-gone|exit|command|endsession|tray-menu|post|tray-click|visible ...\n");
    return 2;
  }
  const char* cmd = argv[1];
  if (!strcmp(cmd, "wait-window") && argc > 2) return WaitFor(true, atoi(argv[2])) ? 0 : 1;
  if (!strcmp(cmd, "wait-gone") && argc > 2) return WaitFor(false, atoi(argv[2])) ? 0 : 1;
  if (!strcmp(cmd, "exit")) {
    // Asked again for a while: under load a window search or a post can fail for a moment.
    DWORD error = 0;
    const bool posted = probekit::WaitUntil(
        [&error] {
          HWND w = FindWindowA(kMainClass, nullptr);
          if (w && PostMessageA(w, WM_COMMAND, 1005, 0)) return true;
          error = w ? GetLastError() : ERROR_NOT_FOUND;
          return false;
        },
        5000);
    if (!posted) fprintf(stderr, "smxctl: the Exit command was not posted (error %lu)\n", error);
    return posted ? 0 : 1;
  }
  if (!strcmp(cmd, "post") && argc > 5) {
    // Any message with any values, as any program on the desktop can post it.
    HWND w = !strcmp(argv[2], "main") ? FindWindowA(kMainClass, nullptr)
                                      : FindWindowExA(HWND_MESSAGE, nullptr, argv[2], nullptr);
    return w && PostMessageA(w, static_cast<UINT>(strtoul(argv[3], nullptr, 0)),
                             static_cast<WPARAM>(strtoull(argv[4], nullptr, 0)),
                             static_cast<LPARAM>(strtoull(argv[5], nullptr, 0)))
               ? 0
               : 1;
  }
  if (!strcmp(cmd, "command") && argc > 2) {
    HWND w = FindWindowA(kMainClass, nullptr);
    return w && PostMessageA(w, WM_COMMAND, static_cast<WPARAM>(atoi(argv[2])), 0) ? 0 : 1;
  }
  if (!strcmp(cmd, "endsession")) {
    HWND w = FindWindowA(kMainClass, nullptr);
    if (!w) return 1;
    DWORD_PTR agreed = 0;
    SendMessageTimeoutA(w, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 20000, &agreed);
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(w, WM_ENDSESSION, TRUE, 0, SMTO_ABORTIFHUNG, 20000, &ignored);
    return agreed ? 0 : 3;
  }
  if (!strcmp(cmd, "tray-menu")) {  // [MS]: how long the menu stays open, 1000 by default
    HWND w = FindWindowA(kMainClass, nullptr);
    if (!w || !PostMessageA(w, 1029, 0, WM_RBUTTONUP)) return 1;
    Sleep(argc > 2 ? atoi(argv[2]) : 1000);
    PostMessageA(w, WM_CANCELMODE, 0, 0);
    return 0;
  }
  if (!strcmp(cmd, "post") && argc > 2) {  // MSG [WPARAM LPARAM] to the main window
    HWND w = FindWindowA(kMainClass, nullptr);
    return w && PostMessageA(w, static_cast<UINT>(atoi(argv[2])),
                             static_cast<WPARAM>(argc > 3 ? atoi(argv[3]) : 0),
                             static_cast<LPARAM>(argc > 4 ? atoi(argv[4]) : 0))
               ? 0
               : 1;
  }
  if (!strcmp(cmd, "tray-click")) {
    HWND w = FindWindowA(kMainClass, nullptr);
    return w && PostMessageA(w, 1029, 513, 513) ? 0 : 1;
  }
  if (!strcmp(cmd, "fake-keys")) {
    HWND w = FindWindowA(kMainClass, nullptr);
    if (!w) return 1;
    std::vector<std::vector<std::vector<FakeKeyboardEvent>>> devices;
    for (int i = 2; i < argc; ++i) {
      const char* colon = strchr(argv[i], ':');
      if (!colon) return 2;
      devices.push_back(FakeKeys(atoi(argv[i]), colon + 1));
    }
    // One key of each device in turn: their keys interleave as closely as they can.
    for (size_t k = 0;; ++k) {
      bool any = false;
      for (const auto& keys : devices) {
        if (k >= keys.size()) continue;
        any = true;
        for (const FakeKeyboardEvent& event : keys[k])
          if (!SendFake(w, event)) return 1;
      }
      if (!any) return 0;
    }
  }
  if (!strcmp(cmd, "file-version") && argc > 2) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(argv[2], &ignored);
    std::vector<char> data(size);
    if (!size || !GetFileVersionInfoA(argv[2], 0, size, data.data())) {
      printf("NONE\n");
      return 1;
    }
    std::string line;
    for (const char* name : {"FileVersion", "ProductName", "FileDescription"}) {
      char* value = nullptr;
      UINT length = 0;
      const std::string query = std::string("\\StringFileInfo\\040904B0\\") + name;
      if (!line.empty()) line += "|";
      if (VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) && value)
        line += value;
    }
    probekit::Say(line);
    return 0;
  }
  if (!strcmp(cmd, "hold-db") && argc > 3) {
    sqlite3* db = nullptr;
    if (sqlite3_open(argv[2], &db) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      fprintf(stderr, "smxctl: %s\n", db ? sqlite3_errmsg(db) : "out of memory");
      return 1;
    }
    probekit::Say("HELD");
    probekit::WaitForFile(argv[3], 120000);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
  }
  if (!strcmp(cmd, "lock-bytes") && argc > 3) {
    HANDLE file = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    OVERLAPPED at = {};
    if (file == INVALID_HANDLE_VALUE ||
        !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 65536, 0, &at)) {
      fprintf(stderr, "smxctl: cannot lock %s (%lu)\n", argv[2], GetLastError());
      return 1;
    }
    probekit::Say("LOCKED");
    probekit::WaitForFile(argv[3], 120000);
    UnlockFileEx(file, 0, 65536, 0, &at);
    CloseHandle(file);
    return 0;
  }
  if (!strcmp(cmd, "fake-device") && argc > 3) {
    HWND w = FindWindowA(kMainClass, nullptr);
    const uint32_t kind = !strcmp(argv[3], "on") ? kFakeArrival : kFakeRemoval;
    return w && SendFake(w, {kind, static_cast<uint32_t>(atoi(argv[2])), 0, 0}) ? 0 : 1;
  }
  if (!strcmp(cmd, "visible") && argc > 2) {
    HWND w = FindWindowA(nullptr, argv[2]);
    printf("%d\n", w && IsWindowVisible(w) ? 1 : 0);
    return 0;
  }
  fprintf(stderr, "smxctl: unknown command %s\n", cmd);
  return 2;
}

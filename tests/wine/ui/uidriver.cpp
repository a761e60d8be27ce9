// uidriver: the user in front of serimux's windows, for the Wine tests. Finds a
// top-level window by its title, reads what it shows and clicks and chooses in it.
// Each command prints its answer; the window is named by its exact title.
//   uidriver wait TITLE MS           WINDOW 1 when the window is there within MS, else WINDOW 0
//   uidriver controls TITLE          CONTROL <id> <class> checked=<0|1> enabled=<0|1>
//                                    visible=<0|1> text=<text>, one line each, then END
//   uidriver menu TITLE              MENU <id> checked=<0|1> grayed=<0|1> text=<text> for every
//                                    item of the window's menu, popups included, then END
//   uidriver click TITLE ID          a click on the button or box ID (BM_CLICK); answers
//                                    once the window has done what it asks         CLICKED ID
//   uidriver press TITLE ID          the same click, not waited for (a button that opens a
//                                    modal dialog)                                    PRESSED ID
//   uidriver choose TITLE ID         the menu command ID, as a click on the item     CHOSEN ID
//   uidriver open TITLE ID           the same, not waited for (an item that opens a modal
//                                    dialog)                                          OPENED ID
//   uidriver pick TITLE ID INDEX     selects entry INDEX of the list ID (a combo box or a
//                                    list box; -1 selects nothing)                 PICKED INDEX
//   uidriver type TITLE ID TEXT      replaces the text of the field ID              TYPED ID
//   uidriver close TITLE             closes the window (WM_CLOSE)                    CLOSED
//   uidriver shot TITLE FILE.png     the window's picture, frame included (PrintWindow,
//                                    or the screen under it), as a PNG file           SHOT WxH
//   uidriver watch TITLE ID MS       samples whether control ID is shown, every 5 ms for
//                                    MS                            SEEN shown=<n> hidden=<n>
//   uidriver top TITLE               the title of the first ordinary (not always-on-top)
//                                    visible window in the z-order (TITLE: any open
//                                    window)                                      TOP <title>
//   uidriver focus TITLE ID          the keyboard focus to control ID, as a click into a
//                                    field gives it                              FOCUSED ID
//   uidriver focused TITLE           the control of the window that has the keyboard focus
//                                    FOCUS <id> <class>, or FOCUS none
//   uidriver keys TITLE TEXT         the window to the front, then TEXT typed with SendInput,
//                                    one key-down and key-up per character (capitals with
//                                    Shift); {ENTER} {TAB} {ESC} {SPACE} {UP} {DOWN} {LEFT}
//                                    {RIGHT} {F1}..{F12} are those keys, {ALT+X} is X
//                                    with Alt held                                TYPED KEYS
//   uidriver items TITLE ID          the entries of the list ID (list box or combo box), one
//                                    line each as ITEM <text>, then END
//   uidriver text TITLE ID           the whole text of control ID, line breaks written as \n
//                                    and \r, backslashes as \\                     TEXT <text>
//   uidriver hotkey TITLE ID VALUE   sets the hotkey control ID to VALUE (virtual key in the
//                                    low byte, 1 Shift, 2 Ctrl, 4 Alt above it; C notation) and
//                                    tells the dialog, as the control does for keys typed
//                                    into it                                     HOTKEY VALUE
// TITLE "#menu" names the popup menu that is open (a tray menu).
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "probekit/probekit.h"

namespace {

WORD NamedKey(const std::string& name) {
  static const struct {
    const char* name;
    WORD vk;
  } kKeys[] = {{"ENTER", VK_RETURN}, {"TAB", VK_TAB},   {"ESC", VK_ESCAPE}, {"SPACE", VK_SPACE},
               {"UP", VK_UP},        {"DOWN", VK_DOWN}, {"LEFT", VK_LEFT},  {"RIGHT", VK_RIGHT}};
  for (const auto& k : kKeys)
    if (name == k.name) return k.vk;
  if (name.size() >= 2 && name[0] == 'F') {
    const int n = atoi(name.c_str() + 1);
    if (n >= 1 && n <= 12) return static_cast<WORD>(VK_F1 + n - 1);
  }
  return 0;
}

HWND Find(const char* title, int ms = 0) {
  const bool menu = strcmp(title, "#menu") == 0;
  HWND found = nullptr;
  probekit::WaitUntil(
      [&] {
        HWND w = menu ? FindWindowA("#32768", nullptr) : FindWindowA(nullptr, title);
        found = w && (!menu || IsWindowVisible(w)) ? w : nullptr;
        return found != nullptr;
      },
      static_cast<DWORD>(ms));
  return found;
}

std::string Text(HWND w) {
  char text[1024] = "";
  // WM_GETTEXT with a time limit: a window busy with a port must not hang the test.
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(w, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                      5000, &ignored);
  return text;
}

BOOL CALLBACK PrintControl(HWND child, LPARAM) {
  char cls[64] = "";
  GetClassNameA(child, cls, sizeof cls);
  DWORD_PTR checked = 0;
  if (!_stricmp(cls, "Button"))
    SendMessageTimeoutA(child, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000, &checked);
  printf("CONTROL %d %s checked=%d enabled=%d visible=%d text=%s\n", GetDlgCtrlID(child), cls,
         checked == BST_CHECKED ? 1 : 0, IsWindowEnabled(child) ? 1 : 0,
         IsWindowVisible(child) ? 1 : 0, Text(child).c_str());
  return TRUE;
}

void PrintMenu(HMENU menu) {
  for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
    char text[256] = "";
    MENUITEMINFOA info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_STATE | MIIM_SUBMENU | MIIM_STRING | MIIM_FTYPE;
    info.dwTypeData = text;
    info.cch = sizeof text;
    if (!GetMenuItemInfoA(menu, static_cast<UINT>(i), TRUE, &info)) continue;
    if (info.fType & MFT_SEPARATOR) continue;
    if (info.hSubMenu) {
      printf("POPUP text=%s\n", text);
      PrintMenu(info.hSubMenu);
      continue;
    }
    printf("MENU %u checked=%d grayed=%d text=%s\n", info.wID, (info.fState & MFS_CHECKED) ? 1 : 0,
           (info.fState & MFS_GRAYED) ? 1 : 0, text);
  }
}

// PNG without a compressor: zlib "stored" blocks carry the rows as they are.
uint32_t Crc(const std::string& bytes) {
  static uint32_t table[256];
  if (!table[1])
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}
void Put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}
void Chunk(std::string& png, const char* type, const std::string& data) {
  Put32(png, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  png += body;
  Put32(png, Crc(body));
}
std::string Png(int width, int height, const std::string& rgb_rows) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  Put32(header, static_cast<uint32_t>(width));
  Put32(header, static_cast<uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  Chunk(png, "IHDR", header);
  std::string z = "\x78\x01";
  uint32_t a = 1, b = 0;
  for (unsigned char c : rgb_rows) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  for (size_t at = 0; at < rgb_rows.size() || at == 0; at += 65535) {
    const size_t n = std::min<size_t>(65535, rgb_rows.size() - at);
    z += static_cast<char>(at + n >= rgb_rows.size() ? 1 : 0);
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z += rgb_rows.substr(at, n);
    if (rgb_rows.empty()) break;
  }
  Put32(z, (b << 16) | a);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", "");
  return png;
}

bool SavePicture(HWND w, const char* path, int* width, int* height) {
  RECT r;
  GetWindowRect(w, &r);
  *width = r.right - r.left;
  *height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = *width;
  info.bmiHeader.biHeight = -*height;  // top row first, as PNG wants it
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  // Another process's window draws into our bitmap only under Windows; under Wine its
  // picture is taken from the screen, where it is shown in front. An open menu is only
  // ever on the screen, and activating anything would close it.
  char cls[16] = "";
  GetClassNameA(w, cls, sizeof cls);
  const bool menu = strcmp(cls, "#32768") == 0;
  if (!menu) SetForegroundWindow(w);
  Sleep(300);
  BOOL printed = menu ? FALSE : PrintWindow(w, dc, 0);
  GdiFlush();
  bool blank = true;
  for (int i = 0; printed && bits && i < *width * *height * 3 && blank; i += 97)
    blank = static_cast<const unsigned char*>(bits)[i] == 0;
  if (!printed || blank)
    printed = BitBlt(dc, 0, 0, *width, *height, screen, r.left, r.top, SRCCOPY | CAPTUREBLT);
  GdiFlush();
  bool ok = false;
  if (printed && bits) {
    const int stride = (*width * 3 + 3) & ~3;
    std::string rows;
    rows.reserve(static_cast<size_t>(*height) * (*width * 3 + 1));
    for (int y = 0; y < *height; ++y) {
      rows += '\0';  // no filter
      const unsigned char* p = static_cast<const unsigned char*>(bits) + y * stride;
      for (int x = 0; x < *width; ++x) {
        rows += static_cast<char>(p[x * 3 + 2]);
        rows += static_cast<char>(p[x * 3 + 1]);
        rows += static_cast<char>(p[x * 3]);
      }
    }
    const std::string png = Png(*width, *height, rows);
    if (FILE* f = fopen(path, "wb")) {
      ok = fwrite(png.data(), png.size(), 1, f) == 1;
      fclose(f);
    }
  }
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: uidriver wait|controls|menu|click|press|choose|open|pick|type|close|shot|watch|top|focus|keys|items|text|hotkey TITLE ...\n");
    return 2;
  }
  const std::string cmd = argv[1];
  const char* title = argv[2];
  if (cmd == "wait") {
    printf("WINDOW %d\n", Find(title, argc > 3 ? atoi(argv[3]) : 0) ? 1 : 0);
    return 0;
  }
  HWND w = Find(title);
  if (!w) {
    printf("NO WINDOW %s\n", title);
    return 1;
  }
  if (cmd == "controls") {
    EnumChildWindows(w, PrintControl, 0);
    printf("END\n");
  } else if (cmd == "menu") {
    // The window draws its item states when a popup opens, as for a user's click.
    DWORD_PTR ignored = 0;
    HMENU menu = GetMenu(w);
    for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i)
      SendMessageTimeoutA(w, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(GetSubMenu(menu, i)), i,
                          SMTO_ABORTIFHUNG, 5000, &ignored);
    PrintMenu(menu);
    printf("END\n");
  } else if (cmd == "click" && argc > 3) {
    HWND control = GetDlgItem(w, atoi(argv[3]));
    DWORD_PTR ignored = 0;
    // Sent: the answer comes once the window has done what the click asks.
    if (!control || !SendMessageTimeoutA(control, BM_CLICK, 0, 0, SMTO_NORMAL, 60000, &ignored)) {
      printf("NO CONTROL %s\n", argv[3]);
      return 1;
    }
    printf("CLICKED %s\n", argv[3]);
  } else if (cmd == "press" && argc > 3) {
    HWND control = GetDlgItem(w, atoi(argv[3]));
    if (!control || !PostMessageA(control, BM_CLICK, 0, 0)) {
      printf("NO CONTROL %s\n", argv[3]);
      return 1;
    }
    printf("PRESSED %s\n", argv[3]);
  } else if (cmd == "type" && argc > 4) {
    HWND control = GetDlgItem(w, atoi(argv[3]));
    DWORD_PTR ignored = 0;
    if (!control || !SendMessageTimeoutA(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[4]),
                                         SMTO_NORMAL, 5000, &ignored)) {
      printf("NO CONTROL %s\n", argv[3]);
      return 1;
    }
    printf("TYPED %s\n", argv[3]);
  } else if (cmd == "open" && argc > 3) {
    PostMessageA(w, WM_COMMAND, MAKEWPARAM(atoi(argv[3]), 0), 0);
    printf("OPENED %s\n", argv[3]);
  } else if (cmd == "choose" && argc > 3) {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(w, WM_COMMAND, MAKEWPARAM(atoi(argv[3]), 0), 0, SMTO_NORMAL, 60000, &ignored);
    printf("CHOSEN %s\n", argv[3]);
  } else if (cmd == "pick" && argc > 4) {
    HWND list = GetDlgItem(w, atoi(argv[3]));
    DWORD_PTR ignored = 0;
    char cls[32] = "";
    GetClassNameA(list, cls, sizeof cls);
    // LBN_SELCHANGE and CBN_SELCHANGE are the same code.
    SendMessageTimeoutA(list, _stricmp(cls, "ListBox") ? CB_SETCURSEL : LB_SETCURSEL,
                        atoi(argv[4]), 0, SMTO_NORMAL, 5000, &ignored);
    SendMessageTimeoutA(w, WM_COMMAND, MAKEWPARAM(atoi(argv[3]), CBN_SELCHANGE),
                        reinterpret_cast<LPARAM>(list), SMTO_NORMAL, 60000, &ignored);
    printf("PICKED %s\n", argv[4]);
  } else if (cmd == "shot" && argc > 3) {
    int width = 0, height = 0;
    if (!SavePicture(w, argv[3], &width, &height)) {
      printf("NO SHOT\n");
      return 1;
    }
    printf("SHOT %dx%d\n", width, height);
  } else if (cmd == "watch" && argc > 4) {
    HWND control = GetDlgItem(w, atoi(argv[3]));
    int shown = 0, hidden = 0;
    for (DWORD start = GetTickCount(); GetTickCount() - start < static_cast<DWORD>(atoi(argv[4]));) {
      ++(control && IsWindowVisible(control) ? shown : hidden);
      // Pumps while it waits: a window that sends to every thread must not wait on us.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
    printf("SEEN shown=%d hidden=%d\n", shown, hidden);
  } else if (cmd == "focused") {
    // Focus is per input queue: read it from the window's.
    const DWORD target = GetWindowThreadProcessId(w, nullptr);
    const DWORD self = GetCurrentThreadId();
    AttachThreadInput(self, target, TRUE);
    HWND focus = GetFocus();
    AttachThreadInput(self, target, FALSE);
    char cls[64] = "";
    if (focus) GetClassNameA(focus, cls, sizeof cls);
    if (focus && IsChild(w, focus))
      printf("FOCUS %d %s\n", GetDlgCtrlID(focus), cls);
    else
      printf("FOCUS none\n");
  } else if (cmd == "focus" && argc > 3) {
    HWND control = GetDlgItem(w, atoi(argv[3]));
    // Focus is per input queue: share the window's for the moment of the call.
    const DWORD target = GetWindowThreadProcessId(w, nullptr);
    const DWORD self = GetCurrentThreadId();
    AttachThreadInput(self, target, TRUE);
    SetForegroundWindow(w);
    if (control) SetFocus(control);
    const bool focused = control && GetFocus() == control;
    AttachThreadInput(self, target, FALSE);
    printf(focused ? "FOCUSED %s\n" : "NO FOCUS %s\n", argv[3]);
  } else if (cmd == "keys" && argc > 3) {
    const DWORD target = GetWindowThreadProcessId(w, nullptr);
    const DWORD self = GetCurrentThreadId();
    AttachThreadInput(self, target, TRUE);
    SetForegroundWindow(w);
    AttachThreadInput(self, target, FALSE);
    // The keys go to the window in front: wait until it is.
    for (int waited = 0; waited < 2000 && GetForegroundWindow() != GetAncestor(w, GA_ROOT); waited += 10)
      Sleep(10);
    const std::string text = argv[3];
    for (size_t i = 0; i < text.size(); ++i) {
      // A named key in braces ({F1}, {TAB}, {ESC}, {ENTER}, {SPACE}, {UP}, {DOWN}), or one
      // character with Shift where its layout needs it.
      WORD vk = 0;
      bool shift = false, alt = false;
      const size_t close = text[i] == '{' ? text.find('}', i) : std::string::npos;
      if (close != std::string::npos) {
        std::string name = text.substr(i + 1, close - i - 1);
        if (name.rfind("ALT+", 0) == 0 && name.size() == 5) {
          vk = static_cast<WORD>(toupper(static_cast<unsigned char>(name[4])));
          alt = true;
        } else {
          vk = NamedKey(name);
        }
        if (vk) i = close;
      }
      if (!vk) {
        const SHORT scan = VkKeyScanA(text[i]);
        vk = LOBYTE(scan);
        shift = HIBYTE(scan) & 1;
      }
      INPUT in[6] = {};
      int n = 0;
      auto key = [&](WORD code, bool up) {
        in[n].type = INPUT_KEYBOARD;
        in[n].ki.wVk = code;
        in[n].ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        ++n;
      };
      if (alt) key(VK_MENU, false);
      if (shift) key(VK_SHIFT, false);
      key(vk, false);
      key(vk, true);
      if (shift) key(VK_SHIFT, true);
      if (alt) key(VK_MENU, true);
      SendInput(static_cast<UINT>(n), in, sizeof(INPUT));
      Sleep(10);
    }
    printf("TYPED KEYS\n");
  } else if (cmd == "items" && argc > 3) {
    HWND list = GetDlgItem(w, atoi(argv[3]));
    char cls[32] = "";
    GetClassNameA(list, cls, sizeof cls);
    const bool box = _stricmp(cls, "ListBox") == 0;
    DWORD_PTR n = 0;
    SendMessageTimeoutA(list, box ? LB_GETCOUNT : CB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 5000, &n);
    for (int i = 0; i < static_cast<int>(n); ++i) {
      // Asked for in UTF-16: Wine hands another process's list texts over only so.
      wchar_t item[2048] = L"";
      DWORD_PTR length = 0;
      SendMessageTimeoutW(list, box ? LB_GETTEXTLEN : CB_GETLBTEXTLEN, i, 0, SMTO_ABORTIFHUNG, 5000, &length);
      if (length < sizeof item / sizeof item[0])
        SendMessageTimeoutW(list, box ? LB_GETTEXT : CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item),
                            SMTO_ABORTIFHUNG, 5000, &length);
      char text[4096] = "";
      WideCharToMultiByte(CP_ACP, 0, item, -1, text, sizeof text, nullptr, nullptr);
      printf("ITEM %s\n", text);
    }
    printf("END\n");
  } else if (cmd == "text" && argc > 3) {
    std::string escaped;
    for (char c : Text(GetDlgItem(w, atoi(argv[3]))))
      escaped += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\\' ? "\\\\" : std::string(1, c);
    printf("TEXT %s\n", escaped.c_str());
  } else if (cmd == "hotkey" && argc > 4) {
    HWND control = GetDlgItem(w, atoi(argv[3]));
    DWORD_PTR ignored = 0;
    const WPARAM value = static_cast<WPARAM>(strtol(argv[4], nullptr, 0)) & 0xFFFF;
    if (!control || !SendMessageTimeoutA(control, HKM_SETHOTKEY, value, 0, SMTO_NORMAL, 5000, &ignored)) {
      printf("NO CONTROL %s\n", argv[3]);
      return 1;
    }
    SendMessageTimeoutA(w, WM_COMMAND, MAKEWPARAM(atoi(argv[3]), EN_CHANGE),
                        reinterpret_cast<LPARAM>(control), SMTO_NORMAL, 60000, &ignored);
    printf("HOTKEY %s\n", argv[4]);
  } else if (cmd == "top") {
    // Ordinary windows only: tooltips and other always-on-top windows are above them all.
    auto ordinary = [](HWND h) {
      return IsWindowVisible(h) && !(GetWindowLongA(h, GWL_EXSTYLE) & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW)) &&
             !Text(h).empty();
    };
    HWND top = GetTopWindow(nullptr);
    while (top && !ordinary(top)) top = GetWindow(top, GW_HWNDNEXT);
    printf("TOP %s\n", top ? Text(top).c_str() : "");
  } else if (cmd == "close") {
    PostMessageA(w, WM_CLOSE, 0, 0);
    printf("CLOSED\n");
  } else {
    fprintf(stderr, "uidriver: unknown command %s\n", cmd.c_str());
    return 2;
  }
  return 0;
}

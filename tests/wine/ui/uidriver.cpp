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
//   uidriver pick TITLE ID INDEX     selects entry INDEX of the list ID             PICKED INDEX
//   uidriver type TITLE ID TEXT      replaces the text of the field ID              TYPED ID
//   uidriver close TITLE             closes the window (WM_CLOSE)                    CLOSED
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

HWND Find(const char* title, int ms = 0) {
  for (int waited = 0;; waited += 50) {
    if (HWND w = FindWindowA(nullptr, title)) return w;
    if (waited >= ms) return nullptr;
    Sleep(50);
  }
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: uidriver wait|controls|menu|click|press|choose|open|pick|type|close TITLE ...\n");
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
    SendMessageTimeoutA(list, CB_SETCURSEL, atoi(argv[4]), 0, SMTO_NORMAL, 5000, &ignored);
    SendMessageTimeoutA(w, WM_COMMAND, MAKEWPARAM(atoi(argv[3]), CBN_SELCHANGE),
                        reinterpret_cast<LPARAM>(list), SMTO_NORMAL, 60000, &ignored);
    printf("PICKED %s\n", argv[4]);
  } else if (cmd == "close") {
    PostMessageA(w, WM_CLOSE, 0, 0);
    printf("CLOSED\n");
  } else {
    fprintf(stderr, "uidriver: unknown command %s\n", cmd.c_str());
    return 2;
  }
  return 0;
}

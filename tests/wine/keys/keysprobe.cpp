// keysprobe: the keystroke channel typing into a real edit control.
//
//   keysprobe.exe target
//       A window of class "SmxKeysTarget" holding a focused multi-line edit control; it
//       prints READY and then every key message its edit control gets
//       ("KEY <message> <vk> caps=<Caps Lock state as the edit control sees it>"). Each F24 press it sees raises the number in its title,
//       so the typist knows when everything typed before has arrived.
//   keysprobe.exe type <step>...   (its own window counts F24 presses the same way)
//       Installs the keystroke channel as the program's start-up does and runs the steps,
//       printing one line per step (texts escaped: \r \n \t \\ \xNN):
//   set:CAPS,KEYS,DELAY,HANDLER   GL_CHECK_CAPS, GL_CHECK_KEYS, GL_IN_CHAR_DELAY and
//                                 DEF_KEYB_HANDLER                       SET
//   caps:0|1                      switches Caps Lock to that state       CAPS <state>
//   type:RECORD                   the record through DispatchBlock into the target's edit
//                                 control                  TEXT <edit text> / CAPS <state>
//   own:RECORD                    the same while a window of this program is in front
//                                 OWN <own edit text> / TEXT <target edit text>
//   shell                         EnsureScriptShell                      SHELL 1|0
// Status lines are printed as "STATUS <line>" when they are written.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/wiring.h"
#include "app/wiring_win32.h"
#include "core/app_win32.h"
#include "core/globals.h"
#include "core/notify.h"
#include "core/workers_win32.h"
#include "outputs/keys.h"
#include "outputs/keys_win32.h"
#include "pipeline/dispatch.h"
#include "serial/porttable.h"
#include "store/settings.h"

#include "probekit/probekit.h"

// The program's start-up is not part of the probe.

namespace {

constexpr const char* kTargetClass = "SmxKeysTarget";
constexpr const char* kOwnClass = "SmxKeysOwn";
// The driver writes and expects the characters past ASCII as \xE9.
constexpr probekit::Notation kTextNotation{true, false, true};

using probekit::Say;

std::string Escape(const std::string& text) { return probekit::Escape(text, kTextNotation); }

// ------------------------------------------------------------ the target window

WNDPROC g_edit_proc = nullptr;
int g_sentinels = 0;

LRESULT CALLBACK TargetEditProc(HWND edit, UINT msg, WPARAM wp, LPARAM lp) {
  const char* name = msg == WM_KEYDOWN      ? "KEYDOWN"
                     : msg == WM_KEYUP      ? "KEYUP"
                     : msg == WM_SYSKEYDOWN ? "SYSKEYDOWN"
                     : msg == WM_SYSKEYUP   ? "SYSKEYUP"
                     : msg == WM_CHAR       ? "CHAR"
                                            : nullptr;
  if (name) {
    char line[64];
    snprintf(line, sizeof line, "KEY %s %u caps=%d", name, static_cast<unsigned>(wp),
             GetKeyState(VK_CAPITAL) & 1);
    Say(line);
  }
  if (msg == WM_KEYDOWN && wp == VK_F24) {
    char title[64];
    snprintf(title, sizeof title, "Keys Target %d", ++g_sentinels);
    SetWindowTextA(GetParent(edit), title);
    return 0;
  }
  return CallWindowProcA(g_edit_proc, edit, msg, wp, lp);
}

// The edit control of a probe window gets the focus whenever its window is activated.
LRESULT CALLBACK HolderProc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SETFOCUS:
      if (HWND edit = FindWindowExA(window, nullptr, "EDIT", nullptr)) SetFocus(edit);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(window, msg, wp, lp);
}

HWND CreateHolder(const char* cls, const char* title, int x) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = HolderProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = cls;
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, cls, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, 40, 400, 300,
                                nullptr, nullptr, wc.hInstance, nullptr);
  CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL, 0, 0, 380,
                  260, window, nullptr, wc.hInstance, nullptr);
  SetForegroundWindow(window);
  SetFocus(FindWindowExA(window, nullptr, "EDIT", nullptr));
  return window;
}

int RunTarget() {
  HWND window = CreateHolder(kTargetClass, "Keys Target 0", 20);
  HWND edit = FindWindowExA(window, nullptr, "EDIT", nullptr);
  g_edit_proc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(TargetEditProc)));
  Say("READY");
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}

// ------------------------------------------------------------ the typist

class PrintingSink : public NotifySink {
 public:
  void StatusLine(const std::string& text) override { Say("STATUS " + text); }
  int Box(const std::string&, const std::string& text, unsigned style) override {
    Say("BOX " + text);
    return DefaultBoxAnswer(style);
  }
  void Balloon(const std::string&, const std::string&, unsigned, BalloonIcon) override {}
};

void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

std::string WindowText(HWND window) {
  char text[4096] = {};
  SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                      SMTO_ABORTIFHUNG, 5000, nullptr);
  return text;
}

int Sentinels(HWND target) {
  char title[64] = {};
  GetWindowTextA(target, title, sizeof title);
  return atoi(title + strlen("Keys Target "));
}

// Waits, bounded, until the window is in front (and pumps our own windows meanwhile).
bool BringToFront(HWND window) {
  for (int i = 0; i < 100; ++i) {
    if (GetForegroundWindow() == window) return true;
    SetForegroundWindow(window);
    Pump();
    Sleep(30);
  }
  return false;
}

// Input is processed in order: once the F24 pressed after the record has arrived,
// every key of the record has too.
bool WaitForTypedKeys(HWND target) {
  const int before = Sentinels(target);
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = VK_F24;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof(INPUT));
  for (int i = 0; i < 500; ++i) {
    if (Sentinels(target) > before) return true;
    Pump();
    Sleep(10);
  }
  return false;
}

void Dispatch(const std::string& record) {
  char text[2048] = {};
  memcpy(text, record.data(), record.size() < 2047 ? record.size() : 2047);
  DispatchBlock(1, text, static_cast<int>(strlen(text)));
}

const char* CapsState() { return Win32Keyboard().CapsLockOn() ? "CAPS 1" : "CAPS 0"; }

int RunTypist(int argc, char** argv) {
  HWND target = FindWindowA(kTargetClass, nullptr);
  if (!target) {
    Say("NO TARGET");
    return 2;
  }
  HWND target_edit = FindWindowExA(target, nullptr, "EDIT", nullptr);
  static PrintingSink sink;
  SetNotifySink(&sink);
  PortTable[1].active = 1;
  read_mode_global = 0;
  WireRecordRoad();
  WireKeystrokes();
  if (!StartKeystrokeThread()) {
    Say("INSTALL failed");
    return 2;
  }
  // Wine's display driver sets the lock keys to the X server's state when it starts in a
  // process: start it before any key is pressed, not in the middle of a record.
  DestroyWindow(CreateWindowExA(0, "STATIC", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr));
  HWND own = nullptr;
  for (int i = 2; i < argc; ++i) {
    const std::string step = argv[i];
    const std::string arg = step.find(':') == std::string::npos ? "" : step.substr(step.find(':') + 1);
    if (step.rfind("set:", 0) == 0) {
      int caps = 1, keys = 1, delay = 0, handler = 0;
      sscanf(arg.c_str(), "%d,%d,%d,%d", &caps, &keys, &delay, &handler);
      g_program_settings.check_caps = caps;
      g_program_settings.check_keys = keys;
      g_program_settings.in_char_delay = delay;
      g_program_settings.keyb_handler = handler;
      Say("SET");
    } else if (step.rfind("caps:", 0) == 0) {
      BringToFront(target);
      if (Win32Keyboard().CapsLockOn() != (arg == "1")) {
        Win32Keyboard().KeyDown(VK_CAPITAL, 0);
        Win32Keyboard().KeyUp(VK_CAPITAL, 0);
        WaitForTypedKeys(target);
      }
      Say(CapsState());
    } else if (step.rfind("type:", 0) == 0) {
      SendMessageA(target_edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
      if (!BringToFront(target)) Say("FRONT failed");
      Dispatch(probekit::Unescape(arg));
      if (!WaitForTypedKeys(target)) Say("SENTINEL missing");
      Say("TEXT " + Escape(WindowText(target_edit)));
      Say(CapsState());
    } else if (step.rfind("own:", 0) == 0) {
      SendMessageA(target_edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
      if (!own) {
        own = CreateHolder(kOwnClass, "Keys Target 0", 440);
        g_edit_proc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(FindWindowExA(own, nullptr, "EDIT", nullptr), GWLP_WNDPROC,
                              reinterpret_cast<LONG_PTR>(TargetEditProc)));
      }
      HWND own_edit = FindWindowExA(own, nullptr, "EDIT", nullptr);
      SendMessageA(own_edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
      if (!BringToFront(own)) Say("FRONT failed");
      Dispatch(probekit::Unescape(arg));
      if (!WaitForTypedKeys(own)) Say("SENTINEL missing");
      Say("OWN " + Escape(WindowText(own_edit)));
      Say("TEXT " + Escape(WindowText(target_edit)));
    } else if (step == "shell") {
      Say(EnsureScriptShell() ? "SHELL 1" : "SHELL 0");
    } else {
      Say("UNKNOWN " + step);
    }
  }
  ReleaseKeystrokeChannel();
  exit_flag = 1;
  if (g_objects.key_rts_event) SetEvent(g_objects.key_rts_event);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "target") == 0) return RunTarget();
  if (argc >= 2 && strcmp(argv[1], "type") == 0) return RunTypist(argc, argv);
  Say("usage: keysprobe target | type <step>...");
  return 2;
}

// ddehost: the DDE server of serimux in a program of its own, with the hidden main
// window that publishes hand-offs (WM_COMMAND 1003), for the DDE behaviour that
// depends on records: the steps hand records over the way the dispatch does, from
// a thread of their own, while the main thread serves DDE.
//
//   ddehost.exe <step>...
// Before the steps the port list holds COM5, COM6 and the keyboard device KBD1,
// all marked open, and the server is started: READY.
//   record:N:TEXT        the dispatch's DDE branch for slot N     RECORD N
//   replace:0|1          REPLCRWTHTAB
//   client:APP:TOPIC:CMD DDE client mode on, with its settings
//   busy                 BUSY <dde_busy>
//   gate:PATH  sleep:MS
// After the last step: DONE, and the program ends.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/wiring_win32.h"
#include "core/app_win32.h"
#include "core/globals.h"
#include "core/notify.h"
#include "outputs/dde_win32.h"
#include "pipeline/placeholders.h"
#include "serial/portlist.h"
#include "serial/porttable.h"
#include "store/settings.h"
#include "ui/mainwindow_win32.h"

#include "probekit/probekit.h"

namespace {

using probekit::Say;
using probekit::Unescape;

void RunSteps(std::vector<std::string> steps, DWORD main_thread) {
  for (const std::string& step : steps) {
    const std::string kind = step.substr(0, step.find(':'));
    if (kind == "record") {
      auto f = probekit::Split(step, ':', 3);
      const int slot = atoi(f[1].c_str());
      const std::string text = Unescape(f[2]);
      // What DispatchBlock does for a record of a slot delivered over DDE.
      DdeNoteRawRecord(slot, text.c_str());
      ++PortTable[slot].record_counter;
      PortTable[slot].dde.publishing = 1;
      DdePublishRecord(slot, text.c_str());
      Say("RECORD " + f[1]);
    } else if (kind == "replace") {
      g_program_settings.replace_crlf_with_tab = atoi(step.c_str() + 8);
    } else if (kind == "client") {
      auto f = probekit::Split(step, ':', 4);
      g_program_settings.dde_client_enabled = 1;
      g_program_settings.dde_client_application = f[1];
      g_program_settings.dde_client_topic = f.size() > 2 ? f[2] : "";
      g_program_settings.dde_client_command = f.size() > 3 ? f[3] : "";
    } else if (kind == "busy") {
      // The main thread publishes asynchronously: wait for its turn to come.
      for (int i = 0; i < 200 && dde_busy.load(); ++i) Sleep(10);
      Say("BUSY " + std::to_string(dde_busy.load()));
    } else if (kind == "gate") {
      const std::string path = step.substr(5);
      while (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(20);
    } else if (kind == "sleep") {
      Sleep(static_cast<DWORD>(atoi(step.c_str() + 6)));
    } else {
      Say("unknown step " + step);
    }
  }
  Say("DONE");
  PostThreadMessageA(main_thread, WM_QUIT, 0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  ConfigureNotifyFromEnvironment();
  g_app.instance = GetModuleHandleA(nullptr);
  ClearPortTable();
  ClearPortList();
  AddPortListEntry("COM5", "scale", "COM5", nullptr);
  AddPortListEntry("COM6", "gauge", "COM6", nullptr);
  KeyboardDevice keyboard;
  keyboard.raw_name = "\\\\?\\HID#VID_0001";
  keyboard.description = "barcode scanner";
  SetKeyboardDevices({keyboard});
  AddPortListEntry("KBD1", keyboard.description.c_str(), keyboard.raw_name.c_str(), &keyboard);
  for (int slot : {5, 6, 257}) PortTable[slot].active = 1;

  RegisterMainWindowClass(g_app.instance, nullptr);
  if (!CreateMainWindow(g_app.instance)) {
    Say("no main window");
    return 1;
  }
  // Wired as serimux wires its DDE server: requests act on the ports, records are
  // handed to the main thread, and the window's end ends the loop.
  WireMainThreadNotices();
  WireClientRequests();
  SetMainWindowDestroyedHook([] { PostQuitMessage(0); });
  DdeServerStart();
  Say("READY");

  std::vector<std::string> steps(argv + 1, argv + argc);
  std::thread worker(RunSteps, steps, GetCurrentThreadId());
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  worker.join();
  DdeServerStop();
  return 0;
}

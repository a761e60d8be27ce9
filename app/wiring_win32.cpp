#include "app/wiring_win32.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "commands/commands_win32.h"
#include "core/globals.h"
#include "core/notify.h"
#include "core/pump_win32.h"
#include "core/workers_win32.h"
#include "errors/crash_win32.h"
#include "errors/errorlist.h"
#include "kbdcapture/capture_win32.h"
#include "mqtt/network_win32.h"
#include "mqtt/settings.h"
#include "outputs/automation.h"
#include "outputs/automation_win32.h"
#include "outputs/dde.h"
#include "outputs/dde_win32.h"
#include "outputs/keys.h"
#include "outputs/keys_win32.h"
#include "pipeline/dispatch.h"
#include "pipeline/filters.h"
#include "serial/portevents.h"
#include "serial/serial_win32.h"
#include "ui/about_win32.h"
#include "ui/dialogs_win32.h"
#include "ui/mainwindow_win32.h"
#include "ui/notify_win32.h"
#include "ui/terminal_win32.h"

void WireNotifications() { SetNotifySink(&DesktopNotifySink()); }

void WireCrashHandler() {
  CrashHooks hooks;
  hooks.pulse_stop_event = PulseStopEvent;
  hooks.remove_tray_icon = RemoveTrayIcon;
  SetCrashHooks(hooks);
  SetShowTerminalHook([] {
    if (!closing.load()) PostMessageA(MainWindow(), WM_COMMAND, kCmdShowTerminal, 0);
  });
  SetMessagePumpHook(PumpPendingMessages);
}

void WireMainWindow(std::function<void()> exit, std::function<void()> destroyed) {
  // The devices' raw input arrives at the main window.
  SetCaptureWindow(MainWindow());
  SetExitHandler(std::move(exit));
  SetMainWindowDestroyedHook(std::move(destroyed));
  // An exit asked for inside a nested pump comes back once the pump has ended.
  SetDeferredExitHook([] {
    if (HWND main = MainWindow()) PostMessageA(main, WM_COMMAND, kCmdExit, 0);
  });
}

// The delivering threads reach the main thread only by posting; the records for
// serimuxsrv do not go through it at all.
void WireMainThreadNotices() {
  // Records for serimuxsrv go from the delivering thread straight to the link's own
  // thread, at the end of each read: a post per read would wake the main thread for
  // every read of every port. Without a link nobody would take them, so none wait.
  if (AutomationLinked()) {
    SetDeliveredRecordNotifier([](int slot) {
      std::string record;
      while (TakeDeliveredRecord(slot, record)) FireDataEvent(slot, record);
      return true;
    });
  }
  SetDdeHandOffPoster([](int slot) {
    HWND main = MainWindow();
    return main && PostMessageA(main, WM_COMMAND, kCmdDdePublish + static_cast<WPARAM>(slot) * 65536,
                                static_cast<LPARAM>(slot)) != FALSE;
  });
  SetGoodReadBeep([] { MessageBeep(MB_ICONASTERISK); });
}

void WireKeystrokes() {
  SetKeyboardSeam(&Win32Keyboard());
  SetKeystrokeDelivery(DeliverKeystrokes);
}

// Readers report from their own threads and reach the main thread by posting.
void WirePortEvents() {
  // Opens and closes asked for by DDE or automation clients run on the main thread.
  SetUiThreadRunner(CallOnMainThread);
  SetPortOpenedHook([](int slot) {
    DdeAddSlotTopic(slot);
    SMXLoadSlotCommands(slot);
  });
  SetPortEndedHook([](int slot) { PostMessageA(MainWindow(), kMsgPortEnded, slot, 0); });
  SetPortViewHook(TerminalShowPortState);
  // The real-time data clients of serimuxsrv show every port's state.
  SetPortStateHook(TellPortState);
  SetPortOpenFailedHook([](int) { ClearTrayBalloon(); });
  // Detection and device changes may have re-keyed the filter rows of a device.
  SetPortListChangedHook([] {
    LoadFilterSettings();
    LoadPrefixSuffix();
    TerminalPortListChanged();
  });
}

void WireClientRequests() {
  DdeActions dde = DdePortActions();
  // The one way out, as the tray's Exit: every thread ends before the database closes.
  dde.unload = [] { PostMessageA(MainWindow(), WM_COMMAND, kCmdExit, 0); };
  SetDdeActions(std::move(dde));
  SetManualCommandRunner([](int position) { ExecuteManualCommand(0, position); });

  AutomationActions automation = AutomationPortActions();
  automation.saved_command_names = [] {
    std::vector<std::string> names;
    for (const ManualCommandRecord& m : ManualCommandsSnapshot()) names.push_back(m.name);
    return names;
  };
  automation.run_saved_command = [](int position) { ExecuteManualCommand(0, position); };
  automation.network_setting = GetMqttSettingByName;
  automation.set_network_setting = [](const std::string& name, const std::string& value) {
    Result done = SetMqttSettingByName(name, value);
    if (done) NetworkSettingsChanged();
    return done;
  };
  SetAutomationActions(std::move(automation));
}

void WireCommandsAndCapture() {
  SetPortClosingHook(SMXRemoveSlotCommands);
  SetCommandMenuHook(TerminalCommandsChanged);
  SetParallelControlHooks({IsTerminalWindowOpen, [](int n) { FlashActivityIndicator(n, 50); },
                           [] { ShowAboutWindow(nullptr); }});
  // The program's own keystrokes are never taken for a device's, and while a dialog is
  // open the keys go to it.
  SetCaptureMonitoring(PauseCapture, ResumeCapture);
  SetDialogOpenQuery(TerminalDialogOpen);
}

void WireNetworkOutput(const std::string& database_path) {
  SetMqttSecretCodec(MachineSecretCodec());
  StartNetworkOutput(database_path);
}

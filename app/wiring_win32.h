// How serimux is wired, the Win32 half: the hooks that reach the windows, the main
// thread and the device commands. Called by the start-up (app/startup_win32.cpp) at the
// moments it names; the test programs that drive a part of serimux wire it the same way.
#pragma once
#include <functional>
#include <string>

// Boxes, balloons and status lines go to the desktop.
void WireNotifications();

// The crash handler stops the readers, removes the tray icon, brings the terminal up
// for the error list and pumps the main thread's messages while a box of it waits.
void WireCrashHandler();

// Once the main window exists: it receives the keyboard devices' raw input; its way
// out, exit, runs the shutdown, and destroyed ends the message loop.
void WireMainWindow(std::function<void()> exit, std::function<void()> destroyed);

// What the delivering threads ask of the main thread (the records for the automation
// server, the DDE hand-off) and the good-read beep.
void WireMainThreadNotices();

// The keystroke channel types through the system's keyboard, on the keystroke thread.
void WireKeystrokes();

// The port's life as the terminal, DDE, the device commands and the filters see it.
void WirePortEvents();

// What DDE and automation clients' requests do: port operations, [UNLOADSMX], the
// saved manual commands.
void WireClientRequests();

// The device commands' port-close hook and menu, the parallel-control thread's work,
// and keyboard capture's pauses while serimux types or a dialog is open.
void WireCommandsAndCapture();

// The network output: the stored password's protection and its thread, with the outbox
// beside the configuration database.
void WireNetworkOutput(const std::string& database_path);

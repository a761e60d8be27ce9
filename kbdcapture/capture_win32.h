// Capture of keyboard-interface devices: each captured device's keys, told apart by raw
// input, become records of its slot (257..354) and go to the dispatch like a port's.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>

#include "kbdcapture/keyframing.h"

// Private message of the keyboard input window: the device of slot (wParam) was quiet for
// its quiet time. Posted by the device's worker, handled on the input thread.
constexpr UINT kMsgCaptureQuiet = WM_USER + 66;  // 1090

// The main window: the devices' arrivals and removals (WM_INPUT_DEVICE_CHANGE) are posted
// to it, to be handled there. The keys themselves are read on a thread of capture's own.
void SetCaptureWindow(HWND window);
// Starts capturing the keyboard device of slot; false when the slot names no listed
// device (nothing is captured then).
bool CaptureKeyboard(int slot);
// Ends it: its worker has ended when this returns (or is told to end and left behind
// after a bounded wait); nothing is posted for the slot afterwards.
void ReleaseKeyboard(int slot);
void ReleaseAllKeyboards();
bool IsKeyboardCaptured(int slot);
int CapturedKeyboardCount();

// WM_INPUT of the input thread: 1 when the key came from a captured device (it is framed),
// 0 otherwise.
int ProcessRawInput(HRAWINPUT input);
// A key from a device: framed when its device is captured (1), else 0. hooked: the hook
// library holds the key-down and waits for its verdict.
int TakeKey(const CapturedKey& key, bool hooked);
// WM_INPUT_DEVICE_CHANGE. A captured device that went away ends its capture, its row and
// port-open row kept; when it comes back (or a remembered one comes), it is captured
// again. A new keyboard device gets a row.
void OnKeyboardDeviceChange(bool arrived, uintptr_t device);
// Message 1090, on the input thread.
void OnCaptureQuiet(int slot);
// WM_COPYDATA of the main window: true when it carried a test program's fake keyboard
// event (kbdcapture/fakedevices_win32.h), which then goes the way a device's input goes.
bool OnFakeKeyboardData(const COPYDATASTRUCT* data);

// While the program types keystrokes itself, or a dialog of the terminal is open,
// no key is taken.
void PauseCapture();
void ResumeCapture();
// Whether one of the terminal's dialogs is open (the windows are a floor above: app/
// installs the question); keys then go to the dialog.
void SetDialogOpenQuery(std::function<bool()> query);

// SMXHookDLL is loaded at start when capture is on, and freed (its hook removed) at exit
// after every capture ended.
void StartCaptureLibrary();
void EndCaptureLibrary();

// The capture switch of the terminal menu: stores KYBOARDFILTER, says so in the status
// log, and when switched on with nothing captured, looks for the devices again.
void SetCaptureEnabled(bool on);

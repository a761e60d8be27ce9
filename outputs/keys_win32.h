// The keystroke channel on Windows: the keyboard seam over SendInput, the scripting
// shell and keyboard layouts, and the keystroke thread that types the records.
#pragma once
#include "outputs/keys.h"

// The seam that types through the system.
KeyboardSeam& Win32Keyboard();

// Starts the keystroke thread, which types each record handed to it through
// "KEY_RTS_Evnt" (created here when start-up has not) while the reader that handed it
// waits. false when the thread could not be started (GetLastError tells why); records
// are then typed on the reader's own thread.
bool StartKeystrokeThread();

// The channel's delivery (SetKeystrokeDelivery): hands the record to the keystroke
// thread and waits until it is typed.
void DeliverKeystrokes(int slot, const char* text, int length);

// Shutdown: no further record is typed, the scripting shell is released.
void ReleaseKeystrokeChannel();

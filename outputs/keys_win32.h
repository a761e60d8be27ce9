// The keystroke channel on Windows: the keyboard seam over SendInput, the scripting
// shell and keyboard layouts, and the keystroke thread that types the records.
#pragma once
#include "outputs/keys.h"

// The seam that types through the system.
KeyboardSeam& Win32Keyboard();

// Installs the Win32 keyboard as the channel's seam and the dispatch's keystroke
// delivery, and starts the keystroke thread, which types each record handed to it
// through "KEY_RTS_Evnt" (created here when start-up has not) while the reader that
// handed it waits. false when the thread could not be started (GetLastError tells
// why); records are then typed on the reader's own thread.
bool InstallKeystrokeChannel();

// Main window destruction: no further record is typed, the scripting shell is released.
void ReleaseKeystrokeChannel();

// The terminal menu: its check marks, texts and enabled items follow the settings, and
// its commands change them.
#pragma once
#include <windows.h>

// Brings every item of the menu in line with the current settings.
void UpdateTerminalMenu(HMENU menu);
// Runs a terminal menu command; false for an id that is not one.
bool HandleTerminalMenuCommand(int id);
// Each item of a menu as the user would see it, into the trace whenever it changed: a
// menu is part of what the trace says the program showed.
void TraceMenuItems(HMENU menu);

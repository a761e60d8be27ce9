// The port settings dialog of one slot, opened from its row on the port pages.
#pragma once
#include <windows.h>

// Modal; returns once the user closed it. Saving an open port closes it, saves and
// opens it again with the new settings.
void OpenPortSettingsDialog(HWND owner, int slot);

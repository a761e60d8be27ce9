// Export and import of the configuration from the terminal menu, with the common file
// dialogs.
#pragma once
#include <windows.h>

void ExportSettingsDialog(HWND owner);
void ImportSettingsDialog(HWND owner);

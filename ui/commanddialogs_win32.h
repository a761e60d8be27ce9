// The command wizard, the command editor and the synchronized-commands dialog of the
// terminal menu, each modal over owner.
#pragma once
#include <windows.h>

void OpenCommandWizard(HWND owner);
// Every automatic and synchronized command waits while the editor is open, however
// it is left (OK, Close, or a failure that ends it).
void OpenCommandEditor(HWND owner);
void OpenSyncCommandsDialog(HWND owner);

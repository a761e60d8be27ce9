// The send-text dialog (terminal menu 249): one text to an open port, once.
#pragma once
#include <windows.h>

// Modal. With no open port the user is told so and nothing opens.
void OpenSendTextDialog(HWND owner);

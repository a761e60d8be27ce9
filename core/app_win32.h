// State of the terminal program's process that the Win32 parts share.
#pragma once
#include <windows.h>

#include "core/cmdline.h"

struct App {
  HINSTANCE instance = nullptr;
  HMODULE bmps = nullptr;
  HMODULE splash = nullptr;
  HICON icon = nullptr;
  CommandLineSwitches switches;
};
extern App g_app;

#include "ui/help_win32.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "core/globals.h"
#include "core/messages.h"
#include "core/notify.h"

void OpenHelpTopic(const char* topic) {
  const std::string file = g_paths.install + "manual.chm";
  if (GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
    ShowBox(kHelpCaption, ("The help file cannot be found:\n" + file).c_str(),
            kBoxOk | kBoxIconInfo);
    return;
  }
  ShellExecuteA(nullptr, "open", "hh.exe", topic, g_paths.install.c_str(), SW_SHOWNORMAL);
}

#include "ui/help_win32.h"

#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/globals.h"
#include "core/handle_win32.h"
#include "core/messages.h"
#include "core/notify.h"
#include "core/platform_win32.h"
#include "core/workers_win32.h"
#include "ui/helptopics.h"

namespace {

// How long the viewer may take to show its window before its caption is left alone.
constexpr DWORD kViewerWindowWaitMs = 10000;
constexpr const char* kViewerClass = "HH Parent";

struct ViewerSearch {
  DWORD process = 0;
  HWND found = nullptr;
};

BOOL CALLBACK FindViewerWindow(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<ViewerSearch*>(param);
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  char name[32] = {};
  GetClassNameA(hwnd, name, sizeof name);
  // The viewer's frame, not a box the viewer shows instead (a file it cannot read).
  if (process != search->process || !IsWindowVisible(hwnd) || strcmp(name, kViewerClass) != 0)
    return TRUE;
  search->found = hwnd;
  return FALSE;
}

// Names the page in the caption of the viewer's window once it is shown. The viewer is
// another process: the caption goes as a wide string, which needs no conversion there.
void NameThePage(HANDLE process, const std::string& caption, const std::string& what) {
  ViewerSearch search;
  search.process = GetProcessId(process);
  // Looked for from the start and often: a viewer closed at once by its user must not be
  // taken for one that never showed.
  for (DWORD waited = 0; waited < kViewerWindowWaitMs; waited += 20) {
    EnumWindows(FindViewerWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found) break;
    if (WaitForSingleObject(process, 20) == WAIT_OBJECT_0) break;  // the viewer gave up
  }
  if (!search.found) {
    StatusLog(("Help: the viewer could not show " + what).c_str());
    return;
  }
  std::wstring wide(caption.size() + 1, L'\0');
  const int n = MultiByteToWideChar(CP_ACP, 0, caption.c_str(), -1, &wide[0],
                                    static_cast<int>(wide.size()));
  if (n > 0) SetWindowTextW(search.found, wide.c_str());
}

}  // namespace

void OpenHelpTopic(const char* topic) {
  const std::string file = g_paths.install + "manual.chm";
  if (GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
    ShowBox(kHelpCaption, ("The help file cannot be found:\n" + file).c_str(),
            kBoxOk | kBoxIconInfo);
    return;
  }
  SHELLEXECUTEINFOA run = {};
  run.cbSize = sizeof run;
  run.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  run.lpVerb = "open";
  run.lpFile = "hh.exe";
  run.lpParameters = topic;
  run.lpDirectory = g_paths.install.c_str();
  run.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExA(&run)) {
    const std::string text = "The help viewer (hh.exe) could not be started: " +
                             SystemErrorText(GetLastError()) + "\n" + file;
    ShowBox(kHelpCaption, text.c_str(), kBoxOk | kBoxIconError);
    return;
  }
  if (!run.hProcess) return;
  auto viewer = std::make_shared<UniqueHandle>(run.hProcess);
  const std::string caption = HelpViewerCaption(topic);
  const std::string what = std::string(topic) + " (" + file + ")";
  StartWorker("help viewer",
              [viewer, caption, what] { NameThePage(viewer->get(), caption, what); });
}

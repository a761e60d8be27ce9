#include <windows.h>
#include <shellapi.h>

#include <string>

#include "core/handle_win32.h"
#include "core/messages.h"
#include "core/notify.h"
#include "core/platform_win32.h"
#include "errors/errorlist.h"
#include "errors/showerrors_win32.h"

namespace {
constexpr const char* kPageFileName = "SerimuxErrorList.html";
}  // namespace

// The page opens in the user's own browser: the embedded Internet Explorer object is
// gone from current Windows.
std::string ShowErrorList() {
  MarkErrorListOpened();
  const std::string page = BuildErrorListPage();
  char temp[MAX_PATH] = "";
  if (!GetTempPathA(MAX_PATH, temp)) return std::string();
  const std::string path = std::string(temp) + kPageFileName;
  UniqueHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    ReportError("ShowErrorList", ("Cannot write " + path).c_str(), GetLastError(), 0);
    return std::string();
  }
  DWORD written = 0;
  const BOOL ok = WriteFile(file.get(), page.data(), static_cast<DWORD>(page.size()), &written, nullptr);
  file.reset();
  if (!ok || written != page.size()) {
    ReportError("ShowErrorList", ("Cannot write " + path).c_str(), GetLastError(), 0);
    return std::string();
  }
  if (!IsUnattended()) {
    const INT_PTR opened = reinterpret_cast<INT_PTR>(
        ShellExecuteA(nullptr, "open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // At most 32: no program took the page. Say where it is, so it can be opened by hand.
    if (opened <= 32) {
      const std::string text = "The error list is written to " + path +
                               ", but no program could open it (" +
                               SystemErrorText(static_cast<unsigned long>(GetLastError())) +
                               ").\nOpen it with your web browser.";
      ShowBox(kShowErrorsCaption, text.c_str(), kBoxOk | kBoxIconWarning);
    }
  }
  return path;
}

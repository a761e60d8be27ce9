#include <windows.h>
#include <shellapi.h>

#include <string>

#include "core/handle_win32.h"
#include "core/notify.h"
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
  if (!ok || written != page.size()) return std::string();
  if (!IsUnattended())
    ShellExecuteA(nullptr, "open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return path;
}

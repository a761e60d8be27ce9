/*
 * Win32 versions of the platform queries: well-known folders, the install folder read from the
 * registry with the program's own folder as fallback, system error text, file and folder tests,
 * and the per-user Run entry that starts the program with Windows. Folder results end in a
 * separator unless they are empty, which is how failures show.
 */
#include "core/platform_win32.h"

#include <windows.h>
#include <shlobj.h>

#include "core/app_win32.h"
#include "core/globals.h"
#include "core/handle_win32.h"
#include "core/text.h"

App g_app;

namespace {
std::string WithSlash(std::string s) {
  // An empty string stays empty, so a failed lookup is not turned into a root-relative "\\".
  if (!s.empty() && s.back() != '\\' && s.back() != '/') s += '\\';
  return s;
}

constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
}  // namespace

std::string CommonAppDataFolder() {
  char path[MAX_PATH] = {};
  if (SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path)))
    return WithSlash(path);
  return "";
}

std::string ProgramFolder() {
  char path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s(path, n);
  size_t slash = s.find_last_of("\\/");
  // Keeps the trailing separator of the program file's folder; with no separator in the path the
  // result is empty.
  return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

std::string SystemFolder() {
  char path[MAX_PATH] = {};
  UINT n = GetSystemDirectoryA(path, MAX_PATH);
  return WithSlash(std::string(path, n));
}

std::string ReadInstallFolder(const char* key) {
  std::string sub = std::string("Software\\Velmora\\") + key;
  char value[1024] = {};
  // One byte short of the buffer, so the zero-filled last byte always ends the string.
  DWORD size = sizeof value - 1;
  std::string folder;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, sub.c_str(), "InstallPath", RRF_RT_REG_SZ, nullptr, value,
                   &size) == ERROR_SUCCESS)
    folder = TrimText(value);
  // A missing, blank or non-existent registered folder falls back to the program's own folder.
  if (folder.empty() || !FolderExists(folder)) folder = ProgramFolder();
  return WithSlash(folder);
}

std::string SystemErrorText(unsigned long code) {
  UniqueLocalMem<char*> text;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<LPSTR>(text.Put()), 0, nullptr);
  // Put cleared the pointer before the call, so a failed FormatMessage leaves it null and the
  // result is empty.
  std::string s = text ? text.get() : "";
  text.reset();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

bool FileExists(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool SetStartWithWindows(bool on) {
  UniqueRegKey key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Put(),
                      nullptr) != ERROR_SUCCESS)
    return false;
  LONG rc;
  if (on) {
    char exe[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    // The quoted path keeps spaces in it intact, and MINIMIZE is the word ParseCommandLine matches
    // to set minimize.
    std::string value = std::string("\"") + exe + "\" MINIMIZE";
    rc = RegSetValueExA(key.get(), kProductName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1));
  } else {
    rc = RegDeleteValueA(key.get(), kProductName);
    // Turning off a start entry that was never there still counts as success.
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  }
  key.reset();
  return rc == ERROR_SUCCESS;
}

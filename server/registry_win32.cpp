// The registration switches: the class keys from ServerRegistryEntries under the
// machine's or the user's classes root, and the embedded type library.
#include "server/registry_win32.h"

#include <string>

#include "server/comobject_win32.h"
#include "server/registration.h"
#include "server/serimuxrtd_i.h"
#include "server/serimuxsrv_i.h"

// Exported by oleaut32 since Vista but missing from mingw-w64's oleauto.h.
extern "C" {
HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* lib, OLECHAR* path, OLECHAR* help_dir);
HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID libid, WORD major, WORD minor, LCID lcid,
                                        SYSKIND syskind);
}

namespace {

std::wstring Widen(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &w[0], n);
  return w;
}

std::string Narrow(const wchar_t* wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, &s[0], n, nullptr, nullptr);
  return s;
}

bool InterfaceRegistered(const char* iid) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, Widen(std::string("Interface\\") + iid).c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

HKEY ClassesRoot(bool per_user) { return per_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

std::wstring ClassesKey(const std::string& key) { return L"Software\\Classes\\" + Widen(key); }

bool ServerPath(std::wstring* path) {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  path->assign(buffer, n);
  return true;
}

// The library that describes an interface, as its Interface key names it; "" when the
// interface is not registered.
std::string InterfaceTypeLib(const char* iid) {
  const std::wstring key = Widen(std::string("Interface\\") + iid + "\\TypeLib");
  wchar_t value[64] = {};
  DWORD size = sizeof value - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
    return InterfaceRegistered(iid) ? "?" : "";
  return Narrow(value);
}

// Excel's real-time data interfaces are marshaled with the library that describes them.
// Where Excel is installed its own library does, and it is left alone; elsewhere ours
// (TYPELIB 2) is registered for them, and only ours is ever removed.
bool RtdLibraryIsOurs(const char* iid) {
  const std::string lib = InterfaceTypeLib(iid);
  return lib.empty() || _stricmp(lib.c_str(), kRtdLibId) == 0;
}

HRESULT RegisterRtdLibrary(const std::wstring& server_path, bool per_user) {
  if (!RtdLibraryIsOurs(kRtdServerIid) || !RtdLibraryIsOurs(kRtdUpdateEventIid)) return S_OK;
  std::wstring path = server_path + L"\\2";
  ComPtr<ITypeLib> lib;
  const HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, lib.Put());
  if (FAILED(hr)) return hr;
  return per_user ? RegisterTypeLibForUser(lib.get(), &path[0], nullptr) : RegisterTypeLib(lib.get(), &path[0], nullptr);
}

}  // namespace

HRESULT RegisterServer(bool per_user) {
  std::wstring path;
  if (!ServerPath(&path)) return HRESULT_FROM_WIN32(GetLastError());
  for (const RegistryEntry& e : ServerRegistryEntries(Narrow(path.c_str()))) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(ClassesRoot(per_user), ClassesKey(e.key).c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS && e.has_value) {
      const std::wstring value = Widen(e.value);
      rc = RegSetValueExW(key, e.name.empty() ? nullptr : Widen(e.name).c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    if (key) RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  }
  ComPtr<ITypeLib> lib;
  HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, lib.Put());
  if (FAILED(hr)) return hr;
  hr = per_user ? RegisterTypeLibForUser(lib.get(), &path[0], nullptr) : RegisterTypeLib(lib.get(), &path[0], nullptr);
  if (FAILED(hr)) return hr;
  return RegisterRtdLibrary(path, per_user);
}

HRESULT UnregisterServer(bool per_user) {
  HRESULT result = S_OK;
  for (const std::string& k : ServerRegistryRemovals()) {
    const LONG rc = RegDeleteTreeW(ClassesRoot(per_user), ClassesKey(k).c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) result = HRESULT_FROM_WIN32(rc);
  }
  // The library is described for 32-bit Windows; that is the key it was registered under.
  const HRESULT hr = per_user ? UnRegisterTypeLibForUser(LIBID_Serimux, 1, 0, 0x409, SYS_WIN32)
                              : UnRegisterTypeLib(LIBID_Serimux, 1, 0, 0x409, SYS_WIN32);
  if (FAILED(hr) && hr != TYPE_E_REGISTRYACCESS && hr != TYPE_E_LIBNOTREGISTERED && SUCCEEDED(result))
    result = hr;
  // The real-time data library, where it is ours that describes Excel's interfaces.
  if (!InterfaceTypeLib(kRtdServerIid).empty() && RtdLibraryIsOurs(kRtdServerIid)) {
    const HRESULT rtd = per_user ? UnRegisterTypeLibForUser(LIBID_SerimuxRtd, 1, 0, 0, SYS_WIN32)
                                 : UnRegisterTypeLib(LIBID_SerimuxRtd, 1, 0, 0, SYS_WIN32);
    if (FAILED(rtd) && rtd != TYPE_E_REGISTRYACCESS && rtd != TYPE_E_LIBNOTREGISTERED && SUCCEEDED(result))
      result = rtd;
  }
  return result;
}

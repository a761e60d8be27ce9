#include "server/comobject_win32.h"
#include "server/serimuxsrv_i.h"

namespace {
LONG g_locks = 0;
void (*g_on_idle)() = nullptr;
}  // namespace

LONG ServerLock() { return InterlockedIncrement(&g_locks); }

LONG ServerUnlock() {
  const LONG left = InterlockedDecrement(&g_locks);
  if (left == 0 && g_on_idle) g_on_idle();
  return left;
}

LONG ServerLockCount() { return InterlockedCompareExchange(&g_locks, 0, 0); }

void SetServerIdleHandler(void (*on_idle)()) { g_on_idle = on_idle; }

HRESULT LoadServerTypeLib(ITypeLib** lib) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n > 0 && n < MAX_PATH && SUCCEEDED(LoadTypeLibEx(path, REGKIND_NONE, lib))) return S_OK;
  return LoadRegTypeLib(LIBID_Serimux, 1, 0, 0x409, lib);
}

/*
 * Keeps the server-wide activity count that every RefCounted reference and LockServer move,
 * calling the idle handler whenever it falls to zero, and supplies shared COM helpers: spotting a
 * dead peer, fetching the global interface table and loading the type library.
 */
#include "server/comobject_win32.h"
#include "server/serimuxsrv_i.h"

namespace {
LONG g_locks = 0;
void (*g_on_idle)() = nullptr;
}  // namespace

LONG ServerLock() { return InterlockedIncrement(&g_locks); }

LONG ServerUnlock() {
  const LONG left = InterlockedDecrement(&g_locks);
  // The handler runs on whichever thread made the releasing call, again each time the count
  // returns to zero.
  if (left == 0 && g_on_idle) g_on_idle();
  return left;
}

// Stores 0 only where the count is already 0, so this reads it atomically without changing it.
LONG ServerLockCount() { return InterlockedCompareExchange(&g_locks, 0, 0); }

void SetServerIdleHandler(void (*on_idle)()) { g_on_idle = on_idle; }

bool PeerIsGone(HRESULT hr) {
  switch (hr) {
    case HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE):
    case HRESULT_FROM_WIN32(RPC_S_CALL_FAILED):
    case HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE):
    case RPC_E_DISCONNECTED:
    case RPC_E_SERVER_DIED:
    case RPC_E_SERVER_DIED_DNE:
    case CO_E_OBJNOTCONNECTED:
      return true;
    default:
      return false;
  }
}

IGlobalInterfaceTable* GlobalInterfaceTable() {
  IGlobalInterfaceTable* table = nullptr;
  CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                   reinterpret_cast<void**>(&table));
  return table;
}

HRESULT LoadServerTypeLib(ITypeLib** lib) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // n equal to MAX_PATH means a truncated path, so the registered library is used instead.
  if (n > 0 && n < MAX_PATH && SUCCEEDED(LoadTypeLibEx(path, REGKIND_NONE, lib))) return S_OK;
  return LoadRegTypeLib(LIBID_Serimux, 1, 0, 0x409, lib);
}

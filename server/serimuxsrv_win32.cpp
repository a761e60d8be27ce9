// serimuxsrv: the out-of-process automation server. It holds the one shared
// CComInterface object that serimux and the automation clients meet on, answers the
// registration switches, and ends a few seconds after its last client has gone.
#include <windows.h>

#include <cstdio>

#include "server/cominterface_win32.h"
#include "server/registration.h"
#include "server/registry_win32.h"
#include "server/rtdserver_win32.h"
#include "server/serimuxrtd_i.h"

namespace {

// Quiet time after the last release before the server ends; a new activation in
// that time keeps it running.
constexpr DWORD kIdleWaitMs = 5000;
// Lets COM finish calls that were on their way when the class object was revoked.
constexpr DWORD kRevokeWaitMs = 1000;

CComInterface* g_object = nullptr;  // the singleton, alive for the whole run

// The factories are static; their references are not activity, only LockServer is.
// Every activation of the automation object, from any process, gets the same object;
// every activation of the real-time data server a new one.
class ServerFactory final : public IClassFactory {
 public:
  explicit ServerFactory(bool rtd) : rtd_(rtd) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return rtd_ ? CreateRtdServer(iid, out) : g_object->QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) ServerLock();
    else ServerUnlock();
    return S_OK;
  }

 private:
  bool rtd_;
};

// The executable server module: the registration switches, the class object and
// the shutdown monitor that ends the message loop once the server is idle.
class CSERIMUXModule {
 public:
  HRESULT Main(ServerSwitch action) {
    switch (action) {
      case ServerSwitch::kRegServer: return RegisterServer(false);
      case ServerSwitch::kUnregServer: return UnregisterServer(false);
      case ServerSwitch::kRegServerPerUser: return RegisterServer(true);
      case ServerSwitch::kUnregServerPerUser: return UnregisterServer(true);
      case ServerSwitch::kRun: break;
    }
    return Run();
  }

 private:
  HRESULT Run() {
    main_thread_ = GetCurrentThreadId();
    idle_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!idle_event_) return HRESULT_FROM_WIN32(GetLastError());
    g_object = new CComInterface();
    SetServerIdleHandler(OnIdle);

    // Both classes in this one process: Excel may start it before serimux does.
    DWORD cookie = 0, rtd_cookie = 0;
    HRESULT hr = CoRegisterClassObject(CLSID_CComInterface, &factory_, CLSCTX_LOCAL_SERVER,
                                       REGCLS_MULTIPLEUSE, &cookie);
    if (FAILED(hr)) return hr;
    hr = CoRegisterClassObject(CLSID_SerimuxRtd, &rtd_factory_, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                               &rtd_cookie);
    if (FAILED(hr)) {
      CoRevokeClassObject(cookie);
      return hr;
    }
    HANDLE monitor = CreateThread(nullptr, 0, MonitorShutdown, this, 0, nullptr);
    if (monitor) CloseHandle(monitor);
    // A start whose activation never arrives (the client gave up) counts as a release.
    OnIdle();

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }

    CoRevokeClassObject(cookie);
    CoRevokeClassObject(rtd_cookie);
    Sleep(kRevokeWaitMs);
    g_object->DisconnectSinks();
    EndRtdServers();
    return S_OK;
  }

  // The activity count reached zero (called on whichever thread released last).
  static void OnIdle();

  static DWORD WINAPI MonitorShutdown(void* param) {
    auto* self = static_cast<CSERIMUXModule*>(param);
    for (;;) {
      WaitForSingleObject(self->idle_event_, INFINITE);
      DWORD wait;
      do {
        InterlockedExchange(&self->activity_, 0);
        wait = WaitForSingleObject(self->idle_event_, kIdleWaitMs);
      } while (wait == WAIT_OBJECT_0);
      if (InterlockedCompareExchange(&self->activity_, 0, 0) == 0 && ServerLockCount() == 0) break;
    }
    PostThreadMessageW(self->main_thread_, WM_QUIT, 0, 0);
    return 0;
  }

  ServerFactory factory_{false};
  ServerFactory rtd_factory_{true};
  DWORD main_thread_ = 0;
  HANDLE idle_event_ = nullptr;  // auto-reset: set whenever the activity count reaches zero
  LONG activity_ = 0;
};

CSERIMUXModule g_module;

void CSERIMUXModule::OnIdle() {
  InterlockedExchange(&g_module.activity_, 1);
  SetEvent(g_module.idle_event_);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(init)) {
    // Whoever started us (the setup program, a script, COM) sees the code; a console
    // that started us sees why.
    fprintf(stderr, "serimuxsrv: COM could not be initialised (0x%08lX).\n", static_cast<unsigned long>(init));
    return 1;
  }
  const HRESULT hr = g_module.Main(ParseServerSwitch(GetCommandLineA()));
  CoUninitialize();
  return static_cast<int>(hr);
}

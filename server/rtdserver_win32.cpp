#include "server/rtdserver_win32.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "server/comobject_win32.h"
#include "server/rtdtopics.h"
#include "server/serimuxrtd_i.h"

namespace {

// The newest of every port, shared by every client's server object.
RtdPorts g_ports;

// How long ServerTerminate waits for the client's notifier; a call stuck in a client that
// hangs is left to finish alone.
constexpr DWORD kNotifierEndWaitMs = 2000;

// Tells one client that new values wait (UpdateNotify), from a thread of its own: the
// call goes into the client's apartment, and a client that is busy or hangs must hold up
// neither serimuxsrv's main thread (where serimux's records arrive) nor other clients.
// At most one notice is outstanding per client: the next is due only after it has
// fetched the values (RefreshData).
class Notifier {
 public:
  static std::shared_ptr<Notifier> Start(IRTDUpdateEvent* callback) {
    IGlobalInterfaceTable* table = GlobalInterfaceTable();
    if (!table) return nullptr;
    auto n = std::shared_ptr<Notifier>(new Notifier);
    const HRESULT hr = table->RegisterInterfaceInGlobal(callback, IID_IRTDUpdateEvent, &n->cookie_);
    table->Release();
    if (FAILED(hr) || !n->wake_ || !n->stop_ || !n->ended_) return nullptr;
    auto* held = new std::shared_ptr<Notifier>(n);
    HANDLE thread = CreateThread(nullptr, 0, Run, held, 0, nullptr);
    if (!thread) {
      delete held;
      n->Revoke();
      return nullptr;
    }
    CloseHandle(thread);
    return n;
  }
  ~Notifier() {
    for (HANDLE h : {wake_, stop_, ended_})
      if (h) CloseHandle(h);
  }

  void Notify() { SetEvent(wake_); }
  // Ends the thread, waiting a little for a call in progress.
  void Stop() {
    SetEvent(stop_);
    WaitForSingleObject(ended_, kNotifierEndWaitMs);
  }

 private:
  Notifier()
      : wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        ended_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  void Revoke() {
    if (IGlobalInterfaceTable* table = GlobalInterfaceTable()) {
      table->RevokeInterfaceFromGlobal(cookie_);
      table->Release();
    }
  }

  static DWORD WINAPI Run(void* param) {
    std::unique_ptr<std::shared_ptr<Notifier>> held(static_cast<std::shared_ptr<Notifier>*>(param));
    Notifier& self = **held;
    if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
      IRTDUpdateEvent* callback = nullptr;
      if (IGlobalInterfaceTable* table = GlobalInterfaceTable()) {
        table->GetInterfaceFromGlobal(self.cookie_, IID_IRTDUpdateEvent, reinterpret_cast<void**>(&callback));
        table->Release();
      }
      const HANDLE waits[] = {self.stop_, self.wake_};
      while (callback && WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        // A client that has gone is told nothing more; COM lets go of its server object.
        if (PeerIsGone(callback->UpdateNotify())) break;
      }
      if (callback) callback->Release();
      self.Revoke();
      CoUninitialize();
    }
    SetEvent(self.ended_);
    return 0;
  }

  HANDLE wake_;
  HANDLE stop_;
  HANDLE ended_;
  DWORD cookie_ = 0;
};

HRESULT LoadRtdTypeLib(ITypeLib** lib) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n > 0 && n + 2 < MAX_PATH) {
    std::wstring second(path, n);
    second += L"\\2";  // TYPELIB 2 of serimuxsrv.exe
    if (SUCCEEDED(LoadTypeLibEx(second.c_str(), REGKIND_NONE, lib))) return S_OK;
  }
  return LoadRegTypeLib(LIBID_SerimuxRtd, 1, 0, 0, lib);
}

HRESULT ToVariant(const RtdValue& value, VARIANT* out) {
  VariantInit(out);
  switch (value.kind) {
    case RtdValue::Kind::kNumber:
      out->vt = VT_R8;
      out->dblVal = value.number;
      return S_OK;
    case RtdValue::Kind::kTime:
      out->vt = VT_DATE;
      out->date = value.number;
      return S_OK;
    case RtdValue::Kind::kText:
      break;
  }
  out->bstrVal = SysAllocStringLen(value.text.data(), static_cast<UINT>(value.text.size()));
  if (!out->bstrVal) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  return S_OK;
}

// The topic's strings, each as text (Excel passes BSTRs; a number is taken as its text).
std::vector<std::wstring> TopicStrings(SAFEARRAY* strings) {
  std::vector<std::wstring> texts;
  LONG low = 0, high = -1;
  if (!strings || SafeArrayGetDim(strings) != 1 || FAILED(SafeArrayGetLBound(strings, 1, &low)) ||
      FAILED(SafeArrayGetUBound(strings, 1, &high)))
    return texts;
  VARTYPE type = VT_EMPTY;
  SafeArrayGetVartype(strings, &type);
  for (LONG i = low; i <= high; ++i) {
    VARIANT v;
    VariantInit(&v);
    if (type == VT_BSTR) {
      BSTR s = nullptr;
      if (SUCCEEDED(SafeArrayGetElement(strings, &i, &s))) {
        v.vt = VT_BSTR;
        v.bstrVal = s;
      }
    } else if (type == VT_VARIANT) {
      SafeArrayGetElement(strings, &i, &v);
    }
    if (v.vt != VT_BSTR) VariantChangeType(&v, &v, 0, VT_BSTR);
    texts.push_back(v.vt == VT_BSTR && v.bstrVal ? std::wstring(v.bstrVal, SysStringLen(v.bstrVal)) : std::wstring());
    VariantClear(&v);
  }
  return texts;
}

class CRtdServer;
std::vector<CRtdServer*> g_servers;  // the live ones, main thread only

class CRtdServer final : public RefCounted<IRtdServer> {
 public:
  CRtdServer() { g_servers.push_back(this); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IRtdServer)) {
      *out = static_cast<IRtdServer*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

  // IDispatch, through the type library's description of IRtdServer.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    const HRESULT hr = LoadTypeInfo();
    if (FAILED(hr)) return hr;
    type_info_->AddRef();
    *info = type_info_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    const HRESULT hr = LoadTypeInfo();
    return FAILED(hr) ? hr : type_info_->GetIDsOfNames(names, count, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excep, UINT* arg_error) override {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    const HRESULT hr = LoadTypeInfo();
    if (FAILED(hr)) return hr;
    return type_info_->Invoke(static_cast<IRtdServer*>(this), id, flags, params, result, excep, arg_error);
  }

  // IRtdServer
  HRESULT STDMETHODCALLTYPE ServerStart(IRTDUpdateEvent* callback, LONG* result) override {
    if (!callback || !result) return E_POINTER;
    *result = 0;
    if (notifier_) notifier_->Stop();
    notifier_ = Notifier::Start(callback);
    if (!notifier_) return E_FAIL;
    *result = 1;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE ConnectData(LONG id, SAFEARRAY** strings, VARIANT_BOOL* get_new_values,
                                        VARIANT* value) override {
    if (!value) return E_POINTER;
    RtdTopic topic = ParseRtdTopic(TopicStrings(strings ? *strings : nullptr));
    const RtdValue now = g_ports.ValueOf(topic);
    topics_.Connect(id, std::move(topic));
    // The value goes back now; Excel need not keep the one it saved with the workbook.
    if (get_new_values) *get_new_values = VARIANT_TRUE;
    return ToVariant(now, value);
  }

  HRESULT STDMETHODCALLTYPE RefreshData(LONG* count, SAFEARRAY** values) override {
    if (!count || !values) return E_POINTER;
    *values = nullptr;
    const std::vector<std::pair<long, RtdValue>> due = topics_.TakeDue(g_ports);
    // Two rows: the topic ids, then their values; one column per topic.
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {static_cast<ULONG>(due.size()), 0}};
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
    if (!array) return E_OUTOFMEMORY;
    for (size_t i = 0; i < due.size(); ++i) {
      VARIANT id, v;
      VariantInit(&id);
      id.vt = VT_I4;
      id.lVal = due[i].first;
      LONG at[2] = {0, static_cast<LONG>(i)};
      HRESULT hr = SafeArrayPutElement(array, at, &id);
      if (SUCCEEDED(hr)) hr = ToVariant(due[i].second, &v);
      at[0] = 1;
      if (SUCCEEDED(hr)) hr = SafeArrayPutElement(array, at, &v);
      VariantClear(&v);
      if (FAILED(hr)) {
        SafeArrayDestroy(array);
        return hr;
      }
    }
    *count = static_cast<LONG>(due.size());
    *values = array;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE DisconnectData(LONG id) override {
    topics_.Disconnect(id);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Heartbeat(LONG* result) override {
    if (!result) return E_POINTER;
    *result = 1;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE ServerTerminate() override {
    End();
    topics_ = RtdTopicTable();
    return S_OK;
  }

  // Something of slot (0: of every port) changed: the client is told when a topic of
  // it becomes due and nothing was due before.
  void Changed(int slot) {
    if (topics_.Changed(slot) && notifier_) notifier_->Notify();
  }

  void End() {
    if (notifier_) std::exchange(notifier_, nullptr)->Stop();
  }

 protected:
  void FinalRelease() override {
    End();
    g_servers.erase(std::remove(g_servers.begin(), g_servers.end(), this), g_servers.end());
    delete this;
  }

 private:
  HRESULT LoadTypeInfo() {
    if (type_info_) return S_OK;
    ComPtr<ITypeLib> lib;
    HRESULT hr = LoadRtdTypeLib(lib.Put());
    if (FAILED(hr)) return hr;
    ComPtr<ITypeInfo> dispatch;
    hr = lib->GetTypeInfoOfGuid(IID_IRtdServer, dispatch.Put());
    if (FAILED(hr)) return hr;
    // A dual interface is described twice; ITypeInfo::Invoke calls the vtable through
    // the TKIND_INTERFACE half.
    HREFTYPE vtable_ref = 0;
    hr = dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtable_ref);
    ComPtr<ITypeInfo> vtable;
    if (SUCCEEDED(hr)) hr = dispatch->GetRefTypeInfo(vtable_ref, vtable.Put());
    if (FAILED(hr)) return hr;
    type_info_ = vtable;
    return S_OK;
  }

  RtdTopicTable topics_;
  std::shared_ptr<Notifier> notifier_;
  ComPtr<ITypeInfo> type_info_;
};

void ChangedForAll(int slot) {
  // By index: telling a client may not re-enter, but a copy costs nothing here.
  const std::vector<CRtdServer*> servers = g_servers;
  for (CRtdServer* s : servers) s->Changed(slot);
}

double LocalNow() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return OleDate(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
}

}  // namespace

void RtdRecord(int slot, BSTR text) {
  g_ports.Record(slot, text ? std::wstring(text, SysStringLen(text)) : std::wstring(), LocalNow());
  ChangedForAll(slot);
}

void RtdPortState(int slot, int32_t state) {
  g_ports.State(slot, state);
  ChangedForAll(slot);
}

void RtdLinked(bool linked) {
  if (linked == g_ports.linked()) return;
  // A serimux that starts (again) starts its counts and states afresh.
  if (linked) g_ports = RtdPorts();
  g_ports.Linked(linked);
  ChangedForAll(0);
}

HRESULT CreateRtdServer(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* server = new CRtdServer();
  server->AddRef();
  const HRESULT hr = server->QueryInterface(iid, out);
  server->Release();
  return hr;
}

void EndRtdServers() {
  for (CRtdServer* s : g_servers) s->End();
}

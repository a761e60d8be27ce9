#include "outputs/automation_win32.h"

#include <ole2.h>
#include <olectl.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/handle_win32.h"
#include "core/messages.h"
#include "core/notify.h"
#include "core/platform_win32.h"
#include "core/workers_win32.h"
#include "errors/errorlist.h"
#include "outputs/automation.h"
#include "outputs/losses.h"
#include "serial/porttable.h"
#include "serial/serial_win32.h"
#include "server/comobject_win32.h"
#include "server/serimuxsrv_i.h"

std::atomic<bool> com_error_reports_shown{true};

namespace {

// Set by connect and cleared by disconnect on the main thread; the pusher takes its own
// reference under g_object_mutex for each call.
std::mutex g_object_mutex;
ComPtr<IComInterface> g_object;
CEventSink g_sink;
DWORD g_sink_cookie = 0;
bool g_uninitialize_due = false;

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &w[0], n);
  return w;
}

std::string Ansi(BSTR text) {
  const int length = text ? static_cast<int>(SysStringLen(text)) : 0;
  if (length == 0) return std::string();
  const int n = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, text, length, &s[0], n, nullptr, nullptr);
  return s;
}

BSTR AllocBstr(const std::string& text) {
  const std::wstring w = Wide(text);
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

HRESULT EventsPoint(IUnknown* object, IConnectionPoint** point) {
  ComPtr<IConnectionPointContainer> container;
  HRESULT hr = object->QueryInterface(IID_IConnectionPointContainer,
                                      reinterpret_cast<void**>(container.Put()));
  if (FAILED(hr)) return hr;
  return container->FindConnectionPoint(DIID_Events, point);
}

}  // namespace

// The real port operations, on the session's handle while the port is open.
AutomationActions AutomationPortActions() {
  AutomationActions actions;
  actions.line_function = [](int slot, int function) {
    WithPortHandle(slot, [function](HANDLE port) {
      return EscapeCommFunction(port, static_cast<DWORD>(function)) != FALSE;
    });
  };
  actions.modem_status = [](int slot, uint32_t& status) {
    return WithPortHandle(slot, [&status](HANDLE port) {
      DWORD bits = 0;
      if (!GetCommModemStatus(port, &bits)) return false;
      status = bits;
      return true;
    });
  };
  actions.comm_errors = [](int slot, uint32_t& errors) {
    return WithPortHandle(slot, [&errors](HANDLE port) {
      DWORD mask = 0;
      if (!ClearCommError(port, &mask, nullptr)) return false;
      errors = mask;
      return true;
    });
  };
  return actions;
}

namespace {

// The server's object by its ProgID (which starts serimuxsrv when it does not run).
HRESULT CreateServerObject(ComPtr<IComInterface>& object) {
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(L"SERIMUX.ComInterface", &clsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IComInterface,
                          reinterpret_cast<void**>(object.Put()));
  return hr;
}

// One advise serves both handlers: the sink dispatches DataReceived and Reserved1 itself.
HRESULT AdviseSink(IComInterface* object, DWORD& cookie) {
  ComPtr<IConnectionPoint> point;
  HRESULT hr = EventsPoint(object, point.Put());
  if (SUCCEEDED(hr)) hr = point->Advise(&g_sink, &cookie);
  return hr;
}

// A call failed because the server process is gone (killed, crashed, ended).
bool ServerGone(HRESULT hr) {
  switch (static_cast<unsigned long>(hr)) {
    case 0x80010108:  // RPC_E_DISCONNECTED
    case 0x80010007:  // RPC_E_SERVER_DIED
    case 0x80010012:  // RPC_E_SERVER_DIED_DNE
    case 0x800706BA:  // RPC_S_SERVER_UNAVAILABLE
    case 0x800706BE:  // RPC_S_CALL_FAILED
    case 0x800706BF:  // RPC_S_CALL_FAILED_DNE
    case 0x800401FD:  // CO_E_OBJNOTCONNECTED
      return true;
    default:
      return false;
  }
}

constexpr DWORD kRelinkIntervalMs = 3000;

// Records go to the server from a thread of their own: the server calls every client's
// event handler before it answers, and a client that stops taking its events must hold
// up only this queue, never the main thread, the DDE hand-off or a reader. When the
// queue is full the newest record is not passed on; each episode of losses is told
// with its count, here and in the server's queues of its clients.
constexpr size_t kPushQueueLimit = 1024;
constexpr size_t kBatchLimit = 256;  // records in one call to the server
constexpr DWORD kPusherEndWaitMs = 2000;

class RecordPusher {
 public:
  void Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return;
    // Made once and kept: the pusher is never destroyed.
    if (!wake_) wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!wake_) return;
    stop_ = false;
    ended_.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!ended_) return;
    HANDLE ended = ended_.get();
    if (!StartWorker("automation push", [this, ended] {
          Run();
          SetEvent(ended);
        }))
      ended_.reset();
  }
  bool Running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_ && !stop_;
  }
  // Any thread. The link's thread is woken only when the queue was empty: until it has
  // found it empty again it takes what comes without waiting.
  void Push(int slot, const std::string& text) {
    std::string told;
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!ended_ || stop_) return;
      if (queue_.size() >= kPushQueueLimit) {
        told = queue_losses_.Lost();
      } else {
        told = queue_losses_.Passed();
        wake = queue_.empty();
        queue_.push_back({slot, text, kNoState});
      }
    }
    if (!told.empty()) ReportRuntimeError(told.c_str());
    if (wake) SetEvent(wake_);
  }
  // A port's state for the server's real-time data clients; a state that did not change
  // is not sent again. States are few: they pass a full queue.
  void PushState(int slot, int32_t state) {
    if (slot < 0 || slot >= kSlotCount) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (states_[slot] == state) return;
      states_[slot] = state;
      if (!ended_ || stop_) return;
      queue_.push_back({slot, std::string(), state});
    }
    SetEvent(wake_);
  }
  // Ends the thread (bounded: a call stuck in a hung server is left behind).
  void Stop() {
    HANDLE ended;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      queue_.clear();
      ended = ended_.get();
    }
    if (wake_) SetEvent(wake_);
    if (ended && WaitForSingleObject(ended, kPusherEndWaitMs) == WAIT_OBJECT_0) {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_.reset();
    }
    std::vector<std::string> lines = EndLossEpisodes();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (LossEpisodes* losses : {&queue_losses_, &client_losses_}) {
        const std::string line = losses->End();
        if (!line.empty()) lines.push_back(line);
      }
    }
    for (const std::string& line : lines) StatusLog(line.c_str());
  }

 private:
  void Run() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (;;) {
      // What waits goes in one call: the records up to the next state (in order), or
      // that state alone.
      std::vector<Item> records;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_ && queue_.empty()) {
          lock.unlock();
          WaitForSingleObject(wake_, INFINITE);
          lock.lock();
        }
        if (stop_) break;
        do {
          records.push_back(std::move(queue_.front()));
          queue_.pop_front();
        } while (records.front().state == kNoState && records.size() < kBatchLimit && !queue_.empty() &&
                 queue_.front().state == kNoState);
      }
      const Item& record = records.front();
      ComPtr<IComInterface> object;
      {
        std::lock_guard<std::mutex> lock(g_object_mutex);
        object = g_object;
      }
      if (!object) continue;
      // While the server is gone, a record is the occasion to look for it again (at
      // most every few seconds): the new link carries this record and the next ones.
      if (lost_) {
        const DWORD now = GetTickCount();
        if (now - last_relink_ < kRelinkIntervalMs || !Relink(object)) continue;
        // A new server knows no state: every port that is not closed is told again.
        std::vector<std::pair<int, int32_t>> states;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          for (int slot = 0; slot < kSlotCount; ++slot)
            if (states_[slot] != kPortStateClosed) states.emplace_back(slot, states_[slot]);
        }
        for (const auto& s : states) object->Reserved3(s.first, s.second);
      }
      if (record.state != kNoState) {
        const HRESULT told = object->Reserved3(record.slot, record.state);
        if (ServerGone(told) && !lost_) Lost();
        continue;
      }
      const HRESULT sent = Send(object.get(), records);
      if (SUCCEEDED(sent)) {
        // The server says how many records its clients missed (their queue full).
        std::string told;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          const int missed = ClientsThatMissed(static_cast<int32_t>(sent));
          told = missed ? client_losses_.Lost(static_cast<unsigned long>(missed)) : client_losses_.Passed();
        }
        if (!told.empty()) ReportRuntimeError(told.c_str());
      }
      if (ServerGone(sent) && !lost_) Lost();
    }
    CoUninitialize();
  }

  void Lost() {
    lost_ = true;
    last_relink_ = GetTickCount();
    StatusLog("The automation server (serimuxsrv) has gone away: records do not reach "
              "automation clients until it is back.");
  }

  // A record, or (state not kNoState) a port's state.
  static constexpr int32_t kNoState = -1;
  struct Item {
    int slot = 0;
    std::string text;
    int32_t state = kNoState;
  };

  // The records in one call (Reserved4): under Wine every call to the server costs
  // several round trips through wineserver, a batch no more than one record.
  static HRESULT Send(IComInterface* object, const std::vector<Item>& records) {
    try {
      const ULONG n = static_cast<ULONG>(records.size());
      SAFEARRAY* ports = SafeArrayCreateVector(VT_I4, 0, n);
      SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 0, n);
      HRESULT hr = ports && texts ? S_OK : E_OUTOFMEMORY;
      LONG* port_data = nullptr;
      BSTR* text_data = nullptr;
      if (SUCCEEDED(hr)) hr = SafeArrayAccessData(ports, reinterpret_cast<void**>(&port_data));
      if (SUCCEEDED(hr)) {
        hr = SafeArrayAccessData(texts, reinterpret_cast<void**>(&text_data));
        if (SUCCEEDED(hr)) {
          for (ULONG i = 0; i < n && SUCCEEDED(hr); ++i) {
            port_data[i] = records[i].slot;
            text_data[i] = AllocBstr(records[i].text);  // the array frees it
            if (!text_data[i]) hr = E_OUTOFMEMORY;
          }
          SafeArrayUnaccessData(texts);
        }
        SafeArrayUnaccessData(ports);
      }
      if (SUCCEEDED(hr)) hr = object->Reserved4(ports, texts);
      if (ports) SafeArrayDestroy(ports);
      if (texts) SafeArrayDestroy(texts);
      return hr;
    } catch (...) {
      return E_FAIL;
    }
  }

  // A new object of a server that runs again (started by a client, or by this call),
  // with the sink advised on it; object becomes the new one.
  bool Relink(ComPtr<IComInterface>& object) {
    last_relink_ = GetTickCount();
    ComPtr<IComInterface> fresh;
    DWORD cookie = 0;
    if (FAILED(CreateServerObject(fresh)) || FAILED(AdviseSink(fresh.get(), cookie))) return false;
    {
      std::lock_guard<std::mutex> lock(g_object_mutex);
      g_object = fresh;
      g_sink_cookie = cookie;
    }
    object = fresh;
    lost_ = false;
    StatusLog("The automation server (serimuxsrv) is back: records reach automation clients again.");
    return true;
  }

  std::mutex mutex_;
  // Auto-reset; set when a record or state comes to an empty queue, or at the stop. An
  // event rather than the runtime's condition variable: records come from every reader
  // thread at once, and a storm of opens and closes once hung with a reader inside the
  // condition variable's signal while this thread waited inside its wait.
  HANDLE wake_ = nullptr;
  std::deque<Item> queue_;
  int32_t states_[kSlotCount] = {};  // as last told; all kPortStateClosed (0) at start
  bool lost_ = false;  // the server went away; pusher thread only
  DWORD last_relink_ = 0;
  bool stop_ = false;
  UniqueHandle ended_;
  LossEpisodes queue_losses_{"serimux's queue to the automation server"};
  LossEpisodes client_losses_{"the automation server's queue of a client"};
};
// Never destroyed: a pusher left behind in a call to a hung server must not outlive its
// object at the program's end.
RecordPusher& g_pusher = *new RecordPusher;

void ConnectFailed() {
  {
    std::lock_guard<std::mutex> lock(g_object_mutex);
    g_object.Reset();
  }
  ShowBox(kAutomationFailedCaption, kAutomationFailedText, kBoxSystemModal | kBoxIconError | kBoxOk);
}

}  // namespace

// ------------------------------------------------------------ CEventSink

HRESULT CEventSink::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID_Events)) {
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG CEventSink::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
ULONG CEventSink::Release() { return static_cast<ULONG>(InterlockedDecrement(&refs_)); }
HRESULT CEventSink::GetTypeInfoCount(UINT* count) {
  if (count) *count = 0;
  return S_OK;
}
HRESULT CEventSink::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}
// Only the name that tells the server this is serimux's own sink: clients' requests come
// here alone.
HRESULT CEventSink::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids || count != 1 || !names[0]) return E_INVALIDARG;
  if (lstrcmpW(names[0], kRequestSinkName) != 0) {
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  ids[0] = kDispidRequestSink;
  return S_OK;
}

HRESULT CEventSink::DataReceived(LONG, BSTR) { return S_OK; }

HRESULT CEventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                           UINT*) {
  if (!params) return E_INVALIDARG;
  const VARIANTARG* a = params->rgvarg;
  if (id == kDispidDataReceived) {
    if (params->cArgs != 2 || a[1].vt != VT_I4 || a[0].vt != VT_BSTR) return DISP_E_BADPARAMCOUNT;
    return DataReceived(a[1].lVal, a[0].bstrVal);
  }
  if (id == kDispidReserved1) {
    if (params->cArgs != 5 || a[4].vt != VT_I4 || a[3].vt != VT_I4 || a[2].vt != VT_BSTR ||
        a[1].vt != (VT_BYREF | VT_BOOL) || a[0].vt != (VT_BYREF | VT_BSTR))
      return DISP_E_BADPARAMCOUNT;
    return HandleServerRequest(a[4].lVal, a[3].lVal, a[2].bstrVal, a[1].pboolVal, a[0].pbstrVal);
  }
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT HandleServerRequest(LONG EventType, LONG ComPort, BSTR EventExtData, VARIANT_BOOL* pVal,
                            BSTR* pBstrVal) {
  try {
    const ServerReply reply = AnswerServerRequest(EventType, ComPort, Ansi(EventExtData));
    if (reply.has_value && pVal) *pVal = reply.value;
    if (reply.has_text && pBstrVal) {
      Bstr answer(AllocBstr(reply.text));
      SysFreeString(*pBstrVal);
      *pBstrVal = answer.release();
    }
  } catch (...) {
    StatusLog(kRequestCaughtText);
  }
  return S_OK;
}

// ------------------------------------------------------------ the link

bool ConnectAutomation() {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  g_uninitialize_due = init == S_OK || init == S_FALSE;
  // The one call of the process: the server must be able to impersonate us.
  const HRESULT security =
      CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  char security_line[64];
  snprintf(security_line, sizeof security_line, "CoInitializeSecurity 0x%08lX",
           static_cast<unsigned long>(security));
  TraceEvent("AUTOMATION", security_line);
  try {
    HRESULT hr = CreateServerObject(g_object);
    if (FAILED(hr)) {
      // The class alone still takes the records; no sink, so client requests go unserved.
      hr = CoCreateInstance(CLSID_CComInterface, nullptr, CLSCTX_ALL, IID_IComInterface,
                            reinterpret_cast<void**>(g_object.Put()));
      if (FAILED(hr)) {
        ConnectFailed();
        return false;
      }
      g_pusher.Start();
      return true;
    }
    hr = AdviseSink(g_object.get(), g_sink_cookie);
    if (FAILED(hr)) {
      g_sink_cookie = 0;
      ConnectFailed();
      return false;
    }
    g_pusher.Start();
    return true;
  } catch (...) {
    ConnectFailed();
    return false;
  }
}

void DisconnectAutomation() {
  g_pusher.Stop();
  if (g_object && g_sink_cookie) {
    ComPtr<IConnectionPoint> point;
    if (SUCCEEDED(EventsPoint(g_object.get(), point.Put()))) point->Unadvise(g_sink_cookie);
  }
  g_sink_cookie = 0;
  {
    std::lock_guard<std::mutex> lock(g_object_mutex);
    g_object.Reset();
  }
  if (g_uninitialize_due) CoUninitialize();
  g_uninitialize_due = false;
}


bool AutomationLinked() { return g_pusher.Running(); }

void FireDataEvent(int slot, const std::string& text) { g_pusher.Push(slot, text); }

void TellPortState(int slot) {
  switch (PortLifeOf(slot)) {
    case PortLife::kOpen: return g_pusher.PushState(slot, kPortStateOpen);
    case PortLife::kDeviceGone: return g_pusher.PushState(slot, kPortStateDeviceGone);
    case PortLife::kClosed: return g_pusher.PushState(slot, kPortStateClosed);
  }
}

// ------------------------------------------------------------ late-bound routines

namespace {
std::mutex g_late_lock;
std::vector<VARIANT> g_parameters;  // IDispatch order
std::string g_last_object;          // ProgID of the last object created
std::string g_last_member;

void ClearParameters() {
  std::lock_guard<std::mutex> lock(g_late_lock);
  for (VARIANT& v : g_parameters) VariantClear(&v);
  g_parameters.clear();
}

std::string SystemMessage(HRESULT code) { return SystemErrorText(static_cast<DWORD>(code)); }
}  // namespace

void AddInvokeParameter(const VARIANT& value) {
  std::lock_guard<std::mutex> lock(g_late_lock);
  if (g_parameters.size() >= kMaxInvokeParameters) return;
  VARIANT copy;
  VariantInit(&copy);
  VariantCopy(&copy, const_cast<VARIANT*>(&value));
  g_parameters.push_back(copy);
}

void ReportComError(HRESULT code, const char* text) {
  std::string member, object;
  {
    std::lock_guard<std::mutex> lock(g_late_lock);
    member = g_last_member;
    object = g_last_object;
  }
  char head[64];
  snprintf(head, sizeof head, "COM error code %ld (0x%lX)\n", static_cast<long>(code),
           static_cast<unsigned long>(code));
  // The last member named with the object it was asked of ("SERIMUX.ComInterface.WriteData").
  const std::string last = object.empty() || member.empty() ? object + member : object + "." + member;
  const std::string report = head + std::string(text ? text : "") + "\n" + SystemMessage(code) +
                             "\nmember: " + last;
  if (com_error_reports_shown.load())
    ShowBox(kComErrorReportCaption, report.c_str(), kBoxSystemModal | kBoxIconError | kBoxOk);
}

bool CreateObject(const char* prog_id, LateBoundObject& object) {
  {
    std::lock_guard<std::mutex> lock(g_late_lock);
    g_last_object = prog_id ? prog_id : "";
    g_last_member.clear();
  }
  const std::string name = prog_id ? prog_id : "";
  const std::wstring wide = Wide(name);
  if (wide.empty() && !name.empty()) {
    ReportComError(E_INVALIDARG, "CreateObject Failed! ANSI to Wide conversion failure!");
    return false;
  }
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(wide.c_str(), &clsid);
  if (FAILED(hr)) {
    ReportComError(hr, "CLSIDFromProgID failed!");
    return false;
  }
  IUnknown* unknown = nullptr;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                        reinterpret_cast<void**>(&unknown));
  if (FAILED(hr)) {
    ReportComError(hr, "CoCreateInstance failed!");
    return false;
  }
  IDispatch* dispatch = nullptr;
  hr = unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  if (FAILED(hr)) {
    unknown->Release();
    ReportComError(hr, "QueryInterface::IID_IDispatch  failed!");
    return false;
  }
  object.object = unknown;
  VariantInit(&object.dispatch);
  object.dispatch.vt = VT_DISPATCH;
  object.dispatch.pdispVal = dispatch;
  object.live = true;
  return true;
}

HRESULT InvokeMember(LateBoundObject& object, const char* member, WORD flags, VARIANT* result) {
  {
    std::lock_guard<std::mutex> lock(g_late_lock);
    g_last_member = member ? member : "";
  }
  if (!object.live || object.dispatch.vt != VT_DISPATCH || !object.dispatch.pdispVal) {
    ClearParameters();
    return E_POINTER;
  }
  IDispatch* dispatch = object.dispatch.pdispVal;
  std::wstring name = Wide(member ? member : "");
  LPOLESTR names[] = {&name[0]};
  DISPID id = 0;
  HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) {
    ClearParameters();
    ReportComError(hr, "Unrecognized member name");
    return hr;
  }
  std::vector<VARIANT> parameters;
  {
    std::lock_guard<std::mutex> lock(g_late_lock);
    parameters.swap(g_parameters);
  }
  DISPID put = DISPID_PROPERTYPUT;
  const bool is_put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  DISPPARAMS args = {parameters.data(), is_put ? &put : nullptr, static_cast<UINT>(parameters.size()),
                     is_put ? 1u : 0u};
  OwnedExcepInfo exception;
  UINT bad_argument = 0;
  if (result) VariantInit(result);
  hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &args, result, &exception,
                        &bad_argument);
  for (VARIANT& v : parameters) VariantClear(&v);
  if (FAILED(hr)) {
    // Invoke counts arguments from the last; the caller counts them from the first.
    const unsigned position = static_cast<unsigned>(parameters.size()) - bad_argument;
    char text[128];
    if (hr == DISP_E_PARAMNOTFOUND)
      snprintf(text, sizeof text, "Invoke failed! Argument not found: argument %u", position);
    else if (hr == DISP_E_TYPEMISMATCH)
      snprintf(text, sizeof text, "Invoke failed! Type mismatch: argument %u", position);
    else if (hr == E_INVALIDARG)
      snprintf(text, sizeof text, "Invoke failed! Invalid argument: argument %u", position);
    else
      snprintf(text, sizeof text, "Invoke failed!");
    ReportComError(hr, text);
  }
  return hr;
}

void ReleaseObject(LateBoundObject& object) {
  if (object.dispatch.vt == VT_DISPATCH && object.dispatch.pdispVal) {
    if (FAILED(VariantClear(&object.dispatch)))
      ReportComError(E_FAIL, "Release of objects IDispatch interface failed!");
  }
  VariantInit(&object.dispatch);
  if (object.object) object.object->Release();
  object.object = nullptr;
  object.live = false;
  Sleep(100);
}

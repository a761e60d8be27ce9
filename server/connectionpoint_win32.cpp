#include "server/connectionpoint_win32.h"

#include <olectl.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "server/requestcode.h"

namespace {
// 0x400: the locale events have always been raised with (LOCALE_USER_DEFAULT).
constexpr LCID kEventLocale = 0x400;
// Events a sink may have waiting before it misses new ones.
constexpr size_t kSinkQueueLimit = 1024;
}  // namespace

// The delivery of one sink's events. The sink is handed to the delivery thread through
// the global interface table, which gives that thread a reference it may call.
class SinkChannel {
 public:
  // Null when the sink cannot be handed to another thread or no thread starts.
  static std::shared_ptr<SinkChannel> Open(IDispatch* sink) {
    IGlobalInterfaceTable* table = GlobalInterfaceTable();
    if (!table) return nullptr;
    auto channel = std::shared_ptr<SinkChannel>(new SinkChannel);
    HRESULT hr = table->RegisterInterfaceInGlobal(sink, IID_IDispatch, &channel->cookie_);
    table->Release();
    if (FAILED(hr)) return nullptr;
    auto* held = new std::shared_ptr<SinkChannel>(channel);
    HANDLE thread = CreateThread(nullptr, 0, Deliver, held, 0, nullptr);
    if (!thread) {
      delete held;
      channel->Close();
      return nullptr;
    }
    CloseHandle(thread);
    return channel;
  }

  // False when the sink's queue is full and it misses the event.
  bool Post(DISPID dispid, LONG port, BSTR text) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_ || gone_) return true;
      if (queue_.size() >= kSinkQueueLimit) return false;
      // A null text is sent as null; any other as a copy of its own.
      queue_.push_back({dispid, port, Bstr(SysAllocStringLen(text, text ? SysStringLen(text) : 0)),
                        text != nullptr});
    }
    wake_.notify_one();
    return true;
  }

  // The delivery thread found the sink's client gone and stopped.
  bool Gone() {
    std::lock_guard<std::mutex> lock(mutex_);
    return gone_;
  }

  // No more events; a call in progress (a client that hangs) is left to finish alone.
  void Close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return;
      closed_ = true;
      queue_.clear();
    }
    wake_.notify_one();
    if (IGlobalInterfaceTable* table = GlobalInterfaceTable()) {
      table->RevokeInterfaceFromGlobal(cookie_);
      table->Release();
    }
  }

 private:
  struct Event {
    DISPID dispid;
    LONG port;
    Bstr text;
    bool has_text;
  };

  SinkChannel() = default;

  static DWORD WINAPI Deliver(void* param) {
    std::unique_ptr<std::shared_ptr<SinkChannel>> held(static_cast<std::shared_ptr<SinkChannel>*>(param));
    SinkChannel& self = **held;
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
    IDispatch* sink = nullptr;
    if (IGlobalInterfaceTable* table = GlobalInterfaceTable()) {
      table->GetInterfaceFromGlobal(self.cookie_, IID_IDispatch, reinterpret_cast<void**>(&sink));
      table->Release();
    }
    while (sink) {
      Event e;
      {
        std::unique_lock<std::mutex> lock(self.mutex_);
        self.wake_.wait(lock, [&self] { return self.closed_ || !self.queue_.empty(); });
        if (self.closed_) break;
        e = std::move(self.queue_.front());
        self.queue_.pop_front();
      }
      VARIANTARG args[2];
      VariantInit(&args[0]);
      VariantInit(&args[1]);
      args[0].vt = VT_BSTR;
      args[0].bstrVal = e.has_text ? e.text.get() : nullptr;
      args[1].vt = VT_I4;
      args[1].lVal = e.port;
      DISPPARAMS params = {args, nullptr, 2, 0};
      OwnedExcepInfo info;
      // A client's failure is its own: nobody waits for the answer.
      const HRESULT hr = sink->Invoke(e.dispid, IID_NULL, kEventLocale, DISPATCH_METHOD, &params,
                                      nullptr, &info, nullptr);
      if (PeerIsGone(hr)) {
        // What waits for a client that has gone is dropped; the main thread lets go of
        // the sink at its next event.
        std::lock_guard<std::mutex> lock(self.mutex_);
        self.gone_ = true;
        self.queue_.clear();
        break;
      }
    }
    if (sink) sink->Release();
    CoUninitialize();
    return 0;
  }

  DWORD cookie_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Event> queue_;
  bool closed_ = false;
  bool gone_ = false;
};

ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, REFIID iid)
    : container_(container), iid_(iid) {}

ConnectionPoint::~ConnectionPoint() { DropAll(); }

HRESULT ConnectionPoint::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnectionPoint)) {
    *out = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG ConnectionPoint::AddRef() { return container_->AddRef(); }
ULONG ConnectionPoint::Release() { return container_->Release(); }

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (!out) return E_POINTER;
  container_->AddRef();
  *out = container_;
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  *cookie = 0;
  void* p = nullptr;
  // A script engine's sink may answer only IDispatch for an event dispinterface.
  if (FAILED(sink->QueryInterface(iid_, &p)) &&
      (IsEqualIID(iid_, IID_IPropertyNotifySink) || FAILED(sink->QueryInterface(IID_IDispatch, &p))))
    return CONNECT_E_CANNOTCONNECT;
  // Both interfaces derive from IUnknown; event sinks are called through IDispatch,
  // which the event dispinterface is. Nothing is ever fired on IPropertyNotifySink.
  IDispatch* held = static_cast<IDispatch*>(p);
  size_t at = 0;
  while (at < sinks_.size() && sinks_[at]) ++at;
  if (at == sinks_.size()) sinks_.push_back(held);
  else sinks_[at] = held;
  *cookie = static_cast<DWORD>(at + 1);
  // Its delivery is set up now, while the client waits for this call and so serves the
  // calls that handing its sink to another thread makes; later the client may not. So
  // is the question whether it is serimux's own sink, the one that carries out requests.
  channels_.resize(sinks_.size());
  channels_[at] = SinkChannel::Open(held);
  const bool before = AnyRequestSink();
  request_sinks_.resize(sinks_.size());
  LPOLESTR name = const_cast<LPOLESTR>(kRequestSinkName);
  DISPID id = 0;
  request_sinks_[at] = SUCCEEDED(held->GetIDsOfNames(IID_NULL, &name, 1, kEventLocale, &id)) &&
                       id == kDispidRequestSink;
  TellRequestSinks(before);
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  if (cookie == 0 || cookie > sinks_.size() || !sinks_[cookie - 1]) return CONNECT_E_NOCONNECTION;
  Drop(cookie - 1);
  return S_OK;
}

void ConnectionPoint::Drop(size_t at) {
  const bool before = AnyRequestSink();
  IDispatch* sink = std::exchange(sinks_[at], nullptr);
  if (at < channels_.size() && channels_[at]) std::exchange(channels_[at], nullptr)->Close();
  if (at < request_sinks_.size()) request_sinks_[at] = false;
  sink->Release();
  TellRequestSinks(before);
}

bool ConnectionPoint::AnyRequestSink() const {
  for (size_t i = 0; i < sinks_.size() && i < request_sinks_.size(); ++i)
    if (sinks_[i] && request_sinks_[i]) return true;
  return false;
}

void ConnectionPoint::TellRequestSinks(bool before) {
  const bool now = AnyRequestSink();
  if (now != before && request_sinks_hook_) request_sinks_hook_(now);
}

void ConnectionPoint::SetRequestSinksHook(void (*hook)(bool any)) { request_sinks_hook_ = hook; }

// Nobody enumerates the sinks of this server; IConnectionPoint allows saying so.
HRESULT ConnectionPoint::EnumConnections(IEnumConnections** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

HRESULT ConnectionPoint::Broadcast(DISPID dispid, VARIANTARG* args, UINT count) {
  HRESULT result = S_OK;
  // Only serimux's own sinks, where one said so: a client that stopped answering must not
  // hold up every other client's request.
  const bool only_request_sinks = AnyRequestSink();
  // By index: a sink's handler may re-enter the apartment and advise or unadvise.
  for (size_t i = 0; i < sinks_.size(); ++i) {
    IDispatch* sink = sinks_[i];
    if (!sink) continue;
    if (only_request_sinks && !(i < request_sinks_.size() && request_sinks_[i])) continue;
    sink->AddRef();
    DISPPARAMS params = {args, nullptr, count, 0};
    OwnedExcepInfo info;
    const HRESULT hr = sink->Invoke(dispid, IID_NULL, kEventLocale, DISPATCH_METHOD, &params, nullptr,
                                    &info, nullptr);
    sink->Release();
    if (PeerIsGone(hr)) {
      // The request was not the caller's to fail: serimux's own sink carried it out, or
      // serimux is gone too and the request is one that nobody listens to.
      if (sinks_[i] == sink) Drop(i);
    } else if (FAILED(hr)) {
      result = hr;
      if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
      if (info.bstrSource || info.bstrDescription || info.bstrHelpFile) {
        ICreateErrorInfo* create = nullptr;
        if (SUCCEEDED(CreateErrorInfo(&create))) {
          create->SetGUID(iid_);
          create->SetSource(info.bstrSource);
          create->SetDescription(info.bstrDescription);
          create->SetHelpFile(info.bstrHelpFile);
          create->SetHelpContext(info.dwHelpContext);
          IErrorInfo* error = nullptr;
          if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&error)))) {
            SetErrorInfo(0, error);
            error->Release();
          }
          create->Release();
        }
      }
    }
  }
  return result;
}

int ConnectionPoint::Post(DISPID dispid, LONG port, BSTR text) {
  int missed = 0;
  for (size_t i = 0; i < sinks_.size() && i < channels_.size(); ++i) {
    if (!sinks_[i] || !channels_[i]) continue;
    // serimux's own sink would only ignore its records coming back.
    if (i < request_sinks_.size() && request_sinks_[i]) continue;
    if (channels_[i]->Gone()) Drop(i);
    else if (!channels_[i]->Post(dispid, port, text)) ++missed;
  }
  return missed;
}

void ConnectionPoint::DropAll() {
  for (auto& channel : channels_)
    if (channel) std::exchange(channel, nullptr)->Close();
  for (IDispatch*& sink : sinks_)
    if (sink) std::exchange(sink, nullptr)->Release();
}

#include "server/connectionpoint_win32.h"

#include <olectl.h>

#include <utility>

namespace {
// 0x400: the locale events have always been raised with (LOCALE_USER_DEFAULT).
constexpr LCID kEventLocale = 0x400;
}  // namespace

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
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  if (cookie == 0 || cookie > sinks_.size() || !sinks_[cookie - 1]) return CONNECT_E_NOCONNECTION;
  IDispatch* sink = sinks_[cookie - 1];
  sinks_[cookie - 1] = nullptr;
  sink->Release();
  return S_OK;
}

// Nobody enumerates the sinks of this server; IConnectionPoint allows saying so.
HRESULT ConnectionPoint::EnumConnections(IEnumConnections** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

HRESULT ConnectionPoint::Broadcast(DISPID dispid, VARIANTARG* args, UINT count) {
  HRESULT result = S_OK;
  // By index: a sink's handler may re-enter the apartment and advise or unadvise.
  for (size_t i = 0; i < sinks_.size(); ++i) {
    IDispatch* sink = sinks_[i];
    if (!sink) continue;
    sink->AddRef();
    DISPPARAMS params = {args, nullptr, count, 0};
    EXCEPINFO info = {};
    const HRESULT hr = sink->Invoke(dispid, IID_NULL, kEventLocale, DISPATCH_METHOD, &params, nullptr,
                                    &info, nullptr);
    sink->Release();
    if (FAILED(hr)) {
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
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
  }
  return result;
}

void ConnectionPoint::DropAll() {
  for (IDispatch*& sink : sinks_)
    if (sink) std::exchange(sink, nullptr)->Release();
}

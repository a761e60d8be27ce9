/*
 * Implements the shared automation object. Each IComInterface command is forwarded as a Reserved1
 * event to the sinks advised on Events, and their answers fill the caller's out parameters.
 * Reserved2 and Reserved4 record data with the real-time data server and queue it as DataReceived
 * for each client. IDispatch calls go through type information that is loaded once and cached. The
 * two connection points are members handed out directly or through a snapshot enumerator that
 * keeps the object alive.
 */
#include "server/cominterface_win32.h"

#include <olectl.h>

#include <string>

#include "server/requestcode.h"
#include "server/rtdserver_win32.h"

namespace {

// The enumerator of the two connection points, over a snapshot of them.
class ConnectionPointEnum final : public RefCounted<IEnumConnectionPoints> {
 public:
  // count must not exceed two, the size of points_. The points themselves get no AddRef; the
  // reference on owner_, the object that holds them as members, keeps them valid.
  ConnectionPointEnum(IUnknown* owner, IConnectionPoint* const* points, ULONG count, ULONG at)
      : owner_(owner), count_(count), at_(at) {
    owner_->AddRef();
    for (ULONG i = 0; i < count_; ++i) points_[i] = points[i];
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IEnumConnectionPoints)) {
      *out = static_cast<IEnumConnectionPoints*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG wanted, IConnectionPoint** out, ULONG* fetched) override {
    // fetched may be null only when at most one element is asked for.
    if (!out || (wanted > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    // Each handed-out point gets its own AddRef for the caller to release. Asking for 3 from
    // position 0 yields 2 and S_FALSE.
    for (; n < wanted && at_ < count_; ++n, ++at_) {
      out[n] = points_[at_];
      out[n]->AddRef();
    }
    if (fetched) *fetched = n;
    return n == wanted ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG n) override {
    // Clamps at the end: with 2 points at position 1, Skip(5) moves to 2 and returns S_FALSE.
    const ULONG left = count_ - at_;
    at_ += n < left ? n : left;
    return n <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    at_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** out) override {
    if (!out) return E_POINTER;
    // The copy keeps the current position and takes its own reference on owner_; the AddRef is the
    // reference handed to the caller.
    auto* copy = new ConnectionPointEnum(owner_, points_, count_, at_);
    copy->AddRef();
    *out = copy;
    return S_OK;
  }

 private:
  ~ConnectionPointEnum() override { owner_->Release(); }
  IUnknown* owner_;  // keeps the points alive
  IConnectionPoint* points_[2] = {};
  ULONG count_;
  ULONG at_;
};

}  // namespace

CComInterface::CComInterface()
    : events_(this, DIID_Events), property_notify_(this, IID_IPropertyNotifySink) {
  // serimux's own sink on Events: while one is advised, serimux runs and tells its ports'
  // states; the real-time data server says so.
  events_.SetRequestSinksHook(RtdLinked);
}

HRESULT CComInterface::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // IDispatch maps to the dual IComInterface. Both class-info interfaces answer with the
  // IProvideClassInfo2 pointer, which extends IProvideClassInfo.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
      IsEqualIID(iid, IID_IComInterface))
    *out = static_cast<IComInterface*>(this);
  else if (IsEqualIID(iid, IID_IConnectionPointContainer))
    *out = static_cast<IConnectionPointContainer*>(this);
  else if (IsEqualIID(iid, IID_IProvideClassInfo) || IsEqualIID(iid, IID_IProvideClassInfo2))
    *out = static_cast<IProvideClassInfo2*>(this);
  else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

// ---- IDispatch

HRESULT CComInterface::DispatchTypeInfo() {
  // Both pointers are stored only once every lookup succeeded, so a failed load is retried on the
  // next call.
  if (vtable_info_) return S_OK;
  ComPtr<ITypeLib> lib;
  HRESULT hr = LoadServerTypeLib(lib.Put());
  if (FAILED(hr)) return hr;
  ComPtr<ITypeInfo> dispatch;
  hr = lib->GetTypeInfoOfGuid(IID_IComInterface, dispatch.Put());
  if (FAILED(hr)) return hr;
  // A dual interface is described twice; ITypeInfo::Invoke calls the vtable
  // through the TKIND_INTERFACE half.
  HREFTYPE vtable_ref = 0;
  ComPtr<ITypeInfo> vtable;
  hr = dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtable_ref);
  if (SUCCEEDED(hr)) hr = dispatch->GetRefTypeInfo(vtable_ref, vtable.Put());
  if (FAILED(hr)) return hr;
  dispatch_info_ = dispatch;
  vtable_info_ = vtable;
  return S_OK;
}

HRESULT CComInterface::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT CComInterface::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  // Only one type description exists, at index 0.
  if (index != 0) return DISP_E_BADINDEX;
  const HRESULT hr = DispatchTypeInfo();
  if (FAILED(hr)) return hr;
  dispatch_info_->AddRef();
  *info = dispatch_info_.get();
  return S_OK;
}

HRESULT CComInterface::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  const HRESULT hr = DispatchTypeInfo();
  if (FAILED(hr)) return hr;
  // Names resolve against the vtable description, whose DISPIDs Invoke then dispatches on.
  return vtable_info_->GetIDsOfNames(names, count, ids);
}

HRESULT CComInterface::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO* excep, UINT* arg_error) {
  if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  const HRESULT hr = DispatchTypeInfo();
  if (FAILED(hr)) return hr;
  // ITypeInfo::Invoke unpacks params and calls the matching IComInterface method on this object,
  // so scripted calls land in the methods below.
  return vtable_info_->Invoke(static_cast<IComInterface*>(this), id, flags, params, result, excep,
                              arg_error);
}

// ---- IComInterface

// A request without an answer: the sink gets scratch places for the answers.
HRESULT CComInterface::Request(LONG code, LONG ComPort, BSTR text) {
  // The sink gets a valid empty BSTR it may replace and a false flag; neither answer reaches the
  // caller.
  Bstr scratch(SysAllocString(L""));
  if (!scratch.get()) return E_OUTOFMEMORY;
  VARIANT_BOOL scratch_bool = VARIANT_FALSE;
  return FireReserved1(code, ComPort, text, &scratch_bool, scratch.InOut());
}

// A line query: the sink answers straight into the caller's VARIANT_BOOL.
HRESULT CComInterface::Query(LONG code, LONG ComPort, VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  Bstr scratch(SysAllocString(L""));
  if (!scratch.get()) return E_OUTOFMEMORY;
  // A query sends no text, and any string the sink answers goes to scratch.
  return FireReserved1(code, ComPort, nullptr, pVal, scratch.InOut());
}

HRESULT CComInterface::ExecSavedCommand(BSTR CommandName) {
  return Request(kRequestExecSavedCommand, 0, CommandName);
}
HRESULT CComInterface::COMControl(LONG ComPort, BSTR ControlString) {
  return Request(kRequestComControl, ComPort, ControlString);
}
HRESULT CComInterface::WriteData(LONG ComPort, BSTR ComData) {
  return Request(kRequestWriteData, ComPort, ComData);
}
HRESULT CComInterface::WriteHexData(LONG ComPort, BSTR HexDataString) {
  return Request(kRequestWriteHexData, ComPort, HexDataString);
}

HRESULT CComInterface::Reserved2(LONG ComPort, BSTR ComPortData) {
  // A null ComPortData gives a null copy, so only a failed copy of real text is out of memory. The
  // real-time data server records the text before clients are told.
  const Bstr copy = Bstr::CopyOf(ComPortData);
  if (ComPortData && !copy.get()) return E_OUTOFMEMORY;
  RtdRecord(ComPort, copy.get());
  return FireDataReceived(ComPort, copy.get());
}

HRESULT CComInterface::Reserved4(SAFEARRAY* Ports, SAFEARRAY* Texts) {
  LONG low = 0, high = -1, text_low = 0, text_high = -1;
  VARTYPE port_type = VT_EMPTY, text_type = VT_EMPTY;
  // Both arrays must be one-dimensional, of LONG and BSTR, with equal element counts; their lower
  // bounds may differ.
  if (!Ports || !Texts || SafeArrayGetDim(Ports) != 1 || SafeArrayGetDim(Texts) != 1 ||
      FAILED(SafeArrayGetVartype(Ports, &port_type)) || FAILED(SafeArrayGetVartype(Texts, &text_type)) ||
      port_type != VT_I4 || text_type != VT_BSTR || FAILED(SafeArrayGetLBound(Ports, 1, &low)) ||
      FAILED(SafeArrayGetUBound(Ports, 1, &high)) || FAILED(SafeArrayGetLBound(Texts, 1, &text_low)) ||
      FAILED(SafeArrayGetUBound(Texts, 1, &text_high)) || high - low != text_high - text_low)
    return E_INVALIDARG;
  LONG* ports = nullptr;
  BSTR* texts = nullptr;
  if (FAILED(SafeArrayAccessData(Ports, reinterpret_cast<void**>(&ports)))) return E_INVALIDARG;
  // Ports is unlocked before failing, so no lock is left behind.
  if (FAILED(SafeArrayAccessData(Texts, reinterpret_cast<void**>(&texts)))) {
    SafeArrayUnaccessData(Ports);
    return E_INVALIDARG;
  }
  // As Reserved2 for each; the answer counts every record a client missed.
  int missed = 0;
  // i counts from zero over the locked data, so element i of each array is paired whatever their
  // bounds.
  for (LONG i = 0; i <= high - low; ++i) {
    RtdRecord(ports[i], texts[i]);
    // Post gives how many clients missed this record; two records each missed by one client make
    // missed 2.
    missed += events_.Post(kDispidDataReceived, ports[i], texts[i]);
  }
  SafeArrayUnaccessData(Texts);
  SafeArrayUnaccessData(Ports);
  return missed ? static_cast<HRESULT>(MissedByClientsCode(missed)) : S_OK;
}

HRESULT CComInterface::Reserved3(LONG ComPort, LONG PortState) {
  RtdPortState(ComPort, PortState);
  return S_OK;
}

HRESULT CComInterface::put_SignalDTR(LONG ComPort, VARIANT_BOOL value) {
  // The value reaches the sink only through the code PutRequestCode builds from it; no text is
  // sent.
  return Request(PutRequestCode(kRequestSetDtr, value), ComPort, nullptr);
}
HRESULT CComInterface::put_SignalRTS(LONG ComPort, VARIANT_BOOL value) {
  return Request(PutRequestCode(kRequestSetRts, value), ComPort, nullptr);
}
HRESULT CComInterface::put_SignalBREAK(LONG ComPort, VARIANT_BOOL value) {
  return Request(PutRequestCode(kRequestSetBreak, value), ComPort, nullptr);
}
HRESULT CComInterface::get_SignalBREAK(LONG ComPort, VARIANT_BOOL* pVal) {
  return Query(kRequestGetBreak, ComPort, pVal);
}
HRESULT CComInterface::get_GetCTS(LONG ComPort, VARIANT_BOOL* pVal) {
  return Query(kRequestGetCts, ComPort, pVal);
}
HRESULT CComInterface::get_GetDSR(LONG ComPort, VARIANT_BOOL* pVal) {
  return Query(kRequestGetDsr, ComPort, pVal);
}
HRESULT CComInterface::get_GetRING(LONG ComPort, VARIANT_BOOL* pVal) {
  return Query(kRequestGetRing, ComPort, pVal);
}
HRESULT CComInterface::get_GetRLSD(LONG ComPort, VARIANT_BOOL* pVal) {
  return Query(kRequestGetRlsd, ComPort, pVal);
}

HRESULT CComInterface::get_GetDeviceInfo(LONG ComPort, BSTR* pVal) {
  if (!pVal) return E_POINTER;
  VARIANT_BOOL scratch = VARIANT_FALSE;
  // Unlike Query, the answer is the sink's BSTR, written straight into pVal; the flag is scratch.
  return FireReserved1(kRequestGetDeviceInfo, ComPort, nullptr, &scratch, pVal);
}
HRESULT CComInterface::get_GetDeviceUniqueID(LONG ComPort, BSTR* pVal) {
  if (!pVal) return E_POINTER;
  VARIANT_BOOL scratch = VARIANT_FALSE;
  return FireReserved1(kRequestGetDeviceUniqueId, ComPort, nullptr, &scratch, pVal);
}

// The network output's settings live with serimux, which answers for them.
HRESULT CComInterface::get_NetworkSetting(BSTR Name, BSTR* pVal) {
  if (!pVal) return E_POINTER;
  VARIANT_BOOL scratch = VARIANT_FALSE;
  return FireReserved1(kRequestGetNetworkSetting, 0, Name, &scratch, pVal);
}
HRESULT CComInterface::put_NetworkSetting(BSTR Name, BSTR pVal) {
  // Sends one string: Name Port with value 5000 gives "Port=5000". A null side stays empty, and
  // SysStringLen lengths keep embedded zeros.
  std::wstring text = Name ? std::wstring(Name, SysStringLen(Name)) : std::wstring();
  text += L'=';
  if (pVal) text.append(pVal, SysStringLen(pVal));
  Bstr request(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
  if (!request.get()) return E_OUTOFMEMORY;
  return Request(kRequestSetNetworkSetting, 0, request.get());
}

HRESULT CComInterface::get_GetDeviceType(LONG ComPort, LONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = DeviceTypeOfSlot(ComPort);
  return S_OK;
}

// ---- IConnectionPointContainer

HRESULT CComInterface::EnumConnectionPoints(IEnumConnectionPoints** out) {
  if (!out) return E_POINTER;
  IConnectionPoint* const points[] = {&events_, &property_notify_};
  // The enumerator starts at the first point and holds a reference on this object for the lifetime
  // of both points.
  auto* e = new ConnectionPointEnum(static_cast<IComInterface*>(this), points, 2, 0);
  e->AddRef();
  *out = e;
  return S_OK;
}

HRESULT CComInterface::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Both points are members, so the returned pointer lives as long as this object.
  if (IsEqualIID(iid, DIID_Events)) *out = &events_;
  else if (IsEqualIID(iid, IID_IPropertyNotifySink)) *out = &property_notify_;
  else return CONNECT_E_NOCONNECTION;
  (*out)->AddRef();
  return S_OK;
}

// ---- IProvideClassInfo2

HRESULT CComInterface::GetClassInfo(ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  ComPtr<ITypeLib> lib;
  const HRESULT hr = LoadServerTypeLib(lib.Put());
  if (FAILED(hr)) return hr;
  // The coclass description comes from a fresh type library load on each call, not from the cached
  // pair.
  return lib->GetTypeInfoOfGuid(CLSID_CComInterface, info);
}

HRESULT CComInterface::GetGUID(DWORD kind, GUID* guid) {
  if (!guid) return E_POINTER;
  // Only the default source dispinterface is described; other kinds get GUID_NULL.
  if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
    *guid = GUID_NULL;
    return E_INVALIDARG;
  }
  *guid = DIID_Events;
  return S_OK;
}

// ---- Broadcasts

HRESULT CComInterface::FireReserved1(LONG EventType, LONG ComPort, BSTR EventExtData,
                                     VARIANT_BOOL* pVal, BSTR* pBstrVal) {
  // IDispatch arguments run in reverse: args[4] is the first parameter, EventType, and args[0] the
  // last, the by-reference BSTR answer.
  VARIANTARG args[5];
  for (VARIANTARG& a : args) VariantInit(&a);
  args[0].vt = VT_BYREF | VT_BSTR;
  args[0].pbstrVal = pBstrVal;
  args[1].vt = VT_BYREF | VT_BOOL;
  args[1].pboolVal = pVal;
  args[2].vt = VT_BSTR;
  args[2].bstrVal = EventExtData;
  args[3].vt = VT_I4;
  args[3].lVal = ComPort;
  args[4].vt = VT_I4;
  args[4].lVal = EventType;
  return events_.Broadcast(kDispidReserved1, args, 5);
}

HRESULT CComInterface::FireDataReceived(LONG ComPort, BSTR FilteredData) {
  // Not a broadcast that waits: serimux calls this for every record, and one client that
  // stops taking its events must hold up neither serimux nor the other clients.
  // Clients that missed it are counted in the answer: serimux tells the user.
  const int missed = events_.Post(kDispidDataReceived, ComPort, FilteredData);
  return missed ? static_cast<HRESULT>(MissedByClientsCode(missed)) : S_OK;
}

void CComInterface::DisconnectSinks() {
  // Both points let go of their sinks, so no client is called after the server ends.
  events_.DropAll();
  property_notify_.DropAll();
}

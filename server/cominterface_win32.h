// CComInterface: the one shared automation object of serimuxsrv. Its methods turn
// into Reserved1 requests to whoever listens on Events (serimux answers them);
// Reserved2 broadcasts a record as DataReceived.
#pragma once
#include "server/comobject_win32.h"
#include "server/connectionpoint_win32.h"
#include "server/serimuxsrv_i.h"

class CComInterface : public RefCounted<IComInterface, IConnectionPointContainer, IProvideClassInfo2> {
 public:
  CComInterface();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;

  // IDispatch, through the type library's description of IComInterface.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excep, UINT* arg_error) override;

  // IComInterface
  HRESULT STDMETHODCALLTYPE ExecSavedCommand(BSTR CommandName) override;
  HRESULT STDMETHODCALLTYPE COMControl(LONG ComPort, BSTR ControlString) override;
  HRESULT STDMETHODCALLTYPE WriteData(LONG ComPort, BSTR ComData) override;
  HRESULT STDMETHODCALLTYPE WriteHexData(LONG ComPort, BSTR HexDataString) override;
  HRESULT STDMETHODCALLTYPE Reserved2(LONG ComPort, BSTR ComPortData) override;
  HRESULT STDMETHODCALLTYPE put_SignalDTR(LONG ComPort, VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE put_SignalRTS(LONG ComPort, VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_SignalBREAK(LONG ComPort, VARIANT_BOOL* pVal) override;
  HRESULT STDMETHODCALLTYPE put_SignalBREAK(LONG ComPort, VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_GetCTS(LONG ComPort, VARIANT_BOOL* pVal) override;
  HRESULT STDMETHODCALLTYPE get_GetDSR(LONG ComPort, VARIANT_BOOL* pVal) override;
  HRESULT STDMETHODCALLTYPE get_GetRING(LONG ComPort, VARIANT_BOOL* pVal) override;
  HRESULT STDMETHODCALLTYPE get_GetRLSD(LONG ComPort, VARIANT_BOOL* pVal) override;
  HRESULT STDMETHODCALLTYPE get_GetDeviceInfo(LONG ComPort, BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE get_GetDeviceUniqueID(LONG ComPort, BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE get_GetDeviceType(LONG ComPort, LONG* pVal) override;
  HRESULT STDMETHODCALLTYPE get_NetworkSetting(BSTR Name, BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE put_NetworkSetting(BSTR Name, BSTR pVal) override;
  HRESULT STDMETHODCALLTYPE Reserved3(LONG ComPort, LONG PortState) override;
  HRESULT STDMETHODCALLTYPE Reserved4(SAFEARRAY* Ports, SAFEARRAY* Texts) override;

  // IConnectionPointContainer: Events and IPropertyNotifySink.
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** out) override;
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

  // IProvideClassInfo2
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* guid) override;

  // The two events of every Events sink. A request waits for every sink's answer
  // (ConnectionPoint::Broadcast); a record is queued for each sink and delivered from a
  // thread of its own (ConnectionPoint::Post): S_OK once queued.
  HRESULT FireReserved1(LONG EventType, LONG ComPort, BSTR EventExtData, VARIANT_BOOL* pVal,
                        BSTR* pBstrVal);
  HRESULT FireDataReceived(LONG ComPort, BSTR FilteredData);

  // The server is ending: lets go of the clients' sinks.
  void DisconnectSinks();

 protected:
  // Lives as long as the module, whatever its count: every activation shares it.
  void FinalRelease() override {}

 private:
  HRESULT Request(LONG code, LONG ComPort, BSTR text);
  HRESULT Query(LONG code, LONG ComPort, VARIANT_BOOL* pVal);
  HRESULT DispatchTypeInfo();

  ConnectionPoint events_;
  ConnectionPoint property_notify_;
  ComPtr<ITypeInfo> dispatch_info_;  // TKIND_DISPATCH: what clients are given
  ComPtr<ITypeInfo> vtable_info_;    // TKIND_INTERFACE: what Invoke calls through
};

// The automation link, Win32 half: serimux as a client of serimuxsrv's shared
// object (connect at start, every delivered record pushed with FireDataEvent, the
// requests of the object's clients served by CEventSink), and the generic
// late-bound routines that drive other automation servers by ProgID.
#pragma once
#include <windows.h>
#include <oaidl.h>

#include <atomic>
#include <string>

#include "outputs/automation.h"

// Start-up: creates "SERIMUX.ComInterface" and attaches CEventSink; when only the
// CLSID works the object is kept without a sink. On failure the box
// "Failed to load ATL COM Interface!" is shown and false returned.
bool ConnectAutomation();
// What the port requests of the object's clients do on the ports: line functions, modem
// status and line errors on the session's handle. The saved commands are the wiring's.
AutomationActions AutomationPortActions();
// Exit: detaches the sink, releases the object, uninitialises what connect initialised.
void DisconnectAutomation();

// True while the link's thread runs (ConnectAutomation linked to the object).
bool AutomationLinked();
// Any thread: the record as delivered is queued for the server, which raises
// DataReceived(slot, text) for every client; a thread of the link makes the calls, in
// the order they were queued. Failures are ignored; records that find the queue full
// are counted.
void FireDataEvent(int slot, const std::string& text);
// Any thread: the port's state now (PortLifeOf) for the server's real-time data clients,
// sent by the same thread as the records, after those before it.
void TellPortState(int slot);

// CEventSink's Reserved1 handler: answers through pVal / pBstrVal. Always S_OK.
HRESULT HandleServerRequest(LONG EventType, LONG ComPort, BSTR EventExtData, VARIANT_BOOL* pVal,
                            BSTR* pBstrVal);

// The sink on the object's Events point: DataReceived (1) is serimux's own record
// coming back and is ignored; Reserved1 (2) is a client's request. One static
// instance, so its reference count never frees it.
class CEventSink final : public IDispatch {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                   EXCEPINFO*, UINT*) override;
  HRESULT DataReceived(LONG ComPort, BSTR FilteredData);

 private:
  LONG refs_ = 0;
};

// ------------------------------------------------------------ late-bound routines

struct LateBoundObject {
  IUnknown* object = nullptr;
  VARIANT dispatch = {};  // VT_DISPATCH while live
  bool live = false;
};

// The parameters of the next InvokeMember, in IDispatch order (the last argument
// first); cleared after the call.
constexpr int kMaxInvokeParameters = 16;
void AddInvokeParameter(const VARIANT& value);
// True (the default): ReportComError shows its box.
extern std::atomic<bool> com_error_reports_shown;

bool CreateObject(const char* prog_id, LateBoundObject& object);
// flags: DISPATCH_METHOD, DISPATCH_PROPERTYGET or DISPATCH_PROPERTYPUT. result may be null.
HRESULT InvokeMember(LateBoundObject& object, const char* member, WORD flags, VARIANT* result);
void ReleaseObject(LateBoundObject& object);
void ReportComError(HRESULT code, const char* text);

// An automation client of the shared object that serimux serves, driven by the Wine
// tests of the automation link.
//   autoprobe <step>...   creates "SERIMUX.ComInterface" and runs the steps
// Steps (one argument each; texts run to the end of the argument):
//   sink               advises a sink that records DataReceived and leaves the
//                      requests to serimux (it never answers one)
//   wait <n> <ms>      serves calls until n DataReceived events were recorded
//   echo <text>        prints the text
//   hang <ms>          stops serving calls for ms (a client that took its events and
//                      then got stuck)
//   late <member> <n>  the property get through serimux's late-bound routines on an
//                      object of their own (CreateObject, InvokeMember, ReleaseObject)
//   <member> <args>    calls IComInterface: ExecSavedCommand <text>, COMControl,
//                      WriteData, WriteHexData <port> <text>; SignalDTR=, SignalRTS=,
//                      SignalBREAK= <port> <value>; SignalBREAK, GetCTS, GetDSR, GetRING,
//                      GetRLSD, GetDeviceInfo, GetDeviceUniqueID <port>
// Each step prints "<step> -> hr=XXXXXXXX" with its answer and the events it saw, as
// DataReceived(port,"text"); boxes of the late-bound routines print as "BOX caption|text".
#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/app_win32.h"
#include "core/notify.h"
#include "outputs/automation_win32.h"
#include "server/serimuxsrv_i.h"

#include "probekit/probekit.h"

// What serimux.exe's start-up defines for the Win32 edge it links.

namespace {

std::vector<std::string> g_events;  // since the last step

std::string Narrow(BSTR b) {
  std::string s;
  for (UINT i = 0; b && i < SysStringLen(b); ++i) {
    const wchar_t c = b[i];
    if (c == L'\r') s += "<CR>";
    else if (c == L'\n') s += "<LF>";
    else s += c < 128 ? static_cast<char>(c) : '?';
  }
  return s;
}

using probekit::Say;

std::string Hex(HRESULT hr) { return probekit::Hex32(static_cast<unsigned long>(hr)); }
std::string Word(std::string& rest) { return probekit::TakeWord(rest); }

class BoxPrinter : public NotifySink {
 public:
  void StatusLine(const std::string&) override {}
  int Box(const std::string& caption, const std::string& text, unsigned) override {
    std::string flat = text;
    for (char& c : flat)
      if (c == '\n') c = '|';
    g_events.push_back("BOX " + caption + "|" + flat);
    return 1;
  }
  void Balloon(const std::string&, const std::string&, unsigned, BalloonIcon) override {}
};

class Sink final : public IDispatch {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID_Events)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // static lifetime
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    if (id == 1 && p->cArgs == 2 && p->rgvarg[1].vt == VT_I4 && p->rgvarg[0].vt == VT_BSTR)
      g_events.push_back("DataReceived(" + std::to_string(p->rgvarg[1].lVal) + ",\"" +
                         Narrow(p->rgvarg[0].bstrVal) + "\")");
    return S_OK;
  }
};

Sink g_sink;
DWORD g_cookie = 0;

BSTR Bstr(const std::string& text) {
  std::wstring w(text.begin(), text.end());
  return SysAllocStringLen(w.c_str(), static_cast<UINT>(w.size()));
}

std::string Call(IComInterface* o, const std::string& member, std::string rest, HRESULT* hr) {
  if (member == "ExecSavedCommand") {
    BSTR t = Bstr(rest);
    *hr = o->ExecSavedCommand(t);
    SysFreeString(t);
    return "";
  }
  if (member == "NetworkSetting" || member == "NetworkSetting=") {
    // "NetworkSetting NAME" reads a setting, "NetworkSetting= NAME value" writes one.
    BSTR name = Bstr(Word(rest));
    BSTR value = Bstr(rest);
    BSTR got = nullptr;
    std::string shown;
    if (member == "NetworkSetting") {
      *hr = o->get_NetworkSetting(name, &got);
      shown = got ? " value=\"" + Narrow(got) + "\"" : " value=null";
    } else {
      *hr = o->put_NetworkSetting(name, value);
    }
    SysFreeString(name);
    SysFreeString(value);
    SysFreeString(got);
    return shown;
  }
  const LONG port = atol(Word(rest).c_str());
  BSTR text = Bstr(rest);
  const VARIANT_BOOL flag = static_cast<VARIANT_BOOL>(atoi(rest.c_str()));
  VARIANT_BOOL b = 7;  // untouched within this process; the stub makes it 0 across
  BSTR s = nullptr;
  std::string shown;
  if (member == "COMControl") *hr = o->COMControl(port, text);
  else if (member == "WriteData") *hr = o->WriteData(port, text);
  else if (member == "WriteHexData") *hr = o->WriteHexData(port, text);
  else if (member == "SignalDTR=") *hr = o->put_SignalDTR(port, flag);
  else if (member == "SignalRTS=") *hr = o->put_SignalRTS(port, flag);
  else if (member == "SignalBREAK=") *hr = o->put_SignalBREAK(port, flag);
  else if (member == "GetDeviceInfo" || member == "GetDeviceUniqueID") {
    *hr = member == "GetDeviceInfo" ? o->get_GetDeviceInfo(port, &s) : o->get_GetDeviceUniqueID(port, &s);
    shown = s ? " value=\"" + Narrow(s) + "\"" : " value=null";
  } else {
    if (member == "SignalBREAK") *hr = o->get_SignalBREAK(port, &b);
    else if (member == "GetCTS") *hr = o->get_GetCTS(port, &b);
    else if (member == "GetDSR") *hr = o->get_GetDSR(port, &b);
    else if (member == "GetRING") *hr = o->get_GetRING(port, &b);
    else if (member == "GetRLSD") *hr = o->get_GetRLSD(port, &b);
    else *hr = E_INVALIDARG;
    shown = " value=" + std::to_string(b);
  }
  SysFreeString(text);
  SysFreeString(s);
  return shown;
}

std::string LateBound(std::string rest, HRESULT* hr) {
  const std::string member = Word(rest);
  LateBoundObject object;
  if (!CreateObject("SERIMUX.ComInterface", object)) {
    *hr = E_FAIL;
    return "";
  }
  VARIANT port;
  VariantInit(&port);
  port.vt = VT_I4;
  port.lVal = atol(rest.c_str());
  AddInvokeParameter(port);
  VARIANT result;
  VariantInit(&result);
  *hr = InvokeMember(object, member.c_str(), DISPATCH_PROPERTYGET, &result);
  std::string shown;
  if (result.vt == VT_I4) shown = " value=" + std::to_string(result.lVal);
  VariantClear(&result);
  ReleaseObject(object);
  return shown;
}

void RunStep(IComInterface* object, const std::string& step) {
  std::string rest = step;
  const std::string verb = Word(rest);
  HRESULT hr = S_OK;
  std::string shown;
  if (verb == "echo") {
    Say(rest);
    return;
  }
  if (verb == "hang") {
    Sleep(static_cast<DWORD>(atol(rest.c_str())));
  } else if (verb == "wait") {
    probekit::WaitForEvents(g_events, rest);
  } else if (verb == "sink") {
    IConnectionPoint* cp = nullptr;
    hr = probekit::FindConnectionPoint(object, DIID_Events, &cp);
    if (SUCCEEDED(hr)) {
      hr = cp->Advise(&g_sink, &g_cookie);
      cp->Release();
    }
  } else if (verb == "late") {
    shown = LateBound(rest, &hr);
  } else {
    shown = Call(object, verb, rest, &hr);
  }
  probekit::Answer(step, hr, shown, g_events);
}

}  // namespace

int main(int argc, char** argv) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 3;
  BoxPrinter boxes;
  SetNotifySink(&boxes);
  IComInterface* object = nullptr;
  const HRESULT hr = probekit::CreateFromProgId(L"SERIMUX.ComInterface", IID_IComInterface,
                                                reinterpret_cast<void**>(&object));
  Say("create -> hr=" + Hex(hr));
  if (FAILED(hr)) {
    CoUninitialize();
    return 4;
  }
  for (int i = 1; i < argc; ++i) RunStep(object, argv[i]);
  if (g_cookie) {
    IConnectionPoint* cp = nullptr;
    if (SUCCEEDED(probekit::FindConnectionPoint(object, DIID_Events, &cp))) {
      cp->Unadvise(g_cookie);
      cp->Release();
    }
  }
  object->Release();
  SetNotifySink(nullptr);
  CoUninitialize();
  return 0;
}

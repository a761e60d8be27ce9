// A C++ automation client of serimuxsrv, driven by the Wine tests.
//   srvprobe typelib <file>          lists the type library embedded in <file>
//   srvprobe client <step>...        creates "SERIMUX.ComInterface" and runs the steps
//   srvprobe inproc <step>...        runs the steps on a CComInterface of its own
// Steps (one argument each; texts run to the end of the argument, "null" is a null BSTR):
//   sink | failsink <hex HRESULT>    advises a sink that records events (and answers
//                                    requests) or records them and then fails
//   unadvise <cookie>                removes a sink
//   echo <text>                      prints the text
//   wait <events> <ms>               serves calls until that many events were recorded
//   <member> <args>                  calls IComInterface through its vtable
//   disp <member> <args>             the same through IDispatch (puts: "disp SignalDTR= 3 -1")
//   classinfo                        IProvideClassInfo2's source interface and class
// Each step prints one line: "<step> -> hr=XXXXXXXX" with the answer and the events it
// caused, in order, as "sN:Reserved1(code,port,ext)" or "sN:DataReceived(port,text)";
// the records of a Reserved2 step are waited for and listed by sink.
#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/cominterface_win32.h"
#include "server/serimuxsrv_i.h"

#include "probekit/probekit.h"

namespace {

// Every sink appends one formatted record per Invoke; events of all sinks share this list, and the
// Reserved2 handling in RunStep reorders it by sink number.
std::vector<std::string> g_events;  // since the last step

// Keeps ASCII code units as they are and turns each one of 128 or above into '?', so "é" prints as
// "?"; the length comes from the caller, so embedded NULs are kept.
std::string Narrow(const wchar_t* w, UINT len) {
  std::string s;
  for (UINT i = 0; i < len; ++i) s += w[i] < 128 ? static_cast<char>(w[i]) : '?';
  return s;
}

// A null BSTR prints as the bare word null, anything else in double quotes, so an empty string
// ("") and a missing one stay distinguishable in the output.
std::string Show(BSTR b) { return b ? "\"" + Narrow(b, SysStringLen(b)) + "\"" : "null"; }

// The literal text "null" gives a null BSTR; other text is widened byte by byte, which only keeps
// ASCII intact. The caller owns the result.
BSTR Bstr(const std::string& text) {
  if (text == "null") return nullptr;
  std::wstring w(text.begin(), text.end());
  return SysAllocStringLen(w.c_str(), static_cast<UINT>(w.size()));
}

using probekit::Say;

std::string Hex(HRESULT hr) { return probekit::Hex32(static_cast<unsigned long>(hr)); }
std::string Word(std::string& rest) { return probekit::TakeWord(rest); }

// An Events sink: records each event; answers line queries with True and string
// queries with "answer <code> <port>"; then returns its configured result.
class Sink final : public IDispatch {
 public:
  // id_ is the sink's number in the "sN:" prefix, and result_ is what every Invoke returns after
  // recording.
  Sink(int id, HRESULT result) : id_(id), result_(result) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // Answering DIID_Events is what lets the connection point accept this object as an Events
    // sink.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID_Events)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  // The count is only tracked and never frees the object; sinks stay in g_sinks until the process
  // ends.
  ULONG STDMETHODCALLTYPE Release() override { return InterlockedDecrement(&refs_); }  // static lifetime
  // No type information is offered; the server has to call Invoke with fixed DISPIDs and
  // positional arguments.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  // rgvarg holds the arguments last-first, so rgvarg[4] is Reserved1's first argument (code) and
  // rgvarg[0] its last (the by-reference string).
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    std::string e = "s" + std::to_string(id_) + ":";
    // A call is decoded only when the DISPID, the argument count and every VARTYPE match exactly;
    // anything else becomes an "unexpected(id,count)" record.
    if (id == 2 && p->cArgs == 5 && p->rgvarg[4].vt == VT_I4 && p->rgvarg[3].vt == VT_I4 &&
        p->rgvarg[2].vt == VT_BSTR && p->rgvarg[1].vt == (VT_BYREF | VT_BOOL) &&
        p->rgvarg[0].vt == (VT_BYREF | VT_BSTR)) {
      const LONG code = p->rgvarg[4].lVal, port = p->rgvarg[3].lVal;
      e += "Reserved1(" + std::to_string(code) + "," + std::to_string(port) + "," +
           Show(p->rgvarg[2].bstrVal) + ")";
      // A failing sink records the event but leaves both out-parameters untouched, so the server
      // sees its own initial values.
      if (result_ == S_OK) {
        *p->rgvarg[1].pboolVal = VARIANT_TRUE;
        // Only codes 105 and 106 get a string answer; e.g. code 105 on port 3 writes "answer 105
        // 3" after freeing whatever string the caller passed in.
        if (code == 105 || code == 106) {
          SysFreeString(*p->rgvarg[0].pbstrVal);
          *p->rgvarg[0].pbstrVal =
              Bstr("answer " + std::to_string(code) + " " + std::to_string(port));
        }
      }
    } else if (id == 1 && p->cArgs == 2 && p->rgvarg[1].vt == VT_I4 && p->rgvarg[0].vt == VT_BSTR) {
      e += "DataReceived(" + std::to_string(p->rgvarg[1].lVal) + "," + Show(p->rgvarg[0].bstrVal) + ")";
    } else {
      // Recording the DISPID and argument count makes a signature mismatch visible in the step's
      // output.
      e += "unexpected(" + std::to_string(id) + "," + std::to_string(p->cArgs) + ")";
    }
    g_events.push_back(e);
    // Returned even for unexpected calls, so a failsink's HRESULT reaches the server however it
    // was called.
    return result_;
  }

 private:
  int id_;
  HRESULT result_;
  LONG refs_ = 0;
};

// Sinks are numbered by their position here plus one; entries are never removed.
std::vector<Sink*> g_sinks;
// A cookie is zeroed rather than erased when unadvised, so only nonzero entries count as live
// sinks.
std::vector<DWORD> g_cookies;  // still advised

// The connection point is released right after Advise; the server keeps its own reference to the
// sink.
HRESULT Advise(IUnknown* object, Sink* sink, DWORD* cookie) {
  IConnectionPoint* cp = nullptr;
  HRESULT hr = probekit::FindConnectionPoint(object, DIID_Events, &cp);
  if (FAILED(hr)) return hr;
  hr = cp->Advise(sink, cookie);
  cp->Release();
  return hr;
}

// Looks the connection point up again each time instead of caching it, so every call stands alone.
HRESULT Unadvise(IUnknown* object, DWORD cookie) {
  IConnectionPoint* cp = nullptr;
  HRESULT hr = probekit::FindConnectionPoint(object, DIID_Events, &cp);
  if (FAILED(hr)) return hr;
  hr = cp->Unadvise(cookie);
  cp->Release();
  return hr;
}

// A put through IDispatch names its value DISPID_PROPERTYPUT.
std::string DispatchCall(IComInterface* object, std::string rest, HRESULT* hr) {
  // A trailing '=' on the member name selects a property put, e.g. "SignalDTR=" means put
  // SignalDTR.
  std::string member = Word(rest);
  const bool put = !member.empty() && member.back() == '=';
  if (put) member.pop_back();
  std::wstring wname(member.begin(), member.end());
  // GetIDsOfNames takes an array of names; this is a one-element array pointing into wname.
  LPOLESTR name = &wname[0];
  DISPID id = 0;
  *hr = object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(*hr)) return "";
  std::vector<std::string> words;
  while (!rest.empty()) words.push_back(Word(rest));
  std::vector<VARIANTARG> args(words.size());
  // Arguments go in last-first; for "SignalDTR= 3 -1", words are [3, -1], so args[1]=3 and
  // args[0]=-1, and args[0] is the value named by DISPID_PROPERTYPUT.
  for (size_t i = 0; i < words.size(); ++i) {  // reverse order
    VARIANTARG& a = args[words.size() - 1 - i];
    VariantInit(&a);
    char* end = nullptr;
    const long n = strtol(words[i].c_str(), &end, 10);
    // A word is an I4 only if strtol consumes all of it; "12ab" or "null" becomes a BSTR, and
    // "null" becomes a null one.
    if (*end == 0 && !words[i].empty()) {
      a.vt = VT_I4;
      a.lVal = n;
    } else {
      a.vt = VT_BSTR;
      a.bstrVal = Bstr(words[i]);
    }
  }
  DISPID named = DISPID_PROPERTYPUT;
  // Only a put passes a named argument, and it always names rgvarg[0], the last word given.
  DISPPARAMS params = {args.data(), put ? &named : nullptr, static_cast<UINT>(args.size()), put ? 1u : 0u};
  VARIANT result;
  VariantInit(&result);
  // A non-put asks for method or property-get together, so the same step form works for either
  // kind of member.
  const WORD flags = put ? DISPATCH_PROPERTYPUT : DISPATCH_METHOD | DISPATCH_PROPERTYGET;
  *hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, put ? nullptr : &result,
                       nullptr, nullptr);
  // Clearing frees the BSTR arguments created by Bstr; I4 arguments need nothing.
  for (VARIANTARG& a : args) VariantClear(&a);
  std::string shown;
  // Only I4, BOOL and BSTR results are shown; a VARIANT_TRUE result prints as -1.
  if (result.vt == VT_I4) shown = " value=" + std::to_string(result.lVal);
  else if (result.vt == VT_BOOL) shown = " value=" + std::to_string(result.boolVal);
  else if (result.vt == VT_BSTR) shown = " value=" + Show(result.bstrVal);
  VariantClear(&result);
  return shown;
}

// Out-parameters start from a sentinel so that an untouched one shows.
constexpr VARIANT_BOOL kUnsetBool = 7;

// The first word is always the port, taken with atol so a non-number gives 0; the rest is the text
// or flag argument.
std::string VtableCall(IComInterface* o, const std::string& member, std::string rest, HRESULT* hr) {
  const std::string first = Word(rest);
  const LONG port = atol(first.c_str());
  struct Text {
    BSTR b;
    explicit Text(const std::string& s) : b(Bstr(s)) {}
    ~Text() { SysFreeString(b); }
  };
  // ExecSavedCommand has no port, so its text is the whole argument string, including the first
  // word.
  if (member == "ExecSavedCommand") {
    Text t(rest.empty() ? first : first + " " + rest);
    *hr = o->ExecSavedCommand(t.b);
    return "";
  }
  Text text(rest);
  // For puts the flag is atoi of the rest: "SignalDTR= 3 -1" gives port 3 and flag -1, which is
  // VARIANT_TRUE.
  const VARIANT_BOOL flag = static_cast<VARIANT_BOOL>(atoi(rest.c_str()));
  // kUnsetBool, "unset" and -99 are printed unchanged when a getter returns without writing its
  // out-parameter.
  VARIANT_BOOL b = kUnsetBool;
  BSTR s = Bstr("unset");
  LONG n = -99;
  std::string shown;
  if (member == "COMControl") *hr = o->COMControl(port, text.b);
  else if (member == "WriteData") *hr = o->WriteData(port, text.b);
  else if (member == "WriteHexData") *hr = o->WriteHexData(port, text.b);
  else if (member == "Reserved2") *hr = o->Reserved2(port, text.b);
  else if (member == "SignalDTR=") *hr = o->put_SignalDTR(port, flag);
  else if (member == "SignalRTS=") *hr = o->put_SignalRTS(port, flag);
  else if (member == "SignalBREAK=") *hr = o->put_SignalBREAK(port, flag);
  else if (member == "GetDeviceType") {
    *hr = o->get_GetDeviceType(port, &n);
    shown = " value=" + std::to_string(n);
  } else if (member == "GetDeviceInfo" || member == "GetDeviceUniqueID") {
    *hr = member == "GetDeviceInfo" ? o->get_GetDeviceInfo(port, &s) : o->get_GetDeviceUniqueID(port, &s);
    shown = " value=" + Show(s);
  } else {
    if (member == "SignalBREAK") *hr = o->get_SignalBREAK(port, &b);
    else if (member == "GetCTS") *hr = o->get_GetCTS(port, &b);
    else if (member == "GetDSR") *hr = o->get_GetDSR(port, &b);
    else if (member == "GetRING") *hr = o->get_GetRING(port, &b);
    else if (member == "GetRLSD") *hr = o->get_GetRLSD(port, &b);
    else {
      // s is freed here because this path returns before the common free below.
      SysFreeString(s);
      *hr = E_INVALIDARG;
      return " unknown step";
    }
    shown = " value=" + std::to_string(b);
  }
  SysFreeString(s);
  return shown;
}

// A step's first word picks the kind of step; anything not listed below is taken as an
// IComInterface member name.
void RunStep(IComInterface* object, const std::string& step) {
  std::string rest = step;
  const std::string verb = Word(rest);
  HRESULT hr = S_OK;
  std::string shown;
  if (verb == "echo") {
    // echo prints only its text and returns before Answer, so it produces no hr line.
    Say(rest);
    return;
  }
  if (verb == "wait") {
    probekit::WaitForEvents(g_events, rest);
  } else if (verb == "sink" || verb == "failsink") {
    // A failsink's result is parsed as hex, e.g. "failsink 80004005" makes every Invoke return
    // E_FAIL.
    const HRESULT result = verb == "sink" ? S_OK : static_cast<HRESULT>(strtoul(rest.c_str(), nullptr, 16));
    g_sinks.push_back(new Sink(static_cast<int>(g_sinks.size() + 1), result));
    DWORD cookie = 0;
    hr = Advise(object, g_sinks.back(), &cookie);
    // Only a successful Advise leaves a cookie to count and to remove at exit; the printed cookie
    // is 0 when Advise fails before writing it.
    if (SUCCEEDED(hr)) g_cookies.push_back(cookie);
    shown = " cookie=" + std::to_string(cookie);
  } else if (verb == "unadvise") {
    const DWORD cookie = static_cast<DWORD>(atol(rest.c_str()));
    hr = Unadvise(object, cookie);
    // Every matching entry is zeroed, so the final cleanup in main does not unadvise it a second
    // time.
    for (DWORD& c : g_cookies)
      if (c == cookie) c = 0;
  } else if (verb == "disp") {
    shown = DispatchCall(object, rest, &hr);
  } else if (verb == "classinfo") {
    IProvideClassInfo2* pci = nullptr;
    hr = object->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&pci));
    if (SUCCEEDED(hr)) {
      GUID source = GUID_NULL;
      hr = pci->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source);
      // If GetGUID fails, source stays GUID_NULL and shows as "other".
      shown += IsEqualGUID(source, DIID_Events) ? " source=Events" : " source=other";
      ITypeInfo* info = nullptr;
      if (SUCCEEDED(hr)) hr = pci->GetClassInfo(&info);
      if (SUCCEEDED(hr)) {
        TYPEATTR* attr = nullptr;
        if (SUCCEEDED(info->GetTypeAttr(&attr))) {
          shown += IsEqualGUID(attr->guid, CLSID_CComInterface) ? " class=CComInterface" : " class=other";
          info->ReleaseTypeAttr(attr);
        }
        info->Release();
      }
      pci->Release();
    }
  } else {
    shown = VtableCall(object, verb, rest, &hr);
  }
  // The second test catches "disp Reserved2 ...", whose rest begins with the member name.
  if (verb == "Reserved2" || rest.rfind("Reserved2", 0) == 0) {
    // A record reaches each sink from a delivery thread of the server's: serve calls
    // until every sink of ours has it, and list them by sink, whatever came first.
    size_t advised = 0;
    // Only sinks still advised can receive the record, so only nonzero cookies are counted.
    for (DWORD c : g_cookies) advised += c != 0;
    // Waits at most 5000 ms while serving calls; the step is answered with whatever arrived by
    // then.
    probekit::PumpUntil([advised] { return g_events.size() >= advised; }, 5000);
    std::sort(g_events.begin(), g_events.end(), [](const std::string& a, const std::string& b) {
      // The key is the number after 's', so "s12:..." sorts as 12, after "s2:...".
      return atoi(a.c_str() + 1) < atoi(b.c_str() + 1);
    });
  }
  probekit::Answer(step, hr, shown, g_events);
}

// ---- Type library listing

std::string GuidText(const GUID& g) {
  wchar_t w[64];
  // The 64-wide buffer holds the braced 38-character form with its NUL.
  StringFromGUID2(g, w, 64);
  return Narrow(w, static_cast<UINT>(wcslen(w)));
}

std::string DocString(ITypeInfo* info, MEMBERID id, std::string* name) {
  BSTR n = nullptr, doc = nullptr;
  // Both outputs may stay null if the call fails; Narrow is then not reached thanks to the null
  // checks below.
  info->GetDocumentation(id, &n, &doc, nullptr, nullptr);
  if (name) *name = n ? Narrow(n, SysStringLen(n)) : "";
  std::string d = doc ? Narrow(doc, SysStringLen(doc)) : "";
  SysFreeString(n);
  SysFreeString(doc);
  return d;
}

void ListFunctions(ITypeInfo* info, const std::string& type_name) {
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return;
  for (UINT f = 0; f < attr->cFuncs; ++f) {
    FUNCDESC* fd = nullptr;
    if (FAILED(info->GetFuncDesc(f, &fd))) continue;
    // At most eight names are fetched, the member plus seven parameters.
    BSTR names[8] = {};
    UINT count = 0;
    info->GetNames(fd->memid, names, 8, &count);
    std::string params;
    for (SHORT p = 0; p < fd->cParams; ++p) {
      const ELEMDESC& e = fd->lprgelemdescParam[p];
      char one[64];
      // A pointer parameter prints as 0x4000 (VT_BYREF) OR'd with the pointee type, e.g. a BSTR*
      // as 16392, matching how Invoke tags by-reference arguments.
      snprintf(one, sizeof one, "%s%d/%X", p ? "," : "", e.tdesc.vt == VT_PTR ? 0x4000 | e.tdesc.lptdesc->vt : e.tdesc.vt,
               e.paramdesc.wParamFlags);
      params += one;
    }
    // GetNames gives the member's name, then its parameters' names.
    std::string param_names;
    for (UINT i = 1; i < count; ++i) param_names += (i > 1 ? "," : "") + Narrow(names[i], SysStringLen(names[i]));
    std::string name;
    const std::string doc = DocString(info, fd->memid, &name);
    // The position among IComInterface's own slots, after IUnknown's and IDispatch's seven.
    const long slot = fd->funckind == FUNC_DISPATCH ? -1 : fd->oVft / static_cast<long>(sizeof(void*));
    char head[256];
    snprintf(head, sizeof head, "FUNC %s|%ld|%d|%s|%X|%ld|%d|", type_name.c_str(), static_cast<long>(fd->memid),
             fd->invkind, name.c_str(), fd->wFuncFlags, slot, fd->elemdescFunc.tdesc.vt);
    Say(head + params + "|" + param_names + "|" + doc);
    for (UINT i = 0; i < count; ++i) SysFreeString(names[i]);
    info->ReleaseFuncDesc(fd);
  }
  info->ReleaseTypeAttr(attr);
}

int ListTypeLib(const char* file) {
  std::wstring path(file, file + strlen(file));
  ITypeLib* lib = nullptr;
  // REGKIND_NONE loads the library from the file without writing it to the registry.
  HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib);
  if (FAILED(hr)) {
    Say("LoadTypeLibEx failed hr=" + Hex(hr));
    return 1;
  }
  TLIBATTR* la = nullptr;
  lib->GetLibAttr(&la);
  BSTR name = nullptr, doc = nullptr;
  // Index -1 asks for the library's own name and doc string rather than a type's.
  lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
  char head[256];
  snprintf(head, sizeof head, "LIB %s|%s|%d.%d|%lX|%d|", Narrow(name, SysStringLen(name)).c_str(),
           GuidText(la->guid).c_str(), la->wMajorVerNum, la->wMinorVerNum, static_cast<unsigned long>(la->lcid),
           la->syskind);
  Say(head + Narrow(doc, SysStringLen(doc)));
  SysFreeString(name);
  SysFreeString(doc);
  lib->ReleaseTLibAttr(la);
  for (UINT t = 0; t < lib->GetTypeInfoCount(); ++t) {
    ITypeInfo* info = nullptr;
    if (FAILED(lib->GetTypeInfo(t, &info))) continue;
    TYPEATTR* ta = nullptr;
    info->GetTypeAttr(&ta);
    std::string tname;
    const std::string tdoc = DocString(info, MEMBERID_NIL, &tname);
    snprintf(head, sizeof head, "TYPE %u|%s|%d|%s|%X|%d.%d|", t, tname.c_str(), ta->typekind,
             GuidText(ta->guid).c_str(), ta->wTypeFlags, ta->wMajorVerNum, ta->wMinorVerNum);
    Say(head + tdoc);
    for (UINT i = 0; i < ta->cImplTypes; ++i) {
      HREFTYPE ref = 0;
      INT flags = 0;
      ITypeInfo* impl = nullptr;
      // Each implemented or sourced interface of a type is printed with its IMPLTYPEFLAGS, e.g. a
      // default source interface.
      if (SUCCEEDED(info->GetRefTypeOfImplType(i, &ref)) && SUCCEEDED(info->GetRefTypeInfo(ref, &impl))) {
        info->GetImplTypeFlags(i, &flags);
        std::string iname;
        DocString(impl, MEMBERID_NIL, &iname);
        Say("IMPL " + tname + "|" + iname + "|" + std::to_string(flags));
        impl->Release();
      }
    }
    // For a dual dispinterface, the href of implemented type -1 leads to its vtable interface,
    // whose functions carry real vtable offsets; a plain dispinterface is listed as is.
    if (ta->typekind == TKIND_DISPATCH && (ta->wTypeFlags & TYPEFLAG_FDUAL)) {
      HREFTYPE ref = 0;
      ITypeInfo* vtable = nullptr;
      if (SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref)) &&
          SUCCEEDED(info->GetRefTypeInfo(ref, &vtable))) {
        TYPEATTR* va = nullptr;
        if (SUCCEEDED(vtable->GetTypeAttr(&va))) {
          snprintf(head, sizeof head, "VTABLE %s|%d|%X", tname.c_str(), va->typekind, va->wTypeFlags);
          Say(head);
          vtable->ReleaseTypeAttr(va);
        }
        ListFunctions(vtable, tname);
        vtable->Release();
      }
    } else if (ta->typekind == TKIND_DISPATCH) {
      ListFunctions(info, tname);
    }
    info->ReleaseTypeAttr(ta);
    info->Release();
  }
  lib->Release();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // typelib runs before COM is initialised and exits with ListTypeLib's result.
  if (argc >= 3 && strcmp(argv[1], "typelib") == 0) return ListTypeLib(argv[2]);
  if (argc < 2) return 2;
  // An apartment-threaded COM initialisation is needed so that PumpUntil's message loop can
  // deliver the server's callbacks to the sinks.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 3;
  IComInterface* object = nullptr;
  HRESULT hr = E_INVALIDARG;
  if (strcmp(argv[1], "client") == 0) {
    hr = probekit::CreateFromProgId(L"SERIMUX.ComInterface", IID_IComInterface,
                                    reinterpret_cast<void**>(&object));
  } else if (strcmp(argv[1], "inproc") == 0) {
    // The local object is reached only through the interface pointer that QueryInterface returns.
    hr = (new CComInterface())->QueryInterface(IID_IComInterface, reinterpret_cast<void**>(&object));
  }
  // An unknown mode word leaves hr at E_INVALIDARG, which is printed and then ends the run with
  // exit code 4.
  Say("create -> hr=" + Hex(hr));
  if (FAILED(hr)) {
    CoUninitialize();
    return 4;
  }
  // Steps run in command-line order, one argument each, and share the sinks and events.
  for (int i = 2; i < argc; ++i) RunStep(object, argv[i]);
  // Leave the server as found: every sink this run advised goes again.
  for (DWORD cookie : g_cookies)
    if (cookie) Unadvise(object, cookie);
  object->Release();
  CoUninitialize();
  return 0;
}

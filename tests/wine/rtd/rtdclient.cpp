// A real-time data client that calls SERIMUX.RTD the way Excel's =RTD() does: it hands
// the server its IRTDUpdateEvent, connects its topics, and after each UpdateNotify (once
// its throttle time has passed since the last fetch) fetches the new values with
// RefreshData; at the end it disconnects its topics and calls ServerTerminate.
//   rtdclient [options] <topic>...
// A topic is its strings separated by commas ("COM5", "COM5,NUMBER"); topic ids count
// from 1 in the order given. Options:
//   --gate <file>       ends once the file exists (the driver creates it)
//   --max-ms <ms>       ends after ms at the latest (default 120000)
//   --throttle <ms>     the least time between two fetches (default 200; Excel's is 2000)
//   --no-refresh        never fetches: a client that stopped taking its values
//   --window            also shows the topics as a sheet would: a window "RTD sheet"
//                       with each cell's formula and value (the README's picture)
// Lines: "START -> hr=XXXXXXXX result=N", "CONNECT <id> -> hr=XXXXXXXX <value>",
// "VALUE <id> <value>" for each value a fetch brings, "REFRESH <n>" after each fetch,
// "END notices=N fetches=M". A value prints as "R8 <number>", "DATE <days>" or
// "BSTR <text>" (CR and LF as <CR> and <LF>).
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "probekit/probekit.h"
#include "server/serimuxrtd_i.h"

namespace {

using probekit::Say;

std::string Hex(HRESULT hr) { return probekit::Hex32(static_cast<unsigned long>(hr)); }

std::string Shown(const VARIANT& v) {
  char number[64];
  switch (v.vt) {
    case VT_R8:
      snprintf(number, sizeof number, "R8 %.17g", v.dblVal);
      return number;
    case VT_DATE:
      snprintf(number, sizeof number, "DATE %.9f", v.date);
      return number;
    case VT_I4:
      return "I4 " + std::to_string(v.lVal);
    case VT_BSTR: {
      std::string s = "BSTR ";
      for (UINT i = 0; v.bstrVal && i < SysStringLen(v.bstrVal); ++i) {
        const wchar_t c = v.bstrVal[i];
        if (c == L'\r') s += "<CR>";
        else if (c == L'\n') s += "<LF>";
        else s += c < 128 ? static_cast<char>(c) : '?';
      }
      return s;
    }
    default:
      return "VT " + std::to_string(v.vt);
  }
}

// ---- The sheet window: one row per topic, as cells A1, A2, ... with their formulas.

HWND g_sheet = nullptr;
HWND g_cells = nullptr;

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// What a cell shows for the value: numbers as numbers, times as the local date and time.
std::wstring CellText(const VARIANT& v) {
  if (v.vt == VT_R8) {
    wchar_t n[64];
    swprintf(n, 64, L"%.15g", v.dblVal);
    return n;
  }
  if (v.vt == VT_DATE) {
    SYSTEMTIME t{};
    VariantTimeToSystemTime(v.date, &t);
    const double ms = (v.date - static_cast<long long>(v.date)) * 86400000.0;
    wchar_t n[64];
    swprintf(n, 64, L"%04u-%02u-%02u %02u:%02u:%02u.%03d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
             t.wSecond, static_cast<int>(ms + 0.5) % 1000);
    return n;
  }
  if (v.vt == VT_BSTR && v.bstrVal) {
    std::wstring s(v.bstrVal, SysStringLen(v.bstrVal));
    while (!s.empty() && (s.back() == L'\r' || s.back() == L'\n')) s.pop_back();
    return s;
  }
  return L"";
}

void SetCell(int row, int column, const std::wstring& text) {
  if (!g_cells) return;
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = const_cast<wchar_t*>(text.c_str());
  SendMessageW(g_cells, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

void ShowValue(LONG id, const VARIANT& v) { SetCell(static_cast<int>(id) - 1, 2, CellText(v)); }

LRESULT CALLBACK SheetProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SIZE && g_cells) MoveWindow(g_cells, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void OpenSheet(const std::vector<std::string>& topics) {
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&icc);
  WNDCLASSW wc{};
  wc.lpfnWndProc = SheetProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.lpszClassName = L"SerimuxRtdSheet";
  RegisterClassW(&wc);
  g_sheet = CreateWindowW(wc.lpszClassName, L"RTD sheet", WS_OVERLAPPEDWINDOW, 40, 40, 700, 90 + 19 * static_cast<int>(topics.size()),
                          nullptr, nullptr, wc.hInstance, nullptr);
  RECT r{};
  GetClientRect(g_sheet, &r);
  g_cells = CreateWindowW(WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_NOSORTHEADER, 0, 0, r.right,
                          r.bottom, g_sheet, nullptr, wc.hInstance, nullptr);
  SendMessageW(g_cells, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  const struct {
    const wchar_t* title;
    int width;
  } columns[] = {{L"Cell", 50}, {L"Formula", 370}, {L"Value", 260}};
  for (int i = 0; i < 3; ++i) {
    LVCOLUMNW c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH;
    c.pszText = const_cast<wchar_t*>(columns[i].title);
    c.cx = columns[i].width;
    SendMessageW(g_cells, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&c));
  }
  for (size_t i = 0; i < topics.size(); ++i) {
    const std::wstring cell = L"A" + std::to_wstring(i + 1);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(i);
    item.pszText = const_cast<wchar_t*>(cell.c_str());
    SendMessageW(g_cells, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    // =RTD("SERIMUX.RTD",,"COM5","NUMBER")
    std::wstring formula = L"=RTD(\"SERIMUX.RTD\",";
    std::string rest = topics[i];
    for (;;) {
      const size_t comma = rest.find(',');
      formula += L",\"" + Wide(rest.substr(0, comma)) + L"\"";
      if (comma == std::string::npos) break;
      rest = rest.substr(comma + 1);
    }
    SetCell(static_cast<int>(i), 1, formula + L")");
  }
  ShowWindow(g_sheet, SW_SHOWNORMAL);
  UpdateWindow(g_sheet);
}

// The callback Excel hands its RTD servers: UpdateNotify only marks that values wait.
class UpdateEvent final : public IRTDUpdateEvent {
 public:
  LONG notices = 0;
  bool waiting = false;
  LONG heartbeat_ms = 15000;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IRTDUpdateEvent)) {
      *out = static_cast<IRTDUpdateEvent*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives as long as the probe
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return id == 10 ? UpdateNotify() : DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE UpdateNotify() override {
    ++notices;
    waiting = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HeartbeatInterval(LONG* value) override {
    if (!value) return E_POINTER;
    *value = heartbeat_ms;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HeartbeatInterval(LONG value) override {
    heartbeat_ms = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Disconnect() override { return S_OK; }
};

// "COM5,NUMBER" as Excel passes a topic's strings: a one-dimensional array of VARIANTs.
SAFEARRAY* TopicStrings(const std::string& topic) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    const size_t comma = topic.find(',', at);
    parts.push_back(topic.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(parts.size()));
  for (LONG i = 0; array && i < static_cast<LONG>(parts.size()); ++i) {
    const std::wstring wide(parts[i].begin(), parts[i].end());
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(wide.c_str());
    SafeArrayPutElement(array, &i, &v);
    VariantClear(&v);
  }
  return array;
}

// One fetch: every column of the two-row array is a topic id and its value.
void Fetch(IRtdServer* server, LONG& fetches) {
  LONG count = 0;
  SAFEARRAY* values = nullptr;
  const HRESULT hr = server->RefreshData(&count, &values);
  ++fetches;
  if (FAILED(hr) || !values) {
    Say("REFRESH -> hr=" + Hex(hr));
    return;
  }
  LONG low = 0, high = -1;
  if (SafeArrayGetDim(values) != 2 || FAILED(SafeArrayGetUBound(values, 2, &high)) ||
      FAILED(SafeArrayGetLBound(values, 2, &low))) {
    Say("REFRESH -> not a two-row array");
  } else {
    for (LONG i = low; i <= high; ++i) {
      VARIANT id, value;
      VariantInit(&id);
      VariantInit(&value);
      LONG at[2] = {0, i};
      SafeArrayGetElement(values, at, &id);
      at[0] = 1;
      SafeArrayGetElement(values, at, &value);
      Say("VALUE " + std::to_string(id.vt == VT_I4 ? id.lVal : -1) + " " + Shown(value));
      if (id.vt == VT_I4) ShowValue(id.lVal, value);
      VariantClear(&id);
      VariantClear(&value);
    }
  }
  Say("REFRESH " + std::to_string(count));
  SafeArrayDestroy(values);
}

}  // namespace

int main(int argc, char** argv) {
  std::string gate;
  DWORD max_ms = 120000, throttle_ms = 200;
  bool refresh = true, window = false;
  std::vector<std::string> topics;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--gate" && i + 1 < argc) gate = argv[++i];
    else if (a == "--max-ms" && i + 1 < argc) max_ms = static_cast<DWORD>(atol(argv[++i]));
    else if (a == "--throttle" && i + 1 < argc) throttle_ms = static_cast<DWORD>(atol(argv[++i]));
    else if (a == "--no-refresh") refresh = false;
    else if (a == "--window") window = true;
    else topics.push_back(a);
  }
  // Excel's thread is a single-threaded apartment with a message loop: UpdateNotify
  // arrives through it.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  int exit_code = 0;
  {
    IRtdServer* server = nullptr;
    HRESULT hr = probekit::CreateFromProgId(L"SERIMUX.RTD", IID_IRtdServer, reinterpret_cast<void**>(&server));
    if (FAILED(hr)) {
      Say("CREATE -> hr=" + Hex(hr));
      CoUninitialize();
      return 2;
    }
    if (window) OpenSheet(topics);
    UpdateEvent callback;
    LONG started = 0;
    hr = server->ServerStart(&callback, &started);
    Say("START -> hr=" + Hex(hr) + " result=" + std::to_string(started));
    for (size_t i = 0; i < topics.size(); ++i) {
      SAFEARRAY* strings = TopicStrings(topics[i]);
      VARIANT_BOOL get_new = VARIANT_TRUE;
      VARIANT value;
      VariantInit(&value);
      hr = server->ConnectData(static_cast<LONG>(i + 1), &strings, &get_new, &value);
      Say("CONNECT " + std::to_string(i + 1) + " -> hr=" + Hex(hr) + " " + Shown(value));
      ShowValue(static_cast<LONG>(i + 1), value);
      VariantClear(&value);
      SafeArrayDestroy(strings);
    }
    LONG fetches = 0;
    DWORD last_fetch = GetTickCount() - throttle_ms;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < max_ms && (gate.empty() || GetFileAttributesA(gate.c_str()) == INVALID_FILE_ATTRIBUTES)) {
      probekit::PumpFor(20);
      if (refresh && callback.waiting && GetTickCount() - last_fetch >= throttle_ms) {
        callback.waiting = false;
        last_fetch = GetTickCount();
        Fetch(server, fetches);
      }
    }
    // Values that waited at the end are fetched, as Excel does before it lets go.
    if (refresh && callback.waiting) Fetch(server, fetches);
    for (size_t i = 0; i < topics.size(); ++i) server->DisconnectData(static_cast<LONG>(i + 1));
    hr = server->ServerTerminate();
    if (FAILED(hr)) exit_code = 3;
    server->Release();
    Say("END notices=" + std::to_string(callback.notices) + " fetches=" + std::to_string(fetches));
  }
  CoUninitialize();
  return exit_code;
}

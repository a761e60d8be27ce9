// ddeprobe: a DDE client (and, for client mode, a DDE server) of the kind that
// links to serimux: spreadsheets, database front ends, macro scripts. Prints one
// line per step; text values are escaped (\t \r \n \\ \xNN).
//
//   ddeprobe.exe <step>...
//   req:TOPIC:ITEM          DDEML request (CF_TEXT)       REQ TOPIC!ITEM <value> | NONE
//   exec:TOPIC:TEXT         DDEML execute                 EXEC TOPIC 1|0
//   wild                    wildcard INITIATE of "SERIMUX" WILD <topic>,<topic>,...
//   advise:TOPIC:ITEM:N:MS  a hot link on raw WM_DDE_* messages (DDEML clients
//                           drop the data under Wine); ADVISING once linked, then
//                           DATA <value> per update until N arrived or MS passed;
//                           ADVISE-END <count>
//   serve:SERVICE:N:MS      a DDEML server taking any topic until N executes came
//                           or MS passed: SERVING, then GOT <topic> <command> each
//   sleep:MS
#include <windows.h>
#include <dde.h>
#include <ddeml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "probekit/probekit.h"

namespace {

using probekit::PumpFor;
using probekit::Say;

// DDEML instance id from DdeInitializeA, used by every string handle and call below; 0 until main
// initializes it.
DWORD g_instance = 0;
// Raised by Callback for each execute and read by Serve's stop test.
int g_executes = 0;

// Each handle this makes is freed by its caller with DdeFreeStringHandle.
HSZ Hsz(const std::string& s) { return DdeCreateStringHandleA(g_instance, s.c_str(), CP_WINANSI); }

// Zero-filled 256-byte buffer: a longer name is cut to fit, and a failed query gives an empty
// string.
std::string QueryString(HSZ hsz) {
  char text[256] = {};
  DdeQueryStringA(g_instance, hsz, text, sizeof text, CP_WINANSI);
  return text;
}

// The probe's own server side (serve:) records every execute it is sent.
HDDEDATA CALLBACK Callback(UINT type, UINT, HCONV, HSZ hsz1, HSZ, HDDEDATA data, ULONG_PTR,
                           ULONG_PTR) {
  // Accepting every XTYP_CONNECT lets serve take any topic. XTYP_EXECUTE returns DDE_FACK so the
  // sender's execute counts as processed, and every other transaction gets no data.
  switch (type) {
    case XTYP_CONNECT:
      return reinterpret_cast<HDDEDATA>(TRUE);
    case XTYP_EXECUTE: {
      char text[2048] = {};
      // At most 2047 bytes are copied, so the zeroed last byte always ends the string. hsz1
      // carries the topic.
      DdeGetData(data, reinterpret_cast<LPBYTE>(text), sizeof text - 1, 0);
      Say("GOT " + QueryString(hsz1) + " " + probekit::Escape(text));
      ++g_executes;
      return reinterpret_cast<HDDEDATA>(DDE_FACK);
    }
    default:
      return nullptr;
  }
}

// The string handles are freed as soon as DdeConnect returns. Without a SERIMUX server on that
// topic the result is null.
HCONV Connect(const std::string& topic) {
  HSZ service = Hsz("SERIMUX");
  HSZ t = Hsz(topic);
  HCONV conv = DdeConnect(g_instance, service, t, nullptr);
  DdeFreeStringHandle(g_instance, service);
  DdeFreeStringHandle(g_instance, t);
  return conv;
}

// Prints NONE both when no conversation opens and when the request returns no data. The
// synchronous request waits up to 10000 ms.
void Request(const std::string& topic, const std::string& item) {
  const std::string head = "REQ " + topic + "!" + item + " ";
  HCONV conv = Connect(topic);
  if (!conv) {
    Say(head + "NONE");
    return;
  }
  HSZ hitem = Hsz(item);
  HDDEDATA data =
      DdeClientTransaction(nullptr, 0, conv, hitem, CF_TEXT, XTYP_REQUEST, 10000, nullptr);
  if (!data) {
    Say(head + "NONE");
  } else {
    DWORD size = 0;
    const char* bytes = reinterpret_cast<const char*>(DdeAccessData(data, &size));
    // strnlen stops at the first NUL within the reported size, so the trailing NUL is not printed
    // and an unterminated block is not overread.
    Say(head + probekit::Escape(std::string(bytes, strnlen(bytes, size))));
    DdeUnaccessData(data);
    DdeFreeDataHandle(data);
  }
  DdeFreeStringHandle(g_instance, hitem);
  DdeDisconnect(conv);
}

// The text goes with its NUL (size + 1). Any non-null result prints 1, and no conversation or a
// failed execute prints 0.
void Execute(const std::string& topic, const std::string& text) {
  HCONV conv = Connect(topic);
  HDDEDATA result = nullptr;
  if (conv) {
    result = DdeClientTransaction(reinterpret_cast<LPBYTE>(const_cast<char*>(text.c_str())),
                                  static_cast<DWORD>(text.size() + 1), conv, nullptr, CF_TEXT,
                                  XTYP_EXECUTE, 30000, nullptr);
    DdeDisconnect(conv);
  }
  Say("EXEC " + topic + " " + (result ? "1" : "0"));
}

// ---- the raw hot link

struct AdviseState {
  // Window of the first server that acknowledged INITIATE; null until then.
  HWND server = nullptr;
  // Set by the acknowledgement of WM_DDE_ADVISE.
  bool acked = false;
  // DATA lines printed so far.
  int count = 0;
};
AdviseState g_advise;

// The first WM_DDE_ACK, while no server is known, answers INITIATE with plain atoms. Later ones
// carry a packed lParam that must be unpacked and freed, and their item atom deleted.
LRESULT CALLBACK AdviseWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_DDE_ACK:
      if (!g_advise.server) {
        // The answer to INITIATE: a sent message carrying two plain atoms.
        g_advise.server = reinterpret_cast<HWND>(wp);
        GlobalDeleteAtom(LOWORD(lp));
        GlobalDeleteAtom(HIWORD(lp));
      } else {
        UINT_PTR status = 0, item = 0;
        UnpackDDElParam(WM_DDE_ACK, lp, &status, &item);
        FreeDDElParam(WM_DDE_ACK, lp);
        g_advise.acked = true;
        if (item) GlobalDeleteAtom(static_cast<ATOM>(item));
      }
      return 0;
    // The item atom is handed back in the acknowledgement when one is asked for, otherwise deleted
    // here. The data block is freed only when the server set fRelease.
    case WM_DDE_DATA: {
      UINT_PTR handle = 0, item = 0;
      UnpackDDElParam(WM_DDE_DATA, lp, &handle, &item);
      FreeDDElParam(WM_DDE_DATA, lp);
      HGLOBAL global = reinterpret_cast<HGLOBAL>(handle);
      DDEDATA* data = global ? static_cast<DDEDATA*>(GlobalLock(global)) : nullptr;
      bool ack = false, release = false;
      if (data) {
        ack = data->fAckReq;
        release = data->fRelease;
        const char* value = reinterpret_cast<const char*>(data->Value);
        // Bounds the value to the block's real size, so a value without a terminating NUL cannot
        // be read past its end.
        const size_t room = GlobalSize(global) - offsetof(DDEDATA, Value);
        Say("DATA " + probekit::Escape(std::string(value, strnlen(value, room))));
        ++g_advise.count;
        GlobalUnlock(global);
      }
      if (ack) {
        PostMessageA(reinterpret_cast<HWND>(wp), WM_DDE_ACK, reinterpret_cast<WPARAM>(hwnd),
                     PackDDElParam(WM_DDE_ACK, 0x8000, item));
      } else if (item) {
        GlobalDeleteAtom(static_cast<ATOM>(item));
      }
      if (release && global) GlobalFree(global);
      return 0;
    }
    // Terminate messages are taken without a reply.
    case WM_DDE_TERMINATE:
      return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// Hot link on raw messages: INITIATE, then WM_DDE_ADVISE, then DATA until wanted arrived or ms
// passed, then TERMINATE.
void Advise(const std::string& topic, const std::string& item, int wanted, DWORD ms) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = AdviseWndProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "ddeprobe_advise";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowA(wc.lpszClassName, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                            wc.hInstance, nullptr);
  ATOM app = GlobalAddAtomA("SERIMUX");
  ATOM top = GlobalAddAtomA(topic.c_str());
  // SendMessageA to the broadcast returns after every window handled it, so the server's INITIATE
  // acknowledgement has set g_advise.server by the next check.
  SendMessageA(HWND_BROADCAST, WM_DDE_INITIATE, reinterpret_cast<WPARAM>(hwnd),
               MAKELPARAM(app, top));
  GlobalDeleteAtom(app);
  GlobalDeleteAtom(top);
  if (!g_advise.server) {
    Say("ADVISE-END no server");
    return;
  }
  // fDeferUpd is 0 so each DATA carries the value, and fAckReq is 0 so the server does not ask for
  // an acknowledgement of each update.
  HGLOBAL options = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, sizeof(DDEADVISE));
  DDEADVISE* advise = static_cast<DDEADVISE*>(GlobalLock(options));
  advise->fAckReq = 0;
  advise->fDeferUpd = 0;
  advise->cfFormat = CF_TEXT;
  GlobalUnlock(options);
  ATOM aitem = GlobalAddAtomA(item.c_str());
  PostMessageA(g_advise.server, WM_DDE_ADVISE, reinterpret_cast<WPARAM>(hwnd),
               PackDDElParam(WM_DDE_ADVISE, reinterpret_cast<UINT_PTR>(options), aitem));
  // ADVISING is printed only after the advise is acknowledged or 10000 ms passed; the tests wait
  // for that word before sending records.
  probekit::PumpUntil([] { return g_advise.acked; }, 10000);
  Say(g_advise.acked ? "ADVISING" : "ADVISE not acknowledged");
  probekit::PumpUntil([&] { return g_advise.count >= wanted; }, ms);
  PostMessageA(g_advise.server, WM_DDE_TERMINATE, reinterpret_cast<WPARAM>(hwnd), 0);
  // Pumps 200 ms so the server's terminate reply can arrive before the count is printed.
  PumpFor(200);
  Say("ADVISE-END " + std::to_string(g_advise.count));
}

// A wildcard INITIATE (no topic) on raw messages: Wine's DdeConnectList is a stub.
// The server answers with one acknowledgement per topic it offers.
std::vector<std::pair<HWND, std::string>> g_wild;

// Each acknowledgement carries the application and topic atoms. They are copied and then deleted,
// and only answers from SERIMUX, compared case-insensitively, are kept.
LRESULT CALLBACK WildWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_DDE_ACK) return DefWindowProcA(hwnd, msg, wp, lp);
  char app[256] = {}, topic[256] = {};
  GlobalGetAtomNameA(LOWORD(lp), app, sizeof app);
  GlobalGetAtomNameA(HIWORD(lp), topic, sizeof topic);
  GlobalDeleteAtom(LOWORD(lp));
  GlobalDeleteAtom(HIWORD(lp));
  if (_stricmp(app, "SERIMUX") == 0) g_wild.emplace_back(reinterpret_cast<HWND>(wp), topic);
  return 0;
}

// A zero topic atom asks for every topic. The list is comma-joined in arrival order, each
// answering conversation is terminated, and a 200 ms pump lets those replies arrive before the
// window is destroyed.
void Wild() {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = WildWndProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "ddeprobe_wild";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowA(wc.lpszClassName, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                            wc.hInstance, nullptr);
  ATOM app = GlobalAddAtomA("SERIMUX");
  SendMessageA(HWND_BROADCAST, WM_DDE_INITIATE, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(app, 0));
  GlobalDeleteAtom(app);
  std::string topics;
  for (const auto& [server, topic] : g_wild) {
    topics += (topics.empty() ? "" : ",") + topic;
    PostMessageA(server, WM_DDE_TERMINATE, reinterpret_cast<WPARAM>(hwnd), 0);
  }
  PumpFor(200);
  DestroyWindow(hwnd);
  Say("WILD " + topics);
}

// The service is registered before SERVING is printed, so a client started after that line can
// reach it.
void Serve(const std::string& service, int wanted, DWORD ms) {
  HSZ name = Hsz(service);
  DdeNameService(g_instance, name, nullptr, DNS_REGISTER);
  Say("SERVING");
  probekit::PumpUntil([&] { return g_executes >= wanted; }, ms);
  PumpFor(200);  // the client's disconnect
  DdeNameService(g_instance, name, nullptr, DNS_UNREGISTER);
  DdeFreeStringHandle(g_instance, name);
}

}  // namespace

// Runs the steps in order, one conversation per step. A step with the wrong field count prints
// nothing.
int main(int argc, char** argv) {
  if (DdeInitializeA(&g_instance, Callback, 0, 0) != DMLERR_NO_ERROR) {
    Say("DDEML not available");
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    const std::string kind = step.substr(0, step.find(':'));
    if (kind == "req") {
      auto f = probekit::Split(step, ':', 3);
      if (f.size() == 3) Request(f[1], f[2]);
    } else if (kind == "exec") {
      auto f = probekit::Split(step, ':', 3);
      if (f.size() == 3) Execute(f[1], f[2]);
    } else if (kind == "wild") {
      Wild();
    } else if (kind == "advise") {
      auto f = probekit::Split(step, ':', 5);
      if (f.size() == 5)
        Advise(f[1], f[2], atoi(f[3].c_str()), static_cast<DWORD>(atoi(f[4].c_str())));
    } else if (kind == "serve") {
      auto f = probekit::Split(step, ':', 4);
      if (f.size() == 4) Serve(f[1], atoi(f[2].c_str()), static_cast<DWORD>(atoi(f[3].c_str())));
    } else if (kind == "sleep") {
      // Skips the six characters of "sleep:" and pumps messages instead of sleeping, so DDE
      // traffic is still handled.
      PumpFor(static_cast<DWORD>(atoi(step.c_str() + 6)));
    } else {
      Say("unknown step " + step);
    }
  }
  // Ends the DDEML instance after the last step.
  DdeUninitialize(g_instance);
  return 0;
}

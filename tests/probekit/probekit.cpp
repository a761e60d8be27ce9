/*
 * Implements the probe helpers: a mutex-guarded line writer, hex formatting, message-pumping and
 * sleeping waits, COM creation and connection-point lookup, and the answer line that carries a
 * step's result. WaitForEvents and Answer share the caller's events vector: sinks append to it
 * while PumpUntil dispatches their calls, and Answer prints and then empties it, so each answer
 * carries only the events since the previous one.
 */
#include "probekit/probekit.h"


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace probekit {

namespace {
std::mutex g_say_mutex;
}

void Say(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_say_mutex);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Hex32(unsigned long code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08lX", code);
  return buf;
}

void PumpUntil(const std::function<bool()>& done, DWORD ms) {
  const DWORD start = GetTickCount();
  // elapsed comes from unsigned subtraction, so it stays correct across a GetTickCount wrap; each
  // wait is capped at the time still left, e.g. 30 ms remaining gives a 30 ms wait rather than 50.
  for (DWORD elapsed; !done() && (elapsed = GetTickCount() - start) < ms;) {
    // Short waits: done() may turn true on another thread, with no message to wake us.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(50, ms - elapsed), QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
}

bool WaitUntil(const std::function<bool()>& done, DWORD ms, DWORD step_ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (done()) return true;
    if (GetTickCount() - start >= ms) return false;
    Sleep(step_ms);
  }
}

bool WaitForFile(const std::string& path, DWORD ms) {
  return WaitUntil([&] { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }, ms, 10);
}

HRESULT CreateFromProgId(const wchar_t* progid, REFIID iid, void** object) {
  CLSID clsid;
  const HRESULT hr = CLSIDFromProgID(progid, &clsid);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, iid, object);
}

HRESULT FindConnectionPoint(IUnknown* object, REFIID iid, IConnectionPoint** point) {
  IConnectionPointContainer* container = nullptr;
  HRESULT hr = object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  if (FAILED(hr)) return hr;
  hr = container->FindConnectionPoint(iid, point);
  container->Release();
  return hr;
}

void WaitForEvents(const std::vector<std::string>& events, std::string args) {
  // args is "N MS": TakeWord removes N and leaves MS, so "3 2000" waits for 3 events, 2000 ms at
  // most.
  const size_t n = static_cast<size_t>(std::atoi(TakeWord(args).c_str()));
  PumpUntil([&] { return events.size() >= n; }, static_cast<DWORD>(std::atol(args.c_str())));
}

void Answer(const std::string& step, HRESULT hr, const std::string& shown,
            std::vector<std::string>& events) {
  std::string line = step + " -> hr=" + Hex32(static_cast<unsigned long>(hr)) + shown;
  for (const std::string& e : events) line += " " + e;
  events.clear();
  Say(line);
}

}  // namespace probekit

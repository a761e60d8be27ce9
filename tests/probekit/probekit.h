// Helpers of the Windows programs that the Wine tests start (probes, drivers, hosts).
// A probe answers with one line per event on standard output; the native driver
// reads those lines as they come, so every line is flushed at once.
#pragma once
#include <windows.h>
#include <ole2.h>
#include <ocidl.h>

#include <functional>
#include <string>
#include <vector>

#include "probekit/notation.h"

namespace probekit {

// One answer line, flushed; callable from any thread (lines never interleave).
void Say(const std::string& line);

// An HRESULT (or any 32-bit code) as eight upper-case hex digits.
std::string Hex32(unsigned long code);

// Handles this thread's messages until done() or ms have passed; a probe that waits
// for COM or DDE callbacks must keep its thread's queue moving meanwhile.
void PumpUntil(const std::function<bool()>& done, DWORD ms);
inline void PumpFor(DWORD ms) {
  PumpUntil([] { return false; }, ms);
}

// Polls done every step_ms: true as soon as it holds, false when ms pass first (done
// is asked once more at the deadline).
bool WaitUntil(const std::function<bool()>& done, DWORD ms, DWORD step_ms = 50);
// A gate: true once the file exists (the driver creates it to let a probe go on),
// false when ms pass first.
bool WaitForFile(const std::string& path, DWORD ms);

// ---- COM clients. A step's answer is "<step> -> hr=XXXXXXXX<shown>", followed by the
// events the probe's sinks heard meanwhile.

// The object progid names, from its local server, as a script's CreateObject gets it.
HRESULT CreateFromProgId(const wchar_t* progid, REFIID iid, void** object);
// object's connection point for the event interface iid.
HRESULT FindConnectionPoint(IUnknown* object, REFIID iid, IConnectionPoint** point);
// The "wait N MS" step: serves calls until events holds N, MS at most.
void WaitForEvents(const std::vector<std::string>& events, std::string args);
// Says the step's answer line; its events go with it and are forgotten.
void Answer(const std::string& step, HRESULT hr, const std::string& shown,
            std::vector<std::string>& events);

}  // namespace probekit

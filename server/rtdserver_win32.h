// The real-time data server of serimuxsrv, ProgID SERIMUX.RTD: Excel's =RTD() (and any
// client that calls IRtdServer as Excel does) gets the newest record of a port, its
// time, count, state or first number. What serimux pushes to the shared automation
// object (Reserved2, Reserved3) arrives here too. Every function runs on serimuxsrv's
// main thread, the apartment of its objects.
#pragma once
#include <windows.h>
#include <oaidl.h>

#include <cstdint>

// A record of slot, as every automation client gets it.
void RtdRecord(int slot, BSTR text);
// A port's state (kPortState* of server/requestcode.h).
void RtdPortState(int slot, int32_t state);
// serimux linked to the server (its request sink advised) or gone from it.
void RtdLinked(bool linked);

// The class object's CreateInstance: every activation gets a server of its own (each
// client has its own topic ids).
HRESULT CreateRtdServer(REFIID iid, void** out);

// serimuxsrv ends: every client's callback is let go.
void EndRtdServers();

// The request codes the server sends to serimux through the hidden Reserved1 event,
// and the two answers the server gives by itself. Portable: serimux's event sink
// switches on the same codes.
#pragma once
#include <cstdint>

enum RequestCode : int32_t {
  kRequestExecSavedCommand = 0,
  kRequestComControl = 1,
  kRequestWriteData = 2,
  kRequestWriteHexData = 3,
  kRequestSetDtr = 4,
  kRequestClearDtr = 5,
  kRequestSetRts = 6,
  kRequestClearRts = 7,
  kRequestSetBreak = 8,
  kRequestClearBreak = 9,
  kRequestSetNetworkSetting = 10,  // text: NAME=value
  kRequestGetDsr = 100,
  kRequestGetCts = 101,
  kRequestGetBreak = 102,
  kRequestGetRing = 103,
  kRequestGetRlsd = 104,
  kRequestGetDeviceInfo = 105,
  kRequestGetDeviceUniqueId = 106,
  kRequestGetNetworkSetting = 107,  // text: NAME
};

// The DISPIDs of the Events interface.
constexpr int32_t kDispidDataReceived = 1;
constexpr int32_t kDispidReserved1 = 2;

// serimux's own sink answers GetIDsOfNames for this name with this DISPID: the server
// then sends the clients' requests (Reserved1) to it alone, never to another client's
// sink, whose client may have stopped answering. With no such sink (an older serimux)
// every sink gets them, as before.
constexpr const wchar_t* kRequestSinkName = L"SerimuxRequestSink";
constexpr int32_t kDispidRequestSink = 0x53524D58;

// Reserved2 (a record from serimux for the clients) answers with a success code that
// says how many clients missed the record because their queue was full: the code is
// kMissedCodeBase + that number in FACILITY_ITF (0x00040000). S_OK: none missed it.
constexpr int32_t kMissedCodeBase = 0x200;
constexpr int32_t kMissedCodeMax = 0xFFFF - kMissedCodeBase;
constexpr int32_t MissedByClientsCode(int32_t clients) {
  return 0x00040000 | (kMissedCodeBase + (clients < kMissedCodeMax ? clients : kMissedCodeMax));
}
// The number of clients a Reserved2 answer says missed the record; 0 for any other answer.
constexpr int32_t ClientsThatMissed(int32_t hr) {
  return (hr & 0xFFFF0000) == 0x00040000 && (hr & 0xFFFF) >= kMissedCodeBase ? (hr & 0xFFFF) - kMissedCodeBase
                                                                             : 0;
}

// A port's state as serimux tells it to the server (Reserved3).
enum PortStateCode : int32_t {
  kPortStateClosed = 0,
  kPortStateOpen = 1,
  kPortStateDeviceGone = 2,  // the device went away while open; serimux waits for it
};

// VARIANT_TRUE without <oleauto.h>.
constexpr int16_t kVariantTrue = -1;

// A line put sends its "set" code only for exactly VARIANT_TRUE; any other value,
// 1 included, is the "clear" code that follows it.
constexpr RequestCode PutRequestCode(RequestCode set_code, int16_t value) {
  return value == kVariantTrue ? set_code : static_cast<RequestCode>(set_code + 1);
}

// GetDeviceType: slots up to 256 are COM ports (1), the rest keyboard devices (2).
constexpr int32_t DeviceTypeOfSlot(int32_t slot) { return slot <= 256 ? 1 : 2; }

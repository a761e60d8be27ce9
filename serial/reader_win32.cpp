// ReaderThread: opens and configures one COM port, frames what it receives into
// records for the pipeline (ReaderHooks), reports line errors, and closes the port at
// its end.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/globals.h"
#include "core/notify.h"
#include "core/workers_win32.h"
#include "errors/errorlist.h"
#include "serial/commerror.h"
#include "serial/framing.h"
#include "serial/lineconfig.h"
#include "serial/portevents.h"
#include "serial/portlist.h"
#include "serial/porttable.h"
#include "serial/readpace.h"
#include "serial/serial_win32.h"
#include "store/dbaccess.h"
#include "store/portrows.h"
#include "store/settings.h"

namespace {

constexpr DWORD kReadMask = EV_ERR | EV_BREAK | EV_RXCHAR | EV_RXFLAG;
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
constexpr DWORD kReadCompletionMs = 1450;
// Longest single wait: the global stop event is pulsed, and a pulse that falls between
// two waits is only seen through exit_flag.
constexpr DWORD kWaitSliceMs = 250;
// Polling period when the driver's comm-event wait is unusable.
constexpr DWORD kPollMs = 10;
// Waits in a row that end without any event or byte before polling takes over.
constexpr int kEmptyWaitLimit = 3;
// How often a busy reader looks at its thread's message queue. Nothing is posted to a
// reader; the queue only holds what a box shown on this thread left behind, and under
// Wine every look is a round trip through wineserver.
constexpr DWORD kPumpIntervalMs = 100;
const char* const kUnderline = "__________________________________________";
constexpr const char* kFloodedText =
    "Connection closed: too much data without the terminator. Check 'Terminator', Baud rate, "
    "Flow Control in com port settings!";

// The port's configuration before we changed it, put back when the reader ends.
struct SavedLine {
  DCB dcb = {};
  COMMTIMEOUTS timeouts = {};
  DWORD mask = 0;
  bool have_dcb = false, have_timeouts = false, have_mask = false;
};

// Read errors after which the device is gone: the handle or the device went away
// (an unplugged adapter; under Wine the other side of a pty was closed).
bool DeviceGone(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_HANDLE:
    case ERROR_NOT_READY:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_BROKEN_PIPE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_FILE_NOT_FOUND: return true;
    default: return false;
  }
}

// True in a process that runs on Wine's ntdll.
bool OnWine() {
  static const bool on_wine = [] {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return on_wine;
}

}  // namespace

void LoadRecord(int slot, PortRecord& record) {
  // Without velmora.db (its stand-in in memory): the defaults, from the stand-in.
  if (StandInDatabase()) {
    loadCOMPortSettings(db_main, record, slot);
    return;
  }
  CppSQLite3DB db;
  bool connected = false;
  for (int attempt = 0; attempt < 10 && !connected; ++attempt) {
    connected = LoginToDB(g_paths.database.c_str(), db).ok();
    if (!connected) Sleep(5);
  }
  if (!connected) {
    StatusLog("Fatal error loading SMX program settings file!");
    ValidatePortRecord(record);
    record.idx = slot;
    return;
  }
  loadCOMPortSettings(db, record, slot);
  End_DB_Session(db);
}

namespace {

// The manual DCB fill, for a driver that refuses the definition string.
void FillDcbByHand(DCB& dcb, const PortRecord& r) {
  static const BYTE kParity[] = {NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY};
  static const BYTE kStop[] = {ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS};
  dcb.fBinary = TRUE;
  dcb.Parity = kParity[r.parity >= 0 && r.parity <= 4 ? r.parity : 0];
  dcb.fParity = dcb.Parity != NOPARITY;
  dcb.ByteSize = static_cast<BYTE>(r.databits >= 4 && r.databits <= 8 ? r.databits : 8);
  dcb.StopBits = kStop[r.stopbits >= 0 && r.stopbits <= 2 ? r.stopbits : 0];
  if (IsStandardBaud(r.baud)) {
    dcb.BaudRate = static_cast<DWORD>(r.baud);
  } else {
    StatusLog(kBaudFallbackText);
    dcb.BaudRate = kFallbackBaud;
  }
  switch (r.flowcontrol) {
    case kFlowNone:
      dcb.fOutxCtsFlow = FALSE;
      dcb.fRtsControl = RTS_CONTROL_DISABLE;
      break;
    case kFlowDtrDsr:
      dcb.fOutxDsrFlow = TRUE;
      dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
      dcb.fOutxCtsFlow = FALSE;
      if (r.setrts == 1) dcb.fRtsControl = RTS_CONTROL_TOGGLE;
      break;
    case kFlowRtsCts:
      dcb.fOutxCtsFlow = TRUE;
      dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
      dcb.fOutxDsrFlow = FALSE;
      if (r.setcts == 1) dcb.fDtrControl = DTR_CONTROL_ENABLE;
      break;
    case kFlowXonXoff:
    case kFlowSoftware:
      dcb.fOutX = dcb.fInX = TRUE;
      dcb.fOutxCtsFlow = FALSE;
      dcb.fRtsControl = RTS_CONTROL_DISABLE;
      break;
    default:  // Default and Hardware
      dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = TRUE;
      dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
      dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
      dcb.fOutX = dcb.fInX = FALSE;
      break;
  }
  if (r.flowcontrol != kFlowDefault) dcb.fTXContinueOnXoff = TRUE;
  dcb.XonLim = 80;
  dcb.XoffLim = 200;
  dcb.XonChar = 17;
  dcb.XoffChar = 19;
  dcb.ErrorChar = 0;
  dcb.EvtChar = 10;
}

// What the driver's conversion of the definition string leaves to us.
void AdjustBuiltDcb(DCB& dcb, const PortRecord& r) {
  if (r.parity == 1) {
    dcb.Parity = ODDPARITY;
    dcb.fParity = TRUE;
  }
  if (r.flowcontrol == kFlowRtsCts) {
    dcb.fOutxCtsFlow = TRUE;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
  } else if (r.flowcontrol == kFlowDtrDsr) {
    dcb.fOutxDsrFlow = TRUE;
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDsrSensitivity = TRUE;
    dcb.fOutxCtsFlow = FALSE;
  }
}

class Reader {
 public:
  Reader(HANDLE load_signal, int slot, uint32_t session)
      : load_signal_(load_signal),
        slot_(slot),
        session_(session),
        port_(PortTable[slot]),
        name_(GetDeviceDisplayName(slot)) {}
  // Left by an exception: the port handle leaves the slot before it is closed.
  ~Reader() {
    if (!handle_) return;
    std::lock_guard<std::mutex> lock(PortIoOf(slot_).write_mutex);
    if (Current()) TakePortHandle(slot_);
  }

  void Run();
  // A cancelled overlapped wait the driver did not end: this reader's memory must never
  // be freed.
  bool IoStuck() const { return io_stuck_; }

 private:
  bool OpenPort();
  void OpenFailed(const std::string& text);
  // A setting the port refused: the status log now, the error list's ring for later.
  void ConfigurationError(const char* text) {
    StatusLog(text);
    AddConfigError(text, name_.c_str());
  }
  bool Configure();
  // Makes the port live; false when the opener has given up on this session meanwhile.
  bool Connect();
  // Ends a session its opener gave up on: the slot is left as the opener left it.
  void Abandon();
  void ReadLoop(RecordFramer& framer);
  void End();

  bool ClearErrors(COMSTAT* stat);
  void ChooseWaitRoad();
  bool ArmCommWait();
  bool ArmReadWait();
  bool ArmWait() { return read_wait_ ? ArmReadWait() : ArmCommWait(); }
  void StartPolling();
  DWORD FinishCommWait();
  bool FinishReadWait();
  bool EndReadWait();
  void CountWait(bool empty);
  void CancelCommWait();
  enum class Wake { kLeave, kGoOn, kQuiet };
  // wait_ms < 0: no quiet time to keep, wait until input or the end.
  Wake WaitForInput(int wait_ms);
  int ReadInto(char* buffer, int want);

  bool Current() const { return port_.session.load() == session_; }

  HANDLE load_signal_;
  int slot_;
  uint32_t session_;
  Port& port_;
  std::string name_;
  PortRecord record_;
  UniqueHandle handle_;
  SavedLine saved_;
  bool by_definition_ = false;

  OVERLAPPED read_ov_ = {};
  OVERLAPPED wait_ov_ = {};  // the pending comm-event wait, or the pending wait read
  UniqueHandle read_event_;  // the events of read_ov_ and wait_ov_
  UniqueHandle wait_event_;
  DWORD wait_events_ = 0;
  bool wait_pending_ = false;
  bool read_wait_ = false;  // waits in a one-byte read instead of a comm-event wait
  char wait_byte_ = 0;
  bool have_wait_byte_ = false;  // the wait read's byte, not yet fed
  bool device_gone_ = false;
  bool polling_ = false;  // neither wait is usable on this port
  int empty_waits_ = 0;
  bool stopped_globally_ = false;
  bool flooded_ = false;  // ended by three forced flushes in a row
  bool io_stuck_ = false;  // see IoStuck
  DWORD last_light_ = 0;  // when the row's activity light was last asked for
  DWORD last_pump_ = 0;  // when the thread's message queue was last looked at
  ReadPace pace_;
  char read_buffer_[kReadBufferSize];
};

void Reader::Run() {
  LoadRecord(slot_, record_);
  port_.pending_length = 0;
  if (!OpenPort()) return;
  if (!Configure()) return;
  if (!Connect()) {
    Abandon();
    return;
  }
  {
    RecordFramer framer(
        slot_, port_.terminator_bytes, record_.readtimeout,
        [this](char* text, int length) {
          const ReaderHooks& hooks = CurrentReaderHooks();
          if (hooks.record) hooks.record(slot_, text, length);
        });
    try {
      ReadLoop(framer);
    } catch (...) {
      ReportCaught("ReaderThread");
    }
    framer.Clear();
  }
  End();
}

bool Reader::OpenPort() {
  DWORD error = 0;
  handle_.reset(OpenComDevice("\\\\.\\" + name_, true, error));
  if (!handle_) handle_.reset(OpenComDevice(name_, true, error));
  if (!handle_) {
    OpenFailed(OpenFailureText(name_, error));
    return false;
  }
  // An open that took longer than the opener waited (a device slow to answer) is over.
  if (!Current()) return false;
  port_.port_handle = handle_.get();
  return true;
}

void Reader::OpenFailed(const std::string& text) {
  const bool current = Current();
  if (current) {
    port_.active = 0;
    port_.port_state = 0;
  }
  StatusLog(text.c_str());
  AddConfigError(text.c_str(), name_.c_str());
  // The row goes before the opener is released, so it finds the slot settled; an opener
  // that gave up on us has settled it already.
  if (current) {
    SetPortOpenSetting(slot_, 0);
    MarkPortInView(slot_, false);
  }
  SetEvent(load_signal_);
  ShowBox(name_.c_str(), text.c_str(), kBoxOk | kBoxIconError);
}

bool Reader::Configure() {
  PumpThreadMessages();
  PurgeComm(handle_.get(), kPurgeAll);
  CancelIo(handle_.get());

  saved_.have_timeouts = GetCommTimeouts(handle_.get(), &saved_.timeouts) != FALSE;
  COMMTIMEOUTS timeouts = {};
  // Reads return at once with what the driver holds; the comm-event wait does the waiting.
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.WriteTotalTimeoutMultiplier = static_cast<DWORD>(WriteTimeoutMultiplier(record_.baud));
  timeouts.WriteTotalTimeoutConstant = kWriteTimeoutConstant;
  if (!SetCommTimeouts(handle_.get(), &timeouts)) {
    char text[160];
    snprintf(text, sizeof text, "Error setting %s COMMTIMEOUTS. ERROR CODE =%lu", name_.c_str(),
             GetLastError());
    ConfigurationError(text);
  }

  const QueueSizes queues = RequestedQueueSizes(record_);
  if (!SetupComm(handle_.get(), queues.in, queues.out) &&
      !SetupComm(handle_.get(), kFallbackQueueSizes.in, kFallbackQueueSizes.out)) {
    char text[160];
    snprintf(text, sizeof text, "Error setting %s buffers. ERROR CODE = %lu", name_.c_str(),
             GetLastError());
    ConfigurationError(text);
  }

  saved_.dcb.DCBlength = sizeof saved_.dcb;
  saved_.have_dcb = GetCommState(handle_.get(), &saved_.dcb) != FALSE;
  if (!saved_.have_dcb) {
    COMMCONFIG config = {};
    config.dwSize = sizeof config;
    DWORD size = sizeof config;
    if (GetDefaultCommConfigA(name_.c_str(), &config, &size)) saved_.dcb = config.dcb;
    saved_.dcb.DCBlength = sizeof saved_.dcb;
  }

  DCB dcb = saved_.dcb;
  const std::string definition = BuildDcbDefinition(record_);
  by_definition_ = BuildCommDCBA(definition.c_str(), &dcb) != FALSE;
  if (by_definition_) {
    AdjustBuiltDcb(dcb, record_);
  } else {
    dcb = saved_.dcb;
    FillDcbByHand(dcb, record_);
  }
  dcb.DCBlength = sizeof dcb;
  dcb.fBinary = TRUE;
  dcb.fAbortOnError = FALSE;
  dcb.fErrorChar = TRUE;
  dcb.EvtChar = 10;

  if (!SetCommState(handle_.get(), &dcb)) {
    char text[160];
    snprintf(text, sizeof text, "SetCommState Failed. Error %lu - while setting %s structure.",
             GetLastError(), name_.c_str());
    {
      std::lock_guard<std::mutex> lock(PortIoOf(slot_).write_mutex);
      if (Current()) TakePortHandle(slot_);
    }
    handle_.reset();
    OpenFailed(text);
    return false;
  }
  saved_.have_mask = GetCommMask(handle_.get(), &saved_.mask) != FALSE;
  port_.port_state = 1;
  if (record_.flowcontrol == kFlowDefault || record_.flowcontrol == kFlowNone) {
    if (record_.setrts == 1) EscapeCommFunction(handle_.get(), SETRTS);
    if (record_.setcts == 1) EscapeCommFunction(handle_.get(), SETDTR);
  }
  return true;
}

bool Reader::Connect() {
  char terminator[kTerminatorBytesSize];
  SET_ASCII_FROM_BRACKETS(record_.terminator, terminator, name_.c_str());
  // Everything before this point may have been held by a box the user has not answered
  // yet (a terminator that does not parse, a setting that failed, a locked database): an
  // opener that stopped waiting has given the slot up, and this reader ends without
  // making the port live behind its back.
  if (!Current()) {
    StatusLog(("Connection to " + name_ + " abandoned: it was not ready within the open's wait.").c_str());
    return false;
  }
  memcpy(port_.terminator_bytes, terminator, sizeof terminator);

  SetPortOpenSetting(slot_, 1);
  if (CurrentReaderHooks().connected) CurrentReaderHooks().connected(slot_);
  PortIo& io = PortIoOf(slot_);
  {
    std::lock_guard<std::mutex> lock(io.write_mutex);
    if (io.write_event) {
      Sleep(10);
      io.write_event.reset();
    }
    io.write_overlapped = {};
    char event_name[32];
    snprintf(event_name, sizeof event_name, "COM%dWriteEvent", slot_);
    io.write_event.reset(CreateEventA(nullptr, TRUE, FALSE, event_name));
    io.write_overlapped.hEvent = io.write_event.get();
  }
  port_.reopen_at_start = 1;

  EscapeCommFunction(handle_.get(), CLRBREAK);
  ClearErrors(nullptr);
  SetCommMask(handle_.get(), 0);
  if (!SetCommMask(handle_.get(), kReadMask)) ConfigurationError("Error: SetCommMask Failed...");

  read_event_.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  wait_event_.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  read_ov_.hEvent = read_event_.get();
  wait_ov_.hEvent = wait_event_.get();

  // Stale bytes from before the connect go now, before anyone is told the port is
  // open and may start sending.
  ClearCommBreak(handle_.get());
  ClearErrors(nullptr);
  PurgeComm(handle_.get(), kPurgeAll);
  ChooseWaitRoad();

  if (!Current()) return false;
  port_.device_gone = 0;
  port_.active = 1;
  SetEvent(load_signal_);

  StatusLog("");
  StatusLog(kUnderline);
  StatusLog(("+ Connection to " + name_ + " : Connected").c_str());
  StatusLog(("+ " + name_ + " (" + PortListDescription(slot_) + ")  ").c_str());
  StatusLog(LineSettingsLine(name_, record_, by_definition_).c_str());
  StatusLog(kUnderline);
  StatusLog("");
  MarkPortInView(slot_, true);
  return true;
}

void Reader::Abandon() {
  std::lock_guard<std::mutex> lock(PortIoOf(slot_).write_mutex);
  InterlockedCompareExchangePointer(&port_.port_handle, INVALID_HANDLE_VALUE, handle_.get());
  handle_.reset();
}

// ClearCommError with the report of any error flags. False once the device is gone.
bool Reader::ClearErrors(COMSTAT* stat) {
  DWORD errors = 0;
  COMSTAT local = {};
  if (!ClearCommError(handle_.get(), &errors, stat ? stat : &local)) {
    if (stat) stat->cbInQue = 0;
    return !DeviceGone(GetLastError());
  }
  ReportCommError(slot_, errors);
  return true;
}

// How the reader waits for input on this port. Under Wine a pending comm-event wait is
// a thread of the driver that looks at the line every millisecond (and on a line
// without modem signals it ends at once, leaving us to poll): 32 idle ports cost a
// whole core. A pending one-byte read with a 1 ms interval timeout waits in
// wineserver's poll on the device instead and costs nothing while the port is idle.
// On Windows the comm-event wait is the driver's own and reports EV_ERR and EV_BREAK
// as they happen, so it stays the road there; the read road sees line errors at the
// next byte. The probe is per port: a read that the driver refuses, or finishes at
// once with nothing, leaves the port on the comm-event road.
void Reader::ChooseWaitRoad() {
  const char* forced = getenv("SERIMUX_COMM_WAIT");
  if (forced && strcmp(forced, "events") == 0) return;  // the comm-event road, on demand
  if (!OnWine()) return;
  COMMTIMEOUTS events_road = {};
  if (!GetCommTimeouts(handle_.get(), &events_road)) return;
  COMMTIMEOUTS timeouts = events_road;
  timeouts.ReadIntervalTimeout = 1;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  if (!SetCommTimeouts(handle_.get(), &timeouts)) return;
  read_wait_ = true;
  if (ArmReadWait() && (wait_pending_ || have_wait_byte_)) {
    TraceEvent("SERIAL", name_ + " waits in reads");
    return;
  }
  CancelCommWait();
  read_wait_ = polling_ = device_gone_ = false;
  have_wait_byte_ = false;
  empty_waits_ = 0;
  SetCommTimeouts(handle_.get(), &events_road);
}

// Starts a comm-event wait unless one is outstanding. False when the driver cannot
// wait on comm events; the reader then polls.
bool Reader::ArmCommWait() {
  if (polling_) return false;
  if (wait_pending_) return true;
  ResetEvent(wait_ov_.hEvent);
  wait_events_ = 0;
  if (WaitCommEvent(handle_.get(), &wait_events_, &wait_ov_)) {
    SetEvent(wait_ov_.hEvent);  // completed at once: the wait below returns at once too
    return true;
  }
  if (GetLastError() == ERROR_IO_PENDING) {
    wait_pending_ = true;
    return true;
  }
  // Some USB-serial drivers refuse the wait outright.
  StartPolling();
  return false;
}

// Starts the one-byte wait read unless one is outstanding. False when the driver
// refuses it (the reader then polls) or the device is gone (device_gone_).
bool Reader::ArmReadWait() {
  if (polling_ || device_gone_) return false;
  if (wait_pending_ || have_wait_byte_) return true;
  ResetEvent(wait_ov_.hEvent);
  DWORD got = 0;
  if (ReadFile(handle_.get(), &wait_byte_, 1, &got, &wait_ov_)) {
    have_wait_byte_ = got == 1;
    SetEvent(wait_ov_.hEvent);  // done at once: the wait below returns at once too
    return true;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_IO_PENDING) {
    wait_pending_ = true;
    return true;
  }
  if (DeviceGone(error)) {
    device_gone_ = true;
    return false;
  }
  StartPolling();
  return false;
}

// The wait read has ended: false when the device is gone.
bool Reader::FinishReadWait() {
  DWORD got = 0;
  bool ok = true;
  if (wait_pending_) {
    wait_pending_ = false;
    ok = GetOverlappedResult(handle_.get(), &wait_ov_, &got, FALSE) != FALSE;
    if (ok && got == 1) have_wait_byte_ = true;
    if (!ok && DeviceGone(GetLastError())) return false;
  }
  ResetEvent(wait_ov_.hEvent);
  CountWait(!have_wait_byte_);
  return true;
}

// Ends a wait read that is still pending while the driver holds bytes: left pending, it
// would take one of them behind the read that follows. Keeps its byte if it got one;
// false when the device is gone.
bool Reader::EndReadWait() {
  if (!wait_pending_) return true;
  wait_pending_ = false;
  CancelIo(handle_.get());
  DWORD got = 0;
  if (WaitForSingleObject(wait_ov_.hEvent, 1000) != WAIT_OBJECT_0) {
    io_stuck_ = true;
    return false;
  }
  if (GetOverlappedResult(handle_.get(), &wait_ov_, &got, FALSE)) {
    have_wait_byte_ = got == 1;
  } else if (DeviceGone(GetLastError())) {
    return false;
  }
  ResetEvent(wait_ov_.hEvent);
  return true;
}

// A wait that keeps ending without an event would make the loop spin: Wine aborts a
// comm-event wait at once on a pty without modem-line support, and so do some
// USB-serial drivers; a purge aborts a wait read.
void Reader::CountWait(bool empty) {
  if (!empty) {
    empty_waits_ = 0;
  } else if (++empty_waits_ >= kEmptyWaitLimit) {
    StartPolling();
  }
}

void Reader::StartPolling() {
  if (polling_) return;
  polling_ = true;
  TraceEvent("SERIAL", name_ + " comm-event wait unusable, polling");
}

DWORD Reader::FinishCommWait() {
  DWORD events = wait_events_;
  if (wait_pending_) {
    DWORD ignored = 0;
    if (!GetOverlappedResult(handle_.get(), &wait_ov_, &ignored, FALSE)) events = 0;
    wait_pending_ = false;
  }
  ResetEvent(wait_ov_.hEvent);
  CountWait(events == 0);
  return events;
}

void Reader::CancelCommWait() {
  if (!wait_pending_) return;
  CancelIo(handle_.get());
  DWORD ignored = 0;
  // The wait must be over before its OVERLAPPED goes away; a driver that has not ended it
  // within a second may still write into it later, so it never goes away (IoStuck).
  if (WaitForSingleObject(wait_ov_.hEvent, 1000) == WAIT_OBJECT_0)
    GetOverlappedResult(handle_.get(), &wait_ov_, &ignored, FALSE);
  else
    io_stuck_ = true;
  wait_pending_ = false;
}

Reader::Wake Reader::WaitForInput(int wait_ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    HANDLE handles[3];
    DWORD count = 0;
    const int stop_index = g_objects.stop_event ? static_cast<int>(count) : -1;
    if (g_objects.stop_event) handles[count++] = g_objects.stop_event;
    const int close_index = HandleValid(port_.close_event) ? static_cast<int>(count) : -1;
    if (close_index >= 0) handles[count++] = static_cast<HANDLE>(port_.close_event);
    const bool comm_wait = ArmWait();
    if (device_gone_) return Wake::kLeave;
    const int comm_index = comm_wait ? static_cast<int>(count) : -1;
    if (comm_wait) handles[count++] = wait_ov_.hEvent;

    const DWORD elapsed = GetTickCount() - start;
    const DWORD remaining = wait_ms < 0                               ? INFINITE
                            : elapsed < static_cast<DWORD>(wait_ms) ? wait_ms - elapsed
                                                                      : 0;
    const DWORD slice = std::min<DWORD>(remaining, comm_wait ? kWaitSliceMs : kPollMs);
    const DWORD w =
        count ? WaitForMultipleObjects(count, handles, FALSE, slice) : (Sleep(slice), WAIT_TIMEOUT);

    if (w == WAIT_TIMEOUT) {
      if (exit_flag.load() || !port_.active.load()) return Wake::kLeave;
      if (!comm_wait) {
        COMSTAT stat = {};
        if (!ClearErrors(&stat)) return Wake::kLeave;
        if (stat.cbInQue > 0) return Wake::kGoOn;
      }
      if (wait_ms >= 0 && GetTickCount() - start >= static_cast<DWORD>(wait_ms)) return Wake::kQuiet;
      continue;
    }
    const int index = static_cast<int>(w - WAIT_OBJECT_0);
    if (w >= WAIT_OBJECT_0 + count || index == stop_index) {
      // The global stop event, an abandoned or failed wait (a handle closed under us).
      stopped_globally_ = index == stop_index || exit_flag.load();
      return Wake::kLeave;
    }
    if (index == close_index) {
      if (!port_.active.load() || exit_flag.load()) return Wake::kLeave;
      return Wake::kGoOn;
    }
    if (index == comm_index && read_wait_) {
      return FinishReadWait() ? Wake::kGoOn : Wake::kLeave;
    }
    if (index == comm_index) {
      const DWORD events = FinishCommWait();
      if (events & EV_ERR) {
        if (!ClearErrors(nullptr)) return Wake::kLeave;
      }
      if (events & EV_BREAK) {
        ReportCommError(slot_, kCommBreak);
        ClearCommBreak(handle_.get());
        PurgeComm(handle_.get(), kPurgeAll);
      }
      return Wake::kGoOn;
    }
  }
}

// One overlapped read of want bytes: the count read, or -1 when the device is gone.
int Reader::ReadInto(char* buffer, int want) {
  // ReadFile itself resets the event when the read begins.
  DWORD got = 0;
  if (!ReadFile(handle_.get(), buffer, static_cast<DWORD>(want), &got, &read_ov_)) {
    DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) return DeviceGone(error) ? -1 : 0;
    if (WaitForSingleObject(read_ov_.hEvent, kReadCompletionMs) != WAIT_OBJECT_0) CancelIo(handle_.get());
    if (!GetOverlappedResult(handle_.get(), &read_ov_, &got, TRUE)) {
      error = GetLastError();
      if (DeviceGone(error)) return -1;
    }
  }
  if (static_cast<int>(got) != want) {
    COMSTAT stat = {};
    ClearErrors(&stat);
    char text[128];
    snprintf(text, sizeof text, "ReadData, Expected characters: %d actual read: %d, cbInQue=%lu",
             want, static_cast<int>(got), stat.cbInQue);
    StatusLog(text);
  }
  return static_cast<int>(got);
}

void Reader::ReadLoop(RecordFramer& framer) {
  while (port_.active.load() && !exit_flag.load()) {
    // A moment for more of a burst to arrive, so that one read takes it (see ReadPace).
    Sleep(static_cast<DWORD>(pace_.NextPauseMs(framer.QuietTimeCounts() ? framer.WaitTimeMs() : -1)));
    if (GetTickCount() - last_pump_ >= kPumpIntervalMs) {
      last_pump_ = GetTickCount();
      PumpThreadMessages();
    }
    COMSTAT stat = {};
    if (!ClearErrors(&stat)) break;
    if (stat.cbInQue == 0 && !have_wait_byte_) {
      pace_.Quiet();
      if (const auto& idle = CurrentReaderHooks().idle) idle();
      const Wake wake = WaitForInput(framer.QuietTimeCounts() ? framer.WaitTimeMs() : -1);
      if (wake == Wake::kLeave) break;
      if (!ClearErrors(&stat)) break;
      if (wake == Wake::kQuiet && stat.cbInQue == 0 && !have_wait_byte_)
        framer.QuietTimeElapsed();
    }
    if (wait_pending_ && read_wait_ && stat.cbInQue > 0) {
      if (!EndReadWait() || !ClearErrors(&stat)) break;
    }
    // The wait read's byte came before everything the driver still holds.
    const int carried = have_wait_byte_ ? 1 : 0;
    if (framer.BeginPass(static_cast<long>(stat.cbInQue) + carried) == FeedResult::kStop) {
      flooded_ = true;
      break;
    }
    const int want = std::min(static_cast<int>(stat.cbInQue) + carried, framer.ReadAllowance());
    pace_.LeftBehind(want < static_cast<int>(stat.cbInQue) + carried);
    if (want <= 0) continue;
    int got = 0;
    if (carried) {
      read_buffer_[got++] = wait_byte_;
      have_wait_byte_ = false;
    }
    if (want > got) {
      const int more = ReadInto(read_buffer_ + got, want - got);
      if (more < 0) break;
      got += more;
    }
    if (got > 0) {
      // The row's light in the terminal, asked for at most every 50 ms.
      const DWORD now = GetTickCount();
      if (now - last_light_ >= 50) {
        last_light_ = now;
        QueueParallelRequest(slot_);
      }
      // The records of one read share one open of their log file, and a busy port's
      // next reads too for a moment (kLogFileHoldMs); it is closed before the reader
      // waits again.
      const ReaderHooks& hooks = CurrentReaderHooks();
      if (hooks.burst_begin) hooks.burst_begin();
      const long long records_before = framer.delivered();
      framer.Feed(read_buffer_, got);
      if (hooks.burst_end) hooks.burst_end();
      pace_.Read(got, framer.delivered() - records_before, std::chrono::steady_clock::now());
    }
  }
}

void Reader::End() {
  CancelCommWait();
  if (exit_flag.load()) stopped_globally_ = true;
  // The slot is ours only while our session is its current one.
  const bool current = Current();
  // PortClose clears active before it stops us; still set, the end is our own
  // (device gone, read error, flood) and nobody else unloads the slot's commands.
  const bool ended_by_itself = current && port_.active.load() == 1 && !stopped_globally_;
  if (current) {
    port_.active = 0;
    port_.pending_length = 0;
    if (HandleValid(port_.write_signal)) SetEvent(port_.write_signal);
  }
  if (io_stuck_) {
    // A cancelled wait the driver has not ended: its event and OVERLAPPED stay as they
    // are, for the driver may still complete it (the thread leaves this reader behind).
    read_event_.release();
    wait_event_.release();
    TraceEvent("SERIAL", name_ + ": a cancelled wait did not end; its buffers are left in place");
  } else {
    read_event_.reset();
    wait_event_.reset();
    read_ov_.hEvent = wait_ov_.hEvent = nullptr;
  }

  // Taken under the write mutex: a write or line request in flight finishes with the
  // handle first, and none starts with it after.
  UniqueHandle h = std::move(handle_);
  {
    std::lock_guard<std::mutex> lock(PortIoOf(slot_).write_mutex);
    if (current) TakePortHandle(slot_);
  }
  if (h) {
    if (saved_.have_dcb) SetCommState(h.get(), &saved_.dcb);
    if (saved_.have_timeouts) SetCommTimeouts(h.get(), &saved_.timeouts);
    if (saved_.have_mask) SetCommMask(h.get(), saved_.mask);
    Sleep(10);
    h.reset();
  }
  // A device that went away is told as such, not as a close (the wait for it may end
  // later: the reconnector decides).
  if (ended_by_itself && !flooded_ && current) port_.device_gone = 1;
  if (!stopped_globally_ && current) MarkPortInView(slot_, false);
  StatusLog(("Connection to " + name_ + " Closed").c_str());
  if (flooded_) {
    AddConfigError(kFloodedText, name_.c_str());
    ReportRuntimeError((name_ + ": " + kFloodedText).c_str());
  }
  if (ended_by_itself) {
    // Not a flood: the device went away (or the read failed for good), and a port the
    // user had open waits for it to come back.
    PortIoOf(slot_).device_lost = !flooded_;
    NotifyPortEnded(slot_);
  }
}

}  // namespace

void ReaderThread(HANDLE load_signal, int slot, uint32_t session) {
  if (!IsComSlot(slot)) {
    SetEvent(load_signal);
    return;
  }
  try {
    auto reader = std::make_unique<Reader>(load_signal, slot, session);
    reader->Run();
    // Left in place on purpose: the driver may still write into its wait.
    if (reader->IoStuck()) static_cast<void>(reader.release());
  } catch (...) {
    ReportCaught("ReaderThread");
    if (PortTable[slot].session.load() == session) PortTable[slot].active = 0;
    SetEvent(load_signal);
  }
  const ReaderHooks& hooks = CurrentReaderHooks();
  if (hooks.burst_end) hooks.burst_end();
  if (hooks.idle) hooks.idle();
  if (hooks.ending) hooks.ending();
}

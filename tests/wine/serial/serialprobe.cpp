// serialprobe: drives the serial engine of serimux (PortOpen, the reader, the writer,
// discovery) through a list of steps, the way the program's start-up, user interface
// and command threads call it, and prints what it saw, one line per step.
//
//   serialprobe.exe <velmora.db> <step>...
//
// Every record the reader hands to DispatchBlock is printed and traced as
// "RECORD COM<n> <hex bytes>". Steps (bytes in TEXT use \r \n \\ \xNN):
//   port:N:BAUD,PARITY,DATA,STOP,FLOW,SETCTS,SETRTS,READTIMEOUT,TERMINATOR
//                           stores the slot's row     PORT N
//   sql:STATEMENT           runs it on the main connection     SQL <rows>
//   open:N   close:N        PortOpen / PortClose     OPEN N 1|0, CLOSED N
//   ended:N:MS              waits for the reader to end     ENDED N | ENDED N timeout
//   state:N                 STATE N active= port_state= reopen= rows=
//   line:N                  the DCB in use     LINE N baud= parity= data= stop= ...
//   write:N:TEXT[:CRLF]     QueueComWrite            WRITE N <result>
//   write-async:N:TEXT      the same from a thread of its own     WRITE-RETURNED N <result>
//   hold:N:UNTIL            the next write on N waits in its write thread until the
//                           end of a write on port UNTIL, or shutdown when UNTIL is 0
//   lock-free:N:MS          waits for N's write lock and request     LOCK N free|held
//   paced:N:DELAY:TEXT      QueuePacedWrite     PACED N 1|0, later PACED-DONE N <written>
//   sync:N:TEXT             QueueSynchronizedWrite, released by go     SYNC N 1|0
//   go   nogo               sets / resets the synchronized writes' release event
//   join:MS                 waits for the write-async threads     JOINED | JOINED timeout
//   shutdown                sets exit_flag and closing, pulses the stop event
//   busy:N                  CreateFile reports COM N as held by another program
//   slow:N:MS               CreateFile of COM N takes MS and finds no device (a Bluetooth
//                           port whose remote device is away)
//   lost:N                  the system announces COM N's device gone     LOST N
//   retry                   one retry of the waiting slots, timed
//                           RETRY <ms> waiting=0|1
//   finder                  the start-up's port finder and its wait     PORTS ...
//   discover   detect       DiscoverPorts / the detect command     PORTS ...
//   device:arrive|remove:NAME   WM_DEVICECHANGE for a port device    DEVICECHANGE 1|0
//   remembered              start-up's marking and reopening of remembered slots
//                           REMEMBERED <open slots>
//   crash-on-record:N:FOLDER  the crash handler is installed with FOLDER (ending in \\)
//                           as the all-users data folder, and the next record of N makes
//                           its reader fault inside the pipeline     CRASH-ON-RECORD N
//   gate:PATH   sleep:MS
// Every write thread start and end is printed as WRITE-BEGIN N / WRITE-END N.
#include <windows.h>
// After windows.h, which it needs.
#include <dbt.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/wiring.h"
#include "core/app_win32.h"
#include "core/globals.h"
#include "core/notify.h"
#include "core/workers_win32.h"
#include "errors/crash_win32.h"
#include "pipeline/dispatch.h"
#include "serial/port.h"
#include "serial/portevents.h"
#include "serial/portlist.h"
#include "serial/porttable.h"
#include "serial/serial_win32.h"
#include "serial/writer.h"
#include "serial/writerequest.h"
#include "store/dbaccess.h"
#include "store/settings.h"

#include "probekit/probekit.h"

// The program's start-up is not linked in; the hidden window code it owns still
// refers to these.

namespace {

using probekit::Say;
using probekit::Split;
using probekit::Unescape;

std::string Hex(const char* bytes, int length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

int Int(const std::string& s) { return std::atoi(s.c_str()); }

// Write holds: the write thread of a port waits in its start until the end of a write
// on another port (or shutdown), so that the order of the two is certain.
std::mutex g_hold_mutex;
std::condition_variable g_hold_changed;
int g_hold_port = 0;
int g_hold_until = -1;  // port whose write end releases the hold; 0: shutdown
std::vector<int> g_ended_ports;

void OnWriteProgress(int port, bool begin) {
  Say(std::string(begin ? "WRITE-BEGIN " : "WRITE-END ") + std::to_string(port));
  TraceEvent(begin ? "WRITE-BEGIN" : "WRITE-END", std::to_string(port));
  std::unique_lock<std::mutex> lock(g_hold_mutex);
  if (!begin) {
    g_ended_ports.push_back(port);
    g_hold_changed.notify_all();
    return;
  }
  if (port != g_hold_port || g_hold_until < 0) return;
  const int until = g_hold_until;
  g_hold_until = -1;
  auto released = [until] {
    if (until == 0) return ShuttingDown();
    for (int p : g_ended_ports)
      if (p == until) return true;
    return false;
  };
  // Bounded, so that a broken engine fails the test instead of hanging it.
  for (int i = 0; i < 200 && !released(); ++i)
    g_hold_changed.wait_for(lock, std::chrono::milliseconds(50));
}

std::vector<std::thread> g_async_writes;
std::atomic<int> g_async_running{0};

std::string PortsLine() {
  std::string line = "PORTS";
  for (const PortListEntry& e : PortListSnapshot()) line += " " + e.label;
  return line;
}

void StorePort(int slot, const std::string& spec) {
  const std::vector<std::string> f = Split(spec, ',', 9);
  if (f.size() != 9) return Say("PORT " + std::to_string(slot) + " bad");
  char* sql = sqlite3_mprintf(
      "delete from SMX_COM_PORTS where idx = %d; insert into SMX_COM_PORTS (idx, active, inbuffer, "
      "outbuffer, baud, parity, databits, stopbits, flowcontrol, setcts, setrts, readtimeout, "
      "terminator, useoverlapped, enabled_mode_keyboard, raw_device_name) values (%d, 1, 0, 0, %d, "
      "%d, %d, %d, %d, %d, %d, %d, '%q', 1, 1, 'COM%d')",
      slot, slot, Int(f[0]), Int(f[1]), Int(f[2]), Int(f[3]), Int(f[4]), Int(f[5]), Int(f[6]),
      Int(f[7]), f[8].c_str(), slot);
  char* error = nullptr;
  const int rc = sqlite3_exec(db_main.handle(), sql, nullptr, nullptr, &error);
  sqlite3_free(sql);
  if (error) sqlite3_free(error);
  Say("PORT " + std::to_string(slot) + (rc == SQLITE_OK ? "" : " failed"));
}

int PortOpenRows(int slot) {
  char sql[128];
  snprintf(sql, sizeof sql,
           "select count(*) from SMX_SETTINGS where setttype = 5 and settdatai1 = %d", slot);
  int count = -1;
  SQLITE_getInt(&db_main, sql, count, -1);
  return count;
}

void State(int slot) {
  const Port& p = PortTable[slot];
  Say("STATE " + std::to_string(slot) + " active=" + std::to_string(p.active.load()) +
      " port_state=" + std::to_string(p.port_state.load()) + " reopen=" +
      std::to_string(p.reopen_at_start.load()) + " rows=" + std::to_string(PortOpenRows(slot)));
}

void Line(int slot) {
  DCB dcb = {};
  dcb.DCBlength = sizeof dcb;
  HANDLE h = static_cast<HANDLE>(PortTable[slot].port_handle);
  if (!HandleValid(h) || !GetCommState(h, &dcb))
    return Say("LINE " + std::to_string(slot) + " fail");
  char line[256];
  snprintf(line, sizeof line,
           "LINE %d baud=%lu parity=%d data=%d stop=%d outx_cts=%d outx_dsr=%d dtr=%d rts=%d "
           "outx=%d inx=%d",
           slot, static_cast<unsigned long>(dcb.BaudRate), dcb.Parity, dcb.ByteSize, dcb.StopBits,
           dcb.fOutxCtsFlow, dcb.fOutxDsrFlow, dcb.fDtrControl, dcb.fRtsControl, dcb.fOutX,
           dcb.fInX);
  Say(line);
}

void Ended(int slot, int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (!PortTable[slot].active.load() &&
        !HandleValid(static_cast<HANDLE>(PortTable[slot].port_handle)))
      return Say("ENDED " + std::to_string(slot));
    Sleep(10);
  }
  Say("ENDED " + std::to_string(slot) + " timeout");
}

void LockFree(int slot, int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (PortTable[slot].write_lock.load() == 0 && PortTable[slot].write_request.pending.load() == 0)
      return Say("LOCK " + std::to_string(slot) + " free");
    Sleep(10);
  }
  Say("LOCK " + std::to_string(slot) + " held");
}

HANDLE GoEvent() {
  static HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return go;
}

void Gate(const std::string& path) {
  Say(probekit::WaitForFile(path, 15000) ? "GATE ok" : "GATE timeout");
}

void DeviceChange(const std::string& what, const std::string& name) {
  struct {
    DEV_BROADCAST_PORT_A port;
    char room[32];
  } message = {};
  message.port.dbcp_size = sizeof message;
  message.port.dbcp_devicetype = DBT_DEVTYP_PORT;
  lstrcpynA(message.port.dbcp_name, name.c_str(), 32);
  const WPARAM event = what == "arrive" ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
  const bool handled = HandlePortDeviceChange(event, reinterpret_cast<LPARAM>(&message));
  Say(std::string("DEVICECHANGE ") + (handled ? "1" : "0"));
}

void Remembered() {
  MarkReopenAtStart(LoadPortOpenRows());
  ReopenRememberedPorts();
  std::string line = "REMEMBERED";
  for (int slot = 1; slot <= 256; ++slot)
    if (PortTable[slot].active.load()) line += " " + std::to_string(slot);
  Say(line);
}

std::atomic<int> g_crash_slot{0};

// CreateFile of the port named fails with the error fail answers (after whatever fail
// does first); every other path opens as it would.
void FailOpensOf(const std::string& port, std::function<DWORD()> fail) {
  SetComCreateFileHook([port, fail](const std::string& path, bool overlapped, DWORD& error) -> HANDLE {
    const std::string name = path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path;
    if (name == port) {
      error = fail();
      return INVALID_HANDLE_VALUE;
    }
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    return h;
  });
}

void Step(const std::string& step) {
  const std::vector<std::string> f = Split(step, ':', 4);
  const std::string& op = f[0];
  const int n = f.size() > 1 ? Int(f[1]) : 0;
  if (op == "port" && f.size() >= 3) {
    StorePort(n, step.substr(op.size() + f[1].size() + 2));
  } else if (op == "sql") {
    const int rows = SQL_Execute(db_main, step.substr(4).c_str());
    Say("SQL " + std::to_string(rows));
  } else if (op == "open") {
    Say("OPEN " + f[1] + " " + (PortOpen(n) ? "1" : "0"));
  } else if (op == "close") {
    PortClose(n);
    Say("CLOSED " + f[1]);
  } else if (op == "ended" && f.size() == 3) {
    Ended(n, Int(f[2]));
  } else if (op == "state") {
    State(n);
  } else if (op == "line") {
    Line(n);
  } else if (op == "write" && f.size() >= 3) {
    const std::vector<std::string> w = Split(step, ':', 4);
    const std::string text = Unescape(w[2]);
    const int crlf = w.size() > 3 ? Int(w[3]) : 0;
    const int result = QueueComWrite(n, text.data(), static_cast<int>(text.size()), crlf) ? 1 : 0;
    Say("WRITE " + f[1] + " " + std::to_string(result));
  } else if (op == "write-async" && f.size() >= 3) {
    const std::string text = Unescape(step.substr(op.size() + f[1].size() + 2));
    ++g_async_running;
    g_async_writes.emplace_back([n, text] {
      const int result = QueueComWrite(n, text.data(), static_cast<int>(text.size()), 0) ? 1 : 0;
      Say("WRITE-RETURNED " + std::to_string(n) + " " + std::to_string(result));
      TraceEvent("WRITE-RETURNED", std::to_string(n) + " " + std::to_string(result));
      --g_async_running;
    });
  } else if (op == "paced" && f.size() == 4) {
    const Result queued = QueuePacedWrite(n, Unescape(f[3]), Int(f[2]), nullptr, [n](long written) {
      Say("PACED-DONE " + std::to_string(n) + " " + std::to_string(written));
    });
    Say("PACED " + f[1] + (queued ? " 1" : " 0"));
  } else if (op == "sync" && f.size() >= 3) {
    const std::string text = Unescape(step.substr(op.size() + f[1].size() + 2));
    Say("SYNC " + f[1] + (QueueSynchronizedWrite(n, text, GoEvent(), nullptr, nullptr, {}) ? " 1" : " 0"));
  } else if (op == "go" || op == "nogo") {
    (op == "go" ? SetEvent : ResetEvent)(GoEvent());
    Say(op == "go" ? "GO" : "NOGO");
  } else if (op == "hold" && f.size() == 3) {
    std::lock_guard<std::mutex> lock(g_hold_mutex);
    g_hold_port = n;
    g_hold_until = Int(f[2]);
    Say("HOLD " + f[1]);
  } else if (op == "lock-free" && f.size() == 3) {
    LockFree(n, Int(f[2]));
  } else if (op == "join") {
    for (int waited = 0; waited < n && g_async_running.load(); waited += 10) Sleep(10);
    const bool done = g_async_running.load() == 0;
    for (std::thread& t : g_async_writes)
      if (done)
        t.join();
      else
        t.detach();
    g_async_writes.clear();
    Say(done ? "JOINED" : "JOINED timeout");
  } else if (op == "shutdown") {
    exit_flag = 1;
    closing = 1;
    PulseStopEvent();
    g_hold_changed.notify_all();
    Say("SHUTDOWN");
  } else if (op == "crash-on-record" && f.size() >= 3) {
    g_paths.all_users_data = step.substr(op.size() + f[1].size() + 2);
    InstallCrashHandler();
    g_crash_slot = n;
    Say("CRASH-ON-RECORD " + f[1]);
  } else if (op == "busy") {
    FailOpensOf("COM" + f[1], [] { return static_cast<DWORD>(ERROR_ACCESS_DENIED); });
    Say("BUSY " + f[1]);
  } else if (op == "slow" && f.size() == 3) {
    const DWORD ms = static_cast<DWORD>(atoi(f[2].c_str()));
    FailOpensOf("COM" + f[1], [ms] {
      Sleep(ms);
      return static_cast<DWORD>(ERROR_SEM_TIMEOUT);
    });
    Say("SLOW " + f[1]);
  } else if (op == "lost") {
    PortDeviceRemoved(n);
    Say("LOST " + f[1]);
  } else if (op == "retry") {
    const DWORD start = GetTickCount();
    const bool waiting = RetryLostPorts();
    Say("RETRY " + std::to_string(GetTickCount() - start) + " waiting=" + (waiting ? "1" : "0"));
  } else if (op == "finder") {
    StartComFinder();
    WaitForPortFinder();
    Say(PortsLine());
  } else if (op == "discover") {
    InstallPortDiscovery();
    DiscoverPorts();
    Say(PortsLine());
  } else if (op == "detect") {
    DetectPorts();
    Say(PortsLine());
  } else if (op == "device" && f.size() == 3) {
    DeviceChange(f[1], f[2]);
  } else if (op == "remembered") {
    Remembered();
  } else if (op == "gate") {
    Gate(step.substr(5));
  } else if (op == "sleep") {
    Sleep(n);
    Say("SLEPT");
  } else {
    Say("UNKNOWN " + step);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Say("usage: serialprobe <velmora.db> <step>...");
    return 2;
  }
  ConfigureNotifyFromEnvironment();
  SetUnattended(true);
  g_paths.database = argv[1];
  if (!LoginToDB(argv[1], db_main)) {
    Say("DATABASE fail");
    return 2;
  }
  g_objects.stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  g_objects.com_finder_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The engine's records and writes go the road serimux wires for them.
  WireRecordRoad();
  WireWriteText();
  SetRecordObserver([](int slot, const char* text, int length) {
    if (slot == g_crash_slot.load()) {
      // A defect in the record's road, on the reader's thread with the pipeline lock held.
      volatile uintptr_t address = 0x48;
      const volatile int* nowhere = reinterpret_cast<const volatile int*>(address);
      Say("READ " + std::to_string(*nowhere));
    }
    const std::string body = "COM" + std::to_string(slot) + " " + Hex(text, length);
    TraceEvent("RECORD", body);
    Say("RECORD " + body);
  });
  SetWriteProgressObserver(OnWriteProgress);

  for (int i = 2; i < argc; ++i) Step(argv[i]);

  // Leave the way the program does: readers and writers end on the flags.
  exit_flag = 1;
  closing = 1;
  PulseStopEvent();
  for (int slot = 1; slot <= 256; ++slot)
    if (PortTable[slot].active.load()) PortClose(slot);
  const int running = WaitForWorkers(5000);
  for (std::thread& t : g_async_writes) t.detach();
  Say("EXIT running=" + std::to_string(running));
  End_DB_Session(db_main);
  CloseTrace();
  fflush(stdout);
  // Detached write threads may still run: end without static destructors under them.
  ExitProcess(0);
}

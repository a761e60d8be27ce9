// comprobe: exercises one COM port the way the reader and writer do and prints
// what it saw, one line per step, flushed at once so a driver can follow along.
//
//   comprobe.exe <n> <step>...
//
// Steps and the lines they print (<err> is GetLastError):
//   open                 OPEN ok | OPEN fail <err>        "\\.\COMn", overlapped
//   line:B,P,D,S         LINE ok baud=B parity=P data=D stop=S | LINE fail <err>
//                        (P: n o e m s; S: 1 1.5 2; printed values are read back)
//   dtr:0|1  rts:0|1     DTR ok | DTR fail <err>          EscapeCommFunction
//   status               STATUS cts=0 dsr=0 ring=0 rlsd=0 | STATUS fail <err>
//   mask:a+b+...         MASK ok | MASK fail <err>   rx cts dsr ring rlsd err break flag txempty
//   wait:MS              WAIT pending, then EVENT a+b | EVENT timeout | EVENT fail <err>
//                        (EVENT <names> alone when the wait completed at once)
//   read:N:MS            READ <bytes> | READ <bytes> timeout | READ fail <err>
//   write:TEXT           WRITE <count> | WRITE fail <err>
//   say:TEXT             SAY TEXT                         a mark the driver can wait for
//   gate:PATH            GATE ok | GATE timeout    waits (10 s at most) until PATH exists
//   queue                QUEUE in=<n> errors=<flags>      ClearCommError
//   close                CLOSE ok
// Bytes in TEXT and in READ lines use \r \n \\ and \xNN for anything unprintable.
// Exit code 0 when every step worked, 1 otherwise.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "probekit/probekit.h"

namespace {

using probekit::Say;
using probekit::Split;
using probekit::Unescape;

HANDLE port = INVALID_HANDLE_VALUE;
int port_number = 0;
bool all_ok = true;

void Fail(const std::string& what) {
  all_ok = false;
  Say(what + " fail " + std::to_string(GetLastError()));
}

struct EventName {
  const char* name;
  DWORD bit;
};
const EventName kEvents[] = {{"rx", EV_RXCHAR}, {"cts", EV_CTS},   {"dsr", EV_DSR},
                             {"ring", EV_RING}, {"rlsd", EV_RLSD}, {"err", EV_ERR},
                             {"break", EV_BREAK}, {"flag", EV_RXFLAG}, {"txempty", EV_TXEMPTY}};

std::string EventNames(DWORD mask) {
  std::string names;
  for (const EventName& e : kEvents) {
    if (mask & e.bit) names += (names.empty() ? "" : "+") + std::string(e.name);
  }
  return names.empty() ? "none" : names;
}

void Open() {
  std::string name = "\\\\.\\COM" + std::to_string(port_number);
  port = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) return Fail("OPEN");
  // Reads return what has arrived at once; "read" waits itself.
  COMMTIMEOUTS timeouts = {};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.WriteTotalTimeoutConstant = 2000;
  if (!SetCommTimeouts(port, &timeouts)) return Fail("OPEN");
  Say("OPEN ok");
}

void Line(const std::string& spec) {
  std::vector<std::string> f = Split(spec, ',');
  DCB dcb = {};
  dcb.DCBlength = sizeof dcb;
  if (f.size() != 4 || !GetCommState(port, &dcb)) return Fail("LINE");
  dcb.BaudRate = std::strtoul(f[0].c_str(), nullptr, 10);
  const std::string parities = "noems";
  size_t parity = parities.find(f[1]);
  dcb.Parity = static_cast<BYTE>(parity == std::string::npos ? NOPARITY : parity);
  dcb.fParity = dcb.Parity != NOPARITY;
  dcb.ByteSize = static_cast<BYTE>(std::atoi(f[2].c_str()));
  dcb.StopBits = f[3] == "2" ? TWOSTOPBITS : f[3] == "1.5" ? ONE5STOPBITS : ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  if (!SetCommState(port, &dcb)) return Fail("LINE");
  DCB back = {};
  back.DCBlength = sizeof back;
  if (!GetCommState(port, &back)) return Fail("LINE");
  const char* stops[] = {"1", "1.5", "2"};
  char line[128];
  std::snprintf(line, sizeof line, "LINE ok baud=%lu parity=%c data=%d stop=%s",
                static_cast<unsigned long>(back.BaudRate),
                back.Parity < 5 ? parities[back.Parity] : '?', back.ByteSize,
                back.StopBits < 3 ? stops[back.StopBits] : "?");
  Say(line);
}

void Escape(const std::string& what, const std::string& value) {
  DWORD fn = what == "DTR" ? (value == "1" ? SETDTR : CLRDTR) : (value == "1" ? SETRTS : CLRRTS);
  if (!EscapeCommFunction(port, fn)) return Fail(what);
  Say(what + " ok");
}

void Status() {
  DWORD s = 0;
  if (!GetCommModemStatus(port, &s)) return Fail("STATUS");
  char line[96];
  std::snprintf(line, sizeof line, "STATUS cts=%d dsr=%d ring=%d rlsd=%d", !!(s & MS_CTS_ON),
                !!(s & MS_DSR_ON), !!(s & MS_RING_ON), !!(s & MS_RLSD_ON));
  Say(line);
}

void Mask(const std::string& names) {
  DWORD mask = 0;
  for (const std::string& n : Split(names, '+')) {
    for (const EventName& e : kEvents) {
      if (n == e.name) mask |= e.bit;
    }
  }
  if (!SetCommMask(port, mask)) return Fail("MASK");
  Say("MASK ok");
}

// Waits on a pending overlapped operation for at most ms.
// Returns 1 done, 0 timed out (the operation is ended), -1 failed.
int Finish(OVERLAPPED* ov, DWORD ms, DWORD* count, bool comm_wait) {
  if (WaitForSingleObject(ov->hEvent, ms) != WAIT_OBJECT_0) {
    if (comm_wait) {
      // Wine leaves a pending WaitCommEvent running on CancelIo; a new mask ends it.
      DWORD mask = 0;
      GetCommMask(port, &mask);
      SetCommMask(port, 0);
      SetCommMask(port, mask);
    } else {
      CancelIo(port);
    }
    GetOverlappedResult(port, ov, count, TRUE);
    return 0;
  }
  return GetOverlappedResult(port, ov, count, FALSE) ? 1 : -1;
}

void Wait(DWORD ms) {
  OVERLAPPED ov = {};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD events = 0, count = 0;
  if (WaitCommEvent(port, &events, &ov)) {
    Say("EVENT " + EventNames(events));
  } else if (GetLastError() != ERROR_IO_PENDING) {
    Fail("EVENT");
  } else {
    Say("WAIT pending");
    int done = Finish(&ov, ms, &count, true);
    if (done > 0) {
      Say("EVENT " + EventNames(events));
    } else if (done == 0) {
      all_ok = false;
      Say("EVENT timeout");
    } else {
      Fail("EVENT");
    }
  }
  CloseHandle(ov.hEvent);
}

void Read(size_t want, DWORD ms) {
  std::string got;
  DWORD deadline = GetTickCount() + ms;
  OVERLAPPED ov = {};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  while (got.size() < want) {
    DWORD left = deadline - GetTickCount();
    if (static_cast<int>(left) <= 0) break;
    char buf[256];
    DWORD count = 0;
    DWORD ask = static_cast<DWORD>(want - got.size() < sizeof buf ? want - got.size() : sizeof buf);
    ResetEvent(ov.hEvent);
    if (!ReadFile(port, buf, ask, &count, &ov)) {
      if (GetLastError() != ERROR_IO_PENDING) {
        CloseHandle(ov.hEvent);
        return Fail("READ");
      }
      int done = Finish(&ov, left, &count, false);
      if (done < 0) {
        CloseHandle(ov.hEvent);
        return Fail("READ");
      }
    }
    got.append(buf, count);
    if (count == 0) Sleep(10);
  }
  CloseHandle(ov.hEvent);
  if (got.size() < want) all_ok = false;
  Say("READ " + probekit::Escape(got, probekit::kSpacesEscaped) + (got.size() < want ? " timeout" : ""));
}

void Write(const std::string& text) {
  std::string bytes = Unescape(text);
  OVERLAPPED ov = {};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD count = 0;
  bool ok = WriteFile(port, bytes.data(), static_cast<DWORD>(bytes.size()), &count, &ov) ||
            (GetLastError() == ERROR_IO_PENDING && Finish(&ov, 5000, &count, false) > 0);
  DWORD error = GetLastError();
  CloseHandle(ov.hEvent);
  SetLastError(error);
  if (!ok) return Fail("WRITE");
  Say("WRITE " + std::to_string(count));
}

void Gate(const std::string& path) {
  if (probekit::WaitForFile(path, 10000)) return Say("GATE ok");
  all_ok = false;
  Say("GATE timeout");
}

void Queue() {
  DWORD errors = 0;
  COMSTAT stat = {};
  if (!ClearCommError(port, &errors, &stat)) return Fail("QUEUE");
  Say("QUEUE in=" + std::to_string(stat.cbInQue) + " errors=" + std::to_string(errors));
}

void Step(const std::string& step) {
  std::vector<std::string> f = Split(step, ':');
  const std::string& op = f[0];
  std::string arg = step.size() > op.size() ? step.substr(op.size() + 1) : "";
  if (op == "open") {
    Open();
  } else if (op == "line") {
    Line(arg);
  } else if (op == "dtr") {
    Escape("DTR", arg);
  } else if (op == "rts") {
    Escape("RTS", arg);
  } else if (op == "status") {
    Status();
  } else if (op == "mask") {
    Mask(arg);
  } else if (op == "wait") {
    Wait(std::strtoul(arg.c_str(), nullptr, 10));
  } else if (op == "read" && f.size() == 3) {
    Read(std::strtoul(f[1].c_str(), nullptr, 10), std::strtoul(f[2].c_str(), nullptr, 10));
  } else if (op == "write") {
    Write(arg);
  } else if (op == "say") {
    Say("SAY " + arg);
  } else if (op == "gate") {
    Gate(arg);
  } else if (op == "queue") {
    Queue();
  } else if (op == "close") {
    CloseHandle(port);
    port = INVALID_HANDLE_VALUE;
    Say("CLOSE ok");
  } else {
    all_ok = false;
    Say("UNKNOWN " + step);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Say("usage: comprobe <n> <step>...");
    return 2;
  }
  // Plain "\n" line ends, whatever the C runtime would make of them.
  _setmode(_fileno(stdout), _O_BINARY);
  port_number = std::atoi(argv[1]);
  for (int i = 2; i < argc; ++i) Step(argv[i]);
  if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
  return all_ok ? 0 : 1;
}

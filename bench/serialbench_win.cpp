// serialbench: the Windows side of bench/serial_bench.sh and bench/e2e_bench.sh.
// Reads records of the form "T<unix ns> <seq>\r\n" from COM ports, either through the
// serial engine (PortOpen, ReaderThread, DispatchBlock) or through a minimal
// overlapped reader of its own, and writes one line per record handed off:
// "<port> <seq> <sent ns> <handed off ns>".
//
//   serialbench.exe engine <velmora.db> <results> <gate> <expect> <port>...
//   serialbench.exe baseline <results> <gate> <expect> <port>...
//   serialbench.exe logfile <velmora.db> <results> <gate> <log folder> none|stamp <port>...
//   serialbench.exe baseline-file <results> <gate> <log folder> <port>...
//   serialbench.exe baseline-file-reopen <results> <gate> <log folder> <port>...
//
// logfile runs the engine in read mode 1 with the log folder as the folder template
// and the default file name, so every record goes through the whole pipeline to
// "<log folder>\SMX_COM<port>LOG.TXT"; "none" leaves every filter off, "stamp" is a
// usual set: duplicate suppression and a date/time prefix. baseline-file is the
// minimal reader appending each record to the same file name, kept open, with
// fwrite and fflush; baseline-file-reopen opens, writes and closes the file per
// record, as the log output does. All three run until the gate exists: the records
// are done only when the device side has seen them in the files.
//
// Prints READY once every port is open; ends when <expect> records arrived (0: never)
// or the file <gate> exists, and prints DONE <count>.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/wiring.h"
#include "core/app_win32.h"
#include "core/globals.h"
#include "core/notify.h"
#include "core/workers_win32.h"
#include "outputs/logfile.h"
#include "pipeline/dispatch.h"
#include "pipeline/filters.h"
#include "serial/port.h"
#include "serial/porttable.h"
#include "store/dbaccess.h"

// The program's start-up is not linked in; the hidden window code it owns still
// refers to these.

namespace {

struct Handoff {
  int port;
  long long seq, sent_ns, handed_ns;
};

enum class Mode { kEngine, kBaseline, kLogFile, kBaselineFile, kBaselineFileReopen };

std::mutex g_mutex;
std::vector<Handoff> g_handoffs;
std::atomic<long long> g_count{0};
HANDLE g_done = nullptr;
long long g_expect = 0;

// Wall-clock ns since 1970 from the same clock the device side stamps with: Wine
// takes it from CLOCK_REALTIME.
long long NowNs() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  const long long ticks = (static_cast<long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return (ticks - 116444736000000000LL) * 100;
}

void Record(int port, const char* text, int length) {
  const long long now = NowNs();
  long long sent = 0, seq = -1;
  if (length > 1 && text[0] == 'T') {
    char copy[64] = {};
    memcpy(copy, text, length < 63 ? length : 63);
    char* end = nullptr;
    sent = strtoll(copy + 1, &end, 10);
    seq = strtoll(end, nullptr, 10);
  }
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_handoffs.push_back({port, seq, sent, now});
  }
  if (++g_count == g_expect) SetEvent(g_done);
}

// The file a record of port goes to in both file modes: the log output's default name.
std::string LogFilePath(const std::string& folder, int port) {
  return folder + "\\SMX_COM" + std::to_string(port) + "LOG.TXT";
}

// The minimal overlapped reader: one comm-event wait and one read per wake-up. With a
// log folder it appends every record to its port's file and flushes it at once, so
// the record is in the file when the next read starts, as with the log output;
// reopen: the file is opened and closed for each record.
void BaselineReader(int port, HANDLE stop, const std::string& log_folder, bool reopen) {
  FILE* log = nullptr;
  const std::string log_path = log_folder.empty() ? "" : LogFilePath(log_folder, port);
  if (!log_path.empty() && !reopen) {
    log = fopen(log_path.c_str(), "ab");
    if (!log) {
      printf("LOG %d failed\n", port);
      return;
    }
  }
  const std::string name = "\\\\.\\COM" + std::to_string(port);
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    printf("OPEN %d failed %lu\n", port, GetLastError());
    return;
  }
  COMMTIMEOUTS timeouts = {};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  SetCommTimeouts(h, &timeouts);
  SetCommMask(h, EV_RXCHAR);
  OVERLAPPED wait_ov = {}, read_ov = {};
  wait_ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  read_ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::string pending;
  std::vector<char> buffer(8192);
  for (;;) {
    DWORD errors = 0;
    COMSTAT stat = {};
    ClearCommError(h, &errors, &stat);
    if (stat.cbInQue == 0) {
      DWORD events = 0;
      ResetEvent(wait_ov.hEvent);
      if (!WaitCommEvent(h, &events, &wait_ov)) {
        if (GetLastError() != ERROR_IO_PENDING) break;
        HANDLE handles[2] = {stop, wait_ov.hEvent};
        if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
          CancelIo(h);
          break;
        }
        DWORD ignored;
        GetOverlappedResult(h, &wait_ov, &ignored, FALSE);
      }
      continue;
    }
    DWORD got = 0;
    ResetEvent(read_ov.hEvent);
    const DWORD want =
        stat.cbInQue < buffer.size() ? stat.cbInQue : static_cast<DWORD>(buffer.size());
    if (!ReadFile(h, buffer.data(), want, &got, &read_ov)) {
      if (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(h, &read_ov, &got, TRUE))
        break;
    }
    pending.append(buffer.data(), got);
    for (size_t at; (at = pending.find("\r\n")) != std::string::npos;) {
      Record(port, pending.data(), static_cast<int>(at + 2));
      if (log) {
        fwrite(pending.data(), 1, at + 2, log);
        fflush(log);
      } else if (reopen) {
        if (FILE* file = fopen(log_path.c_str(), "ab")) {
          fwrite(pending.data(), 1, at + 2, file);
          fclose(file);
        }
      }
      pending.erase(0, at + 2);
    }
  }
  CloseHandle(h);
  if (log) fclose(log);
}

void StorePort(int slot) {
  char* sql = sqlite3_mprintf(
      "delete from SMX_COM_PORTS where idx = %d; insert into SMX_COM_PORTS (idx, baud, parity, "
      "databits, stopbits, flowcontrol, readtimeout, terminator, raw_device_name) values (%d, "
      "115200, 0, 8, 0, 1, 500, '{13}{10}', 'COM%d')",
      slot, slot, slot);
  sqlite3_exec(db_main.handle(), sql, nullptr, nullptr, nullptr);
  sqlite3_free(sql);
}

// A usual set for a scale on a log file: repeats dropped, each line stamped. Stored as
// the filter dialogs store them: a port loads the filters from the database as it opens.
void StoreStampFilters() {
  SetGlobalFilterFlag(kFilterDuplicates, 1);
  SavePrefixSuffix(kFilterPrefix, 0, "{DAY}.{MONTH}.{YR} {HOUR}:{MINUTE}:{SECOND} ");
}

}  // namespace

int main(int argc, char** argv) {
  ConfigureNotifyFromEnvironment();  // SERIMUX_TRACE: the engine's status lines, for a run that went wrong
  const std::string name = argc > 1 ? argv[1] : "";
  Mode mode = Mode::kBaseline;
  int first = 5;  // the first port argument
  if (name == "engine") {
    mode = Mode::kEngine;
    first = 6;
  } else if (name == "logfile") {
    mode = Mode::kLogFile;
    first = 7;
  } else if (name == "baseline-file") {
    mode = Mode::kBaselineFile;
  } else if (name == "baseline-file-reopen") {
    mode = Mode::kBaselineFileReopen;
  } else if (name != "baseline") {
    first = argc;  // usage
  }
  if (argc <= first) {
    printf(
        "usage: serialbench engine <db> <results> <gate> <expect> <port>... | baseline "
        "<results> <gate> <expect> <port>... | logfile <db> <results> <gate> <log folder> "
        "none|stamp <port>... | baseline-file[-reopen] <results> <gate> <log folder> "
        "<port>...\n");
    return 2;
  }
  const bool with_db = mode == Mode::kEngine || mode == Mode::kLogFile;
  const bool reopen = mode == Mode::kBaselineFileReopen;
  const bool to_file = mode == Mode::kLogFile || mode == Mode::kBaselineFile || reopen;
  const int at = with_db ? 3 : 2;  // results, gate, then expect or the log folder
  const char* results = argv[at];
  const char* gate = argv[at + 1];
  const std::string log_folder = to_file ? argv[at + 2] : "";
  g_expect = to_file ? 0 : atoll(argv[at + 2]);
  std::vector<int> ports;
  for (int i = first; i < argc; ++i) ports.push_back(atoi(argv[i]));
  g_handoffs.reserve(1 << 20);
  g_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);

  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::vector<std::thread> readers;
  if (with_db) {
    g_paths.database = argv[2];
    if (!LoginToDB(argv[2], db_main)) return 2;
    g_objects.stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      for (int port : ports) StorePort(port);
    if (mode == Mode::kLogFile) {
      read_mode_global = 1;
      CopyText(log_dir_template, log_folder.c_str());
      CopyText(log_file_template, kDefaultLogFileName);
      if (strcmp(argv[6], "stamp") == 0) StoreStampFilters();
    }
    WireRecordRoad();
    WireWriteText();
    SetRecordObserver(Record);
    for (int port : ports)
      if (!PortOpen(port)) printf("OPEN %d failed\n", port);
  } else {
    for (int port : ports) readers.emplace_back(BaselineReader, port, stop, log_folder, reopen);
    Sleep(200);  // the readers have opened their ports and wait
  }
  printf("READY\n");
  fflush(stdout);

  // The gate is looked for rarely: this loop is part of the idle cost of both readers.
  while (WaitForSingleObject(g_done, 250) == WAIT_TIMEOUT) {
    if (GetFileAttributesA(gate) != INVALID_FILE_ATTRIBUTES) break;
  }

  SetEvent(stop);
  exit_flag = 1;
  if (with_db) {
    PulseStopEvent();
    WaitForWorkers(5000);
  }
  for (std::thread& t : readers) t.join();
  std::lock_guard<std::mutex> lock(g_mutex);
  FILE* out = fopen(results, "wb");
  if (out) {
    for (const Handoff& h : g_handoffs)
      fprintf(out, "%d %lld %lld %lld\n", h.port, h.seq, h.sent_ns, h.handed_ns);
    fclose(out);
  }
  printf("DONE %lld\n", g_count.load());
  fflush(stdout);
  ExitProcess(0);
}

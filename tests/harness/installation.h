// The prepared installation the Wine test groups start serimux in: a folder of the
// test's own under C:\smxtest with the built programs, a velmora.db that the build
// made from store/schema.sql, and the rows the test writes into it.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness/wine_harness.h"

namespace wine {

// statements run on the database at path; a failure fails the test.
void Sql(const std::string& path, const std::string& statements);
// The first column of every row of a query, joined by ','; "?" when there is no database.
std::string Query(const std::string& path, const std::string& sql);

// A folder of the test's own, C:\smxtest\<name>, made empty for it and removed after it
// (SMX_KEEP=1 keeps it for a look), with the trace file and the gates of the programs
// the test starts there.
class Workspace {
 public:
  explicit Workspace(const std::string& name);
  virtual ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  const std::string& dir() const { return dir_; }
  std::string trace_path() const { return dir_ + "/trace.txt"; }
  Trace trace() const { return Trace(trace_path()); }
  // What a program needs to run here without anyone at the screen: no box waits for a
  // click, and what it shows goes to the trace file.
  std::map<std::string, std::string> Env() const;
  // A probe's "gate:" step that waits until Open(name).
  std::string Gate(const std::string& name) const;
  void Open(const std::string& name) const;

 private:
  std::string dir_;
};

// serimux installed in a workspace. The all-users velmora.db would win over the one in
// the program folder, so it is removed: every test runs on the configuration it wrote.
class Installation : public Workspace {
 public:
  enum class Files {
    kStandard,    // serimux.exe, its resource libraries and velmora.db
    kWithHook,    // and SMXHookDLL.dll, the keyboard-capture hook
    kNoDatabase,  // no velmora.db: what serimux does when there is none
  };
  explicit Installation(const std::string& name, Files files = Files::kStandard);

  std::string exe() const { return dir() + "/serimux.exe"; }
  std::string db() const { return dir() + "/velmora.db"; }
  std::string logs() const { return dir() + "/logs"; }
  void Remove(const std::string& file) const;

  void Sql(const std::string& statements) const { wine::Sql(db(), statements); }
  std::string Query(const std::string& sql) const { return wine::Query(db(), sql); }
  // An APPGLOBALS value of SMX_INI_LIKE, replacing any there is.
  void SetIni(const std::string& key, const std::string& value) const;
  // A network output (MQTT) value of SMX_INI_LIKE, replacing any there is; Publish sends
  // the given ports' records to a broker on 127.0.0.1 under the station's name.
  void SetMqtt(const std::string& key, const std::string& value) const;
  void Publish(int broker_port, const std::string& station, const std::string& ports) const;
  // The read mode (1 log file, 2 DDE, ...) and the ports remembered as open at the last
  // exit, which serimux reopens at start.
  void ReadMode(int mode) const;
  void RememberOpen(const std::vector<int>& ports) const;
  // Each port's settings as a scale sends: 9600 8N1, no flow control, records ended by
  // CR LF, written to the log file.
  void ScalePorts(const std::vector<int>& ports) const;
  // Log files in logs().
  void LogHere() const { SetIni("LOGDIRNAME", ToWindowsPath(logs())); }
  // Read mode 1 on the given ports, reopened at start, as ScalePorts, logging to logs().
  void LogPorts(const std::vector<int>& ports) const;
  std::vector<std::string> LogFiles() const;  // the names in logs(), sorted

  // serimux started here with Env() and the more of env (env wins; SERIMUX_TRACE "":
  // without the trace file), its modem lines through the shim.
  std::unique_ptr<Process> Launch(const std::vector<std::string>& args = {"MINIMIZE"},
                                  const std::map<std::string, std::string>& env = {}) const;
  // The trace says the port is open.
  bool Connected(int port, int timeout_ms = 30000) const;
  // The Exit command (smxctl exit), then Ended.
  void Exit(Process& serimux) const;
  // serimux ends with code 0, every thread of it in time.
  void Ended(Process& serimux) const;
};

// serimux running on an installation until the test ends it.
class Running {
 public:
  // Started minimized; ready() once every port of ports is open.
  Running(const Installation& inst, const std::vector<int>& ports);
  bool ready() const { return ready_; }
  Process& process() { return *process_; }
  // Waits until the trace shows n echoes of records of port.
  bool WaitForEchoes(int port, int n, int timeout_ms = 15000) const;
  void Exit() { inst_.Exit(*process_); }
  void Ended() { inst_.Ended(*process_); }

 private:
  const Installation& inst_;
  std::unique_ptr<Process> process_;
  bool ready_ = true;
};

// serimuxsrv registered machine-wide, as the setup program does, where Wine's activation
// looks for it. A test fixture registers it in each test's SetUp, not once for the
// group: a failure in a group's set-up would leave its tests reported as skipped rather
// than failed.
void RegisterServer();
// And gone again, for the group's end: a prefix a later test shares holds no server.
void UnregisterServer();

}  // namespace wine

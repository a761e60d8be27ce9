/*
 * Prepares serimux installations under Wine for the tests and drives them. Workspace makes an
 * empty folder per test and removes it afterwards. Installation copies the built programs and a
 * velmora.db there and writes configuration rows with SQLite; these writes belong before Launch,
 * because serimux reopens the remembered ports at start. Running launches serimux and follows its
 * progress through the trace file. Exit and Ended report the trace's last lines and serimux's
 * thread backtraces when it does not stop.
 */
#include "harness/installation.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace wine {

namespace {
// In milliseconds: how long smxctl exit may take to return, then how long serimux may take to end.
constexpr int kExitCommandMs = 20000;
constexpr int kEndMs = 30000;

// The trace's last lines, for a message about what serimux did last.
std::string TraceTail(const Trace& trace) {
  // The last 15 lines, or all of them when there are fewer; 40 lines start at index 25.
  std::string last;
  const std::vector<std::string> lines = trace.Lines();
  for (size_t i = lines.size() > 15 ? lines.size() - 15 : 0; i < lines.size(); ++i) last += lines[i] + "\n";
  return last;
}
}  // namespace

// On a failed open, ASSERT_EQ returns from this function before statements run, and the calling
// test fails.
void Sql(const std::string& path, const std::string& statements) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK) << path;
  // serimux may be reading its settings at that moment, as it would with a script's write.
  sqlite3_busy_timeout(db, 5000);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << statements << ": " << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// Opens read-only, so a query never creates an empty database, and a failed open gives "?". A
// query that does not prepare gives "". NULL cells appear as the text NULL, so rows 1 and NULL
// give "1,NULL".
std::string Query(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "?";
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      out += (out.empty() ? "" : ",") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// A folder of the same name left by an earlier test is removed first.
Workspace::Workspace(const std::string& name) : dir_(CDrive() + "/smxtest/" + name) {
  fs::remove_all(dir_);
  fs::create_directories(dir_);
}

// SMX_KEEP set to any value keeps the folder. The error_code overload keeps a failed removal from
// throwing out of a destructor.
Workspace::~Workspace() {
  std::error_code ec;
  if (!getenv("SMX_KEEP")) fs::remove_all(dir_, ec);
}

// The trace path is given in its Windows form because serimux runs under Wine.
std::map<std::string, std::string> Workspace::Env() const {
  return {{"SERIMUX_UNATTENDED", "1"}, {"SERIMUX_TRACE", ToWindowsPath(trace_path())}};
}

std::string Workspace::Gate(const std::string& name) const {
  return "gate:" + ToWindowsPath(dir_ + "/" + name);
}

// Creates or overwrites the file with the text "go", which releases the matching Gate(name) step.
void Workspace::Open(const std::string& name) const { std::ofstream(dir_ + "/" + name) << "go"; }

// Copies the files from WinBin() into the fresh folder.
Installation::Installation(const std::string& name, Files files) : Workspace(name) {
  fs::create_directories(logs());
  std::vector<std::string> copied = {"serimux.exe", "bmps.dll", "splash.dll", "manual.chm"};
  if (files == Files::kWithHook) copied.push_back("SMXHookDLL.dll");
  if (files != Files::kNoDatabase) copied.push_back("velmora.db");
  for (const std::string& f : copied) fs::copy_file(WinBin() + "/" + f, dir() + "/" + f);
  fs::remove(ProgramData() + "/SMX_STD6/velmora.db");
}

void Installation::Remove(const std::string& file) const { fs::remove(dir() + "/" + file); }

// The %q conversions double single quotes, so a key or value containing a quote stays inside its
// SQL literal. Deleting first keeps a single row per key.
void Installation::SetIni(const std::string& key, const std::string& value) const {
  char* sql = sqlite3_mprintf(
      "delete from SMX_INI_LIKE where prop_group = 'APPGLOBALS' and prop_name = '%q';"
      "insert into SMX_INI_LIKE (prop_group, prop_name, prop_value) "
      "values ('APPGLOBALS', '%q', '%q')",
      key.c_str(), key.c_str(), value.c_str());
  Sql(sql);
  sqlite3_free(sql);
}

void Installation::SetMqtt(const std::string& key, const std::string& value) const {
  char* sql = sqlite3_mprintf(
      "delete from SMX_INI_LIKE where prop_group = 'MQTT' and prop_name = '%q';"
      "insert into SMX_INI_LIKE (prop_group, prop_name, prop_value) values ('MQTT', '%q', '%q')",
      key.c_str(), key.c_str(), value.c_str());
  Sql(sql);
  sqlite3_free(sql);
}

// Each call rewrites all five MQTT values; ports is stored exactly as given.
void Installation::Publish(int broker_port, const std::string& station, const std::string& ports) const {
  SetMqtt("ENABLED", "1");
  SetMqtt("HOST", "127.0.0.1");
  SetMqtt("PORT", std::to_string(broker_port));
  SetMqtt("STATION", station);
  SetMqtt("PORTS", ports);
}

void Installation::ReadMode(int mode) const {
  Sql("insert into SMX_SETTINGS (setttype, settdatai1) values (4, " + std::to_string(mode) + ")");
}

// Adds one row per port; calling twice adds the ports twice.
void Installation::RememberOpen(const std::vector<int>& ports) const {
  for (int port : ports)
    Sql("insert into SMX_SETTINGS (setttype, settdatai1) values (5, " + std::to_string(port) + ")");
}

// idx is the port number and the device name follows it: port 3 gives idx 3 and 'COM3'.
void Installation::ScalePorts(const std::vector<int>& ports) const {
  for (int port : ports) {
    const std::string n = std::to_string(port);
    Sql("insert into SMX_COM_PORTS (idx, baud, databits, stopbits, parity, flowcontrol, "
        "readtimeout, terminator, enabled_mode_keyboard, enabled_mode_file, raw_device_name) "
        "values (" + n + ", 9600, 8, 0, 0, 1, 500, '{13}{10}', 0, 1, 'COM" + n + "')");
  }
}

// Every step writes to the database, so this belongs before Launch.
void Installation::LogPorts(const std::vector<int>& ports) const {
  ReadMode(1);
  RememberOpen(ports);
  ScalePorts(ports);
  LogHere();
}

// Names only, not paths, sorted so a test can compare them with a fixed list.
std::vector<std::string> Installation::LogFiles() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(logs())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// insert never overwrites, so a name already in env keeps its value over Env(): env
// {SERIMUX_TRACE: ""} keeps the empty value.
std::unique_ptr<Process> Installation::Launch(const std::vector<std::string>& args,
                                              const std::map<std::string, std::string>& env) const {
  std::map<std::string, std::string> environment = env;
  const std::map<std::string, std::string> base = Env();
  environment.insert(base.begin(), base.end());
  return std::make_unique<Process>(exe(), args, environment, true);
}

// Waits for the exact status line; port 3 waits for "STATUS + Connection to COM3 : Connected".
bool Installation::Connected(int port, int timeout_ms) const {
  return trace().WaitFor("STATUS + Connection to COM" + std::to_string(port) + " : Connected",
                         timeout_ms);
}

// A failed smxctl adds a failure with its standard error, and Ended still waits for serimux
// itself.
void Installation::Exit(Process& serimux) const {
  const Result asked = Run(WinBin() + "/smxctl.exe", {"exit"}, {}, kExitCommandMs);
  EXPECT_EQ(asked.exit_code, 0) << asked.err;
  Ended(serimux);
}

// The callback fills stacks with serimux's thread backtraces, which the failure message shows
// after the trace's tail. The trace is also searched for serimux's own report of a thread that did
// not end in time.
void Installation::Ended(Process& serimux) const {
  std::string stacks;  // where a shutdown that hangs waits
  const Result r = serimux.Wait(kEndMs, [&] { stacks = Backtraces("serimux.exe"); });
  EXPECT_FALSE(r.timed_out) << "serimux did not stop; the trace ends with:\n"
                            << TraceTail(trace()) << "its threads wait here:\n"
                            << stacks;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(trace().Contains("did not end in time")) << "a thread of serimux hung at exit";
}

// ASSERT stops the calling test when registration times out or fails.
void RegisterServer() {
  const Result r = Run(WinBin() + "/serimuxsrv.exe", {"/RegServer"}, {}, 60000);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.exit_code, 0) << "serimuxsrv /RegServer, standard error:\n" << r.err;
}

// Results are ignored, so removing a server that is not registered does not fail the test.
void UnregisterServer() {
  Run(WinBin() + "/serimuxsrv.exe", {"/UnregServer"}, {}, 60000);
  // The AppID key the server's first start wrote (its access rights) goes too.
  Run("reg", {"delete", "HKEY_LOCAL_MACHINE\\Software\\Classes\\AppID\\{FCACC91B-EEC3-4A93-A6F4-24B5FDEE6D9F}", "/f"},
      {}, 60000);
}

// ready_ starts true, so an empty ports list is ready at once. After one port fails, && skips
// Connected for the rest, so a failed start costs one timeout rather than one per port.
Running::Running(const Installation& inst, const std::vector<int>& ports)
    : inst_(inst), process_(inst.Launch()) {
  for (int port : ports) ready_ = ready_ && inst.Connected(port);
  if (ready_) return;
  // A start that never got its ports connected: what serimux did last, and where it waits.
  fprintf(stderr, "serimux did not connect its ports; the trace ends with:\n%sits threads wait here:\n%s",
          TraceTail(inst.trace()).c_str(), Backtraces("serimux.exe").c_str());
}

// Polls every 20 ms for trace lines carrying the tag; port 2 looks for "STATUS COM2> ".
bool Running::WaitForEchoes(int port, int n, int timeout_ms) const {
  const std::string tag = "STATUS COM" + std::to_string(port) + "> ";
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (inst_.trace().Count(tag) >= n) return true;
    usleep(20 * 1000);
  }
  return false;
}

}  // namespace wine

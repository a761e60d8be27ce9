// Start-up and shutdown of serimux under Wine: database discovery, resource libraries,
// the command-line switches and the single instance.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "harness/installation.h"
#include "harness/wine_harness.h"

namespace {
// A private copy of the installation, so each test decides which files exist.
class Installation : public wine::Installation {
 public:
  explicit Installation(const std::string& name, bool with_database = true)
      : wine::Installation(name, with_database ? Files::kStandard : Files::kNoDatabase) {}
};

wine::Result Ctl(const std::vector<std::string>& args, int timeout_ms = 20000) {
  return wine::Run(wine::WinBin() + "/smxctl.exe", args, {}, timeout_ms);
}

bool TerminalVisible() { return Ctl({"visible", "Serimux Terminal"}).out.find('1') == 0; }

// Exits a running instance the way the user does, and checks it stops on its own.
void ExitCleanly(wine::Process& first) {
  ASSERT_EQ(Ctl({"exit"}).exit_code, 0);
  wine::Result r = first.Wait(15000);
  EXPECT_FALSE(r.timed_out) << "serimux did not stop after Exit";
  EXPECT_EQ(r.exit_code, 0);
}
}  // namespace

TEST(Startup, NoDatabaseShowsTwoBoxesAndEndsBeforeAnyWindow) {
  Installation inst("nodb", /*with_database=*/false);
  wine::Result r = wine::Run(inst.exe(), {}, inst.Env(), 30000);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  wine::Trace trace(inst.trace_path());
  std::vector<std::string> lines;
  for (const std::string& line : trace.Lines())
    if (line.rfind("BOX ", 0) == 0) lines.push_back(line);
  // The process's COM security is set once, by the link, and takes.
  EXPECT_EQ(trace.Count("AUTOMATION CoInitializeSecurity "), 1);
  EXPECT_TRUE(trace.Contains("AUTOMATION CoInitializeSecurity 0x00000000"));
  // The automation link is tried first (serimuxsrv is not registered here), then the
  // database is looked for.
  ASSERT_EQ(lines.size(), 3u) << "only the link's box and the two boxes may be seen";
  EXPECT_EQ(lines[0], "BOX RAII_SAFE::RAII_SAFE|Failed to load ATL COM Interface!");
  EXPECT_EQ(lines[1].rfind("BOX WinMain|The program settings file cannot be loaded.", 0), 0u);
  EXPECT_EQ(lines[2].rfind("BOX WinMain|", 0), 0u);
  EXPECT_NE(lines[2].find("velmora.db"), std::string::npos) << "second box names the path";
}

TEST(Startup, MissingResourceLibraryIsNamedAndEndsTheProgram) {
  for (const char* lib : {"bmps.dll", "splash.dll"}) {
    Installation inst(std::string("nolib_") + lib);
    inst.Remove(lib);
    wine::Result r = wine::Run(inst.exe(), {}, inst.Env(), 30000);
    ASSERT_FALSE(r.timed_out) << lib;
    EXPECT_NE(r.exit_code, 0) << lib;
    wine::Trace trace(inst.trace_path());
    EXPECT_TRUE(trace.Contains(std::string("BOX Error|Cannot load the resource library ") + lib))
        << lib;
  }
}

TEST(Startup, SecondInstanceRaisesTheFirstUnlessMinimized) {
  struct Case {
    const char* second_args;
    bool terminal_shown;
  } cases[] = {{"", true}, {"MINIMIZE", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second_args);
    Installation inst("second");
    wine::Process first(inst.exe(), {"MINIMIZE"}, inst.Env());
    ASSERT_EQ(Ctl({"wait-window", "20000"}).exit_code, 0) << "first instance did not come up";
    EXPECT_FALSE(TerminalVisible()) << "MINIMIZE starts hidden in the tray";

    std::vector<std::string> args;
    if (*c.second_args) args.push_back(c.second_args);
    wine::Result second = wine::Run(inst.exe(), args, inst.Env(), 20000);
    EXPECT_FALSE(second.timed_out);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_TRUE(first.Running()) << "the first instance keeps running";
    // The first instance handles the message asynchronously; give it a moment.
    bool shown = false;
    for (int i = 0; i < 40 && !shown; ++i) {
      shown = TerminalVisible();
      if (!shown && c.terminal_shown) usleep(100 * 1000);
    }
    EXPECT_EQ(shown, c.terminal_shown);
    ExitCleanly(first);
  }
}

TEST(Startup, UninstallSwitchRemovesAutostartAndEnds) {
  const std::string run_key = "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  ASSERT_EQ(wine::Run("reg", {"add", run_key, "/v", "Serimux", "/d", "x", "/f"}).exit_code, 0);
  Installation inst("uninstall");
  wine::Result r = wine::Run(inst.exe(), {"/uninstall"}, inst.Env(), 30000);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(wine::Run("reg", {"query", run_key, "/v", "Serimux"}).exit_code, 0)
      << "the start-with-Windows entry is gone";
  EXPECT_EQ(Ctl({"wait-window", "0"}).exit_code, 1) << "no instance was left running";
}

TEST(Startup, StartsAndStopsCleanlyWithTheTerminalOpen) {
  Installation inst("plain");
  wine::Process first(inst.exe(), {}, inst.Env());
  ASSERT_EQ(Ctl({"wait-window", "20000"}).exit_code, 0);
  bool shown = false;
  for (int i = 0; i < 40 && !shown; ++i) {
    shown = TerminalVisible();
    if (!shown) usleep(100 * 1000);
  }
  EXPECT_TRUE(shown) << "without MINIMIZE the terminal window opens";
  ExitCleanly(first);
  EXPECT_EQ(Ctl({"wait-gone", "5000"}).exit_code, 0);
}

// Logging off Windows ends serimux the way Exit does: every thread first, exit code 0.
TEST(Startup, EndOfTheWindowsSessionEndsTheProgramCleanly) {
  Installation inst("endsession");
  wine::Process first(inst.exe(), {"MINIMIZE"}, inst.Env());
  ASSERT_EQ(Ctl({"wait-window", "20000"}).exit_code, 0);
  EXPECT_EQ(Ctl({"endsession"}).exit_code, 0) << "serimux agrees to the end of the session";
  const wine::Result r = first.Wait(20000);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  wine::Trace trace(inst.trace_path());
  EXPECT_FALSE(trace.Contains("did not end in time"));
}

// An Exit that arrives while serimux waits inside an operation of its own still ends it,
// with exit code 0 and nothing left running: while a port being opened shows a box (its
// terminator does not parse; the box stays up 6 s) and a second Exit comes during the
// shutdown's own closes; while the terminal's menu is open.
TEST(Startup, ExitInsideAWaitOrAMenuEndsTheProgram) {
  struct Case {
    const char* name;
    bool failing_port;  // COM7, remembered, has a terminator that does not parse
    bool menu;          // the terminal's Port menu is open
  } cases[] = {
      {"exitbox", true, false},
      {"exitmenu", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst(c.name);
    wine::VirtualComPort com7(7);
    if (c.failing_port) {
      inst.ScalePorts({7});
      inst.Sql("update SMX_COM_PORTS set terminator = '{13' where idx = 7");
      inst.RememberOpen({7});
    }
    std::map<std::string, std::string> env = inst.Env();
    env["SERIMUX_BOX_WAIT"] = "SET_ASCII_FROM_BRACKETS:6000";
    wine::Process serimux(inst.exe(), {}, env);
    wine::Trace trace(inst.trace_path());
    ASSERT_EQ(Ctl({"wait-window", "30000"}).exit_code, 0);
    if (c.failing_port) {
      ASSERT_TRUE(trace.WaitFor("BOX SET_ASCII_FROM_BRACKETS|Error parsing terminator characters for COM7", 30000));
      ASSERT_EQ(Ctl({"exit"}).exit_code, 0);
      usleep(700 * 1000);
      Ctl({"exit"});  // the window may be gone already
    } else {
      const std::string driver = wine::WinBin() + "/uidriver.exe";
      ASSERT_EQ(wine::Run(driver, {"wait", "Serimux Terminal", "30000"}).out.rfind("WINDOW 1", 0), 0u);
      trace.WaitFor("SPLASH closed", 6000);
      wine::Run(driver, {"keys", "Serimux Terminal", "{ALT+P}"});
      ASSERT_EQ(wine::Run(driver, {"wait", "#menu", "10000"}).out.rfind("WINDOW 1", 0), 0u) << "the menu is open";
      ASSERT_EQ(Ctl({"exit"}).exit_code, 0);
    }
    const wine::Result r = serimux.Wait(30000);
    EXPECT_FALSE(r.timed_out) << "serimux did not stop";
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(Ctl({"wait-gone", "5000"}).exit_code, 0) << "no instance left running";
  }
}

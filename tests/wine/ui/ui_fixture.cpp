/*
 * Runs the Windows helper programs under Wine and turns their answers into data the tests can
 * check: Driver returns uidriver.exe's output as lines, and Ctl returns smxctl.exe's exit code.
 * Controls parses the driver's "CONTROL" lines, and Menu parses the trace's "MENU" lines, each
 * into a map keyed by id; RowOf then searches the parsed label controls. Installation::Start
 * launches serimux and returns the process only once its terminal window is up and the splash has
 * closed.
 */
#include "ui_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace uitest {

std::vector<std::string> Driver(const std::vector<std::string>& args) {
  const wine::Result r = wine::Run(wine::WinBin() + "/uidriver.exe", args, {}, 90000);
  // A timeout counts as a test failure naming the command, but the output is still split and
  // returned.
  EXPECT_FALSE(r.timed_out) << args[0];
  return wine::Lines(r.out);
}

int Ctl(const std::vector<std::string>& args) {
  return wine::Run(wine::WinBin() + "/smxctl.exe", args, {}, kStepMs).exit_code;
}

std::map<int, Control> Controls(const std::string& title) {
  std::map<int, Control> controls;
  for (const std::string& line : Driver({"controls", title})) {
    if (line.rfind("CONTROL ", 0) != 0) continue;
    // The 8 characters of "CONTROL " are skipped; the fields are id, class, then three "name=0/1"
    // flags.
    std::istringstream in(line.substr(8));
    int id = 0;
    Control c;
    std::string checked, enabled, visible;
    in >> id >> c.cls >> checked >> enabled >> visible;
    c.checked = checked == "checked=1";
    c.enabled = enabled == "enabled=1";
    c.visible = visible == "visible=1";
    const size_t text = line.find(" text=");
    // The text runs from the first " text=" to the line's end, so it may hold spaces: "CONTROL 430
    // Static checked=0 enabled=1 visible=1 text=COM5" gives id 430 and text "COM5".
    c.text = text == std::string::npos ? "" : line.substr(text + 6);
    controls[id] = c;
  }
  return controls;
}

std::map<int, MenuItem> Menu(const wine::Trace& trace) {
  Driver({"menu", kTitle});  // the window brings its items up to date, as for a click
  std::map<int, MenuItem> items;
  // The whole trace is read in order, so an id's last MENU line wins.
  for (const std::string& line : trace.Lines()) {
    if (line.rfind("MENU ", 0) != 0) continue;
    std::istringstream in(line.substr(5));
    int id = 0;
    std::string checked, grayed;
    in >> id >> checked >> grayed;
    MenuItem m;
    m.checked = checked == "checked=1";
    m.grayed = grayed == "grayed=1";
    m.text = line.substr(line.find(" text=") + 6);
    items[id] = m;
  }
  return items;
}

int RowOf(const std::map<int, Control>& controls, const std::string& label) {
  // Label ids 430 to 439 stand for rows 0 to 9.
  for (int row = 0; row < 10; ++row) {
    auto it = controls.find(430 + row);
    if (it != controls.end() && it->second.visible && it->second.text == label) return row;
  }
  return -1;
}

bool WaitUntil(const std::function<bool()>& done, int ms) {
  // Checks every 50 ms, plus once after the limit: with ms 100, at 0, 50 and then the end.
  for (int waited = 0; waited < ms; waited += 50) {
    if (done()) return true;
    usleep(50 * 1000);
  }
  return done();
}

Installation::Installation(const std::string& name, const std::vector<int>& ports)
    : wine::Installation("ui-" + name, Files::kWithHook) {
  ReadMode(1);
  RememberOpen(ports);
  LogHere();
}

std::unique_ptr<wine::Process> Installation::Start(const std::map<std::string, std::string>& env) const {
  std::map<std::string, std::string> environment = env;
  environment["SERIMUX_UNATTENDED"] = "1";
  auto p = Launch({}, environment);
  const wine::Result waited = wine::Run(wine::WinBin() + "/smxctl.exe", {"wait-window", "30000"}, {}, 40000);
  EXPECT_EQ(waited.exit_code, 0) << "smxctl wait-window" << (waited.timed_out ? " timed out" : "")
                                 << "; its standard error: " << waited.err
                                 << "; serimux running: " << p->Running();
  // When the window is not up within 3 s, a tray click opens it.
  if (Driver({"wait", kTitle, "3000"}) != std::vector<std::string>{"WINDOW 1"}) Ctl({"tray-click"});
  EXPECT_EQ(Driver({"wait", kTitle, "30000"}), std::vector<std::string>{"WINDOW 1"});
  // Without a window manager Wine holds the UI thread for 2 s while the splash window
  // goes (it waits for a manager to withdraw it): the tests begin after that.
  trace().WaitFor("SPLASH closed", 6000);
  return p;
}

}  // namespace uitest

// What the UI tests share: uidriver.exe as the user's hands and eyes, and an
// installation of serimux of a test's own with its terminal window open.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness/installation.h"
#include "harness/wine_harness.h"

namespace uitest {

constexpr int kStepMs = 20000;
constexpr const char* kTitle = "Serimux Terminal";

// Runs uidriver.exe with args; its answer, line by line.
std::vector<std::string> Driver(const std::vector<std::string>& args);
// smxctl.exe with args (the hidden window's side: tray, commands, exit); its exit code.
int Ctl(const std::vector<std::string>& args);

// What a window shows: its controls by id.
struct Control {
  std::string cls, text;
  bool checked = false, enabled = false, visible = false;
};
std::map<int, Control> Controls(const std::string& title = kTitle);

// The terminal's menu as the window last showed it: it writes each item's state into
// the trace whenever it changes (Wine does not let another process read a window's
// menu).
struct MenuItem {
  bool checked = false, grayed = false;
  std::string text;
};
std::map<int, MenuItem> Menu(const wine::Trace& trace);

// The row (0..9) of the visible page whose label names the port; -1 when not shown.
int RowOf(const std::map<int, Control>& controls, const std::string& label);

// Polls done every 200 ms for at most ms.
bool WaitUntil(const std::function<bool()>& done, int ms = kStepMs);

// An installation of its own under C:\smxtest\ui-<name>: read mode 1, logs in its
// logs folder, and the given ports remembered as open.
class Installation : public wine::Installation {
 public:
  Installation(const std::string& name, const std::vector<int>& ports);
  // serimux with its terminal window open, as a user starts it; env: more of its
  // environment (SERIMUX_TRACE "": no trace file).
  std::unique_ptr<wine::Process> Start(const std::map<std::string, std::string>& env = {}) const;
};

}  // namespace uitest

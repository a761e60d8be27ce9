// The command wizard, the command editor and the synchronized-commands dialog under
// Wine, opened from the terminal menu as a user opens them: what they show, what
// velmora.db holds afterwards and what the devices on virtual COM ports receive.
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness/wine_harness.h"
#include "ui_fixture.h"

using namespace uitest;

namespace {

constexpr int kCtrlAlt = 2 | 4;
constexpr int kF9 = 0x78;
constexpr int kF10 = 0x79;
constexpr int kCtrlAltF9 = (kCtrlAlt << 8) | kF9;
constexpr int kCtrlAltF10 = (kCtrlAlt << 8) | kF10;

const std::string kEditor = "Modify Commands";
const std::string kSync = "Synchronized Commands";

std::string WizardTitle(int step) {
  return "Serial Command Creation Wizard - Step " + std::to_string(step) + " of 5";
}

bool Shown(const std::string& title) {
  return Driver({"wait", title, std::to_string(kStepMs)}) == std::vector<std::string>{"WINDOW 1"};
}
bool Gone(const std::string& title) {
  return WaitUntil([&] { return Driver({"wait", title, "0"})[0] == "WINDOW 0"; });
}

std::vector<std::string> Items(const std::string& title, int id) {
  std::vector<std::string> items;
  for (const std::string& line : Driver({"items", title, std::to_string(id)}))
    if (line.rfind("ITEM ", 0) == 0) items.push_back(line.substr(5));
  return items;
}

// The whole text of a control, its line breaks as they are.
std::string TextOf(const std::string& title, int id) {
  const std::vector<std::string> answer = Driver({"text", title, std::to_string(id)});
  if (answer.empty() || answer[0].rfind("TEXT ", 0) != 0) return "?";
  std::string text;
  const std::string escaped = answer[0].substr(5);
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '\\' || i + 1 == escaped.size()) {
      text += escaped[i];
      continue;
    }
    const char c = escaped[++i];
    text += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return text;
}

void Click(const std::string& title, int id) {
  EXPECT_EQ(Driver({"click", title, std::to_string(id)})[0], "CLICKED " + std::to_string(id));
}
void Type(const std::string& title, int id, const std::string& text) {
  EXPECT_EQ(Driver({"type", title, std::to_string(id), text})[0], "TYPED " + std::to_string(id));
}
void Pick(const std::string& title, int id, int index) {
  EXPECT_EQ(Driver({"pick", title, std::to_string(id), std::to_string(index)})[0],
            "PICKED " + std::to_string(index));
}

std::string Press(int flags, int vk) {
  const wine::Result r = wine::Run(wine::WinBin() + "/hotkeyprobe.exe",
                                   {"press", std::to_string(flags), std::to_string(vk)}, {}, kStepMs);
  const std::vector<std::string> out = wine::Lines(r.out);
  return out.empty() ? "" : out[0];
}
std::string HotkeyFree(int flags, int vk) {
  const wine::Result r = wine::Run(wine::WinBin() + "/hotkeyprobe.exe",
                                   {"free", std::to_string(flags), std::to_string(vk)}, {}, kStepMs);
  const std::vector<std::string> out = wine::Lines(r.out);
  return out.empty() ? "" : out[0];
}

std::string CommandRow(const std::string& name, const std::string& text, int hotkey, int port,
                       int type, int value, int unit, int sort) {
  char* row = sqlite3_mprintf(
      "insert into SMX_COMMANDS(cmdName,cmdCommand,cmdHotkey,cmdPort,cmdType,cmdAutoValue,"
      "cmdAutoUnit,cmdCharDelay,cmdAppndCRFLF,sort) values('%q','%q',%d,%d,%d,%d,%d,0,1,%d)",
      name.c_str(), text.c_str(), hotkey, port, type, value, unit, sort);
  std::string s = row;
  sqlite3_free(row);
  return s;
}

constexpr const char* kCommandRows =
    "select cmdName || '|' || cmdCommand || '|' || cmdHotkey || '|' || cmdPort || '|' || cmdType "
    "|| '|' || cmdAutoValue || '|' || cmdAutoUnit || '|' || cmdCharDelay || '|' || cmdAppndCRFLF "
    "from SMX_COMMANDS order by sort";
constexpr const char* kSyncRows =
    "select cmdName || '|' || cmdCommand || '|' || cmdAutoValue || '|' || cmdAutoUnit || '|' || "
    "sort from SMX_SYNCCOMMANDS order by sort";

// What the device sides of some ports receive, each byte with the time it came.
class Devices {
 public:
  explicit Devices(std::vector<wine::VirtualComPort*> ports) : ports_(std::move(ports)) {}
  bool CollectUntil(const std::function<bool()>& done, int timeout_ms = kStepMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
      if (Clock::now() > deadline) return false;
      std::vector<pollfd> fds;
      for (wine::VirtualComPort* p : ports_) fds.push_back({p->device_fd(), POLLIN, 0});
      poll(fds.data(), fds.size(), 20);
      const double now = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
      for (size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        char buf[256];
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        for (ssize_t k = 0; k < n; ++k) {
          text_[ports_[i]->number()] += buf[k];
          times_[ports_[i]->number()].push_back(now);
        }
      }
    }
    return true;
  }
  const std::string& Text(int port) { return text_[port]; }
  // When each occurrence of needle began to arrive.
  std::vector<double> Times(int port, const std::string& needle) {
    std::vector<double> t;
    const std::string& s = text_[port];
    for (size_t at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1))
      t.push_back(times_[port][at]);
    return t;
  }
  size_t Count(int port, const std::string& needle) { return Times(port, needle).size(); }
  // Forgets what came so far, what still waits unread on the device sides included.
  void Clear() {
    for (wine::VirtualComPort* p : ports_) p->Flush();
    text_.clear();
    times_.clear();
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::vector<wine::VirtualComPort*> ports_;
  std::map<int, std::string> text_;
  std::map<int, std::vector<double>> times_;
  Clock::time_point start_ = Clock::now();
};

// Opens COM5 from its box in the terminal (and so remembers it for the next start).
void OpenCom5(const Installation& inst) {
  const int row = RowOf(Controls(), "COM5");
  ASSERT_GE(row, 0);
  Click(kTitle, 410 + row);
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
}

}  // namespace

// The wizard's five steps, their prompts and the two "Info" refusals of step 3; without
// an open port it cannot get past step 2. The manual command it makes is stored with
// its apostrophes, listed in the command menu and sent by its hotkey, also after a
// restart.
TEST(CommandWizard, StepsMakeAManualCommandThatItsHotkeySends) {
  Installation inst("wizard", {});
  wine::VirtualComPort com5(5);
  {
    auto serimux = inst.Start();
    EXPECT_FALSE(Menu(inst.trace())[5510].grayed);
    // No port open (COM5 was, and the user closed it): nothing to choose, and Next stays
    // off.
    OpenCom5(inst);
    Click(kTitle, 410 + RowOf(Controls(), "COM5"));
    ASSERT_TRUE(inst.trace().WaitFor("STATUS Connection to COM5 Closed", kStepMs));
    Driver({"open", kTitle, "5510"});
    ASSERT_TRUE(Shown(WizardTitle(1)));
    Type(WizardTitle(1), 751, "Nowhere");
    Click(WizardTitle(1), 766);
    ASSERT_TRUE(Shown(WizardTitle(2)));
    EXPECT_TRUE(Items(WizardTitle(2), 752).empty());
    EXPECT_FALSE(Controls(WizardTitle(2))[766].enabled);
    // ... and the step says why and what to do.
    const Control note = Controls(WizardTitle(2))[767];
    EXPECT_TRUE(note.visible);
    EXPECT_EQ(note.text,
              "No COM port is open, and a command is made for an open port. Cancel this wizard, "
              "tick the port's box in the terminal window to open it, then start the wizard again.");
    Click(WizardTitle(2), 766);
    EXPECT_EQ(Driver({"wait", WizardTitle(2), "0"})[0], "WINDOW 1") << "still on step 2";
    Click(WizardTitle(2), 2);  // Cancel
    ASSERT_TRUE(Gone(WizardTitle(2)));
    EXPECT_EQ(inst.Query("select count(*) from SMX_COMMANDS"), "0") << "nothing stored for port 0";

    Click(kTitle, 410 + RowOf(Controls(), "COM5"));
    ASSERT_TRUE(WaitUntil(
        [&] { return inst.trace().Count("STATUS + Connection to COM5 : Connected") == 2; }));
    Driver({"open", kTitle, "5510"});
    // Each step: its prompt, whether Next is on before and after the step's input, and
    // what the user does there.
    struct Step {
      int step;
      std::string prompt;
      bool next_before;
      std::function<void(const std::string& title)> fill;
      bool next_after;
    } steps[] = {
        {1, "What would you like to name this serial command?", false,
         [](const std::string& t) { Type(t, 751, "Tare'1"); }, true},
        {2, "Select COM Port:", false,
         [](const std::string& t) {
           EXPECT_EQ(Items(t, 752), std::vector<std::string>{"COM5"});
           EXPECT_FALSE(Controls(t)[767].visible) << "a port to choose: no note";
           Pick(t, 752, 0);
         },
         true},
        {3, "Select Command Type (Automatic or Manual)", true,
         [&inst](const std::string& t) {
           EXPECT_TRUE(Controls(t)[753].checked) << "Manual unless Automatic is chosen";
           // Next without what the type needs: the "Info" box, and step 3 again.
           struct Refusal {
             int type_button;
             std::string box;
           } refusals[] = {
               {753, "BOX Info|Please Select Hotkey combination. This is required for manually "
                     "triggered commands"},
               {754, "BOX Info|Please enter timer interval. This is required for automaticaly "
                     "triggered commands"},
           };
           for (const Refusal& r : refusals) {
             Click(t, r.type_button);
             Click(t, 766);
             EXPECT_TRUE(inst.trace().WaitFor(r.box, kStepMs)) << r.box;
             EXPECT_EQ(Driver({"wait", t, "0"})[0], "WINDOW 1") << r.box;
           }
           Click(t, 753);
           Driver({"hotkey", t, "756", std::to_string(kCtrlAltF9)});
         },
         true},
        {4, "Enter Command Text (write data to COM port): ", false,
         [](const std::string& t) {
           EXPECT_TRUE(Controls(t)[763].checked) << "CR LF appended unless unticked";
           Type(t, 760, "T'x");
         },
         true},
    };
    for (const Step& s : steps) {
      const std::string title = WizardTitle(s.step);
      SCOPED_TRACE(title);
      ASSERT_TRUE(Shown(title));
      std::map<int, Control> c = Controls(title);
      EXPECT_EQ(c[750].text, s.prompt);
      EXPECT_EQ(c[766].enabled, s.next_before);
      s.fill(title);
      EXPECT_EQ(Controls(title)[766].enabled, s.next_after);
      Click(title, 766);
    }
    ASSERT_TRUE(Shown(WizardTitle(5)));
    EXPECT_EQ(TextOf(WizardTitle(5), 764),
              "Command name: Tare'1\nSend to COM Port: COM5\nCommand Type: Manual\nActivated by "
              "Hotkey: Control + Alt + Virtual Key Code: [120 ]\nCommand: T'x");
    Click(WizardTitle(5), 766);  // Finish
    ASSERT_TRUE(Gone(WizardTitle(5)));
    EXPECT_TRUE(inst.trace().WaitFor("STATUS Successfully added hotkey.", kStepMs));
    EXPECT_TRUE(inst.trace().Contains(
        "STATUS You may press hotkey combination to send command to the device"));
    EXPECT_EQ(inst.Query(kCommandRows), "Tare'1|T'x|1656|5|1|-1|-1|0|1");
    EXPECT_TRUE(WaitUntil([&] {
      return Menu(inst.trace())[5601].text == "Manual command1 [Tare'1] Ctrl + Alt + F9 on COM5";
    })) << Menu(inst.trace())[5601].text;
    EXPECT_EQ(Press(kCtrlAlt, kF9), "PRESSED 6");
    EXPECT_EQ(com5.Read(5, kStepMs), "T'x\r\n");
    Driver({"choose", kTitle, "5601"});
    EXPECT_EQ(com5.Read(5, kStepMs), "T'x\r\n");
    inst.Exit(*serimux);
  }
  // Read back from velmora.db at the next start.
  auto serimux = inst.Start();
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
  EXPECT_TRUE(WaitUntil([&] {
    return Menu(inst.trace())[5601].text == "Manual command1 [Tare'1] Ctrl + Alt + F9 on COM5";
  }));
  com5.Flush();
  EXPECT_EQ(Press(kCtrlAlt, kF9), "PRESSED 6");
  EXPECT_EQ(com5.Read(5, kStepMs), "T'x\r\n");
  inst.Exit(*serimux);
}

// An automatic command from the wizard: a count too large for its unit is kept within
// the longest interval (the summary says which), Back returns to the steps before, and
// the command made is sent on its interval.
TEST(CommandWizard, AutomaticCommandIsCappedThenSentOnItsInterval) {
  Installation inst("wizard-auto", {5});
  wine::VirtualComPort com5(5);
  Devices devices({&com5});
  auto serimux = inst.Start();
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
  Driver({"open", kTitle, "5510"});
  ASSERT_TRUE(Shown(WizardTitle(1)));
  Type(WizardTitle(1), 751, "Poll");
  Click(WizardTitle(1), 766);
  ASSERT_TRUE(Shown(WizardTitle(2)));
  Pick(WizardTitle(2), 752, 0);
  Click(WizardTitle(2), 766);
  ASSERT_TRUE(Shown(WizardTitle(3)));
  Click(WizardTitle(3), 754);  // Automatic
  EXPECT_EQ(Items(WizardTitle(3), 759),
            (std::vector<std::string>{"Milliseconds", "Seconds", "Minutes", "Hours"}));
  struct Interval {
    std::string count;
    int unit;  // in the list
    std::string every;
  } intervals[] = {
      {"99999999999", 3, "Send command every: 596 Hours"},  // not a wrapped 32-bit product
      {"1", 1, "Send command every: 1 Seconds"},
  };
  for (const Interval& i : intervals) {
    SCOPED_TRACE(i.count);
    ASSERT_TRUE(Shown(WizardTitle(3)));
    Type(WizardTitle(3), 758, i.count);
    Pick(WizardTitle(3), 759, i.unit);
    Click(WizardTitle(3), 766);
    ASSERT_TRUE(Shown(WizardTitle(4)));
    Type(WizardTitle(4), 760, "P");
    Click(WizardTitle(4), 766);
    ASSERT_TRUE(Shown(WizardTitle(5)));
    EXPECT_EQ(TextOf(WizardTitle(5), 764),
              "Command name: Poll\nSend to COM Port: COM5\nCommand Type: Automatic - Timer "
              "activated:\n" + i.every + "\nCommand: P");
    if (&i == &intervals[0]) {
      Click(WizardTitle(5), 765);  // Back
      ASSERT_TRUE(Shown(WizardTitle(4)));
      Click(WizardTitle(4), 765);
    }
  }
  devices.Clear();
  Click(WizardTitle(5), 766);
  // The device is watched from the click on (the window and the row are looked at after).
  ASSERT_TRUE(devices.CollectUntil([&] { return devices.Count(5, "P\r\n") >= 4; }));
  EXPECT_EQ(devices.Text(5).substr(0, 12), "P\r\nP\r\nP\r\nP\r\n");
  // From the second send on: the first may come before uidriver.exe has even ended.
  const std::vector<double> t = devices.Times(5, "P\r\n");
  EXPECT_GE(t[3] - t[1], 1500) << "every second, not at once: " << t[1] << " " << t[2] << " " << t[3];
  ASSERT_TRUE(Gone(WizardTitle(5)));
  EXPECT_EQ(inst.Query(kCommandRows), "Poll|P|-1|5|2|1|2|0|1");
  inst.Exit(*serimux);
}

// The editor pauses the automatic commands while it is open. A text saved is what the
// command sends next (Send while open, then its timer after OK); a deleted manual
// command's hotkey is free again and sends nothing.
TEST(CommandEditor, SavedTextIsSentNextAndADeletedHotkeySendsNothing) {
  Installation inst("editor", {5});
  inst.Sql(CommandRow("Tare", "T", kCtrlAltF9, 5, 1, -1, -1, 1));
  inst.Sql(CommandRow("Print", "PR", kCtrlAltF10, 5, 1, -1, -1, 2));
  inst.Sql(CommandRow("Poll", "P", -1, 5, 2, 1, 2, 3));
  wine::VirtualComPort com5(5);
  Devices devices({&com5});
  auto serimux = inst.Start();
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
  ASSERT_TRUE(devices.CollectUntil([&] { return devices.Count(5, "P\r\n") >= 1; }));

  Driver({"open", kTitle, "5511"});
  ASSERT_TRUE(Shown(kEditor));
  EXPECT_TRUE(inst.trace().Contains("STATUS Auto commands paused ..."));
  EXPECT_EQ(Items(kEditor, 780),
            (std::vector<std::string>{"---- Manual Command List: ", "+ Tare", "+ Print", "",
                                      "---- Automatic Command List: ", "+ Poll"}));
  EXPECT_EQ(Items(kEditor, 786), (std::vector<std::string>{"Milliseconds", "Seconds", "Minutes", "Hours"}));
  EXPECT_EQ(Items(kEditor, 783), (std::vector<std::string>{"Manual", "Automatic"}));
  // Each entry shows its command; headers and the blank line show none.
  struct Shows {
    int position;
    std::string name, text, type, count, unit;
  } shows[] = {
      {0, "", "", "", "", ""},
      {1, "Tare", "T", "Manual", "", ""},
      {3, "", "", "", "", ""},
      {5, "Poll", "P", "Automatic", "1", "Seconds"},
  };
  for (const Shows& s : shows) {
    Pick(kEditor, 780, s.position);
    std::map<int, Control> c = Controls(kEditor);
    EXPECT_EQ(c[781].text, s.name) << s.position;
    EXPECT_EQ(c[782].text, s.text) << s.position;
    EXPECT_EQ(c[783].text, s.type) << s.position;
    EXPECT_EQ(c[785].text, s.count) << s.position;
    EXPECT_EQ(c[786].text, s.unit) << s.position;
  }
  // Paused: the timer sends nothing, Send sends once, and a saved text at once. A timer
  // send that began before the pause may still be on its way under load: every write
  // that started has ended before the device side is cleared.
  ASSERT_TRUE(WaitUntil([&] {
    return inst.trace().Count("STATUS Started write thread ...") == inst.trace().Count("STATUS Write to COM5: ");
  }));
  devices.Clear();
  struct Edit {
    std::string typed, sent, row;
  } edits[] = {
      {"", "P\r\n", "Poll|P|-1|5|2|1|2|0|1"},
      {" Q'1 ", "Q'1\r\n", "Poll|Q'1|-1|5|2|1|2|0|1"},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.sent);
    if (!e.typed.empty()) {
      Type(kEditor, 782, e.typed);
      Click(kEditor, 789);  // Save
    }
    EXPECT_EQ(inst.Query("select cmdName || '|' || cmdCommand || '|' || cmdHotkey || '|' || "
                         "cmdPort || '|' || cmdType || '|' || cmdAutoValue || '|' || cmdAutoUnit "
                         "|| '|' || cmdCharDelay || '|' || cmdAppndCRFLF from SMX_COMMANDS where "
                         "sort = 3"),
              e.row);
    const std::string before = devices.Text(5);
    Click(kEditor, 791);  // Send
    ASSERT_TRUE(devices.CollectUntil([&] { return devices.Text(5).size() >= before.size() + e.sent.size(); }));
    EXPECT_EQ(devices.Text(5), before + e.sent) << "one send, and no timer send while paused";
  }
  // The manual ones: Tare gets a new text, Print goes.
  Pick(kEditor, 780, 1);
  Type(kEditor, 782, "T2");
  Click(kEditor, 789);
  Pick(kEditor, 780, 2);
  Click(kEditor, 790);  // Delete
  EXPECT_EQ(Items(kEditor, 780),
            (std::vector<std::string>{"---- Manual Command List: ", "+ Tare", "",
                                      "---- Automatic Command List: ", "+ Poll"}));
  EXPECT_EQ(inst.Query(kCommandRows),
            "Tare|T2|1656|5|1|-1|-1|0|1,Poll|Q'1|-1|5|2|1|2|0|1");
  Click(kEditor, 1);  // OK
  ASSERT_TRUE(Gone(kEditor));
  EXPECT_TRUE(inst.trace().WaitFor("STATUS Auto commands resumed ...", kStepMs));
  EXPECT_TRUE(WaitUntil([&] {
    std::map<int, MenuItem> menu = Menu(inst.trace());
    return menu[5601].text == "Manual command1 [Tare] Ctrl + Alt + F9 on COM5" &&
           menu[5602].text == "Command 2 (Not Defined)" && menu[5602].grayed;
  }));
  EXPECT_EQ(HotkeyFree(kCtrlAlt, kF10), "FREE 1") << "the deleted command's hotkey is let go";
  EXPECT_EQ(HotkeyFree(kCtrlAlt, kF9), "FREE 0");

  // The deleted hotkey first, then the live one: what the device gets is the live one's
  // text only (the hotkeys are handled in the order they were pressed).
  devices.Clear();
  EXPECT_EQ(Press(kCtrlAlt, kF10), "PRESSED 6");
  EXPECT_EQ(Press(kCtrlAlt, kF9), "PRESSED 6");
  ASSERT_TRUE(devices.CollectUntil([&] { return devices.Count(5, "T2\r\n") == 1; }));
  // The timer runs again with the saved text.
  ASSERT_TRUE(devices.CollectUntil([&] { return devices.Count(5, "Q'1\r\n") >= 2; }));
  EXPECT_EQ(devices.Count(5, "PR"), 0u);
  EXPECT_EQ(devices.Count(5, "P\r\n"), 0u);
  EXPECT_EQ(inst.trace().Count("STATUS Hotkey - Manual Command: Print"), 0);
  inst.Exit(*serimux);
}

// However the editor is left, the automatic commands run again; a save that cannot be
// written (another program holds velmora.db, or the new row is refused after the old
// one was deleted) ends the editor with the stored and the running command as they were.
TEST(CommandEditor, EveryWayOutResumesTheAutomaticCommands) {
  Installation inst("editor-out", {5});
  inst.Sql(CommandRow("Poll", "P", -1, 5, 2, 300, 1, 1));
  // The database refuses a row with the text Y: its insert fails after the delete ran.
  inst.Sql("create trigger refuse_y before insert on SMX_COMMANDS when new.cmdCommand = 'Y' "
           "begin select raise(abort, 'row refused'); end");
  const std::string row = "Poll|P|-1|5|2|300|1|0|1";
  wine::VirtualComPort com5(5);
  Devices devices({&com5});
  auto serimux = inst.Start();
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
  std::unique_ptr<wine::Process> locker;
  struct Way {
    std::string name;
    std::function<void()> leave;
    std::string told;  // a line the trace has after it
  } ways[] = {
      {"OK", [] { Click(kEditor, 1); }, ""},
      {"Close", [] { Click(kEditor, 2); }, ""},
      {"close box", [] { Driver({"close", kEditor}); }, ""},
      {"failed save",
       [&] {
         locker = std::make_unique<wine::Process>(
             wine::WinBin() + "/dblock.exe",
             std::vector<std::string>{wine::ToWindowsPath(inst.db()), "6000"});
         ASSERT_TRUE(locker->WaitForOutput("LOCKED", kStepMs)) << locker->Output();
         Pick(kEditor, 780, 3);
         Type(kEditor, 782, "X");
         Click(kEditor, 789);
       },
       "BOX Fatal error|Err -2115 updating command properties [SQLITE_BUSY[5]: database is locked]"},
      {"refused row",
       [&] {
         ASSERT_TRUE(locker && locker->WaitForOutput("RELEASED", kStepMs));
         Pick(kEditor, 780, 3);
         Type(kEditor, 782, "Y");
         Click(kEditor, 789);
       },
       "BOX Fatal error|Err -2115 updating command properties [SQLITE_CONSTRAINT[19]: row refused]"},
  };
  int opened = 0;
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    Driver({"open", kTitle, "5511"});
    ASSERT_TRUE(Shown(kEditor));
    ++opened;
    ASSERT_EQ(inst.trace().Count("STATUS Auto commands paused ..."), opened);
    w.leave();
    ASSERT_TRUE(Gone(kEditor));
    if (!w.told.empty()) {
      EXPECT_TRUE(inst.trace().WaitFor(w.told, kStepMs));
      EXPECT_TRUE(inst.trace().Contains("STATUS " + w.told.substr(w.told.find('|') + 1)));
    }
    EXPECT_TRUE(WaitUntil([&] { return inst.trace().Count("STATUS Auto commands resumed ...") == opened; }));
    devices.Clear();
    EXPECT_TRUE(devices.CollectUntil([&] { return devices.Count(5, "P\r\n") >= 2; }))
        << "sends again after the editor";
    EXPECT_EQ(devices.Count(5, "X") + devices.Count(5, "Y"), 0u);
    EXPECT_EQ(inst.Query(kCommandRows), row) << "the stored command is as it was";
  }
  inst.Exit(*serimux);
}

// Synchronized commands: two ports receive in the same firing; the rows hold what the
// dialog listed, apostrophes included; Delete then Save keeps the entry deleted; ports,
// counts and intervals that cannot run are refused with a message and change nothing.
TEST(SynchronizedCommands, DialogSavesRunsRefusesAndKeepsDeletionsDeleted) {
  Installation inst("sync", {5, 6});
  wine::VirtualComPort com5(5), com6(6);
  Devices devices({&com5, &com6});
  auto serimux = inst.Start();
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM6 : Connected", kStepMs));
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));

  Driver({"open", kTitle, "5505"});
  ASSERT_TRUE(Shown(kSync));
  EXPECT_TRUE(Items(kSync, 800).empty());
  EXPECT_EQ(Controls(kSync)[803].text, "Seconds");
  // Three commands; the first two will go.
  struct Entry {
    std::string ports, count;
    int unit;
    std::string text, line;
  } entries[] = {
      {"5", "2", 1, "A", "Command(A), Interval: 2 Seconds, Ports: 5"},
      {"6", "3", 2, "B", "Command(B), Interval: 3 Minutes, Ports: 6"},
      {"5,6", "1", 1, "S'1", "Command(S'1), Interval: 1 Seconds, Ports: 5,6"},
  };
  std::vector<std::string> lines;
  for (const Entry& e : entries) {
    Click(kSync, 805);  // New
    Type(kSync, 801, e.ports);
    Type(kSync, 802, e.count);
    Pick(kSync, 803, e.unit);
    Type(kSync, 804, e.text);
    Click(kSync, 806);  // Save
    lines.push_back(e.line);
    EXPECT_EQ(Items(kSync, 800), lines);
  }
  // What cannot run is refused, and the list stays as it was.
  struct Refused {
    std::string ports, count;
    int unit;
    std::string box;
  } refused[] = {
      {"5,300", "1", 1, "BOX Error|Synchronized command not saved: port \"300\" is not a COM port 1..256."},
      {"0,5", "0", 1, "BOX Error|Synchronized command not saved: interval count 0 is below 1."},
      {"5", "20", 0, "BOX Error|Synchronized command not saved: the interval must be at least 21 ms."},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.box);
    Click(kSync, 805);
    Type(kSync, 801, r.ports);
    Type(kSync, 802, r.count);
    Pick(kSync, 803, r.unit);
    Type(kSync, 804, "R");
    Click(kSync, 806);
    EXPECT_TRUE(inst.trace().WaitFor(r.box, kStepMs));
    EXPECT_EQ(Items(kSync, 800), lines);
  }
  // Delete A, then change B and save it: A stays deleted. Then delete B too.
  Pick(kSync, 800, 0);
  Click(kSync, 807);
  lines.erase(lines.begin());
  EXPECT_EQ(Items(kSync, 800), lines);
  Pick(kSync, 800, 0);
  EXPECT_EQ(Controls(kSync)[804].text, "B");
  Type(kSync, 802, "4");
  Click(kSync, 806);
  lines[0] = "Command(B), Interval: 4 Minutes, Ports: 6";
  EXPECT_EQ(Items(kSync, 800), lines);
  Pick(kSync, 800, 0);
  Click(kSync, 807);
  lines.erase(lines.begin());
  EXPECT_EQ(Items(kSync, 800), lines);
  devices.Clear();
  Click(kSync, 1);  // OK
  // The devices are watched from the click on (the window and the rows are looked at after).
  ASSERT_TRUE(devices.CollectUntil(
      [&] { return devices.Count(5, "S'1") >= 4 && devices.Count(6, "S'1") >= 4; }));
  EXPECT_EQ(devices.Count(5, "A") + devices.Count(6, "B") + devices.Count(5, "R"), 0u);
  // Each firing reaches both ports together; firings are a second apart.
  const std::vector<double> t5 = devices.Times(5, "S'1"), t6 = devices.Times(6, "S'1");
  for (size_t i = 1; i < t5.size(); ++i) {
    double nearest = 1e9;
    for (double t : t6) nearest = std::min(nearest, std::abs(t - t5[i]));
    EXPECT_LT(nearest, 200) << "firing " << i;
  }
  // From the second firing on: the first may come before uidriver.exe has even ended.
  EXPECT_GE(t5[3] - t5[1], 1500);
  ASSERT_TRUE(Gone(kSync));
  EXPECT_EQ(inst.Query(kSyncRows), "5,6|S'1|1|1|0");

  // Opened again: the dialog lists what runs. Cancel keeps the rows; a confirmation
  // whose rows cannot all be written keeps the rows as they were.
  inst.Sql("create trigger refuse_z before insert on SMX_SYNCCOMMANDS when new.cmdCommand = 'Z' "
           "begin select raise(abort, 'row refused'); end");
  for (int button : {2, 1}) {
    SCOPED_TRACE(button);
    Driver({"open", kTitle, "5505"});
    ASSERT_TRUE(Shown(kSync));
    EXPECT_EQ(Items(kSync, 800), lines);
    Click(kSync, 805);
    Type(kSync, 801, "6");
    Type(kSync, 802, "5");
    Type(kSync, 804, "Z");
    Click(kSync, 806);
    EXPECT_EQ(Items(kSync, 800).size(), lines.size() + 1);
    Click(kSync, button);
    ASSERT_TRUE(Gone(kSync));
    EXPECT_EQ(inst.Query(kSyncRows), "5,6|S'1|1|1|0");
  }
  EXPECT_TRUE(inst.trace().WaitFor(
      "BOX Fatal error|Err -2114 updating command properties [SQLITE_CONSTRAINT[19]: row refused]", kStepMs));
  inst.Exit(*serimux);
}

// A saved synchronized record that cannot run (another tool wrote an interval of 5 ms) is
// named in the status log and not started, and it survives the dialog's OK and a restart;
// the record beside it runs.
TEST(SynchronizedCommands, RecordThatCannotRunIsKeptNamedAndNotStarted) {
  Installation inst("syncbad", {5, 6});
  inst.Sql("insert into SMX_SYNCCOMMANDS(cmdName,cmdCommand,cmdHotkey,cmdPort,cmdType,cmdAutoValue,"
           "cmdAutoUnit,cmdCharDelay,cmdAppndCRFLF,sort) values('5','F',-1,0,2,5,0,0,0,0),"
           "('6','G',-1,0,2,1,1,0,0,1)");
  const std::string saved = inst.Query(kSyncRows);
  ASSERT_EQ(saved, "5|F|5|0|0,6|G|1|1|1");
  wine::VirtualComPort com5(5), com6(6);
  Devices devices({&com5, &com6});
  const std::string named =
      "STATUS Synchronized command (F) not started: the interval must be at least 21 ms.";
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    auto serimux = inst.Start();
    EXPECT_TRUE(inst.trace().WaitFor(named, kStepMs));
    devices.Clear();
    ASSERT_TRUE(devices.CollectUntil([&] { return devices.Count(6, "G") >= 2; }));
    EXPECT_EQ(devices.Count(5, "F"), 0u) << "not started";
    if (start == 1) {
      Driver({"open", kTitle, "5505"});
      ASSERT_TRUE(Shown(kSync));
      EXPECT_EQ(Items(kSync, 800).size(), 2u) << "listed, so it can be mended or deleted";
      Click(kSync, 1);  // OK
      ASSERT_TRUE(Gone(kSync));
      EXPECT_TRUE(WaitUntil([&] { return inst.trace().Count(named) == 2; }))
          << "named again when the list is started again";
    }
    EXPECT_EQ(inst.Query(kSyncRows), saved) << "the user's record is kept";
    inst.Exit(*serimux);
  }
}

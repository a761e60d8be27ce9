// Keyboard-interface devices in the terminal's port pages. Wine's one keyboard is a HID
// device of class HIDClass; a test that needs it listed gives it the class a scanner has.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/wine_harness.h"
#include "ui_fixture.h"

using namespace uitest;

namespace {

constexpr const char* kWineKeyboardKey =
    "HKLM\\System\\CurrentControlSet\\Enum\\HID\\VID_845E&PID_0002\\0&0000&0&0";

void SetKeyboardClass(const std::string& cls) {
  const wine::Result r = wine::RunReg({"add", kWineKeyboardKey, "/v", "Class", "/d", cls, "/f"});
  ASSERT_EQ(r.exit_code, 0) << "reg add " << kWineKeyboardKey << " Class=" << cls << ": " << r.out << r.err;
}

// Wine's keyboard as it comes, whatever a test did to it.
class KeyboardClass {
 public:
  explicit KeyboardClass(const std::string& cls) { SetKeyboardClass(cls); }
  ~KeyboardClass() { SetKeyboardClass("HIDClass"); }
};

}  // namespace

TEST(KeyboardDevices, ListedWithTheirDescriptionWhenTheirClassIsKeyboard) {
  struct Case {
    const char* cls;
    const char* capture;  // KYBOARDFILTER
    bool listed;
  } cases[] = {
      {"Keyboard", "1", true},
      {"HIDClass", "1", false},
      {"Keyboard", "0", false},  // capture off: no device is looked for
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cls) + " capture " + c.capture);
    KeyboardClass cls(c.cls);
    Installation inst("kbdlist", {});
    inst.Sql(std::string("insert into SMX_INI_LIKE (prop_group, prop_name, prop_value) values "
                         "('APPGLOBALS', 'KYBOARDFILTER', '") + c.capture + "')");
    auto serimux = inst.Start();
    std::map<int, Control> controls = Controls();
    const int row = RowOf(controls, "KBD1");
    EXPECT_EQ(row >= 0, c.listed);
    if (row >= 0) {
      EXPECT_EQ(controls[410 + row].text.rfind("Keyboard: [Manufacturer ", 0), 0u) << controls[410 + row].text;
      EXPECT_NE(controls[410 + row].text.find("- vendorid: 845e] productid: 0002, versionnum: "),
                std::string::npos)
          << controls[410 + row].text;
      EXPECT_EQ(controls[420 + row].text, "Device Capture Settings ...");
      EXPECT_TRUE(controls[420 + row].enabled) << "its settings";
    }
    inst.Exit(*serimux);
  }
}

namespace {

constexpr const char* kWineKeyboardName =
    "\\\\?\\HID#VID_845E&PID_0002#0&0000&0&0#{884b96c3-56ef-11d1-bc8c-00a0c91405dd}";
constexpr const char* kTarget = "Keys Target 0";

// A scanner's installation: capture on, Wine's keyboard a keyboard device.
struct Scanner {
  KeyboardClass cls{"Keyboard"};
  Installation inst;
  explicit Scanner(const std::string& name) : inst(name, {}) {
    inst.Sql("insert into SMX_INI_LIKE (prop_group, prop_name, prop_value) values ('APPGLOBALS', "
             "'KYBOARDFILTER', '1')");
  }
};

}  // namespace

// Ticking the scanner's box captures it: what it types becomes records of KBD1, framed by
// its terminator or its quiet time; unticking gives its keys back.
TEST(KeyboardCapture, TheScannersKeysBecomeRecordsOfItsSlot) {
  struct Case {
    const char* terminator;  // the device's stored terminator; nullptr: none stored
    const char* typed;
    const char* record;      // as the status log shows it
    const char* logged;      // its log file
    bool hook;               // SMXHookDLL.dll beside the program
  } cases[] = {
      {nullptr, "12345{ENTER}", "STATUS KBD1> 12345<CR>", "12345\r", true},  // a new keyboard slot ends at CR
      {"TIMEOUT", "678", "STATUS KBD1> 678", "678", true},
      // Without the hook library the record is still made, and the keys also go on.
      {nullptr, "12{ENTER}", "STATUS KBD1> 12<CR>", "12\r", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Scanner scanner("kbdcapture");
    Installation& inst = scanner.inst;
    if (!c.hook) std::filesystem::remove(inst.dir() + "/SMXHookDLL.dll");
    if (c.terminator)
      inst.Sql(std::string("insert into SMX_COM_PORTS (idx, readtimeout, terminator, raw_device_name) "
                           "values (257, 500, '") + c.terminator + "', '" + kWineKeyboardName + "')");
    wine::Process target(wine::WinBin() + "/keysprobe.exe", {"target"});
    ASSERT_TRUE(target.WaitForOutput("READY", 30000));
    auto serimux = inst.Start();
    const int row = RowOf(Controls(), "KBD1");
    ASSERT_GE(row, 0);
    Driver({"click", kTitle, std::to_string(410 + row)});
    ASSERT_TRUE(inst.trace().WaitFor("STATUS + Monitoring keyboard [KBD1] : Enabled", kStepMs));
    EXPECT_EQ(inst.Query("select settdatas1 from SMX_SETTINGS where setttype = 5"), kWineKeyboardName)
        << "remembered by its name for the next start";

    const auto typed = std::chrono::steady_clock::now();
    Driver({"keys", kTarget, c.typed});
    EXPECT_TRUE(inst.trace().WaitFor(c.record, kStepMs));
    if (c.terminator) {  // framed by the quiet time: never before it ran out after the last key
      EXPECT_GE(std::chrono::steady_clock::now() - typed, std::chrono::milliseconds(500));
    }
    EXPECT_EQ(inst.trace().Count("STATUS KBD1> "), 1) << "one record";
    EXPECT_TRUE(WaitUntil([&] { return !wine::ReadFile(inst.logs() + "/SMX_LOG257.TXT").empty(); }));
    EXPECT_EQ(wine::ReadFile(inst.logs() + "/SMX_LOG257.TXT"), c.logged) << "its log file";
    // With the hook library the focused window gets none of them.
    EXPECT_EQ(Controls(kTarget)[0].text.empty(), c.hook) << Controls(kTarget)[0].text;

    Driver({"click", kTitle, std::to_string(410 + row)});
    ASSERT_TRUE(inst.trace().WaitFor("STATUS Monitoring keyboard [KBD1] : Disabled", kStepMs));
    EXPECT_TRUE(inst.trace().Contains("CAPTURE KBD1 worker ended")) << "ended before the release returned";
    Driver({"keys", kTarget, "9{ENTER}"});
    // The target tells every key its edit control gets.
    EXPECT_TRUE(WaitUntil([&] { return target.Output().find("KEY KEYDOWN 57 ") != std::string::npos; }))
        << "released: its keys are a keyboard's again";
    EXPECT_EQ(inst.trace().Count("STATUS KBD1> "), 1);
    EXPECT_EQ(inst.Query("select count(*) from SMX_SETTINGS where setttype = 5"), "0");
    inst.Exit(*serimux);
  }
}

// The menu's capture switch: its caption, KYBOARDFILTER and the status line follow it,
// and a device's box is gray while capture is off.
TEST(KeyboardCapture, TheMenuSwitchTurnsCaptureOnAndOff) {
  Scanner scanner("kbdswitch");
  Installation& inst = scanner.inst;
  auto serimux = inst.Start();
  const int row = RowOf(Controls(), "KBD1");
  ASSERT_GE(row, 0);
  EXPECT_TRUE(Controls()[410 + row].enabled);
  struct Case {
    const char* status;
    const char* stored;
    const char* caption;
    bool box_enabled;
  } cases[] = {
      {"STATUS Capturing of devices with keyboard interface: Disabled", "0",
       "Enabled capturing of devices with keyboard interface", false},
      {"STATUS Capturing of devices with keyboard interface: Enabled", "1",
       "Disable capturing of devices with keyboard interface", true},
  };
  for (const Case& c : cases) {
    Driver({"choose", kTitle, "2222"});
    EXPECT_TRUE(inst.trace().WaitFor(c.status, kStepMs));
    EXPECT_EQ(inst.Query("select prop_value from SMX_INI_LIKE where prop_name = 'KYBOARDFILTER'"), c.stored);
    EXPECT_EQ(Menu(inst.trace())[2222].text, c.caption);
    EXPECT_TRUE(WaitUntil([&] { return Controls()[410 + row].enabled == c.box_enabled; }))
        << c.status;
  }
  inst.Exit(*serimux);
}

// A remembered scanner is captured at start, but only with capture on; what serimux types
// itself is never taken for the scanner's, and while a dialog is open keys go to it.
TEST(KeyboardCapture, OwnKeystrokesAndDialogsAreLeftAlone) {
  Scanner scanner("kbdown");
  Installation& inst = scanner.inst;
  inst.Sql(std::string("insert into SMX_SETTINGS (setttype, settdatas1) values (5, '") + kWineKeyboardName + "')");
  inst.Sql("insert into SMX_SETTINGS (setttype, settdatai1) values (5, 5)");
  inst.Sql("update SMX_SETTINGS set settdatai1 = 0 where setttype = 4");  // keystrokes
  inst.Sql("insert into SMX_COM_PORT_FILTERS (filtertype, comport, filterdatai1) values (1, 0, 1)");
  wine::VirtualComPort com5(5);
  wine::Process target(wine::WinBin() + "/keysprobe.exe", {"target"});
  ASSERT_TRUE(target.WaitForOutput("READY", 30000));
  {
    auto serimux = inst.Start();
    ASSERT_TRUE(inst.trace().WaitFor("STATUS + Monitoring keyboard [KBD1] : Enabled", kStepMs))
        << "the remembered scanner is captured at start";
    ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
    ASSERT_EQ(Driver({"focus", kTarget, "0"})[0], "FOCUSED 0");
    com5.Write("AB\r\n");
    EXPECT_TRUE(WaitUntil([] { return Controls(kTarget)[0].text == "AB"; })) << Controls(kTarget)[0].text;
    usleep(1000 * 1000);
    EXPECT_EQ(inst.trace().Count("STATUS KBD1> "), 0) << "serimux's own keys are not the scanner's";

    Driver({"open", kTitle, "5520"});
    ASSERT_EQ(Driver({"wait", "Keystroke Settings", "20000"})[0], "WINDOW 1");
    Driver({"type", "Keystroke Settings", "850", "7"});
    ASSERT_EQ(Driver({"focus", "Keystroke Settings", "850"})[0], "FOCUSED 850");
    Driver({"keys", "Keystroke Settings", "42"});
    EXPECT_TRUE(WaitUntil([] {
      return Controls("Keystroke Settings")[850].text.find("42") != std::string::npos;
    })) << Controls("Keystroke Settings")[850].text;
    EXPECT_EQ(inst.trace().Count("STATUS KBD1> "), 0);
    Driver({"click", "Keystroke Settings", "2"});
    // Every other window of serimux's own as well: the export and import file dialogs,
    // the about window.
    struct Window {
      int menu_id;
      std::string title;
      int field;  // where the keys go (the field that has the focus when it opens); 0: none
      int close;  // the button that closes it
    } windows[] = {
        {5530, "Export Current SMX Configuration...", 1148, 2},
        {5531, "Import SMX Configuration...", 1148, 2},
        {5000, "About Serimux", 0, 1},
    };
    for (const Window& w : windows) {
      SCOPED_TRACE(w.title);
      Driver({"open", kTitle, std::to_string(w.menu_id)});
      ASSERT_EQ(Driver({"wait", w.title, "20000"})[0], "WINDOW 1");
      Driver({"keys", w.title, "42"});
      if (w.field) {
        EXPECT_TRUE(WaitUntil([&] {
          return Controls(w.title)[w.field].text.find("42") != std::string::npos;
        })) << "the keys went to the window";
      } else {
        usleep(500 * 1000);
      }
      EXPECT_EQ(inst.trace().Count("STATUS KBD1> "), 0) << "no record made of them";
      Driver({"click", w.title, std::to_string(w.close)});
      EXPECT_TRUE(WaitUntil([&] { return Driver({"wait", w.title, "0"})[0] == "WINDOW 0"; }));
    }
    inst.Exit(*serimux);
  }
  // Capture off: the scanner stays a keyboard, remembered or not.
  inst.Sql("update SMX_INI_LIKE set prop_value = '0' where prop_name = 'KYBOARDFILTER'");
  auto serimux = inst.Start();
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
  usleep(1000 * 1000);
  EXPECT_EQ(inst.trace().Count("STATUS + Monitoring keyboard [KBD1] : Enabled"), 1) << "only the first start";
  inst.Exit(*serimux);
}

// A scanner read while serimux is still starting (the splash up, the terminal not yet
// open): the keys are held from the moment the status log says the scanner is monitored.
TEST(KeyboardCapture, ARememberedScannerIsHeldFromItsEnabledLine) {
  Scanner scanner("kbdearly");
  Installation& inst = scanner.inst;
  inst.Sql(std::string("insert into SMX_SETTINGS (setttype, settdatas1) values (5, '") + kWineKeyboardName + "')");
  inst.Sql("insert into SMX_SETTINGS (setttype, settdatai1) values (5, 5)");
  wine::Process target(wine::WinBin() + "/keysprobe.exe", {"target"});
  ASSERT_TRUE(target.WaitForOutput("READY", 30000));
  auto serimux = inst.Launch({}, {{"SERIMUX_UNATTENDED", "1"}});
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Monitoring keyboard [KBD1] : Enabled", 30000));
  // Read at once, a second later, and once more while the splash goes.
  const char* reads[] = {"4711{ENTER}", "815{ENTER}", "96{ENTER}"};
  for (const char* read : reads) {
    SCOPED_TRACE(read);
    Driver({"keys", kTarget, read});
    std::string record = read;
    record = "STATUS KBD1> " + record.substr(0, record.find('{')) + "<CR>";
    EXPECT_TRUE(inst.trace().WaitFor(record, kStepMs));
    usleep(800 * 1000);
  }
  EXPECT_EQ(Controls(kTarget)[0].text, "") << "none of the scanner's keys reached the window in front";
  EXPECT_EQ(target.Output().find("KEY KEYDOWN"), std::string::npos) << target.Output();
  EXPECT_EQ(Driver({"wait", kTitle, "30000"}), std::vector<std::string>{"WINDOW 1"});
  inst.trace().WaitFor("SPLASH closed", 6000);
  inst.Exit(*serimux);
}

// The scanner's settings button: the keyboard variant of the settings dialog; a new
// terminator releases the captured device and captures it again with it.
TEST(KeyboardCapture, SettingsDialogRecapturesWithTheNewTerminator) {
  Scanner scanner("kbdsettings");
  Installation& inst = scanner.inst;
  wine::Process target(wine::WinBin() + "/keysprobe.exe", {"target"});
  ASSERT_TRUE(target.WaitForOutput("READY", 30000));
  auto serimux = inst.Start();
  const int row = RowOf(Controls(), "KBD1");
  ASSERT_GE(row, 0);
  Driver({"click", kTitle, std::to_string(410 + row)});
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Monitoring keyboard [KBD1] : Enabled", kStepMs));

  const std::string title = "Raw input device (Keyboard emulation) settings - KBD1";
  Driver({"press", kTitle, std::to_string(420 + row)});
  ASSERT_EQ(Driver({"wait", title, "20000"})[0], "WINDOW 1");
  std::map<int, Control> shown = Controls(title);
  EXPECT_FALSE(shown[501].visible) << "no baud rate for a keyboard";
  EXPECT_TRUE(shown[511].visible) << "its terminator";
  // A code left out of the braces, no quiet time: a keyboard record would never end.
  Driver({"pick", title, "511", "4"});
  Driver({"click", title, "1"});
  EXPECT_TRUE(inst.trace().WaitFor(
      "BOX " + title + "|The terminator gives no character and the quiet time is 0", kStepMs));
  EXPECT_EQ(Driver({"wait", title, "0"})[0], "WINDOW 1") << "the dialog stays";
  Driver({"pick", title, "511", "5"});  // TIMEOUT
  EXPECT_EQ(Controls(title)[512].text, "500");
  Driver({"click", title, "1"});
  ASSERT_TRUE(WaitUntil([&] { return Driver({"wait", title, "0"})[0] == "WINDOW 0"; }));
  EXPECT_TRUE(inst.trace().WaitFor("STATUS Monitoring keyboard [KBD1] : Disabled", kStepMs));
  EXPECT_TRUE(WaitUntil([&] { return inst.trace().Count("STATUS + Monitoring keyboard [KBD1] : Enabled") == 2; }))
      << "captured again";
  EXPECT_EQ(inst.Query(std::string("select terminator from SMX_COM_PORTS where raw_device_name = '") +
                       kWineKeyboardName + "'"),
            "TIMEOUT     '");
  Driver({"keys", kTarget, "55"});
  EXPECT_TRUE(inst.trace().WaitFor("STATUS KBD1> 55", kStepMs)) << "ended by its quiet time";
  inst.Exit(*serimux);
}

// Two scanners read at once (fake devices: Wine has one keyboard). Each record holds only
// its own device's keys, shifted by its own Shift, however closely their keys interleave.
// One unplugged while captured ends its capture cleanly and keeps its place; plugged back,
// it is captured again.
TEST(KeyboardCapture, TwoDevicesKeepTheirOwnKeysAndSurviveUnplugging) {
  Installation inst("kbdtwo", {});
  inst.Sql("insert into SMX_INI_LIKE (prop_group, prop_name, prop_value) values ('APPGLOBALS', "
           "'KYBOARDFILTER', '1')");
  auto serimux = inst.Start({{"SMX_FAKE_KEYBOARDS", "2"}});
  std::map<int, Control> controls = Controls();
  const int rows[] = {RowOf(controls, "KBD1"), RowOf(controls, "KBD2")};
  ASSERT_GE(rows[0], 0);
  ASSERT_GE(rows[1], 0);
  EXPECT_EQ(controls[410 + rows[1]].text.rfind("Keyboard: [Manufacturer Serimux test device - vendorid: 5e1f] "
                                              "productid: 0002", 0),
            0u)
      << controls[410 + rows[1]].text;
  for (int row : rows) Driver({"click", kTitle, std::to_string(410 + row)});
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Monitoring keyboard [KBD2] : Enabled", kStepMs));
  ASSERT_TRUE(inst.trace().Contains("STATUS + Monitoring keyboard [KBD1] : Enabled"));

  struct Case {
    std::vector<std::string> keys;  // per device, sent one key of each in turn
    std::vector<std::string> records;
  } cases[] = {
      {{"1:Ab1{ENTER}", "2:xY2{ENTER}"}, {"STATUS KBD1> Ab1<CR>", "STATUS KBD2> xY2<CR>"}},
      // One record ends while the other device is in the middle of its own.
      {{"1:7{ENTER}", "2:Long{ENTER}"}, {"STATUS KBD1> 7<CR>", "STATUS KBD2> Long<CR>"}},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys[0] + " " + c.keys[1]);
    std::vector<std::string> args = {"fake-keys"};
    args.insert(args.end(), c.keys.begin(), c.keys.end());
    ASSERT_EQ(Ctl(args), 0);
    for (const std::string& record : c.records) EXPECT_TRUE(inst.trace().WaitFor(record, kStepMs)) << record;
    made += 2;
    EXPECT_EQ(inst.trace().Count("STATUS KBD1> ") + inst.trace().Count("STATUS KBD2> "), made);
  }

  // Unplugged halfway through a record: what it had typed is dropped with it.
  ASSERT_EQ(Ctl({"fake-keys", "1:12"}), 0);
  ASSERT_EQ(Ctl({"fake-device", "1", "off"}), 0);
  EXPECT_TRUE(inst.trace().WaitFor("STATUS Monitoring keyboard [KBD1] : Device removed", kStepMs));
  EXPECT_TRUE(inst.trace().Contains("CAPTURE KBD1 worker ended"));
  EXPECT_FALSE(Controls()[410 + rows[0]].checked);
  EXPECT_EQ(inst.Query("select count(*) from SMX_SETTINGS where setttype = 5"), "2")
      << "still remembered: it is captured again when it comes back";
  ASSERT_EQ(Ctl({"fake-keys", "2:5{ENTER}"}), 0);
  EXPECT_TRUE(inst.trace().WaitFor("STATUS KBD2> 5<CR>", kStepMs)) << "the other one reads on";

  ASSERT_EQ(Ctl({"fake-device", "1", "on"}), 0);
  EXPECT_TRUE(WaitUntil([&] { return inst.trace().Count("STATUS + Monitoring keyboard [KBD1] : Enabled") == 2; }));
  EXPECT_TRUE(WaitUntil([&] { return Controls()[410 + rows[0]].checked; }));
  ASSERT_EQ(Ctl({"fake-keys", "1:3{ENTER}"}), 0);
  EXPECT_TRUE(inst.trace().WaitFor("STATUS KBD1> 3<CR>", kStepMs));
  EXPECT_FALSE(inst.trace().Contains("STATUS KBD1> 12")) << "the unplugged device's half record";
  inst.Exit(*serimux);
}

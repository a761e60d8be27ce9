// The terminal window of serimux under Wine, as a user works with it: uidriver.exe reads
// its rows, boxes and menu and clicks in it; devices play on pty-backed COM ports.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/wine_harness.h"
#include "ui_fixture.h"

namespace fs = std::filesystem;
using namespace uitest;

// Eleven ports make two pages; a port's box opens it and remembers it, unticking closes
// it and forgets it, and a device that goes away clears its box.
TEST(Terminal, PortBoxesOpenCloseAndRememberTheirPorts) {
  Installation inst("boxes", {});
  std::vector<std::unique_ptr<wine::VirtualComPort>> ports;
  for (int n = 5; n <= 15; ++n) ports.push_back(std::make_unique<wine::VirtualComPort>(n));
  auto serimux = inst.Start();
  std::map<int, Control> controls = Controls();
  ASSERT_TRUE(controls[400].visible) << "more than ten ports: the page list is shown";
  EXPECT_NE(controls[400].text.find(" to "), std::string::npos) << controls[400].text;
  // Every port is on one of the pages, with its settings button.
  std::vector<std::string> labels;
  for (int page = 0; page < 2; ++page) {
    Driver({"pick", kTitle, "400", std::to_string(page)});
    controls = Controls();
    for (int row = 0; row < 10; ++row) {
      const Control& label = controls[430 + row];
      if (!label.visible) continue;
      labels.push_back(label.text);
      EXPECT_EQ(controls[420 + row].text, "COM Settings ...") << label.text;
      EXPECT_FALSE(controls[410 + row].checked) << label.text << " nothing is open yet";
    }
  }
  for (int n = 5; n <= 15; ++n)
    EXPECT_NE(std::find(labels.begin(), labels.end(), "COM" + std::to_string(n)), labels.end()) << n;

  // COM5 and COM6 are on the first page (the list is in port order).
  Driver({"pick", kTitle, "400", "0"});
  // The page's rows are filled in after the pick: looked at once they show.
  WaitUntil([&] {
    controls = Controls();
    return RowOf(controls, "COM5") >= 0 && RowOf(controls, "COM6") >= 0;
  });
  const int row5 = RowOf(controls, "COM5"), row6 = RowOf(controls, "COM6");
  ASSERT_GE(row5, 0);
  ASSERT_GE(row6, 0);
  EXPECT_EQ(Driver({"click", kTitle, std::to_string(410 + row5)})[0], "CLICKED " + std::to_string(410 + row5));
  EXPECT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
  EXPECT_TRUE(Controls()[410 + row5].checked);
  EXPECT_EQ(inst.Query("select settdatai1 from SMX_SETTINGS where setttype = 5"), "5");
  Driver({"click", kTitle, std::to_string(410 + row5)});
  EXPECT_TRUE(inst.trace().WaitFor("STATUS Connection to COM5 Closed", kStepMs));
  EXPECT_FALSE(Controls()[410 + row5].checked);
  EXPECT_EQ(inst.Query("select settdatai1 from SMX_SETTINGS where setttype = 5"), "");

  Driver({"click", kTitle, std::to_string(410 + row6)});
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM6 : Connected", kStepMs));
  ports[1]->Unplug();
  EXPECT_TRUE(WaitUntil([&] { return !Controls()[410 + row6].checked; }))
      << "the box clears when the device goes away";
  inst.Exit(*serimux);
}

// Every switch of the menu: its tick follows the click and the stored setting, and both
// survive a restart; the output mode chosen decides where the next record goes.
TEST(Terminal, MenuSwitchesTickAndStoreTheirSettings) {
  Installation inst("menu", {5});
  wine::VirtualComPort com5(5);
  struct Case {
    int id;
    std::string query;  // the stored value after the click
    std::string stored;
    std::vector<std::pair<int, bool>> ticks;  // item ids and their tick after the click
  } cases[] = {
      {220, "select settdatai1 from SMX_SETTINGS where setttype = 2", "1", {{220, true}}},
      {220, "select settdatai1 from SMX_SETTINGS where setttype = 2", "0", {{220, false}}},
      {227, "select settdatai1 from SMX_SETTINGS where setttype = 1", "1", {{227, true}}},
      {221, "select settdatai1 from SMX_SETTINGS where setttype = 3", "1", {{221, true}}},
      {222, "select filterdatai1 from SMX_COM_PORT_FILTERS where filtertype = 1", "1", {{222, true}}},
      {223, "select filterdatai1 from SMX_COM_PORT_FILTERS where filtertype = 2", "1",
       {{223, true}, {225, false}}},
      // A filter switched off has no row.
      {225, "select filterdatai1 from SMX_COM_PORT_FILTERS where filtertype = 2", "",
       {{225, true}, {223, false}}},
      {3335, "select filterdatai1 from SMX_COM_PORT_FILTERS where filtertype = 20", "3",
       {{3335, true}, {3333, false}}},
      {3333, "select filterdatai1 from SMX_COM_PORT_FILTERS where filtertype = 20", "1",
       {{3333, true}, {3335, false}}},
      {3333, "select filterdatai1 from SMX_COM_PORT_FILTERS where filtertype = 20", "",
       {{3333, false}}},
      {5541, "select settdatai1 from SMX_SETTINGS where setttype = 11", "1", {{5541, true}, {5540, false}}},
      {232, "select settdatai1 from SMX_SETTINGS where setttype = 4", "2", {{232, true}, {231, false}}},
      {7780, "select settdatai1 from SMX_SETTINGS where setttype = 4", "0",
       {{230, true}, {7780, false}, {232, false}}},
      {231, "select settdatai1 from SMX_SETTINGS where setttype = 4", "1", {{231, true}, {230, false}}},
  };
  {
    auto serimux = inst.Start();
    ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.id);
      EXPECT_EQ(Driver({"choose", kTitle, std::to_string(c.id)})[0], "CHOSEN " + std::to_string(c.id));
      EXPECT_EQ(inst.Query(c.query), c.stored);
      std::map<int, MenuItem> menu = Menu(inst.trace());
      for (auto [id, ticked] : c.ticks) EXPECT_EQ(menu[id].checked, ticked) << id;
    }
    // Read mode 1, the hexadecimal view and "non-alphanumeric removed" from the cases
    // above: the record goes to the file without its CR LF.
    com5.Write("AB\r\n");
    EXPECT_TRUE(inst.trace().WaitFor("STATUS COM5> 0x41 0x42 ", kStepMs));
    EXPECT_TRUE(WaitUntil([&] { return wine::ReadFile(inst.logs() + "/SMX_LOG5.TXT") == "AB"; }));
    EXPECT_TRUE(Menu(inst.trace()).at(7781).grayed) << "the ODBC link is for the ODBC mode only";
    inst.Exit(*serimux);
  }
  // After a restart the ticks are read from velmora.db (Run Minimized is on now: the
  // terminal is opened from the tray).
  auto serimux = inst.Start();
  const std::map<int, MenuItem> menu = Menu(inst.trace());
  for (auto [id, ticked] : std::vector<std::pair<int, bool>>{
           {227, true}, {221, true}, {222, true}, {225, true}, {223, false}, {3333, false},
           {5541, true}, {231, true}, {230, false}})
    EXPECT_EQ(menu.at(id).checked, ticked) << id;
  inst.Exit(*serimux);
}

// The settings button of a row: the dialog shows the stored line settings; the user's
// choices reach the device once OK has reopened the port; Cancel changes nothing; a
// terminator that would end no record is refused with the dialog still open.
TEST(Terminal, PortSettingsDialogChangesTheLineOfAnOpenPort) {
  Installation inst("settings", {5});
  inst.Sql("insert into SMX_COM_PORTS (idx, baud, databits, stopbits, parity, flowcontrol, "
           "readtimeout, terminator, raw_device_name) values (5, 9600, 8, 0, 0, 1, 500, "
           "'{13}{10}', 'COM5')");
  wine::VirtualComPort com5(5);
  auto serimux = inst.Start();
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
  const int row = RowOf(Controls(), "COM5");
  ASSERT_GE(row, 0);
  const std::string title = "COM Port (COM5) settings";
  auto open_dialog = [&] {
    EXPECT_EQ(Driver({"press", kTitle, std::to_string(420 + row)})[0],
              "PRESSED " + std::to_string(420 + row));
    EXPECT_EQ(Driver({"wait", title, "20000"}), std::vector<std::string>{"WINDOW 1"});
  };


  open_dialog();
  std::map<int, Control> d = Controls(title);
  EXPECT_EQ(d[501].text, "9600");
  EXPECT_EQ(d[502].text, "No Parity");
  EXPECT_EQ(d[503].text, "8");
  EXPECT_EQ(d[505].text, "None");
  EXPECT_TRUE(d[508].checked) << "overlapped I/O";
  EXPECT_FALSE(d[508].enabled);
  EXPECT_EQ(d[511].text, "{13}{10}");
  // The terminator choice sets the quiet time.
  Driver({"pick", title, "511", "5"});
  EXPECT_EQ(Controls(title)[512].text, "500");
  Driver({"pick", title, "511", "0"});
  EXPECT_EQ(Controls(title)[512].text, "0");
  // A code left out of the braces, no quiet time: a COM port's records then end on a
  // quiet line, so it is saved.
  Driver({"pick", title, "511", "4"});
  Driver({"click", title, "1"});
  EXPECT_TRUE(WaitUntil([&] { return Driver({"wait", title, "0"})[0] == "WINDOW 0"; }));
  EXPECT_FALSE(inst.trace().Contains("BOX COM Port (COM5) settings|"));
  EXPECT_TRUE(WaitUntil(
      [&] { return inst.trace().Count("STATUS + Connection to COM5 : Connected") == 2; }));
  EXPECT_EQ(inst.Query("select terminator || '/' || readtimeout from SMX_COM_PORTS where idx = 5")
                .substr(0, 4),
            "{}  ");
  com5.Write("ST,GS,+ 1.5kg");
  EXPECT_TRUE(inst.trace().WaitFor("STATUS COM5> ST,GS,+ 1.5kg", kStepMs)) << "ended by the quiet line";

  open_dialog();
  Driver({"pick", title, "511", "0"});
  Driver({"type", title, "501", "19200"});
  Driver({"pick", title, "502", "2"});  // Even
  Driver({"pick", title, "503", "2"});  // 7 data bits
  Driver({"pick", title, "504", "2"});  // 2 stop bits
  Driver({"pick", title, "505", "3"});  // RTS/CTS
  Driver({"click", title, "1"});        // OK
  EXPECT_EQ(Driver({"wait", title, "0"}), std::vector<std::string>{"WINDOW 0"});
  EXPECT_EQ(inst.trace().Count("STATUS + Connection to COM5 : Connected"), 3) << "reopened";
  const wine::VirtualComPort::LineSettings line = com5.Line();
  EXPECT_EQ(line.baud, 19200);
  EXPECT_EQ(line.parity, 'e');
  EXPECT_EQ(line.data_bits, 7);
  EXPECT_EQ(line.stop_bits, 2);
  EXPECT_TRUE(line.rts_cts);
  const std::string stored =
      "select baud || ',' || parity || ',' || databits || ',' || stopbits || ',' || flowcontrol "
      "|| ',' || readtimeout || ',' || terminator from SMX_COM_PORTS where idx = 5";
  EXPECT_EQ(inst.Query(stored), "19200,2,7,2,3,0,{13}{10}    'CR+LF");

  // Cancel discards the edits.
  open_dialog();
  EXPECT_EQ(Controls(title)[501].text, "19200");
  Driver({"type", title, "501", "300"});
  Driver({"click", title, "2"});  // Cancel
  EXPECT_EQ(Driver({"wait", title, "0"}), std::vector<std::string>{"WINDOW 0"});
  EXPECT_EQ(inst.Query(stored), "19200,2,7,2,3,0,{13}{10}    'CR+LF");
  EXPECT_EQ(inst.trace().Count("STATUS + Connection to COM5 : Connected"), 3) << "not reopened";
  inst.Exit(*serimux);
}

// Send text (menu 249): refused without an open port; the trimmed text with CR LF reaches
// the device; a text longer than one write holds is cut, never overrun.
TEST(Terminal, SendTextDialogWritesToAnOpenPort) {
  Installation inst("sendtext", {});
  wine::VirtualComPort com5(5);
  auto serimux = inst.Start();
  EXPECT_EQ(Driver({"open", kTitle, "249"})[0], "OPENED 249");
  EXPECT_TRUE(inst.trace().WaitFor(
      "BOX Error|No connection to COM port. Please go to terminal window and create connection to "
      "COM port.",
      kStepMs));

  const int row = RowOf(Controls(), "COM5");
  ASSERT_GE(row, 0);
  Driver({"click", kTitle, std::to_string(410 + row)});
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
  const std::string title = "Send Text to COM Port";
  Driver({"open", kTitle, "249"});
  ASSERT_EQ(Driver({"wait", title, "20000"}), std::vector<std::string>{"WINDOW 1"});

  std::map<int, Control> c = Controls(title);
  EXPECT_EQ(c[601].text, "COM5");
  EXPECT_TRUE(c[603].checked) << "CR LF is appended unless untick";
  EXPECT_FALSE(c[605].enabled) << "nothing to send yet";
  Driver({"type", title, "602", " ABC "});
  EXPECT_TRUE(Controls(title)[605].enabled);
  Driver({"click", title, "605"});
  EXPECT_EQ(com5.Read(5, kStepMs), "ABC\r\n");
  Driver({"type", title, "602", std::string(3000, 'x')});
  Driver({"click", title, "605"});
  EXPECT_EQ(com5.Read(2047, kStepMs), std::string(2045, 'x') + "\r\n");
  // A delay goes between the characters, and is kept as the user's default.
  Driver({"type", title, "604", "300"});
  Driver({"type", title, "602", "AB"});
  Driver({"click", title, "605"});
  EXPECT_EQ(com5.Read(1, kStepMs), "A");
  const auto first = std::chrono::steady_clock::now();
  EXPECT_EQ(com5.Read(3, kStepMs), "B\r\n");
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - first).count(),
            500)
      << "three gaps of 300 ms";
  EXPECT_EQ(inst.Query("select settdatai1 from SMX_SETTINGS where setttype = 13"), "300");
  Driver({"click", title, "2"});
  EXPECT_EQ(Driver({"wait", title, "0"}), std::vector<std::string>{"WINDOW 0"});
  // The command wizard offers the same delay for a new command.
  const std::string wizard = "Serial Command Creation Wizard - Step 1 of 5";
  Driver({"open", kTitle, "5510"});
  ASSERT_EQ(Driver({"wait", wizard, "20000"}), std::vector<std::string>{"WINDOW 1"});
  EXPECT_EQ(Controls(wizard)[762].text, "300");
  Driver({"click", wizard, "2"});
  EXPECT_TRUE(WaitUntil([&] { return Driver({"wait", wizard, "0"})[0] == "WINDOW 0"; }));
  inst.Exit(*serimux);
}

// Export writes a copy that opens as a configuration; an import of it is staged and in
// force after the next start.
TEST(Terminal, ExportWritesACopyAndAnImportAppliesAtTheNextStart) {
  Installation inst("transfer", {});
  const std::string copy = wine::CDrive() + "/smxtest/ui-transfer-copy";
  fs::remove(copy + ".db");
  {
    auto serimux = inst.Start();
    Driver({"open", kTitle, "5530"});
    const std::string save = "Export Current SMX Configuration...";
    ASSERT_EQ(Driver({"wait", save, "20000"}), std::vector<std::string>{"WINDOW 1"});
    Driver({"type", save, "1148", wine::ToWindowsPath(copy)});
    Driver({"click", save, "1"});
    EXPECT_TRUE(inst.trace().WaitFor("STATUS Configuration export completed successfully. Filename: ",
                                     kStepMs));
    ASSERT_TRUE(fs::exists(copy + ".db")) << "\".db\" is added to the name";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((copy + ".db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "insert into SMX_INI_LIKE (prop_group, prop_name, prop_value) values "
                           "('APPGLOBALS', 'IMPORTMARK', 'from the copy')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << "the copy is a configuration";
    sqlite3_close(db);

    // The same name again, typed without ".db": the file it names is not replaced unasked
    // (the box's default, No, keeps it).
    Driver({"open", kTitle, "5530"});
    ASSERT_EQ(Driver({"wait", save, "20000"}), std::vector<std::string>{"WINDOW 1"});
    Driver({"type", save, "1148", wine::ToWindowsPath(copy)});
    Driver({"click", save, "1"});
    std::string traced = wine::ToWindowsPath(copy) + ".db";  // as the trace writes it
    for (size_t at = 0; (at = traced.find('\\', at)) != std::string::npos; at += 2)
      traced.insert(at, 1, '\\');
    EXPECT_TRUE(inst.trace().WaitFor("BOX ExportConfiguration|" + traced + " already exists.",
                                     kStepMs));
    EXPECT_TRUE(inst.trace().WaitFor("STATUS Configuration export cancelled: ", kStepMs));
    EXPECT_EQ(inst.trace().Count("STATUS Configuration export completed successfully."), 1);

    Driver({"open", kTitle, "5531"});
    const std::string open = "Import SMX Configuration...";
    ASSERT_EQ(Driver({"wait", open, "20000"}), std::vector<std::string>{"WINDOW 1"});
    Driver({"type", open, "1148", wine::ToWindowsPath(copy + ".db")});
    Driver({"click", open, "1"});
    EXPECT_TRUE(inst.trace().WaitFor("STATUS Import program configuration completed successfully.",
                                     kStepMs));
    EXPECT_TRUE(inst.trace().Contains("STATUS Please restart application!"));
    EXPECT_EQ(inst.Query("select prop_value from SMX_INI_LIKE where prop_name = 'IMPORTMARK'"), "")
        << "the running program keeps its own file";
    inst.Exit(*serimux);
  }
  auto serimux = inst.Start();
  EXPECT_EQ(inst.Query("select prop_value from SMX_INI_LIKE where prop_name = 'IMPORTMARK'"),
            "from the copy");
  inst.Exit(*serimux);
  fs::remove(copy + ".db");
}

// The about window from the terminal menu (5000) and the tray (1004): the program and its
// version, closed with OK.
TEST(Terminal, AboutWindowNamesTheProgramAndItsVersion) {
  Installation inst("about", {});
  auto serimux = inst.Start();
  const std::function<void()> opens[] = {
      [] { Driver({"open", kTitle, "5000"}); },
      [] { wine::Run(wine::WinBin() + "/smxctl.exe", {"command", "1004"}, {}, kStepMs); },
  };
  for (const auto& open : opens) {
    open();
    ASSERT_EQ(Driver({"wait", "About Serimux", "20000"}), std::vector<std::string>{"WINDOW 1"});
    bool named = false;
    for (const std::string& line : Driver({"controls", "About Serimux"}))
      named = named || line.find("text=Serimux 6.0.0") != std::string::npos;
    EXPECT_TRUE(named);
    Driver({"click", "About Serimux", "1"});
    EXPECT_TRUE(WaitUntil([] { return Driver({"wait", "About Serimux", "0"})[0] == "WINDOW 0"; }));
  }
  EXPECT_EQ(inst.trace().Count("PARALLEL about window"), 1)
      << "the tray's about window leaves the terminal live";
  inst.Exit(*serimux);
}

// The terminal from the keyboard alone: Tab goes from a port's box to its settings button
// and on to the next row, Space on a box opens the port, Enter on the button opens the
// settings and Esc closes them, and Alt with a menu's letter opens that menu.
TEST(Terminal, WorksFromTheKeyboardAlone) {
  Installation inst("keyboard", {});
  wine::VirtualComPort com5(5);
  auto serimux = inst.Start();
  const std::map<int, Control> controls = Controls();
  const int row = RowOf(controls, "COM5");
  ASSERT_GE(row, 0);
  auto focused = [] { return Driver({"focused", kTitle})[0]; };
  const std::string box = std::to_string(410 + row), button = std::to_string(420 + row);
  ASSERT_EQ(Driver({"focus", kTitle, box})[0], "FOCUSED " + box);
  Driver({"keys", kTitle, "{TAB}"});
  EXPECT_EQ(focused(), "FOCUS " + button + " Button") << "the row's own button next";
  if (controls.count(410 + row + 1) && controls.at(410 + row + 1).visible) {
    Driver({"keys", kTitle, "{TAB}"});
    EXPECT_EQ(focused(), "FOCUS " + std::to_string(410 + row + 1) + " Button") << "then the next row";
  }

  Driver({"focus", kTitle, box});
  Driver({"keys", kTitle, "{SPACE}"});
  EXPECT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
  EXPECT_TRUE(WaitUntil([&] { return Controls()[410 + row].checked; }));

  const std::string settings = "COM Port (COM5) settings";
  Driver({"focus", kTitle, button});
  Driver({"keys", kTitle, "{ENTER}"});
  ASSERT_EQ(Driver({"wait", settings, "20000"}), std::vector<std::string>{"WINDOW 1"});
  Driver({"keys", settings, "{ESC}"});
  EXPECT_TRUE(WaitUntil([&] { return Driver({"wait", settings, "0"})[0] == "WINDOW 0"; }));

  Driver({"keys", kTitle, "{ALT+P}"});
  EXPECT_EQ(Driver({"wait", "#menu", "10000"}), std::vector<std::string>{"WINDOW 1"})
      << "Alt+P opens the Port menu";
  // The first Esc closes the menu, the second leaves the menu bar.
  Driver({"keys", kTitle, "{ESC}{ESC}"});
  EXPECT_TRUE(WaitUntil([] { return Driver({"wait", "#menu", "0"})[0] == "WINDOW 0"; }));
  EXPECT_EQ(Driver({"wait", kTitle, "0"})[0], "WINDOW 1") << "the terminal stays";
  inst.Exit(*serimux);
}

// Every way to Help opens the manual beside the program in the HTML Help viewer, on
// the page of the window that asked; without the file a box says where it was looked for.
TEST(Terminal, HelpOpensTheManualAtThePageOfTheWindowThatAsked) {
  Installation inst("help", {5});
  inst.Sql("insert into SMX_COM_PORTS (idx, baud, terminator, raw_device_name) values "
           "(5, 9600, '{13}{10}', 'COM5')");
  wine::VirtualComPort com5(5);
  auto serimux = inst.Start();
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
  const std::string settings = "COM Port (COM5) settings";
  auto open_settings = [&] {
    const int row = RowOf(Controls(), "COM5");
    Driver({"press", kTitle, std::to_string(420 + row)});
    EXPECT_EQ(Driver({"wait", settings, "20000"}), std::vector<std::string>{"WINDOW 1"});
  };
  struct Case {
    const char* how;
    std::function<void()> ask;
    std::string viewer;  // the viewer's caption: the manual's title and the page's
  } cases[] = {
      {"Help > Help Topics", [] { Driver({"choose", kTitle, "5003"}); },
       "Serimux Help - Serimux overview"},
      {"F1 in the port settings", [&] { open_settings(); Driver({"keys", settings, "{F1}"}); },
       "Serimux Help - Changing the port settings"},
      {"Help button of the port settings", [&] { Driver({"press", settings, "514"}); },
       "Serimux Help - Changing the port settings"},
      {"tray Help", [] { wine::Run(wine::WinBin() + "/smxctl.exe", {"command", "1007"}, {}, kStepMs); },
       "Serimux Help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    c.ask();
    EXPECT_EQ(Driver({"wait", c.viewer, "30000"}), std::vector<std::string>{"WINDOW 1"});
    Driver({"close", c.viewer});
    EXPECT_TRUE(WaitUntil([&] { return Driver({"wait", c.viewer, "0"})[0] == "WINDOW 0"; }));
  }
  Driver({"click", settings, "2"});
  EXPECT_FALSE(inst.trace().Contains("BOX Help|"));
  EXPECT_FALSE(inst.trace().Contains("STATUS Help: "));

  // A file the viewer cannot read: no viewer, and the status log says which page failed.
  std::ofstream(inst.dir() + "/manual.chm", std::ios::trunc) << "not a help file";
  Driver({"choose", kTitle, "5003"});
  EXPECT_TRUE(inst.trace().WaitFor("STATUS Help: the viewer could not show manual.chm::/2_Overview.htm",
                                   30000));
  inst.Remove("manual.chm");
  Driver({"choose", kTitle, "5003"});
  EXPECT_TRUE(inst.trace().WaitFor("BOX Help|The help file cannot be found:", kStepMs));
  inst.Exit(*serimux);
}

// The tray: a left click opens the terminal; the right-click menu has its five items,
// "Terminal..." grayed while the terminal is open; Exit ends with code 0.
TEST(Terminal, TrayMenuOpensTheTerminalAndExits) {
  Installation inst("tray", {});
  auto serimux = inst.Start();
  auto open_tray_menu = [] {
    EXPECT_EQ(wine::Run(wine::WinBin() + "/smxctl.exe", {"tray-menu"}, {}, kStepMs).exit_code, 0);
  };
  auto tray_items = [&] {
    std::map<int, MenuItem> items;
    for (const std::string& line : inst.trace().Lines()) {
      if (line.rfind("MENU 100", 0) != 0) continue;
      std::istringstream in(line.substr(5));
      int id = 0;
      std::string checked, grayed;
      in >> id >> checked >> grayed;
      items[id] = {checked == "checked=1", grayed == "grayed=1", line.substr(line.find(" text=") + 6)};
    }
    return items;
  };
  open_tray_menu();
  ASSERT_TRUE(WaitUntil([&] { return tray_items().size() == 5u; }));
  std::map<int, MenuItem> items = tray_items();
  EXPECT_EQ(items[1001].text, "(bitmap)") << "the program logo";
  EXPECT_EQ(items[1002].text, "&Terminal...");
  EXPECT_TRUE(items[1002].grayed) << "the terminal is open";
  EXPECT_EQ(items[1005].text, "E&xit");
  Driver({"close", kTitle});
  EXPECT_TRUE(WaitUntil([] { return Driver({"wait", kTitle, "0"})[0] == "WINDOW 0"; }));
  open_tray_menu();
  EXPECT_TRUE(WaitUntil([&] { return !tray_items()[1002].grayed; })) << "the terminal is closed";
  // Closing the terminal stops nothing; a left click on the icon brings it back.
  EXPECT_EQ(wine::Run(wine::WinBin() + "/smxctl.exe", {"tray-click"}, {}, kStepMs).exit_code, 0);
  EXPECT_EQ(Driver({"wait", kTitle, "20000"}), std::vector<std::string>{"WINDOW 1"});
  // In front of any other window: here the about window, opened from the tray.
  wine::Run(wine::WinBin() + "/smxctl.exe", {"command", "1004"}, {}, kStepMs);
  ASSERT_EQ(Driver({"wait", "About Serimux", "20000"}), std::vector<std::string>{"WINDOW 1"});
  std::string top;
  EXPECT_TRUE(WaitUntil([&] { return (top = Driver({"top", "About Serimux"})[0]) == "TOP About Serimux"; }))
      << top;
  EXPECT_EQ(wine::Run(wine::WinBin() + "/smxctl.exe", {"tray-click"}, {}, kStepMs).exit_code, 0);
  EXPECT_TRUE(WaitUntil([&] { return (top = Driver({"top", kTitle})[0]) == std::string("TOP ") + kTitle; }))
      << top;
  Driver({"click", "About Serimux", "1"});
  inst.Exit(*serimux);
}

// Message 1079: logged each time; the first of six beeps and comes back once by timer
// 4567; the sixth adds the tray icon again.
TEST(Terminal, ReactivationMessageBeepsAndRenewsTheTrayIcon) {
  Installation inst("reactivate", {});
  auto serimux = inst.Start();
  const wine::Trace trace = inst.trace();
  ASSERT_EQ(wine::Run(wine::WinBin() + "/smxctl.exe", {"post", "1079"}, {}, kStepMs).exit_code, 0);
  EXPECT_TRUE(WaitUntil([&] { return trace.Count("STATUS WM_REACTIVATE_TIMER ") == 2; }))
      << "the timer brings it back once";
  usleep(1500 * 1000);
  EXPECT_EQ(trace.Count("STATUS WM_REACTIVATE_TIMER "), 2) << "and only once";
  EXPECT_EQ(trace.Count("TRAY icon added again"), 0);
  for (int i = 0; i < 4; ++i)
    wine::Run(wine::WinBin() + "/smxctl.exe", {"post", "1079"}, {}, kStepMs);
  EXPECT_TRUE(WaitUntil([&] { return trace.Count("TRAY icon added again") == 1; }));
  // The icon is there again: its menu still opens.
  wine::Run(wine::WinBin() + "/smxctl.exe", {"tray-menu"}, {}, kStepMs);
  inst.Exit(*serimux);
}

// Closing the terminal leaves Serimux in the tray and says so: the "minimized" balloon
// each time, and the reminder cycle (a beep and its timer's second call on the first of
// each six, the tray icon put back on the sixth call).
TEST(Terminal, ClosingTheTerminalSaysSerimuxGoesOnInTheTray) {
  Installation inst("minimized", {});
  auto serimux = inst.Start();
  const wine::Trace trace = inst.trace();
  const std::string balloon =
      "BALLOON Serimux|Application has been minimzed.\\nClick this icon to restore Terminal "
      "window.\\n\\nRight-click this icon to access SMX context menu.";
  const std::string reminder = "STATUS WM_REACTIVATE_TIMER ";
  // Reminders after each close: the first beeps and its timer calls once more.
  const int reminders[] = {2, 3, 4, 5, 6, 8};
  for (int close = 1; close <= 6; ++close) {
    SCOPED_TRACE(close);
    if (close > 1) wine::Run(wine::WinBin() + "/smxctl.exe", {"command", "1002"}, {}, kStepMs);
    ASSERT_EQ(Driver({"wait", kTitle, "20000"}), std::vector<std::string>{"WINDOW 1"});
    Driver({"close", kTitle});
    EXPECT_TRUE(WaitUntil([&] { return trace.Count(balloon) == close; }));
    EXPECT_TRUE(WaitUntil([&] { return trace.Count(reminder) == reminders[close - 1]; }))
        << trace.Count(reminder);
    const int readded = close >= 5 ? 1 : 0;
    EXPECT_TRUE(WaitUntil([&] { return trace.Count("TRAY icon added again") == readded; }));
  }
  // The shutdown's own close of the terminal shows no balloon.
  wine::Run(wine::WinBin() + "/smxctl.exe", {"command", "1002"}, {}, kStepMs);
  ASSERT_EQ(Driver({"wait", kTitle, "20000"}), std::vector<std::string>{"WINDOW 1"});
  inst.Exit(*serimux);
  EXPECT_EQ(trace.Count(balloon), 6);
}

// A row's light is on while data goes through its port and goes out when the line is
// quiet.
TEST(Terminal, ActivityLightFollowsTheData) {
  Installation inst("light", {5});
  wine::VirtualComPort com5(5);
  auto serimux = inst.Start();
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
  const int row = RowOf(Controls(), "COM5");
  ASSERT_GE(row, 0);
  const std::string light = std::to_string(440 + row);
  std::atomic<bool> sending{true};
  std::thread device([&] {
    for (int i = 0; sending && i < 400; ++i) {
      com5.Write("R" + std::to_string(i) + "\r\n");
      usleep(20 * 1000);
    }
  });
  const std::vector<std::string> busy = Driver({"watch", kTitle, light, "2000"});
  sending = false;
  device.join();
  // How often the light was seen on and off.
  auto seen = [](const std::vector<std::string>& answer) {
    std::pair<int, int> counts{-1, -1};
    if (!answer.empty()) sscanf(answer[0].c_str(), "SEEN shown=%d hidden=%d", &counts.first, &counts.second);
    return counts;
  };
  EXPECT_GT(seen(busy).first, 0) << "lit while records arrive";
  usleep(500 * 1000);
  const std::pair<int, int> quiet = seen(Driver({"watch", kTitle, light, "500"}));
  EXPECT_EQ(quiet.first, 0) << "out when the line is quiet";
  EXPECT_GT(quiet.second, 0);
  inst.Exit(*serimux);
}

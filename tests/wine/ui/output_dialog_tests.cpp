// The settings of the output channels in their dialogs, opened from the terminal menu as a
// user does: log file names, DDE setup, keystroke settings, and the error list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "harness/wine_harness.h"
#include "ui_fixture.h"

using namespace uitest;

namespace {

constexpr const char* kLogNames = "Log File Names";
constexpr const char* kDdeSetup = "DDE Setup";
constexpr const char* kKeyboard = "Keystroke Settings";

void OpenDialog(const char* menu_id, const char* title) {
  Driver({"open", kTitle, menu_id});
  ASSERT_EQ(Driver({"wait", title, "20000"}), std::vector<std::string>{"WINDOW 1"}) << title;
}

bool Closed(const char* title) {
  return WaitUntil([&] { return Driver({"wait", title, "0"})[0] == "WINDOW 0"; });
}

std::string Field(const char* title, int id) { return Controls(title)[id].text; }

// A C:\ path of the prefix as a path here.
std::string UnixPath(std::string windows) {
  std::replace(windows.begin(), windows.end(), '\\', '/');
  return wine::CDrive() + windows.substr(2);
}

}  // namespace

// The names of the log files: refused while incomplete (the dialog stays), tokens go to
// the field last typed in, the defaults button, and the next record in the new file.
TEST(OutputDialogs, LogFileNamesChooseTheNextRecordsFile) {
  Installation inst("lognames", {5});
  wine::VirtualComPort com5(5);
  auto serimux = inst.Start();
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
  OpenDialog("228", kLogNames);

  Driver({"type", kLogNames, "860", "  "});
  Driver({"type", kLogNames, "862", "LOG.TXT"});
  Driver({"click", kLogNames, "1"});
  EXPECT_TRUE(inst.trace().WaitFor(
      "BOX Error|Missing FileName and Directory Name! Select log directory and enter file name "
      "and try again!", kStepMs));
  EXPECT_EQ(Driver({"wait", kLogNames, "0"})[0], "WINDOW 1") << "the dialog stays open";

  Driver({"click", kLogNames, "864"});
  EXPECT_EQ(Field(kLogNames, 860), "C:\\SMX_LOG");
  EXPECT_EQ(Field(kLogNames, 862), "SMX_COM$COMPORTLOG.TXT");

  // A token goes to the field that had the focus last.
  const std::string folder = wine::ToWindowsPath(inst.logs()) + "\\Y";
  Driver({"type", kLogNames, "860", folder});
  Driver({"type", kLogNames, "862", "NEW_"});
  struct Case {
    const char* field;
    const char* token_index;
    int shows;
    std::string text;
  } cases[] = {
      {"860", "0", 860, folder + "$YEAR"},
      {"862", "11", 862, "NEW_$COMPORT"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Driver({"focus", kLogNames, c.field})[0], std::string("FOCUSED ") + c.field);
    Driver({"pick", kLogNames, "863", c.token_index});
    EXPECT_EQ(Field(kLogNames, c.shows), c.text) << c.field;
  }
  Driver({"type", kLogNames, "862", "NEW_$COMPORT.TXT "});  // blanks are trimmed
  Driver({"click", kLogNames, "1"});
  EXPECT_TRUE(Closed(kLogNames));
  EXPECT_EQ(inst.Query("select prop_value from SMX_INI_LIKE where prop_name = 'LOGFILENAME'"),
            "NEW_$COMPORT.TXT");

  com5.Write("R1\r\n");
  const std::string year = std::to_string(1900 + [] {
    time_t now = time(nullptr);
    return localtime(&now)->tm_year;
  }());
  const std::string file = inst.logs() + "/Y" + year + "/NEW_5.TXT";
  EXPECT_TRUE(WaitUntil([&] { return wine::ReadFile(file) == "R1\r\n"; })) << file;
  inst.Exit(*serimux);
}

// DDE setup: client mode needs an application and a topic; the CR LF → TAB choice
// changes what a DDE client reads from COM5DATA.
TEST(OutputDialogs, DdeSetupRefusesAnIncompleteClientAndSetsTheDataForm) {
  Installation inst("ddesetup", {5});
  inst.Sql("update SMX_SETTINGS set settdatai1 = 2 where setttype = 4");  // read mode DDE
  wine::VirtualComPort com5(5);
  auto serimux = inst.Start();
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));

  OpenDialog("5521", kDdeSetup);
  Driver({"click", kDdeSetup, "881"});
  EXPECT_TRUE(Controls(kDdeSetup)[882].enabled) << "client fields are enabled in client mode";
  struct Case {
    const char* application;
    const char* refusal;
  } cases[] = {
      {"", "Please Enter Value For: DDE Client Application"},
      {"EXCEL", "Please Enter Value For: DDE Topic"},
  };
  for (const Case& c : cases) {
    Driver({"type", kDdeSetup, "882", c.application});
    Driver({"type", kDdeSetup, "883", ""});
    Driver({"click", kDdeSetup, "1"});
    EXPECT_TRUE(inst.trace().WaitFor(std::string("BOX DDE Setup Error...|") + c.refusal, kStepMs));
    EXPECT_EQ(Driver({"wait", kDdeSetup, "0"})[0], "WINDOW 1") << "the dialog stays open";
  }
  // Server only, with the record as it came.
  Driver({"click", kDdeSetup, "880"});
  EXPECT_FALSE(Controls(kDdeSetup)[882].enabled);
  if (Controls(kDdeSetup)[886].checked) Driver({"click", kDdeSetup, "886"});
  Driver({"click", kDdeSetup, "1"});
  ASSERT_TRUE(Closed(kDdeSetup));
  EXPECT_EQ(inst.Query("select settdatai1 from SMX_SETTINGS where setttype = 10"), "0");
  EXPECT_EQ(inst.Query("select settdatai1 from SMX_SETTINGS where setttype = 14"), "0");
  EXPECT_EQ(inst.Query("select count(*) from SMX_SETTINGS where setttype = 15"), "0")
      << "server only keeps the client settings as they were";

  com5.Write("12.5\r\n");
  ASSERT_TRUE(inst.trace().WaitFor("STATUS COM5> 12.5<CR><LF>", kStepMs));
  auto data = [] {
    const wine::Result r = wine::Run(wine::WinBin() + "/ddeprobe.exe", {"req:COM5:COM5DATA"}, {}, 60000);
    return r.out;
  };
  EXPECT_NE(data().find("REQ COM5!COM5DATA 12.5\\r\\n"), std::string::npos);
  OpenDialog("5521", kDdeSetup);
  Driver({"click", kDdeSetup, "886"});
  Driver({"click", kDdeSetup, "1"});
  ASSERT_TRUE(Closed(kDdeSetup));
  EXPECT_NE(data().find("REQ COM5!COM5DATA 12.5\\t"), std::string::npos);
  inst.Exit(*serimux);
}

// The keystroke settings: each handler choice is stored and types the next record its
// own way; the per-key delay is held to 2000 ms and is there after a restart.
TEST(OutputDialogs, KeystrokeSettingsChooseHowRecordsAreTyped) {
  Installation inst("keyboard", {5});
  inst.Sql("update SMX_SETTINGS set settdatai1 = 0 where setttype = 4");  // read mode keystrokes
  // CR and LF removed: the record is typed without its line end.
  inst.Sql("insert into SMX_COM_PORT_FILTERS (filtertype, comport, filterdatai1) values (1, 0, 1)");
  wine::VirtualComPort com5(5);
  wine::Process target(wine::WinBin() + "/keysprobe.exe", {"target"});
  ASSERT_TRUE(target.WaitForOutput("READY", 30000));
  const std::string target_title = "Keys Target 0";
  {
    auto serimux = inst.Start();
    ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
    struct Case {
      const char* choice;  // position in the handler list
      const char* stored;
      std::string typed;   // the target's text after "aB1{TAB}"
    } cases[] = {
        {"0", "99", "aB1{TAB}"},  // direct insert: braces typed as they are
        {"1", "0", "AB1\t"},      // the default handler reads them
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.stored);
      OpenDialog("5520", kKeyboard);
      Driver({"pick", kKeyboard, "853", c.choice});
      Driver({"type", kKeyboard, "850", "5000"});
      Driver({"click", kKeyboard, "1"});
      ASSERT_TRUE(Closed(kKeyboard));
      EXPECT_EQ(inst.Query("select settdatai1 from SMX_SETTINGS where setttype = 9"), c.stored);
      EXPECT_EQ(inst.Query("select settdatai1 from SMX_SETTINGS where setttype = 8"), "2000");
      // The delay would make every key take 2 s: back to none for the typing.
      OpenDialog("5520", kKeyboard);
      Driver({"type", kKeyboard, "850", "0"});
      Driver({"click", kKeyboard, "1"});
      ASSERT_TRUE(Closed(kKeyboard));
      Driver({"type", target_title, "0", ""});
      ASSERT_EQ(Driver({"focus", target_title, "0"})[0], "FOCUSED 0");
      com5.Write("aB1{TAB}\r\n");
      EXPECT_TRUE(WaitUntil([&] { return Field(target_title.c_str(), 0) == c.typed; }))
          << Field(target_title.c_str(), 0);
    }
    OpenDialog("5520", kKeyboard);
    Driver({"type", kKeyboard, "850", "150"});
    Driver({"click", kKeyboard, "852"});  // key check off
    Driver({"click", kKeyboard, "1"});
    ASSERT_TRUE(Closed(kKeyboard));
    inst.Exit(*serimux);
  }
  // After a restart the dialog shows what was chosen.
  auto serimux = inst.Start();
  OpenDialog("5520", kKeyboard);
  std::map<int, Control> shown = Controls(kKeyboard);
  EXPECT_EQ(shown[850].text, "150");
  EXPECT_FALSE(shown[852].checked);
  EXPECT_EQ(shown[853].text, "Default keyboard handler.");
  Driver({"click", kKeyboard, "2"});
  inst.Exit(*serimux);
}

// The error list from the Help menu: the page says so when nothing went wrong, and shows
// an error's text as text, whatever it holds.
TEST(OutputDialogs, ErrorListShowsEachErrorAsText) {
  Installation inst("errorlist", {5});
  // A file name no file can have: the record cannot be written, which is an error.
  inst.Sql("insert into SMX_INI_LIKE (prop_group, prop_name, prop_value) values ('APPGLOBALS', "
           "'LOGFILENAME', '<b>bold</b>.TXT')");
  wine::VirtualComPort com5(5);
  auto serimux = inst.Start();
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
  auto show = [&] {
    const size_t before = inst.trace().Count("ERRORLIST ");
    Driver({"choose", kTitle, "6789"});
    std::string path;
    EXPECT_TRUE(WaitUntil([&] {
      for (const std::string& line : inst.trace().Lines())
        if (line.rfind("ERRORLIST ", 0) == 0) path = line.substr(10);
      return inst.trace().Count("ERRORLIST ") > before;
    }));
    return wine::ReadFile(UnixPath(path));
  };
  std::string page = show();
  EXPECT_NE(page.find("<h1>Error List:</h1>"), std::string::npos);
  EXPECT_NE(page.find("<td>No Errors Detected!</td>"), std::string::npos);

  com5.Write("R1\r\n");
  ASSERT_TRUE(inst.trace().WaitFor("record lost.", kStepMs));
  page = show();
  EXPECT_EQ(page.find("No Errors Detected!"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;bold&lt;/b&gt;.TXT"), std::string::npos) << page;
  EXPECT_EQ(page.find("<b>bold"), std::string::npos) << "no markup of the error's own";
  inst.Exit(*serimux);
}

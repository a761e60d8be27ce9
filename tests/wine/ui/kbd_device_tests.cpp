// Keyboard-interface devices in the terminal's port pages. Wine's one keyboard is a HID
// device of class HIDClass; a test that needs it listed gives it the class a scanner has.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/wine_harness.h"
#include "ui_fixture.h"

using namespace uitest;

namespace {

constexpr const char* kWineKeyboardKey =
    "HKLM\\System\\CurrentControlSet\\Enum\\HID\\VID_845E&PID_0002\\0&0000&0&0";

void SetKeyboardClass(const std::string& cls) {
  const wine::Result r = wine::Run("reg", {"add", kWineKeyboardKey, "/v", "Class", "/d", cls, "/f"}, {}, 60000);
  ASSERT_EQ(r.exit_code, 0) << r.out;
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
      EXPECT_FALSE(controls[410 + row].enabled) << "not to be ticked before its capture exists";
    }
    inst.Exit(*serimux);
  }
}

// The keystroke channel under Wine: records handed to DispatchBlock are typed by the
// keystroke thread into the focused edit control of another program's window.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "harness/wine_harness.h"

namespace {

std::string Probe() { return wine::WinBin() + "/keysprobe.exe"; }

using wine::Lines;

// The lines of out that start with prefix, without it.
std::vector<std::string> Values(const std::string& out, const std::string& prefix) {
  std::vector<std::string> values;
  for (const std::string& line : Lines(out))
    if (line.rfind(prefix, 0) == 0) values.push_back(line.substr(prefix.size()));
  return values;
}

// A fresh target window for each test; the typist runs the steps against it.
class KeysChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = std::make_unique<wine::Process>(Probe(), std::vector<std::string>{"target"});
    ASSERT_TRUE(target_->WaitForOutput("READY", 30000)) << "the target window did not come up";
  }
  void TearDown() override { target_.reset(); }

  // Runs the typist; Caps Lock is switched off first and last, whatever a test leaves.
  wine::Result Type(std::vector<std::string> steps) {
    steps.insert(steps.begin(), {"type", "caps:0"});
    steps.push_back("caps:0");
    wine::Result r = wine::Run(Probe(), steps, {}, 120000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("SENTINEL missing"), std::string::npos) << "typed keys never arrived";
    EXPECT_EQ(r.out.find("FRONT failed"), std::string::npos) << "the window did not come to the front";
    return r;
  }

  // The key messages the target's edit control received, from the first one on.
  std::vector<std::string> TargetKeys() {
    std::vector<std::string> keys = Values(target_->Output(), "KEY ");
    // F24 is the typist's marker, not part of any record.
    std::vector<std::string> out;
    for (const std::string& k : keys)
      if (k.find(" 135 ") == std::string::npos) out.push_back(k);
    return out;
  }

  std::unique_ptr<wine::Process> target_;
};

}  // namespace

TEST_F(KeysChannel, EachHandlerTypesRecordsIntoTheFocusedEditControl) {
  struct Case {
    const char* settings;  // GL_CHECK_CAPS, GL_CHECK_KEYS, GL_IN_CHAR_DELAY, DEF_KEYB_HANDLER
    const char* record;    // escaped as the probe reads it
    const char* text;      // the edit control's text afterwards, escaped the same way
  };
  const Case cases[] = {
      {"1,1,0,0", "ab12", "ab12"},
      {"1,1,0,0", "ab12{ENTER}", "AB12\\r\\n"},
      {"1,1,0,0", "{TAB 3}", "\\t\\t\\t"},
      {"1,1,0,0", "+(ab){NOTHING}", "AB"},
      {"1,1,0,0", "+(12)3{NOTHING}", "!@3"},  // Shift is held for the group only
      {"1,1,0,0", "x~y{BS}z", "X\\r\\nZ"},
      {"1,1,5,0", "Wt: 12", "Wt: 12"},
      // No key for it in the layout: typed as a Unicode character.
      {"1,1,0,0", "\\xE9", "\\xE9"},
      // Direct insert: one batch of scan codes, braces typed as they are.
      {"1,1,0,99", "aB1{TAB}", "aB1{TAB}"},
  };
  std::vector<std::string> steps;
  for (const Case& c : cases) {
    steps.push_back(std::string("set:") + c.settings);
    steps.push_back(std::string("type:") + c.record);
  }
  wine::Result r = Type(steps);
  const std::vector<std::string> texts = Values(r.out, "TEXT ");
  ASSERT_EQ(texts.size(), std::size(cases)) << r.out;
  for (size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(texts[i], cases[i].text) << cases[i].record << " with " << cases[i].settings;
}

TEST_F(KeysChannel, ChrTypesTheCodeThroughAltAndTheKeypad) {
  wine::Result r = Type({"set:1,1,0,0", "type:{CHR 65}"});
  EXPECT_EQ(TargetKeys(),
            (std::vector<std::string>{"SYSKEYDOWN 18 caps=0", "SYSKEYDOWN 102 caps=0",
                                      "SYSKEYUP 102 caps=0", "SYSKEYDOWN 101 caps=0",
                                      "SYSKEYUP 101 caps=0", "KEYUP 18 caps=0"}));
  // Windows composes Alt+keypad codes into the character; Wine does not, so under Wine
  // the edit control receives the keys but no "A".
  EXPECT_EQ(Values(r.out, "TEXT "), std::vector<std::string>{""});
}

TEST_F(KeysChannel, CapsLockIsOffWhileTypingAndOnAgainAfter) {
  wine::Result r = Type({"caps:1", "set:1,1,0,0", "type:ab", "set:0,1,0,0", "type:ab",
                         "set:1,1,0,99", "type:ab"});
  // Without GL_CHECK_CAPS the record comes out in capitals: Caps Lock really was on.
  EXPECT_EQ(Values(r.out, "TEXT "), (std::vector<std::string>{"ab", "AB", "ab"}));
  EXPECT_EQ(Values(r.out, "CAPS "), (std::vector<std::string>{"0", "1", "1", "1", "1", "0"}))
      << "Caps Lock is on again after each record";
  // Every character of the first record reached the edit control with Caps Lock off.
  std::vector<std::string> chars;
  for (const std::string& k : TargetKeys())
    if (k.rfind("CHAR ", 0) == 0) chars.push_back(k);
  ASSERT_EQ(chars.size(), 6u);
  EXPECT_EQ(chars[0], "CHAR 97 caps=0");
  EXPECT_EQ(chars[1], "CHAR 98 caps=0");
  EXPECT_EQ(chars[2], "CHAR 65 caps=1");
}

TEST_F(KeysChannel, NothingIsTypedWhileTheProgramsOwnWindowIsActive) {
  for (const char* handler : {"1,1,0,0", "1,1,0,99"}) {
    wine::Result r = Type({std::string("set:") + handler, "own:ab12{ENTER}"});
    EXPECT_EQ(Values(r.out, "OWN "), std::vector<std::string>{""}) << handler;
    EXPECT_EQ(Values(r.out, "TEXT "), std::vector<std::string>{""}) << handler;
    EXPECT_EQ(Values(r.out, "STATUS Keyboard logging disabled while Serimux Terminal window is active.").size(),
              1u)
        << handler;
  }
  EXPECT_TRUE(TargetKeys().empty());
}

TEST_F(KeysChannel, ScriptShellIsCreatedAndTakesTheRecord) {
  wine::Result r = Type({"set:1,1,0,1", "shell", "type:ab"});
  EXPECT_EQ(Values(r.out, "SHELL "), std::vector<std::string>{"1"}) << "Wine has WScript.Shell";
  EXPECT_EQ(r.out.find("Error with keystroke generator."), std::string::npos);
  // Wine's shell object accepts SendKeys but types nothing; on Windows "ab" arrives.
  EXPECT_EQ(Values(r.out, "TEXT "), std::vector<std::string>{""});
}

// The keystroke output: the key language and what each handler presses, recorded by a
// keyboard that writes down every call instead of typing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/globals.h"
#include "native/testkit.h"
#include "outputs/keys.h"
#include "pipeline/placeholders.h"
#include "serial/porttable.h"
#include "store/settings.h"

namespace {

// A US-like layout: letters, digits and a few punctuation keys; '@' sits on AltGr
// (Ctrl+Alt+Q) as on many European layouts; 'é' has no key.
int UsKeyScan(unsigned char ch) {
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 'A';
  if (ch >= 'A' && ch <= 'Z') return 0x100 | ch;
  if (ch >= '0' && ch <= '9') return ch;
  static const std::map<unsigned char, int> keys = {
      {' ', 0x20},     {'\r', 0x0D},    {'\t', 0x09},    {'+', 0x1BB},   {'=', 0xBB},
      {'^', 0x136},    {'%', 0x135},    {'(', 0x139},    {')', 0x130},   {'~', 0x1C0},
      {'{', 0x1DB},    {'}', 0x1DD},    {'.', 0xBE},     {'@', 0x651},
  };
  auto it = keys.find(ch);
  return it == keys.end() ? -1 : it->second;
}

class FakeKeyboard : public KeyboardSeam {
 public:
  // Every call that changes something, in order: "+16" down, "-16" up, "u233" Unicode
  // character, "z500" sleep, "w<title>" activate, "m1@100,200" click, "caps".
  std::vector<std::string> calls;
  bool own_window_active = false;
  bool caps_on = false;
  std::vector<int> keys_down;  // held when the record starts
  bool shell_available = true;
  KeyboardSeam::ShellSend shell_result = KeyboardSeam::ShellSend::kSent;
  int shell_creations = 0;
  std::vector<std::string> shell_texts;
  std::vector<std::vector<KeyEvent>> batches;
  bool layout_loaded = false;
  // Runs once, right after sleep number stop_after_sleeps: it ends typing the way closing
  // the port or choosing Exit does. calls_at_stop marks where that happened in `calls`.
  int stop_after_sleeps = 0;
  std::function<void()> stop;
  size_t calls_at_stop = 0;
  int sleeps = 0;

  bool OwnWindowActive() override { return own_window_active; }
  bool CapsLockOn() override { return caps_on; }
  bool KeyIsDown(int vk) override {
    for (int k : keys_down)
      if (k == vk) return true;
    return false;
  }
  int KeyScan(unsigned char ch) override { return UsKeyScan(ch); }
  unsigned ScanCode(int vk) override { return 0x1000 + vk; }
  void KeyDown(int vk, unsigned) override {
    if (vk == kVkCapital) caps_on = !caps_on;
    calls.push_back("+" + std::to_string(vk));
  }
  void KeyUp(int vk, unsigned) override { calls.push_back("-" + std::to_string(vk)); }
  void TypeUnicode(unsigned char ch) override { calls.push_back("u" + std::to_string(ch)); }
  void Sleep(int ms) override {
    calls.push_back("z" + std::to_string(ms));
    if (++sleeps == stop_after_sleeps && stop) {
      stop();
      calls_at_stop = calls.size();
    }
  }
  void PumpMessages() override {}
  void ActivateWindow(const std::string& title) override { calls.push_back("w" + title); }
  void MouseClick(int button, int x, int y) override {
    calls.push_back("m" + std::to_string(button) + "@" + std::to_string(x) + "," +
                    std::to_string(y));
  }
  bool CreateScriptShell() override {
    ++shell_creations;
    return shell_available;
  }
  ShellSend ScriptShellSendKeys(const char* text) override {
    shell_texts.push_back(text);
    return shell_result;
  }
  void LoadDefaultLayout() override { layout_loaded = true; }
  int LayoutKeyScan(unsigned char ch) override {
    EXPECT_TRUE(layout_loaded) << "the layout is used only while it is loaded";
    return UsKeyScan(ch);
  }
  unsigned LayoutScanCode(int vk) override { return 0x2000 + vk; }
  void UnloadDefaultLayout() override { layout_loaded = false; }
  void SendBatch(const std::vector<KeyEvent>& events) override { batches.push_back(events); }
  unsigned WideOf(unsigned char ch) override { return ch; }

  // The key presses only (downs, ups, Unicode characters), blank-separated.
  std::string Keys() const {
    std::string out;
    for (const std::string& c : calls)
      if (c[0] == '+' || c[0] == '-' || c[0] == 'u') out += (out.empty() ? "" : " ") + c;
    return out;
  }
  // Everything but the 1 ms pause after each key; the slices of one wait as one "z".
  std::string Calls() const {
    std::vector<std::string> merged;
    int wait = 0;
    auto flush = [&] {
      if (wait) merged.push_back("z" + std::to_string(wait));
      wait = 0;
    };
    for (const std::string& c : calls) {
      if (c == "z0") continue;  // the yield between a key's down and up
      if (c[0] == 'z') {
        wait += std::stoi(c.substr(1));
        continue;
      }
      flush();
      merged.push_back(c);
    }
    flush();
    std::string out;
    for (const std::string& c : merged) out += (out.empty() ? "" : " ") + c;
    return out;
  }
  // The time slept.
  int SleptMs() const {
    int total = 0;
    for (const std::string& c : calls)
      if (c[0] == 'z') total += std::stoi(c.substr(1));
    return total;
  }
  int LongestSleep() const {
    int longest = 0;
    for (const std::string& c : calls)
      if (c[0] == 'z') longest = std::max(longest, std::stoi(c.substr(1)));
    return longest;
  }
  int Presses(size_t from = 0) const {
    int n = 0;
    for (size_t i = from; i < calls.size(); ++i) n += calls[i][0] == '+';
    return n;
  }
  // Every key that went down has come up again.
  bool AllKeysReleased() const {
    std::map<std::string, int> down;
    for (const std::string& c : calls) {
      if (c[0] == '+') ++down[c.substr(1)];
      if (c[0] == '-') --down[c.substr(1)];
    }
    return std::all_of(down.begin(), down.end(), [](const auto& d) { return d.second == 0; });
  }
};

class Keystrokes : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_program_settings;
    saved_capture_off_ = capture_off.load();
    saved_exit_flag_ = exit_flag.load();
    saved_closing_ = closing.load();
    exit_flag = 0;
    closing = 0;
    // Every slot a test types for counts as an open port unless the test closes it.
    for (int slot = 0; slot < kSlotCount; ++slot) {
      saved_active_[slot] = PortTable[slot].active.load();
      PortTable[slot].active = 1;
    }
    g_program_settings.check_caps = 1;
    g_program_settings.check_keys = 1;
    g_program_settings.in_char_delay = 0;
    g_program_settings.keyb_handler = kKeybHandlerDefault;
    capture_off = 1;
    SetKeyboardSeam(&keyboard);
    ResetScriptShellState();
    SetClockSource([] { return MakeClockReading(2025, 1, 5, 9, 7, 3); });
  }
  void TearDown() override {
    SetKeyboardSeam(nullptr);
    SetCaptureMonitoring({}, {});
    SetClockSource({});
    ResetScriptShellState();
    g_program_settings = saved_;
    capture_off = saved_capture_off_;
    exit_flag = saved_exit_flag_;
    closing = saved_closing_;
    for (int slot = 0; slot < kSlotCount; ++slot) PortTable[slot].active = saved_active_[slot];
  }
  FakeKeyboard keyboard;
  RecordingSink sink;

 private:
  ProgramSettings saved_;
  int saved_capture_off_ = 1;
  int saved_exit_flag_ = 0;
  int saved_closing_ = 0;
  std::array<int, kSlotCount> saved_active_{};
};

// Renders parsed actions compactly: "+16" modifier down, "-16" up, "cA" character,
// "k9x3" key 9 pressed 3 times, "chr65", "z500", "wTITLE", "m1@100,200".
std::string Render(const std::vector<KeyAction>& actions) {
  std::ostringstream out;
  for (const KeyAction& a : actions) {
    if (out.tellp() > 0) out << ' ';
    switch (a.kind) {
      case KeyAction::kModifierDown: out << '+' << a.vk; break;
      case KeyAction::kModifierUp: out << '-' << a.vk; break;
      case KeyAction::kChar: out << 'c' << a.ch; break;
      case KeyAction::kKey: out << 'k' << a.vk << 'x' << a.count; break;
      case KeyAction::kChr: out << "chr" << a.text; break;
      case KeyAction::kSleep: out << 'z' << a.count; break;
      case KeyAction::kActivate: out << 'w' << a.text; break;
      case KeyAction::kMouseClick: out << 'm' << a.vk << '@' << a.x << ',' << a.y; break;
    }
  }
  return out.str();
}

}  // namespace

TEST(KeyLanguage, ParsesTokensGroupsAndModifiers) {
  struct Case {
    const char* text;  // as the parser sees it: already upper-cased
    const char* actions;
    bool complete;
  };
  const Case cases[] = {
      {"AB", "cA cB", true},
      {"~", "k13x1", true},
      {"{ENTER}{RETURN}{TAB}{BS}", "k13x1 k13x1 k9x1 k8x1", true},
      {"{TAB 3}", "k9x3", true},
      {"{F1}{F12}{F16}{F17}", "k112x1 k123x1 k127x1 cF", true},
      {"{LEFT}{UP}{RIGHT}{DOWN}{HOME}{END}{PGUP}{PGDN}", "k37x1 k38x1 k39x1 k40x1 k36x1 k35x1 k33x1 k34x1", true},
      {"{INS}{DEL}{ESC}{PRTSC}{WIN}{HELP}", "k45x1 k46x1 k27x1 k44x1 k91x1 k47x1", true},
      {"{CAPSLOCK}{NUMLOCK}{SCROLLLOCK}", "k20x1 k144x1 k145x1", true},
      {"+A", "+16 cA -16", true},
      {"+(AB)C", "+16 cA cB -16 cC", true},
      {"^(A{TAB 2})", "+17 cA k9x2 -17", true},
      {"%{F4}", "+18 k115x1 -18", true},
      {"+^", "+16 c^ -16", true},  // a second modifier is an ordinary character
      {"(A)", "c( cA c)", true},   // a group needs a pending modifier
      {"{+}{^}{%}{(}{~}{}}", "c+ c^ c% c( c~ c}", true},
      {"{CHR 65}", "chr65", true},
      {"{DELAY 500}{SLEEP}{PAUSE 20}", "z500 z1 z20", true},
      {"{NOTHING}", "", true},
      {"{ASCII 65}", "k65x1", true},
      {"{LMOUSECLICK 100 200}{RMOUSECLICK 5 6}{MMOUSECLICK 0 0}", "m1@100,200 m2@5,6 m3@0,0", true},
      {"{LMOUSECLICK -1 200}{LMOUSECLICK 100}{LMOUSECLICK}", "k1x1", true},
      {"{APPACTIVATE UNTITLED - NOTEPAD}A", "wUNTITLED - NOTEPAD cA", true},
      {"A{TAB", "cA", false},
      {"+(AB", "+16 -16", false},
      {"+(A{B)", "+16 cA -16", false},
  };
  for (const Case& c : cases) {
    std::vector<KeyAction> actions;
    EXPECT_EQ(ParseKeyText(c.text, actions), c.complete) << c.text;
    EXPECT_EQ(Render(actions), c.actions) << c.text;
  }
}

TEST(KeyLanguage, DateAndSlotTokensComeOutInCapitals) {
  const ClockReading sunday = MakeClockReading(2025, 1, 5, 9, 7, 3);
  struct Case {
    const char* text;
    int slot;
    const char* expanded;
  };
  const Case cases[] = {
      {"ab12{enter}", 1, "AB12{ENTER}"},
      {"{day}.{MONTH}.{Year} {HOUR}:{MINUTE}:{SECOND}", 1, "05.01.2025 09:07:03"},
      {"{DAYNAME} {AM_PM} {WEEKDAY} {YEARDAY} {WEEK}", 1, "SUNDAY AM 0 005 01"},
      {"COM{com}", 257, "COM257"},
      {"{DAYNAMES}", 1, "{DAYNAMES}"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandKeyTokens(c.text, c.slot, sunday), c.expanded) << c.text;
}

TEST_F(Keystrokes, DefaultHandlerTypesRecordsAsSpecified) {
  struct Case {
    const char* record;
    const char* keys;
  };
  const Case cases[] = {
      // Without a brace the record is typed exactly, letter case included.
      {"ab12", "+65 -65 +66 -66 +49 -49 +50 -50"},
      {"aB", "+65 -65 +16 +66 -66 -16"},
      // With a brace every letter comes out as a capital, because the text is upper-cased.
      {"ab12{ENTER}", "+16 +65 -65 -16 +16 +66 -66 -16 +49 -49 +50 -50 +13 -13"},
      {"{TAB 3}", "+9 -9 +9 -9 +9 -9"},
      // The key language applies only to a record with a brace in it.
      {"+(ab)", "+16 +187 -187 -16 +16 +57 -57 -16 +65 -65 +66 -66 +16 +48 -48 -16"},
      // Shift held for the group is not pressed again for the capitals inside it.
      {"+(ab){NOTHING}", "+16 +65 -65 +66 -66 -16"},
      {"+a{ENTER}", "+16 +65 -65 -16 +13 -13"},
      {"{CHR 65}", "+18 +102 -102 +101 -101 -18"},
      {"%({CHR 7})", "+18 +103 -103 -18"},
      {"x@{NOTHING}", "+16 +88 -88 -16 +17 +18 +81 -81 -18 -17"},
      // No key in the layout: a Unicode character rather than nothing.
      {"\xe9", "u233"},
      {"\xe9{NOTHING}", "u233"},
      {"{DELAY 500}", ""},
  };
  for (const Case& c : cases) {
    keyboard.calls.clear();
    SendKeystrokes(1, c.record);
    EXPECT_EQ(keyboard.Keys(), c.keys) << c.record;
  }
  EXPECT_TRUE(sink.status.empty());
}

TEST_F(Keystrokes, PausesClicksAndWindowSwitchesTypeNothing) {
  SendKeystrokes(3, "{DELAY 500}{LMOUSECLICK 100 200}{RMOUSECLICK -5 10}{APPACTIVATE Notepad}");
  EXPECT_EQ(keyboard.Calls(), "z500 m1@100,200 wNOTEPAD");
}

TEST_F(Keystrokes, EachKeyIsHeldForTheConfiguredDelay) {
  g_program_settings.in_char_delay = 25;
  for (const char* record : {"1", "1{NOTHING}"}) {
    keyboard.calls.clear();
    SendKeystrokes(1, record);
    EXPECT_EQ(keyboard.Calls(), "+49 z25 -49") << record;
  }
}

TEST_F(Keystrokes, UnclosedBraceTypesWhatCameBeforeAndReportsTheError) {
  SendKeystrokes(1, "+(a{TAB");
  EXPECT_EQ(keyboard.Keys(), "+16 -16") << "the held Shift is released";
  EXPECT_TRUE(sink.LogContains(kSendKeysError));
  keyboard.calls.clear();
  SendKeystrokes(1, "b{TAB");
  EXPECT_EQ(keyboard.Keys(), "+16 +66 -66 -16");
}

TEST_F(Keystrokes, CapsLockIsOffWhileTypingAndRestoredAfter) {
  struct Case {
    int check_caps;
    int handler;
    bool caps_on;
    const char* calls;
  };
  const Case cases[] = {
      {1, kKeybHandlerDefault, true, "+20 -20 +65 -65 +20 -20"},
      {1, kKeybHandlerDefault, false, "+65 -65"},
      {0, kKeybHandlerDefault, true, "+65 -65"},
      {1, kKeybHandlerScriptShell, true, ""},  // the shell keeps its own key state
  };
  for (const Case& c : cases) {
    keyboard.calls.clear();
    keyboard.caps_on = c.caps_on;
    g_program_settings.check_caps = c.check_caps;
    g_program_settings.keyb_handler = c.handler;
    SendKeystrokes(1, "a");
    EXPECT_EQ(keyboard.Keys(), c.calls) << c.check_caps << "/" << c.handler << "/" << c.caps_on;
    EXPECT_EQ(keyboard.caps_on, c.caps_on) << "Caps Lock ends as it started";
  }
}

TEST_F(Keystrokes, DirectInsertCapsHandlingWrapsTheBatch) {
  g_program_settings.keyb_handler = kKeybHandlerDirect;
  keyboard.caps_on = true;
  SendKeystrokes(1, "a");
  EXPECT_EQ(keyboard.Keys(), "+20 -20 +20 -20");
  ASSERT_EQ(keyboard.batches.size(), 1u);
  EXPECT_TRUE(keyboard.caps_on);
}

TEST_F(Keystrokes, ModifiersHeldAtTheStartAreReleasedWhenCheckKeysIsOn) {
  keyboard.keys_down = {kVkShift, kVkMenu};
  SendKeystrokes(1, "a");
  EXPECT_EQ(keyboard.Keys(), "-16 -18 +65 -65");
  keyboard.calls.clear();
  g_program_settings.check_keys = 0;
  SendKeystrokes(1, "a");
  EXPECT_EQ(keyboard.Keys(), "+65 -65");
}

TEST_F(Keystrokes, NothingIsTypedWhileTheProgramsOwnWindowIsActive) {
  keyboard.own_window_active = true;
  keyboard.caps_on = true;
  for (int handler : {kKeybHandlerDefault, kKeybHandlerScriptShell, kKeybHandlerDirect}) {
    g_program_settings.keyb_handler = handler;
    SendKeystrokes(1, "ab{ENTER}");
  }
  EXPECT_TRUE(keyboard.calls.empty());
  EXPECT_TRUE(keyboard.batches.empty());
  EXPECT_TRUE(keyboard.shell_texts.empty());
  EXPECT_EQ(sink.status, std::vector<std::string>(3, kOwnWindowActive));
}

TEST_F(Keystrokes, CaptureIsPausedAroundTypingOnlyWhileEnabled) {
  std::vector<std::string> order;
  SetCaptureMonitoring([&] { order.push_back("pause"); }, [&] { order.push_back("resume"); });
  SendKeystrokes(1, "a");
  EXPECT_TRUE(order.empty()) << "capture switched off";
  capture_off = 0;
  SendKeystrokes(1, "a");
  ASSERT_EQ(order, (std::vector<std::string>{"pause", "resume"}));
  keyboard.own_window_active = true;
  SendKeystrokes(1, "a");
  EXPECT_EQ(order.size(), 2u) << "a record not typed does not touch capture";
}

TEST_F(Keystrokes, DirectInsertSendsOneBatchWithShiftForCapitalsOnly) {
  g_program_settings.keyb_handler = kKeybHandlerDirect;
  SendKeystrokes(1, "aB@\xe9{ENTER}");
  ASSERT_EQ(keyboard.batches.size(), 1u);
  EXPECT_TRUE(keyboard.calls.empty()) << "nothing is pressed one by one";
  EXPECT_FALSE(keyboard.layout_loaded) << "the layout is unloaded again";
  std::string got;
  for (const KeyEvent& e : keyboard.batches[0]) {
    char one[32];
    if (e.unicode)
      snprintf(one, sizeof one, "%su%u", e.up ? "-" : "+", e.scan);
    else
      snprintf(one, sizeof one, "%s%d/%X", e.up ? "-" : "+", e.vk, e.scan);
    got += (got.empty() ? "" : " ") + std::string(one);
  }
  // '@' needs Ctrl+Alt, which this handler never presses; braces are not interpreted.
  EXPECT_EQ(got,
            "+65/2041 -65/2041 +160/20A0 +66/2042 -66/2042 -160/20A0 +81/2051 -81/2051 "
            "+u233 -u233 +160/20A0 +219/20DB -219/20DB -160/20A0 +160/20A0 +69/2045 -69/2045 "
            "-160/20A0 +160/20A0 +78/204E -78/204E -160/20A0 +160/20A0 +84/2054 -84/2054 "
            "-160/20A0 +160/20A0 +69/2045 -69/2045 -160/20A0 +160/20A0 +82/2052 -82/2052 "
            "-160/20A0 +160/20A0 +221/20DD -221/20DD -160/20A0");
}

TEST_F(Keystrokes, ScriptShellIsCreatedOnceAndGetsTheRecordUnexpanded) {
  struct Case {
    bool available;
    KeyboardSeam::ShellSend result;
    std::vector<std::string> lines;  // status lines after two records
    size_t sent;
  };
  const Case cases[] = {
      {true, KeyboardSeam::ShellSend::kSent, {}, 2},
      {true, KeyboardSeam::ShellSend::kConversionFailed, {kAnsiToWideFailed, kAnsiToWideFailed}, 2},
      {false, KeyboardSeam::ShellSend::kSent,
       {kKeystrokeGeneratorError, kSelectOtherHandler, kKeystrokeGeneratorError, kSelectOtherHandler}, 0},
  };
  g_program_settings.keyb_handler = kKeybHandlerScriptShell;
  for (const Case& c : cases) {
    ResetScriptShellState();
    keyboard = FakeKeyboard();
    sink.status.clear();
    keyboard.shell_available = c.available;
    keyboard.shell_result = c.result;
    SendKeystrokes(2, "ab{ENTER}");
    SendKeystrokes(2, "cd");
    EXPECT_EQ(keyboard.shell_creations, 1) << "a failed creation is not retried";
    EXPECT_EQ(sink.status, c.lines);
    EXPECT_EQ(keyboard.shell_texts.size(), c.sent);
    if (c.sent) {
      EXPECT_EQ(keyboard.shell_texts[0], "ab{ENTER}");
    }
    EXPECT_TRUE(keyboard.calls.empty()) << "nothing typed by the channel itself";
  }
}

TEST_F(Keystrokes, SendKeyTokenDoesNotPressModifiersAlreadyHeld) {
  struct Case {
    const char* token;
    std::vector<int> held;
    const char* keys;
  };
  const Case cases[] = {
      {"A", {}, "+16 +65 -65 -16"},
      {"A", {kVkShift}, "+65 -65"},
      {"{CHR 9}", {kVkMenu}, "+105 -105"},
      {"{F5 2}", {}, "+116 -116 +116 -116"},
      {"~", {}, "+13 -13"},
  };
  for (const Case& c : cases) {
    keyboard.calls.clear();
    SendKeyToken(c.token, c.held);
    EXPECT_EQ(keyboard.Keys(), c.keys) << c.token;
  }
}

TEST(KeyLanguage, CountsFromDeviceDataAreBoundedWhenParsed) {
  struct Case {
    const char* text;
    const char* actions;
  };
  const Case cases[] = {
      {"{SLEEP 2000000000}", "z10000"},
      {"{PAUSE 99999999999999999999}", "z10000"},
      {"{DELAY 10000}{DELAY 10001}", "z10000 z10000"},
      {"{DELAY -5}", "z0"},
      {"{TAB 100000000}", "k9x100"},
      {"{ENTER 5}", "k13x5"},
      {"{F5 100}{F5 101}", "k116x100 k116x100"},
      {"{BS -7}", "k8x0"},
      {"{ASCII 0}{ASCII 255}", "k0x1 k255x1"},
      {"{ASCII 256}{ASCII -1}", ""},
      {"{ASCII 4294967361}", ""},  // would be 65 if the count wrapped
      {"{CHR 123456}", "chr123"},
      {"{CHR 7}", "chr7"},
  };
  for (const Case& c : cases) {
    std::vector<KeyAction> actions;
    EXPECT_TRUE(ParseKeyText(c.text, actions)) << c.text;
    EXPECT_EQ(Render(actions), c.actions) << c.text;
  }
}

TEST(KeyLanguage, TypingStopsWhenTheProgramEndsOrTheWatchedPortCloses) {
  struct Case {
    const char* name;
    int slot;
    int active;
    int exit;
    int closing;
    bool stops;
  };
  const Case cases[] = {
      {"open port", 5, 1, 0, 0, false},
      {"closed port", 5, 0, 0, 0, true},
      {"last slot closed", kSlotCount - 1, 0, 0, 0, true},
      {"exit chosen", 5, 1, 1, 0, true},
      {"shutdown begun", 5, 1, 0, 1, true},
      {"no slot to watch", 0, 0, 0, 0, false},
      {"no slot, exit chosen", 0, 0, 1, 0, true},
      {"slot out of range", kSlotCount, 0, 0, 0, false},
      {"negative slot", -1, 0, 0, 0, false},
  };
  const int saved_exit = exit_flag.load(), saved_closing = closing.load();
  for (const Case& c : cases) {
    const int watched = c.slot > 0 && c.slot < kSlotCount ? c.slot : 0;
    const int saved_active = PortTable[watched].active.load();
    PortTable[watched].active = c.active;
    exit_flag = c.exit;
    closing = c.closing;
    EXPECT_EQ(KeyTypingShouldStop(c.slot), c.stops) << c.name;
    PortTable[watched].active = saved_active;
  }
  exit_flag = saved_exit;
  closing = saved_closing;
}

TEST_F(Keystrokes, DeviceDataCannotAskForMoreThanTheLimits) {
  struct Case {
    const char* record;
    int presses;        // keys pressed, modifiers included
    int slept;          // ms, the 1 ms pause after each key not counted
    const char* keys;   // nullptr: not compared
  };
  const Case cases[] = {
      {"{SLEEP 2000000000}", 0, kMaxKeyWaitMs, ""},
      {"{PAUSE 10001}", 0, kMaxKeyWaitMs, ""},
      {"{DELAY -5}", 0, 0, ""},
      {"{TAB 100000000}", kMaxKeyRepeat, 0, nullptr},
      {"{ENTER 5}", 5, 0, "+13 -13 +13 -13 +13 -13 +13 -13 +13 -13"},
      {"{CHR 123456}", 4, 0, "+18 +97 -97 +98 -98 +99 -99 -18"},
      {"{ASCII 300}{ASCII 65}", 1, 0, "+65 -65"},
  };
  for (const Case& c : cases) {
    keyboard.calls.clear();
    SendKeystrokes(1, c.record);
    EXPECT_EQ(keyboard.Presses(), c.presses) << c.record;
    EXPECT_EQ(keyboard.SleptMs(), c.slept) << c.record;
    EXPECT_LE(keyboard.LongestSleep(), kKeyWaitSliceMs) << c.record;
    if (c.keys) {
      EXPECT_EQ(keyboard.Keys(), c.keys) << c.record;
    }
  }
  EXPECT_TRUE(sink.status.empty());
}

TEST_F(Keystrokes, KeyHoldDelayIsBoundedTo2000Ms) {
  struct Case {
    int setting;
    int per_key;
  };
  const Case cases[] = {{999999, 2000}, {2000, 2000}, {25, 25}, {0, 0}, {-3, 0}};
  for (const Case& c : cases) {
    g_program_settings.in_char_delay = c.setting;
    // Plain records and records in the key language hold their keys the same way.
    for (const char* record : {"12", "12{NOTHING}"}) {
      keyboard.calls.clear();
      SendKeystrokes(1, record);
      EXPECT_EQ(keyboard.Presses(), 2) << c.setting << " " << record;
      EXPECT_EQ(keyboard.SleptMs(), 2 * c.per_key) << c.setting << " " << record;
      EXPECT_LE(keyboard.LongestSleep(), kKeyWaitSliceMs) << c.setting << " " << record;
    }
  }
}

TEST_F(Keystrokes, TypingStopsMidRecordWhenThePortClosesOrTheProgramEnds) {
  constexpr int kSlot = 5;
  struct Stop {
    const char* name;
    std::function<void()> apply;
  };
  const Stop stops[] = {
      {"port closed", [] { PortTable[kSlot].active = 0; }},
      {"exit chosen", [] { exit_flag = 1; }},
      {"shutdown begun", [] { closing = 1; }},
  };
  struct Case {
    const char* record;
    int delay;
    int stop_after_sleeps;
    int sleeps_after;  // 1: the key held at the stop keeps its yield before it comes up
  };
  const Case cases[] = {
      // A long wait ends within the slice during which typing was stopped.
      {"{SLEEP 10000}AB", 0, 3, 0},
      // Inside a held group: the key being held and Shift are let go, nothing more is pressed.
      {"+({TAB 100})", 100, 2, 1},
      {"+({TAB 100})", 100, 3, 0},
      // Stopped while a key is held for the configured delay: the rest of the hold is skipped.
      {"{ENTER 50}", 2000, 5, 1},
      {"A{CHR 123}", 1000, 25, 1},
      // A plain record stops between characters.
      {"abcdefgh", 60, 4, 0},
  };
  for (const Stop& stop : stops) {
    for (const Case& c : cases) {
      keyboard = FakeKeyboard();
      PortTable[kSlot].active = 1;
      exit_flag = 0;
      closing = 0;
      g_program_settings.in_char_delay = c.delay;
      keyboard.stop_after_sleeps = c.stop_after_sleeps;
      keyboard.stop = stop.apply;
      SendKeystrokes(kSlot, c.record);
      const std::string what = std::string(stop.name) + ": " + c.record;
      ASSERT_GT(keyboard.calls_at_stop, 0u) << what;
      EXPECT_EQ(keyboard.sleeps - c.stop_after_sleeps, c.sleeps_after) << what;
      EXPECT_EQ(keyboard.Presses(keyboard.calls_at_stop), 0) << what << ": " << keyboard.Calls();
      EXPECT_TRUE(keyboard.AllKeysReleased()) << what << ": " << keyboard.Calls();
    }
  }
  exit_flag = 0;
  closing = 0;
}

TEST_F(Keystrokes, RecordOfAClosedPortIsNotTyped) {
  PortTable[4].active = 0;
  for (const char* record : {"ab", "ab{ENTER}{SLEEP 500}"}) {
    keyboard.calls.clear();
    SendKeystrokes(4, record);
    EXPECT_EQ(keyboard.Calls(), "") << record;
  }
}

TEST_F(Keystrokes, KeyTokensStopOnlyWhenTheProgramEnds) {
  PortTable[1].active = 0;  // no port is watched for a single token
  SendKeyToken("{TAB 2}", {});
  EXPECT_EQ(keyboard.Keys(), "+9 -9 +9 -9");
  keyboard.calls.clear();
  exit_flag = 1;
  SendKeyToken("{TAB 2}", {});
  EXPECT_EQ(keyboard.Keys(), "");
  exit_flag = 0;
}

// However many bounded tokens a record holds, its waits together and its presses together
// stay within the record's budget; what goes over is not typed, and the log says so. A
// modifier held when the cut comes is still let go.
TEST_F(Keystrokes, ARecordStaysWithinItsBudgetOfWaitsAndPresses) {
  std::string sleeps, tabs, shifted;
  for (int i = 0; i < 200; ++i) sleeps += "{SLEEP 10000}";
  for (int i = 0; i < 50; ++i) tabs += "{TAB 100}";  // 5,000 presses
  shifted = "+(" + std::string(kMaxRecordKeyPresses, 'a') + "){ENTER}";  // braces: the key language
  struct Case {
    std::string record;
    int presses;
    int slept;
    bool cut;
  } cases[] = {
      {sleeps, 0, kMaxRecordWaitMs, true},
      {"{SLEEP 6000}{SLEEP 6000}x", 0, kMaxRecordWaitMs, true},  // the x comes after the cut
      {tabs, kMaxRecordKeyPresses, 0, true},
      {shifted, kMaxRecordKeyPresses, 0, true},  // Shift down, 4,095 a's, Shift up
      {"{SLEEP 5000}{SLEEP 5000}{TAB 100}", 100, kMaxRecordWaitMs, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record.substr(0, 40));
    keyboard.calls.clear();
    sink.status.clear();
    SendKeystrokes(1, c.record.c_str());
    EXPECT_EQ(keyboard.Presses(), c.presses);
    EXPECT_EQ(keyboard.SleptMs(), c.slept);
    EXPECT_EQ(keyboard.Keys().find("+88"), std::string::npos) << "nothing after the cut";
    EXPECT_EQ(std::count(sink.status.begin(), sink.status.end(), std::string(kRecordOverBudget)), c.cut ? 1 : 0);
    if (!keyboard.calls.empty() && c.record[0] == '+') {
      EXPECT_EQ(keyboard.calls.back(), "-16") << "Shift let go";
    }
  }
}

// The scripting shell gets device text bounded the same way: each token's repeat count,
// and the record's presses, with its groups closed and no modifier left dangling.
TEST(KeyLanguage, ScriptShellTextIsBoundedBeforeTheShellTypesIt) {
  std::string long_group = "+(" + std::string(kMaxRecordKeyPresses + 10, 'b') + ")";
  std::string many = std::string(kMaxRecordKeyPresses, 'c') + "^x";
  struct Case {
    std::string text;
    std::string expected;
    bool changed;
  } cases[] = {
      {"ab{ENTER}~{}}", "ab{ENTER}~{}}", false},
      {"{TAB 1000000}x", "{TAB 100}x", true},
      {"{TAB 99999999999999999999}", "{TAB 100}", true},
      {"{TAB 3}{", "{TAB 3}{", false},  // unclosed: left for the shell to refuse
      {long_group, "+(" + std::string(kMaxRecordKeyPresses, 'b') + ")", true},
      {many, std::string(kMaxRecordKeyPresses, 'c'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    std::string text = c.text;
    EXPECT_EQ(FitScriptShellBudget(text), c.changed);
    EXPECT_EQ(text, c.expected);
  }
}

// The keystroke output: each delivered record typed into whichever window of another
// application has the keyboard focus. Portable: the key language is parsed here and
// every key press goes through one KeyboardSeam, which the Win32 edge implements
// (outputs/keys_win32.cpp) and the tests replace by a recorder.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "pipeline/channel.h"
#include "pipeline/placeholders.h"

struct ProgramSettings;

constexpr const char* kOwnWindowActive =
    "Keyboard logging disabled while Serimux Terminal window is active.";
constexpr const char* kSendKeysError = "Error in SendKeys function ";
constexpr const char* kKeystrokeGeneratorError = "Error with keystroke generator.";
constexpr const char* kSelectOtherHandler =
    "Please select different keyboard handler (logmode menu)";
constexpr const char* kAnsiToWideFailed =
    "Build ParamList Failed! ANSI to Wide conversion failure!";

// DEF_KEYB_HANDLER values.
constexpr int kKeybHandlerDefault = 0;
constexpr int kKeybHandlerScriptShell = 1;
constexpr int kKeybHandlerDirect = 99;

// Records are typed while the pipeline lock is held, so what device data can ask of the
// keyboard is bounded: every other port waits meanwhile.
constexpr int kMaxKeyWaitMs = 10000;      // {SLEEP n}, {PAUSE n}, {DELAY n}
constexpr int kMaxKeyRepeat = 100;        // {TAB n}, {ENTER n}, ... presses
constexpr int kMaxAsciiKeyCode = 255;     // {ASCII n}: a larger n types nothing
constexpr size_t kMaxChrDigits = 3;       // {CHR n}: digits pressed on the keypad
constexpr int kMaxInCharDelayMs = 2000;   // GL_IN_CHAR_DELAY as applied to each key
// And a whole record, however many tokens it holds: its waits together and its key
// presses together. What goes over is not typed, and the status log says so.
constexpr int kMaxRecordWaitMs = 10000;
constexpr int kMaxRecordKeyPresses = 4096;
constexpr const char* kRecordOverBudget =
    "Keystrokes: the record asks for more than 10 s of waits or 4096 key presses; the rest "
    "of it is not typed.";
// Waits are slept in slices this long, so that closing the port or Exit ends typing
// within one slice.
constexpr int kKeyWaitSliceMs = 50;

// Virtual keys the channel presses itself.
enum : int {
  kVkBack = 8,
  kVkTab = 9,
  kVkReturn = 13,
  kVkShift = 16,
  kVkControl = 17,
  kVkMenu = 18,  // Alt
  kVkCapital = 20,
  kVkNumpad0 = 96,
  kVkLShift = 0xA0,
};

// VkKeyScan's shift-state bits (the high byte of its result).
enum : int { kShiftBit = 1, kCtrlBit = 2, kAltBit = 4 };

// One event of a batch sent in one system call (direct insert).
struct KeyEvent {
  int vk = 0;
  unsigned scan = 0;
  bool up = false;
  bool unicode = false;  // scan holds a UTF-16 unit; the event types it without a key
};

// Everything the channel asks of the system. One object per process; called only from
// the thread that types (the pipeline lock keeps it to one record at a time).
class KeyboardSeam {
 public:
  virtual ~KeyboardSeam() = default;
  // The program's own window is the active application: its keys would type into itself.
  virtual bool OwnWindowActive() = 0;
  virtual bool CapsLockOn() = 0;
  // The key is down now, whoever pressed it.
  virtual bool KeyIsDown(int vk) = 0;
  // VkKeyScanA of the active layout: low byte key, high byte shift state; -1 for none.
  virtual int KeyScan(unsigned char ch) = 0;
  virtual unsigned ScanCode(int vk) = 0;  // MapVirtualKeyA
  virtual void KeyDown(int vk, unsigned scan) = 0;
  virtual void KeyUp(int vk, unsigned scan) = 0;
  // Types one ANSI character that has no key in the layout.
  virtual void TypeUnicode(unsigned char ch) = 0;
  virtual void Sleep(int ms) = 0;
  virtual void PumpMessages() = 0;
  // Switches to the top-level window with this title; nothing when there is none.
  virtual void ActivateWindow(const std::string& title) = 0;
  // button 1 left, 2 right, 3 middle: down and up at the screen position.
  virtual void MouseClick(int button, int x, int y) = 0;
  // The scripting shell: created at most once by the channel; false when unavailable.
  virtual bool CreateScriptShell() = 0;
  enum class ShellSend { kSent, kConversionFailed, kCallFailed };
  virtual ShellSend ScriptShellSendKeys(const char* text) = 0;
  // Direct insert: the user's default layout loaded for the length of one record.
  virtual void LoadDefaultLayout() = 0;
  virtual int LayoutKeyScan(unsigned char ch) = 0;  // VkKeyScanExA with that layout
  virtual unsigned LayoutScanCode(int vk) = 0;
  virtual void UnloadDefaultLayout() = 0;
  virtual void SendBatch(const std::vector<KeyEvent>& events) = 0;
  // The UTF-16 unit of an ANSI character (for events of a batch).
  virtual unsigned WideOf(unsigned char ch) = 0;
};

// The seam in use; nullptr types nothing. Installed before the first record.
void SetKeyboardSeam(KeyboardSeam* seam);

// Keyboard-interface capture is told before and after typing, so that it does not take
// the program's own keystrokes for device input. Called only while capture_off is 0.
// pause: NotFilterNextChar then PauseMonitoring; resume: ResumeMonitoring.
void SetCaptureMonitoring(std::function<void()> pause, std::function<void()> resume);

// The keystroke channel: the delivered records of read modes other than 1 and 2 are
// typed into the window in front, by the delivery installed at start (the keystroke
// thread's queue); on the delivering thread with the pipeline lock held.
Channel& KeystrokeChannel();
using KeystrokeDelivery = std::function<void(int slot, const char* text, int length)>;
void SetKeystrokeDelivery(KeystrokeDelivery delivery);

// ------------------------------------------------------------ the key language

// One step of the default handler, after parsing.
struct KeyAction {
  enum Kind {
    kModifierDown,  // vk 16/17/18 held for the next character, token or group
    kModifierUp,    // vk released
    kChar,          // ch typed through the layout; modifiers already held are not pressed
    kKey,           // vk pressed count times
    kChr,           // the character of code `text` (digits) typed through Alt and the keypad
    kSleep,         // count ms
    kActivate,      // switch to the window titled `text`
    kMouseClick,    // vk: button 1 left, 2 right, 3 middle; at (x, y)
  };
  Kind kind = kChar;
  int vk = 0;
  int count = 1;
  char ch = 0;
  int x = 0, y = 0;
  std::string text;
};

// The default handler's date and slot tokens: the text upper-cased, then {DAY}, {MONTH},
// {YEAR}, {HOUR}, {MINUTE}, {SECOND}, {AM_PM}, {WEEKDAY}, {YEARDAY}, {DAYNAME}, {WEEK}
// and {COM} replaced, upper-casing again before each, so every letter comes out capital.
std::string ExpandKeyTokens(const std::string& text, int slot, const ClockReading& now);

// Parses an expanded key text. A brace or a group without its closing character ends
// the parse: the actions before it are kept (with the pending modifier released) and
// false is returned.
bool ParseKeyText(const std::string& text, std::vector<KeyAction>& actions);

// Cuts a record's actions where its waits or key presses go over the record's budget
// (the modifiers it holds are still let go); true when something was cut.
bool FitRecordBudget(std::vector<KeyAction>& actions);
// The same for a record the scripting shell types (its SendKeys language): repeat counts
// bounded per token, and the text cut where the record's presses go over the budget,
// groups closed. true when something was cut or bounded.
bool FitScriptShellBudget(std::string& text);

// The virtual key of a named key ("{TAB}", "{F12}", ...), 0 when it has none.
int NamedKeyCode(const std::string& token);

// ------------------------------------------------------------ the channel

// The channel entry, called by the dispatch for every record in keystroke mode. With
// GL_CHECK_CAPS 1 Caps Lock is off while typing and restored after; with GL_CHECK_KEYS 1
// a Shift, Ctrl or Alt key that is down when the record starts is released first, so
// that a key the user happens to hold does not change what is typed (handlers 0 and 99).
void SendKeystrokes(int slot, const char* text);

// Typing of the record of `slot` ends before its next key or wait slice once this is
// true: the program is ending, or the slot's port has been closed. Slot 0 (or one out of
// range) has no port to watch: only the end of the program stops it.
bool KeyTypingShouldStop(int slot);

// The three handlers and the default handler's parts.
void SendPlainKeys(int slot, const char* text);
void ParseAndSendKeys(int slot, const char* text);
// token: one character or a brace token; held: the modifier keys (16/17/18) already down.
// Not tied to a port: only the end of the program stops it.
void SendKeyToken(const std::string& token, const std::vector<int>& held);
void WScriptSendKeys(const char* text);
void DirectInsertKeys(const char* text);

// Creates the scripting shell once (the keyboard dialog calls it when handler 1 is
// chosen); a failed creation is not retried. true when the shell exists.
bool EnsureScriptShell();
// Forgets the shell state (tests; the Win32 edge releases the object itself).
void ResetScriptShellState();

// ------------------------------------------------------------ keyboard dialog

// The handler list of the keyboard dialog, in its order.
constexpr const char* kKeyboardHandlerChoices[] = {
    "Direct Insert (keybd_event)", "Default keyboard handler.", "WScript.Shell->SendKeys"};
// A choice of that list as a handler, matched upper-cased: "DIRECT" gives 99, "WSCRIPT"
// 1, anything else 0.
int KeyboardHandlerFromChoice(const std::string& choice);
// The list position that shows a stored handler.
int KeyboardChoiceOfHandler(int handler);

struct KeyboardChoice {
  int in_char_delay = 0;  // ms
  bool check_caps = true;
  bool check_keys = true;
  int handler = 0;
};
// OK of the keyboard dialog: the handler, the per-key delay (held to 0..2000 ms), the
// Caps Lock and key-check choices are stored (types 9, 8, 6, 7), so they are there after a
// restart, and the program's copy follows.
void SaveKeyboardSettings(const KeyboardChoice& choice, ProgramSettings& settings);

#include "outputs/keys.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/globals.h"
#include "core/notify.h"
#include "errors/errorlist.h"
#include "serial/porttable.h"
#include "store/settings.h"

namespace {

KeyboardSeam* g_seam = nullptr;
std::function<void()> g_capture_pause;
std::function<void()> g_capture_resume;

// The scripting shell is created at most once per run, also when creation failed.
std::mutex g_shell_lock;
bool g_shell_tried = false;
bool g_shell_created = false;

struct NamedKey {
  const char* token;
  int vk;
};
constexpr NamedKey kNamedKeys[] = {
    {"{ENTER}", 13},     {"{RETURN}", 13},      {"{TAB}", 9},           {"{BACKSPACE}", 8},
    {"{BS}", 8},         {"{LEFT}", 37},        {"{UP}", 38},           {"{RIGHT}", 39},
    {"{DOWN}", 40},      {"{HOME}", 36},        {"{END}", 35},          {"{PGUP}", 33},
    {"{PGDN}", 34},      {"{INS}", 45},         {"{INSERT}", 45},       {"{DEL}", 46},
    {"{DELETE}", 46},    {"{ESC}", 27},         {"{PRTSC}", 44},        {"{WIN}", 91},
    {"{CAPSLOCK}", 20},  {"{NUMLOCK}", 144},    {"{SCROLLLOCK}", 145},  {"{HELP}", 47},
    {"{LMOUSECLICK}", 1}, {"{RMOUSECLICK}", 2},
};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

void ReplaceAll(std::string& text, const std::string& token, const std::string& value) {
  for (size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + value.size()))
    text.replace(at, token.size(), value);
}

int ModifierOf(char c) {
  switch (c) {
    case '+': return kVkShift;
    case '^': return kVkControl;
    case '%': return kVkMenu;
    default: return 0;
  }
}

KeyAction Action(KeyAction::Kind kind, int vk = 0, int count = 1) {
  KeyAction a;
  a.kind = kind;
  a.vk = vk;
  a.count = count;
  return a;
}

KeyAction CharAction(char ch) {
  KeyAction a = Action(KeyAction::kChar);
  a.ch = ch;
  return a;
}

std::vector<std::string> SplitBlanks(const std::string& text) {
  std::vector<std::string> fields;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) fields.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

// A count of the key language. Device bytes can carry any number of digits: the value
// saturates instead of wrapping, so "{ASCII 4294967361}" cannot come out as key 65.
long long ParseCount(const std::string& digits) {
  return strtoll(digits.c_str(), nullptr, 10);
}

int ClampCount(long long n, int high) {
  return static_cast<int>(std::min<long long>(std::max<long long>(n, 0), high));
}

// One character or one whole brace token as actions.
void AppendTokenActions(const std::string& token, std::vector<KeyAction>& out) {
  if (token.empty()) return;
  if (token == "~") {
    out.push_back(Action(KeyAction::kKey, kVkReturn));
    return;
  }
  if (token[0] != '{') {
    out.push_back(CharAction(token[0]));
    return;
  }
  const std::string inner = token.substr(1, token.size() >= 2 ? token.size() - 2 : 0);
  std::string name = token;
  long long n = 1;
  bool has_count = false;
  const size_t blank = inner.find(' ');
  if (blank != std::string::npos) {
    const std::string head = inner.substr(0, blank);
    if (head == "APPACTIVATE") {
      KeyAction a = Action(KeyAction::kActivate);
      a.text = inner.substr(blank + 1);
      out.push_back(a);
      return;
    }
    if (head == "LMOUSECLICK" || head == "RMOUSECLICK" || head == "MMOUSECLICK") {
      const std::vector<std::string> fields = SplitBlanks(inner);
      const int x = fields.size() > 1 ? atoi(fields[1].c_str()) : -1;
      const int y = fields.size() > 2 ? atoi(fields[2].c_str()) : -1;
      if (x < 0 || y < 0) return;
      KeyAction a = Action(KeyAction::kMouseClick, head[0] == 'L' ? 1 : head[0] == 'R' ? 2 : 3);
      a.x = x;
      a.y = y;
      out.push_back(a);
      return;
    }
    if (head == "CHR") {
      KeyAction a = Action(KeyAction::kChr);
      // A character code has at most three digits; every further digit would be one more
      // keypad press for the same character.
      for (char c : inner.substr(blank + 1))
        if (isdigit(static_cast<unsigned char>(c)) && a.text.size() < kMaxChrDigits) a.text += c;
      out.push_back(a);
      return;
    }
    n = ParseCount(inner.substr(inner.rfind(' ') + 1));
    has_count = true;
    name = "{" + head + "}";
  }
  if (name == "{NOTHING}") return;
  if (name == "{ASCII}") {
    if (n >= 0 && n <= kMaxAsciiKeyCode) out.push_back(Action(KeyAction::kKey, static_cast<int>(n)));
    return;
  }
  // The record is typed while the pipeline lock is held: a wait or a repeat count taken
  // from device data as it stands would stall every port for as long as the device asks.
  if (name == "{SLEEP}" || name == "{PAUSE}" || name == "{DELAY}") {
    out.push_back(Action(KeyAction::kSleep, 0, has_count ? ClampCount(n, kMaxKeyWaitMs) : 1));
    return;
  }
  if (const int vk = NamedKeyCode(name)) {
    out.push_back(Action(KeyAction::kKey, vk, ClampCount(n, kMaxKeyRepeat)));
    return;
  }
  // {+}, {^}, {%}, {(}, {~}, {}}: the character right after the brace.
  if (token.size() > 1) out.push_back(CharAction(token[1]));
}

int InCharDelay() { return std::clamp(g_program_settings.in_char_delay, 0, kMaxInCharDelayMs); }

// Waits in short slices so that a closed port or Exit ends the wait within one slice.
void Wait(KeyboardSeam& seam, int ms, int slot) {
  while (ms > 0 && !KeyTypingShouldStop(slot)) {
    const int slice = std::min(ms, kKeyWaitSliceMs);
    seam.Sleep(slice);
    ms -= slice;
  }
}

// One press of a key: down, held for the configured delay, up. A key that went down
// always comes up again, also when typing stops while it is held. false when stopped.
// Between down and up the thread only yields: edit controls and consoles take the two
// in order from their queue, and a fixed 1 ms there cost a sixth of the typing rate
// under Wine (on Windows, where Sleep(1) lasts a timer tick, far more). A target that
// needs a key held longer gets the delay the user sets.
bool PressKey(KeyboardSeam& seam, int vk, int slot, int times = 1) {
  const unsigned scan = seam.ScanCode(vk);
  for (int i = 0; i < times; ++i) {
    if (KeyTypingShouldStop(slot)) return false;
    seam.KeyDown(vk, scan);
    Wait(seam, InCharDelay(), slot);
    seam.PumpMessages();
    seam.Sleep(0);
    seam.KeyUp(vk, scan);
  }
  return true;
}

constexpr int kModifierKeys[] = {kVkShift, kVkControl, kVkMenu};
constexpr int kModifierBits[] = {kShiftBit, kCtrlBit, kAltBit};

bool Holds(const std::vector<int>& held, int vk) {
  return std::find(held.begin(), held.end(), vk) != held.end();
}

void TypeChar(KeyboardSeam& seam, char ch, const std::vector<int>& held, int slot) {
  const int scan = seam.KeyScan(static_cast<unsigned char>(ch));
  if (scan == -1 || (scan & 0xFF) == 0xFF) {
    seam.TypeUnicode(static_cast<unsigned char>(ch));
    return;
  }
  std::vector<int> pressed;
  for (int i = 0; i < 3; ++i) {
    if (!(scan >> 8 & kModifierBits[i]) || Holds(held, kModifierKeys[i])) continue;
    seam.KeyDown(kModifierKeys[i], seam.ScanCode(kModifierKeys[i]));
    pressed.push_back(kModifierKeys[i]);
  }
  PressKey(seam, scan & 0xFF, slot);
  for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) seam.KeyUp(*it, seam.ScanCode(*it));
}

void PlayActions(KeyboardSeam& seam, const std::vector<KeyAction>& actions, std::vector<int> held,
                 int slot) {
  // The modifiers this record pressed: when typing stops in the middle of a group they
  // are let go, or the user's next keys would come out shifted.
  std::vector<int> own;
  for (const KeyAction& a : actions) {
    if (KeyTypingShouldStop(slot)) break;
    switch (a.kind) {
      case KeyAction::kModifierDown:
        seam.KeyDown(a.vk, seam.ScanCode(a.vk));
        held.push_back(a.vk);
        own.push_back(a.vk);
        break;
      case KeyAction::kModifierUp:
        seam.KeyUp(a.vk, seam.ScanCode(a.vk));
        held.erase(std::remove(held.begin(), held.end(), a.vk), held.end());
        own.erase(std::remove(own.begin(), own.end(), a.vk), own.end());
        break;
      case KeyAction::kChar:
        TypeChar(seam, a.ch, held, slot);
        break;
      case KeyAction::kKey:
        PressKey(seam, a.vk, slot, a.count);
        break;
      case KeyAction::kChr: {
        const bool alt_here = !Holds(held, kVkMenu);
        if (alt_here) seam.KeyDown(kVkMenu, seam.ScanCode(kVkMenu));
        for (char digit : a.text)
          if (!PressKey(seam, kVkNumpad0 + (digit - '0'), slot)) break;
        // Also after a stop: the digits pressed so far then type their character, but an
        // Alt left down would turn the user's next keys into menu commands.
        if (alt_here) seam.KeyUp(kVkMenu, seam.ScanCode(kVkMenu));
        break;
      }
      case KeyAction::kSleep:
        Wait(seam, a.count, slot);
        break;
      case KeyAction::kActivate:
        seam.ActivateWindow(a.text);
        break;
      case KeyAction::kMouseClick:
        seam.MouseClick(a.vk, a.x, a.y);
        break;
    }
  }
  for (auto it = own.rbegin(); it != own.rend(); ++it) seam.KeyUp(*it, seam.ScanCode(*it));
}

void PressAndRelease(KeyboardSeam& seam, int vk) {
  seam.KeyDown(vk, 0);
  seam.KeyUp(vk, 0);
}

}  // namespace

void SetKeyboardSeam(KeyboardSeam* seam) { g_seam = seam; }

bool KeyTypingShouldStop(int slot) {
  if (exit_flag.load() != 0 || closing.load() != 0) return true;
  return slot > 0 && slot < kSlotCount && PortTable[slot].active.load() == 0;
}

void SetCaptureMonitoring(std::function<void()> pause, std::function<void()> resume) {
  g_capture_pause = std::move(pause);
  g_capture_resume = std::move(resume);
}

int NamedKeyCode(const std::string& token) {
  for (const NamedKey& k : kNamedKeys)
    if (token == k.token) return k.vk;
  if (token.size() >= 4 && token.size() <= 5 && token[0] == '{' && token[1] == 'F' &&
      token.back() == '}') {
    const std::string digits = token.substr(2, token.size() - 3);
    if (std::all_of(digits.begin(), digits.end(), [](char c) { return isdigit(c) != 0; })) {
      const int n = atoi(digits.c_str());
      if (n >= 1 && n <= 16) return 111 + n;
    }
  }
  return 0;
}

std::string ExpandKeyTokens(const std::string& text, int slot, const ClockReading& now) {
  struct DateToken {
    const char* token;
    int code;
  };
  static constexpr DateToken kTokens[] = {
      {"{DAY}", 7},   {"{MONTH}", 6},   {"{YEAR}", 5},    {"{HOUR}", 1},
      {"{MINUTE}", 2}, {"{SECOND}", 3}, {"{AM_PM}", 4},   {"{WEEKDAY}", 9},
      {"{YEARDAY}", 10}, {"{DAYNAME}", 8}, {"{WEEK}", 11},
  };
  std::string result = Upper(text);
  for (const DateToken& t : kTokens) {
    result = Upper(result);
    ReplaceAll(result, t.token, FormatTimeField(t.code, now));
  }
  result = Upper(result);
  char number[16];
  snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(slot));
  ReplaceAll(result, "{COM}", number);
  return result;
}

bool ParseKeyText(const std::string& text, std::vector<KeyAction>& actions) {
  int pending = 0;
  auto release = [&] {
    if (pending) actions.push_back(Action(KeyAction::kModifierUp, pending));
    pending = 0;
  };
  // The closing character is searched from two places on, so "{}}" is a token.
  auto token_end = [&](size_t open, char close, size_t limit) {
    const size_t end = text.find(close, open + 2);
    return end < limit ? end : std::string::npos;
  };
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!pending && ModifierOf(c)) {
      pending = ModifierOf(c);
      actions.push_back(Action(KeyAction::kModifierDown, pending));
      ++i;
      continue;
    }
    if (c == '(' && pending) {
      const size_t close = token_end(i, ')', text.size());
      if (close == std::string::npos) break;
      size_t j = i + 1;
      while (j < close) {
        if (text[j] != '{') {
          AppendTokenActions(std::string(1, text[j]), actions);
          ++j;
          continue;
        }
        const size_t end = token_end(j, '}', close);
        if (end == std::string::npos) {
          release();
          return false;
        }
        AppendTokenActions(text.substr(j, end - j + 1), actions);
        j = end + 1;
      }
      i = close + 1;
    } else if (c == '{') {
      const size_t end = token_end(i, '}', text.size());
      if (end == std::string::npos) break;
      AppendTokenActions(text.substr(i, end - i + 1), actions);
      i = end + 1;
    } else {
      AppendTokenActions(std::string(1, c), actions);
      ++i;
    }
    release();
  }
  const bool complete = i >= text.size();
  release();
  return complete;
}

bool FitRecordBudget(std::vector<KeyAction>& actions) {
  int wait_left = kMaxRecordWaitMs, presses_left = kMaxRecordKeyPresses;
  for (size_t i = 0; i < actions.size(); ++i) {
    KeyAction& a = actions[i];
    int* left = nullptr;
    int cost = 0;
    switch (a.kind) {
      case KeyAction::kSleep: left = &wait_left; cost = a.count; break;
      case KeyAction::kKey: left = &presses_left; cost = a.count; break;
      case KeyAction::kChr: left = &presses_left; cost = static_cast<int>(a.text.size()) + 1; break;
      case KeyAction::kChar:
      case KeyAction::kModifierDown:
      case KeyAction::kMouseClick: left = &presses_left; cost = 1; break;
      case KeyAction::kModifierUp:
      case KeyAction::kActivate: break;
    }
    if (!left || cost <= *left) {
      if (left) *left -= cost;
      continue;
    }
    // Over: a wait or a repeat takes what is left of it, and nothing after it is typed
    // but the releases of modifiers held.
    size_t keep = i;
    if ((a.kind == KeyAction::kSleep || a.kind == KeyAction::kKey) && *left > 0) {
      a.count = *left;
      keep = i + 1;
    }
    std::vector<KeyAction> releases;
    for (size_t j = keep; j < actions.size(); ++j)
      if (actions[j].kind == KeyAction::kModifierUp) releases.push_back(actions[j]);
    actions.resize(keep);
    actions.insert(actions.end(), releases.begin(), releases.end());
    return true;
  }
  return false;
}

bool FitScriptShellBudget(std::string& text) {
  std::string out;
  out.reserve(text.size());
  int presses = 0, depth = 0;
  bool changed = false;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    std::string piece(1, c);
    size_t next = i + 1;
    int cost = 1;
    if (c == '+' || c == '^' || c == '%') {
      cost = 0;
    } else if (c == '(') {
      cost = 0;
      ++depth;
    } else if (c == ')') {
      cost = 0;
      if (depth > 0) --depth;
    } else if (c == '{') {
      // The closing brace is searched from two places on, so "{}}" is a token.
      const size_t end = text.find('}', i + 2);
      if (end == std::string::npos) {
        out += text.substr(i);  // the shell refuses it as it stands
        break;
      }
      piece = text.substr(i, end - i + 1);
      next = end + 1;
      const std::string inner = piece.substr(1, piece.size() - 2);
      const size_t blank = inner.rfind(' ');
      if (blank != std::string::npos && blank + 1 < inner.size() &&
          inner.find_first_not_of("0123456789", blank + 1) == std::string::npos) {
        const int n = ClampCount(ParseCount(inner.substr(blank + 1)), kMaxKeyRepeat);
        const std::string bounded = "{" + inner.substr(0, blank + 1) + std::to_string(n) + "}";
        if (bounded != piece) changed = true;
        piece = bounded;
        cost = n;
      }
    }
    if (presses + cost > kMaxRecordKeyPresses) {
      // Cut here: a modifier waiting for this key goes, an open group is closed.
      while (!out.empty() && (out.back() == '+' || out.back() == '^' || out.back() == '%')) out.pop_back();
      out.append(static_cast<size_t>(depth), ')');
      text = out;
      return true;
    }
    presses += cost;
    out += piece;
    i = next;
  }
  if (changed) text = out;
  return changed;
}

void SendPlainKeys(int slot, const char* text) {
  KeyboardSeam* seam = g_seam;
  if (!seam || !text) return;
  for (const char* p = text; *p; ++p) {
    if (KeyTypingShouldStop(slot)) break;
    const int scan = seam->KeyScan(static_cast<unsigned char>(*p));
    if (scan == -1 || (scan & 0xFF) == 0xFF) {
      seam->TypeUnicode(static_cast<unsigned char>(*p));
      continue;
    }
    std::vector<int> pressed;
    for (int i = 0; i < 3; ++i) {
      if (!(scan >> 8 & kModifierBits[i])) continue;
      seam->KeyDown(kModifierKeys[i], seam->ScanCode(kModifierKeys[i]));
      pressed.push_back(kModifierKeys[i]);
    }
    const int vk = scan & 0xFF;
    const unsigned code = seam->ScanCode(vk);
    seam->KeyDown(vk, code);
    Wait(*seam, InCharDelay(), slot);
    seam->KeyUp(vk, code);
    seam->PumpMessages();
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it)
      seam->KeyUp(*it, seam->ScanCode(*it));
  }
}

void SendKeyToken(const std::string& token, const std::vector<int>& held) {
  KeyboardSeam* seam = g_seam;
  if (!seam) return;
  std::vector<KeyAction> actions;
  AppendTokenActions(token, actions);
  PlayActions(*seam, actions, held, 0);
}

void ParseAndSendKeys(int slot, const char* text) {
  KeyboardSeam* seam = g_seam;
  if (!seam || !text) return;
  try {
    const std::string expanded = ExpandKeyTokens(text, slot, ReadClock());
    if (expanded.empty()) return;
    std::vector<KeyAction> actions;
    const bool complete = ParseKeyText(expanded, actions);
    const bool cut = FitRecordBudget(actions);
    PlayActions(*seam, actions, {}, slot);
    if (!complete) StatusLog(kSendKeysError);
    if (cut) StatusLog(kRecordOverBudget);
  } catch (...) {
    StatusLog(kSendKeysError);
  }
}

bool EnsureScriptShell() {
  std::lock_guard<std::mutex> lock(g_shell_lock);
  if (!g_shell_tried && g_seam) {
    g_shell_tried = true;
    g_shell_created = g_seam->CreateScriptShell();
  }
  return g_shell_created;
}

void ResetScriptShellState() {
  std::lock_guard<std::mutex> lock(g_shell_lock);
  g_shell_tried = g_shell_created = false;
}

void WScriptSendKeys(const char* text) {
  KeyboardSeam* seam = g_seam;
  if (!seam || !text) return;
  if (!EnsureScriptShell()) {
    StatusLog(kKeystrokeGeneratorError);
    StatusLog(kSelectOtherHandler);
    return;
  }
  // Device text goes to the shell, which types while the pipeline lock is held: it gets
  // the record within the record's budget.
  std::string bounded = text;
  if (FitScriptShellBudget(bounded)) StatusLog(kRecordOverBudget);
  // A call the shell rejects has no report of its own: the record is simply not typed.
  if (seam->ScriptShellSendKeys(bounded.c_str()) == KeyboardSeam::ShellSend::kConversionFailed)
    StatusLog(kAnsiToWideFailed);
}

void DirectInsertKeys(const char* text) {
  KeyboardSeam* seam = g_seam;
  if (!seam || !text) return;
  seam->LoadDefaultLayout();
  std::vector<KeyEvent> events;
  for (const char* p = text; *p; ++p) {
    const unsigned char ch = static_cast<unsigned char>(*p);
    const int scan = seam->LayoutKeyScan(ch);
    if (scan == -1 || (scan & 0xFF) == 0xFF) {
      const unsigned unit = seam->WideOf(ch);
      events.push_back({0, unit, false, true});
      events.push_back({0, unit, true, true});
      continue;
    }
    const int vk = scan & 0xFF;
    const unsigned code = seam->LayoutScanCode(vk);
    // Only a plain Shift state is pressed: this handler never holds Ctrl or Alt.
    const bool shift = (scan >> 8 & 0xFF) == kShiftBit;
    const unsigned shift_code = shift ? seam->LayoutScanCode(kVkLShift) : 0;
    if (shift) events.push_back({kVkLShift, shift_code, false, false});
    events.push_back({vk, code, false, false});
    events.push_back({vk, code, true, false});
    if (shift) events.push_back({kVkLShift, shift_code, true, false});
  }
  if (!events.empty()) seam->SendBatch(events);
  seam->UnloadDefaultLayout();
}

void SendKeystrokes(int slot, const char* text) {
  KeyboardSeam* seam = g_seam;
  if (!seam || !text) return;
  if (seam->OwnWindowActive()) {
    StatusLog(kOwnWindowActive);
    return;
  }
  const bool capture = capture_off == 0;
  if (capture && g_capture_pause) g_capture_pause();

  const int handler = g_program_settings.keyb_handler;
  // The script shell applies its own key state; the other handlers type through ours.
  const bool own_key_state = handler != kKeybHandlerScriptShell;
  // A modifier still down (held by the user, or left by another program) would change
  // every key typed: it is let go first.
  if (own_key_state && g_program_settings.check_keys == 1) {
    for (int vk : kModifierKeys)
      if (seam->KeyIsDown(vk)) seam->KeyUp(vk, seam->ScanCode(vk));
  }
  bool caps_was_on = false;
  if (own_key_state && g_program_settings.check_caps == 1 && seam->CapsLockOn()) {
    PressAndRelease(*seam, kVkCapital);
    caps_was_on = true;
  }
  try {
    if (handler == kKeybHandlerScriptShell)
      WScriptSendKeys(text);
    else if (handler == kKeybHandlerDirect)
      DirectInsertKeys(text);
    else if (strchr(text, '{'))
      ParseAndSendKeys(slot, text);
    else
      SendPlainKeys(slot, text);
  } catch (...) {
    ReportCaught("SendKeystrokes");
  }
  if (caps_was_on) PressAndRelease(*seam, kVkCapital);
  if (capture && g_capture_resume) g_capture_resume();
}

int KeyboardHandlerFromChoice(const std::string& choice) {
  std::string upper(choice);
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  if (upper.find("DIRECT") != std::string::npos) return kKeybHandlerDirect;
  if (upper.find("WSCRIPT") != std::string::npos) return kKeybHandlerScriptShell;
  return 0;
}

int KeyboardChoiceOfHandler(int handler) {
  for (int i = 0; i < static_cast<int>(sizeof kKeyboardHandlerChoices / sizeof *kKeyboardHandlerChoices); ++i)
    if (KeyboardHandlerFromChoice(kKeyboardHandlerChoices[i]) == handler) return i;
  return KeyboardChoiceOfHandler(0);
}

void SaveKeyboardSettings(const KeyboardChoice& choice, ProgramSettings& settings) {
  settings.keyb_handler = choice.handler;
  settings.in_char_delay = std::clamp(choice.in_char_delay, 0, kMaxInCharDelayMs);
  settings.check_caps = choice.check_caps ? 1 : 0;
  settings.check_keys = choice.check_keys ? 1 : 0;
  SetProgramIntSetting(kSetKeybHandler, settings.keyb_handler);
  SetProgramIntSetting(kSetInCharDelay, settings.in_char_delay);
  SetProgramIntSetting(kSetCheckCaps, settings.check_caps);
  SetProgramIntSetting(kSetCheckKeys, settings.check_keys);
}

// ------------------------------------------------------------ the channel

namespace {

std::mutex g_delivery_lock;
KeystrokeDelivery g_delivery;

class ToKeystrokes final : public Channel {
 public:
  void Deliver(const DeliveredRecord& record) override {
    if (record.read_mode == 1 || record.read_mode == 2) return;
    std::lock_guard<std::mutex> lock(g_delivery_lock);
    if (g_delivery) g_delivery(record.slot, record.text, record.length);
  }
};
ToKeystrokes g_channel;

}  // namespace

Channel& KeystrokeChannel() { return g_channel; }

void SetKeystrokeDelivery(KeystrokeDelivery delivery) {
  std::lock_guard<std::mutex> lock(g_delivery_lock);
  g_delivery = std::move(delivery);
}

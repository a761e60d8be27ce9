// keysbench: the Windows side of bench/keys_bench.sh. The keystroke output typing
// records into the edit control of another program, beside a bare SendInput loop that
// types the same characters, one SendInput call per character.
//
//   keysbench.exe target      a window with a focused edit control; each F24 it gets
//                             raises the number in its title ("Keys Bench <n>")
//   keysbench.exe run <n>     types n characters each way into the target and prints
//                             "name: value unit (baseline ..., ratio ...)" lines
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/wiring.h"
#include "app/wiring_win32.h"
#include "core/app_win32.h"
#include "core/globals.h"
#include "core/workers_win32.h"
#include "outputs/keys_win32.h"
#include "pipeline/dispatch.h"
#include "serial/porttable.h"
#include "store/settings.h"

// The program's start-up is not linked in; the hidden window code it owns still
// refers to these.

namespace {

constexpr const char* kClass = "SmxKeysBench";
constexpr const char* kTitlePrefix = "Keys Bench ";
// A record as a balance sends it, without its line end: letters, digits, signs.
constexpr const char* kRecord = "ST,GS,+  0012.345 kg  Lot A7-b 0001 ok.";

WNDPROC g_edit_proc = nullptr;
int g_sentinels = 0;

LRESULT CALLBACK EditProc(HWND edit, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_KEYDOWN && wp == VK_F24) {
    char title[64];
    snprintf(title, sizeof title, "%s%d", kTitlePrefix, ++g_sentinels);
    SetWindowTextA(GetParent(edit), title);
    return 0;
  }
  return CallWindowProcA(g_edit_proc, edit, msg, wp, lp);
}

LRESULT CALLBACK HolderProc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SETFOCUS) {
    if (HWND edit = FindWindowExA(window, nullptr, "EDIT", nullptr)) SetFocus(edit);
    return 0;
  }
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, msg, wp, lp);
}

int RunTarget() {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = HolderProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kClass;
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, kClass, "Keys Bench 0", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20,
                                40, 500, 300, nullptr, nullptr, wc.hInstance, nullptr);
  HWND edit = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL,
                              0, 0, 480, 260, window, nullptr, wc.hInstance, nullptr);
  SendMessageA(edit, EM_SETLIMITTEXT, 1 << 20, 0);
  g_edit_proc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditProc)));
  SetForegroundWindow(window);
  SetFocus(edit);
  printf("READY\n");
  fflush(stdout);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}

int Sentinels(HWND target) {
  char title[64] = {};
  GetWindowTextA(target, title, sizeof title);
  return atoi(title + strlen(kTitlePrefix));
}

void SendKey(WORD vk, bool up) {
  INPUT in = {};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &in, sizeof in);
}

// Input is processed in order: once the F24 pressed after the text has arrived, every
// key before it has too. False when it did not come within 60 s.
bool WaitForTypedKeys(HWND target, int before) {
  SendKey(VK_F24, false);
  SendKey(VK_F24, true);
  for (int i = 0; i < 60000 && Sentinels(target) <= before; ++i) Sleep(1);
  return Sentinels(target) > before;
}

// The bare loop: one SendInput call per character, Shift around it when its key needs it.
void TypeBare(const std::string& text) {
  for (unsigned char c : text) {
    const SHORT scan = VkKeyScanA(static_cast<char>(c));
    if (scan == -1) continue;
    const WORD vk = LOBYTE(scan);
    const bool shift = (HIBYTE(scan) & 1) != 0;
    INPUT in[4] = {};
    int n = 0;
    auto key = [&](WORD k, bool up) {
      in[n].type = INPUT_KEYBOARD;
      in[n].ki.wVk = k;
      in[n].ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
      ++n;
    };
    if (shift) key(VK_SHIFT, false);
    key(vk, false);
    key(vk, true);
    if (shift) key(VK_SHIFT, true);
    SendInput(static_cast<UINT>(n), in, sizeof(INPUT));
  }
}

// The keystroke output: each record handed to the dispatch as a reader hands it.
void TypeRecords(const std::string& text, size_t record_length) {
  for (size_t at = 0; at < text.size(); at += record_length) {
    char record[256] = {};
    const std::string part = text.substr(at, record_length);
    memcpy(record, part.data(), part.size());
    DispatchBlock(1, record, static_cast<int>(part.size()));
  }
}

// Characters per second into the target's edit control, and whether all arrived.
struct Rate {
  double chars_per_s = 0;
  bool complete = false;
};

template <typename Typist>
Rate Measure(HWND target, HWND edit, const std::string& text, Typist type) {
  SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
  SetForegroundWindow(target);
  Sleep(200);
  const int before = Sentinels(target);
  const auto start = std::chrono::steady_clock::now();
  type(text);
  Rate rate;
  rate.complete = WaitForTypedKeys(target, before);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rate.chars_per_s = static_cast<double>(text.size()) / seconds;
  const LRESULT length = SendMessageA(edit, WM_GETTEXTLENGTH, 0, 0);
  rate.complete = rate.complete && length == static_cast<LRESULT>(text.size());
  if (!rate.complete)
    fprintf(stderr, "keysbench: %ld of %zu characters arrived\n", static_cast<long>(length),
            text.size());
  return rate;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// rounds: each types the text with the bare loop and with the output, in turns (the
// first of the two alternates), so that a slow moment of the machine falls on both.
int RunTypist(long count, int rounds) {
  HWND target = FindWindowA(kClass, nullptr);
  if (!target) {
    printf("keysbench: no target window\n");
    return 2;
  }
  HWND edit = FindWindowExA(target, nullptr, "EDIT", nullptr);
  PortTable[1].active = 1;
  read_mode_global = 0;
  g_program_settings.in_char_delay = 0;
  WireRecordRoad();
  WireKeystrokes();
  if (!StartKeystrokeThread()) {
    printf("keysbench: the keystroke channel did not start\n");
    return 2;
  }
  // Wine's display driver sets the lock keys when it starts in a process: before the
  // first key, not in the middle of a run.
  DestroyWindow(CreateWindowExA(0, "STATIC", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr));
  std::string text;
  const size_t record_length = strlen(kRecord);
  while (static_cast<long>(text.size()) < count) text += kRecord;
  text.resize(static_cast<size_t>(count));

  std::vector<double> outputs, bares, ratios;
  bool complete = true;
  for (int round = 0; round < rounds; ++round) {
    Rate bare, output;
    auto type_output = [&](const std::string& t) { TypeRecords(t, record_length); };
    if (round % 2 == 0) {
      bare = Measure(target, edit, text, TypeBare);
      output = Measure(target, edit, text, type_output);
    } else {
      output = Measure(target, edit, text, type_output);
      bare = Measure(target, edit, text, TypeBare);
    }
    complete = complete && bare.complete && output.complete;
    const double ratio = bare.chars_per_s > 0 ? output.chars_per_s / bare.chars_per_s : 0.0;
    printf("keystrokes_round_%d: %.0f chars/s (baseline %.0f chars/s, ratio %.2f)\n", round + 1,
           output.chars_per_s, bare.chars_per_s, ratio);
    fflush(stdout);
    outputs.push_back(output.chars_per_s);
    bares.push_back(bare.chars_per_s);
    ratios.push_back(ratio);
  }
  printf("keystrokes_chars_per_s: %.0f chars/s (baseline %.0f chars/s, ratio %.2f; medians of %d rounds)\n",
         Median(outputs), Median(bares), Median(ratios), rounds);
  printf("keystrokes_complete: %s (%ld characters per round and typist)\n", complete ? "yes" : "no", count);
  fflush(stdout);
  ReleaseKeystrokeChannel();
  exit_flag = 1;
  if (g_objects.key_rts_event) SetEvent(g_objects.key_rts_event);
  return complete ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "target") == 0) return RunTarget();
  if (argc >= 3 && strcmp(argv[1], "run") == 0) return RunTypist(atol(argv[2]), argc >= 4 ? std::max(1, atoi(argv[3])) : 1);
  printf("usage: keysbench target | run <characters> [rounds]\n");
  return 2;
}

// Keys of captured keyboard devices into records: per device, cut by terminator or quiet
// time, queued until taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kbdcapture/keyframing.h"

namespace {

constexpr uintptr_t kScannerA = 0x1000, kScannerB = 0x2000, kUserKeyboard = 0x3000;
constexpr unsigned kShift = 0x10, kControl = 0x11, kCapsLock = 0x14, kReturn = 0x0D, kLShift = 0xA0;

// A US layout, as the system's translation gives it for a device's key state.
int UsLayout(unsigned vk, unsigned, const unsigned char state[256]) {
  const bool shift = (state[kShift] & 0x80) != 0;
  const bool caps = (state[kCapsLock] & 0x01) != 0;
  if (vk >= 'A' && vk <= 'Z') return (shift != caps) ? static_cast<int>(vk) : static_cast<int>(vk) + 32;
  if (vk >= '0' && vk <= '9') return shift ? ")!@#$%^&*("[vk - '0'] : static_cast<int>(vk);
  if (vk == kReturn) return (state[kControl] & 0x80) ? '\n' : '\r';
  return -1;  // modifiers and the like
}

// The key-down and key-up of each character of text on device (Shift for capitals).
std::vector<CapturedKey> Typed(uintptr_t device, const std::string& text) {
  std::vector<CapturedKey> keys;
  for (char c : text) {
    unsigned vk = static_cast<unsigned char>(c);
    bool shifted = false;
    if (c >= 'a' && c <= 'z') vk = static_cast<unsigned>(c - 32);
    else if (c >= 'A' && c <= 'Z') shifted = true;
    else if (c == '\r') vk = kReturn;
    if (shifted) keys.push_back({device, kLShift, 0, true});
    keys.push_back({device, vk, 0, true});
    keys.push_back({device, vk, 0, false});
    if (shifted) keys.push_back({device, kLShift, 0, false});
  }
  return keys;
}

std::vector<std::string> TakeAll(KeyFraming& framing, int slot) {
  std::vector<std::string> records;
  std::string r;
  while (framing.TakeRecord(slot, r)) records.push_back(r);
  return records;
}

}  // namespace

TEST(KeyFraming, TheTerminatorEndsTheRecordAtTheKeyThatCompletesIt) {
  struct Case {
    std::string terminator, typed;
    std::vector<std::string> records;
    std::string left;  // still in the device's keys
  } cases[] = {
      {"\r", "12345\r", {"12345\r"}, ""},
      {"\r", "12\r34\r5", {"12\r", "34\r"}, "5"},
      // Longer than one byte: found once its last byte is typed.
      {"XY", "1X2XY3", {"1X2XY"}, "3"},
      {"", "abc", {}, "abc"},  // quiet time only
  };
  for (const Case& c : cases) {
    KeyFraming framing(UsLayout);
    framing.Add(kScannerA, 257, c.terminator, 500);
    for (const CapturedKey& k : Typed(kScannerA, c.typed)) framing.OnKey(k);
    EXPECT_EQ(TakeAll(framing, 257), c.records) << c.typed;
    framing.OnQuiet(257);
    EXPECT_EQ(TakeAll(framing, 257), c.left.empty() ? std::vector<std::string>{}
                                                     : std::vector<std::string>{c.left})
        << c.typed;
  }
}

TEST(KeyFraming, EachKeyBelongsToTheDeviceThatTypedIt) {
  KeyFraming framing(UsLayout);
  framing.Add(kScannerA, 257, "\r", 0);
  framing.Add(kScannerB, 258, "\r", 0);
  const std::vector<CapturedKey> a = Typed(kScannerA, "12\r"), b = Typed(kScannerB, "Ab\r");
  // Interleaved key by key, within any burst time.
  std::vector<CapturedKey> mixed;
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    if (i < a.size()) mixed.push_back(a[i]);
    if (i < b.size()) mixed.push_back(b[i]);
  }
  // The user's own keyboard types meanwhile, holding Shift: not captured, and its Shift
  // is not the scanners'.
  mixed.insert(mixed.begin() + 3, CapturedKey{kUserKeyboard, kShift, 0, true});
  int taken = 0, passed = 0;
  for (const CapturedKey& k : mixed) {
    const KeyOutcome o = framing.OnKey(k);
    if (o.fate == KeyFate::kTaken) ++taken;
    if (o.fate == KeyFate::kNotCaptured) ++passed;
  }
  EXPECT_EQ(passed, 1);
  EXPECT_EQ(taken, static_cast<int>(a.size() + b.size()));
  EXPECT_EQ(TakeAll(framing, 257), std::vector<std::string>{"12\r"});
  EXPECT_EQ(TakeAll(framing, 258), std::vector<std::string>{"Ab\r"});
}

TEST(KeyFraming, ShiftAndCapsLockAreEachDevicesOwn) {
  KeyFraming framing(UsLayout);
  framing.Add(kScannerA, 257, "\r", 0);
  framing.Add(kScannerB, 258, "\r", 0);
  framing.OnKey({kScannerA, kShift, 0, true});  // A holds Shift
  framing.OnKey({kScannerB, kCapsLock, 0, true});  // B switches Caps Lock on
  framing.OnKey({kScannerB, kCapsLock, 0, false});
  for (const CapturedKey& k : Typed(kScannerB, "a1\r")) framing.OnKey(k);
  framing.OnKey({kScannerA, '1', 0, true});
  framing.OnKey({kScannerA, kShift, 0, false});
  framing.OnKey({kScannerA, '1', 0, true});
  framing.OnKey({kScannerA, kReturn, 0, true});
  EXPECT_EQ(TakeAll(framing, 258), std::vector<std::string>{"A1\r"}) << "Caps Lock, not A's Shift";
  EXPECT_EQ(TakeAll(framing, 257), std::vector<std::string>{"!1\r"});
}

TEST(KeyFraming, FinishedRecordsWaitInOrderUntilTaken) {
  KeyFraming framing(UsLayout);
  framing.Add(kScannerA, 257, "\r", 500);
  KeyOutcome last;
  for (const CapturedKey& k : Typed(kScannerA, "1\r2\r")) {
    const KeyOutcome o = framing.OnKey(k);
    if (o.completed) last = o;
  }
  EXPECT_TRUE(last.completed);
  EXPECT_EQ(last.slot, 257);
  // Both are there, one after the other, not run together.
  EXPECT_EQ(TakeAll(framing, 257), (std::vector<std::string>{"1\r", "2\r"}));
  EXPECT_FALSE(framing.OnQuiet(257)) << "nothing typed since";
}

TEST(KeyFraming, KeysThatAreNotCaptured) {
  KeyFraming framing(UsLayout);
  framing.Add(kScannerA, 257, "\r", 0);
  EXPECT_EQ(framing.OnKey({kUserKeyboard, 'A', 0, true}).fate, KeyFate::kNotCaptured);
  EXPECT_EQ(framing.OnKey({kScannerA, 255, 0, true}).fate, KeyFate::kIgnored);
  EXPECT_TRUE(framing.Remove(kScannerA));
  EXPECT_EQ(framing.OnKey({kScannerA, 'A', 0, true}).fate, KeyFate::kNotCaptured)
      << "released: the device is a keyboard again";
  EXPECT_FALSE(framing.Remove(kScannerA));
  EXPECT_FALSE(framing.OnQuiet(257)) << "nothing left of it";
}

TEST(KeyFraming, AnEndlessRecordIsCutAtItsLongestLength) {
  KeyFraming framing(UsLayout);
  framing.Add(kScannerA, 257, "\r", 0);
  for (const CapturedKey& k : Typed(kScannerA, std::string(kCapturedTextMax + 3, '7'))) framing.OnKey(k);
  std::vector<std::string> records = TakeAll(framing, 257);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].size(), kCapturedTextMax);
  framing.OnQuiet(257);
  EXPECT_EQ(TakeAll(framing, 257), std::vector<std::string>{"777"});
}

// Keyboard-interface devices (scanners, card readers) turned into records: the keys of
// each captured device, told apart by the device that produced them, become text; the
// slot's terminator or quiet time cuts it into records, which wait in the device's own
// queue until the dispatch takes them. Portable: the platform hands in key events and a
// translation from key to character.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

constexpr size_t kCapturedTextMax = 2047;  // a record's bytes, as for a COM port
constexpr unsigned kHighestCapturedKey = 254;

struct CapturedKey {
  uintptr_t device = 0;  // the raw-input handle of the keyboard that produced it
  unsigned vk = 0;       // virtual-key code
  unsigned scan = 0;     // scan code (0 when the source does not tell it)
  bool down = false;     // key-down (a repeat too) or key-up
};

// What became of a key.
enum class KeyFate {
  kNotCaptured,  // no captured device produced it: the focused application gets it
  kIgnored,      // a code above 254: never captured
  kTaken,        // a captured device's key: withheld from the focused application
};

struct KeyOutcome {
  KeyFate fate = KeyFate::kNotCaptured;
  int slot = 0;              // the captured device's slot when taken
  bool completed = false;    // a record of that slot was finished by this key
};

class KeyFraming {
 public:
  // The character of vk with this device's keyboard state (the 256 key states, as the
  // platform's key translation reads them); -1 when the key has none.
  using Translate = std::function<int(unsigned vk, unsigned scan, const unsigned char state[256])>;
  explicit KeyFraming(Translate translate) : translate_(std::move(translate)) {}

  // Starts framing device's keys for slot: terminator (bytes, empty for quiet time only)
  // and quiet time (ms; 0 for none). A device already framed keeps its state.
  void Add(uintptr_t device, int slot, const std::string& terminator, int quiet_ms);
  // Stops it; what it had not finished is dropped. False when it was not framed.
  bool Remove(uintptr_t device);

  KeyOutcome OnKey(const CapturedKey& key);
  // The slot's device was quiet for its quiet time: the keys it holds become a record.
  // True when a record was finished.
  bool OnQuiet(int slot);
  // Takes the oldest finished record of slot; false when none waits.
  bool TakeRecord(int slot, std::string& record);

 private:
  struct Device {
    int slot = 0;
    std::string terminator;
    int quiet_ms = 0;
    std::string keys;                  // typed since the last finished record
    std::deque<std::string> finished;  // records not yet dispatched, oldest first
    unsigned char state[256] = {};     // this device's own Shift, Ctrl, Caps Lock
  };
  static void TrackModifiers(Device& d, const CapturedKey& key);
  static void Finish(Device& d);
  Device* BySlot(int slot);

  Translate translate_;
  mutable std::mutex mutex_;
  std::map<uintptr_t, Device> devices_;
};

// Ports whose device went away while the user had them open. USB-serial adapters come
// and go, and users expect such a port back when the adapter is plugged in again; a
// port the user closed (its port-open row is gone) stays closed. Portable: the Win32
// side supplies the checks and the open, and calls Retry on a timer and on every
// device arrival (Windows announces a returning adapter; Wine does not for a virtual
// port, hence the timer). Main thread only.
#pragma once
#include <functional>
#include <string>
#include <vector>

class PortReconnector {
 public:
  // Whether the user had the slot open; unknown while the database cannot be read.
  enum class Remembered { kNo, kYes, kUnknown };
  struct Hooks {
    std::function<Remembered(int slot)> remembered;  // the slot's port-open row is there
    std::function<bool(int slot)> active;          // the slot is open again already
    std::function<bool(int slot)> device_present;  // the device can be opened now
    std::function<bool(int slot)> open;            // opens the slot as the user would
    std::function<void(const std::string& line)> status;
  };
  explicit PortReconnector(Hooks hooks) : hooks_(std::move(hooks)) {}

  // The slot's device went away under an open port. When the user had it open (or the
  // database cannot tell now), the slot waits for the device and the user is told so;
  // true then.
  bool DeviceLost(int slot);
  // Looks at every waiting slot once: a slot the user closed or opened meanwhile stops
  // waiting; one whose device is back is opened. A slot the database cannot tell about
  // now waits on, without a word. True while some slot still waits. A call made while
  // one runs (an open pumps messages, a timer comes) does nothing.
  bool Retry();
  bool Waiting(int slot) const;
  bool AnyWaiting() const { return !waiting_.empty(); }

 private:
  Hooks hooks_;
  std::vector<int> waiting_;
  bool retrying_ = false;
};

// The texts of the status lines.
std::string PortLostText(int slot);
std::string PortBackText(int slot);

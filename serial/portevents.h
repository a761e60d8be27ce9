// What the serial engine tells the rest of the program about a port's life, as
// hooks the other subsystems install once at start (before any port opens): the
// terminal's port pages, the DDE topics and the device commands. Portable.
#pragma once
#include <functional>
#include <string>

// The port's check box in the terminal window: open or closed.
using PortViewHook = std::function<void(int slot, bool open)>;
void SetPortViewHook(PortViewHook hook);
void MarkPortInView(int slot, bool open);

// The port's state (PortLifeOf) may have changed: it opened or closed, its device went
// away, or the wait for it ended. Any thread; the hook must not wait for the main thread.
// Every change of the port's check box (MarkPortInView) is one too.
using PortStateHook = std::function<void(int slot)>;
void SetPortStateHook(PortStateHook hook);
void NotifyPortStateChanged(int slot);

// PortOpen succeeded (on the opener's thread): the DDE topic, the refreshed port
// list view and the slot's commands.
using PortOpenedHook = std::function<void(int slot)>;
void SetPortOpenedHook(PortOpenedHook hook);
void NotifyPortOpened(int slot);

// PortOpen gave up on the slot (the reader's report was already shown): the tray's
// balloon of the attempt is cleared.
using PortOpenFailedHook = std::function<void(int slot)>;
void SetPortOpenFailedHook(PortOpenFailedHook hook);
void NotifyPortOpenFailed(int slot);

// PortClose is stopping the slot: its commands stop.
using PortClosingHook = std::function<void(int slot)>;
void SetPortClosingHook(PortClosingHook hook);
void NotifyPortClosing(int slot);

// The reader ended by itself (device gone, read error, flood), not through
// PortClose: the slot's commands must be unloaded like at a close. Called on the
// reader's thread, after the slot's active flag dropped.
using PortEndedHook = std::function<void(int slot)>;
void SetPortEndedHook(PortEndedHook hook);
void NotifyPortEnded(int slot);

// The port list was rebuilt after a detection or a device change: the filters are
// reloaded and the port pages refreshed.
using PortListChangedHook = std::function<void()>;
void SetPortListChangedHook(PortListChangedHook hook);
void NotifyPortListChanged();

// Work that belongs to the main thread (it registers hotkeys, DDE topics, windows),
// asked for from another thread: the runner installed at start hands it over and waits
// at most timeout_ms. True when the runner took it (result: the work's answer, or false
// after the wait ran out); false on the main thread itself or without a runner, and the
// caller then does the work.
using UiThreadRunner =
    std::function<bool(std::function<bool()> work, unsigned timeout_ms, bool& result)>;
void SetUiThreadRunner(UiThreadRunner runner);
bool RunOnUiThread(std::function<bool()> work, unsigned timeout_ms, bool& result);

// What a reader hands on: the pipeline is a floor above, so app/ installs it here before
// any port opens. Every member runs on the reader's thread; an empty one does nothing.
struct ReaderHooks {
  // The port is open and about to be read: settings edited since the last open apply.
  std::function<void(int slot)> connected;
  // One framed record, length bytes; the bytes are the reader's own again on return.
  std::function<void(int slot, const char* text, int length)> record;
  // Around the records of one read.
  std::function<void()> burst_begin;
  std::function<void()> burst_end;
  // The reader is about to wait for input (nothing is left to read), or ends.
  std::function<void()> idle;
  // The reader thread is ending: what it held for its records is let go.
  std::function<void()> ending;
};
void SetReaderHooks(ReaderHooks hooks);
const ReaderHooks& CurrentReaderHooks();

// What a write sends: the placeholders of its text ({CR}, {DATE}, ...) expanded for the
// slot, and the zero tokens ({0}, {NUL}) turned into zero bytes. The expansion belongs
// to the pipeline, a floor above: app/ installs it. Without it, texts go out as written.
struct WriteTextHooks {
  std::function<std::string(int slot, const std::string& text)> expand;
  std::function<std::string(const std::string& text)> zero_tokens_to_bytes;
};
void SetWriteTextHooks(WriteTextHooks hooks);
const WriteTextHooks& CurrentWriteTextHooks();

// The program is ending: every wait of the engine gives up.
bool ShuttingDown();

/*
 * Stores one installed callback per port event, plus the reader hooks, the write-text hooks and
 * the main-thread runner, in file-scope variables. Each Set function replaces what is stored, and
 * each Notify function calls the hook only when one is installed, so events raised before
 * installation do nothing.
 */
#include "serial/portevents.h"

#include <utility>

#include "core/globals.h"

namespace {
PortViewHook g_view;
PortStateHook g_state;
PortOpenedHook g_opened;
PortClosingHook g_closing;
PortEndedHook g_ended;
PortOpenFailedHook g_open_failed;
PortListChangedHook g_list_changed;
UiThreadRunner g_ui_runner;
ReaderHooks g_reader;
WriteTextHooks g_write_text;
}  // namespace

void SetReaderHooks(ReaderHooks hooks) { g_reader = std::move(hooks); }
const ReaderHooks& CurrentReaderHooks() { return g_reader; }

void SetWriteTextHooks(WriteTextHooks hooks) { g_write_text = std::move(hooks); }
const WriteTextHooks& CurrentWriteTextHooks() { return g_write_text; }

void SetPortViewHook(PortViewHook hook) { g_view = std::move(hook); }
// The state hook fires here as well, so a state listener sees every check-box change even when no
// view hook is set.
void MarkPortInView(int slot, bool open) {
  if (g_view) g_view(slot, open);
  NotifyPortStateChanged(slot);
}

void SetPortStateHook(PortStateHook hook) { g_state = std::move(hook); }
void NotifyPortStateChanged(int slot) {
  if (g_state) g_state(slot);
}

void SetPortOpenedHook(PortOpenedHook hook) { g_opened = std::move(hook); }
void NotifyPortOpened(int slot) {
  if (g_opened) g_opened(slot);
}

void SetPortClosingHook(PortClosingHook hook) { g_closing = std::move(hook); }
void NotifyPortClosing(int slot) {
  if (g_closing) g_closing(slot);
}

void SetPortOpenFailedHook(PortOpenFailedHook hook) { g_open_failed = std::move(hook); }
void NotifyPortOpenFailed(int slot) {
  if (g_open_failed) g_open_failed(slot);
}

void SetPortEndedHook(PortEndedHook hook) { g_ended = std::move(hook); }
void NotifyPortEnded(int slot) {
  if (g_ended) g_ended(slot);
}

void SetPortListChangedHook(PortListChangedHook hook) { g_list_changed = std::move(hook); }
void NotifyPortListChanged() {
  if (g_list_changed) g_list_changed();
}

void SetUiThreadRunner(UiThreadRunner runner) { g_ui_runner = std::move(runner); }
bool RunOnUiThread(std::function<bool()> work, unsigned timeout_ms, bool& result) {
  // Without a runner this returns false and leaves result as it was, so the caller does the work
  // on its own thread.
  return g_ui_runner && g_ui_runner(std::move(work), timeout_ms, result);
}

// Either flag being nonzero counts as shutting down.
bool ShuttingDown() { return exit_flag.load() != 0 || closing.load() != 0; }

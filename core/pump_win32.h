// Message pumps nested inside an operation: a wait that keeps its thread's windows
// alive (a port opening, a session ending, a write waiting for its turn, a DDE wait).
//
// What such a pump dispatches runs in the middle of the operation that waits. Two things
// must not happen there: the program's exit (it would close what the operation still
// uses, and the operation's own pump would swallow the WM_QUIT that ends the main loop),
// and losing a WM_QUIT. So an exit asked for inside a pump is deferred until the
// outermost pump of the thread ends, and a WM_QUIT a pump meets ends that pump and is
// posted again when the outermost one ends.
#pragma once
#include <windows.h>

#include <functional>

// Marks the calling thread as inside a nested pump while it lives.
class NestedPump {
 public:
  NestedPump();
  ~NestedPump();
  NestedPump(const NestedPump&) = delete;
  NestedPump& operator=(const NestedPump&) = delete;
};

// For the exit: true when the calling thread is inside a nested pump, and the exit is
// then asked for again (the hook of SetDeferredExitHook) once the outermost pump ends.
bool DeferExitWhileNested();
// How a deferred exit is asked for again (app/ posts the exit command to the main window).
void SetDeferredExitHook(std::function<void()> hook);

// A system modal loop the program entered (a menu): counted as a nested pump.
void EnterModalLoop();
void LeaveModalLoop();

// Dispatches the calling thread's pending messages. A WM_QUIT ends it, kept for the
// outermost pump's end.
void PumpThreadMessages();
// Waits for h at most timeout_ms, dispatching the caller's messages meanwhile.
DWORD WaitPumping(HANDLE h, DWORD timeout_ms);
// Waits ms, dispatching the caller's messages meanwhile.
void SleepPumping(DWORD ms);

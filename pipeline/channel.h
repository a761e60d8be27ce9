// Where delivered records go. Every output (keystrokes, log file, DDE, the automation
// link, and the next ones) is a channel; app/ registers them at start, and each gets
// every delivered record in the order registered. The dispatch calls them on the thread
// that delivers the record (a reader or the keyboard capture) with the pipeline lock
// held: a channel must never wait for the main thread.
#pragma once

// One delivered record, filtered and zero-terminated.
struct DeliveredRecord {
  int slot = 0;
  const char* text = "";
  int length = 0;
  int read_mode = 0;  // ST_READ_MODE_GLOBAL: 0 keystrokes, 1 log file, 2 DDE, 5 ODBC
};

class Channel {
 public:
  virtual ~Channel() = default;
  // A record that passed the duplicate test, before its filters ran.
  virtual void Raw(int slot, const char* text) {
    (void)slot;
    (void)text;
  }
  virtual void Deliver(const DeliveredRecord& record) = 0;
  // The records of one read of a port are delivered between these two calls, on the
  // port's reader thread: a channel may keep what it opened for the first of them.
  virtual void BurstBegin() {}
  virtual void BurstEnd() {}
  // The reader is about to wait for input, or ends: what a channel kept open from one
  // read to the next of a busy port is let go.
  virtual void Idle() {}
};

// Adds a channel behind those registered before; the caller keeps it alive for the
// life of the process. A channel registered twice is kept once.
void RegisterChannel(Channel* channel);

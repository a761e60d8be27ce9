// Cuts a COM port's byte stream into records: at the slot's terminator, after a
// quiet time, or by force when a frame fills up. Portable: the reader thread feeds
// it between overlapped reads and it hands each record to the dispatch.
#pragma once
#include <functional>

constexpr int kTerminatorBytesSize = 60;  // Port::terminator_bytes
constexpr int kMaxTerminatorLength = 3;
constexpr int kReadBufferSize = 8192;
constexpr int kFrameBufferSize = 8224;
// Unterminated text this long is delivered as it is.
constexpr int kFrameLimit = 1024;
// Held plus queued bytes at the start of a read pass from which the pass is a forced
// flush ("Forced Data Logging!").
constexpr int kBacklogLimit = kFrameLimit + 1;
// Forced flushes in consecutive passes that end the reader.
constexpr int kForcedDeliveryLimit = 3;
// The comm-event wait when the slot's readtimeout is 0.
constexpr int kShortWaitMs = 5;

constexpr const char* kNulToken = "{NUL}";

// Parses a terminator in bracket notation ("{13}{10}    'CR+LF", "TIMEOUT     '",
// "#") into bytes, a zero-terminated buffer of kTerminatorBytesSize. Everything
// from the first apostrophe on is a comment; "TIMEOUT" gives an empty terminator
// (quiet-time framing); at most three bytes are kept. A malformed text ("{13",
// "{CR}") shows "Error parsing terminator characters for <port_label>" and leaves
// the terminator empty. Returns the number of terminator bytes.
int SET_ASCII_FROM_BRACKETS(const char* terminator, char* bytes, const char* port_label);

// Receives one record: text[length] is a zero the callee may overwrite, and the
// text stays valid only during the call. The reader binds it to its reader hook
// (serial/portevents.h), which app/ wires to the dispatch.
using RecordHandoff = std::function<void(char* text, int length)>;

enum class FeedResult {
  kGoOn,
  kStop,  // third forced flush in consecutive passes: the line floods us, end the reader
};

// One per reader thread, on its stack; not shared between threads. Publishes its
// held byte count in PortTable[slot].pending_length.
class RecordFramer {
 public:
  // terminator_bytes: the slot's parsed terminator (empty: quiet-time framing).
  // readtimeout: the slot's quiet time in ms; 0 with a terminator means a partial
  // record waits for its terminator however long the line is quiet.
  RecordFramer(int slot, const char* terminator_bytes, int readtimeout, RecordHandoff handoff);

  // The start of a read pass, with the driver's input queue count: when the held
  // bytes and the queue reach kBacklogLimit the pass is a forced flush (logged; the
  // read that follows fills the frame and delivers it), any other pass restarts the
  // count. kStop at the third forced flush in consecutive passes. A slow device with
  // a wrong terminator thus keeps delivering in frames; only a sustained flood ends
  // the reader. A pass after which a record ended at its terminator is never forced:
  // a fast device with the right terminator is a busy line, and its backlog is read.
  FeedResult BeginPass(long queued);

  // How many bytes the reader may read now: the room left before the frame is full,
  // at least 1 while running and 0 once stopped. Feed takes longer reads too, in
  // frames.
  int ReadAllowance() const;

  // Takes the bytes of one read in arrival order: NUL becomes "{NUL}", every
  // terminator ends a record, and a frame that reaches kFrameLimit without one is
  // delivered as it is. kStop only once stopped.
  FeedResult Feed(const char* bytes, int count);

  // The line has been quiet for WaitTimeMs() with an empty driver queue: delivers
  // the partial record under quiet-time framing or when readtimeout is above 0.
  // True when a record was delivered.
  bool QuietTimeElapsed();

  // How long the reader waits for a comm event before calling QuietTimeElapsed.
  int WaitTimeMs() const { return readtimeout_ > 0 ? readtimeout_ : kShortWaitMs; }
  // Whether QuietTimeElapsed would deliver now: something is held and the framing
  // ends records on a quiet line. Otherwise the reader need not wake for it.
  bool QuietTimeCounts() const {
    return !stopped_ && length_ > 0 && (!TerminatorFraming() || readtimeout_ > 0);
  }
  bool TerminatorFraming() const { return terminator_length_ > 0; }
  int pending_length() const { return length_; }
  // Records handed off since the framer was made.
  long long delivered() const { return delivered_; }
  bool stopped() const { return stopped_; }

  // Drops what is held, publishes 0 and forgets past forced flushes; at connect
  // and when the reader ends.
  void Clear();

 private:
  void Deliver();
  void Publish();

  int slot_;
  char terminator_[kMaxTerminatorLength + 1] = {};
  int terminator_length_ = 0;
  int readtimeout_;
  RecordHandoff handoff_;
  char frame_[kFrameBufferSize] = {};
  int length_ = 0;
  // Received bytes at the end of the frame since the last NUL token: a terminator
  // may only match received bytes, never the text that stands for a NUL.
  int raw_run_ = 0;
  int forced_passes_ = 0;  // consecutive passes that were forced flushes
  bool framed_since_pass_ = false;  // a record ended at its terminator since the last pass
  bool stopped_ = false;
  long long delivered_ = 0;
};

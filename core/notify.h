// The one road for everything the user is told: status-log lines, message boxes,
// tray balloons and error-list entries. Portable; the desktop plugs a sink in,
// tests plug a recorder in, and SERIMUX_TRACE mirrors every event to a file.
#pragma once
#include <string>

// Message-box styles and answers, numerically the same as Win32's MB_* / ID*.
enum : unsigned {
  kBoxOk = 0x0,
  kBoxOkCancel = 0x1,
  kBoxAbortRetryIgnore = 0x2,
  kBoxYesNoCancel = 0x3,
  kBoxYesNo = 0x4,
  kBoxRetryCancel = 0x5,
  kBoxIconError = 0x10,
  kBoxIconQuestion = 0x20,
  kBoxIconWarning = 0x30,
  kBoxIconInfo = 0x40,
  kBoxDefButton2 = 0x100,
  kBoxDefButton3 = 0x200,
  kBoxSystemModal = 0x1000,
};
enum : int { kIdOk = 1, kIdCancel = 2, kIdAbort = 3, kIdRetry = 4, kIdIgnore = 5, kIdYes = 6, kIdNo = 7 };

enum class BalloonIcon { None, Info, Warning, Error };

// What the desktop does with a notification. Every method may be called from any thread.
class NotifySink {
 public:
  virtual ~NotifySink() = default;
  virtual void StatusLine(const std::string& text) = 0;
  virtual int Box(const std::string& caption, const std::string& text, unsigned style) = 0;
  virtual void Balloon(const std::string& title, const std::string& text, unsigned timeout_ms,
                       BalloonIcon icon) = 0;
};

// nullptr: nothing is shown (the trace is still written, boxes get their default answer).
void SetNotifySink(NotifySink* sink);
NotifySink* GetNotifySink();

// Unattended: no box is shown; each is traced and answered with its default button.
void SetUnattended(bool on);
bool IsUnattended();

// Appends one line per event to path; false when the file cannot be opened.
bool OpenTrace(const std::string& path);
void CloseTrace();

// Reads SERIMUX_UNATTENDED and SERIMUX_TRACE.
void ConfigureNotifyFromEnvironment();

// The answer a box gets when nobody is there to click: its default button.
int DefaultBoxAnswer(unsigned style);

void StatusLog(const char* text);
int ShowBox(const char* caption, const char* text, unsigned style);
void ShowBalloon(const char* title, const char* text, unsigned timeout_ms, BalloonIcon icon);
// Error-list entries are kept by errors/; this only mirrors them to the trace.
void TraceErrorEntry(const char* source, const char* description);

// Any other trace line ("<kind> <body>"), e.g. for test probes; body is escaped.
void TraceEvent(const char* kind, const std::string& body);

// The trace's line for one event; newlines and backslashes are escaped so that an
// event is always exactly one line ("\n", "\r", "\\").
std::string TraceEscape(const std::string& text);

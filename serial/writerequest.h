// The per-port write request and write lock, and the preparation of the bytes a
// write thread sends. Portable; serial/writer_win32.cpp does the sending.
#pragma once
#include <atomic>
#include <string>

#include "core/portrecord.h"

constexpr int kWriteRequestSize = 2048;  // request buffer: text and a terminating zero
constexpr int kWriteWorkSize = 4096;     // the request after placeholder expansion

// The request that the next write thread of a port sends (Port::write_request).
struct WriteRequest {
  char data[kWriteRequestSize] = {};
  int length = 0;               // meaningful bytes of data, CR LF included
  std::atomic<int> pending{0};  // 1 from the copy until the write returned
};

// Copies length bytes of data into the request, zero-filled, with CR LF behind them
// when appendCrLf is 1. False, and the request untouched, when the bytes would not
// fit with their terminating zero: such a request is refused, never cut or overrun.
bool FillWriteRequest(WriteRequest& request, const char* data, int length, int appendCrLf);
// The status line of a refused request.
std::string WriteRefusedText(int slot, int length, int appendCrLf);

// Expands the placeholders of an outgoing text for a port: the date, time and counter
// tokens, {CR}, {LF}, {TAB}, {ENTER}, {COMPORT} and decimal byte codes; "{0}" and
// "{NUL}" stay for NulTokensToBytes.
std::string ExpandWriteText(int slot, const std::string& text);

// Turns every "{0}" and "{NUL}" (any letter case) into one NUL byte: the only way to
// send a NUL, because a request is text up to its first zero.
std::string NulTokensToBytes(const std::string& text);

// What a write thread sends for a request: the request text (up to its first zero)
// expanded and cut to the work buffer, then its NUL tokens turned into bytes.
struct PreparedWrite {
  std::string display;  // the expanded text, for the status log
  std::string bytes;    // what goes on the wire
};
PreparedWrite PrepareWrite(int slot, const WriteRequest& request);

// "Write to COM%d: %ld bytes written" when written equals the request's length or the
// prepared count, else "Write to COM%d: %lu bytes written, expecting %lu".
std::string WriteResultText(int slot, long written, long prepared, long request_length);

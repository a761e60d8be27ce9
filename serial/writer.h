// Writing to an open COM port. Declared portably for the command, DDE and automation
// code; defined in serial/writer_win32.cpp.
#pragma once
#include <functional>
#include <string>

// The one entry for writing to a port: waits for the port's write lock, copies the
// request and hands it to the port's writer thread; it returns before the write. 1 once
// the request was handed over (the bytes go out after the return; a port that is not
// open drops it); 0 for an index of 356 or more, a request that does not fit (length
// plus CR LF at most 2047 bytes), a lock that stayed held for 10 s, or when the program
// is shutting down. Its box and error-list entries still name it SMX_WriteWaitComData.
int QueueComWrite(int port, const char* data, int length, int appendCrLf);

// One overlapped write without the lock (synchronized commands). The count the
// driver reports written; 0 when the port is not open or the program is ending.
int WriteComData(int port, const char* buffer, int size);
// The same without the "Writing n bytes" status line (paced writes announce once).
int WriteComBytes(int port, const char* buffer, int size, bool announce);

// Takes the port's write lock, pumping the caller's messages while it waits. False
// when the program began shutting down or another write held the lock for 10 s.
bool WaitForWriteLock(int port);

// Sends bytes one at a time, char_delay_ms apart, under the port's write lock: one
// status line before and one after, however many bytes. Stops early when the port
// closes, the program ends or stop() says so. -1 when nothing could start (port not
// open, lock not free in time); else the bytes written.
long WritePaced(int port, const std::string& bytes, int char_delay_ms,
                const std::function<bool()>& stop);

// Sees each request of a write thread start (begin) and end (!begin). Tests use it
// to watch the lock's order and to make a write slow; installed before any write.
using WriteProgressObserver = std::function<void(int port, bool begin)>;
void SetWriteProgressObserver(WriteProgressObserver observer);

// Writing to an open COM port. Declared portably for the command, DDE and automation
// code; defined in serial/writer_win32.cpp.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

// The one entry for writing to a port: waits for the port's write lock, copies the
// request and hands it to the port's writer thread; it returns before the write. Done
// once the request was handed over (the bytes go out after the return; a port that is
// not open drops it); failed for an index of 356 or more, a request that does not fit
// (length plus CR LF at most 2047 bytes), a lock that stayed held for 10 s, or when the
// program is shutting down. Its box and error-list entries still name it
// SMX_WriteWaitComData.
Result QueueComWrite(int port, const char* data, int length, int appendCrLf);

// Takes the port's write lock, pumping the caller's messages while it waits. Failed
// when the program began shutting down or another write held the lock for 10 s.
Result WaitForWriteLock(int port);

// Every write goes out on the port's writer thread, in the order it was queued.

// Queues bytes to go out one at a time, char_delay_ms apart, holding the port's write
// lock from the queueing to the last byte: one status line before and one after,
// however many bytes. The send stops early when the port closes, the program ends or
// stop() says so (stop is called on the writer thread). done gets the bytes written,
// or -1 when the session ended before the send began; it is called exactly once when
// the send was queued. Failed, and done never called, when nothing could be queued: not
// a COM port, the port not open, the lock not free in time, the program ending.
Result QueuePacedWrite(int port, std::string bytes, int char_delay_ms, std::function<bool()> stop,
                     std::function<void(long written)> done);

// Queues bytes that the writer thread sends, without the write lock, once the event go
// is set (a synchronized command releases all its ports with one event); exit_event or
// cancel_event (either may be null) set first drop them. keep holds what owns the
// events for as long as the write waits. Failed when the port has no writer.
Result QueueSynchronizedWrite(int port, std::string bytes, void* go, void* exit_event,
                            void* cancel_event, std::shared_ptr<void> keep);

// Sees each request of a write thread start (begin) and end (!begin). Tests use it
// to watch the lock's order and to make a write slow; installed before any write.
using WriteProgressObserver = std::function<void(int port, bool begin)>;
void SetWriteProgressObserver(WriteProgressObserver observer);

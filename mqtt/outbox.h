// The network output's outbox: records on their way to the broker, in a SQLite file of
// their own beside velmora.db. A record is written here before it is sent and removed
// only when the broker has acknowledged it, so a broker that is away, a network that is
// down or a serimux that was killed loses nothing. Each port's records carry a sequence
// number that goes on across restarts. Thread-safe: the delivering threads append, the
// network thread fetches and removes.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/groupsync.h"

struct sqlite3;
struct sqlite3_stmt;

struct OutboxRecord {
  int64_t id = 0;         // the order of sending
  int slot = 0;           // the port's slot (COM5: 5, KBD1: 257)
  std::string port;       // "COM5", "KBD1"
  int64_t seq = 0;        // per port, from 1, never reused
  int64_t time_ms = 0;    // when it arrived: milliseconds since 1970-01-01 UTC
  int offset_min = 0;     // the local time's offset from UTC then, in minutes
  std::string data;       // the filtered record, any bytes
};

class Outbox {
 public:
  Outbox() = default;
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Opens the file, making it and its tables when missing. A file that is not an outbox
  // (or is damaged) is reported in error and left as it is.
  bool Open(const std::string& path, std::string* error);
  void Close();
  bool IsOpen() const;

  // The most the records may take; 0 means no bound. When an append goes over it, the
  // oldest records are dropped and counted (TakeDropped).
  void SetLimitBytes(int64_t bytes);

  // The records of one read, in one transaction: each gets its port's next sequence
  // number (written back into seq) and its id. On failure nothing is stored.
  bool Append(std::vector<OutboxRecord>* records, std::string* error);
  // The oldest records with an id above after_id, at most max of them, in id order.
  bool Fetch(int64_t after_id, size_t max, std::vector<OutboxRecord>* records, std::string* error);
  // Removes the acknowledged records, in one transaction.
  bool Remove(const std::vector<int64_t>& ids, std::string* error);
  // The records stored; -1 when the outbox is closed or cannot be read.
  int64_t Count();
  // The records dropped for the bound since the last call.
  int64_t TakeDropped();

 private:
  bool Exec(const char* sql, std::string* error);
  bool DropOverLimit(const std::vector<OutboxRecord>& appended, std::string* error);
  bool BytesInUse(int64_t* used, std::string* error);  // the pages holding records, in bytes
  // A caller of Append waiting for the transaction that takes its records.
  struct Waiting {
    std::vector<OutboxRecord>* records = nullptr;
    bool done = false;  // under group_mutex_
    bool ok = false;
    std::string error;
  };
  void CommitGroup(const std::vector<Waiting*>& batch);
  bool AppendLocked(std::vector<OutboxRecord>* records, std::string* error);  // mutex_ held
  void Release();  // closes db_ and its statements; mutex_ held
  bool LoadNumbers(std::string* error);  // mutex_ held
  bool SaveNumbers(std::string* error);  // mutex_ held, in a transaction

  mutable std::mutex mutex_;
  GroupMutex group_mutex_;  // taken before mutex_, never while holding it
  GroupCondition group_cv_;
  std::vector<Waiting*> waiting_;
  bool committing_ = false;
  sqlite3* db_ = nullptr;
  int64_t limit_bytes_ = 0;
  int64_t dropped_ = 0;
  // Prepared once at Open: Append runs for every read of every busy port.
  sqlite3_stmt* save_number_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* fetch_ = nullptr;
  sqlite3_stmt* remove_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
  sqlite3_stmt* bytes_in_use_ = nullptr;  // the pages
  sqlite3_stmt* freelist_ = nullptr;
  int64_t page_size_ = 0;
  int64_t estimate_ = -1;  // at least the bytes in use; -1: not known
  sqlite3_stmt* drop_oldest_ = nullptr;
  // The newest records as appended, ids without a gap: what the sender asks for next is
  // almost always here, and is not read back from the file. Oldest dropped first.
  std::deque<OutboxRecord> fresh_;
  // Each port's last number and the last id given, in memory: an append writes only its
  // rows. The numbers are written into the sequences when records are removed (which may
  // take the rows that hold the highest), and read back at Open as the higher of the
  // sequences and the records. last_id_ outlives a Close: ids are never given again.
  std::map<std::string, int64_t> last_seq_;
  std::set<std::string> unsaved_;  // ports whose last number the sequences lack
  int64_t last_id_ = 0;
  bool id_unsaved_ = false;
};

#include "mqtt/outbox.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace {

// Long enough to outlast a checkpoint or a tool that reads the file for a moment.
constexpr int kBusyTimeoutMs = 5000;
// Deleted rows give their pages back only as whole pages empty, so one estimate of how
// many to drop can fall short; a few more rounds close the gap.
constexpr int kDropRounds = 8;
constexpr size_t kFreshMax = 32768;  // records kept in memory for the sender

constexpr const char* kCreateTables =
    "BEGIN IMMEDIATE;"
    // The ids are the outbox's own (see Outbox::last_id_), never given again: SQLite's
    // would give those of removed newest records again, and AUTOINCREMENT costs a write
    // of its counter in every append. (Files of the first make have AUTOINCREMENT; they
    // work the same.)
    "CREATE TABLE IF NOT EXISTS records(id INTEGER PRIMARY KEY, slot INTEGER,"
    " port TEXT, seq INTEGER, time_ms INTEGER, offset_min INTEGER, data BLOB);"
    // Apart from the records, so a port's numbers go on when all its records are sent;
    // the port "" holds the last id given.
    "CREATE TABLE IF NOT EXISTS sequences(port TEXT PRIMARY KEY, last INTEGER);"
    "COMMIT;";
constexpr const char* kLastIdKey = "";

struct Column {
  const char* name;
  const char* type;
  bool key;
};

constexpr Column kRecordsColumns[] = {{"id", "INTEGER", true},      {"slot", "INTEGER", false},
                                      {"port", "TEXT", false},      {"seq", "INTEGER", false},
                                      {"time_ms", "INTEGER", false}, {"offset_min", "INTEGER", false},
                                      {"data", "BLOB", false}};
constexpr Column kSequencesColumns[] = {{"port", "TEXT", true}, {"last", "INTEGER", false}};

struct Table {
  const char* name;
  const Column* columns;
  size_t column_count;
};

constexpr Table kTables[] = {
    {"records", kRecordsColumns, sizeof kRecordsColumns / sizeof kRecordsColumns[0]},
    {"sequences", kSequencesColumns, sizeof kSequencesColumns / sizeof kSequencesColumns[0]},
};

bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

bool Failed(sqlite3* db, std::string* error) { return Fail(error, sqlite3_errmsg(db)); }

bool RunSql(sqlite3* db, const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  Fail(error, message ? message : sqlite3_errmsg(db));
  sqlite3_free(message);
  return false;
}

// A statement used once, finalized however the use ends.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return ok_; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

// A kept statement made ready for its next use however this one ends: a read left
// running would hold its snapshot and stop the checkpoints, and no binding may keep
// pointing at a caller's bytes.
class Rewind {
 public:
  explicit Rewind(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Rewind() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Rewind(const Rewind&) = delete;
  Rewind& operator=(const Rewind&) = delete;

 private:
  sqlite3_stmt* stmt_;
};

bool ReadInt64(sqlite3* db, sqlite3_stmt* stmt, int64_t* value, std::string* error) {
  Rewind rewind(stmt);
  if (sqlite3_step(stmt) != SQLITE_ROW) return Failed(db, error);
  *value = sqlite3_column_int64(stmt, 0);
  return true;
}

bool SameColumns(sqlite3* db, const Table& table, bool* same, std::string* error) {
  Statement columns(db, "SELECT name, type, pk FROM pragma_table_info(?1)");
  if (!columns.ok()) return Failed(db, error);
  sqlite3_bind_text(columns.get(), 1, table.name, -1, SQLITE_STATIC);
  size_t n = 0;
  *same = true;
  int rc;
  while ((rc = sqlite3_step(columns.get())) == SQLITE_ROW) {
    const char* name = reinterpret_cast<const char*>(sqlite3_column_text(columns.get(), 0));
    const char* type = reinterpret_cast<const char*>(sqlite3_column_text(columns.get(), 1));
    const bool key = sqlite3_column_int(columns.get(), 2) != 0;
    if (n >= table.column_count || !name || !type || sqlite3_stricmp(name, table.columns[n].name) != 0 ||
        sqlite3_stricmp(type, table.columns[n].type) != 0 || key != table.columns[n].key) {
      *same = false;
    }
    ++n;
  }
  if (rc != SQLITE_DONE) return Failed(db, error);
  if (n != table.column_count) *same = false;
  return true;
}

enum class Shape { kOutbox, kForeign, kUnreadable };

// Read before anything is written: a user's file chosen by mistake must stay as it was.
// An empty database, or one with our tables as we make them, is an outbox; one that
// holds only other things, or our names in another shape, is not.
Shape ReadShape(sqlite3* db, std::string* why) {
  auto foreign = [why](const std::string& text) {
    *why = text;
    return Shape::kForeign;
  };
  // SQLITE_NOTADB: a file of another kind, or one damaged past its header.
  auto unreadable = [db, why]() {
    *why = sqlite3_errmsg(db);
    return sqlite3_errcode(db) == SQLITE_NOTADB ? Shape::kForeign : Shape::kUnreadable;
  };
  Statement objects(db, "SELECT name, type FROM sqlite_schema WHERE name NOT LIKE 'sqlite!_%' ESCAPE '!'");
  if (!objects.ok()) return unreadable();
  bool ours_found = false, others_found = false;
  int rc;
  while ((rc = sqlite3_step(objects.get())) == SQLITE_ROW) {
    const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(objects.get(), 0));
    const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(objects.get(), 1));
    const Table* ours = nullptr;
    for (const Table& table : kTables) {
      if (sqlite3_stricmp(name.c_str(), table.name) == 0) ours = &table;
    }
    if (!ours) {
      others_found = true;
      continue;
    }
    ours_found = true;
    if (type != "table") return foreign(name + " is a " + type + ", not a table");
    bool same = false;
    if (!SameColumns(db, *ours, &same, why)) return Shape::kUnreadable;
    if (!same) return foreign("its table " + name + " has other columns");
  }
  if (rc != SQLITE_DONE) return unreadable();
  if (others_found && !ours_found) return foreign("it holds another program's tables");
  return Shape::kOutbox;
}

}  // namespace

Outbox::~Outbox() {
  std::lock_guard<std::mutex> lock(mutex_);
  Release();
}

// An empty file opens as a new outbox: SQLite reads it as an empty database, and there
// is nothing in it to lose.
bool Outbox::Open(const std::string& path, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  Release();
  // NOMUTEX: every use of the connection holds mutex_ already.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    Fail(error, path + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)));
    Release();
    return false;
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);

  std::string why;
  switch (ReadShape(db_, &why)) {
    case Shape::kOutbox: break;
    case Shape::kForeign:
      Release();
      return Fail(error, path + " is not an outbox: " + why);
    case Shape::kUnreadable:
      Release();
      return Fail(error, path + ": " + why);
  }

  const std::pair<sqlite3_stmt**, const char*> statements[] = {
      {&save_number_,
       "INSERT INTO sequences(port, last) VALUES(?1, ?2)"
       " ON CONFLICT(port) DO UPDATE SET last = max(last, excluded.last)"},
      {&insert_,
       "INSERT INTO records(id, slot, port, seq, time_ms, offset_min, data) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)"},
      {&fetch_,
       "SELECT id, slot, port, seq, time_ms, offset_min, data FROM records"
       " WHERE id > ?1 ORDER BY id LIMIT ?2"},
      {&remove_, "DELETE FROM records WHERE id BETWEEN ?1 AND ?2"},
      {&count_, "SELECT count(*) FROM records"},
      // Two plain pragmas (the pager's own counts): the join of the three pragma tables
      // cost more than the rest of an append together.
      {&bytes_in_use_, "PRAGMA page_count"},
      {&freelist_, "PRAGMA freelist_count"},
      {&drop_oldest_, "DELETE FROM records WHERE id IN (SELECT id FROM records ORDER BY id LIMIT ?1)"},
  };
  // WAL with synchronous NORMAL: a commit is a write without a flush, quick enough for
  // every read of every port; a killed serimux loses nothing (the system holds what was
  // written), only a power cut may take the last commits. The file is ours alone while
  // it is open (exclusive locking, set before WAL so that no shared-memory index and no
  // lock calls per transaction are needed; under Wine each lock is a server call).
  bool ready = RunSql(db_, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;",
                      &why) &&
               RunSql(db_, kCreateTables, &why);
  for (const auto& [stmt, sql] : statements) {
    if (!ready) break;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr) != SQLITE_OK) {
      ready = Failed(db_, &why);
    }
  }
  if (ready) ready = LoadNumbers(&why);
  if (!ready) {
    Release();  // closing rolls back a half-made schema
    return Fail(error, path + ": " + why);
  }
  return true;
}

// The last number of every port and the last id: the higher of what the sequences say
// and what the records hold (numbers are saved there only when records are removed).
bool Outbox::LoadNumbers(std::string* error) {
  last_seq_.clear();
  unsaved_.clear();
  id_unsaved_ = false;
  // The sequences first; a higher number in the records is one they lack.
  for (const bool saved : {true, false}) {
    Statement rows(db_, saved ? "SELECT port, last FROM sequences"
                              : "SELECT port, max(seq) FROM records GROUP BY port"
                                " UNION ALL SELECT '', max(id) FROM records");
    if (!rows.ok()) return Failed(db_, error);
    int rc;
    while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(rows.get(), 0);
      const std::string port(text ? reinterpret_cast<const char*>(text) : "");
      const int64_t last = sqlite3_column_int64(rows.get(), 1);
      int64_t& known = port == kLastIdKey ? last_id_ : last_seq_[port];
      if (last <= known) continue;
      known = last;
      if (saved) continue;
      if (port == kLastIdKey) id_unsaved_ = true;
      else unsaved_.insert(port);
    }
    if (rc != SQLITE_DONE) return Failed(db_, error);
  }
  return true;
}

// Writes the numbers given since the last save into the sequences, inside the caller's
// transaction, before it removes records that may hold the highest of them.
bool Outbox::SaveNumbers(std::string* error) {
  auto save = [&](const std::string& key, int64_t last) {
    Rewind rewind(save_number_);
    sqlite3_bind_text(save_number_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_int64(save_number_, 2, last);
    return sqlite3_step(save_number_) == SQLITE_DONE || Failed(db_, error);
  };
  for (const std::string& port : unsaved_)
    if (!save(port, last_seq_[port])) return false;
  return !id_unsaved_ || save(kLastIdKey, last_id_);
}

void Outbox::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  Release();
}

void Outbox::Release() {
  for (sqlite3_stmt* stmt : {save_number_, insert_, fetch_, remove_, count_, bytes_in_use_, freelist_, drop_oldest_}) {
    sqlite3_finalize(stmt);
  }
  save_number_ = insert_ = fetch_ = remove_ = count_ = bytes_in_use_ = freelist_ = drop_oldest_ = nullptr;
  sqlite3_close_v2(db_);
  db_ = nullptr;
  fresh_.clear();
  page_size_ = 0;
  estimate_ = -1;
}

bool Outbox::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return db_ != nullptr;
}

void Outbox::SetLimitBytes(int64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  limit_bytes_ = bytes;
}

bool Outbox::Exec(const char* sql, std::string* error) { return RunSql(db_, sql, error); }

// Group commit: the reads of several ports that end while a transaction is under way
// wait for it and then go into the file together, in one transaction, in the order they
// came; each caller returns only once its records are in the file. Under Wine a
// transaction costs file writes and lock hand-overs that would otherwise cap a flood of
// many ports at a few thousand reads a second.
bool Outbox::Append(std::vector<OutboxRecord>* records, std::string* error) {
  Waiting me;
  me.records = records;
  std::unique_lock<GroupMutex> group(group_mutex_);
  waiting_.push_back(&me);
  while (!me.done) {
    if (committing_) {
      group_cv_.wait(group);
      continue;
    }
    committing_ = true;
    std::vector<Waiting*> batch;
    batch.swap(waiting_);
    group.unlock();
    CommitGroup(batch);
    group.lock();
    for (Waiting* w : batch) w->done = true;
    committing_ = false;
    group_cv_.notify_all();
  }
  if (!me.ok && error) *error = me.error;
  return me.ok;
}

void Outbox::CommitGroup(const std::vector<Waiting*>& batch) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (batch.size() > 1) {
    std::vector<OutboxRecord> all;
    for (Waiting* w : batch)
      for (OutboxRecord& r : *w->records) all.push_back(std::move(r));
    std::string why;
    const bool ok = AppendLocked(&all, &why);
    size_t k = 0;
    for (Waiting* w : batch) {
      for (OutboxRecord& r : *w->records) r = std::move(all[k++]);
      w->ok = ok;
    }
    if (ok) return;
  }
  // Alone, or after a failed group: each read in a transaction of its own, so that one
  // that cannot be stored takes no other read with it.
  for (Waiting* w : batch) w->ok = AppendLocked(w->records, &w->error);
}

bool Outbox::AppendLocked(std::vector<OutboxRecord>* records, std::string* error) {
  if (!db_) return Fail(error, "the outbox is not open");
  if (records->empty()) return true;

  // Numbers and ids are taken in memory and kept only when the transaction commits: a
  // failed append takes none. A busy port's read costs its records' rows and nothing more.
  std::map<std::string, int64_t> taken;
  int64_t id = last_id_;
  for (OutboxRecord& r : *records) {
    auto it = taken.find(r.port);
    if (it == taken.end()) {
      const auto known = last_seq_.find(r.port);
      it = taken.emplace(r.port, known == last_seq_.end() ? 0 : known->second).first;
    }
    r.seq = ++it->second;
    r.id = ++id;
  }
  auto store = [&]() {
    for (OutboxRecord& r : *records) {
      Rewind rewind(insert_);
      sqlite3_bind_int64(insert_, 1, r.id);
      sqlite3_bind_int(insert_, 2, r.slot);
      sqlite3_bind_text(insert_, 3, r.port.data(), static_cast<int>(r.port.size()), SQLITE_STATIC);
      sqlite3_bind_int64(insert_, 4, r.seq);
      sqlite3_bind_int64(insert_, 5, r.time_ms);
      sqlite3_bind_int(insert_, 6, r.offset_min);
      // data() is never null, so an empty record is an empty blob, not NULL.
      sqlite3_bind_blob64(insert_, 7, r.data.data(), r.data.size(), SQLITE_STATIC);
      if (sqlite3_step(insert_) != SQLITE_DONE) return Failed(db_, error);
    }
    return true;
  };
  // What the records took counts from now on (a drop for the bound saves it), and is
  // given back if the transaction fails.
  struct Undo {
    std::string port;
    bool had;
    int64_t last;
    bool was_unsaved;
  };
  std::vector<Undo> undo;
  const int64_t id_before = last_id_;
  const bool id_unsaved_before = id_unsaved_;
  for (const auto& [port, last] : taken) {
    const auto known = last_seq_.find(port);
    undo.push_back({port, known != last_seq_.end(), known != last_seq_.end() ? known->second : 0,
                    unsaved_.count(port) > 0});
    last_seq_[port] = last;
    unsaved_.insert(port);
  }
  last_id_ = id;
  id_unsaved_ = true;
  auto give_back = [&]() {
    for (const Undo& u : undo) {
      if (u.had) last_seq_[u.port] = u.last;
      else last_seq_.erase(u.port);
      if (!u.was_unsaved) unsaved_.erase(u.port);
    }
    last_id_ = id_before;
    id_unsaved_ = id_unsaved_before;
  };

  // The bound is kept inside the transaction: a crash between storing and dropping
  // cannot leave the file over it, and a failed drop stores nothing.
  const int64_t dropped_before = dropped_;
  if (Exec("BEGIN IMMEDIATE", error)) {
    if (store() && DropOverLimit(*records, error) && Exec("COMMIT", error)) {
      if (dropped_ != dropped_before) {
        unsaved_.clear();  // saved by the drop, in the same transaction
        id_unsaved_ = false;
        fresh_.clear();  // the oldest went, maybe some of these too: the file knows
        return true;
      }
      for (const OutboxRecord& r : *records) {
        if (!fresh_.empty() && fresh_.back().id + 1 != r.id) fresh_.clear();
        fresh_.push_back(r);
      }
      while (fresh_.size() > kFreshMax) fresh_.pop_front();
      return true;
    }
    Exec("ROLLBACK", nullptr);  // fails harmlessly when SQLite rolled back already
  }
  dropped_ = dropped_before;
  estimate_ = -1;  // rolled back: count afresh next time
  give_back();
  return false;
}

bool Outbox::BytesInUse(int64_t* used, std::string* error) {
  int64_t pages = 0, free_pages = 0;
  if (!ReadInt64(db_, bytes_in_use_, &pages, error) || !ReadInt64(db_, freelist_, &free_pages, error)) return false;
  if (page_size_ <= 0) {
    Statement size(db_, "PRAGMA page_size");
    if (!size.ok() || !ReadInt64(db_, size.get(), &page_size_, error)) return false;
  }
  *used = (pages - free_pages) * page_size_;
  return true;
}

// Oldest first, by id, until the pages in use are under nine tenths of the bound (so not
// every append drops). The records just stored are the newest and go last; a read that
// alone is over the bound loses its oldest records too, since the bound is what the
// user can spare on the disk.
bool Outbox::DropOverLimit(const std::vector<OutboxRecord>& appended, std::string* error) {
  if (limit_bytes_ <= 0) return true;
  // What an append can add at most: its cells twice over and four pages for splits.
  // While the pages in use, counted last time, plus what was added since cannot be
  // over the bound, they are not counted again (counting cost more than the append).
  int64_t growth = 4 * page_size_;
  for (const OutboxRecord& r : appended) growth += 2 * static_cast<int64_t>(r.data.size() + r.port.size() + 48);
  if (page_size_ > 0 && estimate_ >= 0 && estimate_ + growth <= limit_bytes_) {
    estimate_ += growth;
    return true;
  }
  int64_t used = 0;
  if (!BytesInUse(&used, error)) return false;
  estimate_ = used;
  if (used <= limit_bytes_) return true;
  int64_t count = 0;
  if (!ReadInt64(db_, count_, &count, error)) return false;
  const int64_t target = limit_bytes_ - limit_bytes_ / 10;
  // The records dropped may hold a port's highest number: the numbers go into the
  // sequences first.
  if (used > target && count > 0 && !SaveNumbers(error)) return false;
  for (int round = 0; round < kDropRounds && used > target && count > 0; ++round) {
    // The records' share of the pages over the target, as if every record took the same.
    const double share = static_cast<double>(used - target) / static_cast<double>(used);
    int64_t drop = static_cast<int64_t>(std::ceil(share * static_cast<double>(count)));
    if (drop < 1) drop = 1;
    if (drop > count) drop = count;
    {
      Rewind rewind(drop_oldest_);
      sqlite3_bind_int64(drop_oldest_, 1, drop);
      if (sqlite3_step(drop_oldest_) != SQLITE_DONE) return Failed(db_, error);
    }
    const int64_t dropped = sqlite3_changes64(db_);
    dropped_ += dropped;
    count -= dropped;
    if (!BytesInUse(&used, error)) return false;
  }
  estimate_ = used;
  return true;
}

bool Outbox::Fetch(int64_t after_id, size_t max, std::vector<OutboxRecord>* records,
                   std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  records->clear();
  if (!db_) return Fail(error, "the outbox is not open");
  // Every record after after_id is in memory when the first of them is.
  if (!fresh_.empty() && fresh_.front().id <= after_id + 1 && after_id < fresh_.back().id) {
    for (size_t i = static_cast<size_t>(after_id + 1 - fresh_.front().id); i < fresh_.size() && records->size() < max; ++i)
      records->push_back(fresh_[i]);
    return true;
  }
  Rewind rewind(fetch_);
  sqlite3_bind_int64(fetch_, 1, after_id);
  const uint64_t most = std::numeric_limits<int64_t>::max();
  sqlite3_bind_int64(fetch_, 2, static_cast<int64_t>(max < most ? max : most));
  int rc;
  while ((rc = sqlite3_step(fetch_)) == SQLITE_ROW) {
    OutboxRecord r;
    r.id = sqlite3_column_int64(fetch_, 0);
    r.slot = sqlite3_column_int(fetch_, 1);
    if (const unsigned char* port = sqlite3_column_text(fetch_, 2)) {
      r.port.assign(reinterpret_cast<const char*>(port), sqlite3_column_bytes(fetch_, 2));
    }
    r.seq = sqlite3_column_int64(fetch_, 3);
    r.time_ms = sqlite3_column_int64(fetch_, 4);
    r.offset_min = sqlite3_column_int(fetch_, 5);
    if (const void* data = sqlite3_column_blob(fetch_, 6)) {
      r.data.assign(static_cast<const char*>(data), sqlite3_column_bytes(fetch_, 6));
    }
    records->push_back(std::move(r));
  }
  if (rc != SQLITE_DONE) {
    records->clear();
    return Failed(db_, error);
  }
  return true;
}

bool Outbox::Remove(const std::vector<int64_t>& ids, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) return Fail(error, "the outbox is not open");
  if (ids.empty()) return true;
  // The acknowledged records are mostly one run of ids: one statement per run.
  std::vector<int64_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  auto remove = [&]() {
    for (size_t i = 0; i < sorted.size();) {
      size_t j = i;
      while (j + 1 < sorted.size() && sorted[j + 1] <= sorted[j] + 1) ++j;
      Rewind rewind(remove_);
      sqlite3_bind_int64(remove_, 1, sorted[i]);
      sqlite3_bind_int64(remove_, 2, sorted[j]);
      if (sqlite3_step(remove_) != SQLITE_DONE) return Failed(db_, error);
      i = j + 1;
    }
    return true;
  };
  if (!Exec("BEGIN IMMEDIATE", error)) return false;
  // The removed may hold a port's highest number (or the highest id): saved first.
  if (SaveNumbers(error) && remove() && Exec("COMMIT", error)) {
    unsaved_.clear();
    id_unsaved_ = false;
    // The sender removes from the oldest on; anything else and the file decides again.
    size_t k = 0;
    while (!fresh_.empty() && k < sorted.size() && sorted[k] <= fresh_.front().id) {
      if (sorted[k] == fresh_.front().id) fresh_.pop_front();
      ++k;
    }
    if (k < sorted.size() && !fresh_.empty() && sorted.back() >= fresh_.front().id) fresh_.clear();
    return true;
  }
  Exec("ROLLBACK", nullptr);
  return false;
}

int64_t Outbox::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t count = -1;
  if (db_ && !ReadInt64(db_, count_, &count, nullptr)) count = -1;
  return count;
}

int64_t Outbox::TakeDropped() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(dropped_, 0);
}

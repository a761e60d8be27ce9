// The network output's outbox: records kept in their own SQLite file until the broker
// has them, numbered per port for good, within a bound, and never at a user's file's cost.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/outbox.h"
#include "native/testkit.h"

namespace {

// Builds one record for a port whose name is three letters and then a number, and stops if the
// name has any other form. The slot comes from that number, and a KBD port is moved up by 256. So
// "COM5" gets slot 5 and "KBD1" gets slot 257. If the text after the three letters does not start
// with a digit, std::stoi throws.
OutboxRecord Record(const std::string& port, const std::string& data) {
  OutboxRecord r;
  r.port = port;
  r.slot = port.rfind("KBD", 0) == 0 ? 256 + std::stoi(port.substr(3)) : std::stoi(port.substr(3));
  r.data = data;
  // The time grows with the data's length, so records with data of different lengths also differ
  // in time_ms, and ExpectSameRecords checks that this field comes back as it was stored.
  r.time_ms = 1797228839123 + static_cast<int64_t>(data.size());
  r.offset_min = -210;
  return r;
}

// Keeps the order given, so the records go to Append in the same port order as written in each
// test.
std::vector<OutboxRecord> Records(
    const std::vector<std::pair<std::string, std::string>>& ports_and_data) {
  std::vector<OutboxRecord> records;
  for (const auto& [port, data] : ports_and_data) records.push_back(Record(port, data));
  return records;
}

// Fetches from after id 0 with no count limit. It uses EXPECT rather than ASSERT because an ASSERT
// cannot return from a function that returns a value, so a failure shows up as an empty or short
// result.
std::vector<OutboxRecord> FetchAll(Outbox& outbox) {
  std::vector<OutboxRecord> records;
  std::string error;
  EXPECT_TRUE(outbox.Fetch(0, SIZE_MAX, &records, &error)) << error;
  return records;
}

std::vector<int64_t> IdsOf(const std::vector<OutboxRecord>& records) {
  std::vector<int64_t> ids;
  for (const OutboxRecord& r : records) ids.push_back(r.id);
  return ids;
}

// Compares every field, including the id and seq that Append wrote into the caller's records. So
// "want" has to come from vectors that already went through Append.
void ExpectSameRecords(const std::vector<OutboxRecord>& got, const std::vector<OutboxRecord>& want) {
  // Checks the sizes first and stops if they differ, so the indexing below never reads past the
  // end of either vector.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    EXPECT_EQ(got[i].id, want[i].id);
    EXPECT_EQ(got[i].slot, want[i].slot);
    EXPECT_EQ(got[i].port, want[i].port);
    EXPECT_EQ(got[i].seq, want[i].seq);
    EXPECT_EQ(got[i].time_ms, want[i].time_ms);
    EXPECT_EQ(got[i].offset_min, want[i].offset_min);
    EXPECT_EQ(got[i].data, want[i].data) << Shown(got[i].data);
  }
}

// The pages the outbox's records and tables take, seen by a connection of its own.
int64_t BytesInUse(const std::string& path) {
  sqlite3* db = nullptr;
  // Stays -1 if the file cannot be opened read-only or the query gives no row. Callers compare it
  // with EXPECT_LE, and -1 is below any bound.
  int64_t bytes = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    // Free-list pages belong to the file but hold nothing, so they are subtracted. With 100 pages,
    // 20 of them free, at 4096 bytes each, the result is 80 × 4096 = 327680.
    if (sqlite3_prepare_v2(db,
                           "SELECT (page_count - freelist_count) * page_size"
                           " FROM pragma_page_count, pragma_freelist_count, pragma_page_size",
                           -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      bytes = sqlite3_column_int64(stmt, 0);
    }
    // Both finalize and close accept a null handle, so these lines also run when the prepare or
    // the open failed.
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return bytes;
}

// Runs SQL on the file through a connection of its own, as another program would.
void RunSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  // sqlite3_open creates a missing file, so the tests can build a database from nothing with SQL
  // alone.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  const std::string text = message ? message : "";
  // The message is copied before it is freed, and the connection is closed before the assert. This
  // way a failing statement still releases both and still shows SQLite's text.
  sqlite3_free(message);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

// Lists only the names, so a test can check that opening made no side file (a journal, for
// example) next to the database.
std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Appends three batches, then pages through them by id and removes acknowledged ids in mixed
// order.
TEST(MqttOutbox, FetchesOldestFirstAfterAnIdAndRemovesTheAcknowledged) {
  TempDir dir;
  Outbox outbox;
  std::string error;
  ASSERT_TRUE(outbox.Open(dir.File("outbox.db"), &error)) << error;
  std::vector<OutboxRecord> stored;
  for (const auto& batch : {Records({{"COM5", "a"}, {"COM5", "bb"}, {"KBD1", "ccc"}}),
                            Records({{"COM7", "dddd"}}),
                            Records({{"COM5", "eeeee"}, {"COM7", "ffffff"}})}) {
    std::vector<OutboxRecord> records = batch;
    ASSERT_TRUE(outbox.Append(&records, &error)) << error;
    stored.insert(stored.end(), records.begin(), records.end());
  }
  // Ids go up across batches as well as within a batch, which is why fetching "after an id" can
  // stand for "after the last one sent".
  for (size_t i = 1; i < stored.size(); ++i) EXPECT_GT(stored[i].id, stored[i - 1].id);
  EXPECT_EQ(outbox.Count(), 6);

  std::vector<OutboxRecord> fetched;
  ASSERT_TRUE(outbox.Fetch(0, 4, &fetched, &error)) << error;
  ExpectSameRecords(fetched, {stored.begin(), stored.begin() + 4});
  // Passing the fourth record's id as the start returns only records with a greater id. A limit of
  // 100 is more than the two that are left, so both come back.
  ASSERT_TRUE(outbox.Fetch(stored[3].id, 100, &fetched, &error)) << error;
  ExpectSameRecords(fetched, {stored.begin() + 4, stored.end()});
  ASSERT_TRUE(outbox.Fetch(stored[5].id, 100, &fetched, &error)) << error;
  EXPECT_TRUE(fetched.empty());
  // A limit of zero returns nothing even though records are stored. The tests reuse "fetched" and
  // expect Fetch to replace its contents, not add to them.
  ASSERT_TRUE(outbox.Fetch(0, 0, &fetched, &error)) << error;
  EXPECT_TRUE(fetched.empty());

  // Acknowledgements come in any order; an id already gone changes nothing.
  const std::vector<int64_t> acknowledged = {stored[4].id, stored[0].id, stored[2].id,
                                             stored[2].id + 1000};
  // The last id is 1000 past a stored one and matches no record. Remove still succeeds and removes
  // only the three that exist.
  ASSERT_TRUE(outbox.Remove(acknowledged, &error)) << error;
  ExpectSameRecords(FetchAll(outbox), {stored[1], stored[3], stored[5]});
  EXPECT_EQ(outbox.Count(), 3);
  ASSERT_TRUE(outbox.Remove({}, &error)) << error;
  EXPECT_EQ(outbox.Count(), 3);
}

// Shows that seq counts per port name (COM1, COM2 and KBD1 each start at 1) and keeps counting
// after a reopen, even when every record was removed first.
TEST(MqttOutbox, EachPortNumbersItsRecordsFromOneAcrossReopeningAndAfterAllAreSent) {
  TempDir dir;
  const std::string path = dir.File("outbox.db");
  std::string error;
  std::vector<OutboxRecord> stored;
  {
    // This Outbox is scoped to the block so it is gone before the next Open. While one Outbox
    // holds the file, a second Open of the same path is refused.
    Outbox outbox;
    ASSERT_TRUE(outbox.Open(path, &error)) << error;
    for (const auto& batch : {Records({{"COM1", "1"}, {"COM2", "2"}, {"COM1", "3"}, {"COM1", "4"}}),
                              Records({{"COM1", "5"}}), Records({{"KBD1", "6"}, {"COM2", "7"}})}) {
      std::vector<OutboxRecord> records = batch;
      ASSERT_TRUE(outbox.Append(&records, &error)) << error;
      stored.insert(stored.end(), records.begin(), records.end());
    }
  }
  // The pairs follow append order, so the expected list can be read batch by batch: COM1 reaches
  // 4, COM2 reaches 2 and KBD1 reaches 1.
  std::vector<std::pair<std::string, int64_t>> numbers;
  for (const OutboxRecord& r : stored) numbers.emplace_back(r.port, r.seq);
  const std::vector<std::pair<std::string, int64_t>> expected = {
      {"COM1", 1}, {"COM2", 1}, {"COM1", 2}, {"COM1", 3}, {"COM1", 4}, {"KBD1", 1}, {"COM2", 2}};
  EXPECT_EQ(numbers, expected);

  Outbox outbox;
  ASSERT_TRUE(outbox.Open(path, &error)) << error;
  ExpectSameRecords(FetchAll(outbox), stored);
  ASSERT_TRUE(outbox.Remove(IdsOf(stored), &error)) << error;
  EXPECT_EQ(outbox.Count(), 0);
  outbox.Close();
  EXPECT_FALSE(outbox.IsOpen());

  // The file now has no records at all. The numbers below can only come from what the outbox kept
  // after the removal.
  ASSERT_TRUE(outbox.Open(path, &error)) << error;
  std::vector<OutboxRecord> records =
      Records({{"COM2", "8"}, {"COM1", "9"}, {"COM3", "10"}, {"KBD1", "11"}});
  ASSERT_TRUE(outbox.Append(&records, &error)) << error;
  // COM2 ended at 2 and goes to 3, and COM1 ended at 4 and goes to 5. COM3 never appeared, so it
  // starts at 1. KBD1 ended at 1 and goes to 2.
  EXPECT_EQ(records[0].seq, 3);
  EXPECT_EQ(records[1].seq, 5);
  EXPECT_EQ(records[2].seq, 1);
  EXPECT_EQ(records[3].seq, 2);
}

// A file of the first make (ids by AUTOINCREMENT, the numbers taken in the sequences at
// every append) opens as it is: its records go out first, and numbers and ids go on.
TEST(MqttOutbox, AnOutboxOfTheFirstMakeOpensAndGoesOnNumbering) {
  TempDir dir;
  const std::string path = dir.File("outbox.db");
  // Builds the older layout by hand: an AUTOINCREMENT records table holding ids 7 and 9, plus a
  // sequences table that also lists COM7, which has no records.
  RunSql(path,
         "CREATE TABLE records(id INTEGER PRIMARY KEY AUTOINCREMENT, slot INTEGER, port TEXT, seq INTEGER,"
         " time_ms INTEGER, offset_min INTEGER, data BLOB);"
         "CREATE TABLE sequences(port TEXT PRIMARY KEY, last INTEGER);"
         "INSERT INTO records VALUES (7, 5, 'COM5', 41, 0, 0, X'61'), (9, 6, 'COM6', 3, 0, 0, X'62');"
         "INSERT INTO sequences VALUES ('COM5', 41), ('COM6', 3), ('COM7', 12);"
         "UPDATE sqlite_sequence SET seq = 9 WHERE name = 'records';");
  Outbox outbox;
  std::string error;
  ASSERT_TRUE(outbox.Open(path, &error)) << error;
  std::vector<OutboxRecord> records = Records({{"COM5", "c"}, {"COM7", "d"}, {"COM8", "e"}});
  ASSERT_TRUE(outbox.Append(&records, &error)) << error;
  // COM5 goes on from the 41 in sequences, and COM7 goes on from its 12 although it has no stored
  // record. COM8 is in neither table, so it starts at 1.
  EXPECT_EQ(records[0].seq, 42);
  EXPECT_EQ(records[1].seq, 13);
  EXPECT_EQ(records[2].seq, 1);
  // The new ids start past 9, the highest id the old file gave, so the old records still sort
  // first.
  EXPECT_GT(records[0].id, 9);
  const std::vector<OutboxRecord> all = FetchAll(outbox);
  ASSERT_EQ(all.size(), 5u);
  // The two hand-inserted records, ids 7 and 9, come back ahead of the three appended now.
  EXPECT_EQ(all[0].data, "a");
  EXPECT_EQ(all[1].data, "b");
}

// The numbers live in memory and in the records; the sequences get them when records
// are removed. Whatever is removed, and however often the file is reopened, a port's
// numbers never come again.
TEST(MqttOutbox, NumbersGoOnWhateverWasRemovedBeforeAReopen) {
  // Four rounds, each with a fresh Outbox that appends three COM1 records, so "expected" counts 1
  // to 12 across them all.
  TempDir dir;
  const std::string path = dir.File("outbox.db");
  std::string error;
  int64_t expected = 0, last_id = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    {
      Outbox outbox;
      ASSERT_TRUE(outbox.Open(path, &error)) << error;
      std::vector<OutboxRecord> records = Records({{"COM1", "a"}, {"COM1", "b"}, {"COM1", "c"}});
      ASSERT_TRUE(outbox.Append(&records, &error)) << error;
      for (const OutboxRecord& r : records) EXPECT_EQ(r.seq, ++expected);
      // Each round's first id is above the last id of the round before, even after round 0 removed
      // every record.
      EXPECT_GT(records.front().id, last_id);
      last_id = records.back().id;
    }
    // Another outbox of the file, which numbers nothing, removes: round 0 all, round 1
    // the newest only, round 2 the oldest, round 3 none.
    Outbox outbox;
    // Opened only after the appending Outbox's block has ended, for the same single-holder reason
    // as above.
    ASSERT_TRUE(outbox.Open(path, &error)) << error;
    const std::vector<OutboxRecord> stored = FetchAll(outbox);
    std::vector<int64_t> ids;
    // Round 1 removes the record with the highest number so far. If numbering came from the
    // largest seq still stored, round 2 would repeat it, and the check above would fail.
    if (round == 0) ids = IdsOf(stored);
    if (round == 1) ids = {stored.back().id};
    if (round == 2) ids = {stored.front().id};
    ASSERT_TRUE(outbox.Remove(ids, &error)) << error;
  }
}

// Shows that removing the highest ids, and later every record, never brings an id back, whether or
// not the file is reopened in between.
TEST(MqttOutbox, NeverGivesAnIdAgainEvenWhenTheNewestWereRemoved) {
  TempDir dir;
  const std::string path = dir.File("outbox.db");
  Outbox outbox;
  std::string error;
  ASSERT_TRUE(outbox.Open(path, &error)) << error;
  std::vector<OutboxRecord> first = Records({{"COM1", "a"}, {"COM1", "b"}, {"COM1", "c"}});
  ASSERT_TRUE(outbox.Append(&first, &error)) << error;
  // Only the oldest record is left, so the next id cannot come from the highest id still stored.
  ASSERT_TRUE(outbox.Remove({first[1].id, first[2].id}, &error)) << error;

  std::vector<OutboxRecord> second = Records({{"COM1", "d"}});
  ASSERT_TRUE(outbox.Append(&second, &error)) << error;
  EXPECT_GT(second[0].id, first[2].id);

  ASSERT_TRUE(outbox.Remove({first[0].id, second[0].id}, &error)) << error;
  outbox.Close();
  // By now the table is empty and the outbox was reopened, so the id below must come from what the
  // file keeps apart from the records.
  ASSERT_TRUE(outbox.Open(path, &error)) << error;
  std::vector<OutboxRecord> third = Records({{"COM1", "e"}});
  ASSERT_TRUE(outbox.Append(&third, &error)) << error;
  EXPECT_GT(third[0].id, second[0].id);
}

TEST(MqttOutbox, KeepsEveryByteOfTheData) {
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
  // 100000 bytes, all values 0 to 255 in a repeating pattern, because 7 is odd.
  std::string large;  // past one page, so it goes to overflow pages
  for (int i = 0; i < 100000; ++i) large += static_cast<char>((i * 7) % 256);
  // Covers empty data, lone and repeated zero bytes, 0xff, a mix with CR LF, every byte value
  // once, and the large block above.
  const std::string datas[] = {"", std::string(1, '\0'), std::string("\0\0", 2), "\xff",
                               std::string("12\0.5\xff\r\n", 8), all_bytes, large};
  TempDir dir;
  const std::string path = dir.File("outbox.db");
  std::string error;
  std::vector<OutboxRecord> records;
  // All the records share COM9, so they also get seq 1 to 7 in order, and the comparison checks
  // those as well.
  for (const std::string& data : datas) records.push_back(Record("COM9", data));
  {
    Outbox outbox;
    ASSERT_TRUE(outbox.Open(path, &error)) << error;
    ASSERT_TRUE(outbox.Append(&records, &error)) << error;
  }
  // Reads back through a new Outbox after the first one closed, so the bytes are checked as stored
  // in the file, not as held in memory.
  Outbox outbox;
  ASSERT_TRUE(outbox.Open(path, &error)) << error;
  ExpectSameRecords(FetchAll(outbox), records);
}

// Shows that an append that fails part way leaves neither records nor consumed numbers behind.
TEST(MqttOutbox, AFailedAppendStoresNothingAndTakesNoNumbers) {
  TempDir dir;
  const std::string path = dir.File("outbox.db");
  Outbox outbox;
  std::string error;
  ASSERT_TRUE(outbox.Open(path, &error)) << error;
  std::vector<OutboxRecord> before = Records({{"COM1", "a"}, {"COM2", "b"}});
  ASSERT_TRUE(outbox.Append(&before, &error)) << error;

  // The third record's insert fails, after two went in and both ports took numbers.
  // The outbox holds its file alone while open: the trigger goes in between.
  outbox.Close();
  RunSql(path,
         "CREATE TRIGGER refuse BEFORE INSERT ON records WHEN NEW.data = CAST('bad' AS BLOB)"
         " BEGIN SELECT RAISE(ABORT, 'refused for the test'); END;");
  // The trigger matches data equal to the bytes "bad" as a BLOB, so only the third record of the
  // batch below is refused.
  ASSERT_TRUE(outbox.Open(path, &error)) << error;
  std::vector<OutboxRecord> failing = Records({{"COM1", "c"}, {"COM2", "d"}, {"COM1", "bad"}});
  error.clear();
  EXPECT_FALSE(outbox.Append(&failing, &error));
  // The trigger's own message comes back in the error text.
  EXPECT_NE(error.find("refused for the test"), std::string::npos) << error;
  ExpectSameRecords(FetchAll(outbox), before);

  outbox.Close();
  RunSql(path, "DROP TRIGGER refuse");
  ASSERT_TRUE(outbox.Open(path, &error)) << error;
  std::vector<OutboxRecord> after = Records({{"COM2", "e"}, {"COM1", "f"}});
  ASSERT_TRUE(outbox.Append(&after, &error)) << error;
  // COM1 and COM2 each hold number 1. The failed batch would have given COM1 2 and 3 and COM2 2,
  // yet both go on at 2, so the failed batch took none.
  EXPECT_EQ(after[0].seq, 2);
  EXPECT_EQ(after[1].seq, 2);
  EXPECT_EQ(outbox.Count(), 4);
}

// Runs three shapes of overflow past a byte bound and checks the file size after every append.
TEST(MqttOutbox, ABoundDropsTheOldestCountsThemAndKeepsTheNewest) {
  struct Case {
    const char* what;
    int64_t limit_bytes;
    int appends;
    int records_per_append;
    size_t record_bytes;
  };
  // The data far exceeds each bound. Case one has 40×50×200 = 400000 bytes against 262144. Case
  // two has 400000 bytes in a single append. Case three has 12×5×20000 = 1200000 bytes against
  // 524288.
  const Case cases[] = {
      {"many small reads over the bound", 256 * 1024, 40, 50, 200},
      {"one read alone over the bound", 256 * 1024, 1, 400, 1000},
      {"large records", 512 * 1024, 12, 5, 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("outbox.db");
    Outbox outbox;
    std::string error;
    ASSERT_TRUE(outbox.Open(path, &error)) << error;
    outbox.SetLimitBytes(c.limit_bytes);
    std::vector<OutboxRecord> appended;
    int64_t dropped = 0;
    for (int a = 0; a < c.appends; ++a) {
      std::vector<OutboxRecord> records;
      for (int i = 0; i < c.records_per_append; ++i) {
        // Each append uses one letter, so dropped and kept records can be told apart by their
        // data.
        const std::string data(c.record_bytes, static_cast<char>('a' + a % 26));
        records.push_back(Record(i % 2 ? "COM3" : "COM4", data));
      }
      ASSERT_TRUE(outbox.Append(&records, &error)) << error;
      appended.insert(appended.end(), records.begin(), records.end());
      // Adds up what each append dropped. The check after the loop shows that TakeDropped returns
      // the count and resets it to zero.
      dropped += outbox.TakeDropped();
      // Measures through a separate read-only connection. If that open fails, BytesInUse gives -1.
      EXPECT_LE(BytesInUse(path), c.limit_bytes) << "after append " << a;
    }
    EXPECT_EQ(outbox.TakeDropped(), 0);
    EXPECT_GT(dropped, 0);
    const std::vector<OutboxRecord> kept = FetchAll(outbox);
    // Every appended record is either kept or counted as dropped, none lost without a count and
    // none counted twice.
    EXPECT_EQ(static_cast<int64_t>(kept.size()) + dropped, static_cast<int64_t>(appended.size()));
    // What is left is the newest, every one of them, and not much less than the bound holds.
    ASSERT_LE(kept.size(), appended.size());
    // The kept records are exactly the newest ones, so drops always take the oldest.
    ExpectSameRecords(kept, {appended.end() - kept.size(), appended.end()});
    // Some room goes to pages and tables, so the test asks only that the kept data fill at least
    // half the bound.
    EXPECT_GE(static_cast<int64_t>(kept.size() * c.record_bytes), c.limit_bytes / 2);
  }
}

// Four threads append to one Outbox at once, with and without a bound. The test then checks
// numbering, id order and what was kept.
TEST(MqttOutbox, AppendsFromSeveralThreadsNumberEachPortWithoutGapsOrRepeats) {
  struct Case {
    const char* what;
    int64_t limit_bytes;
  };
  // A limit of 0 means no bound: the check below expects no drops then.
  const Case cases[] = {{"no bound", 0}, {"a bound that drops", 128 * 1024}};
  constexpr int kThreads = 4;
  constexpr int kAppends = 150;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Outbox outbox;
    std::string error;
    ASSERT_TRUE(outbox.Open(dir.File("outbox.db"), &error)) << error;
    outbox.SetLimitBytes(c.limit_bytes);
    // Each thread writes only its own slot of these vectors, and they are read only after join, so
    // no vector is written by two threads.
    std::vector<std::vector<OutboxRecord>> appended(kThreads);
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Each thread shares COM1 and KBD1 with the others and has a port of its own.
        const std::string own = "COM" + std::to_string(t + 2);
        for (int a = 0; a < kAppends; ++a) {
          std::vector<OutboxRecord> records;
          // Batches of 1 to 4 records, about 370 per thread and roughly 1500 records of 100 bytes
          // in all, which is more than the 128 KiB case can hold.
          for (int i = 0; i < 1 + (a + t) % 4; ++i) {
            // Positions 0 and 3 go to COM1, 1 to the thread's own port (COM2 to COM5), and 2 to
            // KBD1.
            const std::string port = i % 3 == 0 ? "COM1" : i % 3 == 1 ? own : "KBD1";
            records.push_back(Record(port, std::string(100, static_cast<char>('0' + t))));
          }
          // Stops the thread at the first failure. Its error text is checked after join.
          if (!outbox.Append(&records, &errors[t])) return;
          appended[t].insert(appended[t].end(), records.begin(), records.end());
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    // All threads are checked before anything else, because the number checks below assume every
    // append succeeded.
    for (const std::string& e : errors) ASSERT_EQ(e, "");

    std::map<std::string, std::vector<int64_t>> numbers;
    std::map<int64_t, OutboxRecord> by_id;
    for (const auto& records : appended) {
      for (const OutboxRecord& r : records) {
        numbers[r.port].push_back(r.seq);
        EXPECT_TRUE(by_id.emplace(r.id, r).second) << "id " << r.id << " given twice";
      }
    }
    // Two shared ports plus one per thread, so 6 ports in all.
    EXPECT_EQ(numbers.size(), 2u + kThreads);
    for (auto& [port, seqs] : numbers) {
      SCOPED_TRACE(port);
      std::sort(seqs.begin(), seqs.end());
      // After sorting, a port's numbers must be exactly 1 to n, which rules out both gaps and
      // repeats between threads.
      for (size_t i = 0; i < seqs.size(); ++i) ASSERT_EQ(seqs[i], static_cast<int64_t>(i + 1));
    }
    // In id order (the order of sending) each port's numbers only go up.
    std::map<std::string, int64_t> last_seq;
    // std::map iterates in ascending id, so this walks the records in the order they are sent.
    for (const auto& [id, r] : by_id) {
      EXPECT_GT(r.seq, last_seq[r.port]) << "id " << id;
      last_seq[r.port] = r.seq;
    }
    // The outbox holds the newest of them, exactly as they were numbered.
    std::vector<OutboxRecord> all;
    for (const auto& [id, r] : by_id) all.push_back(r);
    const std::vector<OutboxRecord> kept = FetchAll(outbox);
    const int64_t dropped = outbox.TakeDropped();
    EXPECT_EQ(static_cast<int64_t>(kept.size()) + dropped, static_cast<int64_t>(all.size()));
    // Records are dropped only when the bound is set, and the bounded case always drops.
    EXPECT_EQ(dropped > 0, c.limit_bytes > 0);
    ASSERT_LE(kept.size(), all.size());
    // The bound kept the newest records across all threads, with their numbers unchanged.
    ExpectSameRecords(kept, {all.end() - kept.size(), all.end()});
  }
}

// Every kind of wrong file must fail to open, with the path and "not an outbox" in the error, and
// stay byte for byte as it was.
TEST(MqttOutbox, RefusesAFileThatIsNotAnOutboxAndLeavesItAsItWas) {
  struct Case {
    const char* what;
    // An empty string picks the SQL path, so the cases that write bytes must never be empty. The
    // assert below checks this after creation.
    std::string bytes;  // the file as it is, or empty to make it with sql
    const char* sql;
  };
  const Case cases[] = {
      {"a text file", "port;data\r\nCOM5;12.5 kg\r\n", nullptr},
      {"a page of zeros", std::string(4096, '\0'), nullptr},
      {"a database's header and nothing after it", std::string("SQLite format 3\0", 16), nullptr},
      {"the configuration database", "",
       "CREATE TABLE SMX_SETTINGS(name TEXT, value TEXT); INSERT INTO SMX_SETTINGS VALUES('a', 'b');"},
      {"records of another shape", "",
       "CREATE TABLE records(id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT);"
       "CREATE TABLE sequences(port TEXT PRIMARY KEY, last INTEGER);"
       "INSERT INTO records(text) VALUES('x');"},
      {"sequences with a column more", "",
       "CREATE TABLE sequences(port TEXT PRIMARY KEY, last INTEGER, note TEXT);"},
      {"sequences as a view", "", "CREATE VIEW sequences AS SELECT 'COM1' AS port, 1 AS last;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("chosen.db");
    if (c.sql) {
      RunSql(path, c.sql);
    } else {
      std::ofstream(path, std::ios::binary) << c.bytes;
    }
    const std::string before = ReadWholeFile(path);
    ASSERT_FALSE(before.empty());
    // Taken before Open so the comparison below catches any file the failed open created, a
    // journal for example.
    const std::set<std::string> files_before = FilesIn(dir.path());

    Outbox outbox;
    std::string error;
    EXPECT_FALSE(outbox.Open(path, &error));
    EXPECT_FALSE(outbox.IsOpen());
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("not an outbox"), std::string::npos) << error;
    std::vector<OutboxRecord> records = Records({{"COM1", "x"}});
    // After a refused Open the outbox stays closed, so Append must fail as well. Close on it is
    // still allowed.
    EXPECT_FALSE(outbox.Append(&records, &error));
    outbox.Close();

    EXPECT_EQ(ReadWholeFile(path), before);
    EXPECT_EQ(FilesIn(dir.path()), files_before);
  }
}

// A zero-byte file, a database with no tables, and an outbox that has an extra table all open and
// take records.
TEST(MqttOutbox, OpensAnEmptyFileOrAnOutboxWithMoreTablesAsAnOutbox) {
  struct Case {
    const char* what;
    bool outbox_first;  // made as an outbox before sql runs on it
    const char* sql;    // nullptr: an empty file
  };
  const Case cases[] = {
      {"an empty file", false, nullptr},
      {"an empty database", false, "PRAGMA user_version = 3;"},
      {"an outbox of a later make, with a table more", true, "CREATE TABLE later(x);"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("outbox.db");
    std::string error;
    if (c.outbox_first) {
      // Closed at the end of the block, before the SQL runs, because an open outbox holds its file
      // alone.
      Outbox made;
      ASSERT_TRUE(made.Open(path, &error)) << error;
    }
    if (c.sql) {
      RunSql(path, c.sql);
    } else {
      // Creates or truncates the file to zero bytes.
      std::ofstream(path, std::ios::binary).flush();
    }
    Outbox outbox;
    ASSERT_TRUE(outbox.Open(path, &error)) << error;
    std::vector<OutboxRecord> records = Records({{"COM1", "x"}});
    ASSERT_TRUE(outbox.Append(&records, &error)) << error;
    // In every case the file had no records before, so COM1 starts at 1.
    EXPECT_EQ(records[0].seq, 1);
    ExpectSameRecords(FetchAll(outbox), records);
  }
}

// Covers a never-opened outbox and a closed one. Each call must fail and set error text, and Count
// returns -1 instead of a number.
TEST(MqttOutbox, AClosedOutboxRefusesEveryCall) {
  TempDir dir;
  Outbox outbox;
  std::string error;
  for (int opened = 0; opened < 2; ++opened) {
    SCOPED_TRACE(opened ? "after Close" : "never opened");
    if (opened) {
      ASSERT_TRUE(outbox.Open(dir.File("outbox.db"), &error)) << error;
      outbox.Close();
    }
    EXPECT_FALSE(outbox.IsOpen());
    std::vector<OutboxRecord> records = Records({{"COM1", "x"}});
    error.clear();
    EXPECT_FALSE(outbox.Append(&records, &error));
    EXPECT_NE(error, "");
    std::vector<OutboxRecord> fetched;
    error.clear();
    EXPECT_FALSE(outbox.Fetch(0, 10, &fetched, &error));
    EXPECT_NE(error, "");
    error.clear();
    EXPECT_FALSE(outbox.Remove({1}, &error));
    EXPECT_NE(error, "");
    EXPECT_EQ(outbox.Count(), -1);
  }
}

}  // namespace

// While serimux has its outbox open, no other program (a second serimux on the same
// folder, say) can read or write it: two senders would send each record twice.
TEST(MqttOutbox, AnOpenOutboxIsHeldByItsOwnerAlone) {
  // While the first Outbox is open, the second's Open fails. After Close it succeeds and sees the
  // record the first one stored.
  TempDir dir;
  const std::string path = dir.File("outbox.db");
  Outbox first;
  std::string error;
  ASSERT_TRUE(first.Open(path, &error)) << error;
  std::vector<OutboxRecord> records = Records({{"COM1", "a"}});
  ASSERT_TRUE(first.Append(&records, &error)) << error;
  Outbox second;
  EXPECT_FALSE(second.Open(path, &error));
  EXPECT_FALSE(error.empty());
  first.Close();
  ASSERT_TRUE(second.Open(path, &error)) << error;
  // The record appended through the first outbox is still there when the second opens the file.
  EXPECT_EQ(second.Count(), 1);
}

// The sender asks for the records after the last it sent, and removes what the broker
// acknowledged: whatever it removes (from the oldest on, or out of turn), each later
// fetch gives exactly the records still stored, as the file has them.
TEST(MqttOutbox, FetchAfterAnIdGivesWhatIsStoredWhateverWasRemoved) {
  // Each case removes a set of the 8 records, then pages through the rest from several starting
  // ids.
  const struct {
    const char* what;
    std::vector<int> removed;  // positions of the 8 appended records, in the order removed
  } cases[] = {
      {"nothing", {}},
      {"the oldest first", {0, 1, 2}},
      {"all", {0, 1, 2, 3, 4, 5, 6, 7}},
      {"one out of turn", {3}},
      {"the oldest and one out of turn", {0, 1, 5}},
      {"the newest", {7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Outbox outbox;
    std::string error;
    ASSERT_TRUE(outbox.Open(dir.File("outbox.db"), &error)) << error;
    std::vector<OutboxRecord> first = Records({{"COM1", "a"}, {"COM2", "b"}, {"COM1", "c"}, {"COM1", "d"}});
    std::vector<OutboxRecord> second = Records({{"COM2", "e"}, {"COM1", "f"}, {"COM2", "g"}, {"COM1", "h"}});
    ASSERT_TRUE(outbox.Append(&first, &error)) << error;
    ASSERT_TRUE(outbox.Append(&second, &error)) << error;
    std::vector<OutboxRecord> all = first;
    all.insert(all.end(), second.begin(), second.end());
    std::vector<int64_t> ids;
    for (int i : c.removed) ids.push_back(all[static_cast<size_t>(i)].id);
    ASSERT_TRUE(outbox.Remove(ids, &error)) << error;
    std::vector<OutboxRecord> kept;
    for (size_t i = 0; i < all.size(); ++i)
      if (std::find(c.removed.begin(), c.removed.end(), static_cast<int>(i)) == c.removed.end()) kept.push_back(all[i]);
    // From every point the sender may have reached, in steps of three.
    for (int64_t after : {int64_t{0}, all[0].id, all[2].id, all[5].id, all[7].id}) {
      SCOPED_TRACE("after id " + std::to_string(after));
      std::vector<OutboxRecord> want;
      for (const OutboxRecord& r : kept)
        if (r.id > after) want.push_back(r);
      std::vector<OutboxRecord> got, page;
      // Pages of 3 ending in a short page, the way a sender drains the outbox. With 8 records kept
      // and a start of 0, the pages are 3, 3 and 2.
      int64_t from = after;
      do {
        ASSERT_TRUE(outbox.Fetch(from, 3, &page, &error)) << error;
        got.insert(got.end(), page.begin(), page.end());
        // The next page starts after the last id received. An empty page leaves "from" unchanged
        // and ends the loop, since its size is not 3.
        if (!page.empty()) from = page.back().id;
      } while (page.size() == 3);
      ExpectSameRecords(got, want);
    }
    // The count must match what was not removed, as a check separate from the fetched pages.
    EXPECT_EQ(outbox.Count(), static_cast<int64_t>(kept.size()));
  }
}

/*
 * Exercises the serial record framer and the bracket-notation terminator parser. Each framer is
 * built with a port slot, terminator bytes, a read timeout and a callback that collects records.
 * Tests either feed bytes directly or go through PlayReader, which drives the reader's cycle of
 * BeginPass, ReadAllowance and Feed, then QuietTimeElapsed. The assertions cover splitting at the
 * terminator, delivery after quiet time, NUL tokens, forced delivery at kFrameLimit and the stop
 * after three forced passes in a row. The framer mirrors its held byte count in
 * PortTable[kSlot].pending_length, so SetUp clears that table before every test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "native/testkit.h"
#include "serial/framing.h"
#include "serial/porttable.h"

namespace {

// Port table index handed to every framer; tests read PortTable[kSlot].pending_length to see what
// the framer holds.
constexpr int kSlot = 5;

using Lines = std::vector<std::string>;

// The exact status lines one forced flush produces; tests compare sink.status with this whole
// list.
const Lines kForcedLines = {"Forced Data Logging!", "Check 'Terminator' in COM port settings."};

// Bytes that never contain CR, LF or NUL.
std::string Garbage(size_t n) {
  std::string s(n, ' ');
  // 'a' + i % 26 cycles through lowercase letters, e.g. Garbage(28) ends "zab". No terminator byte
  // can appear, so only forced or quiet-time delivery can end such a record.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// Concatenating the records lets a test check that no byte was lost or reordered, wherever the
// frame boundaries fell.
std::string Joined(const Lines& parts) {
  std::string all;
  for (const auto& p : parts) all += p;
  return all;
}

int Count(const Lines& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

class Framing : public ::testing::Test {
 protected:
  // The pending_length checks assume the slot starts at zero, so the table is cleared before each
  // test.
  void SetUp() override { ClearPortTable(); }

  // Behaves as DispatchBlock does with the text: zero-terminates it in place and
  // reads it as zero-terminated text.
  RecordFramer Make(const std::string& terminator, int readtimeout) {
    // The callback writes one byte past length, so the framer's buffer must have room there. The
    // strlen check fails if a raw NUL ever reaches a record, which is why NULs must arrive as
    // tokens.
    return RecordFramer(kSlot, terminator.c_str(), readtimeout, [this](char* text, int length) {
      text[length] = '\0';
      EXPECT_EQ(strlen(text), static_cast<size_t>(length));
      records.emplace_back(text);
    });
  }

  // Plays the reader: bytes arrive in pieces of at most `piece`, each pass reads
  // what the driver holds within the framer's allowance, and after the last byte
  // the line goes quiet when `quiet_at_end`.
  FeedResult PlayReader(RecordFramer& framer, const std::string& input, size_t piece,
                        bool quiet_at_end = true) {
    // Stands in for the driver's receive queue; each outer step appends at most `piece` new bytes
    // to it.
    std::string queue;
    for (size_t at = 0; at < input.size(); at += piece) {
      queue += input.substr(at, piece);
      while (!queue.empty()) {
        // BeginPass sees the queued count before any read, which is when the framer judges
        // backlog; kStop ends the whole play.
        if (framer.BeginPass(static_cast<long>(queue.size())) == FeedResult::kStop)
          return FeedResult::kStop;
        // A read never exceeds the allowance. With 1000 bytes held, for example, at most 24 more
        // are read.
        const int n = std::min<int>(static_cast<int>(queue.size()), framer.ReadAllowance());
        if (n <= 0) {
          ADD_FAILURE() << "the framer allows no read while running";
          return FeedResult::kStop;
        }
        EXPECT_EQ(framer.Feed(queue.data(), n), FeedResult::kGoOn);
        queue.erase(0, n);
        // Held bytes plus the allowance may never pass kFrameLimit, so no delivered frame can
        // exceed it.
        EXPECT_LE(framer.pending_length() + framer.ReadAllowance(), kFrameLimit);
        EXPECT_EQ(PortTable[kSlot].pending_length.load(), framer.pending_length());
      }
    }
    // Passing false for quiet_at_end leaves held bytes in place, so the test can inspect or
    // deliver them itself.
    if (quiet_at_end) framer.QuietTimeElapsed();
    return FeedResult::kGoOn;
  }

  RecordingSink sink;
  Lines records;
};

// --- terminator parsing -------------------------------------------------------

TEST(SetAsciiFromBrackets, ParsesBracketNotation) {
  struct Case {
    const char* terminator;
    std::string bytes;
  } cases[] = {
      {"{13}{10}", "\r\n"},
      {"{13}{10}    'CR+LF", "\r\n"},
      {"{13}        'CR  - Enter", "\r"},
      {"{9}         'TAB", "\t"},
      {"  {13}{10}  ", "\r\n"},
      {"{ 13 }", "\r"},
      {"{065}{66}", "AB"},
      {"{255}", "\xff"},
      {"{13}{10}{13}{10}", "\r\n\r"},
      {"ABCD", "ABC"},
      {"#", "#"},
      {"{2}ok", "\x02ok"},
      {"}", "}"},
      {"{0}{13}", "\r"},
      {"{256}{10}", "\n"},
      {"{99999999999}{3}", "\x03"},
      {"{3}'{13}", "\x03"},
      {"TIMEOUT     '", ""},
      {"timeout", ""},
      {"TimeOut 500", ""},
      {"'{13}", ""},
      {"", ""},
      {" \t ", ""},
      {"{}          'Enter ASCII code", ""},
  };
  // The buffer is prefilled with 'x' so the check below proves the parser zero-fills every byte
  // after the ones it keeps.
  for (const auto& c : cases) {
    // A fresh sink per case means each message box is charged to its own terminator.
    RecordingSink sink;
    char bytes[kTerminatorBytesSize];
    memset(bytes, 'x', sizeof bytes);
    // As the cases show, at most three bytes are kept ("ABCD" gives "ABC"). Text after a quote is
    // ignored, codes 0 and above 255 are skipped, and any "timeout" spelling or a blank entry
    // yields an empty terminator.
    const int n = SET_ASCII_FROM_BRACKETS(c.terminator, bytes, "COM5");
    EXPECT_EQ(n, static_cast<int>(c.bytes.size())) << c.terminator;
    EXPECT_EQ(std::string(bytes, n), c.bytes) << c.terminator;
    for (int i = n; i < kTerminatorBytesSize; ++i) ASSERT_EQ(bytes[i], '\0') << c.terminator << " @" << i;
    EXPECT_TRUE(sink.boxes.empty()) << c.terminator;
  }
}

TEST(SetAsciiFromBrackets, MalformedTerminatorShowsBoxAndLeavesItEmpty) {
  // Includes nullptr. Each input must raise exactly one box and clear the buffer, which starts as
  // "\r\n" to prove the clearing.
  const char* cases[] = {"{13", "{CR}{LF}", "{13}{-1}", "{1 3}", "{{13}", nullptr};
  for (const char* terminator : cases) {
    RecordingSink sink;
    char bytes[kTerminatorBytesSize] = "\r\n";
    EXPECT_EQ(SET_ASCII_FROM_BRACKETS(terminator, bytes, "COM5"), 0);
    EXPECT_EQ(bytes[0], '\0');
    ASSERT_EQ(sink.boxes.size(), 1u) << (terminator ? terminator : "(null)");
    EXPECT_EQ(sink.boxes[0].caption, "SET_ASCII_FROM_BRACKETS");
    EXPECT_EQ(sink.boxes[0].text, "Error parsing terminator characters for COM5");
  }
}

// --- records at the terminator ------------------------------------------------

TEST_F(Framing, TwoRecordsInOneRead) {
  RecordFramer framer = Make("\r\n", 0);
  const std::string read = "AB\r\nXY\r\n";
  // A single Feed delivers both records, each keeping its own terminator.
  EXPECT_EQ(framer.Feed(read.data(), static_cast<int>(read.size())), FeedResult::kGoOn);
  EXPECT_EQ(records, (Lines{"AB\r\n", "XY\r\n"}));
  EXPECT_EQ(PortTable[kSlot].pending_length.load(), 0);
  EXPECT_TRUE(sink.status.empty());
}

TEST_F(Framing, RecordsAcrossReads) {
  struct Case {
    const char* name;
    std::string terminator;
    Lines reads;
    Lines records;
    std::string held;
  } cases[] = {
      {"terminator split between reads", "\r\n", {"AB\r", "\nXY\r\n"}, {"AB\r\n", "XY\r\n"}, ""},
      {"one byte per read", "\r\n", {"A", "B", "\r", "\n"}, {"AB\r\n"}, ""},
      {"partial record waits", "\r\n", {"AB\r\nX"}, {"AB\r\n"}, "X"},
      {"partial record completed later", "\r\n", {"AB\r\nX", "Y\r", "\n"}, {"AB\r\n", "XY\r\n"}, ""},
      {"lone CR before the terminator", "\r\n", {"A\r\r\n"}, {"A\r\r\n"}, ""},
      {"terminator alone", "\r\n", {"\r\n\r\n"}, {"\r\n", "\r\n"}, ""},
      {"single-byte terminator", "\r", {"12\r34\r5"}, {"12\r", "34\r"}, "5"},
      {"three-byte terminator", "\r\n\r", {"A\r\nB\r\n", "\rC"}, {"A\r\nB\r\n\r"}, "C"},
  };
  // Each case runs twice. With readtimeout 0 the leftover stays held; with 500, QuietTimeElapsed
  // delivers it as a final record and returns true only when something was held.
  for (const auto& c : cases) {
    records.clear();
    RecordFramer framer = Make(c.terminator, 0);
    for (const auto& read : c.reads)
      ASSERT_EQ(framer.Feed(read.data(), static_cast<int>(read.size())), FeedResult::kGoOn) << c.name;
    EXPECT_EQ(records, c.records) << c.name;
    EXPECT_EQ(PortTable[kSlot].pending_length.load(), static_cast<int>(c.held.size())) << c.name;
    // What is held comes out whole once the line is quiet (readtimeout 0 keeps it).
    RecordFramer quiet = Make(c.terminator, 500);
    records.clear();
    for (const auto& read : c.reads) quiet.Feed(read.data(), static_cast<int>(read.size()));
    EXPECT_EQ(quiet.QuietTimeElapsed(), !c.held.empty()) << c.name;
    if (!c.held.empty()) {
      EXPECT_EQ(records.back(), c.held) << c.name;
    }
  }
  EXPECT_TRUE(sink.status.empty());
}

// --- quiet time ---------------------------------------------------------------

TEST_F(Framing, PartialRecordIsDeliveredAfterQuietTime) {
  struct Case {
    std::string terminator;
    int readtimeout;
    bool delivered;
  } cases[] = {
      {"\r\n", 500, true},
      {"\r\n", 0, false},  // the record waits for its terminator
      {"", 500, true},
      {"", 0, true},
  };
  for (const auto& c : cases) {
    records.clear();
    RecordFramer framer = Make(c.terminator, c.readtimeout);
    // QuietTimeCounts says whether waking the reader for quiet time would deliver anything.
    EXPECT_FALSE(framer.QuietTimeCounts()) << "nothing held: the reader need not wake";
    framer.Feed("X", 1);
    // With a terminator and readtimeout 0 the byte waits; an empty terminator delivers on quiet
    // time even with readtimeout 0.
    EXPECT_EQ(framer.QuietTimeCounts(), c.delivered) << c.readtimeout;
    EXPECT_EQ(framer.QuietTimeElapsed(), c.delivered) << c.readtimeout;
    EXPECT_EQ(records, c.delivered ? Lines{"X"} : Lines{}) << c.readtimeout;
    EXPECT_EQ(PortTable[kSlot].pending_length.load(), c.delivered ? 0 : 1) << c.readtimeout;
    EXPECT_FALSE(framer.QuietTimeElapsed()) << "nothing left to deliver";
    EXPECT_EQ(framer.QuietTimeCounts(), false) << c.readtimeout;
  }
}

TEST_F(Framing, TimeoutFramingDeliversWhatArrivedBeforeTheQuietTime) {
  RecordFramer framer = Make("", 500);
  EXPECT_FALSE(framer.TerminatorFraming());
  EXPECT_EQ(framer.WaitTimeMs(), 500);
  // In 3-byte pieces all 16 bytes stay held, CR LF included, because an empty terminator frames
  // only by quiet time.
  EXPECT_EQ(PlayReader(framer, "12.5 kg\r\nST,GS\r\n", 3, false), FeedResult::kGoOn);
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(PortTable[kSlot].pending_length.load(), 16);
  EXPECT_TRUE(framer.QuietTimeElapsed());
  EXPECT_EQ(records, Lines{"12.5 kg\r\nST,GS\r\n"});
  EXPECT_EQ(PortTable[kSlot].pending_length.load(), 0);
}

TEST_F(Framing, WaitTimeIsShortWhenReadtimeoutIsZero) {
  // A zero readtimeout still yields a nonzero wait of kShortWaitMs; a nonzero readtimeout is used
  // as given.
  EXPECT_EQ(Make("\r\n", 0).WaitTimeMs(), kShortWaitMs);
  EXPECT_EQ(Make("\r\n", 250).WaitTimeMs(), 250);
}

// --- NUL bytes ----------------------------------------------------------------

TEST_F(Framing, NulByteReachesDispatchAsToken) {
  RecordFramer framer = Make("\r\n", 0);
  // Each NUL becomes the five-character token "{NUL}". The trailing NUL after the terminator
  // therefore leaves 5 held bytes, not 1.
  const std::string read("A\0B\r\n\0", 6);
  framer.Feed(read.data(), static_cast<int>(read.size()));
  EXPECT_EQ(records, Lines{"A{NUL}B\r\n"});
  EXPECT_EQ(PortTable[kSlot].pending_length.load(), 5);  // the held "{NUL}"
}

TEST_F(Framing, NulTokenNeverCompletesATerminator) {
  struct Case {
    std::string terminator;
    std::string read;
    Lines records;
  } cases[] = {
      {"}", std::string("A\0B}", 4), {"A{NUL}B}"}},
      {"}X", std::string("\0X}X", 4), {"{NUL}X}X"}},
      {"L}A", std::string("\0AL}A", 5), {"{NUL}AL}A"}},
  };
  for (const auto& c : cases) {
    records.clear();
    RecordFramer framer = Make(c.terminator, 0);
    framer.Feed(c.read.data(), static_cast<int>(c.read.size()));
    EXPECT_EQ(records, c.records) << c.terminator;
    EXPECT_EQ(framer.pending_length(), 0) << c.terminator;
  }
}

TEST_F(Framing, NulRunIsDeliveredInFramesTheDispatchKeepsWhole) {
  RecordFramer framer = Make("\r\n", 0);
  // 300 NULs expand to 1500 token bytes plus CR LF, 1502 in all, which must split into two records
  // without cutting a token.
  const std::string input = std::string(300, '\0') + "\r\n";
  EXPECT_EQ(PlayReader(framer, input, input.size()), FeedResult::kGoOn);
  std::string expected;
  for (int i = 0; i < 300; ++i) expected += "{NUL}";
  expected += "\r\n";
  EXPECT_EQ(Joined(records), expected);
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) EXPECT_LE(r.size(), 2047u) << "the dispatch would cut it";
  EXPECT_EQ(records[0].size() % 5, 0u) << "a token was split between records";
  EXPECT_TRUE(sink.status.empty()) << "302 bytes received are no backlog";
}

// --- forced delivery ----------------------------------------------------------

TEST_F(Framing, BurstLongerThanAFrameIsDeliveredInOrder) {
  // 1100 bytes with no terminator. Pieces of 1100, 600 or 333 make some pass start with 1025 or
  // more bytes held and queued, so the forced lines appear. One-byte pieces never do. Either way
  // the first record is one full frame and the remaining 76 bytes go out at quiet time.
  const std::string burst = Garbage(1100);
  struct Case {
    size_t piece;
    Lines status;  // a pass that finds 1025 bytes held and queued is a forced flush
  } cases[] = {
      {1100, kForcedLines},
      {600, kForcedLines},
      {333, kForcedLines},
      {1, {}},  // the frame fills one byte at a time and goes out as it is
  };
  for (const auto& c : cases) {
    records.clear();
    sink.status.clear();
    RecordFramer framer = Make("\r\n", 500);
    EXPECT_EQ(PlayReader(framer, burst, c.piece), FeedResult::kGoOn) << c.piece;
    EXPECT_EQ(Joined(records), burst) << c.piece;
    ASSERT_EQ(records.size(), 2u) << c.piece;
    EXPECT_EQ(records[0].size(), static_cast<size_t>(kFrameLimit)) << c.piece;
    EXPECT_EQ(sink.status, c.status) << c.piece;
    EXPECT_FALSE(framer.stopped()) << c.piece;
  }
}

TEST_F(Framing, LongRecordIsForcedThenEndsAtItsTerminator) {
  RecordFramer framer = Make("\r\n", 0);
  const std::string input = Garbage(1500) + "\r\nnext\r\n";
  EXPECT_EQ(PlayReader(framer, input, input.size()), FeedResult::kGoOn);
  // The first kFrameLimit (1024) bytes are forced out. The rest of that record, 1502 − 1024 = 478
  // bytes, ends at its CR LF, then "next" follows as a normal record.
  EXPECT_EQ(records, (Lines{input.substr(0, kFrameLimit), input.substr(kFrameLimit, 1500 + 2 - kFrameLimit),
                            "next\r\n"}));
  EXPECT_EQ(sink.status, kForcedLines);
}

TEST_F(Framing, PartialRecordLeftAfterRecordsIsNotForced) {
  RecordFramer framer = Make("\r\n", 0);
  const std::string first = Garbage(1000);
  framer.Feed(first.data(), static_cast<int>(first.size()));
  const std::string second = std::string(20, 'b') + "\r\nXY";
  // With 1000 bytes held the allowance is 24, exactly 20 'b' + CR LF + "XY". The frame fills, but
  // a record ends inside it, so nothing is forced and only "XY" stays held.
  ASSERT_EQ(framer.ReadAllowance(), static_cast<int>(second.size()));
  framer.Feed(second.data(), static_cast<int>(second.size()));
  EXPECT_EQ(records, Lines{first + std::string(20, 'b') + "\r\n"});
  EXPECT_EQ(framer.pending_length(), 2);
  EXPECT_TRUE(sink.status.empty());
}

TEST_F(Framing, FrameFilledExactlyAtItsTerminatorIsAnOrdinaryRecord) {
  RecordFramer framer = Make("\r\n", 0);
  // 1022 bytes plus CR LF fill the frame exactly at the terminator, so no forced status is
  // expected.
  const std::string record = Garbage(kFrameLimit - 2) + "\r\n";
  EXPECT_EQ(PlayReader(framer, record, record.size()), FeedResult::kGoOn);
  EXPECT_EQ(records, Lines{record});
  EXPECT_TRUE(sink.status.empty());
}

TEST_F(Framing, TrickleWithoutTerminatorKeepsDeliveringInFrames) {
  // A slow device with the wrong terminator: never three forced passes in a row.
  const std::string garbage = Garbage(4000);
  // Small pieces keep each pass's backlog low, so forced passes never reach three in a row. 4000
  // bytes become three full frames plus 928 bytes delivered at quiet time.
  for (size_t piece : {size_t(100), size_t(7), size_t(1)}) {
    records.clear();
    sink.status.clear();
    RecordFramer framer = Make("\r\n", 500);
    EXPECT_EQ(PlayReader(framer, garbage, piece), FeedResult::kGoOn) << piece;
    EXPECT_EQ(Joined(records), garbage) << piece;
    ASSERT_EQ(records.size(), 4u) << piece;
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(records[i].size(), size_t(kFrameLimit)) << piece;
    EXPECT_FALSE(framer.stopped()) << piece;
    EXPECT_EQ(Count(sink.status, "Too many errors, check COM port settings!"), 0) << piece;
  }
}

TEST_F(Framing, FloodThatKeepsTheQueueFullStopsAtTheThirdForcedPass) {
  const std::string garbage = Garbage(4000);
  RecordFramer framer = Make("\r\n", 500);
  // With all 4000 bytes queued, the passes see 4000, 2976 and 1952 bytes, each at least 1025. The
  // third stops before reading, so only two frames are delivered.
  EXPECT_EQ(PlayReader(framer, garbage, garbage.size()), FeedResult::kStop);
  // Each forced pass read a frame; the third ended the reader before reading.
  EXPECT_EQ(records, (Lines{garbage.substr(0, 1024), garbage.substr(1024, 1024)}));
  EXPECT_EQ(Count(sink.status, "Forced Data Logging!"), 3);
  ASSERT_GE(sink.status.size(), 4u);
  const Lines tail(sink.status.end() - 4, sink.status.end());
  // The stop notice is the last four status lines: a rule of 42 '+', two advice lines and a line
  // starting "More info: ".
  EXPECT_EQ(tail[0], std::string(42, '+'));
  EXPECT_EQ(tail[1], "Too many errors, check COM port settings!");
  EXPECT_EQ(tail[2], "Check 'Terminator' , Baud rate, Flow Control in com port settings!");
  EXPECT_EQ(tail[3].rfind("More info: ", 0), 0u);
  // Stopped for good: nothing more is read or delivered.
  EXPECT_TRUE(framer.stopped());
  // Once stopped, every entry point refuses: no allowance, kStop from BeginPass and Feed, and no
  // quiet-time delivery.
  EXPECT_EQ(framer.ReadAllowance(), 0);
  EXPECT_EQ(framer.BeginPass(0), FeedResult::kStop);
  EXPECT_EQ(framer.Feed("x\r\n", 3), FeedResult::kStop);
  EXPECT_FALSE(framer.QuietTimeElapsed());
  EXPECT_EQ(records.size(), 2u);
}

TEST_F(Framing, OnlyConsecutiveForcedPassesCount) {
  struct Case {
    const char* name;
    std::vector<long> queued;  // the driver's queue at the start of each pass
    FeedResult last;
  } cases[] = {
      {"three in a row", {5000, 5000, 5000}, FeedResult::kStop},
      {"exactly the limit counts", {1025, 1025, 1025}, FeedResult::kStop},
      {"one below the limit never counts", {1024, 1024, 1024, 1024}, FeedResult::kGoOn},
      {"a quiet pass between restarts", {5000, 5000, 0, 5000, 5000}, FeedResult::kGoOn},
      {"a short pass between restarts", {5000, 5000, 100, 5000, 5000}, FeedResult::kGoOn},
      {"and counts anew after it", {5000, 5000, 100, 5000, 5000, 5000}, FeedResult::kStop},
  };
  for (const auto& c : cases) {
    RecordFramer framer = Make("\r\n", 500);
    FeedResult r = FeedResult::kGoOn;
    for (long q : c.queued) r = framer.BeginPass(q);
    EXPECT_EQ(r, c.last) << c.name;
  }
}

TEST_F(Framing, HeldBytesCountTowardsTheBacklog) {
  RecordFramer framer = Make("\r\n", 500);
  const std::string held = Garbage(1000);
  ASSERT_EQ(framer.Feed(held.data(), static_cast<int>(held.size())), FeedResult::kGoOn);
  // 1000 held plus 24 queued is 1024 and does not count, while 1000 plus 25 reaches 1025 and
  // forces a flush.
  EXPECT_EQ(framer.BeginPass(24), FeedResult::kGoOn);
  EXPECT_TRUE(sink.status.empty()) << "1024 held and queued is no backlog";
  EXPECT_EQ(framer.BeginPass(25), FeedResult::kGoOn);
  EXPECT_EQ(sink.status, kForcedLines);
}

TEST_F(Framing, ClearDropsHeldBytesAndRestartsTheCount) {
  RecordFramer framer = Make("\r\n", 0);
  // 2048 bytes yield two forced frames and leave "held", 4 bytes, waiting.
  const std::string two_frames = Garbage(2 * kFrameLimit) + "held";
  EXPECT_EQ(PlayReader(framer, two_frames, two_frames.size(), false), FeedResult::kGoOn);
  EXPECT_EQ(Count(sink.status, "Forced Data Logging!"), 2);
  EXPECT_EQ(PortTable[kSlot].pending_length.load(), 4);
  framer.BeginPass(5000);
  framer.BeginPass(5000);  // two forced passes in a row
  // Clear drops the held bytes, zeroes the mirrored count, restores a full allowance and forgets
  // the two forced passes just counted.
  framer.Clear();
  EXPECT_EQ(PortTable[kSlot].pending_length.load(), 0);
  EXPECT_EQ(framer.ReadAllowance(), kFrameLimit);
  EXPECT_EQ(framer.BeginPass(5000), FeedResult::kGoOn) << "the count starts again";
  const size_t before = records.size();
  // A full frame fed after Clear is delivered as one record, because the frame fills even with
  // quiet time left off.
  EXPECT_EQ(PlayReader(framer, Garbage(kFrameLimit), kFrameLimit, false), FeedResult::kGoOn);
  EXPECT_EQ(records.size(), before + 1);
}

}  // namespace

namespace {

// A fast device with the right terminator: the reader is behind, the queue stays above
// the backlog limit pass after pass, and yet every record ends at its terminator.
TEST_F(Framing, ABusyLineWhoseRecordsEndAtTheirTerminatorIsNeverAFlood) {
  std::string stream;
  Lines sent;
  for (int i = 0; i < 2000; ++i) {
    // Each record is 27 bytes ("T" plus 7 digits, " scale 0012.50 kg", CR LF), so 2000 of them
    // make 54000 bytes.
    sent.push_back("T" + std::to_string(1000000 + i) + " scale 0012.50 kg\r\n");
    stream += sent.back();
  }
  RecordFramer framer = Make("\r\n", 500);
  // The whole stream is queued before the first pass: 2000 records behind.
  EXPECT_EQ(PlayReader(framer, stream, stream.size(), false), FeedResult::kGoOn);
  EXPECT_FALSE(framer.stopped());
  EXPECT_EQ(records, sent) << "every record, once, in order";
  // Passes keep seeing more than 1025 queued, but a record ends inside every frame, so no further
  // pass counts as forced.
  EXPECT_LE(Count(sink.status, "Forced Data Logging!"), 1) << "at most the first pass, before any record ended";
}

}  // namespace

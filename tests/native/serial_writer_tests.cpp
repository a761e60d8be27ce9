// Preparing write requests: the copy into the request, the byte codes and NUL
// tokens, the result line, and the write lock.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/wiring.h"
#include "pipeline/placeholders.h"
#include "serial/porttable.h"
#include "serial/writerequest.h"

namespace {

using namespace std::string_literals;

// Each case gives the source length, whether CR LF is appended, whether the request should be
// accepted, and the length it then stores. The cases bracket a capacity of 2047 bytes: 2045 plus
// CR LF makes 2047 and fits, while 2046 plus CR LF makes 2048 and is refused. A negative length is
// refused outright.
TEST(WriteRequestFill, CopiesAndAppendsCrLfOrRefusesWhatDoesNotFit) {
  struct Case {
    int length;
    int crlf;
    bool accepted;
    int stored_length;
  } cases[] = {
      {3, 1, true, 5},       {3, 0, true, 3},     {0, 1, true, 2},
      {2045, 1, true, 2047}, {2046, 1, false, 0}, {2047, 0, true, 2047},
      {2048, 0, false, 0},   {5000, 0, false, 0}, {-1, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + "+" + std::to_string(c.crlf));
    // A negative length cannot size a string, so the source is built empty for that case while the
    // call still receives the negative length.
    const std::string data(c.length > 0 ? c.length : 0, 'x');
    WriteRequest request;
    // The request first gets a recognisable length and first byte, so a refusal can be shown to
    // leave both in place.
    request.length = 77;
    request.data[0] = '#';
    EXPECT_EQ(FillWriteRequest(request, data.data(), c.length, c.crlf), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(request.length, 77) << "a refused request leaves the previous one alone";
      EXPECT_EQ(request.data[0], '#');
      continue;
    }
    EXPECT_EQ(request.length, c.stored_length);
    // The byte just past the stored length is read, so the buffer holds one byte beyond the
    // longest accepted text; for 2047 that is index 2047.
    EXPECT_EQ(request.data[c.stored_length], '\0') << "always zero-terminated";
    if (c.crlf) {
      EXPECT_EQ(std::string(request.data + c.stored_length - 2, 2), "\r\n");
    }
  }
}

// 2046 characters plus CR LF make the 2048 requested bytes named in the message.
TEST(WriteRequestFill, RefusalNamesTheSizes) {
  EXPECT_EQ(WriteRefusedText(5, 2046, 1),
            "Write to COM5 refused: 2048 bytes requested, at most 2047 fit in one write.");
}

// SetUp wires the text output and pins the clock, so the date and time placeholders expand to one
// fixed reading. TearDown clears the clock source so later tests see the default.
class WritePreparation : public ::testing::Test {
 protected:
  void SetUp() override {
    WireWriteText();
    SetClockSource([] { return MakeClockReading(2026, 3, 7, 14, 5, 9); });
  }
  void TearDown() override { SetClockSource(nullptr); }
  // Fills a request that must fit, then prepares it for the given slot. Slot 5 is what {COMPORT}
  // expands to in the cases below.
  static PreparedWrite Prepare(int slot, const std::string& text, int crlf = 0) {
    WriteRequest request;
    EXPECT_TRUE(FillWriteRequest(request, text.data(), static_cast<int>(text.size()), crlf));
    return PrepareWrite(slot, request);
  }
};

// Named placeholders match in either letter case; {0}, {NUL} and {nul} all become a zero byte;
// decimal codes up to 255 become that byte. Empty, non-numeric and negative braces stay as typed.
TEST_F(WritePreparation, PlaceholdersAndTokensBecomeBytes) {
  struct Case {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"ABC\r\n", "ABC\r\n"},
      {"A{CR}B{TAB}C", "A\rB\tC"},
      {"x{COMPORT}{LF}", "x5\n"},
      {"T{ENTER}", "T\r\n"},
      {"{day}.{MONTH}.{YEAR} {HOUR}:{MINUTE}", "07.03.2026 14:05"},
      {"A{0}B", "A\0B"s},
      {"A{NUL}B", "A\0B"s},
      {"A{nul}B", "A\0B"s},
      {"{0}{0}", "\0\0"s},
      {"{13}{10}", "\r\n"},
      {"{27}[2J", "\x1b[2J"},
      {"{255}", "\xff"},
      {"{256}", "{256}"},  // low byte 0: no byte code
      {"{x}{}{-1}", "{x}{}{-1}"},
      {"x{65", "x"},       // a brace never closed ends the text
      {"{00}", "{00}"},    // neither a byte code nor a NUL token
  };
  for (const Case& c : cases) EXPECT_EQ(Prepare(5, c.text).bytes, c.bytes) << c.text;
}

// With crlf set, CR LF is appended after "hidden", past the literal zero, so none of it reaches
// either output. The display keeps "{0}" as typed, while the bytes carry a real zero.
TEST_F(WritePreparation, DisplayKeepsTheNulTokensAndTheTextEndsAtItsFirstZero) {
  const PreparedWrite prepared = Prepare(5, "A{0}B{CR}\0hidden"s, 1);
  EXPECT_EQ(prepared.display, "A{0}B\r");
  EXPECT_EQ(prepared.bytes, "A\0B\r"s);
}

// 2043 characters plus the four characters of {CR} make 2047, the largest text that fits, as do
// 2045 characters plus CR LF; both must come out with nothing cut off.
TEST_F(WritePreparation, LongestRequestGoesOutWhole) {
  EXPECT_EQ(Prepare(1, std::string(2043, 'x') + "{CR}").bytes, std::string(2043, 'x') + "\r");
  EXPECT_EQ(Prepare(1, std::string(2045, 'x'), 1).bytes, std::string(2045, 'x') + "\r\n");
}

// The columns are the bytes the port reported written, the bytes prepared, and the request length.
// The write counts as whole when the written count equals either of the last two; otherwise the
// request length is named as the expected count.
TEST(WriteResult, BytesWrittenWhenEitherCountMatches) {
  struct Case {
    long written, prepared, request_length;
    const char* text;
  } cases[] = {
      {5, 5, 5, "Write to COM5: 5 bytes written"},
      {3, 3, 5, "Write to COM5: 3 bytes written"},  // "A{0}B": three bytes for five characters
      {5, 3, 5, "Write to COM5: 5 bytes written"},
      {2, 3, 5, "Write to COM5: 2 bytes written, expecting 5"},
      {0, 5, 5, "Write to COM5: 0 bytes written, expecting 5"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WriteResultText(5, c.written, c.prepared, c.request_length), c.text);
}

// Slot 12 is released first so that a lock left from another test cannot fail the first take. The
// closing releases leave both slots free for later tests.
TEST(WriteLockTest, SecondTakerWaitsUntilRelease) {
  ReleaseWriteLock(12);
  EXPECT_TRUE(TakeWriteLock(12));
  EXPECT_FALSE(TakeWriteLock(12));
  EXPECT_TRUE(TakeWriteLock(13)) << "ports have locks of their own";
  ReleaseWriteLock(12);
  EXPECT_TRUE(TakeWriteLock(12));
  ReleaseWriteLock(12);
  ReleaseWriteLock(13);
}

// In each round the main thread frees slot 20, resets the ready count and publishes the round
// number. The eight workers spin until they see that number, each tries the lock once, and the
// main thread waits for all of them before starting the next round.
TEST(WriteLockTest, ExactlyOneOfManyRacingCallersGetsIt) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::atomic<int> round{-1};
  std::atomic<int> ready{0};
  std::vector<std::atomic<int>> winners(kRounds);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        while (round.load() < r) std::this_thread::yield();
        if (TakeWriteLock(20)) ++winners[r];
        ++ready;
      }
    });
  }
  for (int r = 0; r < kRounds; ++r) {
    ReleaseWriteLock(20);
    // Ready is cleared before the round advances, so no worker can be counted for the new round
    // before the reset.
    ready = 0;
    round = r;
    while (ready.load() < kThreads) std::this_thread::yield();
  }
  for (std::thread& t : threads) t.join();
  // The winner of the last round still holds the lock, so it is freed here for later tests.
  ReleaseWriteLock(20);
  int wrong = 0;
  for (int r = 0; r < kRounds; ++r) wrong += winners[r].load() != 1;
  EXPECT_EQ(wrong, 0) << "rounds where the lock went to none or to several callers";
}

}  // namespace

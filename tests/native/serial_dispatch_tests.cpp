// The hand-off of framed records to the pipeline, as the reader uses it: through the
// reader hooks that app/ wires to the dispatch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/wiring.h"
#include "native/testkit.h"
#include "pipeline/dispatch.h"
#include "serial/framing.h"
#include "serial/portevents.h"
#include "serial/porttable.h"

namespace {

using namespace std::string_literals;

// One record as the observer received it: its slot and its bytes, embedded NULs included.
struct Seen {
  int slot;
  std::string text;
};

// Each test starts with an empty port table and the reader hooks wired to the dispatch. An
// observer collects every record it is handed. The observer captures this, so TearDown removes it
// before the fixture is destroyed.
class Handoff : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearPortTable();
    WireRecordRoad();
    SetRecordObserver([this](int slot, const char* text, int length) {
      seen.push_back({slot, std::string(text, length)});
    });
  }
  void TearDown() override { SetRecordObserver(nullptr); }
  // Collects the status lines that the dispatch writes.
  RecordingSink sink;
  std::vector<Seen> seen;
};

TEST_F(Handoff, ObserverSeesExactlyWhatTheFramerDelivered) {
  char terminator[kTerminatorBytesSize];
  // The terminator is written in bracket notation: {13}{10} is CR LF.
  SET_ASCII_FROM_BRACKETS("{13}{10}", terminator, "COM5");
  // The framer's callback goes through CurrentReaderHooks(), the same road that WireRecordRoad
  // connected to the dispatch.
  RecordFramer framer(5, terminator, 500,
                      [&](char* t, int len) { CurrentReaderHooks().record(5, t, len); });
  // The s suffix keeps the embedded NUL, which a plain C string literal would cut off.
  const std::string input = "AB\r\nX\0Y\r\nZ"s;
  framer.Feed(input.data(), static_cast<int>(input.size()));
  // "Z" has no terminator and is handed over only once the quiet time elapses.
  framer.QuietTimeElapsed();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].text, "AB\r\n");
  // The NUL byte reaches the observer written out as {NUL}.
  EXPECT_EQ(seen[1].text, "X{NUL}Y\r\n");
  EXPECT_EQ(seen[2].text, "Z");
  for (const Seen& s : seen) EXPECT_EQ(s.slot, 5);
}

TEST_F(Handoff, RecordIsEchoedToTheStatusLog) {
  PortTable[7].active = 1;
  char text[] = "12.5 kg\r\n";
  DispatchBlock(7, text, 9);
  ASSERT_EQ(sink.status.size(), 1u);
  // The echo prefixes the port label and ">" and shows CR and LF as <CR><LF>.
  EXPECT_EQ(sink.status[0], "COM7> 12.5 kg<CR><LF>");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].slot, 7);
}

TEST_F(Handoff, LengthNotTheZeroDecidesTheRecord) {
  char text[] = "ABCDEF";
  // Only the first 4 bytes, as given by the length, make the record, not the bytes up to the
  // string's terminating zero.
  DispatchBlock(3, text, 4);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, "ABCD");
}

}  // namespace

// Ports whose device went away under the user: waiting, retried, reopened, or let go.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "serial/reconnect.h"

namespace {

// The world the reconnector asks about: which rows are there, which ports are open,
// which devices are plugged in, and what it did.
struct World {
  std::set<int> rows, open, present, refuse;
  bool rows_unreadable = false;  // velmora.db locked by another program
  std::vector<std::string> lines;
  std::vector<int> opened;
  std::function<void()> during_open;  // what the open's pump dispatches
  PortReconnector* self = nullptr;

  PortReconnector Make() {
    return PortReconnector({
        [this](int slot) {
          if (rows_unreadable) return PortReconnector::Remembered::kUnknown;
          return rows.count(slot) ? PortReconnector::Remembered::kYes : PortReconnector::Remembered::kNo;
        },
        [this](int slot) { return open.count(slot) > 0; },
        [this](int slot) { return present.count(slot) > 0; },
        [this](int slot) {
          opened.push_back(slot);
          if (during_open) during_open();
          if (refuse.count(slot)) return false;
          open.insert(slot);
          return true;
        },
        [this](const std::string& line) { lines.push_back(line); },
    });
  }
};

TEST(PortReconnect, ARememberedPortWaitsForItsDeviceAndOpensWhenItReturns) {
  World w;
  w.rows = {5};
  PortReconnector r = w.Make();
  EXPECT_TRUE(r.DeviceLost(5));
  EXPECT_EQ(w.lines, (std::vector<std::string>{
                         "COM5: the device went away. The port opens again when COM5 returns."}));
  EXPECT_FALSE(r.DeviceLost(5)) << "told once";
  EXPECT_TRUE(r.Retry()) << "still away";
  EXPECT_TRUE(w.opened.empty()) << "no open while the device is away";
  w.present = {5};
  EXPECT_FALSE(r.Retry());
  EXPECT_EQ(w.opened, std::vector<int>{5});
  EXPECT_EQ(w.lines.back(), "COM5: the device is back. The port is open again.");
  EXPECT_FALSE(r.Waiting(5));
  // Lost and back again, as often as it happens.
  w.open.clear();
  w.present.clear();
  EXPECT_TRUE(r.DeviceLost(5));
  w.present = {5};
  EXPECT_FALSE(r.Retry());
  EXPECT_EQ(w.opened, (std::vector<int>{5, 5}));
}

TEST(PortReconnect, PortsTheUserClosedOrOpenedAreLetGo) {
  struct Case {
    const char* name;
    bool row_at_loss;
    bool row_at_retry, open_at_retry;
    bool waits_after_loss;
  } cases[] = {
      {"never remembered", false, false, false, false},
      {"closed by the user while away", true, false, false, true},
      {"opened by the user meanwhile", true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    if (c.row_at_loss) w.rows = {7};
    PortReconnector r = w.Make();
    EXPECT_EQ(r.DeviceLost(7), c.waits_after_loss);
    EXPECT_EQ(w.lines.size(), c.waits_after_loss ? 1u : 0u);
    if (!c.row_at_retry) w.rows.clear();
    if (c.open_at_retry) w.open = {7};
    w.present = {7};
    EXPECT_FALSE(r.Retry());
    EXPECT_TRUE(w.opened.empty()) << "nothing opened behind the user's back";
    EXPECT_FALSE(r.Waiting(7));
  }
}

TEST(PortReconnect, AnOpenThatFailsIsNotRetriedAndOtherSlotsGoOn) {
  World w;
  w.rows = {3, 4};
  w.refuse = {3};
  PortReconnector r = w.Make();
  r.DeviceLost(3);
  r.DeviceLost(4);
  w.present = {3};
  EXPECT_TRUE(r.Retry()) << "COM4 still waits";
  EXPECT_FALSE(r.Waiting(3)) << "its open showed why it failed; no box every few seconds";
  EXPECT_EQ(w.lines.size(), 2u) << "no line claims COM3 is back";
  w.present = {4};
  EXPECT_FALSE(r.Retry());
  EXPECT_EQ(w.opened, (std::vector<int>{3, 4}));
  EXPECT_EQ(w.lines.back(), "COM4: the device is back. The port is open again.");
}

// While velmora.db is locked the reconnector cannot tell whether the user had the port
// open: the port waits on without a word, and opens once the database answers. A retry
// that comes while one runs (the open pumps messages, the timer fires) does nothing.
TEST(PortReconnect, ALockedDatabaseMeansWaitAndARetryNeverReenters) {
  World w;
  w.rows = {5};
  w.rows_unreadable = true;
  PortReconnector r = w.Make();
  EXPECT_TRUE(r.DeviceLost(5)) << "lost while the database cannot tell: it waits";
  w.present = {5};
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(r.Retry());
  EXPECT_TRUE(w.opened.empty()) << "nothing opened while the answer is unknown";
  EXPECT_EQ(w.lines.size(), 1u) << "only the loss was told";

  w.rows_unreadable = false;
  int nested = 0;
  w.during_open = [&] {
    ++nested;
    EXPECT_TRUE(r.Retry()) << "still waiting while the open runs";
  };
  EXPECT_FALSE(r.Retry());
  EXPECT_EQ(w.opened, std::vector<int>{5}) << "opened once, the nested retry did nothing";
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(w.lines.back(), "COM5: the device is back. The port is open again.");
}

}  // namespace

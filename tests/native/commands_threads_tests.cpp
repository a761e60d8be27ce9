// The automatic and synchronized command loops on a virtual clock: events arrive at
// scripted times and, like pulsed events, reach the loop only when it waits for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "native/testkit.h"

namespace {

using S = CommandSignal;

struct Pulse {
  long at;
  S signal;
};

class VirtualClock : public CommandClock {
 public:
  explicit VirtualClock(std::vector<Pulse> script, long end) : script_(std::move(script)), end_(end) {}

  // Advances the clock to the earliest of the timeout and the script's end, pulse by pulse. A
  // negative timeout waits until the end. It returns the first pulse in that window whose signal
  // is among those waited for.
  S Wait(const std::vector<S>& signals, long timeout_ms) override {
    const long deadline = timeout_ms < 0 ? end_ : std::min(now_ + timeout_ms, end_);
    // Each pulse is consumed once, even when its signal is not waited for. Such a pulse is lost: a
    // send-now at 7 s outside the pause, with a 5 s interval, is passed over and the loop times
    // out at 10 s.
    while (next_ < script_.size() && script_[next_].at <= deadline) {
      const Pulse p = script_[next_++];
      if (p.at < now_) continue;  // pulsed while nobody waited
      now_ = p.at;
      if (std::find(signals.begin(), signals.end(), p.signal) != signals.end()) return p.signal;
    }
    now_ = deadline;
    // Reaching the end answers kExit rather than kTimeout. This is how every case ends a loop that
    // nothing else stops.
    if (deadline >= end_) return S::kExit;  // the script is over: the program exits
    return S::kTimeout;
  }
  // Sleep has no cap at the end, so a loop that sleeps near the end can record times past it; the
  // sync test drops those.
  void Sleep(long ms) override { now_ += ms; }
  long Now() override { return now_; }
  bool ShuttingDown() override { return now_ >= end_; }
  // With the default of 0, every slot from 1 up counts as open.
  bool PortActive(int slot) override { return slot != inactive_slot; }
  // A refused write is still recorded, with its time and text, so a test can count attempts
  // whatever send_result says.
  int Send(const CommandRecord& r) override {
    sends.push_back(now_);
    texts.push_back(r.text);
    return send_result;
  }
  CommandRecord TakeExchange() override { return exchange; }
  void ResetGo() override { prepared.clear(); }
  void PrepareSyncSend(int slot, const std::string& bytes) override {
    prepared.push_back(std::to_string(slot) + ":" + bytes);
  }
  // For the synchronized loop, a firing is the release, not a Send: its time goes into sends and
  // the prepared bytes are kept per firing.
  void ReleaseGo() override {
    sends.push_back(now_);
    released.push_back(prepared);
  }
  std::vector<int> SyncTargetsOf(const CommandRecord& r) override {
    // Only slots 5, 6 and 7 can be targets, and only those PortActive accepts.
    return SyncTargets(r.name, {5, 6, 7}, [this](int slot) { return PortActive(slot); });
  }
  std::string SyncBytes(int slot, const std::string& text) override {
    // The slot is appended to the text so each released entry shows which port got which bytes.
    return text + "@" + std::to_string(slot);
  }

  std::vector<long> sends;
  std::vector<std::string> texts;
  std::vector<std::string> prepared;
  std::vector<std::vector<std::string>> released;
  CommandRecord exchange;
  int inactive_slot = 0;
  int send_result = 1;

 private:
  std::vector<Pulse> script_;
  size_t next_ = 0;
  long end_;
  long now_ = 0;
};

// The unit codes the cases use are 1 for milliseconds and 2 for seconds.
CommandRecord Auto(int count, int unit, int port = 5) {
  CommandRecord r;
  r.name = "Poll";
  r.text = "P";
  r.port = port;
  r.count = count;
  r.unit = unit;
  return r;
}

}  // namespace

TEST(AutoCommandLoop, SendsOnItsIntervalAndAnswersPauseResumeStopAndReload) {
  CommandRecord reloaded = Auto(2, 2);
  reloaded.text = "Q";
  struct Case {
    const char* what;
    CommandRecord record;
    std::vector<Pulse> script;
    long end;
    std::vector<long> sends;
  } cases[] = {
      {"seconds", Auto(5, 2), {}, 16000, {5000, 10000, 15000}},
      {"unknown unit counts as seconds", Auto(5, 7), {}, 16000, {5000, 10000, 15000}},
      {"milliseconds", Auto(250, 1), {}, 1100, {250, 500, 750, 1000}},
      // The editor open from 7 s to 9 s: one full interval plus 1 s after the resume.
      {"pause and resume", Auto(5, 2), {{7000, S::kPause}, {9000, S::kResume}}, 21000,
       {5000, 15000, 20000}},
      {"send-now while paused",
       Auto(5, 2),
       {{7000, S::kPause}, {8000, S::kSendNow}, {9000, S::kResume}},
       16000,
       {5000, 8000, 15000}},
      {"send-now outside the pause is not seen", Auto(5, 2), {{7000, S::kSendNow}}, 11000,
       {5000, 10000}},
      {"stop", Auto(5, 2), {{12000, S::kStop}}, 30000, {5000, 10000}},
      {"stop while paused", Auto(5, 2), {{6000, S::kPause}, {7000, S::kStop}}, 30000, {5000}},
      {"reload while paused",
       Auto(5, 2),
       {{6000, S::kPause}, {7000, S::kReload}, {8000, S::kResume}},
       14000,
       {5000, 11000, 13000}},
      {"exit", Auto(5, 2), {{6000, S::kExit}}, 30000, {5000}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingSink sink;
    VirtualClock clock(c.script, c.end);
    // Every case gets the reloaded record, but only a reload takes it, through TakeExchange.
    clock.exchange = reloaded;
    RunAutoCommand(c.record, clock);
    EXPECT_EQ(clock.sends, c.sends);
    // The stop message is expected only for a stop during the pause. The stop at 12 s, while
    // running, must not log it.
    const bool stopped_paused = std::string(c.what) == "stop while paused";
    EXPECT_EQ(sink.LogContains("stop auto command thread ..."), stopped_paused);
    // A prefix test: only "reload while paused" matches. After the reload at 7 s and the resume at
    // 8 s, the 2 s record sends Q at 8 + 2 + 1 = 11 s and again at 13 s.
    if (std::string(c.what).rfind("reload", 0) == 0) {
      EXPECT_EQ(clock.texts, (std::vector<std::string>{"P", "Q", "Q"}));
    }
  }
}

TEST(AutoCommandLoop, EndsAtTheFirstExpiryAfterItsPortClosedAndLogsRefusedWrites) {
  RecordingSink sink;
  VirtualClock closed({}, 60000);
  // The record's own port is the closed one.
  closed.inactive_slot = 5;
  RunAutoCommand(Auto(5, 2), closed);
  EXPECT_TRUE(closed.sends.empty());
  // Nothing is sent, yet the loop waited its first 5 s interval before noticing.
  EXPECT_EQ(closed.Now(), 5000) << "the loop ended at the first expiry";

  VirtualClock busy({}, 11000);
  busy.send_result = 0;
  RunAutoCommand(Auto(5, 2), busy);
  // Both refused writes, at 5 s and 10 s, are still attempted.
  EXPECT_EQ(busy.sends.size(), 2u);
  EXPECT_TRUE(sink.LogContains("Auto Command Write Failed, Timeout - port busy..."));
}

TEST(SyncCommandLoop, FiresEveryIntervalToItsActivePortsAndEndsOnItsSignals) {
  CommandRecord every;
  every.name = "0";
  every.text = "W";
  every.count = 100;
  // Here unit 0 is the 100 ms case, and unit 1 gives seconds for the listed record.
  every.unit = 0;
  CommandRecord listed = every;
  listed.name = "7,6";
  listed.count = 1;
  listed.unit = 1;
  struct Case {
    const char* what;
    CommandRecord record;
    std::vector<Pulse> script;
    long end;
    std::vector<long> fires;
  } cases[] = {
      // 80 ms wait, then 20 ms of preparation: one firing each 100 ms.
      {"100 ms", every, {}, 350, {100, 200, 300}},
      {"seconds", listed, {}, 2500, {1000, 2000}},
      // Resumed at 3 s: 1 s asleep, then the 980 ms wait and 20 ms of preparation.
      {"pause and resume", listed, {{1500, S::kPause}, {3000, S::kResume}}, 5500, {1000, 5000}},
      {"stop", listed, {{1500, S::kStop}}, 9000, {1000}},
      {"a resume outside the pause ends it", listed, {{1500, S::kResume}}, 9000, {1000}},
      // The spare only restarts the wait.
      {"spare is ignored outside the pause", listed, {{1500, S::kSpare}}, 3000, {1000, 2500}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualClock clock(c.script, c.end);
    // Slot 6 is closed, so it drops out of both the every-port list and "7,6".
    clock.inactive_slot = 6;
    RunSyncCommand(c.record, clock);
    std::vector<long> fires;
    // Releases recorded past the end come from sleeping beyond it and are not counted as firings.
    for (long t : clock.sends)
      if (t <= c.end) fires.push_back(t);
    EXPECT_EQ(fires, c.fires);
  }
  // Ending at 150 ms leaves exactly one release, at 100 ms, to inspect.
  VirtualClock clock({}, 150);
  clock.inactive_slot = 6;
  RunSyncCommand(every, clock);
  ASSERT_FALSE(clock.released.empty());
  EXPECT_EQ(clock.released[0], (std::vector<std::string>{"5:W@5", "7:W@7"}))
      << "a list beginning with 0 goes to every active listed port";
  // Slot 5 is open but not listed, and 6 is closed, so only 7 gets the bytes.
  VirtualClock two({}, 1500);
  two.inactive_slot = 6;
  RunSyncCommand(listed, two);
  ASSERT_EQ(two.released.size(), 1u);
  EXPECT_EQ(two.released[0], (std::vector<std::string>{"7:W@7"}));
}

// Faults a data logger meets in the field, met through serimux as users run it: the
// test asserts on what the user sees (the status log, the port boxes) and on what
// reached the log file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "harness/wine_harness.h"
#include "ui_fixture.h"

using namespace uitest;

namespace {

constexpr const char* kLost = "STATUS COM5: the device went away. The port opens again when COM5 returns.";
constexpr const char* kBack = "STATUS COM5: the device is back. The port is open again.";

bool BoxTicked(const std::string& label) {
  std::map<int, Control> controls = Controls();
  const int row = RowOf(controls, label);
  return row >= 0 && controls[410 + row].checked;
}

}  // namespace

// A USB adapter unplugged in the middle of a record and plugged back, again and again:
// the port the user had open comes back by itself with a line saying so, and records
// flow again (the half record of the unplug is gone with the device). A port the user
// closed stays closed when its device comes and goes.
TEST(Faults, UnpluggedAdapterComesBackOpenUnlessTheUserClosedIt) {
  Installation inst("replug", {5});
  auto device = std::make_unique<wine::VirtualComPort>(5);
  auto serimux = inst.Start();
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
  const std::string log = inst.logs() + "/SMX_LOG5.TXT";
  std::string expected;
  constexpr int kRounds = 3;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string record = "round " + std::to_string(round) + "\r\n";
    device->Write(record);
    expected += record;
    ASSERT_TRUE(WaitUntil([&] { return wine::ReadFile(log) == expected; })) << wine::ReadFile(log);
    device->Write("half a rec");
    device->Unplug();
    ASSERT_TRUE(WaitUntil([&] { return inst.trace().Count(kLost) == round; }));
    EXPECT_TRUE(WaitUntil([&] { return !BoxTicked("COM5"); })) << "the box clears";
    device.reset();
    device = std::make_unique<wine::VirtualComPort>(5);
    ASSERT_TRUE(WaitUntil([&] { return inst.trace().Count(kBack) == round; }));
    EXPECT_EQ(inst.trace().Count("STATUS + Connection to COM5 : Connected"), round + 1);
    EXPECT_TRUE(WaitUntil([&] { return BoxTicked("COM5"); })) << "the box is ticked again";
  }
  device->Write("after\r\n");
  expected += "after\r\n";
  EXPECT_TRUE(WaitUntil([&] { return wine::ReadFile(log) == expected; })) << wine::ReadFile(log);
  EXPECT_EQ(inst.Query("select settdatai1 from SMX_SETTINGS where setttype = 5"), "5");

  // The user closes the port; its device goes and comes back: nothing reopens it.
  std::map<int, Control> controls = Controls();
  Driver({"click", kTitle, std::to_string(410 + RowOf(controls, "COM5"))});
  ASSERT_TRUE(inst.trace().WaitFor("STATUS Connection to COM5 Closed", kStepMs));
  EXPECT_EQ(inst.Query("select settdatai1 from SMX_SETTINGS where setttype = 5"), "");
  device->Unplug();
  device.reset();
  device = std::make_unique<wine::VirtualComPort>(5);
  usleep(5000 * 1000);  // more than two retry periods
  EXPECT_EQ(inst.trace().Count(kLost), kRounds);
  EXPECT_EQ(inst.trace().Count("STATUS + Connection to COM5 : Connected"), kRounds + 1);
  EXPECT_FALSE(BoxTicked("COM5"));
  inst.Exit(*serimux);
}

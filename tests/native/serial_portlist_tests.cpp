// The PortList rules, discovery with a fake platform, the keyboard filters that follow
// their devices, and which remembered slots reopen at start.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "native/store_fixture.h"
#include "serial/portlist.h"
#include "serial/porttable.h"

namespace {

// Labels in list order, for comparing whole lists.
std::vector<std::string> Labels(const std::vector<PortListEntry>& list) {
  std::vector<std::string> labels;
  for (const PortListEntry& e : list) labels.push_back(e.label);
  return labels;
}

// "COM" plus a number gives that slot with isCom 1. "KBD" or "HID" plus a number gives 256 + n
// with isCom 0. Lower case, other prefixes, a short label and an empty label are refused.
TEST(PortListRules, LabelDecidesKindAndSlot) {
  struct Case {
    const char* label;
    bool added;
    int slot;
    int is_com;
  } cases[] = {
      {"COM3", true, 3, 1},   {"COM256", true, 256, 1}, {"KBD2", true, 258, 0},
      {"HID1", true, 257, 0}, {"LPT1", false, 0, 0},    {"CO", false, 0, 0},
      {"com4", false, 0, 0},  {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<PortListEntry> list;
    KeyboardDevice device{"\\\\?\\HID#raw", "Keyboard: test"};
    EXPECT_EQ(AddPortListEntry(list, c.label, "desc", "raw", &device), c.added) << c.label;
    if (!c.added) continue;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].slot, c.slot) << c.label;
    EXPECT_EQ(list[0].isCom, c.is_com) << c.label;
    // Only keyboard entries copy the device that was passed in; COM entries leave its raw name
    // empty.
    EXPECT_EQ(list[0].device.raw_name, c.is_com ? "" : device.raw_name)
        << "COM entries carry no device";
  }
}

// A second entry for a slot is refused and the first is kept. HID1 and KBD1 share slot 257.
TEST(PortListRules, OneEntryPerSlotAndKind) {
  std::vector<PortListEntry> list;
  EXPECT_TRUE(AddPortListEntry(list, "COM3", "USB Serial Port (COM3)", "COM3", nullptr));
  EXPECT_FALSE(AddPortListEntry(list, "COM3", "", "COM3", nullptr));
  EXPECT_TRUE(AddPortListEntry(list, "KBD1", "kbd", "raw", nullptr));
  EXPECT_FALSE(AddPortListEntry(list, "HID1", "hid", "raw", nullptr)) << "HID1 is KBD1's slot";
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].description, "USB Serial Port (COM3)") << "the first entry is kept";
}

// The label, description and raw name are cut to their fixed fields, which leaves one byte short
// of each size. The label with 40 trailing blanks is still accepted as COM1.
TEST(PortListRules, TextsAreCutToTheirFields) {
  std::vector<PortListEntry> list;
  const std::string long_text(5000, 'd');
  ASSERT_TRUE(AddPortListEntry(list, ("COM1" + std::string(40, ' ')).c_str(), long_text.c_str(),
                               long_text.c_str(), nullptr));
  EXPECT_EQ(list[0].description.size(), kPortDescriptionSize - 1);
  EXPECT_EQ(list[0].label.size(), kPortLabelSize - 1);
  EXPECT_EQ(list[0].raw_name.size(), kPortRawNameSize - 1);
}

// COM entries come first, by slot. The keyboard entries are not put in slot order here: KBD2 stays
// ahead of KBD1, as added.
TEST(PortListRules, SortPutsComPortsFirstInSlotOrder) {
  std::vector<PortListEntry> list;
  for (const char* label : {"KBD2", "COM12", "KBD1", "COM2", "COM1"})
    AddPortListEntry(list, label, "", "", nullptr);
  SortPortList(list);
  EXPECT_EQ(Labels(list), (std::vector<std::string>{"COM1", "COM2", "COM12", "KBD2", "KBD1"}));
}

// A machine as discovery sees it.
struct FakeMachine {
  // When false, the reported-ports source returns false, as if it could not be used.
  bool setupapi = true;
  bool setupapi_throws = false;
  // The ports the source reports, as pairs of slot and description.
  std::vector<std::pair<int, std::string>> reported;
  // The probe answers busy for slots in busy, present for slots in present, and missing for all
  // others.
  std::set<int> present, busy;
  // Every slot probed, in the order probed.
  std::vector<int> probed;
  int abort_after = 0;  // the probe is told to stop after this port

  void Install() {
    // The first callback fills the reported ports and returns whether that worked; it may throw
    // instead. The second probes one COM number.
    SetPortDiscoverySource({[this](std::vector<std::pair<int, std::string>>& ports) {
                              if (setupapi_throws) throw std::runtime_error("setupapi");
                              if (!setupapi) return false;
                              ports = reported;
                              return true;
                            },
                            [this](int n) {
                              probed.push_back(n);
                              // Sets the shared probe_abort flag when the probe reaches
                              // abort_after.
                              if (abort_after && n == abort_after) probe_abort = 1;
                              if (busy.count(n)) return ProbeAnswer::kBusy;
                              return present.count(n) ? ProbeAnswer::kPresent
                                                      : ProbeAnswer::kMissing;
                            }});
  }
};

// Adds a clean port list, a clean port table and the fake machine to the store fixture. TearDown
// installs an empty source, since the fake's callbacks capture the fixture.
class Discovery : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ClearPortList();
    ClearPortTable();
    machine.Install();
  }
  void TearDown() override {
    SetPortDiscoverySource({});
    ClearPortList();
    StoreTest::TearDown();
  }
  FakeMachine machine;
};

// When the source reports ports, no probe runs. The list is sorted, and the reported descriptions
// are kept.
TEST_F(Discovery, ReportedPortsNeedNoProbe) {
  machine.reported = {{3, "USB Serial Port (COM3)"}, {1, "Communications Port (COM1)"}};
  DiscoverPorts();
  EXPECT_EQ(Labels(PortListSnapshot()), (std::vector<std::string>{"COM1", "COM3"}));
  EXPECT_EQ(PortListDescription(3), "USB Serial Port (COM3)");
  EXPECT_TRUE(machine.probed.empty());
}

// Without reported ports, the probe walks slots 1 to 255. Busy and present ports are listed with
// empty descriptions; missing ones are not. COM256 is present but never probed, so it is left out.
// The abort flag reads 1 afterwards.
TEST_F(Discovery, WithoutReportedPortsEveryOpenableOrBusyPortIsListed) {
  struct Case {
    const char* what;
    bool setupapi, throws;
  } cases[] = {{"no SetupAPI", false, false},
               {"SetupAPI reports nothing", true, false},
               {"SetupAPI throws", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh fake and installs its callbacks again.
    machine = FakeMachine();
    machine.setupapi = c.setupapi;
    machine.setupapi_throws = c.throws;
    machine.present = {5, 256};
    machine.busy = {2};
    machine.Install();
    DiscoverPorts();
    EXPECT_EQ(Labels(PortListSnapshot()), (std::vector<std::string>{"COM2", "COM5"}));
    EXPECT_EQ(PortListDescription(5), "");
    ASSERT_FALSE(machine.probed.empty());
    EXPECT_EQ(machine.probed.front(), 1);
    EXPECT_EQ(machine.probed.back(), 255) << "COM256 is never probed";
    EXPECT_EQ(probe_abort.load(), 1);
  }
}

// COM3 is both reported and probed, yet it is listed once with the reported description. The probe
// adds only COM4.
TEST_F(Discovery, PortReportedAndProbedIsListedOnce) {
  machine.reported = {{3, "USB Serial Port (COM3)"}};
  machine.present = {3, 4};
  DiscoverPorts();
  ProbeComPorts();  // the port finder runs both
  EXPECT_EQ(Labels(PortListSnapshot()), (std::vector<std::string>{"COM3", "COM4"}));
  EXPECT_EQ(PortListDescription(3), "USB Serial Port (COM3)");
}

// The abort set while probing 10 stops the walk before 11, so COM40 is never reached.
TEST_F(Discovery, AbortStopsTheProbeAtItsNextPort) {
  machine.present = {3, 40};
  machine.abort_after = 10;
  ProbeComPorts();
  EXPECT_EQ(machine.probed.back(), 10);
  EXPECT_EQ(Labels(PortListSnapshot()), (std::vector<std::string>{"COM3"}));
}

// Keyboard entries follow the COM entries and take each device's description and raw name, with B
// as KBD1 (257) and C as KBD2 (258). Filter rows naming a device are moved to that device's
// current slot, so B's row goes from 258 to 257. A row whose device is absent gets -1. A row with
// comport 0 stays 0, and a row with an empty raw name keeps 5.
TEST_F(Discovery, KeyboardDevicesFollowComPortsAndTakeTheirFilters) {
  Sql("insert into SMX_COM_PORT_FILTERS (filtertype, comport, raw_device_name) values "
      "(1, 258, '\\\\?\\HID#B'), (2, 257, '\\\\?\\HID#GONE'), (3, 0, '\\\\?\\HID#B'),"
      "(4, 5, '')");
  SetKeyboardDevices({{"\\\\?\\HID#B", "Keyboard: B"}, {"\\\\?\\HID#C", "Keyboard: C"}});
  machine.reported = {{5, "COM5 adapter"}};
  DiscoverPorts();
  std::vector<PortListEntry> list = PortListSnapshot();
  ASSERT_EQ(Labels(list), (std::vector<std::string>{"COM5", "KBD1", "KBD2"}));
  EXPECT_EQ(list[1].slot, 257);
  EXPECT_EQ(list[2].slot, 258);
  EXPECT_EQ(list[1].description, "Keyboard: B");
  EXPECT_EQ(list[1].raw_name, "\\\\?\\HID#B");
  EXPECT_EQ(list[1].device.raw_name, "\\\\?\\HID#B");
  EXPECT_EQ(Scalar("select comport from SMX_COM_PORT_FILTERS where filtertype = 1"), 257)
      << "B is first in the device list now";
  EXPECT_EQ(Scalar("select comport from SMX_COM_PORT_FILTERS where filtertype = 2"), -1)
      << "a device no longer present keeps -1";
  EXPECT_EQ(Scalar("select comport from SMX_COM_PORT_FILTERS where filtertype = 3"), 0)
      << "program-wide rows stay";
  EXPECT_EQ(Scalar("select comport from SMX_COM_PORT_FILTERS where filtertype = 4"), 5);
}

// Each discovery rebuilds the list, so COM3, no longer reported, drops out.
TEST_F(Discovery, RediscoveryDropsPortsThatAreGone) {
  machine.reported = {{3, "a"}, {4, "b"}};
  DiscoverPorts();
  machine.reported = {{4, "b"}};
  DiscoverPorts();
  EXPECT_EQ(Labels(PortListSnapshot()), (std::vector<std::string>{"COM4"}));
}

// MarkReopenAtStart flags only slots in the current list: COM5 and KBD1 (257, device B). Slot 6 is
// unlisted, 258 has no second keyboard, and 0 and 355 lie outside the slot range.
TEST_F(Discovery, OnlyListedRememberedSlotsReopen) {
  machine.reported = {{5, "a"}};
  SetKeyboardDevices({{"\\\\?\\HID#B", "Keyboard: B"}});
  DiscoverPorts();
  MarkReopenAtStart({5, 6, 257, 258, 0, 355});
  for (int slot : {5, 257}) EXPECT_EQ(PortTable[slot].reopen_at_start.load(), 1) << slot;
  for (int slot : {6, 258, 0, 355}) EXPECT_EQ(PortTable[slot].reopen_at_start.load(), 0) << slot;
}

}  // namespace

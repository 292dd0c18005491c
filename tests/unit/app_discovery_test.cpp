// Finding the drum kit among joysticks 1 to 10 at start.
#include <ostream>
#include <string>
#include <vector>

#include "tests/unit/app_fixture.h"

namespace pw::test {
namespace {

// Each case plugs simulated joysticks in before the program starts, then compares the form's combo
// box, its polled joystick and what the headless UI shows with the expected values. A separate
// fixture run counts the driver reads that discovery makes when no kit is present. Plugging must
// come first, since discovery runs during the start.
struct Joystick {
  int number;
  UINT buttons;
  UINT axes;
};

struct DiscoveryCase {
  const char* name;
  std::vector<Joystick> devices;
  std::vector<std::string> entries;
  // Zero-based position in entries, so one less than the joystick number: a kit at joystick 3
  // gives 2.
  int selected;  // -1: none
  // One-based. It is 10 in the cases without a kit; with several kits it is the highest number, as
  // 5 for kits at 2 and 5.
  int polled;    // JoystickID afterwards
  bool found;
};
// GoogleTest finds this by argument-dependent lookup, so a failure shows the case's name instead
// of a dump of its bytes.
void PrintTo(const DiscoveryCase& c, std::ostream* os) {
  *os << c.name;
}

// These two strings must stay above the case table: it copies them during dynamic initialization,
// which follows definition order within a source file.
const std::string kNone = "None";
const std::string kKit = "RMT-420";

const DiscoveryCase kDiscoveryCases[] = {
    {"NoJoystick", {}, std::vector<std::string>(10, kNone), -1, 10, false},
    {"GamePadAt1KitAt3",
     {{1, 12, 4}, {3, 16, 6}},
     {"Joystick1", kNone, kKit, kNone, kNone, kNone, kNone, kNone, kNone, kNone},
     2,
     3,
     true},
    {"KitAt1Alone",
     {{1, 16, 6}},
     {kKit, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone},
     0,
     1,
     true},
    {"KitsAt2And5TheLastIsPolled",
     {{2, 16, 6}, {5, 16, 6}},
     {kNone, kKit, kNone, kNone, kKit, kNone, kNone, kNone, kNone, kNone},
     4,
     5,
     true},
    {"KitAt12IsNeverExamined", {{12, 16, 6}}, std::vector<std::string>(10, kNone), -1, 10, false},
    {"SixteenButtonsFourAxesIsNoKit",
     {{4, 16, 4}},
     {kNone, kNone, kNone, "Joystick4", kNone, kNone, kNone, kNone, kNone, kNone},
     -1,
     10,
     false},
    {"TwelveButtonsSixAxesIsNoKit",
     {{7, 12, 6}},
     {kNone, kNone, kNone, kNone, kNone, kNone, "Joystick7", kNone, kNone, kNone},
     -1,
     10,
     false},
};

class DiscoveryTest : public AppTest, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(DiscoveryTest, ListsTheJoysticksAndPollsTheLastKit) {
  const DiscoveryCase& c = GetParam();
  for (const Joystick& d : c.devices) Plug(d.number, d.buttons, d.axes);

  Start();

  EXPECT_EQ(form->ComboBox1->Items(), c.entries);
  EXPECT_EQ(form->ComboBox1->ItemIndex(), c.selected);
  EXPECT_EQ(form->Jstick1->JoystickID(), c.polled);
  EXPECT_EQ(form->Jstick1->EnablePolling(), c.found);

  // What the user sees: the list greyed, and hidden without a kit.
  const HeadlessUi::View* combo = ui.ViewOf(*form->ComboBox1);
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->items, c.entries);
  EXPECT_EQ(combo->itemIndex, c.selected);
  EXPECT_FALSE(combo->enabled);
  EXPECT_EQ(combo->visible, c.found);
  if (c.found) {
    EXPECT_EQ(combo->caption, kKit);
  }
  EXPECT_EQ(ui.ViewOf(*form->Label2)->caption,
            c.found ? "Drum Device" : "Can not find RMT-420 device!");

  // Devices count from 0, so 10 is joystick 11; the kit at 12 sits at device 11 and must stay
  // unread.
  for (UINT device = 10; device < SimJoystickDriver::kDevices; ++device) {
    EXPECT_EQ(sim.joysticks.PosReads(device), 0u) << "joystick " << device + 1;
    EXPECT_EQ(sim.joysticks.CapsReads(device), 0u) << "joystick " << device + 1;
  }
  EXPECT_EQ(sim.joysticks.BadCalls(), 0u);
}

// The case names become test names, so they must be unique and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(Kits, DiscoveryTest, ::testing::ValuesIn(kDiscoveryCases),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

using DiscoveryReadsTest = AppTest;

TEST_F(DiscoveryReadsTest, OneReadPerNumberAndBothCountsOfEveryDeviceThatAnswers) {
  Plug(1, 12, 4);
  // Sixteen buttons match a kit but four axes do not, so neither joystick starts polling that
  // would add reads.
  Plug(6, 16, 4);

  Start();

  // No kit: no worker, so every read was discovery's.
  for (int n = 1; n <= 10; ++n) {
    const bool present = n == 1 || n == 6;
    // An empty number still costs one position read; only the devices that answer, 1 and 6, are
    // then asked for capabilities.
    EXPECT_EQ(sim.joysticks.PosReads(Device(n)), 1u) << "joystick " << n;
    EXPECT_EQ(sim.joysticks.CapsReads(Device(n)), present ? 2u : 0u) << "joystick " << n;
  }
}

}  // namespace
}  // namespace pw::test

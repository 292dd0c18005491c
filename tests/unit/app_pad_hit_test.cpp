// A pad hit on the sim kit, through the polling worker, to the keystrokes it types.
#include <ostream>
#include <string>
#include <vector>

#include "tests/unit/app_fixture.h"

namespace pw::test {
namespace {

using namespace std::string_literals;

// PlugKit and Hit have to name the same joystick, or the hit goes to a device without the kit.
constexpr int kKit = 3;

// Button n reads slot n - 1, so with nine characters stored button 9 types 'i'. Button 10 has a
// slot without a character and types a space; from 11 on the list is empty and nothing may be
// typed.
struct PadCase {
  const char* name;
  int button;
  std::vector<SimKeyEvent> typed;
};
void PrintTo(const PadCase& c, std::ostream* os) {
  *os << c.name;
}

const PadCase kPadCases[] = {
    {"Button1UsesSlot0", 1, Tap('a')},
    {"Button9UsesSlot8", 9, Tap('i')},
    {"UnassignedButton10TypesASpace", 10, Tap(' ')},
    {"Button11TypesNothing", 11, {}},
    {"Button16TypesNothing", 16, {}},
    {"Button32TypesNothing", 32, {}},
};

class PadHitTest : public AppTest, public ::testing::WithParamInterface<PadCase> {};

TEST_P(PadHitTest, TypesTheCharacterOfItsChannel) {
  PlugKit(kKit);
  StoreKeySet("abcdefghi\0"s);
  Start();

  Hit(kKit, GetParam().button);

  EXPECT_EQ(sim.keyboard.Events(), GetParam().typed);
}

INSTANTIATE_TEST_SUITE_P(Buttons, PadHitTest, ::testing::ValuesIn(kPadCases),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

using PadTest = AppTest;

TEST_F(PadTest, HoldingAPadTypesOnceAndItsReleaseNothing) {
  PlugKit(kKit);
  StoreKeySet("abc\0"s);
  Start();

  sim.joysticks.PressButton(Device(kKit), 2);
  Cycle();
  Cycle();
  Cycle();
  // The recorded events pile up over the cycles, so equality with a single tap also rules out a
  // repeat in the second or third.
  EXPECT_EQ(sim.keyboard.Events(), Tap('b'));
  sim.joysticks.ReleaseButton(Device(kKit), 2);
  Cycle();
  EXPECT_EQ(sim.keyboard.Events(), Tap('b'));
}

TEST_F(PadTest, AHitBeforeTheTableIsLoadedTypesASpace) {
  PlugKit(1);
  StoreKeySet("a\0"s);
  bool loading = false;
  std::vector<SimKeyEvent> typedWhileLoading;
  // The load's open: polling is on, the table not yet filled.
  store.OnOpen = [&] {
    // Only the first open is used; the flag is set before the hit, so a later open returns here.
    if (loading) return;
    loading = true;
    // Waits until the worker has slept once, which shows that it is polling, before the pad is
    // struck.
    ASSERT_TRUE(sim.clock.WaitForSleeps(1));
    Hit(1, 1);
    typedWhileLoading = sim.keyboard.Events();
  };

  Start();
  sim.keyboard.Clear();
  Hit(1, 1);

  EXPECT_TRUE(loading);
  EXPECT_EQ(typedWhileLoading, Tap(' '));
  EXPECT_EQ(sim.keyboard.Events(), Tap('a'));
}

// Assign changes the table the worker reads, so the key works before OK, while the store has seen
// no write.
TEST_F(PadTest, AKeyAssignedInTheWindowIsTypedAtOnceBeforeOK) {
  PlugKit(1);
  Start();
  OpenWindow();
  Assign(1, 'q');

  Hit(1, 1);

  EXPECT_EQ(sim.keyboard.Events(), Tap('q'));
  EXPECT_EQ(store.Writes(), 0);
}

}  // namespace
}  // namespace pw::test

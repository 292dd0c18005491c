// The road of a pad hit through the portable core: kit, worker, handler, sender, keystroke.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string_view>
#include <thread>

#include "components/Jstick.h"
#include "components/Sendkeys.h"
#include "poll_fixture.h"

namespace pw {
namespace {

class PadHitTest : public test::PollTest {
 protected:
  // Zero marks a pad without a key, which the handler types as a space. The handler runs on the
  // worker and maps ButtonID 1 to 10 onto keys[0] to keys[9], dropping releases and other numbers.
  PadHitTest() {
    for (auto& slot : keys) slot.store(0);
    jstick->OnButton = [this](TObject*, std::int32_t ButtonID, bool ButtonDown) {
      if (!ButtonDown || ButtonID < 1 || ButtonID > 10) return;
      const auto c = static_cast<char>(keys[ButtonID - 1].load(std::memory_order_relaxed));
      const char key = c != 0 ? c : ' ';
      sendkeys.SendKeys(std::string_view(&key, 1));
    };
  }
  ~PadHitTest() override {
    // The handler reaches sendkeys and keys, which go before the base stops the worker.
    sim.clock.SetStepped(false);
    // The reset waits for the worker, so the clock must already run free, or a worker held in its
    // pause would block it.
    jstick.reset();
  }

  // Atomic because the test thread writes a slot while the worker reads it; relaxed loads do, as
  // each slot stands alone.
  std::atomic<std::uint8_t> keys[10];
  TSendkeys sendkeys{nullptr, sim.platform()};
};

TEST_F(PadHitTest, APressTypesTheAssignedKeyAndAReleaseTypesNothing) {
  keys[2].store('e');
  StartPolling();
  sim.joysticks.PressButton(0, 3);
  Step();
  // Pad 3 reads keys[2]; lowercase 'e' needs no Shift, so one key goes down and up.
  EXPECT_EQ(sim.keyboard.Events(),
            (std::vector<SimKeyEvent>{SimKeyEvent::Down('E', 0x12), SimKeyEvent::Up('E', 0x12)}));
  EXPECT_EQ(sim.messages.CallsOn(std::this_thread::get_id()), 0u) << "typed on the worker";
  EXPECT_EQ(sim.messages.Calls(), 1u);

  Step(3);
  EXPECT_EQ(sim.keyboard.EventCount(), 2u) << "holding the pad does not repeat";
  sim.joysticks.ReleaseButton(0, 3);
  Step();
  EXPECT_EQ(sim.keyboard.EventCount(), 2u) << "the release types nothing";
}

TEST_F(PadHitTest, AnUnassignedPadTypesASpaceAndTwoPadsTypeInChannelOrder) {
  keys[6].store('A');
  StartPolling();
  // Both presses fall in one cycle. Pad 7 is pressed first, yet pad 1's space is typed before it.
  sim.joysticks.PressButton(0, 7);
  sim.joysticks.PressButton(0, 1);
  Step();
  const SimKeyEvent shiftDown = SimKeyEvent::Down(VK_SHIFT, 42);
  const SimKeyEvent shiftUp = SimKeyEvent::Up(VK_SHIFT, 42);
  EXPECT_EQ(sim.keyboard.Events(),
            (std::vector<SimKeyEvent>{
                SimKeyEvent::Down(VK_SPACE, 0x39), SimKeyEvent::Up(VK_SPACE, 0x39), shiftDown,
                SimKeyEvent::Down('A', 0x1E), SimKeyEvent::Up('A', 0x1E), shiftUp}));
}

TEST_F(PadHitTest, ANewAssignmentTakesEffectAtTheNextHit) {
  keys[0].store('a');
  StartPolling();
  sim.joysticks.PressButton(0, 1);
  Step();
  sim.joysticks.ReleaseButton(0, 1);
  Step();
  keys[0].store(13);  // written on this thread while the worker runs
  sim.joysticks.PressButton(0, 1);
  Step();
  const auto events = sim.keyboard.Events();
  // The first hit gave events 0 and 1 and the release none, so the second hit starts at index 2.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2], SimKeyEvent::Down(VK_RETURN, 0x1C));
}

}  // namespace
}  // namespace pw

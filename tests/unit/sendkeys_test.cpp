/*
 * Sends key strings, delays and window requests through the component on a simulated platform and
 * compares the recorded key events, window calls and message passes. The expected events are built
 * from small lists: a tap, a modifier wrapped around other events, and lists joined together. Each
 * send clears the recorded events first, so a result covers one call, while changes to the
 * simulated layout stay until they are reset. The delay tests move the clock from inside message
 * processing, since no other code advances it there.
 */
#include "components/Sendkeys.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backends/sim/sim_platform.h"

namespace pw {
namespace {

using Events = std::vector<SimKeyEvent>;
using Op = SimWindowManager::Op;

// US set-1 scan codes the tests name.
constexpr BYTE kScanShift = 42, kScanCtrl = 29, kScanAlt = 56, kScanA = 0x1E, kScanQ = 0x10;

SimKeyEvent D(BYTE vk, BYTE scan) {
  return SimKeyEvent::Down(vk, scan);
}
SimKeyEvent U(BYTE vk, BYTE scan) {
  return SimKeyEvent::Up(vk, scan);
}
Events Tap(BYTE vk, BYTE scan) {
  return {D(vk, scan), U(vk, scan)};
}
// Wraps a modifier's press and release around other events. Nested calls release in the reverse
// order of the presses.
Events Around(SimKeyEvent down, Events inner) {
  Events e{down};
  e.insert(e.end(), inner.begin(), inner.end());
  // The release reuses the key and scan code of the press, so a test that changes a scan code has
  // to state it only once.
  e.push_back({down.bVk, down.bScan, KEYEVENTF_KEYUP, 0});
  return e;
}
Events Cat(std::initializer_list<Events> parts) {
  Events e;
  for (const Events& p : parts) e.insert(e.end(), p.begin(), p.end());
  return e;
}
// Builds strings from numeric codes, since the command bytes lie above the ASCII range. A 0 is
// kept as an ordinary element, because std::string stores its length.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

class SendkeysTest : public ::testing::Test {
 protected:
  Events Send(std::string_view keys) {
    sim.keyboard.Clear();
    sk.SendKeys(keys);
    return sim.keyboard.Events();
  }

  SimPlatform sim;
  // Declared after the platform it works on, so it is destroyed first.
  TSendkeys sk{nullptr, sim.platform()};
};

// --- the byte encoding --------------------------------------------------------------------------

TEST_F(SendkeysTest, BytesBelow32AreTheirOwnVirtualKeysWithoutTheLayout) {
  for (int b = 0; b < 32; ++b) {
    const auto vk = static_cast<BYTE>(b);
    // The expected scan code comes from the simulator's US table. The three sends after the loop
    // pin known keys to literal codes, so the test does not rest on that table alone.
    const auto scan = static_cast<BYTE>(SimKeyboard::UsScanCode(vk));
    EXPECT_EQ(Send(Bytes({b})), Tap(vk, scan)) << "byte " << b;
  }
  EXPECT_EQ(Send("\r"), Tap(VK_RETURN, 0x1C));
  EXPECT_EQ(Send("\b"), Tap(VK_BACK, 0x0E));
  EXPECT_EQ(Send("\x1b"), Tap(VK_ESCAPE, 0x01));
  // A count of zero shows that the character lookup was not used.
  EXPECT_EQ(sim.keyboard.VkKeyScanCalls(), 0u);
}

TEST_F(SendkeysTest, Bytes228To239AreF1ToF12) {
  // The scan codes are not one run: F1 to F10 take 0x3B to 0x44, then F11 and F12 jump to 0x57 and
  // 0x58. Hence a table and not an offset.
  const BYTE scans[12] = {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x57, 0x58};
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(Send(Bytes({228 + i})), Tap(static_cast<BYTE>(VK_F1 + i), scans[i]))
        << "byte " << 228 + i;
  // Byte 233 is 228 + 5, and VK_F1 is 112, so the key is 112 + 5 = 117.
  EXPECT_EQ(Send(Bytes({233})), Tap(117, 0x40)) << "F6";
  EXPECT_EQ(sim.keyboard.VkKeyScanCalls(), 0u);
}

TEST_F(SendkeysTest, Bytes240To249AreNavigationKeysWithoutTheExtendedFlag) {
  struct Case {
    int byte;
    BYTE vk, scan;
  };
  const Case cases[] = {{240, VK_HOME, 0x47},  {241, VK_END, 0x4F},  {242, VK_UP, 0x48},
                        {243, VK_DOWN, 0x50},  {244, VK_LEFT, 0x4B}, {245, VK_RIGHT, 0x4D},
                        {246, VK_PRIOR, 0x49}, {247, VK_NEXT, 0x51}, {248, VK_INSERT, 0x52},
                        {249, VK_DELETE, 0x53}};
  for (const Case& c : cases) {
    const Events e = Send(Bytes({c.byte}));
    EXPECT_EQ(e, Tap(c.vk, c.scan)) << "byte " << c.byte;
    // On a PC keyboard these scan codes are shared with the numeric pad, and the extended flag is
    // what tells the two apart. It stays clear here.
    for (const SimKeyEvent& k : e) EXPECT_EQ(k.dwFlags & KEYEVENTF_EXTENDEDKEY, 0u);
  }
}

TEST_F(SendkeysTest, Bytes250To255PressOrReleaseOneModifier) {
  // Even bytes press and odd bytes release: 250 and 251 are Shift, 252 and 253 Ctrl, 254 and 255
  // Alt.
  const Events expected[6] = {{D(VK_SHIFT, kScanShift)},  {U(VK_SHIFT, kScanShift)},
                              {D(VK_CONTROL, kScanCtrl)}, {U(VK_CONTROL, kScanCtrl)},
                              {D(VK_MENU, kScanAlt)},     {U(VK_MENU, kScanAlt)}};
  // A press is never followed by its release: a string that ends after 254 leaves Alt down.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Send(Bytes({250 + i})), expected[i]) << 250 + i;
}

TEST_F(SendkeysTest, CharactersAreTypedWithTheLayoutsKeyAndShiftWhenItAsks) {
  struct Case {
    char ch;
    Events expected;
  };
  const SimKeyEvent shift = D(VK_SHIFT, kScanShift);
  // Both cases of a letter use the same virtual key, and only the Shift around it differs. The
  // same holds for '7' and '!', which are plain and shifted digit keys.
  const Case cases[] = {
      {'a', Tap('A', kScanA)},
      {'A', Around(shift, Tap('A', kScanA))},
      {' ', Tap(VK_SPACE, 0x39)},
      {'7', Tap('7', 0x08)},
      {'!', Around(shift, Tap('1', 0x02))},
      {'~', Around(shift, Tap(0xC0, 0x29))},
      {';', Tap(0xBA, 0x27)},
      {'"', Around(shift, Tap(0xDE, 0x28))},
      {'\x7F', Around(D(VK_CONTROL, kScanCtrl), Tap(VK_BACK, 0x0E))},  // US: Ctrl+Backspace
  };
  for (const Case& c : cases) EXPECT_EQ(Send(std::string(1, c.ch)), c.expected) << c.ch;
}

TEST_F(SendkeysTest, ACharacterNoKeyTypesIsVirtualKey255WithShiftAround) {
  // Key 255 gets a scan code of its own, which shows that the code is looked up even for a
  // character without a key.
  sim.keyboard.SetScanCode(255, 0x77);
  const Events expected = Around(D(VK_SHIFT, kScanShift), Tap(255, 0x77));
  EXPECT_EQ(Send(Bytes({200})), expected) << "no US key types byte 200";
  // The answer -1 has all bits set. Its low byte gives key 255, and its high byte would ask for
  // Shift, Ctrl and Alt together, yet only Shift is put around the key.
  sim.keyboard.SetVkKeyScan('z', -1);
  EXPECT_EQ(Send("z"), expected);
}

TEST_F(SendkeysTest, OnlyTheLowByteOfTheScanCodeIsPassed) {
  // Only the low byte, 0x1E of 0x11E, reaches the key event. The check on Ctrl below shows the
  // same for a modifier command.
  sim.keyboard.SetScanCode('A', 0x11E);
  EXPECT_EQ(Send("a"), Tap('A', 0x1E));
  sim.keyboard.SetScanCode(VK_CONTROL, 0x11D);
  EXPECT_EQ(Send(Bytes({252})), (Events{D(VK_CONTROL, 0x1D)}));
}

// --- modifier rules
// -------------------------------------------------------------------------------

TEST_F(SendkeysTest, TheAutomaticShiftUsesScanCode42AndTheCommandShiftTheLayouts) {
  // A layout whose Shift has another scan code separates the two paths: the automatic Shift keeps
  // its fixed 42, while byte 250 takes 0x36 from the layout.
  sim.keyboard.SetScanCode(VK_SHIFT, 0x36);
  EXPECT_EQ(Send("A"), Around(D(VK_SHIFT, 42), Tap('A', kScanA)));
  EXPECT_EQ(Send(Bytes({250})), (Events{D(VK_SHIFT, 0x36)}));
}

TEST_F(SendkeysTest, AHeldModifierSuppressesTheAutomaticModifiers) {
  const Events a = Tap('A', kScanA);
  struct Case {
    const char* name;
    std::string keys;
    Events expected;
  };
  // With a modifier held, a capital gets no Shift of its own: 252 'A' 253 gives Ctrl+A and not
  // Ctrl+Shift+A. The last case drops even the Shift that an untypable character gets, and its
  // scan code is 0 because none was set.
  const Case cases[] = {
      {"250 A 251", Bytes({250, 'A', 251}), Around(D(VK_SHIFT, kScanShift), a)},
      {"252 A 253", Bytes({252, 'A', 253}), Around(D(VK_CONTROL, kScanCtrl), a)},
      {"254 A 255", Bytes({254, 'A', 255}), Around(D(VK_MENU, kScanAlt), a)},
      {"252 then a lower-case letter", Bytes({252, 'a'}), Cat({{D(VK_CONTROL, kScanCtrl)}, a})},
      // One flag for all three: releasing Shift clears it while Ctrl is still down.
      {"250 252 251 A", Bytes({250, 252, 251, 'A'}),
       Cat({{D(VK_SHIFT, kScanShift), D(VK_CONTROL, kScanCtrl), U(VK_SHIFT, kScanShift)},
            Around(D(VK_SHIFT, 42), a)})},
      {"252 254 255 A", Bytes({252, 254, 255, 'A'}),
       Cat({{D(VK_CONTROL, kScanCtrl), D(VK_MENU, kScanAlt), U(VK_MENU, kScanAlt)},
            Around(D(VK_SHIFT, 42), a)})},
      {"250 then a key no layout types", Bytes({250, 200}),
       Cat({{D(VK_SHIFT, kScanShift)}, Tap(255, 0)})},
  };
  for (const Case& c : cases) EXPECT_EQ(Send(c.keys), c.expected) << c.name;
}

TEST_F(SendkeysTest, EachCallStartsWithNoModifierHeld) {
  // Ends with Ctrl still down. The next call nevertheless adds the automatic Shift, so the held
  // flag lives for one call and does not follow the real state of the keyboard.
  Send(Bytes({252}));
  EXPECT_EQ(Send("A"), Around(D(VK_SHIFT, 42), Tap('A', kScanA)));
}

TEST_F(SendkeysTest, CommandKeysNeverGetTheAutomaticShiftWhateverTheLayoutSays) {
  // Were the layout consulted for them, these entries would add Shift.
  sim.keyboard.SetVkKeyScan('\r', 0x10D);
  // The high byte 1 asks for Shift, and the low byte 0x70 is F1 itself. The entries name the keys
  // that are sent anyway, so an added Shift would be the only difference.
  sim.keyboard.SetVkKeyScan(static_cast<BYTE>(228), 0x170);
  sim.keyboard.SetVkKeyScan(static_cast<BYTE>(240), 0x124);
  EXPECT_EQ(Send("\r"), Tap(VK_RETURN, 0x1C));
  EXPECT_EQ(Send(Bytes({228})), Tap(VK_F1, 0x3B));
  EXPECT_EQ(Send(Bytes({240})), Tap(VK_HOME, 0x47));
}

// A character whose layout entry asks for Ctrl and Alt (AltGr) gets them, not Shift alone.
TEST_F(SendkeysTest, AnAltGrCharacterGetsCtrlAndAltAroundIt) {
  // The high byte 6 is Ctrl (2) plus Alt (4), and the low byte 0x51 is the Q key.
  sim.keyboard.SetVkKeyScan('@', 0x0651);  // German: AltGr+Q
  const Events q = Tap('Q', kScanQ);
  EXPECT_EQ(Send("@"), Around(D(VK_CONTROL, kScanCtrl), Around(D(VK_MENU, kScanAlt), q)));

  // The scan codes of Ctrl and Alt are the layout's.
  sim.keyboard.SetScanCode(VK_CONTROL, 0x61);
  // Unlike the automatic Shift with its fixed 42, these two follow the layout.
  sim.keyboard.SetScanCode(VK_MENU, 0x64);
  EXPECT_EQ(Send("@"), Around(D(VK_CONTROL, 0x61), Around(D(VK_MENU, 0x64), q)));
  // Restores the US scan codes that the cases below expect. It comes before the loop, which then
  // sets its own entries for '@'.
  sim.keyboard.ResetLayout();

  struct Case {
    SHORT entry;
    Events expected;
  };
  const SimKeyEvent shift = D(VK_SHIFT, kScanShift), ctrl = D(VK_CONTROL, kScanCtrl),
                    alt = D(VK_MENU, kScanAlt);
  // In the high byte 1 is Shift, 2 is Ctrl and 4 is Alt. With all three, 0x0751, Shift goes down
  // first and comes up last, with Alt closest to the key.
  const Case cases[] = {
      {0x0151, Around(shift, q)},
      {0x0251, Around(ctrl, q)},
      {0x0451, Around(alt, q)},
      {0x0751, Around(shift, Around(ctrl, Around(alt, q)))},
      {0x0051, q},
  };
  for (const Case& c : cases) {
    sim.keyboard.SetVkKeyScan('@', c.entry);
    EXPECT_EQ(Send("@"), c.expected) << "entry " << std::hex << c.entry;
  }
  sim.keyboard.SetVkKeyScan('@', 0x0651);
  // The Ctrl events here come from bytes 252 and 253. The character adds nothing, so the Alt it
  // asks for is missing as well.
  EXPECT_EQ(Send(Bytes({252, '@', 253})), Around(ctrl, q)) << "a held modifier suppresses all";
}

// --- message processing
// ---------------------------------------------------------------------------

TEST_F(SendkeysTest, MessagesAreProcessedAfterEveryByte) {
  std::vector<std::size_t> eventsAtEachPass;
  // The running event count shows when each pass happens: 'a' adds 2, 'B' adds 4 with its Shift,
  // byte 250 adds 1 and byte 0 adds 2, which gives 2, 6, 7 and 9.
  sim.messages.OnProcess = [&] { eventsAtEachPass.push_back(sim.keyboard.EventCount()); };
  Send(Bytes({'a', 'B', 250, 0}));
  EXPECT_EQ(eventsAtEachPass, (std::vector<std::size_t>{2, 6, 7, 9}));
  // The passes run on the thread that called SendKeys, one for each byte.
  EXPECT_EQ(sim.messages.CallsOn(std::this_thread::get_id()), 4u);
}

TEST_F(SendkeysTest, AnEmptyStringSendsNothingAndProcessesNoMessages) {
  EXPECT_TRUE(Send("").empty());
  EXPECT_EQ(sim.messages.Calls(), 0u);
  // The length has to be given, because a view built from the bare literal would end at the zero
  // and be empty.
  EXPECT_EQ(Send(std::string_view("\0", 1)), Tap(0, 0)) << "a zero byte is a key, not an end";
  EXPECT_EQ(sim.messages.Calls(), 1u);
}

// --- Delay
// ----------------------------------------------------------------------------------------

class DelayTest : public SendkeysTest {
 protected:
  // Each pass of message processing lets `step` milliseconds pass; returns the passes made.
  int Passes(std::int32_t ms, DWORD start, DWORD step) {
    sim.clock.SetTickCount(start);
    int passes = 0;
    sim.messages.OnProcess = [&] {
      ++passes;
      // The clock moves only here, so the number of passes shows exactly when Delay stops.
      sim.clock.AdvanceTicks(step);
      if (passes > 10000) sim.clock.SetTickCount(start + 0x7FFFFFFF);  // a runaway loop ends
    };
    sk.Delay(ms);
    return passes;
  }
};

TEST_F(DelayTest, PollsMessagesUntilTheTimeHasPassed) {
  struct Case {
    std::int32_t ms;
    DWORD start, step;
    int passes;
  };
  // The time is checked after each pass: 5 ms in steps of 2 gives 2, 4, 6 and so three passes.
  // Even -3 with a clock that stands still makes one pass. From 0xFFFFFFFE the tick reaches 3
  // after five steps, and the wrapped difference is still 5.
  const Case cases[] = {
      {5, 1000, 1, 5},        {5, 1000, 2, 3}, {0, 1000, 1, 1},  // at least once
      {-3, 1000, 0, 1},                                          // also for less than nothing
      {5, 0xFFFFFFFE, 1, 5},   // across the wrap of the tick count
      {10, 0xFFFFFFFA, 4, 3},  // elapsed 4, 8 (tick 2), 12
  };
  for (const Case& c : cases)
    EXPECT_EQ(Passes(c.ms, c.start, c.step), c.passes)
        << c.ms << " ms from " << c.start << " by " << c.step;
  EXPECT_EQ(sim.keyboard.EventCount(), 0u);
}

TEST_F(DelayTest, ElapsedTimeIsReadAsSigned) {
  sim.clock.SetTickCount(0);
  int passes = 0;
  // First pass: the clock jumps by 3e9 ms, an elapsed time that as a signed number is
  // negative; the second brings it to 10.
  sim.messages.OnProcess = [&] {
    ++passes;
    // 3000000000 read as signed is -1294967296, which is below 5, so the loop goes on. The second
    // step brings the sum to 4294967306, which wraps to tick 10 and ends it.
    sim.clock.AdvanceTicks(passes == 1 ? 3000000000u : 1294967306u);
  };
  sk.Delay(5);
  EXPECT_EQ(passes, 2);
}

// --- windows
// --------------------------------------------------------------------------------------

TEST_F(SendkeysTest, AWindowIsFoundByItsTitleAloneOfAnyClass) {
  const HWND notepad = sim.windows.AddWindow("Untitled - Notepad", "Notepad");
  EXPECT_EQ(sk.GetHandleFromWindowTitle("Untitled - Notepad"), notepad);
  // A title has to match as a whole. The start of one finds nothing and gives 0.
  EXPECT_EQ(sk.GetHandleFromWindowTitle("Untitled"), 0u);
  const auto calls = sim.windows.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, Op::FindWindowA);
  EXPECT_FALSE(calls[0].className.has_value()) << "no class name";
  EXPECT_EQ(calls[0].title, "Untitled - Notepad");
}

TEST_F(SendkeysTest, TheTitleIsCutAtAZeroByteAndOneTooLongForTheBufferIsRefused) {
  const HWND w = sim.windows.AddWindow("Game");
  // The view is 10 bytes long, but the search uses only the four before the zero byte.
  EXPECT_EQ(sk.GetHandleFromWindowTitle(std::string_view("Game\0 over", 10)), w);

  // 255 characters are the longest title accepted, 256 bytes with the closing zero.
  const std::string longest(255, 'x');
  const HWND x = sim.windows.AddWindow(longest);
  EXPECT_EQ(sk.GetHandleFromWindowTitle(longest), x);
  // Cleared so that the empty list below proves the long title was refused before any search was
  // made.
  sim.windows.ClearCalls();
  // Cut to the buffer it would name the window of the first 255 characters.
  EXPECT_EQ(sk.GetHandleFromWindowTitle(longest + "y"), 0u);
  EXPECT_TRUE(sim.windows.Calls().empty());
  EXPECT_EQ(sk.GetHandleFromWindowTitle(longest + std::string(1, '\0') + "tail"), x)
      << "what counts is the length up to the zero byte";
}

TEST_F(SendkeysTest, MakeWindowActiveRestoresAMinimisedWindowAndRaisesAnyOther) {
  const HWND w = sim.windows.AddWindow("Game");
  sim.windows.SetIconic(w, true);
  sk.MakeWindowActive(w);
  EXPECT_FALSE(sim.windows.Iconic(w));
  sk.MakeWindowActive(w);
  const auto calls = sim.windows.Calls();
  // Each activation asks first whether the window is minimised and then makes one more call. The
  // first restores it without raising it, and the second, now that it is no longer minimised,
  // raises it.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].op, Op::IsIconic);
  EXPECT_EQ(calls[1].op, Op::ShowWindow);
  EXPECT_EQ(calls[1].hWnd, w);
  EXPECT_EQ(calls[1].arg, SW_RESTORE);
  EXPECT_EQ(calls[2].op, Op::IsIconic);
  EXPECT_EQ(calls[3].op, Op::BringWindowToTop);
  EXPECT_EQ(sim.windows.Top(), w);
}

TEST_F(SendkeysTest, SendKeysToAnUnknownTitleStillSendsTheKeys) {
  sk.SendKeysTo("No such window", "a");
  const auto calls = sim.windows.Calls();
  // A failed search does not end the call. Handle 0 goes through the same two activation steps,
  // and the key is sent after them.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].op, Op::FindWindowA);
  EXPECT_EQ(calls[1].op, Op::IsIconic);
  EXPECT_EQ(calls[1].hWnd, 0u);
  EXPECT_EQ(calls[2].op, Op::BringWindowToTop);
  EXPECT_EQ(calls[2].hWnd, 0u);
  EXPECT_EQ(sim.keyboard.Events(), Tap('A', kScanA));
}

TEST_F(SendkeysTest, SendKeysToAKnownTitleActivatesItFirst) {
  const HWND w = sim.windows.AddWindow("Game");
  sim.windows.SetIconic(w, true);
  std::vector<std::size_t> windowCallsAtEachByte;
  // Message processing follows each byte, so the number of window calls seen there shows that
  // activation was complete before the first byte and that none came between the bytes.
  sim.messages.OnProcess = [&] { windowCallsAtEachByte.push_back(sim.windows.Calls().size()); };
  sk.SendKeysTo("Game", "Ab");
  EXPECT_EQ(windowCallsAtEachByte, (std::vector<std::size_t>{3, 3}))
      << "found, asked and restored before the first byte";
  EXPECT_FALSE(sim.windows.Iconic(w));
  EXPECT_EQ(sim.keyboard.Events(),
            Cat({Around(D(VK_SHIFT, 42), Tap('A', kScanA)), Tap('B', 0x30)}));
}

}  // namespace
}  // namespace pw

// The SDL driver's wait for input, on a FIFO that stands in for a kit's input node: SDL's
// virtual joysticks have no node of their own. Every wait here either has its answer ready
// when it starts, gets it from another thread or is 1 ms long, so no case depends on how
// fast anything runs.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backends/linux/linux_clock.h"
#include "backends/linux/linux_joystick.h"
#include "backends/linux/linux_threads.h"
#include "components/Jstick.h"
#include "tests/lib/test_support.h"

namespace pw {
namespace {

using Result = InputWait::Result;
constexpr DWORD kLong = 20000;  // for a wait whose end is already there

// A kit of 6 axes and 16 buttons as an SDL virtual joystick, attached while this lives.
class Kit {
 public:
  Kit() {
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 6, 16, 0);
    EXPECT_GE(index, 0) << SDL_GetError();
    FHandle = SDL_JoystickOpen(index);
    EXPECT_NE(FHandle, nullptr) << SDL_GetError();
    FInstance = SDL_JoystickInstanceID(FHandle);
  }
  ~Kit() {
    const int index = Index();
    SDL_JoystickClose(FHandle);
    if (index >= 0) SDL_JoystickDetachVirtual(index);
  }
  int Index() const {
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == FInstance) return i;
    return -1;
  }
  UINT Id() const { return static_cast<UINT>(Index()); }
  void Button(int button, bool down) {
    SDL_JoystickSetVirtualButton(FHandle, button, down ? SDL_PRESSED : SDL_RELEASED);
  }

 private:
  SDL_Joystick* FHandle = nullptr;
  SDL_JoystickID FInstance = -1;
};

// A FIFO in a scratch directory, held open for writing (and reading, so that opening it never
// waits for the other end): a byte written is a report, closing it is an unplug.
class Fifo {
 public:
  Fifo() {
    FPath = FDir.Path() + "/bell";
    EXPECT_EQ(mkfifo(FPath.c_str(), 0600), 0);
    FWriter = open(FPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(FWriter, 0);
  }
  ~Fifo() { Close(); }
  const std::string& Path() const { return FPath; }
  void Ring(int bytes = 1) {
    const std::string report(static_cast<std::size_t>(bytes), 'r');
    EXPECT_EQ(write(FWriter, report.data(), report.size()), static_cast<ssize_t>(report.size()));
  }
  // Writes until the pipe is full; how much that took.
  std::size_t Fill() {
    static const char chunk[4096] = {};
    std::size_t total = 0;
    for (ssize_t n; (n = write(FWriter, chunk, sizeof chunk)) > 0;)
      total += static_cast<std::size_t>(n);
    return total;
  }
  // Bytes written and not read yet.
  std::size_t Queued() const {
    int n = 0;
    EXPECT_EQ(ioctl(FWriter, FIONREAD, &n), 0);
    return static_cast<std::size_t>(n);
  }
  void Close() {
    if (FWriter >= 0) close(FWriter);
    FWriter = -1;
  }

 private:
  test::Scratch FDir{"padwise-doorbell"};
  std::string FPath;
  int FWriter = -1;
};

class SdlDoorbellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0"); }

  DWORD Buttons() {
    JOYINFOEX info{};
    info.dwSize = sizeof info;
    info.dwFlags = JOY_RETURNALL;
    EXPECT_EQ(driver.joyGetPosEx(kit.Id(), &info), JOYERR_NOERROR);
    return info.dwButtons;
  }

  LinuxJoystickDriver driver;
  Kit kit;
  Fifo fifo;
  std::shared_ptr<InputWait> wait = driver.MakeInputWait();
};

TEST_F(SdlDoorbellTest, AVirtualJoystickHasNoNodeToWaitOn) {
  ASSERT_NE(wait, nullptr);
  Buttons();
  EXPECT_EQ(wait->Wait(kit.Id(), kLong), Result::Unable);
  EXPECT_EQ(wait->Wait(15, kLong), Result::Unable) << "no device at that number";
  EXPECT_EQ(wait->Wait(16, kLong), Result::Unable) << "no such number";
}

TEST_F(SdlDoorbellTest, AReportEndsTheWaitAndTheReadAfterItSeesTheChange) {
  driver.SetDoorbellPath(kit.Id(), fifo.Path());
  Buttons();
  EXPECT_EQ(wait->Wait(kit.Id(), 1), Result::Time);
  kit.Button(3, true);
  fifo.Ring(3);
  EXPECT_EQ(wait->Wait(kit.Id(), kLong), Result::Input);
  EXPECT_EQ(Buttons(), 0b1000u);
  EXPECT_EQ(wait->Wait(kit.Id(), 1), Result::Time) << "the report was drained with the wait";
}

TEST_F(SdlDoorbellTest, EveryReadGoesThroughSdlAlsoAfterAWaitThatSawNothing) {
  driver.SetDoorbellPath(kit.Id(), fifo.Path());
  Buttons();
  for (const bool down : {true, false, true}) {
    SCOPED_TRACE(down);
    ASSERT_EQ(wait->Wait(kit.Id(), 1), Result::Time);
    kit.Button(0, down);  // a change the doorbell never reports
    EXPECT_EQ(Buttons(), down ? 0b1u : 0u);
  }
}

// INFINITE: only a report, a wake or an unplug ends it, and a node it has only begun to
// watch ends it at once, for the read that settles what came before.
TEST_F(SdlDoorbellTest, AWaitWithoutATimeOutEndsAtAReportAWakeOrAnUnplug) {
  driver.SetDoorbellPath(kit.Id(), fifo.Path());
  Buttons();
  EXPECT_EQ(wait->Wait(kit.Id(), INFINITE), Result::Input) << "a node opened just now";
  fifo.Ring(2);
  EXPECT_EQ(wait->Wait(kit.Id(), INFINITE), Result::Input);
  wait->Wake();
  EXPECT_EQ(wait->Wait(kit.Id(), INFINITE), Result::Woken);
  wait->Wake();
  fifo.Ring();
  EXPECT_EQ(wait->Wait(kit.Id(), INFINITE), Result::Input) << "a report with a wake";
  EXPECT_EQ(wait->Wait(kit.Id(), 1), Result::Time) << "both were taken";

  // While it waits, from another thread: which comes first, the call or the end, does not
  // change the answer.
  const std::function<void()> ends[] = {[&] { fifo.Ring(); }, [&] { wait->Wake(); }};
  const Result expected[] = {Result::Input, Result::Woken};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto waiting = std::async(std::launch::async, [&] { return wait->Wait(kit.Id(), INFINITE); });
    ends[i]();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), expected[i]);
  }

  Fifo other;
  driver.SetDoorbellPath(kit.Id(), other.Path());
  Buttons();
  EXPECT_EQ(wait->Wait(kit.Id(), INFINITE), Result::Input) << "a new node is opened afresh";
  other.Close();
  EXPECT_EQ(wait->Wait(kit.Id(), INFINITE), Result::Input) << "unplugged";
  EXPECT_EQ(wait->Wait(kit.Id(), INFINITE), Result::Unable);
}

TEST_F(SdlDoorbellTest, WakeEndsTheWaitInProgressOrTheNextOne) {
  driver.SetDoorbellPath(kit.Id(), fifo.Path());
  Buttons();
  wait->Wake();
  EXPECT_EQ(wait->Wait(kit.Id(), kLong), Result::Woken);
  EXPECT_EQ(wait->Wait(kit.Id(), 1), Result::Time) << "one wake ends one wait";
}

TEST_F(SdlDoorbellTest, AnUnpluggedNodeEndsTheWaitAndLeavesThePlainPause) {
  driver.SetDoorbellPath(kit.Id(), fifo.Path());
  Buttons();
  ASSERT_EQ(wait->Wait(kit.Id(), 1), Result::Time);
  fifo.Close();
  EXPECT_EQ(wait->Wait(kit.Id(), kLong), Result::Input);
  EXPECT_EQ(wait->Wait(kit.Id(), kLong), Result::Unable) << "no node until another device";
  Buttons();  // the read after the hang-up goes to SDL
}

TEST_F(SdlDoorbellTest, OnlyANodeOrAFifoIsWaitedOn) {
  const std::string regular = fifo.Path() + ".txt";
  close(open(regular.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  const std::string cases[] = {regular, fifo.Path() + ".missing", "/tmp", ""};
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    driver.SetDoorbellPath(kit.Id(), path);
    Buttons();
    EXPECT_EQ(wait->Wait(kit.Id(), kLong), Result::Unable);
  }
  unlink(regular.c_str());
  driver.SetDoorbellPath(kit.Id(), "/dev/null");  // a character device: a wait it ends at once
  EXPECT_NE(wait->Wait(kit.Id(), kLong), Result::Unable);
}

// A wait takes what is there and returns: against a node that never runs dry (/dev/zero, a
// writer that never stops) each wait ends, and of a full FIFO one wait takes a little and
// leaves the rest to end the waits after it at once, until a wait finds it empty.
TEST_F(SdlDoorbellTest, AWaitReadsABoundedAmountAndWhatItLeftEndsTheNextWait) {
  driver.SetDoorbellPath(kit.Id(), "/dev/zero");
  Buttons();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(wait->Wait(kit.Id(), kLong), Result::Input);

  driver.SetDoorbellPath(kit.Id(), fifo.Path());
  Buttons();
  ASSERT_EQ(wait->Wait(kit.Id(), 1), Result::Time);
  const std::size_t full = fifo.Fill();
  ASSERT_GT(full, 4096u);
  ASSERT_EQ(wait->Wait(kit.Id(), INFINITE), Result::Input);
  const std::size_t left = fifo.Queued();
  EXPECT_GT(left, full / 2) << "one wait read most of a full pipe";
  wait->Wake();  // a wake among the leftovers is taken with them, not lost
  std::size_t waits = 1;
  while (fifo.Queued() > 0 && waits <= full) {
    ASSERT_EQ(wait->Wait(kit.Id(), INFINITE), Result::Input) << fifo.Queued() << " bytes left";
    ++waits;
  }
  EXPECT_EQ(fifo.Queued(), 0u);
  EXPECT_EQ(wait->Wait(kit.Id(), 1), Result::Time) << "everything, the wake too, was taken";
  fifo.Ring();
  EXPECT_EQ(wait->Wait(kit.Id(), INFINITE), Result::Input) << "a report after the rest";
  wait->Wake();
  EXPECT_EQ(wait->Wait(kit.Id(), INFINITE), Result::Woken) << "a wake after the rest";
}

TEST_F(SdlDoorbellTest, AnotherNumberOrANewPathIsOpenedAfresh) {
  Fifo other;
  driver.SetDoorbellPath(kit.Id(), fifo.Path());
  Buttons();
  ASSERT_EQ(wait->Wait(kit.Id(), 1), Result::Time);
  driver.SetDoorbellPath(kit.Id(), other.Path());
  fifo.Ring();  // the old doorbell is no longer heard
  EXPECT_EQ(wait->Wait(kit.Id(), 1), Result::Time);
  other.Ring();
  EXPECT_EQ(wait->Wait(kit.Id(), kLong), Result::Input);
  EXPECT_EQ(wait->Wait(kit.Id() + 1, kLong), Result::Unable);
}

// The worker on the real driver, clock and threads, with a pause of a minute: only the
// doorbell can end it, and only the wake of the stop lets destruction return in time.
TEST_F(SdlDoorbellTest, TheWorkersMinuteLongPauseEndsAtAHitAndAtTheStop) {
  driver.SetDoorbellPath(kit.Id(), fifo.Path());
  LinuxClock clock;
  LinuxThreadScheduler threads;
  const Platform platform{.joysticks = &driver, .clock = &clock, .threads = &threads};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> presses;
  auto seen = [&](std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return presses.size() >= n; });
  };
  auto jstick = std::make_unique<TJstick>(nullptr, platform);
  jstick->SetJoystickID(kit.Index() + 1);
  jstick->SetThreadIntensity(60000);
  jstick->OnButton = [&](TObject*, std::int32_t id, bool down) {
    if (id != 5) return;
    std::lock_guard lock(mutex);
    presses.push_back(down);
    changed.notify_all();
  };
  jstick->SetEnablePolling(true);
  // Press and release each wait for the event of the one before, so that at least the
  // release comes while the worker is in (or on its way into) a pause.
  kit.Button(4, true);
  fifo.Ring();
  ASSERT_TRUE(seen(1));
  kit.Button(4, false);
  fifo.Ring();
  ASSERT_TRUE(seen(2)) << "the report ended the pause";
  EXPECT_EQ(presses, (std::vector<bool>{true, false}));

  auto destroyed = std::async(std::launch::async, [&] { jstick.reset(); });
  EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the stop ended the pause";
}

}  // namespace
}  // namespace pw

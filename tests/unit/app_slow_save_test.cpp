// A save that waits for a slow disk: the UI thread goes on meanwhile (a device change is
// answered at once), saves land one by one in their order, a failure is told once the disk
// answers, the end waits for a save under way, and after many OKs only the save under way
// and the last one run.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "tests/unit/app_fixture.h"

namespace pw::test {
namespace {

using namespace std::string_literals;

// Only for a fault: a save that never comes, a thread that never lets it go.
constexpr std::chrono::milliseconds kLimit{10000};

constexpr const char* kWhy =
    "Padwise could not write /k.conf: Input/output error; check that disk and press OK again.";
// The box's whole sentence, put together once (GCC 12 warns wrongly about a string + a
// literal in place).
const std::string kFailure = std::string("Failed to set data for 'KeySet'. ") + kWhy;

class SlowSaveTest : public AppTest {
 protected:
  // OK while the disk holds every save; the save it asks for is then waiting, off this
  // thread.
  void PressOKAndHold(int held) {
    store.HoldOpens();
    EXPECT_TRUE(ui.Click(*form->OKBtn));
    ASSERT_EQ(store.HeldThreadOpens(), 0) << "the save held the UI thread";
    ASSERT_TRUE(store.WaitForHeld(held, kLimit)) << "no save came to the disk";
  }

  // As HotPlugTest's: the system's notice of a change, with the worker running freely
  // while the rescan holds it.
  void DevicesChanged() {
    sim.clock.SetStepped(false);
    ui.Send(form->Handle(), WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    const std::uint64_t sleeps = sim.clock.Sleeps();
    sim.clock.SetStepped(true);
    if (form->Jstick1->EnablePolling()) {
      ASSERT_TRUE(sim.clock.WaitForSleeps(sleeps + 1));
    }
  }
};

TEST_F(SlowSaveTest, ADeviceChangeIsAnsweredWhileASaveWaitsForTheDisk) {
  StoreKeySet("abc"s);
  PlugKit(1);
  Start();
  OpenWindow();
  Assign(4, 'd');
  const int writes = store.Writes();
  ASSERT_NO_FATAL_FAILURE(PressOKAndHold(1));
  EXPECT_FALSE(form->Visible());

  // The kit moves from joystick 1 to 2 while the save waits.
  sim.joysticks.Unplug(Device(1));
  PlugKit(2);
  DevicesChanged();

  EXPECT_EQ(form->Jstick1->JoystickID(), 2);
  EXPECT_TRUE(form->Jstick1->EnablePolling());
  EXPECT_EQ(ui.ViewOf(*form->ComboBox1)->itemIndex, 1);
  Hit(2, 4);
  EXPECT_EQ(sim.keyboard.Events(), Tap('d')) << "the table in use is the one being saved";
  EXPECT_EQ(StoredString("KeySet"), "abc") << "stored before the disk took it";

  store.ReleaseOpen();
  ASSERT_TRUE(store.WaitForWrites(writes + 2, kLimit));
  EXPECT_EQ(StoredString("KeySet"), "abcd");
  ui.ProcessMessages();
  EXPECT_TRUE(ui.Errors().empty());
}

TEST_F(SlowSaveTest, ASecondSaveWhileOneWaitsIsNeitherLostNorReordered) {
  StoreKeySet("abc"s);
  Start();
  OpenWindow();
  Assign(4, 'd');
  const int writes = store.Writes();
  ASSERT_NO_FATAL_FAILURE(PressOKAndHold(1));

  OpenWindow();
  Assign(5, 'e');
  EXPECT_TRUE(ui.Click(*form->OKBtn));
  EXPECT_EQ(store.HeldThreadOpens(), 0) << "the second save held the UI thread";
  EXPECT_EQ(StoredString("KeySet"), "abc");

  // The first lands whole before the second comes to the disk.
  store.ReleaseOpen();
  ASSERT_TRUE(store.WaitForHeld(2, kLimit)) << "the second save was lost";
  EXPECT_EQ(store.Writes(), writes + 2);
  EXPECT_EQ(StoredString("KeySet"), "abcd");
  store.ReleaseOpen();
  ASSERT_TRUE(store.WaitForWrites(writes + 4, kLimit));
  EXPECT_EQ(StoredString("KeySet"), "abcde");

  Stop();
  Start();
  EXPECT_EQ(KeyTable(), Table("abcde"));
  EXPECT_TRUE(ui.Errors().empty());
}

TEST_F(SlowSaveTest, AFailureIsToldOnceTheDiskAnswersAndTheTableIsKept) {
  StoreKeySet("old\0"s);
  Start();
  OpenWindow();
  Assign(4, 'n');
  store.SetWriteFails(true, kWhy);
  const std::uint64_t wakes = ui.Wakes();
  ASSERT_NO_FATAL_FAILURE(PressOKAndHold(1));
  ui.ProcessMessages();
  EXPECT_TRUE(ui.Errors().empty()) << "told before the save ended";

  store.ReleaseOpen();
  ASSERT_TRUE(ui.WaitForWakes(wakes + 1, kLimit)) << "the failure never reached the UI thread";
  ui.ProcessMessages();

  ASSERT_EQ(ui.Errors().size(), 1u);
  EXPECT_EQ(ui.Errors()[0].caption, "Padwise");
  EXPECT_EQ(ui.Errors()[0].message, kFailure);
  EXPECT_EQ(KeyTable(), Table("oldn"));
  EXPECT_EQ(StoredString("KeySet"), "old");
  EXPECT_EQ(store.OpenKeys(), 0);
  ui.ProcessMessages();
  EXPECT_EQ(ui.Errors().size(), 1u) << "told twice";
}

// --- the end ----------------------------------------------------------------------------------

struct EndCase {
  const char* name;
  bool logOff;  // the loop ends without the close path, as a log-off ends it
  bool fails;
};
void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

class SlowSaveEndTest : public SlowSaveTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SlowSaveEndTest, WaitsForTheSaveUnderWayAndTellsItsFailure) {
  const EndCase& c = GetParam();
  StoreKeySet("old\0"s);
  Start();
  OpenWindow();
  Assign(4, 'n');
  store.SetWriteFails(c.fails, kWhy);
  ASSERT_NO_FATAL_FAILURE(PressOKAndHold(1));

  // The disk answers only once the end has begun.
  std::mutex mutex;
  std::condition_variable cond;
  bool ending = false;
  std::thread disk([&] {
    std::unique_lock lock(mutex);
    cond.wait_for(lock, kLimit, [&] { return ending; });
    store.ReleaseOpen();
  });
  auto end = [&] {
    {
      std::lock_guard lock(mutex);
      ending = true;
    }
    cond.notify_all();
  };
  if (c.logOff) {
    end();
    app->Terminate();
    Stop();
  } else {
    OpenWindow();
    form->OnCloseQuery = [&](TObject*, bool&) { end(); };
    EXPECT_TRUE(ui.Click(*form->ExitBtn));
    EXPECT_TRUE(app->Terminated());
    EXPECT_TRUE(notify.Icons().empty());
  }
  disk.join();

  EXPECT_EQ(StoredString("KeySet"), c.fails ? "old" : "oldn");
  if (c.fails) {
    ASSERT_EQ(ui.Errors().size(), 1u) << "the failure was lost at the end";
    EXPECT_EQ(ui.Errors()[0].message, kFailure);
  } else {
    EXPECT_TRUE(ui.Errors().empty());
  }
  EXPECT_EQ(store.OpenKeys(), 0);
}

const EndCase kEndCases[] = {
    {"ExitStores", false, false},
    {"ExitTellsTheFailure", false, true},
    {"LogOffStores", true, false},
    {"LogOffTellsTheFailure", true, true},
};
INSTANTIATE_TEST_SUITE_P(Ends, SlowSaveEndTest, ::testing::ValuesIn(kEndCases),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// --- many OKs ---------------------------------------------------------------------------------

// The disk holds every save until the end has begun, then answers them all.
class DiskUntilTheEnd {
 public:
  explicit DiskUntilTheEnd(SimKeyStore& store)
      : FDisk([this, &store] {
          std::unique_lock lock(FMutex);
          FCond.wait_for(lock, kLimit, [this] { return FEnding; });
          store.StopHolding();
        }) {}
  ~DiskUntilTheEnd() {
    Ending();
    FDisk.join();
  }
  DiskUntilTheEnd(const DiskUntilTheEnd&) = delete;
  DiskUntilTheEnd& operator=(const DiskUntilTheEnd&) = delete;
  void Ending() {
    {
      std::lock_guard lock(FMutex);
      FEnding = true;
    }
    FCond.notify_all();
  }

 private:
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FEnding = false;
  std::thread FDisk;  // last: it uses the above
};

// ProcessEnds: the process goes from inside the loop, with no teardown after (the X server
// went), or may be ended once the backend's notice returns (Windows' WM_ENDSESSION).
enum class End { None, Exit, LogOff, ProcessEnds };
struct ManyOKsCase {
  const char* name;
  End end;
};
void PrintTo(const ManyOKsCase& c, std::ostream* os) {
  *os << c.name;
}

class ManyOKsTest : public SlowSaveTest, public ::testing::WithParamInterface<ManyOKsCase> {};

TEST_P(ManyOKsTest, OnlyTheSaveUnderWayAndTheLastOneRunAndTheLastTableIsStored) {
  const ManyOKsCase& c = GetParam();
  StoreKeySet("123"s);
  Start();
  DiskUntilTheEnd disk(store);
  OpenWindow();
  Assign(1, '!');
  const int opens = store.Opens();
  ASSERT_NO_FATAL_FAILURE(PressOKAndHold(1));
  // While the disk holds the first save, OK after OK, each with a table of its own.
  const std::string keys = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (char key : keys) {
    OpenWindow();
    Assign(1, key);
    EXPECT_TRUE(ui.Click(*form->OKBtn));
  }
  EXPECT_EQ(store.HeldThreadOpens(), 0) << "a save held the UI thread";
  const std::string last = KeyTable();
  ASSERT_EQ(last, Table("Z23"));

  switch (c.end) {
    case End::None:
      disk.Ending();
      form->WaitForSaves();
      break;
    case End::Exit:
      OpenWindow();
      form->OnCloseQuery = [&](TObject*, bool&) { disk.Ending(); };
      EXPECT_TRUE(ui.Click(*form->ExitBtn));
      EXPECT_TRUE(app->Terminated());
      break;
    case End::LogOff:
      disk.Ending();
      app->Terminate();
      Stop();
      break;
    case End::ProcessEnds:
      disk.Ending();
      app->ProcessEnds();
      break;
  }
  // What the end left on the disk, before anything after it could add to it.
  EXPECT_EQ(store.Opens() - opens, 2) << "saves that came to the disk";
  EXPECT_EQ(StoredString("KeySet"), "Z23");

  Stop();
  Start();
  EXPECT_EQ(KeyTable(), last);
  EXPECT_TRUE(ui.Errors().empty());
}

const ManyOKsCase kManyOKsCases[] = {
    {"TheDiskAnswersLater", End::None},
    {"Exit", End::Exit},
    {"LogOff", End::LogOff},
    {"ProcessEnds", End::ProcessEnds},
};
INSTANTIATE_TEST_SUITE_P(Ends, ManyOKsTest, ::testing::ValuesIn(kManyOKsCases),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
}  // namespace pw::test

// A polling cycle allocates nothing: every allocation of the program is counted for the thread
// that makes it, and the worker reads its own count at each of its pauses.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>
#ifdef _WIN32
#include <malloc.h>  // _aligned_malloc: msvcrt has no aligned_alloc
#endif

#include "backends/sim/sim_platform.h"
#include "components/Jstick.h"
#include "components/Sendkeys.h"

namespace {

// Constant-initialised, so reading it never allocates or runs an initialiser.
thread_local std::uint64_t tl_allocations = 0;

void* Allocate(std::size_t n) {
  ++tl_allocations;
  return std::malloc(n != 0 ? n : 1);
}

void* AllocateAligned(std::size_t n, std::align_val_t al) {
  ++tl_allocations;
  const auto a = static_cast<std::size_t>(al);
#ifdef _WIN32
  return _aligned_malloc(n != 0 ? n : 1, a);
#else
  return std::aligned_alloc(a, (n + a - 1) / a * a);
#endif
}

void FreeAligned(void* p) {
#ifdef _WIN32
  _aligned_free(p);
#else
  std::free(p);
#endif
}

void* OrThrow(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

// Every form is replaced, so that under the sanitizers all of them pair malloc with free.
void* operator new(std::size_t n) {
  return OrThrow(Allocate(n));
}
void* operator new[](std::size_t n) {
  return OrThrow(Allocate(n));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return Allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return Allocate(n);
}
void* operator new(std::size_t n, std::align_val_t al) {
  return OrThrow(AllocateAligned(n, al));
}
void* operator new[](std::size_t n, std::align_val_t al) {
  return OrThrow(AllocateAligned(n, al));
}
void* operator new(std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
  return AllocateAligned(n, al);
}
void* operator new[](std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
  return AllocateAligned(n, al);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  FreeAligned(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  FreeAligned(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  FreeAligned(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  FreeAligned(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  FreeAligned(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  FreeAligned(p);
}

namespace pw {
namespace {

constexpr std::uint64_t kFrom = 10;
constexpr std::uint64_t kTo = 1010;

// Sleep runs on the worker: it notes the worker's allocations at two of its pauses.
class AllocationWatch : public SimClock {
 public:
  void Sleep(DWORD ms) override {
    const std::uint64_t n = ++FSleeps;
    if (n == kFrom) atFrom.store(tl_allocations);
    if (n == kTo) atTo.store(tl_allocations);
    SimClock::Sleep(ms);
  }
  std::atomic<std::uint64_t> atFrom{0}, atTo{0};

 private:
  std::atomic<std::uint64_t> FSleeps{0};
};

// A kit whose every read differs from the last: axes, a button and the point of view move, so
// that each cycle runs every step and fires every event.
class RestlessKit : public SimJoystickDriver {
 public:
  MMRESULT joyGetPosEx(UINT, JOYINFOEX* pji) override {
    ++FReads;
    const DWORD swing = (FReads % 2) != 0 ? 0 : 65535;
    pji->dwXpos = pji->dwYpos = pji->dwZpos = swing;
    pji->dwRpos = pji->dwUpos = pji->dwVpos = 65535 - swing;
    pji->dwButtons = (FReads % 2) != 0 ? 0b100 : 0;
    pji->dwPOV = (FReads % 2) != 0 ? 9000 : JOY_POVCENTERED;
    return JOYERR_NOERROR;
  }
  MMRESULT joyGetDevCapsA(UINT, JOYCAPSA* pjc, UINT) override {
    *pjc = KitCaps();
    return JOYERR_NOERROR;
  }

 private:
  std::uint64_t FReads = 0;
};

TEST(PollAllocationTest, TheCounterSeesAnAllocationOnThisThread) {
  const std::uint64_t before = tl_allocations;
  // A call, not a new-expression: the compiler may not leave it out.
  void* p = ::operator new(16);
  EXPECT_EQ(tl_allocations, before + 1);
  ::operator delete(p);
}

struct Counts {
  std::atomic<int> axis{0}, button{0}, pov{0};
};

void RunAndCount(TJstick& j, AllocationWatch& clock) {
  j.SetEnablePolling(true);
  ASSERT_TRUE(clock.WaitForSleeps(kTo));
  j.SetEnablePolling(false);
}

TEST(PollAllocationTest, APollingCycleAllocatesNothing) {
  SimPlatform sim;
  RestlessKit kit;
  AllocationWatch clock;
  Platform p = sim.platform();
  p.joysticks = &kit;
  p.clock = &clock;
  Counts counts;
  {
    TJstick j(nullptr, p);
    j.OnAxis = [&counts](TObject*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                         std::int32_t, std::int32_t, float, float, float, float, float,
                         float) { counts.axis.fetch_add(1); };
    j.OnButton = [&counts](TObject*, std::int32_t, bool) { counts.button.fetch_add(1); };
    j.OnPov = [&counts](TObject*, std::int32_t) { counts.pov.fetch_add(1); };
    RunAndCount(j, clock);
  }
  EXPECT_GE(counts.axis.load(), static_cast<int>(kTo - kFrom));
  EXPECT_GE(counts.button.load(), static_cast<int>(kTo - kFrom));
  EXPECT_GE(counts.pov.load(), static_cast<int>(kTo - kFrom));
  EXPECT_EQ(clock.atTo.load() - clock.atFrom.load(), 0u)
      << "allocations in " << kTo - kFrom << " cycles";
}

TEST(PollAllocationTest, APadHitTypedIntoAReservedRecorderAllocatesNothing) {
  SimPlatform sim;
  RestlessKit kit;
  AllocationWatch clock;
  Platform p = sim.platform();
  p.joysticks = &kit;
  p.clock = &clock;
  sim.keyboard.Reserve(4 * kTo);
  TSendkeys sendkeys(nullptr, p);
  {
    TJstick j(nullptr, p);
    j.OnButton = [&sendkeys](TObject*, std::int32_t, bool down) {
      if (down) sendkeys.SendKeys(std::string_view("e", 1));
    };
    RunAndCount(j, clock);
  }
  EXPECT_GE(sim.keyboard.EventCount(), kTo - kFrom);
  EXPECT_EQ(clock.atTo.load() - clock.atFrom.load(), 0u);
}

}  // namespace
}  // namespace pw

/*
 * Checks the life cycle of TThread against a simulated scheduler: when a priority reaches the
 * scheduler, how a stop request is seen and who deletes the object. Gates hold the worker at a
 * known point inside Execute, so the test thread can act while it is certain to be running. What
 * the worker records in plain fields is read only after a gate or WaitFor has ordered the
 * accesses. Where the object may be gone first, the test keeps its own share of the ThreadDone.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "backends/sim/sim_threads.h"
#include "poll_fixture.h"

namespace pw {
namespace {

using test::Gate;

// Tells, from inside Execute, what the scheduler had been told for this thread by then.
class ProbeThread : public TThread {
 public:
  // Either gate and the deleted flag may be null, which skips that step; all must outlive the
  // thread.
  ProbeThread(SimThreadScheduler& threads, Gate* entered, Gate* proceed, std::atomic<bool>* deleted)
      : TThread(threads),
        FThreads(threads),
        FEntered(entered),
        FProceed(proceed),
        FDeleted(deleted) {}
  ~ProbeThread() override {
    if (FDeleted != nullptr) FDeleted->store(true);
  }

  std::optional<TThreadPriority> priorityAtStart;
  ThreadScheduler::Token token = 0;
  std::thread::id id;
  bool sawTerminated = false;

 protected:
  void Execute() override {
    id = std::this_thread::get_id();
    // 0 stands for "no token registered", so a test can assert that the token is not 0.
    token = FThreads.TokenOf(id).value_or(0);
    priorityAtStart = FThreads.PriorityOf(token);
    // The fields above are written before this opens, so they can be read while the thread still
    // runs; sawTerminated needs WaitFor.
    if (FEntered != nullptr) FEntered->Open();
    if (FProceed != nullptr) FProceed->Wait();
    sawTerminated = Terminated();
  }

 private:
  SimThreadScheduler& FThreads;
  Gate* FEntered;
  Gate* FProceed;
  std::atomic<bool>* FDeleted;
};

TEST(TThreadTest, RunsOnlyWhenStartedWithThePrioritySettledFirst) {
  SimThreadScheduler threads;
  Gate entered;
  ProbeThread t(threads, &entered, nullptr, nullptr);
  t.SetPriority(TThreadPriority::tpHighest);
  EXPECT_TRUE(threads.Calls().empty()) << "a thread not yet started has no token to set";
  EXPECT_FALSE(t.Done()->IsSet());

  t.Start();
  t.WaitFor();
  EXPECT_TRUE(t.Done()->IsSet());
  EXPECT_NE(t.id, std::this_thread::get_id());
  ASSERT_NE(t.token, 0u) << "the thread names itself before Execute";
  EXPECT_EQ(t.priorityAtStart, TThreadPriority::tpHighest);
  EXPECT_EQ(t.Priority(), TThreadPriority::tpHighest);
}

TEST(TThreadTest, PriorityWrittenWhileRunningIsAppliedAtOnceFromTheWritingThread) {
  SimThreadScheduler threads;
  Gate entered, proceed;
  ProbeThread t(threads, &entered, &proceed, nullptr);
  t.Start();
  ASSERT_TRUE(entered.Wait());

  t.SetPriority(TThreadPriority::tpLowest);
  const auto calls = threads.Calls();
  // calls[0] comes from Start and calls[1] from SetPriority.
  ASSERT_EQ(calls.size(), 2u);  // the start's and this one
  EXPECT_EQ(calls[1].thread, t.token);
  EXPECT_EQ(calls[1].priority, TThreadPriority::tpLowest);
  EXPECT_EQ(calls[1].caller, std::this_thread::get_id());

  proceed.Open();
  t.WaitFor();
  // The new value is kept in the object, as Priority() shows, but the call count stays at 2.
  t.SetPriority(TThreadPriority::tpIdle);
  EXPECT_EQ(threads.Calls().size(), 2u) << "an ended thread's token is no longer used";
  EXPECT_EQ(t.Priority(), TThreadPriority::tpIdle);
}

TEST(TThreadTest, TerminateIsSeenByExecute) {
  SimThreadScheduler threads;
  Gate entered, proceed;
  ProbeThread t(threads, &entered, &proceed, nullptr);
  EXPECT_FALSE(t.Terminated());
  t.Start();
  ASSERT_TRUE(entered.Wait());
  // Must come before proceed opens, because Execute samples Terminated() just after that gate.
  t.Terminate();
  EXPECT_TRUE(t.Terminated());
  proceed.Open();
  t.WaitFor();
  EXPECT_TRUE(t.sawTerminated);
}

TEST(TThreadTest, FreeOnTerminateDeletesTheObjectBeforeDoneIsSignalled) {
  SimThreadScheduler threads;
  std::atomic<bool> deleted{false};
  Gate entered, proceed;
  auto* t = new ProbeThread(threads, &entered, &proceed, &deleted);
  t->SetFreeOnTerminate(true);
  // Taken before Start, since t may be deleted at any time once Execute can return.
  std::shared_ptr<ThreadDone> done = t->Done();
  t->Start();
  ASSERT_TRUE(entered.Wait());
  EXPECT_FALSE(deleted.load());
  proceed.Open();
  done->Wait();
  // Checked once without polling: the deletion must already have happened when done is signalled.
  EXPECT_TRUE(deleted.load());
  EXPECT_TRUE(done->IsSet());
}

// Loops until told to stop. After the gate it touches only the base's state, so the base's
// destructor may stop it.
class UntilStopped : public TThread {
 public:
  UntilStopped(SimThreadScheduler& threads, Gate& entered) : TThread(threads), FEntered(&entered) {}

 protected:
  void Execute() override {
    FEntered->Open();
    while (!Terminated()) std::this_thread::yield();
  }

 private:
  Gate* FEntered;
};

TEST(TThreadTest, DestroyingAThreadNotFreedOnEndStopsAndJoinsIt) {
  SimThreadScheduler threads;
  Gate entered;
  auto* t = new UntilStopped(threads, entered);
  t->Start();
  // Makes sure the delete below meets a thread that is already inside Execute.
  ASSERT_TRUE(entered.Wait());
  std::shared_ptr<ThreadDone> done = t->Done();
  delete t;
  EXPECT_TRUE(done->IsSet()) << "the destructor returns only after the thread has ended";
}

TEST(TThreadTest, AThreadNeverStartedIsDestroyedWithoutWaiting) {
  SimThreadScheduler threads;
  Gate entered;
  auto t = std::make_unique<UntilStopped>(threads, entered);
  t.reset();
  EXPECT_TRUE(threads.Calls().empty());
}

class Throwing : public TThread {
 public:
  using TThread::TThread;

 protected:
  // An exception leaving a thread's entry function would end the whole process, so the base has to
  // catch this one.
  void Execute() override { throw std::runtime_error("handler failed"); }
};

TEST(TThreadTest, AnExceptionEndsTheThreadAndStillReleasesIt) {
  SimThreadScheduler threads;
  auto* t = new Throwing(threads);
  t->SetFreeOnTerminate(true);
  std::shared_ptr<ThreadDone> done = t->Done();
  t->Start();
  done->Wait();
  EXPECT_TRUE(done->IsSet());
}

}  // namespace
}  // namespace pw

// TThread: a worker thread object with a stop request, a priority and release on end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/component.h"
#include "platform/thread_scheduler.h"

namespace pw {

// Set once when a thread has finished (and, with FreeOnTerminate, its object is released).
// Shared so that whoever waits for a self-releasing thread can outlive it.
class ThreadDone {
 public:
  void Signal();
  void Wait();
  bool IsSet() const;

 private:
  mutable std::mutex FMutex;
  std::condition_variable FCond;
  bool FSet = false;
};

// A derived class whose Execute may still run when it is destroyed stops and waits for it in
// its own destructor: by the time ~TThread runs, the derived part is gone.
class TThread : public TObject {
 public:
  // The thread is created suspended: it runs when Start is called.
  explicit TThread(ThreadScheduler& scheduler);
  ~TThread() override;  // a thread that is not released on end is stopped and joined

  void Start();
  void Terminate() { FTerminated.store(true, std::memory_order_release); }
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }

  TThreadPriority Priority() const;
  void SetPriority(TThreadPriority priority);  // applied at once to a running thread

  bool FreeOnTerminate() const { return FFreeOnTerminate; }
  void SetFreeOnTerminate(bool free) { FFreeOnTerminate = free; }

  // Signalled after Execute has returned and, with FreeOnTerminate, the object is deleted.
  std::shared_ptr<ThreadDone> Done() const { return FDone; }
  // Waits for a thread that is not released on end.
  void WaitFor();

 protected:
  virtual void Execute() = 0;

 private:
  static void Run(TThread* self);

  ThreadScheduler& FScheduler;
  std::atomic<bool> FTerminated{false};
  bool FFreeOnTerminate = false;
  bool FStarted = false;
  mutable std::mutex FPriorityMutex;
  TThreadPriority FPriority = TThreadPriority::tpNormal;
  bool FHasToken = false;
  ThreadScheduler::Token FToken = 0;
  std::shared_ptr<ThreadDone> FDone = std::make_shared<ThreadDone>();
  struct Native;
  std::unique_ptr<Native> FNative;
};

}  // namespace pw

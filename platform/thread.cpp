#include "platform/thread.h"

#include <thread>

namespace pw {

void ThreadDone::Signal() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FSet = true;
  }
  FCond.notify_all();
}

void ThreadDone::Wait() {
  std::unique_lock<std::mutex> lock(FMutex);
  FCond.wait(lock, [this] { return FSet; });
}

bool ThreadDone::IsSet() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FSet;
}

struct TThread::Native {
  std::thread thread;
};

TThread::TThread(ThreadScheduler& scheduler)
    : FScheduler(scheduler), FNative(std::make_unique<Native>()) {}

TThread::~TThread() {
  std::thread& thread = FNative->thread;
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    // Deleted from its own Execute: joining would wait for itself.
    thread.detach();
    return;
  }
  Terminate();
  thread.join();
}

void TThread::Start() {
  if (FStarted) return;
  FStarted = true;
  // A thread released on end may be gone as soon as it runs: nothing of this object is
  // touched after the thread exists.
  const bool freeOnTerminate = FFreeOnTerminate;
  std::thread thread(&TThread::Run, this);
  if (freeOnTerminate)
    thread.detach();
  else
    FNative->thread = std::move(thread);
}

TThreadPriority TThread::Priority() const {
  std::lock_guard<std::mutex> lock(FPriorityMutex);
  return FPriority;
}

void TThread::SetPriority(TThreadPriority priority) {
  // Under the lock, so that a write racing the thread's start is either the one it applies
  // or applied after it.
  std::lock_guard<std::mutex> lock(FPriorityMutex);
  FPriority = priority;
  if (FHasToken) FScheduler.SetPriority(FToken, priority);
}

void TThread::WaitFor() {
  if (FFreeOnTerminate) {
    // Our own reference: the object and its FDone may go while we wait.
    std::shared_ptr<ThreadDone> done = FDone;
    done->Wait();
    return;
  }
  std::thread& thread = FNative->thread;
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

void TThread::Run(TThread* self) {
  {
    std::lock_guard<std::mutex> lock(self->FPriorityMutex);
    self->FToken = self->FScheduler.CurrentThread();
    self->FHasToken = true;
    self->FScheduler.SetPriority(self->FToken, self->FPriority);
  }
  try {
    self->Execute();
  } catch (...) {
    // As in VCL, an exception ends the thread, not the program; its waiters are still told.
  }
  {
    // The token names a thread that is about to end; a later priority write must not reach
    // whatever thread the platform gives that name next.
    std::lock_guard<std::mutex> lock(self->FPriorityMutex);
    self->FHasToken = false;
  }
  std::shared_ptr<ThreadDone> done = self->FDone;
  if (self->FFreeOnTerminate) delete self;
  done->Signal();
}

}  // namespace pw

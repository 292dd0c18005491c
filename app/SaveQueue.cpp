#include "app/SaveQueue.h"

#include <utility>

namespace pw {

SaveQueue::SaveQueue(std::function<void()> failed) : FFailed(std::move(failed)) {}

SaveQueue::~SaveQueue() {
  {
    std::lock_guard lock(FMutex);
    FEnding = true;
  }
  FCond.notify_all();
  if (FThread.joinable()) FThread.join();
}

void SaveQueue::Post(std::function<void()> save) {
  {
    std::lock_guard lock(FMutex);
    FWaiting = std::move(save);
  }
  // Only the UI thread posts, so the first post starts the thread without a race.
  if (!FThread.joinable())
    FThread = std::thread(&SaveQueue::Run, this);
  else
    FCond.notify_all();
}

void SaveQueue::WaitForSaves() {
  std::unique_lock lock(FMutex);
  FCond.wait(lock, [this] { return !FWaiting && !FSaving; });
}

std::vector<std::exception_ptr> SaveQueue::TakeFailures() {
  std::lock_guard lock(FMutex);
  return std::exchange(FFailures, {});
}

void SaveQueue::Run() {
  std::unique_lock lock(FMutex);
  for (;;) {
    FCond.wait(lock, [this] { return FWaiting || FEnding; });
    if (!FWaiting) return;  // ending, with every save done
    std::function<void()> save = std::exchange(FWaiting, nullptr);
    FSaving = true;
    lock.unlock();
    std::exception_ptr failure;
    try {
      save();
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure) {
      FFailures.push_back(failure);
      // Before the save counts as done: whoever waited for it finds the UI thread woken.
      lock.unlock();
      FFailed();
      lock.lock();
    }
    FSaving = false;
    FCond.notify_all();
  }
}

}  // namespace pw

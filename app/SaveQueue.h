// The key table's saves, on a thread of their own: a save syncs the file and its folder,
// which takes seconds on a slow disk, and meanwhile the UI thread must answer a device
// change at once. Saves run one at a time; only the last table counts, so at most one save
// waits behind the one under way, and a later one takes its place. An end then waits for
// two saves at most, however many OKs came. What a save raises is kept for the UI thread to
// show.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pw {

class SaveQueue {
 public:
  // failed runs on the queue's thread after a save raised; it must not wait for the UI
  // thread.
  explicit SaveQueue(std::function<void()> failed);
  // Runs the save still waiting and waits for it.
  ~SaveQueue();
  SaveQueue(const SaveQueue&) = delete;
  SaveQueue& operator=(const SaveQueue&) = delete;

  // The save under way goes on; save replaces the one waiting, which never runs.
  void Post(std::function<void()> save);
  // Returns once the save under way and the one waiting have run, and a failure's call has
  // been made. Any thread.
  void WaitForSaves();
  // What the saves raised since the last call, in their order.
  std::vector<std::exception_ptr> TakeFailures();

 private:
  void Run();

  std::function<void()> FFailed;
  std::mutex FMutex;
  std::condition_variable FCond;
  std::function<void()> FWaiting;  // empty: none
  bool FSaving = false;
  bool FEnding = false;
  std::vector<std::exception_ptr> FFailures;
  std::thread FThread;  // started by the first save
};

}  // namespace pw

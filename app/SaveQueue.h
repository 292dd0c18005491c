// The key table's saves, on a thread of their own: a save syncs the file and its folder,
// which takes seconds on a slow disk, and meanwhile the UI thread must answer a device
// change at once. Saves run one at a time, in the order they were asked for; what one
// raises is kept for the UI thread to show.
#pragma once

#include <condition_variable>
#include <deque>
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
  // Runs the saves still asked for and waits for them.
  ~SaveQueue();
  SaveQueue(const SaveQueue&) = delete;
  SaveQueue& operator=(const SaveQueue&) = delete;

  void Post(std::function<void()> save);
  // Returns once every save posted before has run, and a failure's call has been made.
  void WaitForSaves();
  // What the saves raised since the last call, in their order.
  std::vector<std::exception_ptr> TakeFailures();

 private:
  void Run();

  std::function<void()> FFailed;
  std::mutex FMutex;
  std::condition_variable FCond;
  std::deque<std::function<void()>> FSaves;
  bool FSaving = false;
  bool FEnding = false;
  std::vector<std::exception_ptr> FFailures;
  std::thread FThread;  // started by the first save
};

}  // namespace pw

// Work handed to the main thread (the one that owns the window and the web views) from any thread, run there
// in the order it was posted. Answers and events of one job travel through here, so they reach the page in
// the order the job produced them.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace nolvex::shell {

class MainQueue {
 public:
  // `wake` asks the main loop to call drain() soon; it is called from the posting thread, once per batch.
  explicit MainQueue(std::function<void()> wake);
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Any thread.
  void post(std::function<void()> task);
  // Main thread: runs every task posted so far, and those they post, in order.
  void drain();

  // True on the thread that built the queue.
  bool on_main_thread() const { return std::this_thread::get_id() == main_; }

 private:
  std::function<void()> wake_;
  std::thread::id main_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool woken_ = false;
};

}  // namespace nolvex::shell

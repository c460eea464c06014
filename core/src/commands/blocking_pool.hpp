// Threads for blocking work. A task never waits for a free thread: when none is idle a new one starts, so
// a job body waiting on the worker cannot starve a body that only touches the database. Idle threads retire.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace nolvex::commands {

class BlockingPool {
 public:
  explicit BlockingPool(std::chrono::milliseconds idle_retire = std::chrono::seconds(10));
  ~BlockingPool();  // finishes queued and running tasks, then joins every thread
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void submit(std::function<void()> task);

  std::size_t thread_count() const;

 private:
  void work();
  void reap_finished_locked(std::vector<std::thread>& out);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> finished_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::chrono::milliseconds idle_retire_;
};

}  // namespace nolvex::commands

/*
 * Runs blocking tasks on threads that are started on demand and retire after idling. submit queues
 * a task and either wakes a waiting thread or starts one; work loops over the queue until it times
 * out or the pool stops. A thread cannot join itself, so it leaves its id in finished_ and a later
 * submit or the destructor joins it. Everything shared is guarded by mutex_, which is released
 * while a task runs.
 */
#include "commands/blocking_pool.hpp"

#include <algorithm>

namespace nolvex::commands {

BlockingPool::BlockingPool(std::chrono::milliseconds idle_retire) : idle_retire_(idle_retire) {}

BlockingPool::~BlockingPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Joining happens outside the lock, since the workers need mutex_ to empty the queue and
    // leave.
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

void BlockingPool::reap_finished_locked(std::vector<std::thread>& out) {
  for (auto id : finished_) {
    auto it = std::find_if(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == id; });
    if (it != threads_.end()) {
      out.push_back(std::move(*it));
      threads_.erase(it);
    }
  }
  finished_.clear();
}

void BlockingPool::submit(std::function<void()> task) {
  std::vector<std::thread> retired;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    reap_finished_locked(retired);
    // idle_ still counts a thread that was notified but has not woken, so it is compared with the
    // whole queue. With one idle thread, a first task gives 1 >= 1 and a notify; a second before
    // it wakes gives 1 < 2 and a new thread.
    if (idle_ >= queue_.size()) {
      wake_.notify_one();
    } else {
      threads_.emplace_back([this] { work(); });
    }
  }
  for (auto& t : retired) t.join();
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size() - finished_.size();
}

void BlockingPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      // Drops the task's captures before relocking, so their destructors never run under mutex_.
      task = nullptr;
      lock.lock();
      continue;
    }
    // Reached only with an empty queue, so tasks queued before the stop still run.
    if (stopping_) return;
    ++idle_;
    const bool woke = wake_.wait_for(lock, idle_retire_, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (!woke) {
      finished_.push_back(std::this_thread::get_id());
      return;
    }
  }
}

}  // namespace nolvex::commands

#include "shell/main_queue.hpp"

namespace nolvex::shell {

MainQueue::MainQueue(std::function<void()> wake) : wake_(std::move(wake)), main_(std::this_thread::get_id()) {}

void MainQueue::post(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (!woken_) woken_ = wake = true;
  }
  if (wake && wake_) wake_();
}

void MainQueue::drain() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) {
        woken_ = false;
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // A task that throws loses only itself; the ones behind it still run.
    try {
      task();
    } catch (...) {
    }
  }
}

}  // namespace nolvex::shell

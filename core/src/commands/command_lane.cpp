#include "commands/command_lane.hpp"

#include <pthread.h>

namespace nolvex::commands {

CommandLane::CommandLane() : thread_([this] { work(); }) { pthread_setname_np(thread_.native_handle(), "commands"); }

CommandLane::~CommandLane() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void CommandLane::post(std::function<void()> task, bool reads) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Task{std::move(task), reads, 0});
  }
  wake_.notify_one();
}

void CommandLane::drain() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && !running_; });
}

void CommandLane::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    running_ = false;
    if (queue_.empty()) idle_.notify_all();
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    running_ = true;
    // The last of the reads that wait at the front, unless the first of them has been passed often enough; a
    // write at the front goes as it is. The first read of the run has been passed at least as often as any
    // read behind it, so checking it alone keeps every read within the bound.
    auto next = queue_.begin();
    if (next->passed < kMaxPassed)
      while (next->reads && next + 1 != queue_.end() && (next + 1)->reads) ++next;
    for (auto passed = queue_.begin(); passed != next; ++passed) ++passed->passed;
    auto task = std::move(next->run);
    queue_.erase(next);
    lock.unlock();
    // A task that throws loses only itself; the ones behind it still run.
    try {
      task();
    } catch (...) {
    }
    task = nullptr;
    lock.lock();
  }
}

}  // namespace nolvex::commands

// The program's stop signal: set once when its input closes (the core has gone), seen by every running
// model call and every wait.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace nolvex::worker_program {

class Cancellation {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // Waits up to `d`; true when cancelled meanwhile (or before).
  bool wait_for(std::chrono::milliseconds d);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace nolvex::worker_program

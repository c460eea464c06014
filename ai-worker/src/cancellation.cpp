/*
 * Sets the flag under the mutex, so a waiter between its check and its sleep cannot miss the
 * wake-up.
 */
#include "worker_program/cancellation.hpp"

namespace nolvex::worker_program {

void Cancellation::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
}

bool Cancellation::wait_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, d, [&] { return cancelled(); });
}

}  // namespace nolvex::worker_program

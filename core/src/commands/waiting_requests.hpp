// How many requests wait behind a job under way in this process; tests wait on it to know that a second
// request has arrived and is held, which nothing outside the process shows.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace nolvex::commands {

class WaitingRequests {
 public:
  // Counts its holder as waiting while it lives.
  class Entry {
   public:
    explicit Entry(WaitingRequests& requests) : requests_(requests) { requests_.change(true); }
    ~Entry() { requests_.change(false); }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    WaitingRequests& requests_;
  };

  // Whether a request is waiting, or comes to wait within the time given.
  bool came(std::chrono::milliseconds within) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, within, [this] { return count_ > 0; });
  }

 private:
  void change(bool enters) {
    {
      std::lock_guard lock(mutex_);
      enters ? ++count_ : --count_;
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
};

}  // namespace nolvex::commands

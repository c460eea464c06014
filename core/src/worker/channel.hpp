// Unbounded single-producer channel from a worker's output reader to the job that holds the worker.
#pragma once

#include "worker/protocol.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace nolvex::worker {

class MessageChannel {
 public:
  enum class Wait { message, timeout, disconnected };

  // From the reader thread. Dropped when the receiving side is gone.
  void send(WorkerMessage message) {
    {
      std::lock_guard lock(mutex_);
      if (receiver_gone_) return;
      queue_.push_back(std::move(message));
    }
    ready_.notify_one();
  }

  // The reader has ended: the receiver gets what is queued, then the disconnection.
  void close_sender() {
    {
      std::lock_guard lock(mutex_);
      sender_closed_ = true;
    }
    ready_.notify_all();
  }

  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    queue_.clear();
  }

  // Returns as soon as a message is queued; waits at most `timeout` otherwise.
  Wait receive(std::chrono::steady_clock::duration timeout, std::optional<WorkerMessage>& out) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || sender_closed_; });
    if (!queue_.empty()) {
      out = std::move(queue_.front());
      queue_.pop_front();
      return Wait::message;
    }
    return sender_closed_ ? Wait::disconnected : Wait::timeout;
  }

  bool sender_closed() const {
    std::lock_guard lock(mutex_);
    return sender_closed_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<WorkerMessage> queue_;
  bool sender_closed_ = false;
  bool receiver_gone_ = false;
};

}  // namespace nolvex::worker

// A reply that records its one answer, for driving commands without a window.
#pragma once

#include "commands/call.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace nolvex::testing {

class CapturedReply : public commands::Reply {
 public:
  void resolve(std::string json_text) override { set(true, std::move(json_text)); }
  void reject(std::string error_text) override { set(false, std::move(error_text)); }

  // Waits for the answer (async commands answer from another thread).
  bool wait(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return answered_ > 0; });
  }
  bool answered() {
    std::lock_guard lock(mutex_);
    return answered_ > 0;
  }
  int answer_count() {
    std::lock_guard lock(mutex_);
    return answered_;
  }
  bool ok() {
    std::lock_guard lock(mutex_);
    return ok_;
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  void set(bool ok, std::string text) {
    {
      std::lock_guard lock(mutex_);
      ++answered_;
      ok_ = ok;
      text_ = std::move(text);
    }
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  int answered_ = 0;
  bool ok_ = false;
  std::string text_;
};

}  // namespace nolvex::testing

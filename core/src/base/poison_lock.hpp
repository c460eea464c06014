// A mutex that stays poisoned once an operation leaves it by an exception: the state it guards may be
// half-changed, so every later locker is refused for the rest of the run.
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace nolvex {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

// The refusal of a poisoned lock; each layer's error type is made from it.
struct PoisonedLock {
  operator std::string() const { return kPoisonedLockText; }
};

template <class T>
class PoisonLock {
 public:
  template <class... Args>
  explicit PoisonLock(Args&&... args) : value_(std::forward<Args>(args)...) {}

  class Guard {
   public:
    Guard(PoisonLock& owner) : owner_(&owner), lock_(owner.mutex_), uncaught_(std::uncaught_exceptions()) {}
    Guard(PoisonLock& owner, std::try_to_lock_t)
        : owner_(&owner), lock_(owner.mutex_, std::try_to_lock), uncaught_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept = default;
    ~Guard() {
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > uncaught_) owner_->poisoned_ = true;
    }
    bool owns_lock() const { return lock_.owns_lock(); }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    PoisonLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_;
  };

  // The guard, or the poisoned text. Unwinding through a live guard poisons the lock.
  std::expected<Guard, std::string> lock() {
    Guard g(*this);
    if (poisoned_) return std::unexpected(std::string(kPoisonedLockText));
    return g;
  }

  // Without waiting: the guard, nullopt when another holder has the lock, or the poisoned text.
  std::expected<std::optional<Guard>, std::string> try_lock() {
    Guard g(*this, std::try_to_lock);
    if (!g.owns_lock()) return std::optional<Guard>();
    if (poisoned_) return std::unexpected(std::string(kPoisonedLockText));
    return std::optional<Guard>(std::move(g));
  }

  // Runs f(value) under the lock; f returns std::expected<R, E> with an E made from PoisonedLock.
  template <class F>
  auto with(F&& f) -> std::invoke_result_t<F, T&> {
    using Result = std::invoke_result_t<F, T&>;
    auto g = lock();
    if (!g) return Result(std::unexpect, typename Result::error_type(PoisonedLock{}));
    return std::forward<F>(f)(**g);
  }

  bool poisoned() const { return poisoned_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace nolvex

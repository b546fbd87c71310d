#pragma once
// A mutex that remembers an abnormal end of its holder.
//
// A guard released while an exception unwinds through its scope poisons the mutex for the rest
// of the run; every later `lock` then fails. That is how a command that failed half-way through
// its statements keeps every later command off data it may have left inconsistent.

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace db {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class PoisonMutex {
 public:
  template <class... Args>
  explicit PoisonMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), unwinding_(other.unwinding_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > unwinding_) owner_->poisoned_.store(true);
      owner_->mutex_.unlock();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex* owner) : owner_(owner), unwinding_(std::uncaught_exceptions()) {}
    PoisonMutex* owner_;
    int unwinding_;  // exceptions already in flight when taken; more at release means failure
  };

  // Blocks until the mutex is free. A poisoned mutex is released again at once and gives none.
  std::optional<Guard> lock() {
    mutex_.lock();
    Guard guard(this);
    if (poisoned_.load()) return std::nullopt;
    return std::optional<Guard>(std::move(guard));
  }

  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace db

#pragma once
// A value behind a lock of its own, and the one lock order of the
// application state.
//
// Lock order. The application state (Messenger) has seven locks: one per
// feature (media, games, board, badges, extras), the store lock and the live
// lock. A thread holds one at a time, except in this order only:
//
//     a feature lock  ->  the store lock  ->  the live lock
//
// (a feature lock may also be held while the live lock is taken). Never two
// feature locks together, never a feature lock under the store or live lock,
// never the store lock under the live lock, and no lock across a co_await.
// The ranks below encode the order, and every lock taken is checked against
// the locks the thread already holds: a breach stops the program with the
// two ranks named, in tests and in use alike, rather than deadlocking later.
// A helper that needs a held lock takes the locked value, never the lock.
#include <mutex>
#include <utility>

namespace sorvane {

enum class LockRank : int { Feature = 1, Store = 2, Live = 3 };

namespace lock_order {
// Records that this thread takes a lock of this rank; aborts when the thread
// holds one of an equal or higher rank.
void acquire(LockRank rank);
// Records that this thread released its most recent lock of this rank.
void release(LockRank rank);
}  // namespace lock_order

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(LockRank rank, Args&&... args) : rank_(rank), value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Access to the value while the lock is held; released when it goes.
  class Lock {
   public:
    Lock(Lock&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)) {}
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (!owner_) return;
      lock_.unlock();
      lock_order::release(owner_->rank_);
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded& g) : owner_(&g) {
      lock_order::acquire(g.rank_);
      lock_ = std::unique_lock(g.mu_);
    }
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
  };

  Lock lock() { return Lock(*this); }
  LockRank rank() const { return rank_; }

 private:
  const LockRank rank_;
  std::mutex mu_;
  T value_;
};

}  // namespace sorvane

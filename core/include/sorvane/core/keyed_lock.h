#pragma once
// KeyedAsyncLock: one lock per key for tasks, held across awaits. A task that
// must read a record, decide and save it without another task changing the
// record in between takes the record's key; other keys are not held up.
// Waiters get the key in the order they asked for it. Holding one key while
// waiting for another is not allowed (nothing orders them); a hold is given
// back when it is dropped, from any thread.
//
// Header-only; any thread. Waiting needs an Asio executor (the task's own).
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "sorvane/core/channel.h"
#include "sorvane/core/task.h"

namespace sorvane {

class KeyedAsyncLock {
  struct Waiter {
    std::shared_ptr<Waker> waker;
    bool granted = false;  // the key was handed to this waiter (under mu)
  };
  struct State {
    std::mutex mu;
    // A key is held while it has an entry; its waiters in asking order.
    std::map<std::string, std::deque<std::shared_ptr<Waiter>>, std::less<>> held;

    // The key goes to its first waiter, or becomes free.
    void release(const std::string& key) {
      std::shared_ptr<Waker> wake;
      {
        std::lock_guard lock(mu);
        auto it = held.find(key);
        if (it == held.end()) return;
        if (it->second.empty()) {
          held.erase(it);
          return;
        }
        std::shared_ptr<Waiter> next = std::move(it->second.front());
        it->second.pop_front();
        next->granted = true;
        wake = next->waker;
      }
      wake->wake();
    }
  };

 public:
  // The key while it lives; movable.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& o) noexcept : state_(std::move(o.state_)), key_(std::move(o.key_)) {}
    Hold& operator=(Hold&& o) noexcept {
      if (this != &o) {
        release();
        state_ = std::move(o.state_);
        key_ = std::move(o.key_);
      }
      return *this;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }

    // Gives the key back now (as dropping the hold would).
    void release() {
      if (auto state = std::exchange(state_, nullptr)) state->release(key_);
    }
    bool holds() const { return state_ != nullptr; }

   private:
    friend class KeyedAsyncLock;
    Hold(std::shared_ptr<State> state, std::string key) : state_(std::move(state)), key_(std::move(key)) {}
    std::shared_ptr<State> state_;
    std::string key_;
  };

  // Waits until the key is free and takes it.
  Task<Hold> lock(std::string key) {
    auto executor = co_await boost::asio::this_coro::executor;
    std::shared_ptr<Waiter> me;
    {
      std::lock_guard guard(state_->mu);
      auto [it, fresh] = state_->held.try_emplace(key);
      if (!fresh) {
        me = std::make_shared<Waiter>();
        me->waker = std::make_shared<Waker>(executor);
        it->second.push_back(me);
      }
    }
    if (me) {
      // A task ended while it waited must not keep the key from the others.
      Abandon abandon{state_, key, me};
      for (;;) {
        {
          std::lock_guard guard(state_->mu);
          if (me->granted) break;
        }
        co_await me->waker->wait_until(std::chrono::steady_clock::time_point::max());
      }
      abandon.me = nullptr;
    }
    co_return Hold(state_, std::move(key));
  }

 private:
  // Leaves the queue, or passes on a key already handed over.
  struct Abandon {
    std::shared_ptr<State> state;
    std::string key;
    std::shared_ptr<Waiter> me;
    ~Abandon() {
      if (!me) return;
      bool pass_on = false;
      {
        std::lock_guard guard(state->mu);
        pass_on = me->granted;
        if (!pass_on)
          if (auto it = state->held.find(key); it != state->held.end()) std::erase(it->second, me);
      }
      if (pass_on) state->release(key);
    }
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace sorvane

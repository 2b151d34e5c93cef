#pragma once
// Channels between tasks: unbounded first-in first-out queues whose sends never
// wait, and one-shot replies. A send whose receiver has gone drops the value
// without a word; a receiver learns that every sender has gone once the queue
// is empty. A receiver may attach a Waker, which every send and close nudges,
// so one task can wait on several sources at once and then look at each in
// whatever order it likes.
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace sorvane {

// Wakes one task that waits for any of several sources. wake() may be called
// from any thread; wait_until() by the one task that owns the waker. Every
// touch of the timer happens under the mutex, and a wake moves the expiry into
// the past, so a wake that lands between the check and the start of the wait
// is never lost.
class Waker {
 public:
  explicit Waker(boost::asio::any_io_executor ex) : timer_(ex) {}

  void wake() {
    std::lock_guard lock(mu_);
    pending_ = true;
    timer_.expires_at(std::chrono::steady_clock::time_point::min());
  }

  // Returns at the deadline or once wake() was called (also if it was called
  // since the last wait returned). Either way the caller re-examines its sources.
  boost::asio::awaitable<void> wait_until(std::chrono::steady_clock::time_point deadline) {
    {
      std::lock_guard lock(mu_);
      if (pending_) {
        pending_ = false;
        co_return;
      }
      timer_.expires_at(deadline);
    }
    boost::system::error_code ec;
    auto token = boost::asio::redirect_error(boost::asio::use_awaitable, ec);
    co_await boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(
        [this](auto handler) {
          std::lock_guard lock(mu_);
          timer_.async_wait(std::move(handler));
        },
        token);
    std::lock_guard lock(mu_);
    pending_ = false;
  }

 private:
  std::mutex mu_;
  boost::asio::steady_timer timer_;
  bool pending_ = false;
};

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mu;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::shared_ptr<Waker> waker;
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { add(); }
  Sender(const Sender& o) : s_(o.s_) { add(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the receiver has gone; the value is then dropped.
  bool send(T value) const {
    if (!s_) return false;
    std::shared_ptr<Waker> waker;
    {
      std::lock_guard lock(s_->mu);
      if (!s_->receiver_alive) return false;
      s_->queue.push_back(std::move(value));
      waker = s_->waker;
    }
    if (waker) waker->wake();
    return true;
  }

  bool valid() const { return s_ != nullptr; }

  // Drops this sending end now (as the destructor would).
  void reset() {
    if (!s_) return;
    std::shared_ptr<Waker> waker;
    {
      std::lock_guard lock(s_->mu);
      if (--s_->senders == 0) waker = s_->waker;
    }
    if (waker) waker->wake();
    s_.reset();
  }

 private:
  void add() {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    ++s_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

enum class RecvStatus { Value, Empty, Closed };

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { close(); }

  void attach(std::shared_ptr<Waker> waker) {
    std::lock_guard lock(s_->mu);
    s_->waker = std::move(waker);
  }

  // Takes the next value if there is one; Closed once every sender has gone and nothing is queued.
  RecvStatus try_receive(std::optional<T>& out) {
    std::lock_guard lock(s_->mu);
    if (!s_->queue.empty()) {
      out.emplace(std::move(s_->queue.front()));
      s_->queue.pop_front();
      return RecvStatus::Value;
    }
    return s_->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty;
  }

  bool ready() {
    std::lock_guard lock(s_->mu);
    return !s_->queue.empty() || s_->senders == 0;
  }

  std::size_t size() {
    std::lock_guard lock(s_->mu);
    return s_->queue.size();
  }

  // Drops the receiving end and everything still queued; later sends fail.
  void close() {
    if (!s_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(s_->mu);
      s_->receiver_alive = false;
      s_->waker.reset();
      dropped.swap(s_->queue);
    }
    s_.reset();
  }

  bool valid() const { return s_ != nullptr; }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto s = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

// A one-shot channel: at most one value; a receiver whose sender was dropped
// without a value sees Closed.
template <class T>
using OneShotSender = Sender<T>;
template <class T>
using OneShotReceiver = Receiver<T>;

// Waits for the next value of one receiver until the deadline: Value (the
// value is in `out`), Closed once every sender has gone and nothing is queued,
// or Empty when the deadline came first. Cancellation throws operation_aborted.
template <class T>
boost::asio::awaitable<RecvStatus> next_until(Receiver<T>& rx, std::optional<T>& out,
                                              std::chrono::steady_clock::time_point deadline) {
  auto waker = std::make_shared<Waker>(co_await boost::asio::this_coro::executor);
  rx.attach(waker);
  for (;;) {
    const RecvStatus status = rx.try_receive(out);
    if (status != RecvStatus::Empty) co_return status;
    auto cs = co_await boost::asio::this_coro::cancellation_state;
    if (cs.cancelled() != boost::asio::cancellation_type::none) {
      throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) co_return RecvStatus::Empty;
    // Long waits go in steps of a day, so a far deadline never overflows the timer.
    co_await waker->wait_until(deadline - now > std::chrono::hours(24) ? now + std::chrono::hours(24) : deadline);
  }
}

// Waits for the next value of one receiver, or none once every sender has
// gone (used by callers that wait for one thing only, such as a reply).
// Cancellation throws operation_aborted.
template <class T>
boost::asio::awaitable<std::optional<T>> next_of(Receiver<T>& rx) {
  std::optional<T> out;
  co_await next_until(rx, out, std::chrono::steady_clock::time_point::max());
  co_return out;
}

}  // namespace sorvane

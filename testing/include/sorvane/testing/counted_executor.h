#pragma once
// An executor that counts the work handed to the one it wraps: how much is
// queued or running now, and how much was ever handed over. A harness whose
// every task runs through it can tell when nothing is left to run (see
// AppMesh::quiet).
#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

namespace sorvane {

struct WorkCounts {
  std::atomic<std::int64_t> pending{0};   // handed over and not yet finished
  std::atomic<std::uint64_t> handed{0};   // handed over, ever
};

template <class Inner>
class CountedExecutor {
 public:
  CountedExecutor(Inner inner, std::shared_ptr<WorkCounts> counts) noexcept
      : inner_(std::move(inner)), counts_(std::move(counts)) {}

  template <class F>
  void execute(F&& f) const {
    counts_->pending.fetch_add(1);
    counts_->handed.fetch_add(1);
    inner_.execute([f = std::decay_t<F>(std::forward<F>(f)), counts = counts_]() mutable {
      // Counted down however the function ends.
      struct Done {
        WorkCounts& counts;
        ~Done() { counts.pending.fetch_sub(1); }
      } done{*counts};
      std::move(f)();
    });
  }

  boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
    return boost::asio::query(inner_, boost::asio::execution::context);
  }

  template <class Property>
  auto query(const Property& p) const -> decltype(boost::asio::query(std::declval<const Inner&>(), p)) {
    return boost::asio::query(inner_, p);
  }

  template <class Property>
  auto require(const Property& p) const
      -> CountedExecutor<std::decay_t<decltype(boost::asio::require(std::declval<const Inner&>(), p))>> {
    return {boost::asio::require(inner_, p), counts_};
  }

  friend bool operator==(const CountedExecutor& a, const CountedExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.counts_ == b.counts_;
  }
  friend bool operator!=(const CountedExecutor& a, const CountedExecutor& b) noexcept { return !(a == b); }

 private:
  Inner inner_;
  std::shared_ptr<WorkCounts> counts_;
};

}  // namespace sorvane

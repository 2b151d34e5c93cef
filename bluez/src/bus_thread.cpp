/*
 * Runs one D-Bus connection and its BusState on a dedicated thread, interleaving jobs posted from
 * other threads with bus messages and descriptor watches. start launches run and blocks until the
 * connection is made or fails. Each turn swaps out the queued jobs under mu_, runs them, handles
 * up to kMessagesPerTurn messages, then polls the eventfd, the bus descriptor and the watched
 * descriptors. post and the destructor wake the poll through the eventfd. watches_ is not guarded
 * by mu_; its callers here run inside the loop.
 */
#include "sorvane/bluez/bus_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "sorvane/core/log.h"

namespace sorvane {

namespace {

// Messages handled in one go before the queued jobs get a turn.
constexpr int kMessagesPerTurn = 64;

// Adds one to the eventfd counter, retrying only on EINTR; a failed non-blocking write leaves the
// counter non-zero, so poll still fires.
void wake(int fd) {
  const std::uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// One read resets the counter to zero, so many wakeups since the last poll collapse into one.
void drain(int fd) {
  std::uint64_t count = 0;
  while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<std::unique_ptr<BusThread>> BusThread::start(std::string address, std::string name, MakeState make_state) {
  std::unique_ptr<BusThread> t(new BusThread());
  t->wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (t->wake_fd_ < 0) return Error{"cannot make an event descriptor"};
  t->thread_ = std::thread(&BusThread::run, t.get(), std::move(address), std::move(name), std::move(make_state));
  std::unique_lock lock(t->mu_);
  // Waits until run has either connected and built the state or recorded an error.
  t->started_cv_.wait(lock, [&] { return t->started_; });
  if (!t->start_error_.empty()) {
    std::string error = t->start_error_;
    lock.unlock();
    // On failure the thread has already returned, so the join does not block for long.
    t->thread_.join();
    t->thread_ = std::thread();
    return Error{error};
  }
  return t;
}

BusThread::~BusThread() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  // Wakes the poll so the loop sees stopping_ without waiting for bus traffic.
  if (wake_fd_ >= 0) wake(wake_fd_);
  if (thread_.joinable()) thread_.join();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool BusThread::post(Job job) {
  {
    std::lock_guard lock(mu_);
    // After shutdown starts, the job is refused and dropped.
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
  }
  wake(wake_fd_);
  return true;
}

void BusThread::run(std::string address, std::string name, MakeState make_state) {
  std::unique_ptr<sdbus::IConnection> conn;
  std::unique_ptr<BusState> state;
  try {
    // An empty address selects the system bus; any other value is used as a bus address.
    conn = address.empty() ? sdbus::createSystemBusConnection() : sdbus::createSessionBusConnectionWithAddress(address);
    if (!name.empty()) conn->requestName(name);
    state = make_state(*this, *conn);
  } catch (const sdbus::Error& e) {
    state.reset();
    conn.reset();
    std::lock_guard lock(mu_);
    start_error_ = e.getMessage().empty() ? e.getName() : e.getMessage();
    if (start_error_.empty()) start_error_ = "cannot reach the bus";
    started_ = true;
    started_cv_.notify_all();
    return;
  }
  connected_ = true;
  {
    std::lock_guard lock(mu_);
    started_ = true;
  }
  started_cv_.notify_all();

  auto lose = [&](const char* why) {
    // Only the first loss is reported; afterwards the loop runs jobs and watches but no longer
    // touches the bus.
    if (!connected_) return;
    connected_ = false;
    logger(kRadioLog)->info("D-Bus connection lost: {}", why);
    state->connection_lost();
  };

  for (;;) {
    std::deque<Job> batch;
    bool stop;
    {
      std::lock_guard lock(mu_);
      batch.swap(jobs_);
      stop = stopping_;
    }
    for (auto& job : batch) {
      try {
        job(*conn, *state);
      } catch (const std::exception& e) {
        // A job that throws is a fault of ours; the connection goes on.
        logger(kRadioLog)->error("D-Bus job failed: {}", e.what());
      }
    }
    // Stopping waits for a turn with no jobs, so jobs posted before the destructor still run.
    if (stop && batch.empty()) break;

    bool more = false;
    if (connected_) {
      try {
        int handled = 0;
        while (handled < kMessagesPerTurn && conn->processPendingRequest()) ++handled;
        // Exactly kMessagesPerTurn handled may mean more are pending, so poll is skipped for this
        // turn.
        more = handled == kMessagesPerTurn;
      } catch (const sdbus::Error& e) {
        lose(e.what());
      }
    }
    if (more || !batch.empty()) continue;  // look at the jobs again before sleeping

    std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}};
    int timeout = -1;
    if (connected_) {
      try {
        auto data = conn->getEventLoopPollData();
        fds.push_back({data.fd, data.events, 0});
        // The sdbus timeout lets poll wake for pending call timeouts even without traffic.
        timeout = data.getPollTimeout();
      } catch (const sdbus::Error& e) {
        lose(e.what());
      }
    }
    const std::size_t first_watch = fds.size();
    for (const auto& [fd, ready] : watches_) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      logger(kRadioLog)->error("D-Bus thread: poll failed ({})", errno);
      lose("poll failed");
    }
    // The wake counter is drained only when it fired, keeping the next poll from returning at
    // once.
    if (fds[0].revents & POLLIN) drain(wake_fd_);
    for (std::size_t i = first_watch; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      // A callback may unwatch itself or others: look each one up afresh.
      auto it = watches_.find(fds[i].fd);
      if (it == watches_.end()) continue;
      auto ready = it->second;
      try {
        ready();
      } catch (const std::exception& e) {
        logger(kRadioLog)->error("D-Bus thread: watch failed: {}", e.what());
      }
    }
  }
  // State goes before the connection because the Model holds a reference to it.
  watches_.clear();
  state.reset();
  conn.reset();
}

void BusThread::watch(int fd, std::function<void()> ready) { watches_[fd] = std::move(ready); }

void BusThread::unwatch(int fd) { watches_.erase(fd); }

}  // namespace sorvane

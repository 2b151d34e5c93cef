#pragma once
// One D-Bus connection and the one thread that ever touches it. sd-bus
// connections are not safe to share between threads, so every call, match
// and object of a connection lives on its thread: other threads hand it jobs
// (post), and hear back only through what the jobs send them (our channels,
// which are safe from any thread). Whatever a job leaves on the connection
// (matches, proxies, exported objects) lives in the thread's state, a
// BusState made on the thread right after the connection and destroyed there
// before it.
//
// A connection the bus closes stays closed: the state hears of it once
// (connection_lost) and later jobs see connected() false; the owner starts a
// new BusThread to try again.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sorvane/core/result.h"

namespace sdbus {
class IConnection;
}

namespace sorvane {

class BusState {
 public:
  virtual ~BusState() = default;
  // The bus closed the connection; nothing on it works any more.
  virtual void connection_lost() {}
};

class BusThread {
 public:
  using MakeState = std::function<std::unique_ptr<BusState>(BusThread&, sdbus::IConnection&)>;
  using Job = std::function<void(sdbus::IConnection&, BusState&)>;

  // Connects to the bus at `address` (empty: the system bus) on a new thread,
  // requests `name` there when one is given, makes the state and starts
  // serving jobs. Fails with the library's text when the bus cannot be reached
  // or the name is taken.
  static Result<std::unique_ptr<BusThread>> start(std::string address, std::string name, MakeState make_state);

  // Runs every job already posted, destroys the state and the connection and
  // joins the thread. Never call it from a job.
  ~BusThread();
  BusThread(const BusThread&) = delete;
  BusThread& operator=(const BusThread&) = delete;

  // Queues a job; false (the job is dropped unrun) once the thread is stopping.
  bool post(Job job);
  // False once the bus has closed the connection.
  bool connected() const { return connected_.load(); }
  // True on the bus thread itself.
  bool on_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // On the bus thread only: calls `ready` on the bus thread whenever the
  // descriptor is readable, hung up or in error, until unwatch. The caller
  // keeps the descriptor open while it is watched.
  void watch(int fd, std::function<void()> ready);
  void unwatch(int fd);

 private:
  BusThread() = default;
  void run(std::string address, std::string name, MakeState make_state);

  std::mutex mu_;
  std::condition_variable started_cv_;
  bool started_ = false;
  std::string start_error_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  int wake_fd_ = -1;
  std::atomic<bool> connected_{false};
  std::map<int, std::function<void()>> watches_;  // the bus thread's alone
  std::thread thread_;
};

}  // namespace sorvane

#pragma once
// A notification server for tests: it owns org.freedesktop.Notifications on
// a (private) bus, serves from a thread of its own, says whether it reads
// body markup, and records the title and body of each notification it is
// asked to show.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace sorvane {

class NotificationServer {
 public:
  NotificationServer(std::string address, bool markup);
  ~NotificationServer();
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  bool ready() const { return ready_; }
  // Title and body of each notification shown so far.
  std::vector<std::pair<std::string, std::string>> shown() const {
    std::lock_guard lock(mu_);
    return shown_;
  }
  // What it says of markup from now on; forgets what it showed.
  void reset(bool markup) {
    std::lock_guard lock(mu_);
    markup_ = markup;
    shown_.clear();
  }

 private:
  struct Calls;
  void run();

  std::string address_;
  bool markup_;
  std::thread thread_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  bool ready_ = false;
  std::vector<std::pair<std::string, std::string>> shown_;
};

}  // namespace sorvane

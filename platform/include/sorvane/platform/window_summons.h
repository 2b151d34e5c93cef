#pragma once
// A second start on a data folder in use asks the program that holds the
// folder to bring its window forward. The holder listens on the socket
// sorvane.sock in the folder, which only its user can reach (the folder is
// the user's own, mode 0700), and counts each connection from its own user
// as one ask. Nothing is read from a connection: an ask carries no data, so
// what a peer sends can change nothing.
#include <filesystem>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "sorvane/core/result.h"

namespace sorvane {

inline constexpr const char* kSummonsSocketFile = "sorvane.sock";

class SummonsListener : public std::enable_shared_from_this<SummonsListener> {
 public:
  // Listens in `folder`, whose lock the caller holds: a socket left there by
  // a holder that crashed is replaced. `summoned` runs on `executor` once per
  // ask. Fails (and makes nothing) when the name is taken by anything but a
  // socket, or the socket cannot be made.
  static Result<std::shared_ptr<SummonsListener>> listen(boost::asio::any_io_executor executor,
                                                         const std::filesystem::path& folder,
                                                         std::function<void()> summoned);
  // Stops listening and removes the socket, unless another has taken its name.
  ~SummonsListener();
  SummonsListener(const SummonsListener&) = delete;
  SummonsListener& operator=(const SummonsListener&) = delete;

  struct Made;  // the bound socket, before it listens on the executor

 private:
  SummonsListener(boost::asio::any_io_executor executor, Made made, std::function<void()> summoned);
  void accept_next();

  boost::asio::local::stream_protocol::acceptor acceptor_;
  int folder_fd_;  // the folder, so a long or renamed path still finds the socket
  std::uint64_t dev_, ino_;
  std::function<void()> summoned_;
};

// Asks the program that holds `folder` to bring its window forward. True
// when one took the ask; false at once when nobody listens there.
bool summon_running_window(const std::filesystem::path& folder);

}  // namespace sorvane

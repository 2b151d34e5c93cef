#pragma once
// One connection between two nodes of the simulated air: the socket, the
// messages of sim_wire.h read from it and written to it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/strand.hpp>

#include "sorvane/core/bytes.h"
#include "sorvane/core/log.h"
#include "sorvane/sim/sim_wire.h"

namespace sorvane::sim {

inline std::shared_ptr<spdlog::logger> radio_log() { return logger(kRadioLog); }

// One message stream over a socket. Reading and writing run on the
// connection's strand; send() and close() may be called from any thread.
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  using Socket = boost::asio::local::stream_protocol::socket;
  using OnMessage = std::function<void(Message&&)>;
  using OnClosed = std::function<void()>;

  // With a backlog limit, the bytes queued and not yet written never pass it
  // (0: no limit; the writer then bounds what it queues itself).
  static std::shared_ptr<Conn> make(Socket socket, std::size_t max_backlog = 0);

  // Starts reading. on_message runs on the strand, one message at a time;
  // on_closed runs once, after the last message, when the stream ends or close() is called.
  void start(OnMessage on_message, OnClosed on_closed);
  // Queues a message; false once the connection is closed, or when it would
  // pass the backlog limit (the message is then dropped; the connection stays).
  bool send(Msg type, ByteView body);
  void close();
  bool is_open() const;
  // Bytes queued and not yet handed to the socket.
  std::size_t backlog() const;

  Conn(Socket socket, std::size_t max_backlog);

 private:
  void read_more();
  void write_more();
  void finish();
  void radio_drop(const char* why);

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  Socket socket_;
  const std::size_t max_backlog_;
  MessageReader in_;
  Bytes writing_;
  OnMessage on_message_;
  OnClosed on_closed_;

  mutable std::mutex mu_;
  Bytes out_;
  bool write_running_ = false;
  bool open_ = true;
  bool finished_ = false;
};

}  // namespace sorvane::sim

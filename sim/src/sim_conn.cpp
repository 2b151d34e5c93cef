/*
 * Implements Conn, a stream of length-prefixed messages over a Unix socket. start() sets the
 * callbacks on the strand and begins a read loop that fills a MessageReader and passes each whole
 * message to on_message. send() appends framed bytes to out_ under mu_ and posts one write_more()
 * chain, which swaps out_ into writing_ and writes until nothing is queued. close() clears open_
 * under the lock and then shuts the socket on the strand. finish() sets finished_ first, so
 * on_closed fires once.
 */
#include "sim_conn.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

namespace sorvane::sim {

namespace asio = boost::asio;

std::shared_ptr<Conn> Conn::make(Socket socket, std::size_t max_backlog) {
  return std::make_shared<Conn>(std::move(socket), max_backlog);
}

Conn::Conn(Socket socket, std::size_t max_backlog)
    : strand_(asio::make_strand(socket.get_executor())), socket_(std::move(socket)), max_backlog_(max_backlog) {}

void Conn::start(OnMessage on_message, OnClosed on_closed) {
  // If the connection finished before this ran, finish() had no on_closed_ to call, so the new
  // callback is called here instead.
  asio::dispatch(strand_, [self = shared_from_this(), m = std::move(on_message), c = std::move(on_closed)]() mutable {
    if (self->finished_) {
      if (c) c();
      return;
    }
    self->on_message_ = std::move(m);
    self->on_closed_ = std::move(c);
    // close() from another thread may have cleared open_ while its own strand task is still
    // queued; finishing here sends on_closed without starting a read.
    if (!self->is_open()) {
      self->finish();
      return;
    }
    self->read_more();
  });
}

bool Conn::send(Msg type, ByteView body) {
  std::lock_guard lock(mu_);
  if (!open_) return false;
  // The 5 bytes are the 4-byte length and the type byte; with a limit of 1 << 20, 1,048,000 queued
  // and a 600-byte body give 1,048,605, so the message is refused.
  if (max_backlog_ != 0 && out_.size() + writing_.size() + 5 + body.size() > max_backlog_) return false;
  // The length counts the type byte, so a 10-byte body is framed as 11.
  put_u32(out_, static_cast<std::uint32_t>(body.size() + 1));
  out_.push_back(static_cast<std::uint8_t>(type));
  out_.insert(out_.end(), body.begin(), body.end());
  // Checked and set under mu_, so concurrent senders start one write chain and later bytes join
  // out_ for it.
  if (!write_running_) {
    write_running_ = true;
    asio::post(strand_, [self = shared_from_this()] { self->write_more(); });
  }
  return true;
}

std::size_t Conn::backlog() const {
  std::lock_guard lock(mu_);
  return out_.size() + writing_.size();
}

bool Conn::is_open() const {
  std::lock_guard lock(mu_);
  return open_;
}

void Conn::close() {
  {
    std::lock_guard lock(mu_);
    if (!open_) return;
    open_ = false;
  }
  asio::dispatch(strand_, [self = shared_from_this()] {
    boost::system::error_code ec;
    self->socket_.shutdown(Socket::shutdown_both, ec);
    self->socket_.close(ec);
    self->finish();
  });
}

// Queued bytes are dropped. Both callbacks are cleared before on_closed runs, so on_message cannot
// run after it.
void Conn::finish() {
  if (finished_) return;
  finished_ = true;
  {
    std::lock_guard lock(mu_);
    open_ = false;
    out_.clear();
  }
  auto closed = std::move(on_closed_);
  on_message_ = nullptr;
  on_closed_ = nullptr;
  if (closed) closed();
}

void Conn::read_more() {
  auto room = in_.space();
  socket_.async_read_some(
      asio::buffer(room.data(), room.size()),
      asio::bind_executor(strand_, [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
        // Both are called because close() returns early once open_ is already false, and finish()
        // must still run.
        if (ec || self->finished_) {
          self->close();
          self->finish();
          return;
        }
        self->in_.commit(n);
        // Taking messages until More keeps space() from needing to grow the buffer for data that
        // is already whole.
        for (;;) {
          Message m;
          const auto next = self->in_.next(m);
          if (next == MessageReader::Next::Broken) {
            self->radio_drop("oversized or empty message");
            return;
          }
          if (next == MessageReader::Next::More) break;
          if (self->on_message_) self->on_message_(std::move(m));
          // on_message may have closed this connection; the read is then not re-armed.
          if (self->finished_) return;
        }
        self->read_more();
      }));
}

void Conn::radio_drop(const char* why) {
  radio_log()->warn("sim air: dropping a connection: {}", why);
  close();
  finish();
}

// writing_ holds the batch just written, so it is cleared first. The swap lets send() fill an
// empty out_ while this batch is in flight.
void Conn::write_more() {
  {
    std::lock_guard lock(mu_);
    writing_.clear();
    if (!open_ || out_.empty()) {
      write_running_ = false;
      return;
    }
    writing_.swap(out_);
  }
  asio::async_write(socket_, asio::buffer(writing_),
                    asio::bind_executor(strand_, [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                      // write_running_ is reset so the flag does not stay set on a connection
                      // whose chain has ended.
                      if (ec) {
                        {
                          std::lock_guard lock(self->mu_);
                          self->write_running_ = false;
                        }
                        self->close();
                        self->finish();
                        return;
                      }
                      self->write_more();
                    }));
}

}  // namespace sorvane::sim

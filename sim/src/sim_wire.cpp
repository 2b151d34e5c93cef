#include "sim_wire.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

namespace sorvane::sim {

namespace asio = boost::asio;

namespace {
constexpr std::size_t kInitialInput = 4 * 1024;
}  // namespace

Bytes encode_advert(const Advert& a) {
  Bytes out;
  put_short_text(out, a.name);
  put_u8(out, a.rssi ? 1 : 0);
  put_u16(out, static_cast<std::uint16_t>(a.rssi.value_or(0)));
  put_u8(out, static_cast<std::uint8_t>(std::min<std::size_t>(a.services.size(), 255)));
  for (std::size_t i = 0; i < a.services.size() && i < 255; ++i) put_uuid(out, a.services[i]);
  put_u8(out, static_cast<std::uint8_t>(std::min<std::size_t>(a.service_data.size(), 255)));
  std::size_t n = 0;
  for (const auto& [uuid, value] : a.service_data) {
    if (n++ == 255) break;
    put_uuid(out, uuid);
    auto len = std::min<std::size_t>(value.size(), 0xFFFF);
    put_u16(out, static_cast<std::uint16_t>(len));
    out.insert(out.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(len));
  }
  return out;
}

std::optional<Advert> decode_advert(ByteView body) {
  BodyReader r(body);
  Advert a;
  std::uint8_t has_rssi, n;
  std::uint16_t rssi;
  if (!r.short_text(a.name) || !r.u8(has_rssi) || !r.u16(rssi) || !r.u8(n)) return std::nullopt;
  if (has_rssi) a.rssi = static_cast<std::int16_t>(rssi);
  for (int i = 0; i < n; ++i) {
    Uuid u;
    if (!r.uuid(u)) return std::nullopt;
    a.services.push_back(u);
  }
  if (!r.u8(n)) return std::nullopt;
  for (int i = 0; i < n; ++i) {
    Uuid u;
    std::uint16_t len;
    Bytes v;
    if (!r.uuid(u) || !r.u16(len) || !r.bytes(v, len)) return std::nullopt;
    a.service_data[u] = std::move(v);
  }
  if (!r.done()) return std::nullopt;
  return a;
}

std::shared_ptr<Conn> Conn::make(Socket socket, std::size_t max_backlog) {
  return std::make_shared<Conn>(std::move(socket), max_backlog);
}

Conn::Conn(Socket socket, std::size_t max_backlog)
    : strand_(asio::make_strand(socket.get_executor())), socket_(std::move(socket)), max_backlog_(max_backlog) {}

void Conn::start(OnMessage on_message, OnClosed on_closed) {
  asio::dispatch(strand_, [self = shared_from_this(), m = std::move(on_message), c = std::move(on_closed)]() mutable {
    if (self->finished_) {
      if (c) c();
      return;
    }
    self->on_message_ = std::move(m);
    self->on_closed_ = std::move(c);
    // Small to start with: most connections carry one short query, and a
    // node may hold many of them.
    self->in_.resize(kInitialInput);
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
  if (max_backlog_ != 0 && out_.size() + writing_.size() + 5 + body.size() > max_backlog_) return false;
  put_u32(out_, static_cast<std::uint32_t>(body.size() + 1));
  out_.push_back(static_cast<std::uint8_t>(type));
  out_.insert(out_.end(), body.begin(), body.end());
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
  // Never more than one whole message and its length (kMaxMessage + 4).
  if (in_used_ == in_.size()) in_.resize(std::min(in_.size() * 2, kMaxMessage + 4));
  socket_.async_read_some(
      asio::buffer(in_.data() + in_used_, in_.size() - in_used_),
      asio::bind_executor(strand_, [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
        if (ec || self->finished_) {
          self->close();
          self->finish();
          return;
        }
        self->in_used_ += n;
        std::size_t pos = 0;
        while (self->in_used_ - pos >= 4) {
          std::uint32_t len = get_u32(self->in_.data() + pos);
          if (len == 0 || len > kMaxMessage) {
            self->radio_drop("oversized or empty message");
            return;
          }
          if (self->in_used_ - pos - 4 < len) {
            if (self->in_.size() < len + 4) self->in_.resize(len + 4);
            break;
          }
          Message m{static_cast<Msg>(self->in_[pos + 4]),
                    Bytes(self->in_.begin() + static_cast<std::ptrdiff_t>(pos + 5),
                          self->in_.begin() + static_cast<std::ptrdiff_t>(pos + 4 + len))};
          pos += 4 + len;
          if (self->on_message_) self->on_message_(std::move(m));
          if (self->finished_) return;
        }
        if (pos > 0) {
          std::copy(self->in_.begin() + static_cast<std::ptrdiff_t>(pos),
                    self->in_.begin() + static_cast<std::ptrdiff_t>(self->in_used_), self->in_.begin());
          self->in_used_ -= pos;
        }
        self->read_more();
      }));
}

void Conn::radio_drop(const char* why) {
  radio_log()->warn("sim air: dropping a connection: {}", why);
  close();
  finish();
}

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

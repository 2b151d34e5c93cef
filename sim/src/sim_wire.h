#pragma once
// What nodes of the simulated air say to each other over a Unix stream socket:
// messages of a 4-byte big-endian length (type and body), a type byte and a body.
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

#include "sorvane/ble/ble_central.h"
#include "sorvane/core/bytes.h"
#include "sorvane/core/log.h"

namespace sorvane::sim {

enum class Msg : std::uint8_t {
  AdvRequest = 1,  // c->p
  Adv = 2,         // p->c: name, signal, services, service data
  Connect = 3,     // c->p: name, address, mtu
  ConnectOk = 4,   // p->c: mtu
  Error = 5,       // p->c: text
  Discover = 6,    // c->p
  Gatt = 7,        // p->c: characteristics
  Subscribe = 8,   // c->p: uuid
  Subscribed = 9,  // p->c
  Write = 10,      // c->p: uuid, value
  Notify = 11,     // p->c: uuid, value
};

// A received message larger than this ends the connection. The largest that
// nodes send are advertisements and service tables of a few hundred bytes and
// writes of one frame (at most 512 bytes); a generous cap keeps what one
// connection may make its reader hold small.
inline constexpr std::size_t kMaxMessage = 16 * 1024;

struct Message {
  Msg type;
  Bytes body;
};

inline std::shared_ptr<spdlog::logger> radio_log() { return logger(kRadioLog); }

// Bounds-checked reading of a message body.
class BodyReader {
 public:
  explicit BodyReader(ByteView b) : b_(b) {}
  bool u8(std::uint8_t& v) {
    if (left() < 1) return fail();
    v = b_[pos_++];
    return true;
  }
  bool u16(std::uint16_t& v) {
    if (left() < 2) return fail();
    v = get_u16(b_.data() + pos_);
    pos_ += 2;
    return true;
  }
  bool uuid(Uuid& u) {
    if (left() < 16) return fail();
    std::copy_n(b_.data() + pos_, 16, u.bytes.begin());
    pos_ += 16;
    return true;
  }
  bool address(BleAddress& a) {
    if (left() < 6) return fail();
    std::copy_n(b_.data() + pos_, 6, a.begin());
    pos_ += 6;
    return true;
  }
  bool bytes(Bytes& out, std::size_t n) {
    if (left() < n) return fail();
    out.assign(b_.begin() + static_cast<std::ptrdiff_t>(pos_), b_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    return true;
  }
  bool short_text(std::string& s) {
    std::uint8_t n;
    Bytes raw;
    if (!u8(n) || !bytes(raw, n)) return false;
    s.assign(raw.begin(), raw.end());
    return true;
  }
  Bytes rest() {
    Bytes out(b_.begin() + static_cast<std::ptrdiff_t>(pos_), b_.end());
    pos_ = b_.size();
    return out;
  }
  bool done() const { return ok_ && pos_ == b_.size(); }
  bool ok() const { return ok_; }

 private:
  std::size_t left() const { return b_.size() - pos_; }
  bool fail() {
    ok_ = false;
    return false;
  }
  ByteView b_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

inline void put_uuid(Bytes& out, const Uuid& u) { out.insert(out.end(), u.bytes.begin(), u.bytes.end()); }
inline void put_short_text(Bytes& out, std::string_view s) {
  auto n = std::min<std::size_t>(s.size(), 255);
  auto at = out.size();
  out.resize(at + 1 + n);
  out[at] = static_cast<std::uint8_t>(n);
  std::copy_n(s.data(), n, out.data() + at + 1);
}

// The advertisement a node answers an AdvRequest with.
struct Advert {
  std::string name;
  std::optional<std::int16_t> rssi;  // the advertiser's default strength
  std::vector<Uuid> services;
  std::map<Uuid, Bytes> service_data;
};
Bytes encode_advert(const Advert& a);
std::optional<Advert> decode_advert(ByteView body);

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
  Bytes in_;
  std::size_t in_used_ = 0;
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

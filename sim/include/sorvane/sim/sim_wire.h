#pragma once
// What the nodes of the simulated air share, as plain data: the messages they
// say to each other over a Unix stream socket (a 4-byte big-endian length of
// type and body, a type byte, a body), the rule for node names and the lines
// of the air's signal file. All of it reads bytes another process wrote, so
// every reader here is bounded and answers none (or skips) on anything else.
// No I/O: the sockets live in sim_air.h's classes.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/ble/ble_types.h"
#include "sorvane/core/bytes.h"

namespace sorvane {

// ---- node names and the signal file ----

// The one rule for a node's name on the air, kept by the phone stand-in, the
// desktop radio and the signal file alike: 1 to 64 printable ASCII characters,
// none of them a space, the first not "#" (which starts a comment in the
// signal file).
inline constexpr std::size_t kMaxNodeNameLen = 64;
inline constexpr const char* kNodeNameRule =
    "a node name is 1 to 64 printable ASCII characters without spaces, not starting with #";
bool valid_node_name(std::string_view name);

// A signal strength setting: a value in dBm, or none. None is what a real
// phone without a reading looks like: a device the desktop's system already
// holds a connection to (a paired phone), reported without a signal strength
// and answered as connected by the system, so the dialling rule takes it at
// -60 dBm. (SimAdapter::set_rssi_hidden is the fault of a reading lost from
// a device the system does not hold.)
using SimSignal = std::optional<std::int16_t>;
inline constexpr int kSimMinRssi = -127;
inline constexpr int kSimMaxRssi = 20;

// One line of the signal file: "<name> <name> <dBm|none>".
struct SimSignalLine {
  std::string a, b;
  SimSignal value;
};
// The lines of a signal file's text that keep that form, with names by the
// node-name rule and dBm from -127 to 20; a line starting with "#", and every
// other line, is skipped. Words after the third are ignored.
std::vector<SimSignalLine> parse_signal_file(std::string_view text);

namespace sim {

// ---- messages ----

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

// Cuts the byte stream of one connection into messages. Read into space(),
// commit() what was read, then take messages with next() until it answers
// More: the buffer then never holds more than one message and its length
// (kMaxMessage + 4 bytes).
class MessageReader {
 public:
  enum class Next { Message, More, Broken };

  // Room for the next read from the socket; never empty.
  std::span<std::uint8_t> space();
  // Takes n bytes that were read into space().
  void commit(std::size_t n);
  // The next whole message; More when it has not all arrived; Broken for a
  // length of 0 or over kMaxMessage (the connection must end).
  Next next(Message& out);

 private:
  Bytes buf_;
  std::size_t begin_ = 0;  // first byte not yet taken
  std::size_t end_ = 0;    // one past the last byte read
};

// Bounds-checked reading of a message body.
class BodyReader {
 public:
  explicit BodyReader(ByteView b) : b_(b) {}
  bool u8(std::uint8_t& v);
  bool u16(std::uint16_t& v);
  bool uuid(Uuid& u);
  bool address(BleAddress& a);
  bool bytes(Bytes& out, std::size_t n);
  // A length byte and that many bytes.
  bool short_text(std::string& s);
  Bytes rest();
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

void put_uuid(Bytes& out, const Uuid& u);
// At most 255 bytes of the text, behind its length byte.
void put_short_text(Bytes& out, std::string_view s);

// The advertisement a node answers an AdvRequest with.
struct Advert {
  std::string name;
  std::optional<std::int16_t> rssi;  // the advertiser's default strength
  std::vector<Uuid> services;
  std::map<Uuid, Bytes> service_data;
};
Bytes encode_advert(const Advert& a);
// None unless the body is exactly one advertisement.
std::optional<Advert> decode_advert(ByteView body);

// A central's Connect: its name, its address and the MTU it asks for
// (bytes after them are ignored).
struct ConnectRequest {
  std::string name;
  BleAddress address{};
  std::uint16_t mtu = 0;
};
Bytes encode_connect(const ConnectRequest& c);
std::optional<ConnectRequest> decode_connect(ByteView body);

// A node's service table (Gatt): a u16 count, then each characteristic's
// service and UUID. None unless the body is exactly that.
Bytes encode_gatt(const std::vector<Characteristic>& table);
std::optional<std::vector<Characteristic>> decode_gatt(ByteView body);

// A UUID and a value: the body of Subscribe (value empty), Write and Notify.
struct UuidValue {
  Uuid uuid;
  Bytes value;
};
Bytes encode_uuid_value(const Uuid& uuid, ByteView value);
std::optional<UuidValue> decode_uuid_value(ByteView body);

}  // namespace sim
}  // namespace sorvane

/*
 * Checks node names and signal-file lines and implements the simulated air's wire format.
 * MessageReader frames the byte stream: space() offers free room, commit() records what a read
 * filled, and next() cuts off one length-prefixed message at a time. Encoders cap counts and
 * lengths to the width of their wire fields. Decoders read through BodyReader, whose every read
 * checks the bytes left, and return nullopt on short data; decode_advert and decode_gatt also
 * refuse leftover bytes.
 */
#include "sorvane/sim/sim_wire.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace sorvane {

// Printable ASCII from '!' to '~', so a name with a space such as "desk 1" is refused; a leading
// '#' is kept for comments.
bool valid_node_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNodeNameLen && name.front() != '#' &&
         std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 127; });
}

// Each line gives two node names and a signal, either "none" or an integer within
// kSimMinRssi..kSimMaxRssi. Short lines, bad names and bad numbers are skipped, and words past the
// third are ignored; "alpha beta none" yields a line with no value.
std::vector<SimSignalLine> parse_signal_file(std::string_view text) {
  // '\r' counts as space, so files with CRLF endings parse the same.
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  std::vector<SimSignalLine> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    // A last line without a newline is still parsed.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    std::string_view words[3];
    std::size_t n = 0;
    for (std::size_t i = 0; i < line.size() && n < 3;) {
      if (is_space(line[i])) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < line.size() && !is_space(line[j])) ++j;
      words[n++] = line.substr(i, j - i);
      i = j;
    }
    // A first word starting with "#" is no name: the line is a comment.
    if (n < 3 || !valid_node_name(words[0]) || !valid_node_name(words[1])) continue;
    SimSignalLine l{std::string(words[0]), std::string(words[1]), std::nullopt};
    if (words[2] != "none") {
      int v = 0;
      const char* end = words[2].data() + words[2].size();
      auto [p, ec] = std::from_chars(words[2].data(), end, v);
      if (ec != std::errc() || p != end || v < kSimMinRssi || v > kSimMaxRssi) continue;
      l.value = static_cast<std::int16_t>(v);
    }
    out.push_back(std::move(l));
  }
  return out;
}

namespace sim {

namespace {
// Small to start with: most connections carry one short query, and a node
// may hold many of them.
constexpr std::size_t kInitialBuffer = 4 * 1024;
constexpr std::size_t kLengthLen = 4;
}  // namespace

// Compacts when the tail is full, then grows by kInitialBuffer only if the buffer is still full.
std::span<std::uint8_t> MessageReader::space() {
  if (buf_.empty()) buf_.resize(kInitialBuffer);
  if (end_ == buf_.size() && begin_ > 0) {
    std::copy(buf_.begin() + static_cast<std::ptrdiff_t>(begin_), buf_.begin() + static_cast<std::ptrdiff_t>(end_),
              buf_.begin());
    end_ -= begin_;
    begin_ = 0;
  }
  // Still full: next() was not asked for the whole messages it holds. Never
  // the case for a reader that takes messages until More.
  if (end_ == buf_.size()) buf_.resize(buf_.size() + kInitialBuffer);
  return {buf_.data() + end_, buf_.size() - end_};
}

// Clamped so end_ never passes the buffer.
void MessageReader::commit(std::size_t n) { end_ = std::min(end_ + n, buf_.size()); }

// With fewer than 4 bytes held, the answer is More. A length of 0 has no type byte, and one over
// kMaxMessage is refused; both return Broken. For a partial message the buffer grows to fit it
// whole: with a length of 10000 and a 4096-byte buffer, the buffer becomes 10004 bytes.
MessageReader::Next MessageReader::next(Message& out) {
  const std::size_t held = end_ - begin_;
  if (held < kLengthLen) return Next::More;
  const std::uint32_t len = get_u32(buf_.data() + begin_);
  if (len == 0 || len > kMaxMessage) return Next::Broken;
  if (held - kLengthLen < len) {
    // Make room for the whole message, at the front of the buffer.
    if (begin_ > 0) {
      std::copy(buf_.begin() + static_cast<std::ptrdiff_t>(begin_), buf_.begin() + static_cast<std::ptrdiff_t>(end_),
                buf_.begin());
      end_ = held;
      begin_ = 0;
    }
    if (buf_.size() < len + kLengthLen) buf_.resize(len + kLengthLen);
    return Next::More;
  }
  const auto* body = buf_.data() + begin_ + kLengthLen;
  out.type = static_cast<Msg>(body[0]);
  out.body.assign(body + 1, body + len);
  begin_ += kLengthLen + len;
  // Resetting an emptied buffer to the front spares space() a compaction.
  if (begin_ == end_) begin_ = end_ = 0;
  return Next::Message;
}

// Each read checks the bytes left first; on failure it leaves pos_ unchanged and clears ok_, so
// done() is false.
bool BodyReader::u8(std::uint8_t& v) {
  if (left() < 1) return fail();
  v = b_[pos_++];
  return true;
}

bool BodyReader::u16(std::uint16_t& v) {
  if (left() < 2) return fail();
  v = get_u16(b_.data() + pos_);
  pos_ += 2;
  return true;
}

bool BodyReader::uuid(Uuid& u) {
  if (left() < 16) return fail();
  std::copy_n(b_.data() + pos_, 16, u.bytes.begin());
  pos_ += 16;
  return true;
}

bool BodyReader::address(BleAddress& a) {
  if (left() < 6) return fail();
  std::copy_n(b_.data() + pos_, 6, a.begin());
  pos_ += 6;
  return true;
}

bool BodyReader::bytes(Bytes& out, std::size_t n) {
  if (left() < n) return fail();
  out.assign(b_.begin() + static_cast<std::ptrdiff_t>(pos_), b_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
  pos_ += n;
  return true;
}

// One length byte, then that many bytes of text.
bool BodyReader::short_text(std::string& s) {
  std::uint8_t n;
  Bytes raw;
  if (!u8(n) || !bytes(raw, n)) return false;
  s.assign(raw.begin(), raw.end());
  return true;
}

Bytes BodyReader::rest() {
  Bytes out(b_.begin() + static_cast<std::ptrdiff_t>(pos_), b_.end());
  pos_ = b_.size();
  return out;
}

void put_uuid(Bytes& out, const Uuid& u) { out.insert(out.end(), u.bytes.begin(), u.bytes.end()); }

// Truncates to 255 bytes: a 300-byte name is sent as its first 255 bytes.
void put_short_text(Bytes& out, std::string_view s) {
  auto n = std::min<std::size_t>(s.size(), 255);
  auto at = out.size();
  out.resize(at + 1 + n);
  out[at] = static_cast<std::uint8_t>(n);
  std::copy_n(s.data(), n, out.data() + at + 1);
}

// Layout: the name, a flag byte, the signal as a u16 (-60 is sent as 0xFFC4), up to 255 service
// UUIDs, then up to 255 service-data entries, each a UUID, a u16 length and at most 65535 bytes.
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
  // The cast back turns 0xFFC4 into -60; the u16 is still read when the flag is 0.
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
    // A repeated UUID keeps its last value.
    a.service_data[u] = std::move(v);
  }
  if (!r.done()) return std::nullopt;
  return a;
}

// The name as short text, the 6 address bytes, then the MTU as a u16.
Bytes encode_connect(const ConnectRequest& c) {
  Bytes out;
  put_short_text(out, c.name);
  out.insert(out.end(), c.address.begin(), c.address.end());
  put_u16(out, c.mtu);
  return out;
}

std::optional<ConnectRequest> decode_connect(ByteView body) {
  BodyReader r(body);
  ConnectRequest c;
  if (!r.short_text(c.name) || !r.address(c.address) || !r.u16(c.mtu)) return std::nullopt;
  return c;
}

// A u16 count, capped at 65535, then 32 bytes per entry: the service UUID followed by the
// characteristic UUID.
Bytes encode_gatt(const std::vector<Characteristic>& table) {
  Bytes out;
  const auto n = std::min<std::size_t>(table.size(), 0xFFFF);
  put_u16(out, static_cast<std::uint16_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    put_uuid(out, table[i].service);
    put_uuid(out, table[i].uuid);
  }
  return out;
}

std::optional<std::vector<Characteristic>> decode_gatt(ByteView body) {
  BodyReader r(body);
  std::uint16_t n = 0;
  if (!r.u16(n)) return std::nullopt;
  // Each entry takes 32 bytes: a count the body cannot hold is refused before anything is kept.
  if (body.size() - 2 != std::size_t{n} * 32) return std::nullopt;
  std::vector<Characteristic> out(n);
  for (auto& c : out)
    if (!r.uuid(c.service) || !r.uuid(c.uuid)) return std::nullopt;
  if (!r.done()) return std::nullopt;
  return out;
}

// The value has no length field; it runs to the end of the body.
Bytes encode_uuid_value(const Uuid& uuid, ByteView value) {
  Bytes out;
  out.reserve(16 + value.size());
  put_uuid(out, uuid);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// Everything after the 16-byte UUID is the value, which may be empty.
std::optional<UuidValue> decode_uuid_value(ByteView body) {
  BodyReader r(body);
  UuidValue v;
  if (!r.uuid(v.uuid)) return std::nullopt;
  v.value = r.rest();
  return v;
}

}  // namespace sim
}  // namespace sorvane

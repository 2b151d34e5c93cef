#pragma once
// A board author for tests: a fresh P-256 signing key and X25519 public key,
// writing posts and answers the way the publish and respond actions do (id, a,
// x, s first) and signing their compact JSON text. Link sorvane_board.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "sorvane/core/base64.h"
#include "sorvane/core/board.h"
#include "sorvane/core/crypto.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/random.h"

namespace sorvane {

// Refusals print by name in test failures.
inline void PrintTo(BoardRefusal r, std::ostream* os) { *os << board_refusal_name(r); }

}  // namespace sorvane

namespace sorvane::testing_support {

// A random record id: 16 lower-case hex digits.
inline std::string new_board_id() {
  std::uint64_t v = os_random_u64();
  return peer_id_text(v);
}

class BoardSigner {
 public:
  BoardSigner() : BoardSigner(os_random_bytes(32)) {}
  // An X25519 key of any length: the author id hashes whatever `x` decodes to.
  explicit BoardSigner(Bytes x) : key_(fresh_key()), x_(std::move(x)) {
    id_ = peer_id_text(peer_id_of(ByteView(x_), key_.spki()));
  }

  const std::string& id() const { return id_; }
  std::uint64_t peer() const { return *parse_peer_id(id_); }
  const P256PrivateKey& key() const { return key_; }
  std::string x_text() const { return base64_encode(x_); }
  std::string s_text() const { return base64_encode(key_.spki()); }

  // {"id", "a", "x", "s"}.
  OrderedJson base(std::string_view record_id) const {
    OrderedJson o = OrderedJson::object();
    o["id"] = std::string(record_id);
    o["a"] = id_;
    o["x"] = x_text();
    o["s"] = s_text();
    return o;
  }
  // A post written at ts, fading at exp, with further keys after those.
  OrderedJson post(std::string_view record_id, std::int64_t ts, std::int64_t exp,
                   const OrderedJson& more = OrderedJson::object()) const {
    OrderedJson o = base(record_id);
    o["ts"] = ts;
    o["exp"] = exp;
    for (const auto& [k, v] : more.items()) o[k] = v;
    return o;
  }
  OrderedJson answer(std::string_view record_id, std::string_view re, std::int32_t ch, std::int64_t ts,
                     std::int64_t exp) const {
    OrderedJson o = base(record_id);
    o["re"] = std::string(re);
    o["ch"] = ch;
    o["ts"] = ts;
    o["exp"] = exp;
    return o;
  }

  // Standard base64 with padding of the DER signature over the text.
  std::string sign(std::string_view text) const { return base64_encode(*key_.sign(as_bytes(text))); }

  // The stored record of a signed object, as a device that wrote it keeps it.
  Rec record(const OrderedJson& post) const { return record_of_text(json_dump(post)); }
  Rec record_of_text(std::string text) const {
    auto o = OrderedJson::parse(text);
    Rec r;
    r.id = o.value("id", "");
    r.author = id_;
    r.sig = sign(text);
    r.ts = o.value("ts", std::int64_t{0});
    r.exp = o.value("exp", std::int64_t{0});
    r.re = o.value("re", "");
    r.post = std::move(text);
    return r;
  }
  // The bp body of a signed object.
  std::string wire(const OrderedJson& post) const {
    std::string text = json_dump(post);
    return wire_record_text(text, sign(text));
  }

 private:
  static P256PrivateKey fresh_key() {
    for (;;) {
      Secret32 scalar;
      os_random_fill(scalar.span());
      if (auto key = P256PrivateKey::from_scalar(scalar)) return *key;
    }
  }

  P256PrivateKey key_;
  Bytes x_;
  std::string id_;
};

}  // namespace sorvane::testing_support

/*
 * Reads and checks signed identity cards, keeps recent answers, derives peer ids, and holds this
 * device's own keys. A card is a JSON body, a newline, and a base64 DER ECDSA signature made by
 * the P-256 key in field p. verify_card checks that signature over the exact body bytes before
 * reading any profile field, and cuts each text field with first_scalars. verify_card_kept puts a
 * process-wide, most-recently-used cache of 512 answers in front of it, and sign_card writes the
 * same shape that verify_card reads. A peer id is read from a SHA-256 over kPeerIdLabel, the
 * X25519 public key and the P-256 SPKI, for cards and for OwnKeys alike.
 */
#include "sorvane/core/identity.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <unordered_map>

#include "sorvane/core/base64.h"
#include "sorvane/core/json_read.h"
#include "sorvane/core/random.h"

namespace sorvane {

namespace {

// Returns a pointer into object, or null when the key is missing.
const OrderedJson* field(const OrderedJson& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A string field's text; a missing key or another type reads as empty.
std::string_view string_field(const OrderedJson& object, const char* key) {
  const OrderedJson* v = field(object, key);
  if (v == nullptr || !v->is_string()) return {};
  return v->get_ref<const std::string&>();
}

// Missing keys and values that json_integer does not accept both give nullopt.
std::optional<std::int64_t> integer_field(const OrderedJson& object, const char* key) {
  const OrderedJson* v = field(object, key);
  if (v == nullptr) return std::nullopt;
  return json_integer(*v);
}

// k and p: a string of bounded length holding standard base64.
std::optional<Bytes> key_field(const OrderedJson& object, const char* key) {
  // The length is checked before decoding, so oversized key text is never decoded.
  std::string_view text = string_field(object, key);
  if (text.size() > kMaxCardKeyText) return std::nullopt;
  return base64_decode(text);
}

// Keeps at most 5 non-empty comma-separated pieces, each cut to 20 scalars. Empty pieces do not
// count, so "a,,b" gives ["a","b"], and text after the fifth kept piece is ignored.
std::vector<std::string> split_interests(std::string_view text) {
  std::vector<std::string> out;
  while (out.size() < 5) {
    std::size_t comma = text.find(',');
    std::string_view piece = text.substr(0, comma);
    if (!piece.empty()) out.emplace_back(first_scalars(piece, 20));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

std::optional<Identity> verify_card(ByteView card_text) {
  if (card_text.size() > kMaxCardLen) return std::nullopt;
  std::string_view text = as_text(card_text);
  // The signature follows the last newline, so the body itself may contain newlines.
  std::size_t lf = text.rfind('\n');
  if (lf == std::string_view::npos) return std::nullopt;
  std::string_view body = text.substr(0, lf);
  auto signature = base64_decode(text.substr(lf + 1));
  if (!signature) return std::nullopt;
  auto parsed = parse_json_object(body);
  if (!parsed) return std::nullopt;
  const OrderedJson& card = *parsed;

  // A missing or non-integer "v" gives nullopt, which does not equal 2, so the card is refused.
  if (integer_field(card, "v") != 2) return std::nullopt;
  std::uint16_t card_version = 0;
  // "cv" is optional and reads as 0 when missing. A value outside 0–65535 refuses the card.
  if (auto cv = integer_field(card, "cv")) {
    if (*cv < 0 || *cv > 65535) return std::nullopt;
    card_version = static_cast<std::uint16_t>(*cv);
  }
  auto k = key_field(card, "k");
  // k must decode to exactly 32 bytes, because it is copied into pub.
  if (!k || k->size() != 32) return std::nullopt;
  auto p = key_field(card, "p");
  if (!p) return std::nullopt;
  auto signer = P256PublicKey::from_spki(*p);
  if (!signer) return std::nullopt;
  if (!is_der_ecdsa_signature(*signature)) return std::nullopt;
  // The check covers the body bytes exactly as received, so any change to the body text, even in
  // spacing, fails it.
  if (!signer->verify(as_bytes(body), *signature)) return std::nullopt;

  Identity id;
  std::copy(k->begin(), k->end(), id.pub.begin());
  id.spki = std::move(*p);
  id.id = peer_id_of(id.pub, id.spki);
  id.card_version = card_version;
  id.name = first_scalars(trim_unicode(string_field(card, "n")), 32);
  if (id.name.empty()) id.name = kDefaultName;
  id.emoji = first_scalars(string_field(card, "e"), 8);
  if (id.emoji.empty()) id.emoji = kDefaultEmoji;
  // ghost is set only when "gh" is exactly the integer 1.
  id.ghost = integer_field(card, "gh") == 1;
  id.color = integer_field(card, "c").value_or(0);
  id.status = first_scalars(string_field(card, "s"), 80);
  id.gender = gender_code(string_field(card, "g")).value_or("");
  id.interests = split_interests(string_field(card, "it"));
  id.badge_bundle = first_scalars(string_field(card, "cr"), 2048);
  // Strings in these tags are cut to 64 scalars and numbers are kept as their dumped JSON text;
  // values of other types are skipped.
  for (const char* tag : {"gm", "gi", "gt", "gx", "rh", "lr"}) {
    const OrderedJson* v = field(card, tag);
    if (v == nullptr) continue;
    if (v->is_string()) {
      id.extra_tags[tag] = first_scalars(v->get_ref<const std::string&>(), 64);
    } else if (v->is_number()) {
      id.extra_tags[tag] = json_dump(*v);
    }
  }
  return id;
}

namespace {

// The kept answers of verify_card_kept, most recently asked first.
class KeptCards {
 public:
  // The outer optional is empty on a miss. The inner one may hold a kept refusal. A hit moves the
  // entry to the front.
  std::optional<std::optional<Identity>> find(std::string_view text) {
    std::lock_guard lock(mu_);
    auto it = by_text_.find(text);
    if (it == by_text_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }

  void keep(std::string_view text, const std::optional<Identity>& answer) {
    std::lock_guard lock(mu_);
    // The first answer kept for a text stays; a later answer for the same text is not stored.
    if (by_text_.contains(text)) return;
    while (by_text_.size() >= kCapacity) {
      // The map entry is erased before the list node, because its key is a view into that node's
      // string.
      by_text_.erase(order_.back().first);
      order_.pop_back();
    }
    order_.emplace_front(std::string(text), answer);
    // std::list nodes do not move, so this view stays valid until its entry is erased.
    by_text_.emplace(order_.front().first, order_.begin());
  }

 private:
  static constexpr std::size_t kCapacity = 512;
  std::mutex mu_;
  std::list<std::pair<std::string, std::optional<Identity>>> order_;
  // Views into the texts held by order_.
  std::unordered_map<std::string_view, decltype(order_)::iterator> by_text_;
};

KeptCards& kept_cards() {
  static KeptCards* kept = new KeptCards();  // never destroyed: threads may ask while the program ends
  return *kept;
}

}  // namespace

// Texts that are too long are refused before the cache is consulted, so they are never stored.
// Both accepted and refused answers are kept.
std::optional<Identity> verify_card_kept(ByteView card_text) {
  if (card_text.size() > kMaxCardLen) return std::nullopt;
  const std::string_view text = as_text(card_text);
  if (auto known = kept_cards().find(text)) return std::move(*known);
  std::optional<Identity> answer = verify_card(card_text);
  kept_cards().keep(text, answer);
  return answer;
}

std::uint64_t peer_id_of(const Key32& x25519_public, ByteView p256_spki) {
  return peer_id_of(ByteView(x25519_public), p256_spki);
}

std::uint64_t peer_id_of(ByteView x25519_public, ByteView p256_spki) {
  Key32 d = sha256({as_bytes(kPeerIdLabel), x25519_public, p256_spki});
  return get_u64(d.data());
}

std::string peer_id_text(std::uint64_t id) {
  // Its eight bytes, first byte first, rather than through snprintf: sealing
  // and opening every envelope write several ids, and the formatter cost
  // more than the rest.
  std::array<std::uint8_t, 8> bytes;
  // The most significant byte comes first. For example, 0x0102030405060708 becomes the bytes 01 02
  // … 08.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(id >> (56 - 8 * i));
  return to_hex(bytes);
}

// Upper- and lower-case hex digits are both accepted. The value is built four bits at a time,
// first digit most significant.
std::optional<std::uint64_t> parse_peer_id(std::string_view text) {
  if (text.size() != 16) return std::nullopt;
  if (text[0] == '+') text.remove_prefix(1);
  std::uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  return value;
}

// ---------------------------------------------------------------- own keys
OwnKeys::OwnKeys(const Secret32& x, P256PrivateKey key)
    : x25519_secret_(x),
      x25519_key_(x),
      pub_(x25519_key_.public_key()),
      signing_key_(std::move(key)),
      agreements_(std::make_shared<StaticAgreements>(x25519_key_, kKeptStaticAgreements)) {
  // Uses the same derivation verify_card applies to a card's k and p. pub_ and agreements_ use
  // x25519_key_ in the initializer list, which relies on x25519_key_ being declared before them.
  id_ = peer_id_of(pub_, signing_key_.spki());
}

// nullopt when the P-256 scalar is refused by from_scalar.
std::optional<OwnKeys> OwnKeys::from_secrets(const Secret32& x25519_secret, const Secret32& p256_scalar) {
  auto key = P256PrivateKey::from_scalar(p256_scalar);
  if (!key) return std::nullopt;
  return OwnKeys(x25519_secret, std::move(*key));
}

std::optional<OwnKeys> own_keys(const Secret32& x25519_secret, const Secret32& p256_scalar) {
  return OwnKeys::from_secrets(x25519_secret, p256_scalar);
}

// Aborts rather than returning an empty signature.
Bytes OwnKeys::sign(ByteView message) const {
  auto sig = signing_key_.sign(message);
  if (!sig) {
    std::fprintf(stderr, "%s\n", kSignatureFailed);
    std::abort();
  }
  return std::move(*sig);
}

// agreements_ is a shared_ptr, so copies of an OwnKeys share one set of agreements.
std::optional<Secret32> OwnKeys::static_agreement(const Key32& peer_public) const {
  return agreements_->agree(peer_public);
}

// Clears the shared agreements for every copy at once.
void OwnKeys::forget_agreements() const { agreements_->clear(); }

// Writes body, newline, base64 signature: the form verify_card splits at its last newline.
std::string sign_card(const OwnKeys& keys, std::string_view body) {
  std::string card(body);
  card.push_back('\n');
  card += base64_encode(keys.sign(as_bytes(body)));
  return card;
}

// ---------------------------------------------------------------- small helpers
Key32 sha256_of(std::span<const ByteView> parts) { return sha256(parts); }

// For example, " Female " trims to "female" and gives "f". Any other word gives nullopt.
std::optional<std::string> gender_code(std::string_view text) {
  // Only ASCII words are recognised, so ASCII lower-casing decides the same as
  // full Unicode lower-casing would.
  std::string word(trim_unicode(text));
  for (auto& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (word == "f" || word == "female") return "f";
  if (word == "m" || word == "male") return "m";
  if (word == "x" || word == "nonbinary" || word == "non-binary") return "x";
  return std::nullopt;
}

std::string clean_card_text(std::string_view text, std::size_t n) { return std::string(first_scalars(text, n)); }

std::string new_message_id() { return to_hex(os_random_bytes(10)); }

// Wall-clock seconds. A time before the epoch reads as 0.
std::uint64_t precise_now_secs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(ts.tv_sec);
}

}  // namespace sorvane

/*
 * Builds deterministic identities from a 64-bit seed. seeded_keys hashes two fixed labels with the
 * seed and an attempt counter into a pair of secrets, node_card writes and signs the JSON card for
 * a key pair, and seeded_node combines both into a NodeIdentity that shares its keys.
 */
#include "sorvane/core/node_identity.h"

#include <nlohmann/json.hpp>

#include "sorvane/core/base64.h"
#include "sorvane/core/crypto.h"

namespace sorvane {

namespace {

// The labels are fixed: every seeded peer id, in the suites and in the
// radio-node tool's --seed, depends on them.
Secret32 derive_secret(std::string_view label, std::uint64_t seed, std::uint32_t attempt) {
  // The hash input is the label bytes, then the seed, then the attempt number.
  Bytes in = to_bytes(label);
  put_u64(in, seed);
  put_u32(in, attempt);
  return Secret32(sha256(in));
}

std::string json_text(std::string_view s) {
  // Invalid UTF-8 in the text is replaced rather than thrown on, and the result includes its
  // quotes.
  return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

OwnKeys seeded_keys(std::uint64_t seed) {
  // Retries with the next attempt until from_secrets accepts both secrets; the loop has no upper
  // bound.
  for (std::uint32_t attempt = 0;; ++attempt) {
    auto keys = OwnKeys::from_secrets(derive_secret("mesh-harness-x", seed, attempt),
                                      derive_secret("mesh-harness-p", seed, attempt));
    if (keys) return *keys;
  }
}

std::string node_card(const OwnKeys& keys, std::string_view name, std::uint16_t card_version, bool ghost,
                      std::string_view emoji) {
  // The body is written by hand in a fixed key order, v, cv, k, p, n, then optional e and gh, and
  // only then signed.
  std::string body = "{\"v\":2,\"cv\":" + std::to_string(card_version) + ",\"k\":\"" +
                     base64_encode(ByteView(keys.pub().data(), keys.pub().size())) + "\",\"p\":\"" +
                     base64_encode(keys.spki()) + "\",\"n\":" + json_text(name);
  if (!emoji.empty()) body += ",\"e\":" + json_text(emoji);
  if (ghost) body += ",\"gh\":1";
  body += "}";
  return sign_card(keys, body);
}

NodeIdentity seeded_node(std::uint64_t seed, std::uint16_t card_version, bool ghost) {
  auto keys = std::make_shared<const OwnKeys>(seeded_keys(seed));
  NodeIdentity out;
  out.id = keys->id();
  out.card = node_card(*keys, "node " + peer_id_text(keys->id()), card_version, ghost);
  out.keys = std::move(keys);
  return out;
}

}  // namespace sorvane

#pragma once
// A test issuer kit for official badges: a root and issuers made at test time
// from the OS random source, payload lines signed into tokens, tokens joined
// into chains, bundles and lists with "." and "~", and the broken variants
// the tests need (foreign curves, explicit curve parameters, raw signatures).
// Private keys live only in memory for the length of a test; nothing here
// writes one anywhere. Test builds only.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sorvane/core/base64.h"
#include "sorvane/core/official.h"
#include "sorvane/core/crypto.h"
#include "sorvane/core/random.h"

namespace sorvane::testing_support {

using Entries = std::vector<std::pair<std::string, std::string>>;

// URL-safe base64 without padding, as issuing phones write it.
inline std::string b64(ByteView bytes) { return base64_encode(bytes, Base64Alphabet::UrlSafe, /*pad=*/false); }
inline std::string b64(std::string_view text) { return b64(as_bytes(text)); }

// A P-256 key pair made at test time.
class KitKey {
 public:
  KitKey() : key_(make()) {}
  const Bytes& spki() const { return key_.spki(); }
  std::string id() const { return key_id(spki()); }
  Bytes sign(ByteView message) const { return *key_.sign(message); }
  Bytes sign(std::string_view message) const { return sign(as_bytes(message)); }

 private:
  static P256PrivateKey make() {
    while (true) {
      Secret32 scalar;
      os_random_fill(scalar.span());
      if (auto key = P256PrivateKey::from_scalar(scalar)) return *key;
    }
  }
  P256PrivateKey key_;
};

// A key OpenSSL parses but that is not a named P-256 key: another curve, or
// P-256 written with explicit curve parameters.
class ForeignKey {
 public:
  // group: "secp384r1", "secp256k1" or "prime256v1"; explicit_params writes
  // the curve out in full instead of naming it.
  explicit ForeignKey(const char* group, bool explicit_params = false) {
    key_.reset(EVP_EC_gen(group));
    if (!key_) std::abort();
    if (explicit_params &&
        EVP_PKEY_set_utf8_string_param(key_.get(), OSSL_PKEY_PARAM_EC_ENCODING, OSSL_PKEY_EC_ENCODING_EXPLICIT) != 1) {
      std::abort();
    }
    int len = i2d_PUBKEY(key_.get(), nullptr);
    if (len <= 0) std::abort();
    spki_.resize(static_cast<std::size_t>(len));
    std::uint8_t* out = spki_.data();
    i2d_PUBKEY(key_.get(), &out);
  }
  const Bytes& spki() const { return spki_; }
  std::string id() const { return key_id(spki_); }

  // DER ECDSA with SHA-256.
  Bytes sign(ByteView message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t len = 0;
    if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key_.get(), nullptr) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, message.data(), message.size()) != 1) {
      std::abort();
    }
    Bytes sig(len);
    if (EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1) std::abort();
    sig.resize(len);
    return sig;
  }
  Bytes sign(std::string_view message) const { return sign(as_bytes(message)); }

  // OpenSSL's own verdict, for showing that a refusal is about the key alone.
  bool openssl_verifies(ByteView message, ByteView sig) const {
    const std::uint8_t* in = spki_.data();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pub(d2i_PUBKEY(nullptr, &in, static_cast<long>(spki_.size())),
                                                            EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return pub && ctx &&
           EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, pub.get(), nullptr) == 1 &&
           EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), message.data(), message.size()) == 1;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
  Bytes spki_;
};

// The entries with the key set to the value: replaced where it stands, else appended.
inline Entries with(Entries entries, const std::string& key, const std::string& value) {
  for (auto& [k, v] : entries) {
    if (k == key) {
      v = value;
      return entries;
    }
  }
  entries.emplace_back(key, value);
  return entries;
}
inline Entries with(Entries entries, const Entries& changes) {
  for (const auto& [k, v] : changes) entries = with(std::move(entries), k, v);
  return entries;
}
inline Entries without(Entries entries, std::string_view key) {
  std::erase_if(entries, [&](const auto& e) { return e.first == key; });
  return entries;
}

// The payload text: the tag line, then one "key=value" line per entry, joined by LF.
inline std::string payload_text(std::string_view tag, const Entries& entries) {
  std::string out(tag);
  for (const auto& [k, v] : entries) out += "\n" + k + "=" + v;
  return out;
}

// "<payload>.<signature>" from the exact payload bytes and signature bytes.
inline std::string raw_token(std::string_view payload, ByteView signature) {
  return b64(payload) + "." + b64(signature);
}
template <class Signer>
std::string signed_token(const Signer& signer, std::string_view payload) {
  return raw_token(payload, signer.sign(payload));
}
template <class Signer>
std::string token(const Signer& signer, std::string_view tag, const Entries& entries) {
  return signed_token(signer, payload_text(tag, entries));
}

// A token of exactly `length` bytes: the entry "x" is grown until it fits.
// Optional padding on either half reaches the lengths unpadded base64 cannot.
template <class Signer>
std::string token_of_length(const Signer& signer, std::string_view tag, const Entries& entries,
                            std::size_t length) {
  constexpr std::size_t kShortestSig = 94;  // a 70-byte DER signature, unpadded
  std::size_t bare = payload_text(tag, with(entries, "x", "")).size();
  std::size_t wanted = length > kShortestSig + 1 ? (length - kShortestSig - 1) * 3 / 4 : 0;
  for (std::size_t fill = wanted > bare + 8 ? wanted - bare - 8 : 0;; ++fill) {
    std::string payload = payload_text(tag, with(entries, "x", std::string(fill, 'f')));
    Bytes sig = signer.sign(payload);
    for (bool pad_body : {false, true}) {
      for (bool pad_sig : {false, true}) {
        std::string candidate = base64_encode(as_bytes(payload), Base64Alphabet::UrlSafe, pad_body) + "." +
                                base64_encode(sig, Base64Alphabet::UrlSafe, pad_sig);
        if (candidate.size() == length) return candidate;
      }
    }
    if (b64(payload).size() + 1 + kShortestSig > length) std::abort();
  }
}

inline std::string tilde(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += "~";
    out += p;
  }
  return out;
}

// A root, issuers under it and credentials from them, at a fixed "now".
class IssuerKit {
 public:
  static constexpr std::int64_t kNow = 1'750'000'000;
  static constexpr std::int64_t kDay = 86'400;

  KitKey root;

  TrustAnchors anchors() const { return {{root.id(), root.spki()}}; }

  // A certificate's entries: current for 90 days, named after its serial.
  static Entries certificate(const std::string& iss, ByteView subject, const std::string& serial) {
    return {{"typ", "issuer"},
            {"iss", iss},
            {"iat", std::to_string(kNow - kDay)},
            {"exp", std::to_string(kNow + 90 * kDay)},
            {"sub", b64(subject)},
            {"serial", serial},
            {"name", "Issuer " + serial}};
  }
  // A credential's entries: current for 30 days.
  static Entries credential(const std::string& iss, ByteView account, const std::string& serial) {
    return {{"typ", "official"},
            {"iss", iss},
            {"iat", std::to_string(kNow - kDay)},
            {"exp", std::to_string(kNow + 30 * kDay)},
            {"serial", serial},
            {"sub", b64(account)},
            {"name", "Ada Lovelace"},
            {"role", "Ranger"}};
  }
  static Entries list(const std::string& iss, const std::string& ver, const std::string& revoked) {
    return {{"iss", iss}, {"ver", ver}, {"revoked", revoked}};
  }

  // An issuer: its key and the certificates ("~"-joined) that lead from the root to it.
  struct Issuer {
    KitKey key;
    std::string chain;
    std::string serial;
  };

  // A first-level issuer; `changes` alter its certificate's entries.
  Issuer first_level(const Entries& changes = {}, const std::string& serial = "iss-1") const {
    Issuer out;
    out.serial = serial;
    out.chain = token(root, kCredentialTag, with(certificate(root.id(), out.key.spki(), serial), changes));
    return out;
  }
  // A first-level issuer that may delegate, with the account its holder uses.
  Issuer delegating(const Entries& changes = {}) const {
    return first_level(with({{"delegate", "1"}, {"account", b64(std::string(32, 'A'))}}, changes));
  }
  // A second-level issuer under the parent, with an account as the rule requires.
  static Issuer second_level(const Issuer& parent, const Entries& changes = {}, const std::string& serial = "iss-2") {
    Issuer out;
    out.serial = serial;
    Entries entries = with(certificate(parent.key.id(), out.key.spki(), serial), "account", b64(std::string(32, 'B')));
    out.chain = tilde({parent.chain, token(parent.key, kCredentialTag, with(entries, changes))});
    return out;
  }

  // The credential token an issuer signs for the account.
  static std::string credential_token(const Issuer& issuer, ByteView account, const Entries& changes = {},
                                      const std::string& serial = "cred-1") {
    return token(issuer.key, kCredentialTag, with(credential(issuer.key.id(), account, serial), changes));
  }
  static std::string bundle(const Issuer& issuer, ByteView account, const Entries& changes = {},
                            const std::string& serial = "cred-1") {
    return tilde({issuer.chain, credential_token(issuer, account, changes, serial)});
  }

  std::string root_list(const std::string& ver, const std::string& revoked) const {
    return token(root, kRevocationTag, list(root.id(), ver, revoked));
  }
  static std::string issuer_list(const Issuer& issuer, const std::string& ver, const std::string& revoked) {
    return tilde({issuer.chain, token(issuer.key, kRevocationTag, list(issuer.key.id(), ver, revoked))});
  }
};

}  // namespace sorvane::testing_support

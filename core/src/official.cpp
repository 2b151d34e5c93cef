/*
 * Verifies issuer chains, officials' credentials and revocation lists, all built from signed
 * tokens of the form base64 payload, dot, base64 signature, whose payload is a tag line followed
 * by key=value lines. A chain is one or two issuer certificates joined by "~", the first signed by
 * a trust anchor named by its iss and the second by a delegating first. A credential bundle
 * appends the official token signed by the chain's last key, and a revocation list appends its own
 * token to an optional chain. Root lists revoke bare serials and issuer lists "issuer id:serial",
 * so chains and credentials are tested in both forms.
 */
#include "sorvane/core/official.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "sorvane/core/base64.h"
#include "sorvane/core/pinned_root.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

// A build-time SORVANE_PINNED_ROOT replaces the built-in root text.
std::string_view configured_pinned_root() {
#ifdef SORVANE_PINNED_ROOT
  return SORVANE_PINNED_ROOT;
#else
  return kBuiltInPinnedRoot;
#endif
}

namespace {

// Token halves and the keys inside them: URL-safe, "=" padding optional, and
// (as issuing phones may write them) non-zero unused bits in the last character.
constexpr Base64Rules kTokenBase64{Base64Alphabet::UrlSafe, Base64Padding::Optional, true};

std::optional<Bytes> decode_token_base64(std::string_view text) { return base64_decode(text, kTokenBase64); }

// Always returns at least one part: "" gives one empty part and "a~~b" gives "a", "", "b".
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Reverses split for the same separator, so a joined slice of certificates matches its text in the
// bundle.
std::string join(std::span<const std::string_view> parts, char sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back(sep);
    out.append(parts[i]);
  }
  return out;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  // Overflow needs both operands of one sign, so the sign of b picks the bound.
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

std::string_view value_or_empty(const SignedToken& token, std::string_view key) {
  const std::string* v = token.find(key);
  return v == nullptr ? std::string_view() : std::string_view(*v);
}

bool has_value(const SignedToken& token, std::string_view key, std::string_view want) {
  const std::string* v = token.find(key);
  return v != nullptr && *v == want;
}

// iat and exp both present with 0 <= iat < exp.
bool ordered_times(const SignedToken& token) {
  auto iat = token_int(token, "iat");
  auto exp = token_int(token, "exp");
  return iat && exp && *iat >= 0 && *exp > *iat;
}

// A certificate's subject: exactly the uncompressed P-256 form, on the curve.
std::optional<Bytes> subject_key(const SignedToken& token) {
  const std::string* text = token.find("sub");
  if (text == nullptr) return std::nullopt;
  auto key = decode_token_base64(*text);
  // Length and prefix are checked before the curve check, so only the fixed uncompressed SPKI
  // layout is accepted.
  if (!key || key->size() != kP256SpkiLen ||
      !std::equal(kP256SpkiPrefix.begin(), kP256SpkiPrefix.end(), key->begin()) ||
      !P256PublicKey::from_spki(*key)) {
    return std::nullopt;
  }
  return key;
}

bool names_any(const RevokedSet& revoked, const std::set<std::string>& ids) {
  return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return revoked.count(id) != 0; });
}

// One certificate of a chain, verified under its signer: the root named by
// `iss` at the first level, the parent's subject at the second.
std::optional<IssuerChain> verify_certificate(std::string_view text, const IssuerChain* parent,
                                              const RevokedSet& revoked, std::int64_t now, bool check_time,
                                              const TrustAnchors& roots) {
  auto token = parse_token(text, kCredentialTag);
  // Only tokens typed issuer can serve as certificates.
  if (!token || !has_value(*token, "typ", "issuer")) return std::nullopt;
  const std::string* iss = token->find("iss");
  if (iss == nullptr) return std::nullopt;

  const Bytes* signer = nullptr;
  if (parent == nullptr) {
    // A first-level certificate names its root by key id, the lookup key of TrustAnchors.
    auto root = roots.find(*iss);
    if (root == roots.end()) return std::nullopt;
    signer = &root->second;
  } else {
    // A second level needs a delegating parent and must name the parent's subject key id as
    // issuer.
    if (!parent->delegate || *iss != key_id(parent->key)) return std::nullopt;
    signer = &parent->key;
  }
  // The signature is checked before any other field is trusted.
  if (!verify_p256(*signer, token->payload, token->signature)) return std::nullopt;

  if (!ordered_times(*token)) return std::nullopt;
  if (check_time && !in_validity(*token, now)) return std::nullopt;
  std::int64_t exp = *token_int(*token, "exp");
  // A delegated certificate cannot expire after its parent.
  if (parent != nullptr && exp > parent->exp) return std::nullopt;

  auto sub = subject_key(*token);
  auto serial = token_serial(*token);
  if (!sub || !serial) return std::nullopt;

  IssuerChain chain;
  // Both forms of every serial up the chain are collected, so revoking either level rejects the
  // whole chain.
  if (parent != nullptr) chain.chain_ids = parent->chain_ids;
  chain.chain_ids.insert(*serial);
  chain.chain_ids.insert(*iss + ":" + *serial);
  if (!revoked.empty() && names_any(revoked, chain.chain_ids)) return std::nullopt;

  // Only a first-level certificate may delegate, and it delegates one level.
  if (const std::string* delegate = token->find("delegate")) {
    if (*delegate == "1") {
      if (parent != nullptr) return std::nullopt;
      chain.delegate = true;
    } else if (*delegate != "0") {
      return std::nullopt;
    }
  }
  // account is optional at the first level, required at the second, and must decode to exactly 32
  // bytes.
  if (const std::string* account = token->find("account")) {
    auto bytes = decode_token_base64(*account);
    if (!bytes || bytes->size() != 32) return std::nullopt;
    chain.account.emplace();
    std::copy(bytes->begin(), bytes->end(), chain.account->begin());
  } else if (parent != nullptr) {
    return std::nullopt;
  }

  chain.name = first_scalars(value_or_empty(*token, "name"), kMaxBadgeName);
  chain.key = std::move(*sub);
  chain.serial = std::move(*serial);
  chain.exp = exp;
  return chain;
}

}  // namespace

const TrustAnchors& pinned_roots() {
  // Built once on first use; a root text that fails to decode prints kPinnedRootInvalid and aborts
  // the process.
  static const TrustAnchors roots = [] {
    auto key = decode_token_base64(configured_pinned_root());
    if (!key) {
      std::fprintf(stderr, "%s\n", kPinnedRootInvalid);
      std::abort();
    }
    return TrustAnchors{{key_id(*key), std::move(*key)}};
  }();
  return roots;
}

// Linear scan in payload order; parse_token refuses duplicate keys, so at most one entry matches.
const std::string* SignedToken::find(std::string_view key) const {
  for (const auto& [k, v] : entries) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::optional<SignedToken> parse_token(std::string_view text, std::string_view tag) {
  // Revocation lists get their own length limit; every other tag uses kMaxTokenLen.
  std::size_t limit = tag == kRevocationTag ? kMaxListLen : kMaxTokenLen;
  if (text.size() > limit) return std::nullopt;
  std::size_t dot = text.find('.');
  // Exactly one dot, separating payload and signature.
  if (dot == std::string_view::npos || text.find('.', dot + 1) != std::string_view::npos) return std::nullopt;

  auto payload = decode_token_base64(text.substr(0, dot));
  auto signature = decode_token_base64(text.substr(dot + 1));
  if (!payload || !signature) return std::nullopt;
  if (signature->size() < kMinTokenSignature || signature->size() > kMaxTokenSignature) return std::nullopt;

  // Invalid UTF-8 is replaced only in this text copy; the stored payload keeps the raw bytes that
  // the signature covers.
  std::string body = utf8_with_replacement(as_text(*payload));
  auto lines = split(body, '\n');
  // split never returns an empty list, so front() always exists; the first line must equal the tag
  // exactly.
  if (lines.size() > kMaxTokenLines || lines.front() != tag) return std::nullopt;

  SignedToken token;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::size_t eq = line.find('=');
    // Each later line needs a non-empty key before its first "=", so a trailing newline, which
    // leaves an empty last line, fails the whole token; the value may hold further "=" signs.
    if (eq == std::string_view::npos || eq == 0) return std::nullopt;
    if (line.find('\r') != std::string_view::npos) return std::nullopt;
    std::string_view key = line.substr(0, eq);
    if (token.find(key) != nullptr) return std::nullopt;
    token.entries.emplace_back(std::string(key), std::string(line.substr(eq + 1)));
  }
  token.payload = std::move(*payload);
  token.signature = std::move(*signature);
  return token;
}

std::string key_id(ByteView key) {
  // The id is the first 8 digest bytes as 16 hex characters.
  Key32 digest = sha256(key);
  return to_hex(ByteView(digest.data(), 8));
}

bool verify_p256(ByteView spki, ByteView message, ByteView signature) {
  // from_spki accepts only the two DER shapes of a named prime256v1 key, so
  // keys that OpenSSL would otherwise parse (P-384, secp256k1, explicit curve
  // parameters) never get as far as a signature check.
  auto key = P256PublicKey::from_spki(spki);
  return key && key->verify(message, signature);
}

std::optional<std::int64_t> token_int(const SignedToken& token, std::string_view key) {
  const std::string* value = token.find(key);
  if (value == nullptr) return std::nullopt;
  std::string_view text = *value;
  bool negative = false;
  // One optional sign, then digits only: "+5" gives 5, while " 5", "5 " and "-" are refused.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Read the magnitude as unsigned so the most negative value fits.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  // -9223372036854775808 has magnitude kMax + 1 and maps straight to the minimum, since that
  // magnitude does not fit a signed value to negate.
  if (magnitude > kMax + 1) return std::nullopt;
  return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

bool in_validity(const SignedToken& token, std::int64_t now) {
  if (!ordered_times(token)) return false;
  std::int64_t iat = *token_int(token, "iat");
  std::int64_t exp = *token_int(token, "exp");
  // Both ends are widened by kClockSkewSeconds; saturating keeps extreme values of now from
  // overflowing.
  return iat <= saturating_add(now, kClockSkewSeconds) && exp >= saturating_add(now, -kClockSkewSeconds);
}

std::optional<std::string> token_serial(const SignedToken& token) {
  const std::string* serial = token.find("serial");
  if (serial == nullptr || serial->empty() || serial->size() > kMaxSerialLen) return std::nullopt;
  // Letters, digits, "-" and "_" only, so a serial never contains the ":" that joins an issuer id
  // to a serial in revocation entries.
  bool ok = std::all_of(serial->begin(), serial->end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (!ok) return std::nullopt;
  return *serial;
}

std::optional<IssuerChain> verify_issuer_chain(std::string_view text, const RevokedSet& revoked, std::int64_t now,
                                               bool check_time, const TrustAnchors& roots) {
  // The length limit applies before trimming; more than two certificates are refused, and each is
  // verified under the one before it.
  if (text.size() > kMaxTokenLen) return std::nullopt;
  auto parts = split(trim_unicode(text), '~');
  if (parts.size() > 2) return std::nullopt;
  std::optional<IssuerChain> chain;
  for (std::string_view part : parts) {
    chain = verify_certificate(part, chain ? &*chain : nullptr, revoked, now, check_time, roots);
    if (!chain) return std::nullopt;
  }
  return chain;
}

CredentialCheck verify_credential(std::string_view bundle, ByteView account, const RevokedSet& revoked,
                                  std::int64_t now, const TrustAnchors& roots, ChainMemo* memo) {
  auto fail = [](const char* text) { return CredentialCheck{std::nullopt, text}; };
  if (bundle.size() > kMaxTokenLen) return fail(kCredentialTooLong);
  std::string_view trimmed = trim_unicode(bundle);
  auto parts = split(trimmed, '~');
  // One or two certificates, then the credential token last.
  if (parts.size() < 2 || parts.size() > 3) return fail(kNotACredential);

  auto certificates = std::span(parts).first(parts.size() - 1);
  const std::string chain_text = join(certificates, '~');
  std::optional<IssuerChain> chain;
  bool known = false;
  // The memo holds failures as well as successes, keyed by the certificate text alone.
  if (memo) {
    if (auto seen = memo->chains.find(chain_text); seen != memo->chains.end()) {
      chain = seen->second;
      known = true;
    }
  }
  if (!known) {
    chain = verify_issuer_chain(chain_text, revoked, now, /*check_time=*/true, roots);
    if (memo) memo->chains.emplace(chain_text, chain);
  }
  if (!chain) return fail(kIssuerInvalid);

  auto token = parse_token(parts.back(), kCredentialTag);
  if (!token) return fail(kMalformedCredential);

  std::string issuer_id = key_id(chain->key);
  // The credential must be typed official, name the chain's last key as issuer, and be signed by
  // that key.
  if (!has_value(*token, "typ", "official") || !has_value(*token, "iss", issuer_id) ||
      !verify_p256(chain->key, token->payload, token->signature)) {
    return fail(kBadCredentialSignature);
  }
  // in_validity already required exp to be present, and the credential cannot expire after its
  // chain.
  if (!in_validity(*token, now) || *token_int(*token, "exp") > chain->exp) return fail(kCredentialExpired);

  auto serial = token_serial(*token);
  if (!serial) return fail(kInvalidSerial);
  // Both the bare serial and the issuer-qualified form are looked up in the revoked set.
  if (revoked.count(*serial) || revoked.count(issuer_id + ":" + *serial)) return fail(kCredentialRevoked);

  const std::string* sub_text = token->find("sub");
  std::optional<Bytes> sub = sub_text ? decode_token_base64(*sub_text) : std::nullopt;
  if (!sub) return fail(kInvalidCredential);
  // The subject must equal the given account, both exactly 32 bytes.
  if (sub->size() != 32 || account.size() != 32 || !std::equal(sub->begin(), sub->end(), account.begin())) {
    return fail(kOtherAccount);
  }

  std::string_view name = value_or_empty(*token, "name");
  if (trim_unicode(name).empty()) return fail(kNoName);

  Badge badge;
  badge.name = first_scalars(name, kMaxBadgeName);
  std::string_view role = value_or_empty(*token, "role");
  // A blank role becomes kDefaultRole; name and role are each cut to their scalar limits.
  badge.role = trim_unicode(role).empty() ? std::string(kDefaultRole) : std::string(first_scalars(role, kMaxBadgeRole));
  badge.issuer = chain->name;
  badge.issuer_id = std::move(issuer_id);
  badge.issuer_serial = chain->serial;
  std::copy(sub->begin(), sub->end(), badge.account.begin());
  badge.serial = std::move(*serial);
  if (const std::string* gender = token->find("gender")) badge.gender = gender_code(*gender);
  badge.chain_ids = std::move(chain->chain_ids);
  // The trimmed bundle is kept so verify_proof can check the same text again later.
  badge.bundle = std::string(trimmed);
  badge.expires = *token_int(*token, "exp");
  return CredentialCheck{std::move(badge), {}};
}

bool verify_proof(const PendingProof& pending, std::string_view answer, ByteView peer_account,
                  const RevokedSet& revoked, Instant now, std::int64_t now_seconds, const TrustAnchors& roots) {
  if (answer != pending.challenge) return false;
  // A send time in the future counts as zero elapsed, so a clock stepped back doesn't fail the
  // proof by itself.
  auto elapsed = pending.sent > now ? Instant::duration::zero() : now - pending.sent;
  if (elapsed > kProofWindow) return false;
  // The credential is verified again with the current revocations and time, so one revoked or
  // expired since the challenge fails.
  return static_cast<bool>(verify_credential(pending.badge.bundle, peer_account, revoked, now_seconds, roots));
}

std::optional<RevocationList> verify_crl(std::string_view text, std::int64_t now, const TrustAnchors& roots) {
  if (text.size() > kMaxListLen) return std::nullopt;
  std::string_view trimmed = trim_unicode(text);
  auto parts = split(trimmed, '~');
  // The list token is always last, after zero, one or two certificates.
  if (parts.size() > 3) return std::nullopt;
  auto token = parse_token(parts.back(), kRevocationTag);
  if (!token) return std::nullopt;
  const std::string* iss = token->find("iss");
  if (iss == nullptr) return std::nullopt;

  RevocationList list;
  const Bytes* signer = nullptr;
  std::optional<IssuerChain> chain;
  // A lone list token must be signed by a root, and its entries stay bare serials.
  if (parts.size() == 1) {
    auto root = roots.find(*iss);
    if (root == roots.end()) return std::nullopt;
    signer = &root->second;
    list.label = kRootLabel;
  } else {
    // The list may outlive its certificates and name them: only their
    // signatures and nesting count here.
    auto certificates = std::span(parts).first(parts.size() - 1);
    chain = verify_issuer_chain(join(certificates, '~'), RevokedSet{}, now, /*check_time=*/false, roots);
    // The list's iss must be the key id of the chain's last certificate, and that id becomes the
    // label that qualifies its entries.
    if (!chain || *iss != key_id(chain->key)) return std::nullopt;
    signer = &chain->key;
    list.label = *iss;
  }
  if (!verify_p256(*signer, token->payload, token->signature)) return std::nullopt;
  auto ver = token_int(*token, "ver");
  // ver must lie between 1 and the int32 maximum before it is stored unsigned.
  if (!ver || *ver < 1 || *ver > std::numeric_limits<std::int32_t>::max()) return std::nullopt;

  list.revoked = parse_revoked(list.label, value_or_empty(*token, "revoked"));
  list.text = std::string(trimmed);
  list.ver = static_cast<std::uint32_t>(*ver);
  return list;
}

// Comma-separated with blank pieces skipped: under an issuer label "ab12" the value "s1,,s2" gives
// "ab12:s1" and "ab12:s2", while under kRootLabel the pieces stay bare.
RevokedSet parse_revoked(std::string_view label, std::string_view value) {
  RevokedSet out;
  for (std::string_view piece : split(value, ',')) {
    if (is_all_white_space(piece)) continue;
    out.insert(label == kRootLabel ? std::string(piece) : std::string(label) + ":" + std::string(piece));
  }
  return out;
}

std::string crl_digest(const InstalledLists& lists) {
  if (lists.empty()) return "";
  std::vector<std::string_view> texts;
  for (const auto& [label, list] : lists) texts.push_back(list.text);
  // Sorting makes the digest independent of the lists' order; the first 6 digest bytes give 12 hex
  // characters.
  std::sort(texts.begin(), texts.end());
  Key32 digest = sha256(as_bytes(join(texts, '|')));
  return to_hex(ByteView(digest.data(), 6));
}

RevokedSet revoked_set(const InstalledLists& lists) {
  RevokedSet out;
  // The union of every installed list's entries.
  for (const auto& [label, list] : lists) out.insert(list.revoked.begin(), list.revoked.end());
  return out;
}

}  // namespace sorvane

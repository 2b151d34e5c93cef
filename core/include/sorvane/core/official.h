#pragma once
// Official badges: signed tokens, issuer certificate chains, credentials and
// revocation lists. Pure decisions over texts handed in by a person or a peer:
// nothing here reads storage, a clock or the environment (times come in as
// arguments), and every function may be called from any thread.
//
// A signed token is "<payload>.<signature>", both URL-safe base64. The payload
// is a tag line followed by "key=value" lines; the signature is DER ECDSA
// P-256 with SHA-256 over the payload bytes. A credential bundle is one or two
// issuer certificates and a credential joined by "~"; a revocation list is
// zero to two certificates and a list token joined the same way. The first
// certificate is signed by a root of the trust anchors (by default the one
// pinned root of this build), a second one by the first one's subject.
//
// Inside tokens times are Unix seconds, with 600 s of clock difference allowed
// either way.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sorvane/core/bytes.h"
#include "sorvane/core/clock.h"
#include "sorvane/core/crypto.h"
#include "sorvane/core/revocation.h"

namespace sorvane {

inline constexpr std::string_view kCredentialTag = "sorvane-cred/1";
inline constexpr std::string_view kRevocationTag = "sorvane-crl/1";
inline constexpr std::size_t kMaxTokenLen = 2048;   // also a bundle and a certificate chain
inline constexpr std::size_t kMaxListLen = 65'536;  // a list token and a whole list text
inline constexpr std::size_t kMaxTokenLines = 20;   // the tag and 19 entries
inline constexpr std::size_t kMinTokenSignature = 8;
inline constexpr std::size_t kMaxTokenSignature = 80;
inline constexpr std::int64_t kClockSkewSeconds = 600;
inline constexpr std::size_t kMaxBadgeName = 40;  // Unicode scalar values, also the issuer name
inline constexpr std::size_t kMaxBadgeRole = 24;
inline constexpr std::size_t kMaxSerialLen = 64;
inline constexpr std::string_view kDefaultRole = "Official";
inline constexpr std::string_view kRootLabel = "root";
inline constexpr std::chrono::seconds kProofWindow{30};

// verify_credential's failures, in the order it checks them.
inline constexpr const char* kCredentialTooLong = "credential too long";
inline constexpr const char* kNotACredential = "not a Sorvane credential";
inline constexpr const char* kIssuerInvalid = "issuer is invalid, expired or revoked";
inline constexpr const char* kMalformedCredential = "malformed credential";
inline constexpr const char* kBadCredentialSignature = "invalid credential signature";
inline constexpr const char* kCredentialExpired = "credential has expired or exceeds issuer validity";
inline constexpr const char* kInvalidSerial = "invalid serial";
inline constexpr const char* kCredentialRevoked = "credential has been revoked";
inline constexpr const char* kInvalidCredential = "invalid credential";
inline constexpr const char* kOtherAccount = "credential belongs to a different account";
inline constexpr const char* kNoName = "credential has no name";

// Root id (key_id of the key) to the root's SubjectPublicKeyInfo bytes.
using TrustAnchors = std::map<std::string, Bytes>;
// Revocation entries: serials, and "<issuer id>:<serial>" for issuer lists.
using RevokedSet = std::set<std::string>;

// The pinned root of this build as trust anchors of one entry, decoded on
// first use (thread-safe). A constant that does not decode stops the program
// with kPinnedRootInvalid.
const TrustAnchors& pinned_roots();

// A parsed token: its entries in payload order, and the bytes the signature covers.
struct SignedToken {
  std::vector<std::pair<std::string, std::string>> entries;  // at most 19, keys unique
  Bytes payload;
  Bytes signature;  // 8 to 80 bytes, not yet checked to be DER

  // The value of a key (exact match), or none.
  const std::string* find(std::string_view key) const;
};

// None unless the text is one token carrying the tag: at most 2048 bytes (65,536
// for the list tag), not trimmed, exactly one ".", both halves URL-safe base64
// (padding optional), a payload of the tag and at most 19 lines "key=value"
// with non-empty unique keys, no CR anywhere, no empty line.
std::optional<SignedToken> parse_token(std::string_view text, std::string_view tag);

// The first 8 bytes of SHA-256 of the key bytes, as 16 lower-case hex digits.
std::string key_id(ByteView key);

// True only when the key is a P-256 SubjectPublicKeyInfo (id-ecPublicKey on
// prime256v1 named, nothing after it: other curves and explicit parameters are
// refused), the signature is DER and it verifies over the message with SHA-256.
bool verify_p256(ByteView spki, ByteView message, ByteView signature);

// An optional sign and decimal digits within the signed 64-bit range; anything
// else (an empty value, a lone sign, another character) reads as absent.
std::optional<std::int64_t> token_int(const SignedToken& token, std::string_view key);

// iat and exp present, 0 <= iat < exp, iat <= now + 600 and exp >= now - 600.
bool in_validity(const SignedToken& token, std::int64_t now);

// The serial: 1 to 64 of A-Z a-z 0-9 "-" "_"; none otherwise.
std::optional<std::string> token_serial(const SignedToken& token);

// The last certificate of a verified chain.
struct IssuerChain {
  std::string name;  // at most 40 characters, may be empty
  Bytes key;         // the 91-byte subject key
  std::string serial;
  std::optional<Key32> account;
  // For every certificate of the chain: its serial, and "<iss>:<serial>".
  std::set<std::string> chain_ids;
  std::int64_t exp = 0;
  bool delegate = false;

  bool operator==(const IssuerChain&) const = default;
};

// One or two issuer certificates joined by "~" (first level first). The
// validity windows are checked only with check_time; a chain naming a revoked
// entry fails.
std::optional<IssuerChain> verify_issuer_chain(std::string_view text, const RevokedSet& revoked, std::int64_t now,
                                               bool check_time, const TrustAnchors& roots = pinned_roots());

// A verified official credential, owned by the caller.
struct Badge {
  std::string name;           // first 40 characters
  std::string role;           // first 24 characters, or "Official"
  std::string issuer;         // the signing certificate's name, may be empty
  std::string issuer_id;      // key_id of the signing key
  std::string issuer_serial;  // serial of the signing certificate
  Key32 account{};
  std::string serial;
  std::optional<std::string> gender;  // "f", "m" or "x"
  std::set<std::string> chain_ids;
  std::string bundle;  // the trimmed bundle text
  std::int64_t expires = 0;

  // What revocation lists can name of it (see contains_text).
  CredentialIds ids() const { return {issuer_id, serial, issuer_serial, chain_ids}; }

  bool operator==(const Badge&) const = default;
};

// A badge, or the first of the eleven failure texts above that applies.
struct [[nodiscard]] CredentialCheck {
  std::optional<Badge> badge;
  std::string error;

  explicit operator bool() const { return badge.has_value(); }
};

// Issuer chains already verified, by their text: for checking many bundles
// against one revoked set, one time and one set of roots (the memo is only
// sound while those stay the same), as loading the stored officials does.
struct ChainMemo {
  std::map<std::string, std::optional<IssuerChain>, std::less<>> chains;
};

// The account key is the holder's 32-byte key; a key of another length never
// matches. With a memo, a chain seen before is not verified again.
CredentialCheck verify_credential(std::string_view bundle, ByteView account, const RevokedSet& revoked,
                                  std::int64_t now, const TrustAnchors& roots = pinned_roots(),
                                  ChainMemo* memo = nullptr);

// A challenge sent to a peer whose card carried a badge.
struct PendingProof {
  std::string challenge;
  Badge badge;
  Instant sent{};
};

// True when the answer is the challenge byte for byte, at most 30 s have passed
// since it was sent (a sent time after now counts as none) and the badge's
// bundle still verifies for the peer's key.
bool verify_proof(const PendingProof& pending, std::string_view answer, ByteView peer_account,
                  const RevokedSet& revoked, Instant now, std::int64_t now_seconds,
                  const TrustAnchors& roots = pinned_roots());

// An installed revocation list.
struct RevocationList {
  std::string label;  // "root", or the key_id of the signing issuer
  std::string text;   // trimmed
  RevokedSet revoked;
  std::uint32_t ver = 0;

  bool operator==(const RevocationList&) const = default;
};
// Installed lists by label, in byte order of the labels.
using InstalledLists = std::map<std::string, RevocationList>;

// A list signed by a root, or through one or two issuer certificates. Their
// signatures and nesting count; their validity windows and revocation do not,
// so `now` changes nothing today.
std::optional<RevocationList> verify_crl(std::string_view text, std::int64_t now,
                                         const TrustAnchors& roots = pinned_roots());

// The entries of a list's `revoked` value: pieces between commas, untrimmed,
// blank ones skipped; "<label>:<piece>" unless the label is "root".
RevokedSet parse_revoked(std::string_view label, std::string_view value);

// "" with no list; otherwise the first 6 bytes, as hex, of SHA-256 over the
// list texts sorted in byte order and joined with "|".
std::string crl_digest(const InstalledLists& lists);

// Every entry of every installed list.
RevokedSet revoked_set(const InstalledLists& lists);

}  // namespace sorvane

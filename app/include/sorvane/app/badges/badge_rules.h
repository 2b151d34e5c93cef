#pragma once
// The badge module's pure rules: what a pasted or granted text is and what
// installing it would answer, the codes the user shows an issuer, a badge's
// JSON for the window and the stored preferences' readers. Nothing here
// reads storage or a clock (times come in); any thread.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "sorvane/app/messenger/profile.h"
#include "sorvane/core/bytes.h"
#include "sorvane/core/json_read.h"
#include "sorvane/core/official.h"

namespace sorvane {

// A pasted text is examined up to this many bytes after trimming.
inline constexpr std::size_t kMaxImportText = 65'536;
// An issuer appointment: the prefix, then one JSON object, in all at most 4,096 bytes.
inline constexpr std::string_view kAppointmentPrefix = "sorvane-appointment:";
inline constexpr std::size_t kMaxAppointment = 4'096;
inline constexpr std::string_view kIdentityCodePrefix = "sorvane-id:";
inline constexpr std::string_view kKeyCodePrefix = "sorvane-key:";
// The own card carries at most this many characters of the badge's name.
inline constexpr std::size_t kCardBadgeNameChars = 32;

// The answers of an import.
inline constexpr const char* kImportTooLong = "Credential is too long";
inline constexpr const char* kInvalidAppointment = "Invalid issuer appointment";
inline constexpr const char* kAppointmentBadBadge = "Invalid official badge in appointment";
inline constexpr const char* kAppointmentForPhone =
    "Issuer appointments can only be installed on a phone; this computer verifies badges but cannot issue them";
inline constexpr const char* kIssuerForPhone =
    "Issuer certificates can only be installed on a phone; this computer cannot issue badges";
inline constexpr const char* kListInstalled = "Revocation list installed. It will spread to everyone you meet.";
inline constexpr const char* kListInstalledHere =
    "Revocation list installed here. It is too large to pass on to others over Bluetooth.";
inline constexpr const char* kListNotNewer = "This revocation list is not newer than the one you have.";
inline constexpr const char* kGrantOfRemoved = "This badge was removed here; paste it to install it again.";

// What a text is, as far as it can be told without the installed state.
struct ImportDecision {
  enum class Kind {
    Refused,  // msg says why
    List,     // a valid revocation list: install_crl decides on the rest
    Badge,    // a valid badge for the own account: install it
  };
  Kind kind = Kind::Refused;
  std::string msg;
  std::optional<Badge> badge;
  std::string text;  // the trimmed text
};

// The import decision over a pasted or granted text, for the own account key,
// with the revoked set of the installed lists, now (Unix seconds) and the
// issuer roots. A badge's answer is already in msg ("You're now ...").
ImportDecision decide_import(std::string_view text, ByteView own_account, const RevokedSet& revoked,
                             std::int64_t now, const TrustAnchors& roots);

// "You're now <role in lower case> as <name>".
std::string installed_text(const Badge& badge);

// "sorvane-id:" and the compact JSON {k, p, n, g, e, c}: the account key and
// the P-256 key in URL-safe base64 without padding, then the profile's name,
// gender, emoji and colour as stored.
std::string identity_code(const Key32& account, ByteView spki, const CardFields& profile);
// "sorvane-key:" and the 32-byte key in URL-safe base64 without padding.
std::string key_code(const Key32& key);

// {name, role, issuer, gender (or null), expires}.
OrderedJson badge_json(const Badge& badge);

// The preference "crls": a JSON array of texts (white space around it only);
// anything else gives no text.
std::vector<std::string> read_list_texts(const std::optional<std::string>& pref);
// The texts as the preference "crls" writes them.
std::string write_list_texts(const std::vector<std::string>& texts);

// The lists the texts verify to, one per label: the highest ver wins, the
// first of equal ones; invalid texts are skipped.
InstalledLists load_lists(const std::vector<std::string>& texts, std::int64_t now, const TrustAnchors& roots);

// The serials of badges the user removed (preference "officialRemoved", a
// JSON array of texts; anything else reads as none), and their stored form.
std::set<std::string> read_removed_serials(const std::optional<std::string>& pref);
std::string write_removed_serials(const std::set<std::string>& serials);

}  // namespace sorvane

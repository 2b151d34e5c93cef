/*
 * Sorts a pasted or received text into the decision the app acts on, and turns badges, identities
 * and lists into the texts and JSON the app stores and shows. decide_import tests the length
 * limit, the appointment prefix, an issuer certificate, a revocation list and a personal
 * credential, in that order, so the first kind that fits wins. Installed list texts and removed
 * serials are stored as JSON arrays of strings and read back through string_array. load_lists
 * keeps one list per label: the highest version that verifies.
 */
#include "sorvane/app/badges/badge_rules.h"

#include <cctype>

#include "sorvane/core/base64.h"

namespace sorvane {

namespace {

// Used to capitalise the error text of a failed credential check. Only the first byte is changed,
// and an empty text comes back as it is.
std::string upper_first(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

// Lowers the role so it reads mid-sentence in installed_text. The cast to unsigned char keeps
// bytes above 127 from reaching tolower as negative values.
std::string lower_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A refusal carries only a message. The badge and the text are left empty.
ImportDecision refused(std::string msg) { return ImportDecision{ImportDecision::Kind::Refused, std::move(msg), {}, {}}; }

// An appointment names an issuer for a phone; this computer only tells the
// user so, and only when it is a sound appointment for this very account.
std::string appointment_answer(std::string_view text, ByteView own_account, const RevokedSet& revoked,
                               std::int64_t now, const TrustAnchors& roots) {
  // Precondition: text starts with kAppointmentPrefix, which decide_import checks first. The size
  // limit is tested before any parsing.
  if (text.size() > kMaxAppointment) return kInvalidAppointment;
  auto object = parse_json_object(text.substr(kAppointmentPrefix.size()));
  if (!object) return kInvalidAppointment;
  const auto badge = object->find("badge");
  if (badge == object->end() || !badge->is_string()) return kInvalidAppointment;
  const auto issuer = object->find("issuer");
  if (issuer == object->end() || !issuer->is_string()) return kInvalidAppointment;
  // A badge that fails verification against this account gets its own message, separate from a
  // malformed appointment.
  if (!verify_credential(badge->get_ref<const std::string&>(), own_account, revoked, now, roots))
    return kAppointmentBadBadge;
  auto chain = verify_issuer_chain(issuer->get_ref<const std::string&>(), revoked, now, true, roots);
  if (!chain) return kInvalidAppointment;
  // The size comparison runs before std::equal so the comparison never reads past the shorter key.
  // A chain without an account never matches.
  const bool for_this_account = chain->account && own_account.size() == chain->account->size() &&
                                std::equal(own_account.begin(), own_account.end(), chain->account->begin());
  // A delegate chain is refused even when the account matches. decide_import shows every answer
  // here as a refusal.
  return !chain->delegate && for_this_account ? kAppointmentForPhone : kInvalidAppointment;
}

// Only the part after the last '~' is parsed. For "a~b~c" that is "c", and with no tilde it is the
// whole text.
bool is_issuer_certificate(std::string_view text) {
  const std::size_t tilde = text.rfind('~');
  const std::string_view last = tilde == std::string_view::npos ? text : text.substr(tilde + 1);
  auto token = parse_token(last, kCredentialTag);
  if (!token) return false;
  const std::string* typ = token->find("typ");
  return typ && *typ == "issuer";
}

// URL-safe and unpadded, so a 32-byte key becomes 43 characters.
std::string b64url(ByteView bytes) { return base64_encode(bytes, Base64Alphabet::UrlSafe, /*pad=*/false); }

// A missing preference, non-JSON text or a non-array gives an empty vector. One non-string element
// discards the whole array rather than being skipped: ["a",1,"b"] gives {}.
std::vector<std::string> string_array(const std::optional<std::string>& pref) {
  std::vector<std::string> out;
  if (!pref) return out;
  auto value = parse_json_value(*pref);
  if (!value || !value->is_array()) return out;
  for (const auto& item : *value) {
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

ImportDecision decide_import(std::string_view raw, ByteView own_account, const RevokedSet& revoked,
                             std::int64_t now, const TrustAnchors& roots) {
  // Trimming comes first, so surrounding whitespace counts neither against the limit nor against
  // the prefix test.
  const std::string_view text = trim_unicode(raw);
  if (text.size() > kMaxImportText) return refused(kImportTooLong);
  if (text.size() >= kAppointmentPrefix.size() && text.starts_with(kAppointmentPrefix))
    return refused(appointment_answer(text, own_account, revoked, now, roots));
  // The token-length bound keeps long texts out of the token parser.
  if (text.size() <= kMaxTokenLen && is_issuer_certificate(text)) return refused(kIssuerForPhone);
  // A list is only recognised here, not installed. The trimmed text travels in the decision for
  // the caller to install.
  if (verify_crl(text, now, roots)) return ImportDecision{ImportDecision::Kind::List, {}, {}, std::string(text)};
  CredentialCheck check = verify_credential(text, own_account, revoked, now, roots);
  if (!check) return refused(upper_first(check.error));
  std::string msg = installed_text(*check.badge);
  // A badge decision holds the message, the verified badge and the trimmed text.
  return ImportDecision{ImportDecision::Kind::Badge, std::move(msg), std::move(check.badge), std::string(text)};
}

// For example, role "Nurse" and name "Sam" give "You're now nurse as Sam".
std::string installed_text(const Badge& badge) { return "You're now " + lower_ascii(badge.role) + " as " + badge.name; }

// The prefix is followed by a JSON object whose keys stay in insertion order: k, p, n, g, e, c.
// The account and the SPKI are written as unpadded URL-safe base64.
std::string identity_code(const Key32& account, ByteView spki, const CardFields& profile) {
  OrderedJson code = OrderedJson::object();
  code["k"] = b64url(ByteView(account.data(), account.size()));
  code["p"] = b64url(spki);
  code["n"] = profile.name;
  code["g"] = profile.gender;
  code["e"] = profile.emoji;
  code["c"] = profile.color;
  return std::string(kIdentityCodePrefix) + json_dump(code);
}

std::string key_code(const Key32& key) {
  return std::string(kKeyCodePrefix) + b64url(ByteView(key.data(), key.size()));
}

// A missing gender is written as JSON null, not left out.
OrderedJson badge_json(const Badge& badge) {
  OrderedJson out = OrderedJson::object();
  out["name"] = badge.name;
  out["role"] = badge.role;
  out["issuer"] = badge.issuer;
  out["gender"] = badge.gender ? OrderedJson(*badge.gender) : OrderedJson(nullptr);
  out["expires"] = badge.expires;
  return out;
}

std::vector<std::string> read_list_texts(const std::optional<std::string>& pref) { return string_array(pref); }

std::string write_list_texts(const std::vector<std::string>& texts) {
  OrderedJson out = OrderedJson::array();
  for (const auto& t : texts) out.push_back(t);
  return json_dump(out);
}

// Texts that fail verification are skipped. If label L arrives as v3 and then v2, v3 stays. An
// equal version keeps the first one met.
InstalledLists load_lists(const std::vector<std::string>& texts, std::int64_t now, const TrustAnchors& roots) {
  InstalledLists lists;
  for (const std::string& text : texts) {
    auto list = verify_crl(text, now, roots);
    if (!list) continue;
    auto held = lists.find(list->label);
    if (held != lists.end() && held->second.ver >= list->ver) continue;
    std::string label = list->label;
    lists.insert_or_assign(std::move(label), std::move(*list));
  }
  return lists;
}

// Repeated serials collapse into one entry.
std::set<std::string> read_removed_serials(const std::optional<std::string>& pref) {
  auto texts = string_array(pref);
  return std::set<std::string>(texts.begin(), texts.end());
}

// Written in the set's sorted order.
std::string write_removed_serials(const std::set<std::string>& serials) {
  return write_list_texts(std::vector<std::string>(serials.begin(), serials.end()));
}

}  // namespace sorvane

// The import decision, the codes and the stored preferences' readers, on
// texts an issuer kit makes at test time.
#include "sorvane/app/badges/badge_rules.h"

#include <gtest/gtest.h>

#include "sorvane/core/base64.h"
#include "sorvane/testing/official_kit.h"

namespace sorvane {
namespace {

using namespace testing_support;
using Kit = IssuerKit;
// All badge, list and issuer times in these tests are in seconds relative to the kit's fixed
// clock.
constexpr std::int64_t kNow = Kit::kNow;

// Fills the key with consecutive byte values from first, so 0x10 and 0x60 give two different
// accounts that cannot collide.
Key32 account_of(std::uint8_t first) {
  Key32 k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(first + i);
  return k;
}

const Key32 kOwn = account_of(0x10);
const Key32 kOther = account_of(0x60);

// An appointment is the prefix followed by a compact JSON object of badge and issuer. The "note"
// member is added only for a non-empty padding.
std::string appointment(const std::string& badge, const std::string& issuer, const std::string& padding = "") {
  OrderedJson body = OrderedJson::object();
  body["badge"] = badge;
  body["issuer"] = issuer;
  if (!padding.empty()) body["note"] = padding;
  return std::string(kAppointmentPrefix) + json_dump(body);
}

// An appointment for the own account of exactly `size` bytes (the note grows).
std::string appointment_of_size(const std::string& badge, const std::string& issuer, std::size_t size) {
  // bare is the length of everything except the note's content, measured with a one-character
  // note. A note of size - bare 'x's makes the total exactly size: with bare 300, size 4,096 needs
  // 3,796 of them. size must be at least bare.
  const std::size_t bare = appointment(badge, issuer, "x").size() - 1;
  return appointment(badge, issuer, std::string(size - bare, 'x'));
}

class Import : public ::testing::Test {
 protected:
  ImportDecision decide(std::string_view text, const RevokedSet& revoked = {}, std::int64_t now = kNow) const {
    // Decides against the own account and the kit's anchors, so only what the kit issues can
    // verify.
    return decide_import(text, ByteView(kOwn.data(), kOwn.size()), revoked, now, kit.anchors());
  }
  Kit kit;
  Kit::Issuer issuer = kit.first_level();
  std::string own_badge = Kit::bundle(issuer, kOwn, {{"name", "Ann"}, {"role", "Official"}});
};

TEST_F(Import, WhatATextIsAndWhatItAnswers) {
  using K = ImportDecision::Kind;
  // This issuer certificate names the own account, which the valid appointment cases need.
  const std::string own_issuer = kit.first_level({{"account", b64(ByteView(kOwn.data(), kOwn.size()))}}, "app-1").chain;
  const std::string list_root = kit.root_list("4", "x1");
  // A list token of exactly 65,536 bytes, the longest a text may be.
  const std::string longest_list = token_of_length(kit.root, kRevocationTag, Kit::list(kit.root.id(), "9", "a"), 65'536);
  // The token is padded to exactly the 65,536-byte limit, so the cases can probe both sides of it.
  ASSERT_EQ(longest_list.size(), 65'536u);
  struct Case {
    const char* what;
    std::string text;
    K kind;
    std::string msg;
  };
  const Case cases[] = {
      {"a badge of role Official", own_badge, K::Badge, "You're now official as Ann"},
      {"a badge with white space around it", " \n" + own_badge + "\t\u3000", K::Badge, "You're now official as Ann"},
      {"another role, in lower case", Kit::bundle(issuer, kOwn, {{"role", "Harbour Master"}}), K::Badge,
       "You're now harbour master as Ada Lovelace"},
      {"the empty text", "", K::Refused, "Not a Sorvane credential"},
      {"white space only", " \n ", K::Refused, "Not a Sorvane credential"},
      {"a badge of another account", Kit::bundle(issuer, kOther), K::Refused,
       "Credential belongs to a different account"},
      {"an expired badge", Kit::bundle(issuer, kOwn, {{"exp", std::to_string(kNow - 601)}}), K::Refused,
       "Credential has expired or exceeds issuer validity"},
      {"an issuer certificate", issuer.chain, K::Refused, kIssuerForPhone},
      {"two certificates", Kit::second_level(kit.delegating()).chain, K::Refused, kIssuerForPhone},
      {"a root list", list_root, K::List, ""},
      {"an issuer's list", Kit::issuer_list(issuer, "2", "c1"), K::List, ""},
      {"65,536 bytes after trimming", "  " + longest_list + "\n", K::List, ""},
      {"65,537 bytes after trimming", longest_list + "=", K::Refused, kImportTooLong},
      {"an appointment for this account", appointment(own_badge, own_issuer), K::Refused, kAppointmentForPhone},
      {"an appointment of 4,096 bytes", appointment_of_size(own_badge, own_issuer, 4'096), K::Refused,
       kAppointmentForPhone},
      {"an appointment of 4,097 bytes", appointment_of_size(own_badge, own_issuer, 4'097), K::Refused,
       kInvalidAppointment},
      {"an appointment as an array", std::string(kAppointmentPrefix) + "[\"" + own_badge + "\"]", K::Refused,
       kInvalidAppointment},
      {"an appointment with trailing text", appointment(own_badge, own_issuer) + "x", K::Refused, kInvalidAppointment},
      {"an appointment without issuer", std::string(kAppointmentPrefix) + json_dump(OrderedJson{{"badge", own_badge}}),
       K::Refused, kInvalidAppointment},
      {"an appointment for another account", appointment(Kit::bundle(issuer, kOther), own_issuer), K::Refused,
       kAppointmentBadBadge},
      {"an appointment that may delegate",
       appointment(own_badge, kit.first_level({{"delegate", "1"}, {"account", b64(ByteView(kOwn.data(), 32))}}).chain),
       K::Refused, kInvalidAppointment},
      {"an appointment without account", appointment(own_badge, kit.first_level().chain), K::Refused,
       kInvalidAppointment},
      {"an appointment of another account's issuer",
       appointment(own_badge, kit.first_level({{"account", b64(ByteView(kOther.data(), 32))}}).chain), K::Refused,
       kInvalidAppointment},
      {"the prefix alone", std::string(kAppointmentPrefix), K::Refused, kInvalidAppointment},
  };
  // Each case checks kind and message, that only a Badge carries a badge, and that any accepted
  // text is handed back trimmed.
  for (const Case& c : cases) {
    const ImportDecision d = decide(c.text);
    EXPECT_EQ(d.kind, c.kind) << c.what;
    EXPECT_EQ(d.msg, c.msg) << c.what;
    EXPECT_EQ(d.badge.has_value(), c.kind == K::Badge) << c.what;
    if (c.kind != K::Refused) EXPECT_EQ(d.text, std::string(trim_unicode(c.text))) << c.what;
  }
}

TEST_F(Import, ARevokedBadgeAndAForeignRootAreRefused) {
  // A revoked set entry may be the bare serial or "issuer id:serial". An entry equal to the
  // issuer's id instead refuses the issuer.
  EXPECT_EQ(decide(own_badge, {"cred-1"}).msg, "Credential has been revoked");
  EXPECT_EQ(decide(own_badge, {issuer.key.id() + ":cred-1"}).msg, "Credential has been revoked");
  EXPECT_EQ(decide(own_badge, {"iss-1"}).msg, "Issuer is invalid, expired or revoked");
  // The built-in root of the program knows nothing of the kit.
  const ImportDecision d = decide_import(own_badge, ByteView(kOwn.data(), 32), {}, kNow, pinned_roots());
  // pinned_roots does not include the kit's root, so the same badge fails at the issuer.
  EXPECT_EQ(d.kind, ImportDecision::Kind::Refused);
  EXPECT_EQ(d.msg, "Issuer is invalid, expired or revoked");
}

TEST_F(Import, TheBadgeIsTheVerifiedCredential) {
  // A 45-character name is clipped to 40, "female" is reduced to "f", and the default serial
  // "cred-1" is kept.
  const ImportDecision d = decide(Kit::bundle(issuer, kOwn, {{"gender", "female"}, {"name", std::string(45, 'N')}}));
  ASSERT_TRUE(d.badge);
  EXPECT_EQ(d.badge->name, std::string(40, 'N'));
  EXPECT_EQ(d.badge->gender, "f");
  EXPECT_EQ(d.badge->serial, "cred-1");
  // bundle is the text as accepted.
  EXPECT_EQ(d.badge->bundle, d.text);
}

TEST(BadgeCodes, IdentityAndKeyCodes) {
  CardFields p;
  p.name = "Ann \"A\"";
  p.gender = "f";
  p.emoji = "\U0001F642";
  p.color = 5;
  p.status = "not in the code";
  const Bytes spki(91, 0xFB);
  // The code is "sorvane-id:" (11 characters) followed by compact JSON with the keys k, p, n, g, e
  // and c in that order. status is not among them.
  const std::string code = identity_code(kOwn, spki, p);
  ASSERT_TRUE(code.starts_with("sorvane-id:"));
  auto body = parse_json_object(std::string_view(code).substr(11));
  ASSERT_TRUE(body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"k", "p", "n", "g", "e", "c"}));
  EXPECT_EQ(json_dump(*body), code.substr(11)) << "compact";
  const std::string k = (*body)["k"], pk = (*body)["p"];
  // Unpadded URL-safe base64 of 32 bytes is 43 characters (30 bytes give 40, the last 2 give 3).
  // The 91-byte spki gives 120 + 2 = 122.
  EXPECT_EQ(k.size(), 43u);
  EXPECT_EQ(pk.size(), 122u);
  const Base64Rules url{Base64Alphabet::UrlSafe, Base64Padding::Optional, false};
  EXPECT_EQ(base64_decode(k, url), Bytes(kOwn.begin(), kOwn.end()));
  EXPECT_EQ(base64_decode(pk, url), spki);
  EXPECT_EQ((*body)["n"], p.name);
  EXPECT_EQ((*body)["g"], "f");
  EXPECT_EQ((*body)["e"], p.emoji);
  EXPECT_EQ((*body)["c"], 5);

  // The key code reuses the same 43-character k after the 12-character "sorvane-key:" prefix.
  const std::string key = key_code(kOwn);
  EXPECT_EQ(key, "sorvane-key:" + k);
  EXPECT_EQ(key.size(), 12u + 43u);
}

TEST(BadgeJson, KeysInOrderAndGenderNullWhenNone) {
  Badge b;
  b.name = "Ann";
  b.role = "Medic";
  b.issuer = "";
  b.expires = -5;
  b.serial = "not shown";
  // badge_json writes name, role, issuer, gender and expires in that order, and never the serial.
  // An unset gender is null, and an empty issuer or negative expiry is written as is.
  EXPECT_EQ(json_dump(badge_json(b)), R"({"name":"Ann","role":"Medic","issuer":"","gender":null,"expires":-5})");
  b.gender = "x";
  EXPECT_EQ(badge_json(b)["gender"], "x");
}

TEST(StoredLists, OnlyAnArrayOfTextsReads) {
  struct Case {
    const char* what;
    std::optional<std::string> pref;
    std::vector<std::string> texts;
  };
  // Only a single JSON array of texts reads, with white space allowed around it. Trailing text, a
  // second value, an object, a non-text element or a bare text all read as empty.
  const Case cases[] = {
      {"absent", std::nullopt, {}},
      {"an array", R"(["a","b"])", {"a", "b"}},
      {"white space around", " \n[\"a\"] \t", {"a"}},
      {"trailing text", R"(["a"] x)", {}},
      {"a second array", R"(["a"]["b"])", {}},
      {"an object", R"({"a":"b"})", {}},
      {"a number inside", R"(["a",1])", {}},
      {"a text", R"("a")", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_list_texts(c.pref), c.texts) << c.what;
  // Texts containing "~" come back unchanged through a write and read.
  EXPECT_EQ(read_list_texts(write_list_texts({"x~y", "z"})), (std::vector<std::string>{"x~y", "z"}));
}

TEST(StoredLists, TheHighestVersionOfALabelWinsInEitherOrder) {
  Kit kit;
  const std::string v3 = kit.root_list("3", "a"), v5 = kit.root_list("5", "b"), v5b = kit.root_list("5", "c");
  const auto issuer = kit.first_level();
  const std::string other = Kit::issuer_list(issuer, "1", "d");
  // Both orders, one with an unparsable entry, must keep root v5 and the issuer's own list, keyed
  // by the issuer's id.
  for (const auto& texts : {std::vector<std::string>{v3, v5, other}, std::vector<std::string>{v5, "junk", v3, other}}) {
    InstalledLists lists = load_lists(texts, kNow, kit.anchors());
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists.at("root").ver, 5u);
    EXPECT_EQ(lists.at("root").text, v5);
    EXPECT_EQ(lists.at(issuer.key.id()).text, other);
  }
  // Between equal versions of one label, the first in the input is kept.
  EXPECT_EQ(load_lists({v5b, v5}, kNow, kit.anchors()).at("root").text, v5b) << "of equal versions the first";
  // A list signed by a different kit's root fails against these anchors and is dropped.
  EXPECT_TRUE(load_lists({v5}, kNow, Kit().anchors()).empty()) << "another root's list";
}

TEST(RemovedSerials, ReadAndWrite) {
  EXPECT_TRUE(read_removed_serials(std::nullopt).empty());
  EXPECT_TRUE(read_removed_serials("nonsense").empty());
  // Serials read back as a set, so their written order does not matter. Unreadable text gives an
  // empty set.
  EXPECT_EQ(read_removed_serials(write_removed_serials({"b", "a"})), (std::set<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace sorvane

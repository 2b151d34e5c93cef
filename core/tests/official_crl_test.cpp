// Revocation lists: signers, versions, entries and the digest peers compare.
#include <gtest/gtest.h>

#include "sorvane/testing/official_kit.h"
#include "sorvane/core/official.h"

namespace sorvane::official_crl_test {
namespace {

using namespace testing_support;
using Kit = IssuerKit;
constexpr std::int64_t kNow = Kit::kNow;
constexpr std::int64_t kDay = Kit::kDay;

class Lists : public ::testing::Test {
 protected:
  std::optional<RevocationList> crl(const std::string& text) { return verify_crl(text, kNow, kit.anchors()); }
  Kit kit;
};

TEST_F(Lists, RootListEntriesAreTakenAsWritten) {
  std::string text = kit.root_list("3", "a, b");
  auto list = crl("\n " + text + " \n");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->label, "root");
  // The input is wrapped in a newline and spaces, yet the stored text must equal the bare token,
  // so verify_crl keeps the trimmed form.
  EXPECT_EQ(list->text, text);
  EXPECT_EQ(list->ver, 3u);
  // Root entries are split on commas only, so "a, b" yields "a" and " b" with its leading space
  // kept.
  EXPECT_EQ(list->revoked, (RevokedSet{"a", " b"}));
}

TEST_F(Lists, IssuerListEntriesCarryTheLabel) {
  auto issuer = kit.first_level();
  auto list = crl(Kit::issuer_list(issuer, "7", "s1,s2"));
  ASSERT_TRUE(list);
  // For an issuer list, the label is the signing key's id, and each entry is stored as
  // "<id>:<entry>".
  EXPECT_EQ(list->label, issuer.key.id());
  EXPECT_EQ(list->ver, 7u);
  EXPECT_EQ(list->revoked, (RevokedSet{issuer.key.id() + ":s1", issuer.key.id() + ":s2"}));

  // The second-level issuer sits under a delegating one, but its list is labelled with its own key
  // id, not its parent's.
  auto second = Kit::second_level(kit.delegating());
  auto nested = crl(Kit::issuer_list(second, "1", "x"));
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->label, second.key.id());
  EXPECT_EQ(nested->revoked, (RevokedSet{second.key.id() + ":x"}));
}

TEST_F(Lists, ParseRevoked) {
  struct Case {
    std::string label, value;
    RevokedSet want;
  };
  // parse_revoked drops pieces that are empty or only whitespace, and a repeated "a" gives one
  // entry. Other pieces keep their spaces, gain the "label:" prefix unless the label is "root",
  // and "," alone yields nothing.
  const Case cases[] = {
      {"root", "", {}},
      {"root", "a,,b, ,\t,a", {"a", "b"}},
      {"root", " a ", {" a "}},
      {"0123456789abcdef", "s1, s2", {"0123456789abcdef:s1", "0123456789abcdef: s2"}},
      {"0123456789abcdef", ",", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_revoked(c.label, c.value), c.want) << c.label << " " << c.value;
}

TEST_F(Lists, Versions) {
  struct Case {
    const char* ver;
    std::optional<std::uint32_t> want;
  };
  // A version must be plain decimal from 1 to 2147483647, with an optional "+". Zero, a minus
  // sign, 2147483648, an empty string and a leading space are all refused.
  const Case cases[] = {{"1", 1},          {"+5", 5},           {"2147483647", 2147483647u}, {"0", std::nullopt},
                        {"-1", std::nullopt}, {"x", std::nullopt}, {"2147483648", std::nullopt}, {"", std::nullopt},
                        {" 5", std::nullopt}};
  for (const auto& c : cases) {
    auto list = crl(kit.root_list(c.ver, "a"));
    // A bad version fails the whole list, so both show up here as nullopt.
    EXPECT_EQ(list ? std::optional(list->ver) : std::nullopt, c.want) << c.ver;
  }
  // A missing "ver" entry refuses the list, while a missing "revoked" entry is accepted as an
  // empty set.
  auto no_ver = crl(token(kit.root, kRevocationTag, without(Kit::list(kit.root.id(), "1", "a"), "ver")));
  EXPECT_FALSE(no_ver);
  auto no_revoked = crl(token(kit.root, kRevocationTag, without(Kit::list(kit.root.id(), "1", "a"), "revoked")));
  ASSERT_TRUE(no_revoked);
  EXPECT_TRUE(no_revoked->revoked.empty());
}

TEST_F(Lists, Signers) {
  auto issuer = kit.first_level();
  auto other = kit.first_level({}, "iss-2");
  // A bare issuer-signed list; the accepted form puts the issuer's certificate chain before it,
  // joined with tilde.
  std::string issuer_token = token(issuer.key, kRevocationTag, Kit::list(issuer.key.id(), "1", "a"));
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // Each refused case changes one thing from an accepted list: the signing root, an iss that
  // differs from the signer, the tag, a missing iss, extra tilde parts, a chain under another
  // root, or empty input.
  const Case cases[] = {
      {"root list", kit.root_list("1", "a"), true},
      {"root list from another root", Kit().root_list("1", "a"), false},
      {"root list naming an issuer", token(kit.root, kRevocationTag, Kit::list(issuer.key.id(), "1", "a")), false},
      {"root list signed by an issuer", token(issuer.key, kRevocationTag, Kit::list(kit.root.id(), "1", "a")), false},
      {"issuer list", tilde({issuer.chain, issuer_token}), true},
      {"issuer list under another certificate", tilde({other.chain, issuer_token}), false},
      {"issuer list without its certificate", issuer_token, false},
      {"credential tag", token(kit.root, kCredentialTag, Kit::list(kit.root.id(), "1", "a")), false},
      {"no iss", token(kit.root, kRevocationTag, {{"ver", "1"}}), false},
      {"four parts", tilde({issuer.chain, issuer.chain, issuer.chain, issuer_token}), false},
      {"certificate of another root", tilde({Kit().first_level().chain, issuer_token}), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(crl(c.text).has_value(), c.ok) << c.name;
  // Without the anchors argument, the fixture's root is not trusted.
  EXPECT_FALSE(verify_crl(kit.root_list("1", "a"), kNow)) << "the pinned root did not sign it";
}

// A list may outlive the certificate it was signed under, and may name it;
// a credential issued through that certificate does not verify.
TEST_F(Lists, ExpiredOrRevokedCertificatesStillSignLists) {
  // The certificate's window ended a day before kNow, yet a list signed under it still verifies
  // and can revoke entries under its label.
  auto expired = kit.first_level({{"iat", std::to_string(kNow - 100 * kDay)}, {"exp", std::to_string(kNow - kDay)}});
  auto list = crl(Kit::issuer_list(expired, "2", "iss-1"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->revoked, (RevokedSet{expired.key.id() + ":iss-1"}));

  // The account is any fixed 32 bytes. The credential's own window is past as well, but the error
  // expected is the issuer one.
  Key32 account{};
  account.fill(7);
  std::string bundle = Kit::bundle(expired, account, {{"iat", std::to_string(kNow - 50 * kDay)},
                                                      {"exp", std::to_string(kNow - 2 * kDay)}});
  EXPECT_EQ(verify_credential(bundle, account, {}, kNow, kit.anchors()).error, kIssuerInvalid);

  // Nesting and the certificate's own times still count.
  auto broken = kit.first_level({{"exp", std::to_string(kNow - 100 * kDay)}, {"iat", std::to_string(kNow - kDay)}});
  // A certificate whose exp lies before its iat is refused even for signing lists.
  EXPECT_FALSE(crl(Kit::issuer_list(broken, "2", "a")));
}

TEST_F(Lists, Length) {
  // A list token of 65,536 bytes is the most a whole list may be.
  std::string big = token_of_length(kit.root, kRevocationTag, Kit::list(kit.root.id(), "1", "a"), 65'536);
  EXPECT_TRUE(crl(big));
  EXPECT_FALSE(crl("\n" + big)) << "the length is taken before trimming";
  EXPECT_FALSE(crl(token_of_length(kit.root, kRevocationTag, Kit::list(kit.root.id(), "1", "a"), 65'537)));
}

TEST(ListSets, DigestAndRevokedSet) {
  // With no lists installed, the digest is the empty string and nothing is revoked.
  EXPECT_EQ(crl_digest({}), "");
  EXPECT_TRUE(revoked_set({}).empty());

  InstalledLists lists;
  // The braces give the label, the text, the revoked entries and the version, in that order.
  lists["a"] = {"a", "zzz", {"a:1", "x"}, 1};
  lists["b"] = {"b", "aaa", {"b:1", "x"}, 2};
  // SHA-256("aaa|zzz") = 59453a38cd88 7c40...: texts in byte order, whatever their labels.
  EXPECT_EQ(crl_digest(lists), "59453a38cd88");
  // The revoked set is the union of all lists, and "x", found in both, appears once.
  EXPECT_EQ(revoked_set(lists), (RevokedSet{"a:1", "b:1", "x"}));

  InstalledLists one;
  one["root"] = {"root", "only", {}, 1};
  // With a single list, the digest input is just its text with no separator.
  EXPECT_EQ(crl_digest(one), "f905b19542ed");  // SHA-256("only")
}

}  // namespace
}  // namespace sorvane::official_crl_test

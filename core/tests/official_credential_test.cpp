// Issuer chains, credentials and proofs, on keys the issuer kit makes at test time.
#include <gtest/gtest.h>

#include "../../fuzz/official_test_root.h"
#include "sorvane/testing/official_kit.h"
#include "sorvane/core/official.h"
#include "sorvane/testing/files.h"
#include "sorvane/test_paths.hpp"

namespace sorvane {
namespace {

using namespace testing_support;
using Kit = IssuerKit;
// The fixed clock and day length the issuer kit builds its certificates and credentials around.
constexpr std::int64_t kNow = Kit::kNow;
constexpr std::int64_t kDay = Kit::kDay;

// Byte i is 0xA0 + i, so this account never equals the kit's own all-'A' account.
const Key32 kAccount = [] {
  Key32 k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0xA0 + i);
  return k;
}();

class Chains : public ::testing::Test {
 protected:
  // Verifies against the kit's own anchors; check_time false skips the iat and exp checks, and
  // `now` moves the clock.
  std::optional<IssuerChain> chain(const std::string& text, const RevokedSet& revoked = {}, bool check_time = true,
                                   std::int64_t now = kNow) {
    return verify_issuer_chain(text, revoked, now, check_time, kit.anchors());
  }
  Kit kit;
};

TEST_F(Chains, FirstAndSecondLevel) {
  auto first = kit.delegating({{"name", "Harbour Office"}});
  auto c1 = chain(first.chain);
  ASSERT_TRUE(c1);
  EXPECT_EQ(c1->name, "Harbour Office");
  EXPECT_EQ(c1->key, first.key.spki());
  EXPECT_EQ(c1->serial, "iss-1");
  EXPECT_TRUE(c1->delegate);
  ASSERT_TRUE(c1->account);
  Key32 all_a;
  all_a.fill('A');  // the account the kit gives a delegating issuer
  EXPECT_EQ(*c1->account, all_a);
  EXPECT_EQ(c1->exp, kNow + 90 * kDay);
  // Revocation lists may name a certificate by its bare serial or as "signer id:serial", so both
  // forms are listed.
  EXPECT_EQ(c1->chain_ids, (std::set<std::string>{"iss-1", kit.root.id() + ":iss-1"}));

  auto second = Kit::second_level(first, {{"exp", std::to_string(kNow + 10 * kDay)}});
  // White space around the chain is trimmed. A second-level certificate with no name is shown as
  // "Issuer " plus its serial, and its chain ids add its own two forms to its parent's.
  auto c2 = chain("  \n" + second.chain + "\t ");
  ASSERT_TRUE(c2);
  EXPECT_EQ(c2->key, second.key.spki());
  EXPECT_EQ(c2->serial, "iss-2");
  EXPECT_FALSE(c2->delegate);
  EXPECT_EQ(c2->name, "Issuer iss-2");
  EXPECT_EQ(c2->exp, kNow + 10 * kDay);
  EXPECT_EQ(c2->chain_ids, (std::set<std::string>{"iss-1", kit.root.id() + ":iss-1", "iss-2",
                                                  first.key.id() + ":iss-2"}));
}

TEST_F(Chains, CertificateRules) {
  auto first = kit.delegating();
  std::string long_name(45, 'n');
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // Each case changes one field of an otherwise valid certificate. delegate accepts only "0" or
  // "1", and times 601 seconds outside iat or exp are refused. A second level needs a parent with
  // delegate=1 and may not set delegate=1 itself. It must carry an account, may not outlive its
  // parent's 90 days, and must name its parent, not the root, as iss. A chain holds at most two
  // certificates.
  const Case cases[] = {
      {"plain first level", kit.first_level().chain, true},
      {"first level with delegate 0", kit.first_level({{"delegate", "0"}}).chain, true},
      {"delegate 2", kit.first_level({{"delegate", "2"}}).chain, false},
      {"delegate 10", kit.first_level({{"delegate", "10"}}).chain, false},
      {"delegate empty", kit.first_level({{"delegate", ""}}).chain, false},
      {"typ official", kit.first_level({{"typ", "official"}}).chain, false},
      {"no iss", token(kit.root, kCredentialTag, without(Kit::certificate("", KitKey().spki(), "s"), "iss")), false},
      {"iss of another root", Kit().first_level().chain, false},
      {"signed by the subject, not the root",
       [] {
         KitKey self;
         return token(self, kCredentialTag, Kit::certificate(self.id(), self.spki(), "s"));
       }(),
       false},
      {"no iat", kit.first_level({{"iat", ""}}).chain, false},
      {"negative iat", kit.first_level({{"iat", "-1"}}).chain, false},
      {"exp before iat", kit.first_level({{"exp", std::to_string(kNow - 2 * kDay)}}).chain, false},
      {"expired", kit.first_level({{"exp", std::to_string(kNow - 601)}}).chain, false},
      {"not yet issued", kit.first_level({{"iat", std::to_string(kNow + 601)}}).chain, false},
      {"bad serial", kit.first_level({}, "a.b").chain, false},
      {"account of 31 bytes", kit.first_level({{"account", b64(std::string(31, 'a'))}}).chain, false},
      {"account not base64", kit.first_level({{"account", "*"}}).chain, false},
      {"sub of 32 bytes", kit.first_level({{"sub", b64(std::string(32, 's'))}}).chain, false},
      {"second level under a parent without delegate=1", Kit::second_level(kit.first_level()).chain, false},
      {"second level with delegate=1 itself", Kit::second_level(first, {{"delegate", "1"}}).chain, false},
      {"second level with delegate=0", Kit::second_level(first, {{"delegate", "0"}}).chain, true},
      {"second level without account",
       tilde({first.chain, token(first.key, kCredentialTag, Kit::certificate(first.key.id(), KitKey().spki(), "x"))}),
       false},
      {"second level outliving its parent",
       Kit::second_level(first, {{"exp", std::to_string(kNow + 91 * kDay)}}).chain, false},
      {"second level naming the root as iss", Kit::second_level(first, {{"iss", kit.root.id()}}).chain, false},
      {"three certificates", tilde({Kit::second_level(first).chain, kit.first_level().chain}), false},
      {"empty", "", false},
      {"trailing ~", first.chain + "~", false},
  };
  for (const auto& c : cases) EXPECT_EQ(chain(c.text).has_value(), c.ok) << c.name;

  // A name of 45 characters is clipped to 40, and an explicitly empty name stays empty.
  auto named = chain(kit.first_level({{"name", long_name}}).chain);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, std::string(40, 'n'));
  auto unnamed = chain(kit.first_level({{"name", ""}}).chain);
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->name, "");
}

TEST_F(Chains, SubjectMustBeAnUncompressedP256Key) {
  KitKey subject;
  Bytes off_curve = subject.spki();
  off_curve.back() ^= 0x01;
  // After the 26-byte header of the uncompressed key come 0x04, X and Y, 65 bytes in all.
  Bytes compressed(subject.spki().begin() + 26, subject.spki().end());  // 04 || X || Y
  // The compressed SubjectPublicKeyInfo of the same point: another valid DER form, 59 bytes.
  Bytes short_form = {0x30, 0x39, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06,
                      0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x22, 0x00};
  // The prefix is 02 or 03 according to the parity of Y, followed by the 32 bytes of X.
  short_form.push_back(static_cast<std::uint8_t>(0x02 | (compressed.back() & 1)));
  short_form.insert(short_form.end(), compressed.begin() + 1, compressed.begin() + 33);
  // The library accepts the compressed form as a key, so the refusal below comes from the
  // certificate rules alone.
  ASSERT_TRUE(P256PublicKey::from_spki(short_form));
  Bytes trailing = subject.spki();
  trailing.push_back(0);

  struct Case {
    const char* name;
    Bytes sub;
  };
  const Case cases[] = {
      {"off the curve", off_curve},
      {"compressed form", short_form},
      {"a byte after the key", trailing},
      {"P-384", ForeignKey("secp384r1").spki()},
      {"secp256k1", ForeignKey("secp256k1").spki()},
      {"P-256 with explicit parameters", ForeignKey("prime256v1", true).spki()},
  };
  EXPECT_TRUE(chain(kit.first_level({{"sub", b64(subject.spki())}}).chain));
  // Only the plain uncompressed P-256 form passes; another curve, explicit parameters, a point off
  // the curve or an extra byte fails.
  for (const auto& c : cases) EXPECT_FALSE(chain(kit.first_level({{"sub", b64(c.sub)}}).chain)) << c.name;
}

TEST_F(Chains, RootsOnOtherCurvesSignNothing) {
  for (const ForeignKey& root : {ForeignKey("secp384r1"), ForeignKey("secp256k1"), ForeignKey("prime256v1", true)}) {
    // Even when such a key is the only anchor, a certificate it signed is refused.
    TrustAnchors anchors{{root.id(), root.spki()}};
    std::string cert = token(root, kCredentialTag, Kit::certificate(root.id(), KitKey().spki(), "s"));
    EXPECT_FALSE(verify_issuer_chain(cert, {}, kNow, true, anchors));
  }
}

TEST_F(Chains, RevocationAndTime) {
  auto first = kit.delegating();
  auto second = Kit::second_level(first);
  const std::string root_id = kit.root.id();
  for (const RevokedSet& revoked : {RevokedSet{"iss-1"}, RevokedSet{root_id + ":iss-1"}, RevokedSet{"iss-2"},
                                    RevokedSet{first.key.id() + ":iss-2"}}) {
    // Any of the four ids of the two certificates revokes the chain.
    EXPECT_FALSE(chain(second.chain, revoked)) << *revoked.begin();
  }
  // "root id:iss-2" names no certificate in this chain, because iss-2 was signed by the
  // first-level key, and a credential serial does not touch the chain.
  EXPECT_TRUE(chain(second.chain, {"iss-3", root_id + ":iss-2", "cred-1"}));

  auto expired = kit.first_level({{"exp", std::to_string(kNow - 2 * kDay)}, {"iat", std::to_string(kNow - 9 * kDay)}});
  EXPECT_FALSE(chain(expired.chain));
  EXPECT_TRUE(chain(expired.chain, {}, /*check_time=*/false));
  // The certificate expired 2 days before kNow, so it passes with time checks off or with the
  // clock set 3 days earlier.
  EXPECT_TRUE(chain(expired.chain, {}, true, kNow - 3 * kDay));
}

// ---------------------------------------------------------------- credentials

class Credentials : public ::testing::Test {
 protected:
  CredentialCheck check(const std::string& bundle, const RevokedSet& revoked = {}, ByteView account = kAccount) {
    return verify_credential(bundle, account, revoked, kNow, kit.anchors());
  }
  Kit kit;
  // Members are built in declaration order, so `kit` exists before `issuer` is made from it.
  Kit::Issuer issuer = kit.first_level({{"name", "Harbour Office"}});
};

TEST_F(Credentials, ValidBadge) {
  std::string bundle = Kit::bundle(issuer, kAccount, {{"gender", " Female "}}, "cred-7");
  // The padded bundle verifies, and b.bundle holds it without the padding.
  auto r = check(" \n" + bundle + "\n\n");
  ASSERT_TRUE(r) << r.error;
  const Badge& b = *r.badge;
  EXPECT_EQ(b.name, "Ada Lovelace");
  EXPECT_EQ(b.role, "Ranger");
  EXPECT_EQ(b.issuer, "Harbour Office");
  EXPECT_EQ(b.issuer_id, issuer.key.id());
  EXPECT_EQ(b.issuer_serial, "iss-1");
  EXPECT_EQ(b.account, kAccount);
  EXPECT_EQ(b.serial, "cred-7");
  // " Female " is trimmed and stored as "f".
  EXPECT_EQ(b.gender, "f");
  EXPECT_EQ(b.chain_ids, (std::set<std::string>{"iss-1", kit.root.id() + ":iss-1"}));
  EXPECT_EQ(b.bundle, bundle);
  EXPECT_EQ(b.expires, kNow + 30 * kDay);
  EXPECT_TRUE(r.error.empty());

  // Revocation lists name a badge through its ids.
  EXPECT_TRUE(contains_text(b.ids(), {issuer.key.id() + ":cred-7"}));
  EXPECT_TRUE(contains_text(b.ids(), {"iss-1"}));
  EXPECT_FALSE(contains_text(b.ids(), {kit.root.id() + ":cred-7"}));
}

TEST_F(Credentials, ThroughTwoLevels) {
  auto second = Kit::second_level(kit.delegating(), {{"name", "Pier 4"}});
  auto r = check(Kit::bundle(second, kAccount));
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(r.badge->issuer, "Pier 4");
  EXPECT_EQ(r.badge->issuer_id, second.key.id());
  EXPECT_EQ(r.badge->issuer_serial, "iss-2");
  // Two levels give four chain ids, two forms for each certificate.
  EXPECT_EQ(r.badge->chain_ids.size(), 4u);
}

TEST_F(Credentials, AMemoOfChainsAnswersAsVerifyingEachTime) {
  auto second = Kit::second_level(kit.delegating(), {{"name", "Pier 4"}});
  auto forged = second;
  // The forged chain puts the second-level certificate under a first-level issuer that may not
  // delegate.
  forged.chain = kit.first_level().chain + "~" + second.chain.substr(second.chain.find('~') + 1);
  const std::vector<std::string> bundles = {
      Kit::bundle(second, kAccount, {}, "cred-1"), Kit::bundle(second, kAccount, {}, "cred-2"),
      Kit::bundle(forged, kAccount, {}, "cred-3"), Kit::bundle(forged, kAccount, {}, "cred-4"),
      Kit::bundle(issuer, kAccount, {}, "cred-5"), Kit::bundle(second, kAccount, {{"exp", "1"}}, "cred-6")};
  ChainMemo memo;
  for (const auto& bundle : bundles) {
    const CredentialCheck alone = check(bundle);
    const CredentialCheck memoised = verify_credential(bundle, kAccount, {}, kNow, kit.anchors(), &memo);
    EXPECT_EQ(memoised.badge, alone.badge) << bundle;
    EXPECT_EQ(memoised.error, alone.error) << bundle;
  }
  EXPECT_FALSE(check(bundles[2])) << "the forged chain is refused";
  // The six bundles use three distinct chains: the second level, the forged one and the first
  // level. The sixth bundle reuses the second-level chain, and a refused chain is memoised as
  // well.
  EXPECT_EQ(memo.chains.size(), 3u) << "one entry per chain, refused ones too";
}

TEST_F(Credentials, FieldsAsShown) {
  const std::string fifty(50, 'n');
  const std::string e50 = [] {
    std::string s;
    for (int i = 0; i < 50; ++i) s += "\xC3\xA9";  // U+00E9, two bytes each
    return s;
  }();
  struct Case {
    const char* name;
    Entries changes;
    std::string want_name, want_role;
    std::optional<std::string> want_gender;
  };
  const Case cases[] = {
      {"blank role", {{"role", "   "}}, "Ada Lovelace", "Official", std::nullopt},
      {"empty role", {{"role", ""}}, "Ada Lovelace", "Official", std::nullopt},
      {"50-character name", {{"name", fifty}}, std::string(40, 'n'), "Ranger", std::nullopt},
      {"50 two-byte characters", {{"name", e50}, {"role", e50}}, e50.substr(0, 80), e50.substr(0, 48), std::nullopt},
      {"name kept untrimmed", {{"name", " Ada "}}, " Ada ", "Ranger", std::nullopt},
      {"gender m", {{"gender", "male"}}, "Ada Lovelace", "Ranger", "m"},
      {"gender x", {{"gender", "Non-Binary"}}, "Ada Lovelace", "Ranger", "x"},
      {"gender dropped", {{"gender", "other"}}, "Ada Lovelace", "Ranger", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = check(Kit::bundle(issuer, kAccount, c.changes));
    ASSERT_TRUE(r) << c.name << ": " << r.error;
    EXPECT_EQ(r.badge->name, c.want_name) << c.name;
    EXPECT_EQ(r.badge->role, c.want_role) << c.name;
    // Gender is matched after trimming and without regard to case, to m, f or x; any other word
    // leaves it unset.
    EXPECT_EQ(r.badge->gender, c.want_gender) << c.name;
  }
  auto without_role = check(tilde({issuer.chain, token(issuer.key, kCredentialTag,
                                                       without(Kit::credential(issuer.key.id(), kAccount, "c"), "role"))}));
  ASSERT_TRUE(without_role) << without_role.error;
  // A blank, empty or missing role is shown as "Official".
  EXPECT_EQ(without_role.badge->role, "Official");
}

// One bundle per failure text, each failing only at its own step unless the
// case is about which of two failures is reported.
TEST_F(Credentials, EachFailureText) {
  const std::string iid = issuer.key.id();
  std::string good = Kit::bundle(issuer, kAccount);
  std::string cred = Kit::credential_token(issuer, kAccount);
  auto delegating = kit.delegating();
  auto other_issuer = kit.first_level({}, "iss-9");
  // One byte past the length limit, counted on the credential token alone.
  std::string long_cred = token_of_length(issuer.key, kCredentialTag, Kit::credential(iid, kAccount, "c"), 2049);
  // The length check counts the white space around a good bundle too, so the second case fails
  // before any trimming.
  ASSERT_EQ(long_cred.size(), 2049u);
  auto cred_with = [&](const Entries& changes) { return Kit::bundle(issuer, kAccount, changes); };
  Key32 other_account = kAccount;
  // One flipped bit makes a different account of the same length.
  other_account[0] ^= 1;

  struct Case {
    const char* name;
    std::string bundle;
    const char* want;
    RevokedSet revoked = {};
  };
  const Case cases[] = {
      {"2049-byte credential token", tilde({issuer.chain, long_cred}), kCredentialTooLong},
      {"2049 bytes of white space around a good bundle", good + std::string(2049 - good.size(), ' '),
       kCredentialTooLong},
      {"credential only", cred, kNotACredential},
      {"four parts", tilde({issuer.chain, issuer.chain, issuer.chain, cred}), kNotACredential},
      {"empty", "", kNotACredential},
      {"level 2 under a parent without delegate=1", Kit::bundle(Kit::second_level(other_issuer), kAccount),
       kIssuerInvalid},
      {"level 2 with delegate=1 itself",
       Kit::bundle(Kit::second_level(delegating, {{"delegate", "1"}}), kAccount), kIssuerInvalid},
      {"level 2 without account",
       [&] {
         Kit::Issuer second;
         second.chain = tilde({delegating.chain,
                               token(delegating.key, kCredentialTag,
                                     Kit::certificate(delegating.key.id(), second.key.spki(), "iss-2"))});
         return Kit::bundle(second, kAccount);
       }(),
       kIssuerInvalid},
      {"expired certificate",
       Kit::bundle(kit.first_level({{"iat", std::to_string(kNow - 9 * kDay)}, {"exp", std::to_string(kNow - kDay)}}),
                   kAccount, {{"exp", std::to_string(kNow - kDay)}}),
       kIssuerInvalid},
      {"revoked certificate", good, kIssuerInvalid, {kit.root.id() + ":iss-1"}},
      {"certificate from another root", Kit::bundle(Kit().first_level(), kAccount), kIssuerInvalid},
      {"credential not a token", tilde({issuer.chain, "not-a-token"}), kMalformedCredential},
      {"credential with CR LF", tilde({issuer.chain, signed_token(issuer.key, "sorvane-cred/1\r\ntyp=official")}),
       kMalformedCredential},
      {"typ=issuer", cred_with({{"typ", "issuer"}}), kBadCredentialSignature},
      {"foreign iss", cred_with({{"iss", other_issuer.key.id()}}), kBadCredentialSignature},
      {"signed by another issuer", tilde({issuer.chain, Kit::credential_token(other_issuer, kAccount,
                                                                              {{"iss", iid}})}),
       kBadCredentialSignature},
      {"exp past the certificate's", cred_with({{"exp", std::to_string(kNow + 91 * kDay)}}), kCredentialExpired},
      {"expired", cred_with({{"exp", std::to_string(kNow - 601)}}), kCredentialExpired},
      {"issued in the future", cred_with({{"iat", std::to_string(kNow + 601)}}), kCredentialExpired},
      {"serial with a dot", Kit::bundle(issuer, kAccount, {}, "a.b"), kInvalidSerial},
      {"no serial", tilde({issuer.chain, token(issuer.key, kCredentialTag,
                                               without(Kit::credential(iid, kAccount, "c"), "serial"))}),
       kInvalidSerial},
      {"serial revoked", good, kCredentialRevoked, {"cred-1"}},
      {"issuer:serial revoked", good, kCredentialRevoked, {iid + ":cred-1"}},
      {"no sub", tilde({issuer.chain, token(issuer.key, kCredentialTag,
                                            without(Kit::credential(iid, kAccount, "c"), "sub"))}),
       kInvalidCredential},
      {"sub not base64", cred_with({{"sub", "a+b"}}), kInvalidCredential},
      {"other account", Kit::bundle(issuer, other_account), kOtherAccount},
      {"sub of the account's first 31 bytes", cred_with({{"sub", b64(ByteView(kAccount.data(), 31))}}),
       kOtherAccount},
      {"sub of the account and one byte more",
       cred_with({{"sub", b64(std::string(kAccount.begin(), kAccount.end()) + "x")}}), kOtherAccount},
      {"blank name", cred_with({{"name", " \t\u3000"}}), kNoName},
      {"no name", tilde({issuer.chain, token(issuer.key, kCredentialTag,
                                             without(Kit::credential(iid, kAccount, "c"), "name"))}),
       kNoName},
      // The first failing check names the failure.
      {"revoked and for another account", Kit::bundle(issuer, other_account), kCredentialRevoked, {"cred-1"}},
      {"expired with a bad serial", Kit::bundle(issuer, kAccount, {{"exp", "1"}}, "a.b"), kCredentialExpired},
      {"foreign iss without a name", cred_with({{"iss", "0000000000000000"}, {"name", ""}}),
       kBadCredentialSignature},
  };
  for (const auto& c : cases) {
    auto r = check(c.bundle, c.revoked);
    EXPECT_FALSE(r.badge) << c.name;
    EXPECT_EQ(r.error, c.want) << c.name;
  }
  // An account view of 31 bytes never matches a 32-byte sub.
  auto short_key = check(good, {}, ByteView(kAccount.data(), 31));
  EXPECT_EQ(short_key.error, kOtherAccount);
  EXPECT_TRUE(check(good)) << "the unchanged bundle verifies";
}

TEST_F(Credentials, OnlyTheTrustAnchorsSign) {
  std::string bundle = Kit::bundle(issuer, kAccount);
  EXPECT_TRUE(check(bundle));
  // Without an anchors argument the pinned root is used, and it signed none of the kit's issuers.
  EXPECT_EQ(verify_credential(bundle, kAccount, {}, kNow).error, kIssuerInvalid);  // the pinned root
  EXPECT_EQ(verify_credential(bundle, kAccount, {}, kNow, Kit().anchors()).error, kIssuerInvalid);
  TrustAnchors two = kit.anchors();
  Kit other;
  two.merge(other.anchors());
  // Merged anchors accept issuers from either kit.
  EXPECT_TRUE(verify_credential(bundle, kAccount, {}, kNow, two));
  EXPECT_TRUE(verify_credential(Kit::bundle(other.first_level(), kAccount), kAccount, {}, kNow, two));
}

// ---------------------------------------------------------------- proofs

class Proofs : public Credentials {
 protected:
  void SetUp() override {
    auto r = check(Kit::bundle(issuer, kAccount));
    ASSERT_TRUE(r) << r.error;
    // The pending proof holds a fixed challenge, the verified badge and the monotonic time it was
    // sent.
    pending = {"0b8e2f8c-6a4e-4c1e-9d7a-3f2b1c0d9e8f", *r.badge, clock.monotonic()};
  }
  bool proof(std::string_view answer, std::chrono::nanoseconds after, ByteView key = kAccount,
             const RevokedSet& revoked = {}) {
    // The answer is judged at sent + after, with the wall clock at kNow for the badge's own
    // checks.
    return verify_proof(pending, answer, key, revoked, pending.sent + after, kNow, kit.anchors());
  }
  ManualClock clock;
  PendingProof pending;
};

TEST_F(Proofs, AnsweredInTime) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  const std::string answer = pending.challenge;
  EXPECT_TRUE(proof(answer, nanoseconds(0)));
  EXPECT_TRUE(proof(answer, seconds(30)));
  // The answer must arrive within 30 seconds inclusive; one nanosecond more fails.
  EXPECT_FALSE(proof(answer, seconds(30) + nanoseconds(1)));
  EXPECT_FALSE(proof(answer, seconds(31)));
  // A negative elapsed time counts as none, so it passes.
  EXPECT_TRUE(proof(answer, -seconds(3600)));  // sent "later" than now: no time has passed
}

TEST_F(Proofs, AnswerKeyAndBundle) {
  using std::chrono::seconds;
  std::string upper = pending.challenge;
  upper[0] = 'B';
  Key32 other = kAccount;
  other[31] ^= 0x80;
  EXPECT_FALSE(proof(upper, seconds(1)));
  // The challenge is compared exactly: a changed letter, a trailing space or an empty answer
  // fails.
  EXPECT_FALSE(proof(pending.challenge + " ", seconds(1)));
  EXPECT_FALSE(proof("", seconds(1)));
  EXPECT_FALSE(proof(pending.challenge, seconds(1), other));
  EXPECT_FALSE(proof(pending.challenge, seconds(1), kAccount, {"cred-1"}));
  // 31 days later the 30-day credential has expired, so a right answer in time still fails.
  EXPECT_FALSE(verify_proof(pending, pending.challenge, kAccount, {}, pending.sent, kNow + 31 * kDay, kit.anchors()));
  EXPECT_TRUE(proof(pending.challenge, seconds(1)));
}

// The committed fuzz seeds start the fuzzers on the accepting paths; when a
// rule changes under them, official_fuzz_seeds writes them again.
TEST(FuzzSeeds, VerifyUnderTheTestOnlyRoot) {
  using namespace fuzzing;
  const std::filesystem::path corpus = std::filesystem::path(sorvane::test_paths::source_dir()) / "fuzz" / "corpus";
  auto seed = [&](const char* target, const char* name) { return read_file(corpus / target / name); };
  const TrustAnchors& roots = test_only_roots();
  ASSERT_EQ(roots.size(), 1u);
  // The fuzz seeds are signed by a root other than the pinned one, so they never verify in normal
  // use.
  EXPECT_NE(roots.begin()->second, pinned_roots().begin()->second);

  for (const char* name : {"one_level", "two_levels"}) {
    auto r = verify_credential(seed("fuzz_verify_credential", name), test_only_account(), {}, kTestOnlyNow, roots);
    EXPECT_TRUE(r) << name << ": " << r.error;
  }
  EXPECT_EQ(verify_credential(seed("fuzz_verify_credential", "revoked"), test_only_account(), {"revoked-1"},
                              kTestOnlyNow, roots)
                .error,
            kCredentialRevoked);
  for (const char* name : {"first_level", "delegating", "second_level"}) {
    std::string text = seed("fuzz_verify_issuer_chain", name);
    ASSERT_FALSE(text.empty()) << name;
    // The first byte of each issuer-chain seed is skipped, and only the rest is verified.
    EXPECT_TRUE(verify_issuer_chain(std::string_view(text).substr(1), {}, kTestOnlyNow, true, roots)) << name;
  }
  for (const char* name : {"root", "issuer", "second_level"}) {
    EXPECT_TRUE(verify_crl(seed("fuzz_verify_crl", name), kTestOnlyNow, roots)) << name;
  }
  for (const char* name : {"credential", "certificate", "list", "padded"}) {
    std::string text = seed("fuzz_parse_token", name);
    ASSERT_FALSE(text.empty()) << name;
    // For token seeds, the low bit of the first byte chooses the revocation or the credential tag,
    // and the rest is parsed.
    EXPECT_TRUE(parse_token(std::string_view(text).substr(1), (text[0] & 1) ? kRevocationTag : kCredentialTag))
        << name;
  }
}

}  // namespace
}  // namespace sorvane

// The badge module between complete applications (AppMesh) that trust a
// root an issuer kit makes at test time: first use, the card's badge keys,
// installing badges and lists, proofs, grants and lists between peers, and
// the tick's prune of open challenges.
#include "sorvane/app/badges/badges.h"

#include <gtest/gtest.h>

#include <thread>

#include "sorvane/app/badges/badge_rules.h"
#include "sorvane/app/messenger/intake.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/own_card.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/app/messenger/wipe.h"
#include "sorvane/app/store/store.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/once_still.h"
#include "sorvane/testing/identities.h"
#include "sorvane/testing/log_capture.h"
#include "sorvane/testing/official_kit.h"
#include "sorvane/testing/sealed_payloads.h"
#include "messenger_test_util.h"

namespace sorvane {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using Kit = IssuerKit;
using app_test::scalar;

// Node indexes in the three-application mesh.
constexpr std::size_t A = 0, B = 1, C = 2;

AppMesh::Options kit_options(const TrustAnchors& roots, bool background) {
  AppMesh::Options options;
  options.background_tasks = background;
  // Every node gets its own Badges module trusting the given roots. The roots are captured by
  // value so the factory does not depend on the caller's copy.
  options.features = [roots](std::size_t) {
    Features f;
    f.badges = std::make_shared<Badges>(roots);
    return f;
  };
  return options;
}

// Stores the action's answer through out. mesh.run finishes the task before act reads it.
Task<void> call_action(Messenger* m, std::string name, OrderedJson args, ExtAnswer* out) {
  *out = co_await m->features.badges->action(*m, std::move(name), std::move(args));
}

std::vector<OrderedJson> of_kind(const std::vector<OrderedJson>& messages, const std::string& kind) {
  std::vector<OrderedJson> out;
  // A message without a "k" member counts as kind "".
  for (const auto& m : messages)
    if (m.value("k", "") == kind) out.push_back(m);
  return out;
}

// Three applications trusting the kit's root; none linked or named yet.
class Badging : public ::testing::Test {
 protected:
  // Members start in declaration order: kit, then mesh, then issuer. mesh needs kit's anchors, and
  // issuer's current(90) reads the mesh clock, so reordering the fields breaks construction.
  explicit Badging(bool background = true) : mesh(3, kit_options(kit.anchors(), background)) {}

  // Entries that make a token current at the mesh's clock for `days`.
  Entries current(std::int64_t days) const {
    // In seconds: issued a day ago and expiring days from now, by the mesh clock.
    const std::int64_t now = mesh_now();
    return {{"iat", std::to_string(now - Kit::kDay)}, {"exp", std::to_string(now + days * Kit::kDay)}};
  }
  // time() is called on a non-const mesh, hence the const_cast in this const helper.
  std::int64_t mesh_now() const { return const_cast<AppMesh&>(mesh).time().wall_ms() / 1000; }

  Bytes account(std::size_t node) {
    const Key32& k = mesh[node].own_identity.pub();
    return Bytes(k.begin(), k.end());
  }
  // A badge for the node's account from the kit's issuer.
  std::string badge_for(std::size_t node, const Entries& changes = {}, const std::string& serial = "cred-1") {
    // The changes are applied over the 30-day validity. The expiry cases rely on an "exp" in
    // changes replacing the default one.
    return Kit::bundle(issuer, account(node), with(current(30), changes), serial);
  }

  ExtAnswer act(std::size_t node, std::string name, OrderedJson args = OrderedJson::object()) {
    ExtAnswer out;
    mesh.run(call_action(mesh.messenger(node).get(), std::move(name), std::move(args), &out));
    return out;
  }
  OrderedJson import(std::size_t node, const std::string& text) {
    ExtAnswer out = act(node, "import", OrderedJson{{"text", text}});
    // A refused import is still a value, with ok false. Only an action error becomes a bare JSON
    // string here.
    return out ? out.value() : OrderedJson(out.error());
  }
  OrderedJson installed(const std::string& msg) { return OrderedJson{{"ok", true}, {"msg", msg}}; }

  // The card the node signs now, as its neighbours hear it (signing is
  // deterministic, so it is the text the node last handed its radio).
  std::string current_card(std::size_t node) {
    // Rebuilds the card from the live profile, the card version (0 when unset) and the feature
    // fields. The assertions read this to see which badge keys the card now carries.
    Messenger& m = mesh[node];
    CardFields me;
    std::uint16_t version = 0;
    {
      auto live = live_lock(m);
      me = live->me;
      version = live->card_version.value_or(0);
    }
    const OwnKeys& keys = m.own_identity;
    return sign_card(keys, sorvane::card_body(keys.pub(), keys.spki(), me, feature_card_fields(m), version));
  }
  BleEvent card_of(std::size_t node) {
    const std::string card = current_card(node);
    // Wraps the card as a radio peer event, with the verified identity and the raw card bytes, and
    // assumes the card verifies.
    return BleEvent{BleEvent::Peer{*verify_card(card), to_bytes(card)}};
  }
  OrderedJson card_body(std::size_t node) {
    const std::string card = current_card(node);
    // The signed JSON body is the part before the first newline.
    return *parse_json_object(card.substr(0, card.find('\n')));
  }
  // Hands the card straight to the node, with no link, so tests control exactly when and how often
  // a card is heard.
  void hear(std::size_t at, std::size_t from) { take_event(mesh, at, card_of(from)); }
  // A message sealed by `from` reaching `to`.
  void deliver(std::size_t from, std::size_t to, const OrderedJson& message) {
    // Seals from one node to the other and injects the payload, reported as coming from the
    // sender's id.
    take_event(mesh, to, payload_event(seal_for(mesh, from, to, message), mesh.id(from)));
  }
  std::vector<OrderedJson> outgoing(std::size_t from, std::size_t to, const std::string& kind) {
    // Reads what from has queued for to. Messages for a peer out of reach wait there, which lets
    // the quiet tests count challenges and offers.
    return of_kind(outbox(mesh, from, to), kind);
  }
  OrderedJson section(std::size_t node) { return mesh[node].features.badges->snapshot(mesh[node]); }
  std::size_t official_rows(std::size_t node) {
    // Counts the stored official rows, independently of the in-memory state.
    return std::stoul(scalar(*db_lock(mesh[node]), "SELECT COUNT(*) FROM officials"));
  }
  std::optional<std::string> pref(std::size_t node, const char* key) { return get_pref(*db_lock(mesh[node]), key); }

  Kit kit;
  AppMesh mesh;
  Kit::Issuer issuer = kit.first_level(current(90));
};

class BadgingQuiet : public Badging {
 protected:
  // Without background tasks, only the tests' own ticks and clock advances move time-based work.
  BadgingQuiet() : Badging(false) {}
};

// ---------------------------------------------------------------- installing

TEST_F(BadgingQuiet, AnInstalledBadgeRenamesTheProfileAndSignsItsKeysIntoTheCard) {
  mesh.name(A, "Annie");
  // A fresh module has no badge, no officials and no lists, and the card carries neither cr nor
  // rh.
  EXPECT_EQ(section(A), (OrderedJson{{"mine", nullptr}, {"officials", OrderedJson::object()}, {"lists", 0}}));
  for (const char* key : {"cr", "rh"}) EXPECT_FALSE(card_body(A).contains(key)) << key;
  EXPECT_EQ(card_body(A)["n"], "Annie");

  const std::string name40 = "Festival Medic of the Northern Field Cam";
  ASSERT_EQ(name40.size(), 40u);
  const std::string bundle = badge_for(A, {{"name", name40}, {"gender", "m"}, {"role", "Official"}});
  // The text is trimmed before it is stored. The 40-character badge name stays whole in the badge,
  // while the profile and card name is cut to 32.
  EXPECT_EQ(import(A, "\n " + bundle + " \n"), installed("You're now official as " + name40));
  EXPECT_EQ(pref(A, kPrefOfficial), bundle);
  EXPECT_EQ(live_lock(mesh[A])->me.name, name40.substr(0, 32));
  EXPECT_EQ(live_lock(mesh[A])->me.gender, "m");
  const OrderedJson body = card_body(A);
  EXPECT_EQ(body["cr"], bundle);
  EXPECT_EQ(body["n"], name40.substr(0, 32));
  EXPECT_EQ(body["g"], "m");
  EXPECT_FALSE(body.contains("rh"));
  // The section shows the issuer as "Issuer iss-1" and the badge's expiry, which badge_for set to
  // 30 days past now.
  EXPECT_EQ(section(A)["mine"], (OrderedJson{{"name", name40}, {"role", "Official"}, {"issuer", "Issuer iss-1"},
                                             {"gender", "m"}, {"expires", mesh_now() + 30 * Kit::kDay}}));

  // Removing keeps the name the badge gave; the card loses the badge keys.
  EXPECT_EQ(act(A, "remove").value(), nullptr);
  // Removal stores an empty preference rather than deleting it.
  EXPECT_EQ(pref(A, kPrefOfficial), "");
  EXPECT_EQ(section(A)["mine"], nullptr);
  EXPECT_FALSE(card_body(A).contains("cr"));
  EXPECT_EQ(card_body(A)["n"], name40.substr(0, 32));

  // A list alone: the card carries only its digest.
  EXPECT_EQ(import(A, kit.root_list("1", "x")), installed(kListInstalled));
  // With a list but no badge, the card carries only rh, a 12-character digest of the installed
  // lists.
  const OrderedJson listed = card_body(A);
  EXPECT_FALSE(listed.contains("cr"));
  EXPECT_EQ(listed["rh"], crl_digest(badges_state(mesh[A])->crls));
  EXPECT_EQ(listed["rh"].get<std::string>().size(), 12u);
  // The same version again is refused as not newer. A higher version of the same root label
  // replaces it, so the count stays 1.
  EXPECT_EQ(import(A, kit.root_list("1", "x")),
            (OrderedJson{{"ok", false}, {"msg", kListNotNewer}}));
  EXPECT_EQ(import(A, kit.root_list("2", "x")), installed(kListInstalled));
  EXPECT_EQ(section(A)["lists"], 1);
}

TEST_F(BadgingQuiet, ImportAnswersEveryTextAndOnlyUnknownActionsAreRejected) {
  mesh.name(A, "Ann");
  EXPECT_EQ(import(A, ""), (OrderedJson{{"ok", false}, {"msg", "Not a Sorvane credential"}}));
  // An import with no text member is answered like the empty text.
  ExtAnswer missing = act(A, "import", OrderedJson::object());
  EXPECT_EQ(missing.value(), (OrderedJson{{"ok", false}, {"msg", "Not a Sorvane credential"}}));
  EXPECT_EQ(import(A, badge_for(B))["msg"], "Credential belongs to a different account");
  EXPECT_EQ(import(A, issuer.chain)["msg"], kIssuerForPhone);
  EXPECT_EQ(import(A, badge_for(A, {{"exp", std::to_string(mesh_now() - 601)}}))["msg"],
            "Credential has expired or exceeds issuer validity");
  EXPECT_EQ(import(A, kit.root_list("1", "cred-9")), installed(kListInstalled));
  // A list naming cred-9 makes a later badge with that serial refused as revoked.
  EXPECT_EQ(import(A, badge_for(A, {}, "cred-9"))["msg"], "Credential has been revoked");
  // value_or covers both a preference never written and one written empty.
  EXPECT_EQ(pref(A, kPrefOfficial).value_or(""), "") << "nothing refused is stored";

  ExtAnswer unknown = act(A, "issue");
  // Only an unknown action is an error. Every refused import above was a value.
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown action issue");

  // The code action ignores its arguments, even null, and answers with "code" before "key".
  ExtAnswer code = act(A, "code", nullptr);
  ASSERT_TRUE(code);
  const Identity own = identity_of(mesh[A].own_identity);
  EXPECT_EQ(code.value()["key"], key_code(own.pub));
  EXPECT_EQ(code.value()["code"], identity_code(own.pub, own.spki, live_lock(mesh[A])->me));
  std::vector<std::string> keys;
  for (const auto& [k, v] : code.value().items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "key"}));
}

TEST(BadgesDefaultRoot, AKitMadeBadgeDoesNotVerifyAgainstTheBuiltInRoot) {
  Kit kit;
  // No kit options here, so the module trusts only the program's built-in root.
  AppMesh mesh(1, app_test::no_background_tasks());  // the set-up's module, with the pinned root
  mesh.name(0, "Ann");
  const std::int64_t now = mesh.time().wall_ms() / 1000;
  const Entries current{{"iat", std::to_string(now - 60)}, {"exp", std::to_string(now + Kit::kDay)}};
  const Key32& k = mesh[0].own_identity.pub();
  const std::string bundle = Kit::bundle(kit.first_level(current), Bytes(k.begin(), k.end()), current);
  ExtAnswer out;
  mesh.run(call_action(mesh.messenger(0).get(), "import", OrderedJson{{"text", bundle}}, &out));
  EXPECT_EQ(out.value(), (OrderedJson{{"ok", false}, {"msg", "Issuer is invalid, expired or revoked"}}));
}

TEST_F(BadgingQuiet, AnErasedApplicationStartsWithoutBadgesButKeepsItsRoot) {
  mesh.name(A, "Ann");
  ASSERT_TRUE(import(A, badge_for(A))["ok"]);
  ASSERT_TRUE(import(A, kit.root_list("1", "x"))["ok"]);
  // The wipe clears the badge and lists. After renaming, the kit badge installs again, so trust in
  // the root does not depend on anything the wipe removed.
  wipe(mesh[A]);
  EXPECT_EQ(section(A), (OrderedJson{{"mine", nullptr}, {"officials", OrderedJson::object()}, {"lists", 0}}));
  mesh.name(A, "Ann");
  EXPECT_EQ(import(A, badge_for(A, {{"name", "Ann"}, {"role", "Official"}})), installed("You're now official as Ann"));
}

// ---------------------------------------------------------------- first use

TEST_F(BadgingQuiet, FirstUseLoadsWhatStillVerifiesAndDropsOfficialsThatDoNot) {
  // A hears B and C so both exist as peers before officials are stored for them.
  // "00000000000000ff" is not a known peer.
  mesh.name(A, "Ann");
  mesh.name(B, "Ben");
  mesh.name(C, "Cy");
  hear(A, B);
  hear(A, C);
  const std::string v3 = kit.root_list("3", "revoked-c"), v5 = kit.root_list("5", "revoked-c");
  {
    auto db = db_lock(mesh[A]);
    ASSERT_TRUE(put_pref(*db, kPrefCrls, write_list_texts({v5, v3})));
    // The own badge expires 60 seconds from now. The 12 minutes advanced below pass that plus the
    // 600-second leeway.
    ASSERT_TRUE(put_pref(*db, kPrefOfficial, badge_for(A, {{"exp", std::to_string(mesh_now() + 60)}})));
  }
  auto store = [&](std::string peer, std::string bundle) {
    mesh[A].features.badges->store_official(mesh[A], std::move(peer), std::move(bundle));
  };
  store(mesh.id_text(B), badge_for(B));
  store(mesh.id_text(C), badge_for(C, {}, "revoked-c"));
  store("00000000000000ff", badge_for(B));  // no such peer
  mesh.stop(A);
  mesh.advance(2min);  // the own badge expired meanwhile (600 s of leeway and more)
  mesh.advance(10min);
  // start answers nullopt when the application starts without failure.
  ASSERT_EQ(mesh.start(A), std::nullopt);

  {
    auto badges = badges_state(mesh[A]);
    EXPECT_FALSE(badges->mine) << "expired";
    ASSERT_EQ(badges->crls.size(), 1u);
    EXPECT_EQ(badges->crls.at("root").ver, 5u);
    // C's serial is revoked by v5 and the unknown peer is dropped, leaving only B, in both state
    // and rows.
    ASSERT_EQ(badges->officials.size(), 1u);
    EXPECT_TRUE(badges->officials.contains(mesh.id_text(B)));
  }
  EXPECT_EQ(official_rows(A), 1u);
  // The expired badge is not loaded, but neither preference is rewritten: the stored badge stays,
  // and v3 stays though v5 supersedes it.
  EXPECT_FALSE(pref(A, kPrefOfficial).value_or("").empty()) << "the stored badge is kept";
  EXPECT_EQ(pref(A, kPrefCrls), write_list_texts({v5, v3})) << "the preference is not rewritten";

  // A preference with trailing text loads no list and stays as it is.
  const std::string broken = write_list_texts({v5}) + " x";
  // Trailing text after the array makes the whole preference read as no lists, and start leaves
  // that text untouched.
  ASSERT_TRUE(put_pref(*db_lock(mesh[A]), kPrefCrls, broken));
  mesh.stop(A);
  ASSERT_EQ(mesh.start(A), std::nullopt);
  EXPECT_TRUE(badges_state(mesh[A])->crls.empty());
  EXPECT_EQ(pref(A, kPrefCrls), broken);
}

// ---------------------------------------------------------------- proofs

TEST_F(Badging, AProvenBadgeMakesAnOfficialThatARebuiltApplicationKeeps) {
  LogCapture log(kBadgesLog);
  mesh.name(A, "Ann");
  mesh.name(B, "Ben");
  // No role is given, so the kit's default role appears in the message, in lower case.
  ASSERT_EQ(import(A, badge_for(A, {{"name", "Ann Official"}})), installed("You're now ranger as Ann Official"));
  // Linking lets B hear A's card with its badge, send a challenge, and accept A's proof.
  mesh.link(A, B);
  ASSERT_TRUE(mesh.eventually([&] { return section(B)["officials"].contains(mesh.id_text(A)); }));
  EXPECT_EQ(section(B)["officials"][mesh.id_text(A)]["name"], "Ann Official");
  // The row is written after the state shows the official.
  EXPECT_TRUE(mesh.eventually([&] { return official_rows(B) == 1u; }));
  // Once proven, the challenge is no longer pending.
  EXPECT_TRUE(badges_state(mesh[B])->pending.empty());
  bool logged = false;
  for (const auto& e : log.entries())
    logged = logged || e.text == "official proof from " + mesh.id_text(A) + " accepted";
  EXPECT_TRUE(logged);

  // Repeated cards of a proven badge ask for nothing more.
  const std::size_t proves = outgoing(B, A, "prove").size();
  // A card heard again, even 31 seconds later, brings no further challenge while A's badge stays
  // proven.
  EXPECT_EQ(proves, 1u);
  hear(B, A);
  mesh.advance(31s);
  hear(B, A);
  EXPECT_EQ(outgoing(B, A, "prove").size(), proves);

  // After a restart, B still shows A as official, loaded from the stored row.
  mesh.stop(B);
  ASSERT_EQ(mesh.start(B), std::nullopt);
  EXPECT_TRUE(section(B)["officials"].contains(mesh.id_text(A)));
}

TEST_F(BadgingQuiet, ChallengesTheirWindowAndWithdrawal) {
  mesh.name(A, "Ann");
  mesh.name(B, "Ben");
  ASSERT_TRUE(import(A, badge_for(A))["ok"]);
  const std::string ann = mesh.id_text(A);
  auto challenge = [&] { return badges_state(mesh[B])->pending.at(ann).challenge; };
  auto proof = [&](const std::string& b) { deliver(A, B, new_message(mesh[A], "proof", b, "")); };
  auto is_official = [&] { return badges_state(mesh[B])->officials.contains(ann); };

  // B is not linked to A, so the challenge stays queued for A. The test answers it by hand through
  // deliver.
  hear(B, A);  // not linked: the challenge waits in B's queue
  ASSERT_EQ(outgoing(B, A, "prove").size(), 1u);
  const std::string first = challenge();
  mesh.advance(10s);
  hear(B, A);
  EXPECT_EQ(outgoing(B, A, "prove").size(), 1u) << "one challenge per 30 s";

  // A proof arriving 31 seconds after its challenge is refused. The next card then brings a new,
  // different challenge.
  mesh.advance(21s);  // 31 s after the challenge
  proof(first);
  EXPECT_FALSE(is_official()) << "too late";
  hear(B, A);
  ASSERT_EQ(outgoing(B, A, "prove").size(), 2u);
  const std::string second = challenge();
  EXPECT_NE(second, first);
  // Once replaced, the first challenge no longer counts even inside its window.
  proof(first);
  EXPECT_FALSE(is_official()) << "the old challenge";
  // Exactly 30 seconds after the second challenge still counts, so the window includes its end.
  mesh.advance(30s);
  proof(second);
  EXPECT_TRUE(is_official()) << "exactly 30 s still counts";
  EXPECT_EQ(official_rows(B), 1u);

  // A new serial is challenged at once.
  ASSERT_TRUE(import(A, badge_for(A, {}, "cred-2"))["ok"]);
  // A changed serial on A's card is challenged at once, without waiting out the 30 seconds.
  hear(B, A);
  ASSERT_EQ(outgoing(B, A, "prove").size(), 3u);
  EXPECT_EQ(badges_state(mesh[B])->pending.at(ann).badge.serial, "cred-2");

  // A card without a badge drops the official and its row.
  ASSERT_TRUE(act(A, "remove"));
  // A card without a badge drops A's official state and row on B.
  hear(B, A);
  EXPECT_FALSE(is_official());
  EXPECT_EQ(official_rows(B), 0u);
}

TEST_F(BadgingQuiet, AProveIsAnsweredOnlyWithABadgeAndClipped) {
  mesh.name(A, "Ann");
  mesh.name(B, "Ben");
  hear(A, B);
  // A challenge arriving at a node without a badge goes unanswered. With a badge, the proof echoes
  // only its first 64 characters.
  const std::string long_challenge(100, 'c');
  deliver(B, A, new_message(mesh[B], "prove", long_challenge, ""));
  EXPECT_TRUE(outgoing(A, B, "proof").empty()) << "no badge, no answer";
  ASSERT_TRUE(import(A, badge_for(A))["ok"]);
  deliver(B, A, new_message(mesh[B], "prove", long_challenge, ""));
  auto proofs = outgoing(A, B, "proof");
  ASSERT_EQ(proofs.size(), 1u);
  EXPECT_EQ(proofs[0]["b"], std::string(64, 'c'));
}

// ---------------------------------------------------------------- the tick

TEST_F(BadgingQuiet, TheTickForgetsAChallengeAtSixtySeconds) {
  mesh.name(A, "Ann");
  mesh.name(B, "Ben");
  ASSERT_TRUE(import(A, badge_for(A))["ok"]);
  hear(B, A);
  ASSERT_EQ(badges_state(mesh[B])->pending.size(), 1u);
  // The challenge is still pending at 59 seconds and gone at the tick at exactly 60.
  mesh.advance(59s);
  badges_tick(mesh[B]);
  EXPECT_EQ(badges_state(mesh[B])->pending.size(), 1u);
  mesh.advance(1s);
  badges_tick(mesh[B]);
  EXPECT_TRUE(badges_state(mesh[B])->pending.empty());
}

TEST_F(BadgingQuiet, AnOfferOfListsLapsesAfterTenMinutes) {
  mesh.name(A, "Ann");
  mesh.name(B, "Ben");
  ASSERT_EQ(import(B, kit.root_list("1", "x")), installed(kListInstalled));
  // B sends its list in a "crl" message on a card from a node holding none, and remembers the
  // offer.
  hear(B, A);  // A holds no list: B offers its one (lost: A is not in reach)
  EXPECT_EQ(outgoing(B, A, "crl").size(), 1u);
  mesh.advance(9min);
  badges_tick(mesh[B]);
  // At nine minutes the offer is kept, and a new card within that time brings no second offer.
  EXPECT_EQ(badges_state(mesh[B])->offered.size(), 1u);
  hear(B, A);
  EXPECT_EQ(outgoing(B, A, "crl").size(), 1u);
  mesh.advance(1min);
  // The tick forgets the lapsed offer; the next card is offered the lists as before.
  badges_tick(mesh[B]);
  // At ten minutes the tick forgets the offer, so the next card offers the lists again.
  EXPECT_TRUE(badges_state(mesh[B])->offered.empty());
  hear(B, A);
  EXPECT_EQ(outgoing(B, A, "crl").size(), 2u);
}

// ---------------------------------------------------------------- lists between peers

TEST_F(Badging, ListsConvergeOnTheNewestOfEachIssuer) {
  mesh.name(A, "Ann");
  mesh.name(B, "Ben");
  // A holds root v2, while B holds root v1 and the issuer's list. After linking, both must hold v2
  // and the issuer's list.
  const std::string v1 = kit.root_list("1", "a"), v2 = kit.root_list("2", "a,b");
  const std::string issued = Kit::issuer_list(issuer, "1", "c");
  ASSERT_TRUE(import(A, v2)["ok"]);
  ASSERT_TRUE(import(B, v1)["ok"]);
  ASSERT_TRUE(import(B, issued)["ok"]);
  mesh.link(A, B);
  auto texts = [&](std::size_t node) { return crl_texts(badges_state(mesh[node])->crls); };
  // crl_texts lists by label in ascending order, so the expected order depends on how the issuer's
  // id compares with "root".
  const std::vector<std::string> both = issuer.key.id() < std::string("root")
                                            ? std::vector<std::string>{issued, v2}
                                            : std::vector<std::string>{v2, issued};
  ASSERT_TRUE(mesh.eventually([&] { return texts(A) == both && texts(B) == both; }));
  ASSERT_TRUE(mesh.eventually([&] { return card_body(A)["rh"] == card_body(B)["rh"]; }));
  // B's stored preference matches its installed lists.
  EXPECT_EQ(read_list_texts(pref(B, kPrefCrls)), both);

  // Answers already on their way settle first (each finds the lists equal).
  auto crls = [&] { return outgoing(A, B, "crl").size() + outgoing(B, A, "crl").size(); };
  // Waits until the count of list messages stops changing before taking the baseline.
  const std::size_t before = once_still(crls, 100ms, 3);
  hear(A, B);
  hear(B, A);
  std::this_thread::sleep_for(200ms);
  // Hearing cards with equal digests queues no more list messages.
  EXPECT_EQ(crls(), before) << "equal digests send nothing";
}

TEST_F(Badging, ARevokingListDropsTheOfficialAndTheOwnBadge) {
  mesh.name(A, "Ann");
  mesh.name(B, "Ben");
  // Distinct serials let each list below revoke one badge at a time.
  ASSERT_TRUE(import(A, badge_for(A, {}, "ann-1"))["ok"]);
  ASSERT_TRUE(import(B, badge_for(B, {}, "ben-1"))["ok"]);
  mesh.link(A, B);
  ASSERT_TRUE(mesh.eventually([&] { return section(B)["officials"].contains(mesh.id_text(A)); }));
  ASSERT_TRUE(mesh.eventually([&] { return official_rows(B) == 1u; }));

  LogCapture log(kBadgesLog);
  // Revoking ann-1 removes A's official state and row on B, and the adoption is logged with the
  // label, version and serial count.
  EXPECT_EQ(import(B, kit.root_list("1", "ann-1")), installed(kListInstalled));
  EXPECT_FALSE(section(B)["officials"].contains(mesh.id_text(A)));
  EXPECT_EQ(official_rows(B), 0u);
  bool adopted = false;
  for (const auto& e : log.entries()) adopted = adopted || e.text == "revocation list root v1 adopted (1 serials)";
  EXPECT_TRUE(adopted);

  // Version 2 also revokes ben-1, so B's own badge goes as well: the preference becomes empty and
  // the card loses cr.
  EXPECT_EQ(import(B, kit.root_list("2", "ann-1,ben-1")), installed(kListInstalled));
  EXPECT_EQ(section(B)["mine"], nullptr);
  EXPECT_EQ(pref(B, kPrefOfficial), "");
  EXPECT_FALSE(card_body(B).contains("cr"));
  // The list reached A too, which drops its own badge the same way.
  ASSERT_TRUE(mesh.eventually([&] { return section(A)["lists"] == 1 && section(A)["mine"].is_null(); }));
}

TEST_F(Badging, AListTooLargeToTravelInstallsHereOnly) {
  mesh.name(A, "Ann");
  mesh.name(B, "Ben");
  mesh.link(A, B);
  ASSERT_TRUE(app_test::meet(mesh, {{A, "Ann"}, {B, "Ben"}}));
  std::string many;
  // 2,000 serials make a list above 16,384 bytes but within kMaxListLen.
  for (int i = 0; i < 2'000; ++i) many += (i ? "," : "") + std::string("serial-") + std::to_string(i);
  const std::string big = kit.root_list("1", many);
  ASSERT_GT(big.size(), 16'384u);
  ASSERT_LE(big.size(), kMaxListLen);
  EXPECT_FALSE(list_travels(big, mesh.time().wall_ms()));
  // list_travels is false for this list, so it installs locally only, with its own message.
  EXPECT_EQ(import(A, big), installed(kListInstalledHere));
  EXPECT_EQ(section(A)["lists"], 1);
  const std::string small = kit.root_list("2", "x");
  EXPECT_TRUE(list_travels(small, mesh.time().wall_ms()));
  // The small v2 travels, B ends up with one list, and no list message to B carries the large
  // text.
  EXPECT_EQ(import(A, small), installed(kListInstalled));
  ASSERT_TRUE(mesh.eventually([&] { return section(B)["lists"] == 1; }));
  for (const auto& m : outgoing(A, B, "crl")) EXPECT_NE(m["b"], big);
}

// ---------------------------------------------------------------- grants

TEST_F(Badging, AGrantInstallsAndNotifiesButNeverBringsBackARemovedBadge) {
  mesh.name(A, "Ann");
  mesh.name(B, "Ben");
  mesh.name(C, "Cy");
  mesh.link(A, B);
  mesh.link(B, C);
  // B must know both A and C before C sends the grant.
  ASSERT_TRUE(app_test::meet(mesh, {{A, "Ann"}, {B, "Ben"}}));
  ASSERT_TRUE(app_test::meet(mesh, {{B, "Ben"}, {C, "Cy"}}));
  const std::string granted = badge_for(B, {{"name", "Ben Warden"}, {"role", "Warden"}});
  LogCapture log(kBadgesLog);
  auto grant = [&] {
    // The grant carries a badge issued to B and travels as a message from C.
    WireMessage message = new_message(mesh[C], "grant", granted, "");
    mesh.run(send_json(mesh[C], mesh.id_text(B), std::move(message)));
  };
  grant();
  ASSERT_TRUE(mesh.eventually([&] { return !section(B)["mine"].is_null(); }));
  // The grant installs the badge and raises one notification with the role in lower case.
  ASSERT_TRUE(mesh.eventually([&] { return !mesh.ui(B).notifications().empty(); }));
  EXPECT_EQ(mesh.ui(B).notifications()[0].title, "Sorvane");
  EXPECT_EQ(mesh.ui(B).notifications()[0].body, "You're now warden as Ben Warden");
  // A hears B's new card and has B prove it.
  ASSERT_TRUE(mesh.eventually([&] { return section(A)["officials"].contains(mesh.id_text(B)); }));

  ASSERT_TRUE(act(B, "remove"));
  grant();
  // After B removes the badge, the same grant is refused and logged as a grant of a removed badge.
  // No second notification appears.
  const std::string refused = "grant from " + mesh.id_text(C) + ": " + kGrantOfRemoved;
  ASSERT_TRUE(mesh.eventually([&] {
    for (const auto& e : log.entries())
      if (e.text == refused) return true;
    return false;
  }));
  EXPECT_EQ(section(B)["mine"], nullptr);
  EXPECT_EQ(mesh.ui(B).notifications().size(), 1u);
  // Pasting it installs it again, and then a grant may renew it.
  EXPECT_EQ(import(B, granted), installed("You're now warden as Ben Warden"));
  // Importing the text by hand clears the removed serials, so later grants may renew the badge.
  EXPECT_EQ(read_removed_serials(pref(B, kPrefOfficialRemoved)), std::set<std::string>{});
}

}  // namespace
}  // namespace sorvane

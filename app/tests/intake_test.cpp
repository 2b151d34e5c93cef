// The intake of the link layer's events, through complete applications:
// cards heard and stored, the badge exchange with their owners, and which
// sealed payloads get through to the media side and the message handler.
#include "sorvane/app/messenger/intake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <regex>
#include <set>

#include "sorvane/app/log_names.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/core/base64.h"
#include "sorvane/core/envelope.h"
#include "sorvane/core/transfer.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/identities.h"
#include "sorvane/testing/log_capture.h"
#include "sorvane/testing/sealed_payloads.h"
#include "messenger_test_util.h"

namespace sorvane {
namespace {

using namespace std::chrono_literals;

// Mesh options with background tasks off, so nothing runs except what a test drives. The optional
// callback is given a node's index and returns that node's Features; left empty, every node gets
// the default features.
AppMesh::Options quiet(std::function<Features(std::size_t)> features = {}) {
  AppMesh::Options options;
  options.background_tasks = false;
  options.features = std::move(features);
  return options;
}

// A card of these keys with further body keys (cr, rh, ...), as heard.
BleEvent card_event(const OwnKeys& keys, const std::string& name, const OrderedJson& extra = OrderedJson::object(),
                    std::uint16_t version = 1) {
  // The card body has the format version, the card version, the base64 public key, the base64 SPKI
  // and the display name. The `extra` members are written after these, so an extra key with the
  // same name replaces the base value.
  OrderedJson body = OrderedJson::object();
  body["v"] = 2;
  body["cv"] = version;
  body["k"] = base64_encode(ByteView(keys.pub().data(), keys.pub().size()));
  body["p"] = base64_encode(keys.spki());
  body["n"] = name;
  for (const auto& [key, value] : extra.items()) body[key] = value;
  // The card is signed and then verified again, so a card that cannot verify throws here and fails
  // the test at its setup.
  const std::string card = sign_card(keys, json_dump(body));
  auto identity = verify_card(card);
  if (!identity) throw std::logic_error("test card does not verify");
  // The event carries both the verified identity and the exact signed card bytes, as a peer event
  // from the link layer would.
  return BleEvent{BleEvent::Peer{*identity, to_bytes(card)}};
}

// Looks up, in node `at`'s store, the peers row keyed by node `who`'s id text. The result is empty
// when `at` has not stored that peer.
std::optional<Peer> row_of(AppMesh& mesh, std::size_t at, std::size_t who) {
  return get_peer(*db_lock(mesh[at]), mesh.id_text(who));
}

// ---------------------------------------------------------------- cards

TEST(IntakeCards, FirstCardCreatesTheRowARenameRefreshesItABlockedRowStaysAsItIs) {
  AppMesh mesh(2);
  mesh.name(0, "Ann");
  mesh.name(1, "Ben");
  // The mesh clock is not advanced between here and the link, so the first card stamps both
  // first_seen and last_seen with this time.
  const std::int64_t t0 = mesh.time().wall_ms();
  mesh.link(0, 1);
  ASSERT_TRUE(AppMesh::eventually([&] { return row_of(mesh, 1, 0).has_value(); }));
  auto first = *row_of(mesh, 1, 0);
  EXPECT_EQ(first.name, "Ann");
  EXPECT_EQ(first.first_seen, t0);
  EXPECT_EQ(first.last_seen, t0);
  EXPECT_FALSE(first.accepted);
  EXPECT_FALSE(first.blocked);
  EXPECT_EQ(first.pub, Bytes(mesh[0].own_identity.pub().begin(), mesh[0].own_identity.pub().end()));
  EXPECT_EQ(first.spki, mesh[0].own_identity.spki());

  // Settings made meanwhile survive the next card.
  ASSERT_TRUE(set_peer_flag(*db_lock(mesh[1]), mesh.id_text(0), PeerFlag::Accepted, 1));
  ASSERT_TRUE(set_peer_flag(*db_lock(mesh[1]), mesh.id_text(0), PeerFlag::Pinned, 1));
  mesh.advance(10s);
  mesh.name(0, "Annie");
  ASSERT_TRUE(AppMesh::eventually([&] { return row_of(mesh, 1, 0)->name == "Annie"; }));
  auto renamed = *row_of(mesh, 1, 0);
  // Expected row: the first row with only name, card, last_seen and the two flags changed. Its
  // first_seen stays t0, and last_seen is t0 + 10,000 ms after the 10 s advance.
  Peer expected = first;
  expected.name = "Annie";
  expected.card = renamed.card;
  expected.last_seen = t0 + 10'000;
  expected.accepted = true;
  expected.pinned = true;
  EXPECT_EQ(renamed, expected);
  // The name is part of the signed body, so renaming must also change the stored card bytes.
  EXPECT_NE(renamed.card, first.card);

  ASSERT_TRUE(set_peer_flag(*db_lock(mesh[1]), mesh.id_text(0), PeerFlag::Blocked, 1));
  auto blocked = *row_of(mesh, 1, 0);
  mesh.advance(10s);
  // The card goes in directly, with a new name, an rh member and card version 7. Because the row
  // is blocked, none of it may change the stored row, not even last_seen after the 10 s advance.
  take_event(mesh, 1, card_event(mesh[0].own_identity, "Anna", OrderedJson{{"rh", "0123"}}, 7));
  EXPECT_EQ(*row_of(mesh, 1, 0), blocked);
}

// ---------------------------------------------------------------- badges

// Accepts the bundles it was given (bundle text to serial) and refuses every
// other with the component's "invalid credential"; keeps the officials table.
class FakeBadges : public BadgesFeature {
 public:
  // `accepted` maps bundle text to the serial its badge gets. `lists` becomes the state's
  // installed revocation lists when load runs.
  explicit FakeBadges(std::map<std::string, std::string> accepted, InstalledLists lists = {})
      : accepted_(std::move(accepted)), lists_(std::move(lists)) {}

  // Creates the officials table in the node's own store if it is absent, then installs the given
  // lists.
  void load(Messenger& m, BadgeState& state) override {
    (void)db_lock(m)->exec("CREATE TABLE IF NOT EXISTS officials (peer TEXT PRIMARY KEY, bundle TEXT NOT NULL)");
    state.crls = lists_;
  }
  // Refuses unless the bundle is one of the accepted texts and the account is exactly 32 bytes. A
  // refusal carries no badge and the kInvalidCredential text. Every accepted badge is named "Ada"
  // and echoes its bundle.
  CredentialCheck verify_credential(const BadgeState&, std::string_view bundle, ByteView account,
                                    const RevokedSet&, std::int64_t) override {
    auto it = accepted_.find(std::string(bundle));
    if (it == accepted_.end() || account.size() != 32) return CredentialCheck{std::nullopt, kInvalidCredential};
    Badge badge;
    badge.name = "Ada";
    badge.serial = it->second;
    badge.bundle = std::string(bundle);
    return CredentialCheck{badge, ""};
  }

 private:
  std::map<std::string, std::string> accepted_;
  InstalledLists lists_;
};

// A revocation list with this label and text, at version 1.
RevocationList list(std::string label, std::string text) {
  RevocationList out;
  out.label = std::move(label);
  out.text = std::move(text);
  out.ver = 1;
  return out;
}

// Keeps, in order, the messages whose "k" member equals `kind`. A message without "k" counts as
// kind "".
std::vector<OrderedJson> of_kind(const std::vector<OrderedJson>& messages, const std::string& kind) {
  std::vector<OrderedJson> out;
  for (const auto& m : messages)
    if (m.value("k", "") == kind) out.push_back(m);
  return out;
}

// Two applications. Only node 1 gets FakeBadges, accepting "bundle-one" as serial s1 and
// "bundle-two" as s2. Node 0 keeps the default features.
struct BadgeMesh {
  explicit BadgeMesh(InstalledLists lists = {})
      : mesh(2, quiet([lists](std::size_t node) {
          Features f;
          if (node == 1) f.badges = std::make_shared<FakeBadges>(
                             std::map<std::string, std::string>{{"bundle-one", "s1"}, {"bundle-two", "s2"}}, lists);
          return f;
        })) {}

  // Node 1 hears node 0's card with these extra keys.
  void hear(const OrderedJson& extra) { take_event(mesh, 1, card_event(mesh[0].own_identity, "Ann", extra)); }
  // What node 1 has queued for node 0, kept only if of this kind.
  std::vector<OrderedJson> sent(const std::string& kind) { return of_kind(outbox(mesh, 1, 0), kind); }

  AppMesh mesh;
};

TEST(IntakeBadges, OneChallengePerSerialAndThirtySeconds) {
  BadgeMesh b;
  // Version-4 UUID text: the 13th hex digit is 4, and the 17th is one of 8, 9, a or b.
  const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const OrderedJson one{{"cr", "bundle-one"}};

  b.hear(one);
  auto proves = b.sent("prove");
  ASSERT_EQ(proves.size(), 1u);
  const std::string first = proves[0]["b"];
  EXPECT_TRUE(std::regex_match(first, uuid4)) << first;
  {
    auto badges = badges_state(b.mesh[1]);
    const auto& pending = badges->pending.at(b.mesh.id_text(0));
    EXPECT_EQ(pending.challenge, first);
    EXPECT_EQ(pending.badge.serial, "s1");
  }

  // 10 s after the challenge, the same serial from the same peer is still inside the 30 s window.
  b.mesh.advance(10s);
  b.hear(one);
  EXPECT_EQ(b.sent("prove").size(), 1u) << "the same serial within 30 s is not asked again";

  // 10 s + 21 s = 31 s since the first challenge, past the window, so a fresh challenge with a new
  // UUID goes out.
  b.mesh.advance(21s);  // 31 s after the challenge
  b.hear(one);
  proves = b.sent("prove");
  ASSERT_EQ(proves.size(), 2u);
  EXPECT_NE(proves[1]["b"], first);
  EXPECT_TRUE(std::regex_match(proves[1]["b"].get<std::string>(), uuid4));

  // A different serial is challenged at once, and the peer's pending entry now holds this newest
  // challenge.
  b.hear(OrderedJson{{"cr", "bundle-two"}});
  proves = b.sent("prove");
  ASSERT_EQ(proves.size(), 3u) << "another serial is asked at once";
  EXPECT_EQ(badges_state(b.mesh[1])->pending.at(b.mesh.id_text(0)).challenge, proves[2]["b"]);

  // A badge already proven with that serial is not asked for again.
  badges_state(b.mesh[1])->officials[b.mesh.id_text(0)].serial = "s1";
  b.mesh.advance(40s);
  b.hear(one);
  EXPECT_EQ(b.sent("prove").size(), 3u);
  // BadgeMesh defaults to no installed lists, so no crl message can go out.
  EXPECT_TRUE(b.sent("crl").empty()) << "no list is installed";
}

// Two ways a card loses a proven badge. A bundle that FakeBadges refuses logs one warning; a card
// with no cr member removes the badge silently.
TEST(IntakeBadges, ARefusedOrMissingBundleWithdrawsTheProvenBadge) {
  struct Case {
    const char* what;
    OrderedJson extra;
    bool logged;
  };
  for (const auto& c : {Case{"refused", OrderedJson{{"cr", "forged"}}, true},
                        Case{"no bundle", OrderedJson::object(), false}}) {
    BadgeMesh b;
    const std::string ann = b.mesh.id_text(0);
    // The badge is seeded both in memory and as an officials row, so the test can check that
    // withdrawing it clears both.
    badges_state(b.mesh[1])->officials[ann].serial = "s1";
    b.mesh[1].features.badges->store_official(b.mesh[1], ann, "bundle-one");
    // Counts the officials rows. The helper returns the scalar as text, hence "1" and "0".
    auto officials = [&] { return app_test::scalar(*db_lock(b.mesh[1]), "SELECT COUNT(*) FROM officials"); };
    ASSERT_EQ(officials(), "1") << c.what;

    LogCapture log(kBadgesLog);
    b.hear(c.extra);
    EXPECT_FALSE(badges_state(b.mesh[1])->officials.contains(ann)) << c.what;
    EXPECT_EQ(officials(), "0") << c.what;
    // Neither case queues anything for Ann: the bundle is not accepted, so no challenge goes out,
    // and no lists are installed.
    EXPECT_TRUE(outbox(b.mesh, 1, 0).empty()) << c.what;
    auto entries = log.entries();
    if (c.logged) {
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].level, spdlog::level::warn);
      EXPECT_EQ(entries[0].text, "rejected credential from " + ann + ": invalid credential");
    } else {
      EXPECT_TRUE(entries.empty());
    }
  }
}

TEST(IntakeBadges, ListsGoOutOncePerOwnDigestAndPeerDigest) {
  InstalledLists lists{{"aaaa", list("aaaa", "list-a")}, {"root", list("root", "list-root")}};
  BadgeMesh b(lists);
  // Node 1's own digest over its installed lists. It is compared below with the rh value a peer
  // announces.
  const std::string own = crl_digest(lists);
  ASSERT_FALSE(own.empty());
  auto texts = [&] {
    std::vector<std::string> out;
    for (const auto& m : b.sent("crl")) out.push_back(m.value("b", ""));
    return out;
  };

  // A blocked peer's card ends before the exchange.
  ASSERT_TRUE(add_peer_if_new(*db_lock(b.mesh[1]), b.mesh.id_text(0), "Ann", "e", 0, {}, {}, 1));
  ASSERT_TRUE(set_peer_flag(*db_lock(b.mesh[1]), b.mesh.id_text(0), PeerFlag::Blocked, 1));
  b.hear(OrderedJson{{"cr", "bundle-one"}});
  EXPECT_TRUE(outbox(b.mesh, 1, 0).empty());
  ASSERT_TRUE(set_peer_flag(*db_lock(b.mesh[1]), b.mesh.id_text(0), PeerFlag::Blocked, 0));

  // With no rh member, both installed lists are served, list-a then list-root.
  b.hear(OrderedJson::object());  // no rh: the peer holds none
  EXPECT_EQ(texts(), (std::vector<std::string>{"list-a", "list-root"}));
  // Serving is remembered per pair of own digest and peer digest, and an absent rh counts as one
  // digest value. Here the same pair comes again, so nothing is sent.
  b.hear(OrderedJson::object());
  EXPECT_EQ(texts().size(), 2u) << "the same pair of digests is not served twice";
  // A peer announcing the own digest already holds the same lists.
  b.hear(OrderedJson{{"rh", own}});
  EXPECT_EQ(texts().size(), 2u) << "a peer with the same lists gets none";
  // A new peer digest makes a new pair, so both lists go out again: 2 + 2 = 4.
  b.hear(OrderedJson{{"rh", "0badd1ge57"}});
  EXPECT_EQ(texts().size(), 4u);
  b.hear(OrderedJson{{"rh", "0badd1ge57"}});
  EXPECT_EQ(texts().size(), 4u);

  // The own lists change: the same peer digest is served again, all lists.
  badges_state(b.mesh[1])->crls.emplace("bbbb", list("bbbb", "list-b"));
  b.hear(OrderedJson{{"rh", "0badd1ge57"}});
  auto all = texts();
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(all.begin() + 4, all.end()),
            (std::vector<std::string>{"list-a", "list-b", "list-root"}));
  // The only card with a cr member came while the row was blocked, so no challenge was ever sent.
  EXPECT_TRUE(b.sent("prove").empty());
}

TEST(IntakeBadges, TheDefaultComponentSendsNothing) {
  // The base BadgesFeature is used as it stands. The card still has cr and rh members, yet only
  // the peers row may result.
  AppMesh mesh(2, quiet([](std::size_t) {
    Features f;
    f.badges = std::make_shared<BadgesFeature>();
    return f;
  }));
  LogCapture log(kBadgesLog);
  take_event(mesh, 1, card_event(mesh[0].own_identity, "Ann", OrderedJson{{"cr", "bundle-one"}, {"rh", "12ab"}}));
  ASSERT_TRUE(row_of(mesh, 1, 0).has_value());
  EXPECT_TRUE(outbox(mesh, 1, 0).empty());
  EXPECT_TRUE(log.entries().empty());
  EXPECT_TRUE(badges_state(mesh[1])->pending.empty());
}

// The version nibble is replaced by 4. The variant's top two bits are forced to binary 10 and its
// low bits kept. So byte 0xff yields b (1011) and byte 0x00 yields 8 (1000).
TEST(IntakeBadges, ChallengesAreVersionFourUuids) {
  std::array<std::uint8_t, 16> ones;
  ones.fill(0xff);
  EXPECT_EQ(challenge_text(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  std::array<std::uint8_t, 16> zeros{};
  EXPECT_EQ(challenge_text(zeros), "00000000-0000-4000-8000-000000000000");
}

// ---------------------------------------------------------------- payloads

// Counts what reached the media side.
class ChunkRecorder : public MediaFeature {
 public:
  // One chunk as the media side saw it: the sender's id, and the file id and index parsed from the
  // plaintext.
  struct Seen {
    std::uint64_t sender;
    std::string fid;
    std::uint32_t index;
  };
  // Records every chunk handed over. Plaintext that does not parse as a chunk is recorded as fid
  // "?" with index 0. No transfer actions are returned, so nothing follows from a chunk. `mu_`
  // guards the list so seen() can copy it while intake adds to it.
  TransferActions accept_chunk(TransferStore&, std::uint64_t sender, ByteView plaintext, std::uint64_t) override {
    auto chunk = parse_chunk(plaintext);
    std::lock_guard lock(mu_);
    seen_.push_back({sender, chunk ? chunk->fid : "?", chunk ? chunk->index : 0});
    return {};
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
};

// Three applications with no tasks running: 0 (Ann) and 2 (Cy) are stored at 1 (Ben).
struct PayloadMesh {
  // `media` is declared before `mesh`, so it is already set whenever the mesh's feature callback
  // reads it for node 1.
  PayloadMesh()
      : media(std::make_shared<ChunkRecorder>()), mesh(3, quiet([this](std::size_t node) {
          Features f;
          if (node == 1) f.media = media;
          return f;
        })) {
    // Node 1 stores rows for Ann and Cy. Payloads from them therefore come from known senders
    // unless a test blocks one.
    take_event(mesh, 1, card_event(mesh[0].own_identity, "Ann"));
    take_event(mesh, 1, card_event(mesh[2].own_identity, "Cy"));
  }
  // The number of "changed" node 1 announces while it takes the event.
  int changes_for(BleEvent event) {
    // The difference in node 1's UI change count across one event. Tests use 1 for a payload taken
    // in and 0 for one dropped.
    const int before = mesh.ui(1).changes();
    take_event(mesh, 1, std::move(event));
    return mesh.ui(1).changes() - before;
  }
  // Seals `value` from `node` to node 1 and delivers it as if node `node` had sent it.
  BleEvent from(std::size_t node, const OrderedJson& value) {
    return payload_event(seal_for(mesh, node, 1, value), mesh.id(node));
  }

  std::shared_ptr<ChunkRecorder> media;
  AppMesh mesh;
};

// The envelope with blanks after it, to the exact length.
Bytes padded(Bytes envelope, std::size_t length) {
  if (envelope.size() > length) throw std::logic_error("envelope too long for the padding");
  envelope.resize(length, ' ');
  return envelope;
}

TEST(IntakePayloads, AnEnvelopeOfSixteenKibibytesIsReadOneByteMoreIsNot) {
  PayloadMesh p;
  // A 12,000-character body keeps the sealed envelope under the limit, leaving room for padding up
  // to the boundary.
  const OrderedJson message{{"k", "text"}, {"id", "0123456789abcdef0123"}, {"b", std::string(12'000, 'x')}};
  const Bytes sealed = seal_for(p.mesh, 0, 1, message);
  ASSERT_LT(sealed.size(), kMaxEnvelopeText);
  // 16,384 bytes, which is 16 KiB, is still read: one change. At 16,385 bytes the same envelope is
  // dropped.
  EXPECT_EQ(p.changes_for(payload_event(padded(sealed, 16'384), p.mesh.id(0))), 1);
  EXPECT_EQ(p.changes_for(payload_event(padded(sealed, 16'385), p.mesh.id(0))), 0);
}

TEST(IntakePayloads, OnlyAnOpenedObjectFromAStoredUnblockedSenderGetsThrough) {
  PayloadMesh p;
  ASSERT_TRUE(set_peer_flag(*db_lock(p.mesh[1]), p.mesh.id_text(2), PeerFlag::Blocked, 1));
  // A separate one-node mesh whose keys node 1 has no row for.
  AppMesh stranger_mesh(1, quiet());  // keys node 1 has never heard of
  const OrderedJson text{{"k", "text"}, {"id", "0123456789abcdef0123"}, {"b", "hi"}};
  const Identity ben = identity_of(p.mesh[1].own_identity);

  // Sealed by Cy but claiming to come from Ann: the envelope does not open.
  OrderedJson forged = *parse_json_object(as_text(seal_for(p.mesh, 2, 1, text)));
  forged["f"] = p.mesh.id_text(0);
  // Sealed by Ann for Cy, then readdressed to Ben: it does not open either.
  OrderedJson readdressed = *parse_json_object(as_text(seal_for(p.mesh, 0, 2, text)));
  readdressed["o"] = p.mesh.id_text(1);

  struct Case {
    const char* what;
    BleEvent event;
    int changes;
    bool undecryptable;
  };
  // Each case gives the UI changes expected and whether an "undecryptable packet" warning must be
  // logged. Only the forged and readdressed envelopes log. Every other drop is silent.
  std::vector<Case> cases;
  cases.push_back({"an object from Ann", p.from(0, text), 1, false});
  cases.push_back({"an empty object", p.from(0, OrderedJson::object()), 1, false});
  // These open correctly but are not JSON objects, so they are dropped.
  cases.push_back({"a JSON array", p.from(0, OrderedJson::array({text})), 0, false});
  cases.push_back({"a JSON string", p.from(0, "text"), 0, false});
  cases.push_back({"not JSON", payload_event(seal_text_for(p.mesh[0].own_identity, ben, "{\"k\":"), p.mesh.id(0)),
                   0, false});
  cases.push_back({"for Cy", payload_event(seal_for(p.mesh, 0, 2, text), p.mesh.id(0)), 0, false});
  cases.push_back({"from a blocked sender", p.from(2, text), 0, false});
  cases.push_back({"from a sender with no row",
                   payload_event(seal_for(stranger_mesh[0].own_identity, ben, text), stranger_mesh.id(0)), 0, false});
  cases.push_back({"an envelope that is no JSON", payload_event(to_bytes("{\"t\":\"x\""), p.mesh.id(0)), 0, false});
  cases.push_back({"forged sender", payload_event(to_bytes(json_dump(forged)), p.mesh.id(0)), 0, true});
  cases.push_back({"readdressed", payload_event(to_bytes(json_dump(readdressed)), p.mesh.id(0)), 0, true});
  // An envelope is read as its full reading reads it: a member written with
  // an escape counts as its value, and a key given twice with its last value.
  const std::string sealed(as_text(seal_for(p.mesh, 0, 1, text)));
  const std::string escaped = std::regex_replace(sealed, std::regex(R"("t":"x")"), R"("t":"\u0078")");
  ASSERT_NE(escaped, sealed);
  // The sealed text without its closing brace, so more members can be appended after its own.
  const std::string body = sealed.substr(0, sealed.size() - 1);
  cases.push_back({"an escaped member", payload_event(to_bytes(escaped), p.mesh.id(0)), 1, false});
  // The appended "o" comes last, so it wins: the envelope now reads as addressed to Cy and is
  // dropped.
  cases.push_back({"o again, for Cy",
                   payload_event(to_bytes(body + R"(,"o":")" + p.mesh.id_text(2) + "\"}"), p.mesh.id(0)), 0, false});
  // This "o" for Cy comes first, and the envelope's own "o" for Ben after it wins, so the envelope
  // is taken in.
  cases.push_back({"o again, for Ben",
                   payload_event(to_bytes(R"({"o":")" + p.mesh.id_text(2) + "\"," + sealed.substr(1)), p.mesh.id(0)), 1,
                   false});

  // A new capture for each case, so each case's log lines are checked alone.
  for (auto& c : cases) {
    LogCapture log(kMessengerLog);
    EXPECT_EQ(p.changes_for(std::move(c.event)), c.changes) << c.what;
    auto entries = log.entries();
    if (c.undecryptable) {
      ASSERT_EQ(entries.size(), 1u) << c.what;
      EXPECT_EQ(entries[0].level, spdlog::level::warn);
      EXPECT_EQ(entries[0].text, "undecryptable packet from " + p.mesh.id_text(0));
    } else {
      EXPECT_TRUE(entries.empty()) << c.what;
    }
  }
  // None of these payloads is a chunk, so the media side must see nothing.
  EXPECT_TRUE(p.media->seen().empty());
}

// A neighbour forging envelopes without end: a few lines a minute reach the
// log, and the next minute's first line says how many were left out.
TEST(IntakePayloads, AStreamOfForgedEnvelopesWritesAFewLinesAndThenACount) {
  PayloadMesh p;
  const OrderedJson text{{"k", "text"}, {"id", "0123456789abcdef0123"}, {"b", "hi"}};
  OrderedJson forged = *parse_json_object(as_text(seal_for(p.mesh, 2, 1, text)));
  forged["f"] = p.mesh.id_text(0);
  const Bytes payload = to_bytes(json_dump(forged));
  LogCapture log(kMessengerLog);
  // 1,225 envelopes, 16 ms apart, take 19,600 ms of mesh time, all within one minute.
  constexpr int kForged = 1'225;
  p.mesh.run([](AppMesh& mesh, Bytes payload) -> Task<void> {
    Messenger& m = mesh[1];
    for (int i = 0; i < kForged; ++i) {
      BleEvent event = payload_event(payload, mesh.id(0));
      co_await m.features.messaging->handle_ble_event(m, std::move(event));
      mesh.time().advance(std::chrono::milliseconds(16));
    }
  }(p.mesh, payload), std::chrono::seconds(60));
  auto lines = log.entries();
  ASSERT_FALSE(lines.empty());
  // The whole stream writes only a few lines, and each one is the plain warning without a count.
  EXPECT_LT(lines.size(), 10u);
  for (const auto& line : lines) EXPECT_EQ(line.text, "undecryptable packet from " + p.mesh.id_text(0));

  // After a further 60 s, one more forged envelope writes exactly one line. That line counts those
  // left out before it; for example, with 5 lines written the count is 1,220.
  p.mesh.advance(std::chrono::seconds(60));
  const std::size_t written = lines.size();
  EXPECT_EQ(p.changes_for(payload_event(payload, p.mesh.id(0))), 0);
  lines = log.entries();
  ASSERT_EQ(lines.size(), written + 1);
  EXPECT_EQ(lines.back().text, "undecryptable packet from " + p.mesh.id_text(0) + " (" +
                                   std::to_string(kForged - written) + " more like it were not logged)");
}

TEST(IntakePayloads, ChunkEnvelopesAreSizedAndAddressedEndToEnd) {
  const std::uint64_t own = 0x1111222233334444, origin = 0xaaaabbbbccccdddd;
  // A header of one tag byte, the sender's id and the recipient's id (17 bytes), then zeros up to
  // `size`.
  auto chunk = [](std::size_t size, std::uint64_t sender, std::uint64_t recipient) {
    Bytes out{kBinaryEnvelopeTag};
    put_u64(out, sender);
    put_u64(out, recipient);
    out.resize(size, 0);
    return out;
  };
  struct Case {
    const char* what;
    Bytes payload;
    bool addressed;
  };
  // Only sizes from 77 to 65,536 bytes are accepted. The sender field must equal the origin and
  // the recipient field must equal the own id, so swapping them fails too.
  const Case cases[] = {
      {"76 bytes", chunk(76, origin, own), false},
      {"77 bytes", chunk(77, origin, own), true},
      {"65,536 bytes", chunk(65'536, origin, own), true},
      {"65,537 bytes", chunk(65'537, origin, own), false},
      {"for someone else", chunk(100, origin, own + 1), false},
      {"sealed by someone else than the origin", chunk(100, origin + 1, own), false},
      {"sender and recipient swapped", chunk(100, own, origin), false},
  };
  for (const auto& c : cases) EXPECT_EQ(chunk_addressed(c.payload, own, origin), c.addressed) << c.what;
}

TEST(IntakePayloads, ChunksReachTheMediaSideOnlyForAnIncomingUnexpiredFileOfTheirSender) {
  PayloadMesh p;
  const std::int64_t now = p.mesh.time().wall_ms();
  const std::string ann = p.mesh.id_text(0), cy = p.mesh.id_text(2);
  // Inserts a message row at node 1. Own rows live in Ann's conversation; incoming rows live in
  // their sender's conversation. `expires` 0 means the row has no expiry here.
  auto row = [&](std::string id, std::string kind, std::string sender, bool mine, std::int64_t expires) {
    Message m;
    m.id = std::move(id);
    m.convo = mine ? ann : sender;
    m.sender = std::move(sender);
    m.kind = std::move(kind);
    m.body = "{}";
    m.ts = now - 1000;
    m.status = mine ? 1 : 10;
    m.mine = mine;
    m.expires = expires;
    ASSERT_TRUE(insert_message(*db_lock(p.mesh[1]), m));
  };
  // Two rows should admit Ann's chunks: an image with no expiry and a voice row expiring 1 ms from
  // now. The others are refused: own, not a file kind, Cy's, expired 1 ms ago, or expiring exactly
  // now.
  row("photo0001", "image", ann, false, 0);
  row("voice0001", "voice", ann, false, now + 1);
  row("mine00001", "file", "me", true, 0);
  row("text00001", "text", ann, false, 0);
  row("cyfile001", "file", cy, false, 0);
  row("expired01", "file", ann, false, now - 1);
  row("endsnow01", "file", ann, false, now);

  const Identity ben = identity_of(p.mesh[1].own_identity);
  const Bytes data = to_bytes("chunk data");
  auto from_ann = [&](const std::string& fid, std::uint32_t index) {
    return payload_event(seal_chunk_for(p.mesh[0].own_identity, ben, fid, index, data), p.mesh.id(0));
  };
  // Each admitted chunk is announced once. Every refused fid, including one with no row at all,
  // changes nothing.
  EXPECT_EQ(p.changes_for(from_ann("photo0001", 3)), 1);
  EXPECT_EQ(p.changes_for(from_ann("voice0001", 0)), 1);
  for (const char* fid : {"mine00001", "text00001", "cyfile001", "expired01", "endsnow01", "unknown01"})
    EXPECT_EQ(p.changes_for(from_ann(fid, 0)), 0) << fid;
  // Ann's chunk handed on by Cy: the origin is not its sealer.
  EXPECT_EQ(p.changes_for(payload_event(seal_chunk_for(p.mesh[0].own_identity, ben, "photo0001", 4, data),
                                        p.mesh.id(2))),
            0);
  // Sealed for Cy.
  EXPECT_EQ(p.changes_for(payload_event(
                seal_chunk_for(p.mesh[0].own_identity, identity_of(p.mesh[2].own_identity), "photo0001", 5, data),
                p.mesh.id(0))),
            0);

  // Only the two admitted chunks reach the media side, in order, with Ann's id as sender and the
  // index that was sealed.
  auto seen = p.media->seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].sender, p.mesh.id(0));
  EXPECT_EQ(seen[0].fid, "photo0001");
  EXPECT_EQ(seen[0].index, 3u);
  EXPECT_EQ(seen[1].fid, "voice0001");
}

// The row is an incoming image with no expiry, which would be admitted. Only the block on Ann
// keeps the chunk out.
TEST(IntakePayloads, ABlockedSendersChunksAreDropped) {
  PayloadMesh p;
  Message m;
  m.id = "photo0001";
  m.convo = m.sender = p.mesh.id_text(0);
  m.kind = "image";
  m.status = 10;
  ASSERT_TRUE(insert_message(*db_lock(p.mesh[1]), m));
  ASSERT_TRUE(set_peer_flag(*db_lock(p.mesh[1]), p.mesh.id_text(0), PeerFlag::Blocked, 1));
  const Identity ben = identity_of(p.mesh[1].own_identity);
  EXPECT_EQ(p.changes_for(payload_event(seal_chunk_for(p.mesh[0].own_identity, ben, "photo0001", 0, to_bytes("x")),
                                        p.mesh.id(0))),
            0);
  EXPECT_TRUE(p.media->seen().empty());
}

// ---------------------------------------------------------------- status and reachable

TEST(IntakeStatus, TheStatusTextIsKeptAndAnnounced) {
  // The status text is stored as the radio state, and the change is announced exactly once.
  AppMesh mesh(1, quiet());
  const int before = mesh.ui(0).changes();
  take_event(mesh, 0, BleEvent{BleEvent::Status{"Bluetooth is off"}});
  EXPECT_EQ(live_lock(mesh[0])->radio, "Bluetooth is off");
  EXPECT_EQ(mesh.ui(0).changes() - before, 1);
}

// The second list names only node 2. After it the map holds node 2 alone, so a list replaces the
// map rather than adding to it.
TEST(IntakeStatus, AReachableListReplacesTheReachableMap) {
  AppMesh mesh(3, quiet());
  take_event(mesh, 0, BleEvent{BleEvent::Reachable{{ReachablePeer{mesh.id(1), 2, std::nullopt, true}}}});
  EXPECT_EQ(live_lock(mesh[0])->reachable.size(), 1u);
  take_event(mesh, 0, BleEvent{BleEvent::Reachable{{ReachablePeer{mesh.id(2), 1, -50, true}}}});
  auto reachable = live_lock(mesh[0])->reachable;
  ASSERT_EQ(reachable.size(), 1u);
  EXPECT_EQ(reachable.begin()->first, mesh.id_text(2));
}

}  // namespace
}  // namespace sorvane

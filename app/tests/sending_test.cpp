// The sending path between installations of an AppMesh: what the recipient
// opens with its own keys, the rows of the sender and its "changed" calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/core/envelope.h"
#include "sorvane/testing/app_mesh.h"

namespace sorvane {
namespace {

constexpr std::size_t A = 0, B = 1, C = 2;
// The stored group convo carries a "g:" prefix; the cases below show the wire "g" field holding
// only the part after it.
const std::string kGroup = "g:0123456789abcdef";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not scanned again and the loop ends.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class Sending : public ::testing::Test {
 protected:
  void SetUp() override {
    mesh.name(A, "Ann");
    mesh.name(B, "Ben");
    mesh.name(C, "Cai");
    // Only B is linked at the start; tests that need C call join(C) themselves.
    join(B);
  }

  // Links A with node i and waits until A lists it, has stored its card and
  // has told the window (the last step of a reachable-peers report).
  void join(std::size_t i) {
    mesh.link(A, i);
    // Waiting on all three conditions keeps a test from sending before A holds B's keys or before
    // the window's report, which would add a stray "changed" call.
    ASSERT_TRUE(mesh.eventually([&] { return mesh.reaches(A, i) && stored(i) && shown(i); }));
  }
  bool shown(std::size_t i) { return mesh.shows(A, i); }
  // Waits for both the route and the window's listing to go, so later change counts are not
  // disturbed by a late report.
  void part(std::size_t i) {
    mesh.cut(A, i);
    ASSERT_TRUE(mesh.eventually([&] { return !mesh.reaches(A, i) && !shown(i); }));
  }
  bool stored(std::size_t i) {
    auto db = db_lock(mesh[A]);
    return get_peer(*db, mesh.id_text(i)).has_value();
  }

  // An own message of A, stored.
  Message own(const std::string& convo, const std::string& kind, const std::string& body,
              std::int64_t status = kStatusQueued) {
    Message msg;
    msg.id = new_message_id();
    msg.convo = convo;
    msg.sender = mesh.id_text(A);
    msg.kind = kind;
    msg.body = body;
    // The timestamp comes from the simulated clock, so frame() reproduces it as long as the clock
    // does not move between own() and frame().
    msg.ts = mesh.time().wall_ms();
    msg.status = status;
    msg.mine = true;
    auto db = db_lock(mesh[A]);
    EXPECT_TRUE(insert_message(*db, msg));
    return msg;
  }
  std::int64_t status_of(const std::string& id) {
    auto db = db_lock(mesh[A]);
    auto row = get_message(*db, id);
    return row ? row->status : -1;
  }
  // A blob, when given, binds to ?1; the result of step() is not checked.
  void sql(const std::string& text, ByteView blob = {}) {
    auto db = db_lock(mesh[A]);
    Stmt s = db->prepare(text);
    ASSERT_TRUE(s);
    if (!blob.empty()) {
      ASSERT_TRUE(s.bind_blob(1, blob));
    }
    s.step();
  }

  void transmit(const Message& msg, std::int64_t timer = 0) {
    // Runs transmit_message to completion on the mesh, so rows and radio records can be checked
    // right after.
    mesh.run(transmit_message(mesh[A], msg.convo, msg, timer));
  }
  bool seal(std::size_t to, const WireMessage& wire, bool flood) {
    bool answer = false;
    // seal_and_send is a coroutine, so it is wrapped in one whose only job is to copy its answer
    // out.
    mesh.run([&]() -> Task<void> { answer = co_await seal_and_send(mesh[A], mesh.id_text(to), wire, flood); }());
    return answer;
  }

  // Everything A handed to the radio for node `to`, as `to` opens it with its keys.
  std::vector<std::string> opened(std::size_t to) {
    // A's latest card, verified, is the sender identity each recipient opens with.
    auto cards = mesh.radio().cards(mesh.id(A));
    auto sender = verify_card(cards.back().card);
    EXPECT_TRUE(sender);
    std::vector<std::string> out;
    for (const auto& s : mesh.radio().sent(mesh.id(A))) {
      if (s.destination != mesh.id(to)) continue;
      // Every hand-over to this destination is expected to be flooded.
      EXPECT_TRUE(s.flood);
      auto envelope = parse_json_object(std::string(s.payload.begin(), s.payload.end()));
      auto plain = envelope && sender ? open_json(mesh[to].own_identity, *sender, *envelope) : std::nullopt;
      // A payload that does not open still takes a place, so counts and positions stay comparable.
      out.push_back(plain ? std::string(plain->begin(), plain->end()) : "(does not open)");
    }
    return out;
  }
  std::size_t handed_over() { return mesh.radio().sent(mesh.id(A)).size(); }
  std::string last_at(std::size_t to) {
    auto all = opened(to);
    return all.empty() ? "(nothing)" : all.back();
  }
  std::string frame(const std::string& pattern, const Message& msg) {
    // $ID becomes the message id and $TS the current simulated wall time in ms, so a pattern
    // matches only if the clock has not advanced since the message was built.
    return replace_all(replace_all(pattern, "$ID", msg.id), "$TS", std::to_string(mesh.time().wall_ms()));
  }

  // The recipients hear cards but answer nothing (the base messaging): no
  // acknowledgement may race the checks of A's rows and "changed" calls.
  static AppMesh::Options silent_recipients() {
    AppMesh::Options options;
    options.features = [](std::size_t node) {
      Features f;
      // A keeps its default messaging; B and C get the base class, which answers nothing.
      if (node != A) f.messaging = std::make_shared<Messaging>();
      return f;
    };
    return options;
  }

  AppMesh mesh{3, silent_recipients()};
};

TEST_F(Sending, OwnTextToAPeerOneHopAway) {
  Message msg = own(mesh.id_text(B), "text", "hi");
  // Counted before transmitting so exactly one "changed" call can be attributed to this send.
  const int changes = mesh.ui(A).changes();
  transmit(msg);
  EXPECT_EQ(last_at(B), frame(R"({"k":"text","id":"$ID","ts":$TS,"b":"hi"})", msg));
  EXPECT_EQ(status_of(msg.id), kStatusSent);
  EXPECT_EQ(mesh.ui(A).changes(), changes + 1);
  {
    auto live = live_lock(mesh[A]);
    ASSERT_TRUE(live->sent_at.contains(msg.id));
    // The attempt is recorded at the simulated now, which the one-minute step below relies on.
    EXPECT_EQ(live->sent_at.at(msg.id), mesh.time().now());
  }

  // Sent again, a delivered row is never lowered.
  Message delivered = own(mesh.id_text(B), "text", "seen", kStatusDelivered);
  transmit(delivered);
  EXPECT_EQ(last_at(B), frame(R"({"k":"text","id":"$ID","ts":$TS,"b":"seen"})", delivered));
  EXPECT_EQ(status_of(delivered.id), kStatusDelivered);

  // An attempt a minute old counts as none and goes from the record (the
  // sweep may meanwhile send the undelivered rows again, not the delivered one).
  mesh.advance(Millis(60'000));
  Message later = own(mesh.id_text(B), "text", "later");
  transmit(later);
  auto live = live_lock(mesh[A]);
  EXPECT_FALSE(live->sent_at.contains(delivered.id));
  EXPECT_TRUE(live->sent_at.contains(later.id));
}

TEST_F(Sending, WhatTheRecipientOpens) {
  {
    auto db = db_lock(mesh[A]);
    // The group exists only for the two group cases at the end of the table.
    ASSERT_TRUE(save_group(*db, kGroup, "Pair", "", 0, mesh.id_text(A), {mesh.id_text(A), mesh.id_text(B)}, 1, true).ok());
  }
  const std::string b = mesh.id_text(B);
  const std::string poll = R"({"q":"Lunch?","o":["a","b"]})";
  struct Case {
    std::string what, convo, kind, body;
    std::int64_t timer;
    std::optional<std::string> reply_to, quote, quote_author;
    std::string want;
  };
  // A timer above zero adds "x", zero or below omits it; an empty body drops "b"; a sticker body
  // "name\temoji" splits into "sk" and "b", with a fallback emoji when no tab is present and no
  // "b" after a trailing tab; a poll gets "Poll: " plus the question and its raw body in "pl";
  // replies add "rp", "rq" and "ra", absent parts as ""; a wave keeps neither body nor timer; Here
  // becomes "room"; groups add "g" last.
  const std::vector<Case> cases = {
      {"timer", b, "text", "hi", 90, {}, {}, {}, R"({"k":"text","id":"$ID","ts":$TS,"b":"hi","x":90})"},
      {"no timer", b, "text", "hi", 0, {}, {}, {}, R"({"k":"text","id":"$ID","ts":$TS,"b":"hi"})"},
      {"negative timer", b, "text", "hi", -1, {}, {}, {}, R"({"k":"text","id":"$ID","ts":$TS,"b":"hi"})"},
      {"empty text", b, "text", "", 0, {}, {}, {}, R"({"k":"text","id":"$ID","ts":$TS})"},
      {"sticker", b, "sticker", "sor:cat@ff00aa\t\U0001F63A", 0, {}, {}, {},
       "{\"k\":\"text\",\"id\":\"$ID\",\"ts\":$TS,\"b\":\"\U0001F63A\",\"sk\":\"sor:cat@ff00aa\"}"},
      {"sticker without tab", b, "sticker", "sor:cat", 0, {}, {}, {},
       "{\"k\":\"text\",\"id\":\"$ID\",\"ts\":$TS,\"b\":\"\U0001F642\",\"sk\":\"sor:cat\"}"},
      {"sticker ending in its tab", b, "sticker", "sor:cat\t", 0, {}, {}, {},
       R"({"k":"text","id":"$ID","ts":$TS,"sk":"sor:cat"})"},
      {"poll", b, "poll", poll, 90, {}, {}, {},
       R"({"k":"text","id":"$ID","ts":$TS,"b":"Poll: Lunch?","x":90,"pl":"{\"q\":\"Lunch?\",\"o\":[\"a\",\"b\"]}"})"},
      {"reply", b, "text", "yes", 0, "m0", "Lunch?", {},
       R"({"k":"text","id":"$ID","ts":$TS,"b":"yes","rp":"m0","rq":"Lunch?","ra":""})"},
      {"reply without quote", b, "text", "yes", 0, "m0", {}, "abc",
       R"({"k":"text","id":"$ID","ts":$TS,"b":"yes","rp":"m0","rq":"","ra":"abc"})"},
      {"wave", b, "wave", "", 90, {}, {}, {}, R"({"k":"wave","id":"$ID","ts":$TS})"},
      {"here", std::string(kHereConvo), "text", "hey", 0, {}, {}, {}, R"({"k":"room","id":"$ID","ts":$TS,"b":"hey"})"},
      {"group", kGroup, "text", "hi", 90, {}, {}, {},
       R"({"k":"text","id":"$ID","ts":$TS,"b":"hi","x":90,"g":"0123456789abcdef"})"},
      {"group reply", kGroup, "sticker", "sor:dog\t\U0001F436", 0, "m0", "Poll: Lunch?", "0a0b",
       "{\"k\":\"text\",\"id\":\"$ID\",\"ts\":$TS,\"b\":\"\U0001F436\",\"sk\":\"sor:dog\",\"rp\":\"m0\","
       "\"rq\":\"Poll: Lunch?\",\"ra\":\"0a0b\",\"g\":\"0123456789abcdef\"}"},
  };
  for (const auto& c : cases) {
    Message msg = own(c.convo, c.kind, c.body);
    // The reply fields are set only on the local copy, not the stored row, since it is this copy
    // that is sent.
    msg.reply_to = c.reply_to;
    msg.quote = c.quote;
    msg.quote_author = c.quote_author;
    if (c.convo == kHereConvo) {
      // A post to Here goes out to each room recipient by the caller.
      EXPECT_TRUE(seal(B, message_json(msg, c.timer, mesh.time().wall_ms()), true));
    } else {
      transmit(msg, c.timer);
      EXPECT_EQ(status_of(msg.id), kStatusSent) << c.what;
    }
    // last_at compares against what B opens with its own keys, not the raw payload.
    EXPECT_EQ(last_at(B), frame(c.want, msg)) << c.what;
  }
}

TEST_F(Sending, AFloodCountsOnlyWhileThePeerIsListed) {
  part(B);
  Message msg = own(mesh.id_text(B), "text", "hi");
  int changes = mesh.ui(A).changes();
  const std::size_t before = handed_over();
  transmit(msg);
  // The flood goes out even though B is no longer listed.
  ASSERT_EQ(handed_over(), before + 1);  // flooded, and not counted
  EXPECT_FALSE(mesh.radio().sent(mesh.id(A)).back().answer);
  // The row stays queued because B was not listed when the flood went out, yet the window is still
  // told once.
  EXPECT_EQ(status_of(msg.id), kStatusQueued);
  EXPECT_EQ(mesh.ui(A).changes(), changes + 1);

  // Listing B by hand, three hops away, is enough for the same flood to count as sent.
  live_lock(mesh[A])->reachable[mesh.id_text(B)] = ReachablePeer{mesh.id(B), 3, std::nullopt, true};
  changes = mesh.ui(A).changes();
  transmit(msg);
  EXPECT_EQ(status_of(msg.id), kStatusSent);
  EXPECT_EQ(mesh.ui(A).changes(), changes + 1);

  const WireMessage wire = new_message(mesh[A], "ack", "", msg.id);
  // A flood succeeds while B is listed; the plain send below fails without a route.
  EXPECT_TRUE(seal(B, wire, true));
  EXPECT_FALSE(seal(B, wire, false));  // dropped for want of a route
  live_lock(mesh[A])->reachable.erase(mesh.id_text(B));
  // Once B is unlisted, even a flood reports failure.
  EXPECT_FALSE(seal(B, wire, true));
}

TEST_F(Sending, StoredKeysStandInForACardThatNoLongerVerifies) {
  const std::string b = mesh.id_text(B);
  // The card is replaced by bytes that cannot verify, while the stored keys stay.
  sql("UPDATE peers SET card=x'7b7d0a41' WHERE id='" + b + "'");
  // The fallback identity is built from the stored row: the id, the name, card version 0 and B's
  // own spki.
  auto fallback = peer_identity(mesh[A], b);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->id, mesh.id(B));
  EXPECT_EQ(fallback->name, "Ben");
  EXPECT_EQ(fallback->card_version, 0);
  EXPECT_EQ(fallback->spki, mesh[B].own_identity.spki());
  // An id with no stored row yields nothing at all.
  EXPECT_EQ(peer_identity(mesh[A], "00000000000000ff"), std::nullopt);
  Message msg = own(b, "text", "still you");
  transmit(msg);
  EXPECT_EQ(last_at(B), frame(R"({"k":"text","id":"$ID","ts":$TS,"b":"still you"})", msg));
  EXPECT_EQ(status_of(msg.id), kStatusSent);

  // Someone else's valid card under B's id is not B's identity; B's keys still are.
  const std::string cai = mesh.radio().cards(mesh.id(C)).back().card;
  // C's valid card is bound as a blob under B's id, to show that a card for another id is not
  // taken as B's.
  sql("UPDATE peers SET card=?1 WHERE id='" + b + "'", as_bytes(cai));
  Message again = own(b, "text", "again");
  transmit(again);
  EXPECT_EQ(last_at(B), frame(R"({"k":"text","id":"$ID","ts":$TS,"b":"again"})", again));
  // Nothing was addressed to C, so C's card was not used to pick the destination.
  EXPECT_EQ(opened(C).size(), 0u);

  // Keys that no longer derive the id: nothing leaves; through send_json it waits.
  sql("UPDATE peers SET pub=randomblob(32) WHERE id='" + b + "'");
  const std::size_t before = handed_over();
  Message lost = own(b, "text", "lost");
  transmit(lost);
  EXPECT_EQ(status_of(lost.id), kStatusQueued);
  const WireMessage ack = new_message(mesh[A], "ack", "", "x1");
  // send_json keeps the ack in B's queue instead of handing it over.
  mesh.run(send_json(mesh[A], b, ack));
  EXPECT_EQ(handed_over(), before);
  auto live = live_lock(mesh[A]);
  ASSERT_EQ(live->send_queue[b].size(), 1u);
  EXPECT_EQ(live->send_queue[b].front(), ack);
}

TEST_F(Sending, AKeyThatCannotSealCountsAsNotSent) {
  // An X25519 key of small order (all zeros) whose id its keys do derive.
  const Key32 zero{};
  const Bytes spki = mesh[B].own_identity.spki();
  const std::string id = peer_id_text(peer_id_of(zero, spki));
  {
    auto db = db_lock(mesh[A]);
    ASSERT_TRUE(add_peer_if_new(*db, id, "Zed", "", 0, zero, spki, 1).ok());
  }
  // Listed one hop away with a signal, so sealing is the only step left to fail.
  live_lock(mesh[A])->reachable[id] = ReachablePeer{peer_id_of(zero, spki), 1, -50, true};
  Message msg = own(id, "text", "hi");
  const std::size_t before = handed_over();
  const int changes = mesh.ui(A).changes();
  transmit(msg);
  // Sealing failed, so nothing reaches the radio; the row stays queued but the window still hears
  // of the attempt.
  EXPECT_EQ(handed_over(), before);
  EXPECT_EQ(status_of(msg.id), kStatusQueued);
  EXPECT_EQ(mesh.ui(A).changes(), changes + 1);
}

TEST_F(Sending, SendJsonSendsOrQueuesUpToTwoHundred) {
  const std::string b = mesh.id_text(B);
  const WireMessage now = new_message(mesh[A], "ack", "", "m1", "a1");
  // With B reachable the ack goes straight out and no queue entry is left behind.
  mesh.run(send_json(mesh[A], b, now));
  EXPECT_EQ(last_at(B), json_dump(now));
  EXPECT_FALSE(live_lock(mesh[A])->send_queue.contains(b));

  part(B);
  const std::size_t before = handed_over();
  mesh.run([&]() -> Task<void> {
    // 201 acks while B is away, each with its index in "r".
    for (int i = 0; i < 201; ++i) co_await send_json(mesh[A], b, new_message(mesh[A], "ack", "", std::to_string(i)));
  }());
  EXPECT_EQ(handed_over(), before);  // nothing tried while B is away
  auto live = live_lock(mesh[A]);
  const auto& queue = live->send_queue[b];
  // The queue stops at kSendQueueLimit; the "r" values show the first ones are kept in order and
  // the last is dropped.
  ASSERT_EQ(queue.size(), kSendQueueLimit);
  for (std::size_t i = 0; i < queue.size(); ++i) EXPECT_EQ(queue[i].at("r"), std::to_string(i));
}

TEST_F(Sending, AGroupMessageGoesToEachOtherMember) {
  join(C);
  const std::string a = mesh.id_text(A), b = mesh.id_text(B), c = mesh.id_text(C);
  {
    auto db = db_lock(mesh[A]);
    // A is among the members, listed second, and is skipped as a recipient.
    ASSERT_TRUE(save_group(*db, kGroup, "Trio", "", 0, a, {b, a, c}, 1, true).ok());
  }
  Message msg = own(kGroup, "text", "all");
  transmit(msg);
  const std::string want = frame(R"({"k":"text","id":"$ID","ts":$TS,"b":"all","g":"0123456789abcdef"})", msg);
  EXPECT_EQ(opened(B), std::vector<std::string>{want});
  EXPECT_EQ(opened(C), std::vector<std::string>{want});
  EXPECT_EQ(status_of(msg.id), kStatusSent);
  // Two hand-overs in all: one each for B and C, none for A.
  EXPECT_EQ(handed_over(), 2u);

  // Nobody to send to: the row stays queued, and the window still hears of it.
  for (auto [members, active] : {std::pair{std::vector<std::string>{a, b, c}, false},
                                 std::pair{std::vector<std::string>{a}, true}}) {
    {
      auto db = db_lock(mesh[A]);
      // Version 2 with the new members and active flag replaces the earlier list.
      ASSERT_TRUE(save_group(*db, kGroup, "Trio", "", 0, a, members, 2, active).ok());
    }
    Message none = own(kGroup, "text", "nobody");
    const int changes = mesh.ui(A).changes();
    transmit(none);
    // Still two, so neither case handed anything to the radio.
    EXPECT_EQ(handed_over(), 2u);
    EXPECT_EQ(status_of(none.id), kStatusQueued);
    EXPECT_EQ(mesh.ui(A).changes(), changes + 1);
  }
}

TEST_F(Sending, AGroupMessageIsSentOnceAnyMemberIsReachedWhereverTheOthersStand) {
  join(C);
  part(C);  // C is known, with keys, but out of reach
  const std::string a = mesh.id_text(A), b = mesh.id_text(B), c = mesh.id_text(C);
  // C, known but out of reach, stands last, in the middle and first, with A itself first or last.
  const std::vector<std::vector<std::string>> orders = {{a, b, c}, {a, c, b}, {c, b, a}};
  std::int64_t ver = 1;
  for (const auto& members : orders) {
    {
      auto db = db_lock(mesh[A]);
      // Each save carries a higher version than the one before.
      ASSERT_TRUE(save_group(*db, kGroup, "Trio", "", 0, a, members, ver++, true).ok());
    }
    Message msg = own(kGroup, "text", "some of us");
    transmit(msg);
    // B alone being reached is enough for the row to count as sent, wherever C stands in the list.
    EXPECT_EQ(status_of(msg.id), kStatusSent) << "members " << members[0] << " " << members[1] << " " << members[2];
    EXPECT_NE(last_at(B).find(msg.id), std::string::npos) << "B got it";
  }
}

TEST_F(Sending, RecipientsAndMembership) {
  Messenger& m = mesh[A];
  const std::string a = mesh.id_text(A), b = mesh.id_text(B), c = mesh.id_text(C);
  {
    auto db = db_lock(m);
    ASSERT_TRUE(save_group(*db, "g:00000000000000aa", "On", "", 0, a, {b, a, c}, 1, true).ok());
    ASSERT_TRUE(save_group(*db, "g:00000000000000bb", "Off", "", 0, a, {a, b}, 1, false).ok());
  }
  // A plain peer id is its own recipient even when no row is stored for it.
  EXPECT_EQ(recipients_of(m, "00000000000000ff"), std::vector<std::string>{"00000000000000ff"});  // not stored
  // Members keep their stored order, with A left out.
  EXPECT_EQ(recipients_of(m, "g:00000000000000aa"), (std::vector<std::string>{b, c}));
  EXPECT_EQ(recipients_of(m, "g:00000000000000bb"), std::vector<std::string>{});
  EXPECT_EQ(recipients_of(m, "g:00000000000000cc"), std::vector<std::string>{});
  EXPECT_EQ(convo_recipients(m, "g:00000000000000aa"), (std::vector<std::string>{b, c}));
  // Here goes to the reachable peers, and only B is linked in this test.
  EXPECT_EQ(convo_recipients(m, kHereConvo), std::vector<std::string>{b});

  struct Case {
    std::string convo, peer;
    bool member;
  };
  // A counts as a member of its own group; an inactive or unknown group has none; an id without
  // the "g:" prefix, a bare "g" or an empty string is never a group.
  const Case cases[] = {
      {"g:00000000000000aa", b, true},  {"g:00000000000000aa", a, true},
      {"g:00000000000000aa", "00000000000000ff", false},
      {"g:00000000000000bb", b, false},  // inactive
      {"g:00000000000000cc", b, false},  // unknown
      {"00000000000000aa", b, false},    {"g", b, false}, {"", b, false},
  };
  for (const auto& x : cases) EXPECT_EQ(is_group_member(m, x.convo, x.peer), x.member) << x.convo << " " << x.peer;

  WireMessage wire = new_message(m, "text", "hi", "");
  // Neither a direct convo nor Here adds a "g" field.
  EXPECT_EQ(add_group_key(wire, b), wire);
  EXPECT_EQ(add_group_key(wire, kHereConvo), wire);
  // An existing "g" is overwritten in place, staying before "z".
  wire["g"] = "old";
  wire["z"] = 1;
  EXPECT_EQ(json_dump(add_group_key(wire, "g:00000000000000aa")).find(R"("g":"00000000000000aa","z":1)") !=
                std::string::npos,
            true);  // replaced in place
}

TEST(RoomRecipients, FortyOfTheNearest) {
  LiveState live;
  auto add = [&](int count, std::uint8_t hops, int base) {
    for (int i = 0; i < count; ++i) {
      // Each call uses its own base, so the ids of the three bands stay distinct.
      std::uint64_t id = static_cast<std::uint64_t>(base + i) * 0x9e3779b97f4a7c15ULL;
      live.reachable[peer_id_text(id)] = ReachablePeer{id, hops, std::nullopt, true};
    }
  };
  add(50, 1, 1);
  add(10, 2, 1000);
  add(5, 3, 2000);
  auto ids = room_recipients_locked(live);
  // Fifty one-hop peers more than fill the places, so every chosen one is one hop away.
  ASSERT_EQ(ids.size(), kRoomRecipientLimit);
  for (const auto& id : ids) EXPECT_EQ(live.reachable.at(id).hops, 1) << id;

  // Fewer one-hop peers than places: every one of them, then the two-hop ones; never three.
  live.reachable.clear();
  add(30, 1, 1);
  add(15, 2, 1000);
  add(5, 3, 2000);
  ids = room_recipients_locked(live);
  ASSERT_EQ(ids.size(), 40u);
  // The result is ordered by hops: the thirty one-hop peers first, then ten of the fifteen two-hop
  // ones.
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(live.reachable.at(ids[i]).hops, i < 30 ? 1 : 2) << i;

  LiveState far;
  far.reachable["00000000000000aa"] = ReachablePeer{0xaa, 3, std::nullopt, true};
  // Even as the only peer, one three hops away is not chosen.
  EXPECT_TRUE(room_recipients_locked(far).empty());
}

}  // namespace
}  // namespace sorvane

// Carrying sealed messages between complete applications: a text for an
// absent peer handed to a linked carrier and delivered when the carrier meets
// the recipient; what a carrier takes and refuses; which own messages are
// handed over, to how many carriers, and when.
#include <set>

#include "extras_fixture.h"
#include "sorvane/core/base64.h"
#include "sorvane/core/crypto.h"
#include "sorvane/core/envelope.h"
#include "sorvane/testing/identities.h"

namespace sorvane::extras_test::carry {
namespace {

// Node indices into the five-node mesh; id(X) gives a node's peer id text and mesh.id(X) its radio
// address, and the assertions use each where the code under test does.
constexpr std::size_t A = 0, B = 1, C = 2, D = 3, E = 4;

class Carry : public ExtrasMesh {
 protected:
  Carry() : ExtrasMesh(5) {}
  void SetUp() override { name_all(); }

  // One row of a node's carry table: its id, destination and origin texts, the packet bytes and
  // the expiry in ms.
  struct Held {
    std::string id, dst, origin;
    Bytes packet;
    std::int64_t expires = 0;
  };
  std::vector<Held> held(std::size_t i) {
    (void)extras_state(mesh[i]);
    std::vector<Held> out;
    auto db = db_lock(mesh[i]);
    // Ordered by rowid so that indexes such as held(B)[1] follow the order the rows were stored
    // in.
    Stmt stmt = db->prepare("SELECT id, dst, origin, packet, expires FROM carry ORDER BY rowid");
    // A statement that failed to prepare tests false, and the list then comes back empty.
    while (stmt && stmt.step() == Stmt::Step::Row) {
      ByteView packet = stmt.column_blob(3);
      out.push_back({std::string(stmt.column_text(0)), std::string(stmt.column_text(1)),
                     std::string(stmt.column_text(2)), Bytes(packet.begin(), packet.end()), stmt.column_int(4)});
    }
    return out;
  }

  // The ids of the messages node a handed `carrier` for `recipient`, each
  // opened as the recipient opens it.
  std::vector<std::string> carried(std::size_t a, std::size_t carrier, std::size_t recipient) {
    std::vector<std::string> out;
    for (const OrderedJson& msg : carries(a, carrier)) {
      auto body = read_carry_body(msg.value("b", ""));
      // Messages that don't read as a carry body, name another destination, or can't be opened are
      // skipped, so the list counts only packets the recipient could actually read.
      if (!body || body->d != id(recipient)) continue;
      auto envelope = parse_json_object(as_text(body->packet));
      if (!envelope) continue;
      // Opened with the recipient's own identity against the sender's, which shows the packet was
      // sealed for the recipient, not for the carrier.
      auto plain = open_json(mesh[recipient].own_identity, identity_of(mesh[a].own_identity), *envelope);
      if (!plain) continue;
      if (auto wire = parse_json_object(as_text(*plain))) out.push_back(wire->value("id", ""));
    }
    return out;
  }

  // A message of kind "carry" created at the current time, wrapping the given body text.
  OrderedJson carry_message(std::string body) { return new_message(now(), "carry", body, ""); }
};

// ---------------------------------------------------------------- end to end

TEST_F(Carry, ATextForAnAbsentPeerTravelsWithACarrierAndArrivesOnce) {
  // A and C meet once and part, so C is known to A but out of reach and the text has to go through
  // a carrier.
  meet_and_part(A, C);
  link(A, B);
  const std::int64_t written = now();
  own_text(A, "m1", id(C), written);

  // A minute on, the text is old enough to carry; the producing test below shows 59,999 ms is too
  // young.
  mesh.advance(60'000ms);
  ASSERT_TRUE(mesh.eventually([&] { return held(B).size() == 1; }, 30s));
  const Held row = held(B)[0];
  // The held id equals carry_id of the packet, and the expiry is the write time plus 86,400,000
  // ms, one day.
  EXPECT_EQ(row.id, to_hex(sha256(row.packet)).substr(0, 24));
  EXPECT_EQ(row.dst, id(C));
  EXPECT_EQ(row.origin, id(A));
  EXPECT_EQ(row.expires, written + 86'400'000);
  EXPECT_EQ(carried(A, B, C), std::vector<std::string>{"m1"});
  // At this point the text sits only with the carrier; C has not stored it.
  EXPECT_FALSE(get_message(*db_lock(mesh[C]), "m1"));

  cut(A, B);
  // With every send duplicated, the single row counted at C below shows a repeated hand-over is
  // stored once.
  mesh.radio().set_duplicates(1.0);
  link(B, C);
  ASSERT_TRUE(ticks_until([&] { return held(B).empty(); }, 30));
  ASSERT_TRUE(mesh.eventually([&] { return get_message(*db_lock(mesh[C]), "m1").has_value(); }));
  auto got = get_message(*db_lock(mesh[C]), "m1");
  EXPECT_EQ(got->body, "hi");
  EXPECT_EQ(got->sender, id(A));
  // On the recipient's side a direct text's conversation is the sender's id.
  EXPECT_EQ(got->convo, id(A));
  EXPECT_EQ(count(C, "SELECT COUNT(*) FROM messages WHERE id='m1'"), 1);

  // Handed over once, unflooded, as it was received.
  std::vector<RadioStandIn::Sent> to_c;
  // Matching the exact held bytes shows B sent on the packet as it received it rather than a
  // re-wrapped message.
  for (auto& s : mesh.radio().sent(mesh.id(B)))
    if (s.payload == row.packet) to_c.push_back(s);
  ASSERT_EQ(to_c.size(), 1u);
  EXPECT_EQ(to_c[0].destination, mesh.id(C));
  EXPECT_FALSE(to_c[0].flood);
  // The answer flag is set here, unlike the tries below toward a peer without a route, which send
  // with it clear.
  EXPECT_TRUE(to_c[0].answer);
}

TEST_F(Carry, WhenOneCarrierLosesItTheOtherDelivers) {
  meet_and_part(A, C);
  link(A, B);
  link(A, D);
  own_text(A, "m1", id(C), now());
  mesh.advance(60'000ms);
  ASSERT_TRUE(mesh.eventually([&] { return held(B).size() == 1 && held(D).size() == 1; }, 30s));
  // D's copy is lost; B still meets C.
  (void)db_lock(mesh[D])->exec("DELETE FROM carry");
  cut(A, B);
  cut(A, D);
  link(B, C);
  ASSERT_TRUE(ticks_until([&] { return get_message(*db_lock(mesh[C]), "m1").has_value(); }, 30));
  // B lets its copy go once it handed it over, which may end after C stored it.
  EXPECT_TRUE(mesh.eventually([&] { return held(B).empty(); }));
}

TEST_F(Carry, APacketWithoutARouteIsKeptAndTriedAgain) {
  link(A, B);
  // No node in the mesh has this id, so the radio has no route to it.
  const std::string nowhere = "00000000000000ff";
  const Bytes packet(100, 9);
  // The expiry lies 1,000,000 ms ahead so the row cannot run out during the ticks.
  deliver(A, B, carry_message(carry_body_text(nowhere, now() + 1'000'000, packet)));
  ASSERT_EQ(held(B).size(), 1u);
  // Listed as reachable, but the radio knows no route to it.
  live_lock(mesh[B])->reachable[nowhere] = ReachablePeer{0xff, 2, std::nullopt, true};
  tick(B);
  tick(B);
  std::size_t tries = 0;
  for (auto& s : mesh.radio().sent(mesh.id(B)))
    if (s.destination == 0xff) {
      ++tries;
      EXPECT_FALSE(s.flood);
      EXPECT_FALSE(s.answer);
    }
  // One try per tick; a send that finds no route leaves the row for the next try.
  EXPECT_EQ(tries, 2u);
  EXPECT_EQ(held(B).size(), 1u);
}

// ---------------------------------------------------------------- receiving

TEST_F(Carry, ACarrierTakesWhatFitsItsLimitsAndDropsTheRest) {
  link(A, B);
  link(C, B);
  // E reaches B only at two hops, so its packets arrive from beyond a direct neighbour and are
  // refused.
  link(B, E, {.hops = 2, .rssi = std::nullopt});
  const std::string other = "00000000000000cc";
  int serial = 0;
  // A different packet each time, of `size` bytes.
  auto packet = [&](std::size_t size = 64) {
    Bytes p(size, 0);
    ++serial;
    p[0] = static_cast<std::uint8_t>(serial);
    p[1] = static_cast<std::uint8_t>(serial >> 8);
    return p;
  };
  auto rows = [&] { return held(B).size(); };

  // Exactly at the 2048-byte limit; the same bytes are sent again below to test the duplicate
  // rule.
  const Bytes largest = packet(2048);
  deliver(A, B, carry_message(carry_body_text(other, now() + 1000, largest)));
  ASSERT_EQ(rows(), 1u) << "2,048 bytes are taken";

  struct Refused {
    std::size_t from;
    std::uint8_t hops;
    std::string body;
    const char* why;
  };
  const std::string big = base64_encode(packet(2049));
  const Refused refused[] = {
      {E, 2, carry_body_text(other, now() + 1000, packet()), "from two hops away"},
      {A, 1, carry_body_text("00000000000000CC", now() + 1000, packet()), "upper-case destination"},
      {A, 1, carry_body_text(id(A), now() + 1000, packet()), "for the sender itself"},
      {A, 1, R"({"d":")" + other + R"(","x":1,"p":")" + big + R"("})", "2,049 bytes"},
      {A, 1, "not json", "no JSON"},
  };
  for (const Refused& r : refused) {
    // Each refused case arrives with its own hop count, two only for E.
    deliver(r.from, B, carry_message(r.body), r.hops);
    EXPECT_EQ(rows(), 1u) << r.why;
  }
  // Turning the "carry" preference off makes B refuse a packet it would otherwise take; it is
  // turned back on before the next case.
  set_pref(B, "carry", "0");
  deliver(A, B, carry_message(carry_body_text(other, now() + 1000, packet())));
  EXPECT_EQ(rows(), 1u) << "carrying switched off";
  set_pref(B, "carry", "1");

  // Byte-identical to the first packet, so it has the same id and is not stored twice.
  deliver(A, B, carry_message(carry_body_text(other, now() + 1000, largest)));
  EXPECT_EQ(rows(), 1u) << "the same packet again";

  // The expiry is cut to a day from now; absent, it is now.
  deliver(A, B, carry_message(carry_body_text(other, now() + 3 * 86'400'000LL, packet())));
  deliver(A, B, carry_message(R"({"d":")" + other + R"(","p":")" + base64_encode(packet()) + R"("})"));
  ASSERT_EQ(rows(), 3u);
  // The body three days out is cut to now + 86,400,000, and the body with no x, read as expiry 0,
  // is raised to now, so expiries fall within [now, now + one day].
  EXPECT_EQ(held(B)[1].expires, now() + 86'400'000);
  EXPECT_EQ(held(B)[2].expires, now());
  // All rows so far are for the same destination, so the set holds only that one id.
  EXPECT_EQ(extras_state(mesh[B])->carry_destinations, std::set<std::string>{other});

  // 20 from one origin.
  while (rows() < 20) deliver(A, B, carry_message(carry_body_text(other, now() + 1000, packet())));
  // With 20 from A held, the next from the same origin is refused.
  deliver(A, B, carry_message(carry_body_text(other, now() + 1000, packet())));
  EXPECT_EQ(rows(), 20u) << "the 21st from A";
  // 200 in all: 199 held, C's packet is the 200th, its next the 201st.
  {
    auto db = db_lock(mesh[B]);
    // Fillers go straight into the table with ten per origin name, so no origin reaches 20 and
    // only the total of 200 can refuse C's packets.
    for (int k = 0; carry_count(*db) < 199; ++k)
      ASSERT_TRUE(insert_carry(*db, "filler" + std::to_string(k), other, "origin" + std::to_string(k / 10),
                               packet(), now() + 1000));
  }
  deliver(C, B, carry_message(carry_body_text(other, now() + 1000, packet())));
  EXPECT_EQ(rows(), 200u);
  deliver(C, B, carry_message(carry_body_text(other, now() + 1000, packet())));
  // C has only one row, so the 201st is refused by the total alone.
  EXPECT_EQ(rows(), 200u) << "the 201st";
}

TEST_F(Carry, APacketForTheCarriersOwnAddresseeIsOpenedByItsNextTick) {
  link(A, B);
  link(C, B);
  accept(B, C);
  // C's text for B, sealed by C and brought by A.
  const Bytes sealed = seal_for(mesh, C, B, new_message(now(), "text", "brought along", "", "cm1"));
  // Addressed to B itself, so B queues it for opening rather than holding it for others.
  deliver(A, B, carry_message(carry_body_text(id(B), now() + 1000, sealed)));
  {
    auto extras = extras_state(mesh[B]);
    ASSERT_EQ(extras->deferred.size(), 1u);
    // The queued entry keeps A's radio address as the node that brought it.
    EXPECT_EQ(extras->deferred[0].carrier, mesh.id(A));
  }
  EXPECT_EQ(held(B).size(), 0u) << "not held for others";
  // A single tick opens the queued packet and stores the text as sent by C, then empties the
  // queue.
  tick(B);
  auto got = get_message(*db_lock(mesh[B]), "cm1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, "brought along");
  EXPECT_EQ(got->sender, id(C));
  EXPECT_TRUE(extras_state(mesh[B])->deferred.empty());

  // Between two ticks at most 20 wait.
  for (int k = 0; k < 21; ++k) deliver(A, B, carry_message(carry_body_text(id(B), now() + 1000, Bytes(8, k))));
  // Once 20 wait, the 21st is not added; the queue stays at 20 until a tick drains it.
  EXPECT_EQ(extras_state(mesh[B])->deferred.size(), 20u);
}

// ---------------------------------------------------------------- producing

TEST_F(Carry, OwnMessagesAreCarriedFromAMinuteToADayAfterTheyWereWritten) {
  meet_and_part(A, C);
  link(A, B);
  // Producing at a time well past now lets each message's age be set exactly against t.
  const std::int64_t t = now() + 10'000'000;
  own_text(A, "young", id(C), t - 59'999);
  own_text(A, "minute", id(C), t - 60'000);
  own_text(A, "day", id(C), t - 86'400'000);
  // Ages of 59,999 and 86,400,001 ms fall outside and 60,000 and 86,400,000 inside, so both ends
  // of the window are inclusive.
  own_text(A, "old", id(C), t - 86'400'001);
  own_text(A, "poll", id(C), t - 70'000, "poll");
  own_text(A, "wave", id(C), t - 70'000, "wave");
  Message done = own_text(A, "done", id(C), t - 70'000);
  // Raising "done" to delivered keeps it out; "wave" is left out by its kind while "poll" is
  // carried.
  ASSERT_TRUE(raise_statuses(*db_lock(mesh[A]), {"done"}, kStatusDelivered, std::nullopt));
  mesh.run(produce_carry(mesh[A], t, zero_random));
  ASSERT_TRUE(mesh.eventually([&] { return carried(A, B, C).size() == 3; }));
  const auto got = carried(A, B, C);
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), (std::set<std::string>{"minute", "day", "poll"}));
  // Each to be held until a day after it was written.
  const std::map<std::string, std::int64_t> written{
      {"minute", t - 60'000}, {"day", t - 86'400'000}, {"poll", t - 70'000}};
  for (const OrderedJson& msg : carries(A, B)) {
    auto body = read_carry_body(msg.value("b", ""));
    ASSERT_TRUE(body);
    auto plain = open_json(mesh[C].own_identity, identity_of(mesh[A].own_identity),
                           *parse_json_object(as_text(body->packet)));
    ASSERT_TRUE(plain);
    const std::string msg_id = parse_json_object(as_text(*plain))->value("id", "");
    // The expiry is each message's write time plus one day, not the pass time t plus one day.
    EXPECT_EQ(body->x, written.at(msg_id) + 86'400'000) << msg_id;
  }
}

TEST_F(Carry, PassesRunAtMostEvery30Seconds) {
  const std::int64_t t = now() + 10'000'000;
  mesh.run(produce_carry(mesh[A], t, zero_random));
  EXPECT_EQ(extras_state(mesh[A])->last_carry_run, t);
  mesh.run(produce_carry(mesh[A], t + 29'999, zero_random));
  // At 29,999 ms after the last run the pass does nothing and the recorded time stays t; at 30,000
  // ms it runs again.
  EXPECT_EQ(extras_state(mesh[A])->last_carry_run, t);
  mesh.run(produce_carry(mesh[A], t + 30'000, zero_random));
  EXPECT_EQ(extras_state(mesh[A])->last_carry_run, t + 30'000);
}

TEST_F(Carry, EachPassOffersAMessageToTwoNewCarriersUpToSix) {
  meet_and_part(A, C);
  link(A, B);
  link(A, D);
  link(A, E);
  std::int64_t t = now() + 10'000'000;
  own_text(A, "m1", id(C), t - 60'000);
  // handed_to is keyed by the message id followed by the recipient id, and holds the carriers a
  // message was handed to.
  auto handed = [&] { return extras_state(mesh[A])->handed_to["m1" + id(C)]; };

  mesh.run(produce_carry(mesh[A], t, zero_random));
  // Three carriers are in reach, but a pass picks only two.
  EXPECT_EQ(handed().size(), 2u);
  ASSERT_TRUE(mesh.eventually([&] { return carries(A, B).size() + carries(A, D).size() + carries(A, E).size() == 2; }));
  // The same carriers again: they hold it, nobody new is asked.
  mesh.run(produce_carry(mesh[A], t += 30'000, zero_random));
  // A pass finding only carriers that already hold the message asks nobody, so the count stays at
  // two.
  EXPECT_EQ(handed().size(), 2u);

  cut(A, B);
  cut(A, D);
  cut(A, E);
  for (std::size_t want : {4u, 6u, 6u}) {
    {
      // Two peers never seen before, directly linked.
      auto live = live_lock(mesh[A]);
      live->reachable.clear();
      // For want 4 and 6 the peer numbers are 108–109 and 112–113; the last pass offers 112–113
      // again, so it adds nobody and the count stays at six.
      for (std::uint64_t k : {want * 2 + 100, want * 2 + 101})
        live->reachable[peer_id_text(k)] = ReachablePeer{k, 1, -50, true};
    }
    mesh.run(produce_carry(mesh[A], t += 30'000, zero_random));
    EXPECT_EQ(handed().size(), want);
  }
}

TEST_F(Carry, GroupMessagesGoToMembersOutOfReachThatHaveNotAcknowledged) {
  meet_and_part(A, C);
  meet_and_part(A, D);
  link(A, B);
  const std::string group = "g:0123456789abcdef";
  // The group lists A, B, C and D; of these only C should get a carried copy.
  ASSERT_TRUE(save_group(*db_lock(mesh[A]), group, "Hikers", "e", 0, id(A), {id(A), id(B), id(C), id(D)}, 1, true));
  const std::int64_t t = now() + 10'000'000;
  own_text(A, "gm", group, t - 60'000);
  // D's acknowledgement of "gm" is what excludes it below.
  ASSERT_TRUE(add_group_ack(*db_lock(mesh[A]), "gm", id(D)));
  mesh.run(produce_carry(mesh[A], t, zero_random));
  ASSERT_TRUE(mesh.eventually([&] { return carried(A, B, C).size() == 1; }));
  EXPECT_EQ(carried(A, B, C), std::vector<std::string>{"gm"});
  const auto handed = extras_state(mesh[A])->handed_to;
  EXPECT_TRUE(handed.contains("gm" + id(C)));
  EXPECT_FALSE(handed.contains("gm" + id(D))) << "acknowledged";
  // B is linked to A and so in reach, and is used as the carrier rather than as a recipient.
  EXPECT_FALSE(handed.contains("gm" + id(B))) << "in reach";
  // Sealed as the group message it is.
  for (const OrderedJson& msg : carries(A, B)) {
    auto body = read_carry_body(msg.value("b", ""));
    auto envelope = parse_json_object(as_text(body->packet));
    auto plain = open_json(mesh[C].own_identity, identity_of(mesh[A].own_identity), *envelope);
    ASSERT_TRUE(plain);
    // The inner message names the group by its id without the "g:" prefix.
    EXPECT_EQ(parse_json_object(as_text(*plain))->value("g", ""), "0123456789abcdef");
  }
}

TEST_F(Carry, AClockSetBackAnHourStillProducesAndRecords) {
  meet_and_part(A, C);
  link(A, B);
  own_text(A, "m1", id(C), now() - 60'000);
  {
    auto extras = extras_state(mesh[A]);
    const std::int64_t later = now() + 3'600'000;
    // All three timestamps are set an hour after now, as a clock moved back by an hour would leave
    // them.
    extras->last_carry_run = extras->last_carry_refresh = extras->last_encounters = later;
  }
  // Despite the recorded times lying ahead, this tick still produces a carry.
  tick(A);
  ASSERT_TRUE(mesh.eventually([&] { return carried(A, B, C).size() == 1; }));
  EXPECT_EQ(extras_state(mesh[A])->last_encounters, now());
  // The tick also records an encounter with B that ends at the current time.
  EXPECT_EQ(count(A, "SELECT COUNT(*) FROM encounters WHERE peer='" + id(B) + "' AND end=" + std::to_string(now())), 1);
}

}  // namespace
}  // namespace sorvane::extras_test::carry

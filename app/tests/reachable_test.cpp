// Reports of the reachable peers: the map they leave, the last_seen writes,
// the deliveries to a peer that comes into reach and when the window is told.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sorvane/app/messenger/mesh_messaging.h"
#include "sorvane/app/messenger/reachable.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/sealed_payloads.h"

namespace sorvane {
namespace {

constexpr std::size_t A = 0, B = 1;

// ---- recording fakes: each sends a marker to the peer it serves, so the
// order of everything A hands its radio for B shows in one list.

Task<void> marker(Messenger& m, const std::string& peer, std::string_view kind, std::string_view body) {
  const WireMessage message = new_message(m, kind, body, "");
  (void)co_await seal_and_send(m, peer, message, true);
}

class GroupResendMarkers : public MeshMessaging {
 public:
  Task<void> resend_group_cards(Messenger& m, std::string peer, bool forced) override {
    co_await marker(m, peer, "x-group-cards", forced ? "forced" : "spaced");
  }
  Task<void> resend_group_messages(Messenger& m, std::string peer, bool forced) override {
    co_await marker(m, peer, "x-group-messages", forced ? "forced" : "spaced");
  }
};

class MediaMarkers : public MediaFeature {
 public:
  Task<void> deliver(Messenger& m, std::string target, Message message) override {
    co_await marker(m, target, "x-media", message.id);
  }
};

class GamesMarkers : public GamesFeature {
 public:
  Task<void> sweep(Messenger& m, std::optional<std::string> peer) override {
    if (peer) co_await marker(m, *peer, "x-games", "");
  }
};

// The live records of the loaded board, newest first, with no cap of its own.
class BoardOfRecords : public BoardFeature {
 public:
  std::vector<std::string> live_record_ids(const BoardState& state, std::int64_t now) override {
    std::vector<std::string> ids;
    if (state.board)
      for (const Rec* record : live_records(state.board->records, now)) ids.push_back(record->id);
    return ids;
  }
};

class FindsOfTheState : public ExtrasFeature {
 public:
  bool find_live(const ExtrasState& state, std::int64_t now) override {
    for (const auto& [peer, entry] : state.finds)
      if (entry.until > now) return true;
    return false;
  }
};

std::string record_id(int i) {
  char text[17];
  std::snprintf(text, sizeof text, "%016x", static_cast<unsigned>(0xb0000 + i));
  return text;
}

// ---- delivery on contact, through the radio's topology

class ContactDelivery : public ::testing::TestWithParam<int> {
 protected:
  static AppMesh::Options fakes() {
    AppMesh::Options options;
    options.features = [](std::size_t node) {
      Features f;
      if (node == A) {
        f.messaging = std::make_shared<GroupResendMarkers>();
        f.media = std::make_shared<MediaMarkers>();
        f.games = std::make_shared<GamesMarkers>();
        f.board = std::make_shared<BoardOfRecords>();
      } else {
        // B takes what comes and answers nothing, so A's rows stay as sent.
        f.messaging = std::make_shared<Messaging>();
      }
      return f;
    };
    return options;
  }

  Message own(const std::string& kind, std::int64_t ts, std::int64_t status) {
    Message msg;
    msg.id = new_message_id();
    msg.convo = mesh.id_text(B);
    msg.sender = mesh.id_text(A);
    msg.kind = kind;
    msg.body = kind == "text" ? "hello" : "{}";
    msg.ts = ts;
    msg.status = status;
    msg.mine = true;
    auto db = db_lock(mesh[A]);
    EXPECT_TRUE(insert_message(*db, msg));
    return msg;
  }

  // What B opens of A's sends, one line per message: the kind and what tells it apart.
  std::vector<std::string> received() {
    std::vector<std::string> out;
    for (const auto& message : sent_messages(mesh, A, B)) {
      const std::string kind = message.value("k", "");
      if (kind == "text")
        out.push_back("text " + message.value("id", ""));
      else if (kind == "bd")
        out.push_back("bd " + std::to_string(message.at("ids").size()));
      else
        out.push_back(kind + " " + message.value("b", ""));
    }
    return out;
  }

  AppMesh mesh{2, fakes()};
};

TEST_P(ContactDelivery, EverythingHeldForAPeerGoesInOrderWhenItComesIntoReach) {
  const auto hops = static_cast<std::uint8_t>(GetParam());
  mesh.name(A, "Ann");
  mesh.name(B, "Ben");
  mesh.link(A, B, StandInLink{hops, -60, true});
  // The first contact: nothing is held yet, the group resends and the games still run.
  const std::vector<std::string> first = {"x-group-cards forced", "x-group-messages forced", "x-games "};
  ASSERT_TRUE(mesh.eventually([&] { return received() == first; })) << testing::PrintToString(received());
  mesh.cut(A, B);
  ASSERT_TRUE(mesh.eventually([&] { return !mesh.reaches(A, B); }));

  const std::int64_t now = mesh.time().wall_ms();
  // Stored out of time order: the query orders them.
  Message queued_text = own("text", now - 2000, kStatusQueued);
  Message sent_text = own("text", now - 3000, kStatusSent);
  (void)own("text", now - 4000, kStatusDelivered);
  Message photo2 = own("image", now - 1000, kStatusSent);
  Message photo1 = own("image", now - 1500, kStatusSent);
  (void)own("image", now - 1800, kStatusDelivered);

  // 500 live records, written in a scattered order, and two expired ones newer than all.
  {
    auto board = lock_board(mesh[A]);
    for (int k = 0; k < 500; ++k) {
      const int i = (k * 7) % 500;
      board->board->records.push_back(Rec{record_id(i), mesh.id_text(A), "{}", "sig", now - 600'000 + i, now + 3'600'000, ""});
    }
    board->board->records.push_back(Rec{record_id(900), mesh.id_text(A), "{}", "sig", now, now, ""});
    board->board->records.push_back(Rec{record_id(901), mesh.id_text(A), "{}", "sig", now, now - 1, ""});
  }
  for (const char* n : {"1", "2", "3"}) mesh.run(send_json(mesh[A], mesh.id_text(B), new_message(mesh[A], "x-queued", n, "")));
  ASSERT_EQ(live_lock(mesh[A])->send_queue[mesh.id_text(B)].size(), 3u);

  mesh.restore(A, B);
  std::vector<std::string> expected = first;
  for (const auto& line : std::vector<std::string>{
           "text " + sent_text.id, "text " + queued_text.id, "x-group-cards forced", "x-group-messages forced",
           "x-media " + photo1.id, "x-media " + photo2.id, "x-games "})
    expected.push_back(line);
  if (hops == 1) expected.push_back("bd 400");
  for (const char* line : {"x-queued 1", "x-queued 2", "x-queued 3"}) expected.push_back(line);
  ASSERT_TRUE(mesh.eventually([&] { return received().size() >= expected.size(); }))
      << testing::PrintToString(received());
  EXPECT_EQ(received(), expected);

  if (hops == 1) {
    std::vector<std::string> newest;
    for (int i = 499; i >= 100; --i) newest.push_back(record_id(i));
    for (const auto& message : sent_messages(mesh, A, B)) {
      if (message.value("k", "") == "bd") {
        EXPECT_EQ(message.at("ids").get<std::vector<std::string>>(), newest);
      }
    }
  }
  EXPECT_TRUE(live_lock(mesh[A])->send_queue[mesh.id_text(B)].empty());
  auto db = db_lock(mesh[A]);
  EXPECT_EQ(get_message(*db, queued_text.id)->status, kStatusSent);
}

INSTANTIATE_TEST_SUITE_P(Hops, ContactDelivery, ::testing::Values(1, 2));

// ---- single reports, handed to the intake of one node with no background tasks

class Reports : public ::testing::Test {
 protected:
  static AppMesh::Options quiet() {
    AppMesh::Options options;
    options.background_tasks = false;
    options.features = [](std::size_t) {
      Features f;
      f.extras = std::make_shared<FindsOfTheState>();
      return f;
    };
    return options;
  }

  static std::string text_of(std::uint64_t id) { return peer_id_text(id); }

  void store_peer(std::uint64_t id, bool blocked = false) {
    auto db = db_lock(mesh[A]);
    ASSERT_TRUE(add_peer_if_new(*db, text_of(id), "Peer", "🙂", 0, {}, {}, kLongAgo));
    if (blocked) {
      ASSERT_TRUE(set_peer_flag(*db, text_of(id), PeerFlag::Blocked, 1));
    }
  }
  std::optional<std::int64_t> last_seen(std::uint64_t id) {
    auto db = db_lock(mesh[A]);
    auto row = get_peer(*db, text_of(id));
    return row ? std::optional(row->last_seen) : std::nullopt;
  }
  void report(std::vector<ReachablePeer> peers) {
    take_event(mesh, A, BleEvent{BleEvent::Reachable{std::move(peers)}});
  }
  static ReachablePeer at(std::uint64_t id, std::uint8_t hops = 1, std::optional<std::int32_t> rssi = -60,
                          bool visible = true) {
    return ReachablePeer{id, hops, rssi, visible};
  }
  std::map<std::string, ReachablePeer> reachable() { return live_lock(mesh[A])->reachable; }
  std::vector<NearbyEntry> signature() { return live_lock(mesh[A])->nearby_signature; }

  static constexpr std::int64_t kLongAgo = 5;
  static constexpr std::uint64_t P = 0xab, Q = 0xcd, X = 0xef;
  AppMesh mesh{1, quiet()};
};

TEST_F(Reports, LastSeenIsWrittenAtFirstSightThenOncePerMinute) {
  store_peer(P);
  const std::int64_t t0 = mesh.time().wall_ms();
  report({at(P)});
  EXPECT_EQ(last_seen(P), t0) << "the first sighting writes at once";

  mesh.advance(std::chrono::seconds(30));
  report({at(P, 1, -61)});
  EXPECT_EQ(last_seen(P), t0) << "30 s after the write";

  mesh.advance(std::chrono::seconds(31));
  report({at(P, 1, -62)});
  EXPECT_EQ(last_seen(P), t0 + 61'000);
}

// What a report notes of its writes lasts only while it holds a write back:
// peers that went out of reach (every made-up id of a flood among them) do
// not stay noted for the rest of the run.
TEST_F(Reports, WritesAMinuteOldAreForgottenAndPeersComingBackWrittenAtOnce) {
  store_peer(P);
  store_peer(Q);
  const std::int64_t t0 = mesh.time().wall_ms();
  report({at(P), at(Q)});
  auto noted = [&] {
    std::map<std::string, std::int64_t> out = live_lock(mesh[A])->last_seen_writes;
    return out;
  };
  EXPECT_EQ(noted(), (std::map<std::string, std::int64_t>{{text_of(P), t0}, {text_of(Q), t0}}));

  mesh.advance(std::chrono::seconds(59));
  report({at(Q)});
  EXPECT_EQ(noted().size(), 2u) << "59 s: both still hold their next write back";

  mesh.advance(std::chrono::seconds(1));
  report({at(Q)});
  EXPECT_EQ(noted(), (std::map<std::string, std::int64_t>{{text_of(Q), t0 + 60'000}}));
  EXPECT_EQ(last_seen(P), t0);

  mesh.advance(std::chrono::seconds(1));
  report({at(P), at(Q)});
  EXPECT_EQ(last_seen(P), t0 + 61'000) << "back in reach: written at once";
  EXPECT_EQ(last_seen(Q), t0 + 60'000);
}

TEST_F(Reports, BlockedPeersAreLeftOutAndPeersWithoutARowKept) {
  store_peer(P);
  store_peer(X, /*blocked=*/true);
  // Q has no row; a message waits for it.
  live_lock(mesh[A])->send_queue[text_of(Q)].push_back(new_message(mesh[A], "x-queued", "1", ""));

  const auto x_seen = last_seen(X);
  report({at(X), at(Q, 2), at(P)});
  auto map = reachable();
  EXPECT_FALSE(map.contains(text_of(X)));
  EXPECT_EQ(last_seen(X), x_seen) << "no write for a blocked peer";
  EXPECT_TRUE(map.contains(text_of(Q)));
  EXPECT_TRUE(map.contains(text_of(P)));
  EXPECT_EQ(last_seen(Q), std::nullopt) << "no row is made";
  {
    auto live = live_lock(mesh[A]);
    EXPECT_FALSE(live->last_seen_writes.contains(text_of(Q)));
    EXPECT_FALSE(live->last_seen_writes.contains(text_of(X)));
    // Without a known identity nothing can be sealed for Q: its message waits on.
    EXPECT_EQ(live->send_queue[text_of(Q)].size(), 1u);
  }
  EXPECT_TRUE(mesh.radio().sent(mesh.id(A)).empty());
  const std::vector<NearbyEntry> expected = {{text_of(P), 1, true, "Very close"}, {text_of(Q), 2, true, "2 hops away"}};
  EXPECT_EQ(signature(), expected);
}

TEST_F(Reports, TheLaterEntryOfARepeatedIdHolds) {
  report({at(P, 3, std::nullopt, false), at(Q), at(P, 1, -50, true)});
  auto map = reachable();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(text_of(P)), at(P, 1, -50, true));
  EXPECT_EQ(signature().front(), (NearbyEntry{text_of(P), 1, true, "Right here"}));
}

// Each step is one report (with or without a live find) and whether it redraws the window.
TEST_F(Reports, TheWindowIsToldOnlyOfVisibleDifferences) {
  struct Step {
    const char* what;
    std::vector<ReachablePeer> peers;
    bool find = false;
    bool changed;
  };
  const std::vector<Step> steps = {
      {"an empty first report", {}, false, false},
      {"P comes", {at(P, 1, -60)}, false, true},
      {"-62 dBm, same band", {at(P, 1, -62)}, false, false},
      {"-55 dBm, Right here", {at(P, 1, -55)}, false, true},
      {"-56 dBm, Very close", {at(P, 1, -56)}, false, true},
      {"the same again", {at(P, 1, -56)}, false, false},
      {"hops alone", {at(P, 2, -56)}, false, true},
      {"visible alone", {at(P, 2, -56, false)}, false, true},
      {"a live find, same report", {at(P, 2, -56, false)}, true, true},
      {"a live find, again", {at(P, 2, -56, false)}, true, true},
      {"the find over", {at(P, 2, -56, false)}, false, false},
      {"empty after P", {}, false, true},
      {"empty again", {}, false, false},
      {"empty with a live find", {}, true, true},
  };
  for (const auto& step : steps) {
    {
      const std::int64_t now = mesh.time().wall_ms();
      auto extras = extras_state(mesh[A]);
      // Ended: its time is now, which is not after now.
      extras->finds[text_of(P)].until = step.find ? now + 600'000 : now;
    }
    const int before = mesh.ui(A).changes();
    report(step.peers);
    EXPECT_EQ(mesh.ui(A).changes() - before, step.changed ? 1 : 0) << step.what;
  }
  EXPECT_TRUE(reachable().empty());
  EXPECT_TRUE(signature().empty());
}

TEST(LastSeenRule, AMinuteAfterTheWriteOrNeverWritten) {
  const std::map<std::string, std::int64_t> writes = {{"p", 100'000}};
  EXPECT_TRUE(last_seen_due(writes, "q", 0)) << "never written, even at the epoch";
  EXPECT_FALSE(last_seen_due(writes, "p", 159'999));
  EXPECT_TRUE(last_seen_due(writes, "p", 160'000));
  EXPECT_FALSE(last_seen_due(writes, "p", 50'000)) << "a clock set back waits";
}

}  // namespace
}  // namespace sorvane

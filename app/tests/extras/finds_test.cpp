// Find my friend between complete applications: asking, allowing and
// refusing, the ten-minute window on both sides and the radio's live signal
// updates, the answers a device takes and those it ignores.
#include <atomic>
#include <thread>

#include "extras_fixture.h"
#include "sorvane/testing/once_still.h"

namespace sorvane::extras_test {
namespace {

constexpr std::size_t A = 0, B = 1, C = 2;

class Find : public ExtrasMesh {
 protected:
  Find() : ExtrasMesh(3) {}
  void SetUp() override {
    name_all();
    link(A, B);
    link(A, C);
    accept(A, B);
    accept(B, A);
  }

  std::optional<FindEntry> find(std::size_t i, std::size_t j) {
    auto extras = extras_state(mesh[i]);
    auto it = extras->finds.find(id(j));
    if (it == extras->finds.end()) return std::nullopt;
    return it->second;
  }
  OrderedJson with_id(std::size_t j) { return OrderedJson{{"id", id(j)}}; }
  std::vector<bool> live_signals(std::size_t i) { return mesh.radio().live_rssi(mesh.id(i)); }
};

TEST_F(Find, AnAllowedFindRunsTenMinutesOnBothSides) {
  auto asked = act(A, "find-ask", with_id(B));
  ASSERT_TRUE(asked.ok()) << asked.error();
  EXPECT_TRUE(asked.value().is_null());
  EXPECT_EQ(find(A, B), (FindEntry{.asked = true}));
  ASSERT_TRUE(mesh.eventually([&] { return find(B, A).has_value(); }));
  EXPECT_EQ(find(B, A), (FindEntry{.incoming = true}));
  // The notification follows the entry.
  ASSERT_TRUE(mesh.eventually([&] { return !mesh.ui(B).notifications().empty(); }));
  EXPECT_EQ(mesh.ui(B).notifications(),
            (std::vector<RecordingUi::Notification>{{"Ann", "Wants to find you nearby"}}));

  const std::int64_t t = now();
  ASSERT_TRUE(act(B, "find-answer", OrderedJson{{"id", id(A)}, {"allow", true}}).ok());
  EXPECT_EQ(find(B, A), (FindEntry{.until = t + 600'000, .asked = true, .allowed = true}));
  ASSERT_TRUE(mesh.eventually([&] { return find(A, B) && find(A, B)->until != 0; }));
  EXPECT_EQ(find(A, B), (FindEntry{.until = t + 600'000, .accepted_at = t, .asked = true}));
  ASSERT_TRUE(mesh.eventually([&] { return live_signals(A).size() == 1 && live_signals(B).size() == 1; }));
  EXPECT_EQ(live_signals(A), std::vector<bool>{true});
  EXPECT_EQ(live_signals(B), std::vector<bool>{true});

  // Asking again while the other side shares sends nothing.
  ASSERT_TRUE(act(A, "find-ask", with_id(B)).ok());
  EXPECT_EQ(kind_sent(A, B, "find").size(), 1u);
  EXPECT_EQ(find(A, B)->accepted_at, t);

  // Ten minutes on, each side's tick ends it and turns the signals off, once.
  mesh.advance(599'999ms);
  tick(A);
  EXPECT_TRUE(find(A, B).has_value());
  mesh.advance(1ms);
  ASSERT_TRUE(mesh.eventually([&] { return !find(A, B) && !find(B, A); }, 30s));
  ASSERT_TRUE(mesh.eventually([&] { return live_signals(A).size() == 2 && live_signals(B).size() == 2; }));
  EXPECT_EQ(live_signals(A), (std::vector<bool>{true, false}));
  EXPECT_EQ(live_signals(B), (std::vector<bool>{true, false}));
}

TEST_F(Find, AnAcceptanceGivesAtMostTenMinutesFromItsArrival) {
  struct Case {
    OrderedJson x;  // null: no x
    std::int64_t ahead;
  };
  const std::int64_t t = now();
  const Case cases[] = {
      {t + 1'800'000, 600'000},
      {t + 60'000, 60'000},
      {t - 5'000, 0},
      {1.5, 0},
      {"5", 0},
      {OrderedJson(), 0},
      {OrderedJson(static_cast<std::uint64_t>(INT64_MAX) + 1), 0},
  };
  for (const Case& c : cases) {
    extras_state(mesh[A])->finds[id(B)] = FindEntry{.asked = true};
    WireMessage ok = new_message(now(), "findok", "", "");
    if (!c.x.is_null()) ok["x"] = c.x;
    deliver(B, A, ok);
    if (c.ahead > 0) {
      EXPECT_EQ(find(A, B), (FindEntry{.until = t + c.ahead, .accepted_at = t, .asked = true})) << c.x.dump();
    } else {
      // Ending now: the prune that follows the acceptance removes it.
      EXPECT_FALSE(find(A, B)) << c.x.dump();
    }
  }
}

TEST_F(Find, OnlyTheSideThatAskedTakesAnAcceptance) {
  // Never asked: nothing to accept.
  WireMessage ok = new_message(now(), "findok", "", "");
  ok["x"] = now() + 600'000;
  deliver(B, A, ok);
  EXPECT_FALSE(find(A, B));

  // A allowed B's request: B's acceptance must not stretch A's sharing.
  deliver(B, A, new_message(now(), "find", "", ""));
  ASSERT_TRUE(act(A, "find-answer", OrderedJson{{"id", id(B)}, {"allow", true}}).ok());
  const FindEntry allowed = *find(A, B);
  mesh.advance(60'000ms);
  WireMessage renew = new_message(now(), "findok", "", "");
  renew["x"] = now() + 600'000;
  deliver(B, A, renew);
  EXPECT_EQ(find(A, B), allowed);
}

TEST_F(Find, ARefusalReachesTheAskerWithItsNoteCutTo80Characters) {
  ASSERT_TRUE(act(A, "find-ask", with_id(B)).ok());
  ASSERT_TRUE(mesh.eventually([&] { return find(B, A).has_value(); }));
  std::string note;
  for (int k = 0; k < 100; ++k) note += k % 2 ? "é" : "x";
  ASSERT_TRUE(act(B, "find-answer", OrderedJson{{"id", id(A)}, {"allow", "true"}, {"note", "  " + note + "\n"}}).ok());
  EXPECT_FALSE(find(B, A)) << "only the JSON value true allows";
  ASSERT_TRUE(mesh.eventually([&] { return find(A, B) && find(A, B)->declined; }));
  EXPECT_EQ(find(A, B)->note, note.substr(0, 120)) << "80 characters, 40 of them two bytes long";
  EXPECT_EQ(find(A, B)->until, 0);
  const auto no = kind_sent(B, A, "findno");
  ASSERT_EQ(no.size(), 1u);
  EXPECT_EQ(no[0]["b"], note.substr(0, 120));

  // Asking again replaces the refusal.
  ASSERT_TRUE(act(A, "find-ask", with_id(B)).ok());
  EXPECT_EQ(find(A, B), (FindEntry{.asked = true}));
  ASSERT_TRUE(mesh.eventually([&] { return kind_sent(A, B, "find").size() == 2; }));

  // An empty note sends no b; a refusal nobody asked for changes nothing.
  ASSERT_TRUE(act(B, "find-answer", OrderedJson{{"id", id(A)}, {"allow", false}}).ok());
  ASSERT_TRUE(mesh.eventually([&] { return kind_sent(B, A, "findno").size() == 2; }));
  EXPECT_FALSE(kind_sent(B, A, "findno")[1].contains("b"));
  deliver(C, A, new_message(now(), "findno", "no", ""));
  EXPECT_FALSE(find(A, C));
}

TEST_F(Find, OnlyAcceptedPeopleCanBeAskedOrAsk) {
  const std::string group = "g:0123456789abcdef";
  ASSERT_TRUE(save_group(*db_lock(mesh[A]), group, "Hikers", "e", 0, id(A), {id(A), id(B)}, 1, true));
  ASSERT_TRUE(set_peer_flag(*db_lock(mesh[A]), group, PeerFlag::Accepted, 1));
  accept(A, C);
  ASSERT_TRUE(set_peer_flag(*db_lock(mesh[A]), id(C), PeerFlag::Blocked, 1));
  for (const std::string& who : {id(C), std::string("00000000000000ee"), group, std::string("")}) {
    auto answer = act(A, "find-ask", OrderedJson{{"id", who}});
    ASSERT_FALSE(answer.ok()) << who;
    EXPECT_EQ(answer.error(), "Only people you've accepted can be found") << who;
  }
  EXPECT_TRUE(extras_state(mesh[A])->finds.empty());
  EXPECT_TRUE(kind_sent(A, C, "find").empty());
  auto unknown = act(A, "find-me", with_id(B));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "unknown action find-me");

  // B asks from within the group: ignored. C is not accepted by B: ignored.
  ASSERT_TRUE(save_group(*db_lock(mesh[B]), group, "Hikers", "e", 0, id(A), {id(A), id(B)}, 1, true));
  WireMessage in_group = new_message(now(), "find", "", "");
  in_group["g"] = "0123456789abcdef";
  deliver(A, B, in_group);
  EXPECT_FALSE(find(B, A));
  link(B, C);
  deliver(C, B, new_message(now(), "find", "", ""));
  EXPECT_FALSE(find(B, C));
  EXPECT_TRUE(mesh.ui(B).notifications().empty());
  // From an accepted peer it replaces the entry of a find B was waiting on.
  ASSERT_TRUE(act(B, "find-ask", with_id(A)).ok());
  deliver(A, B, new_message(now(), "find", "", ""));
  EXPECT_EQ(find(B, A), (FindEntry{.incoming = true}));
}

TEST_F(Find, StoppingEndsTheFindOnBothSides) {
  ASSERT_TRUE(act(A, "find-stop", with_id(B)).ok());
  EXPECT_TRUE(kind_sent(A, B, "findend").empty()) << "nothing to stop";

  ASSERT_TRUE(act(A, "find-ask", with_id(B)).ok());
  ASSERT_TRUE(mesh.eventually([&] { return find(B, A).has_value(); }));
  ASSERT_TRUE(act(B, "find-answer", OrderedJson{{"id", id(A)}, {"allow", true}}).ok());
  ASSERT_TRUE(mesh.eventually([&] { return find(A, B) && find(A, B)->until != 0; }));
  // The signal goes on just after the entry changes; a stop in between would
  // leave it off throughout, with nothing to turn off.
  ASSERT_TRUE(mesh.eventually([&] { return live_signals(A).size() == 1 && live_signals(B).size() == 1; }));
  ASSERT_TRUE(act(A, "find-stop", with_id(B)).ok());
  EXPECT_FALSE(find(A, B));
  EXPECT_EQ(kind_sent(A, B, "findend").size(), 1u);
  ASSERT_TRUE(mesh.eventually([&] { return !find(B, A); }));
  ASSERT_TRUE(mesh.eventually([&] { return live_signals(A).size() == 2 && live_signals(B).size() == 2; }));
  EXPECT_EQ(live_signals(A), (std::vector<bool>{true, false}));
  EXPECT_EQ(live_signals(B), (std::vector<bool>{true, false}));
}

// Finds that start and end on two threads at once: each change of whether
// any find is sharing tells the radio, and the radio hears them in the order
// they were made, so what it ends with is what the state says.
TEST_F(Find, TheRadioHearsTheChangesInTheOrderTheyWereMade) {
  Messenger& m = mesh[A];
  const std::size_t before = live_signals(A).size();
  std::atomic<bool> go{false};
  auto flip = [&](bool on) {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 400; ++i) {
      {
        auto extras = extras_state(m);
        if (on)
          extras->finds[id(B)] = FindEntry{.until = now() + 600'000, .asked = true};
        else
          extras->finds.erase(id(B));
      }
      prune_finds(m);
    }
  };
  std::thread starts(flip, true), ends(flip, false);
  go = true;
  starts.join();
  ends.join();
  const bool on = extras_state(m)->live_on;

  // Every command has been taken once what the radio heard holds still.
  std::vector<bool> heard = once_still([&] { return live_signals(A); }, 20ms, 5);
  heard.erase(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(before));
  ASSERT_FALSE(heard.empty());
  for (std::size_t k = 1; k < heard.size(); ++k) ASSERT_NE(heard[k], heard[k - 1]) << "at " << k;
  EXPECT_EQ(heard.back(), on);
}

}  // namespace
}  // namespace sorvane::extras_test

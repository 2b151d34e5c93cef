#pragma once
// Ids and a fixed byte source shared by the table game suites.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "sorvane/core/games/game_output.h"
#include "sorvane/core/games/table_rules.h"
#include "sorvane/core/json_read.h"

namespace sorvane::table_testing {

inline const std::string G = "00112233445566778899aabbccddeeff";
inline const std::string Q = "00000000000000ff";  // a group
inline const std::string A = "000000000000000a";
inline const std::string B = "000000000000000b";
inline const std::string C = "000000000000000c";
inline const std::string D = "000000000000000d";

// A three-player Bluff Dice game after B challenged A's bid of three 4s in
// round 1: three 4s show (A two, B one), so the bid stands and the
// challenger B loses a die. No replication fields.
inline TableGame dice_reveal() {
  TableGame g = new_table_game(G, "dice", Q, A, {A, B, C}, "app");
  g.accepted = {A, B, C};
  g.phase = "reveal";
  g.revision = 7;
  g.round = 1;
  g.sizes = {{A, 5}, {B, 4}, {C, 5}};
  g.quantity = 3;
  g.face = 4;
  g.bidder = A;
  g.challenger = B;
  g.loser = B;
  g.actual = 3;
  g.revealed = {{A, {4, 4, 1, 2, 3}}, {B, {4, 5, 6, 1, 2}}, {C, {1, 1, 1, 1, 1}}};
  return g;
}

// Hands out the given bytes in order and counts what was taken; running dry
// fails the test.
struct ByteFeed {
  std::vector<std::uint8_t> bytes;
  std::size_t taken = 0;

  std::size_t left() const { return bytes.size() - taken; }
};

inline RandomFill feed_source(std::shared_ptr<ByteFeed> feed) {
  return [feed](std::span<std::uint8_t> out) {
    for (auto& b : out) {
      if (feed->taken >= feed->bytes.size()) {
        ADD_FAILURE() << "the rules asked for more random bytes than the test gave";
        b = 0;
        continue;
      }
      b = feed->bytes[feed->taken++];
    }
  };
}

// A store for an installation whose random source must not be used at all.
inline TableStore rules_without_bytes(std::string own_id) {
  TableStore store;
  store.own_id = std::move(own_id);
  store.random = [](std::span<std::uint8_t>) { ADD_FAILURE() << "no random byte expected"; };
  return store;
}

// A store of this own id drawing its dice from the feed.
inline TableStore rules_with_feed(std::string own_id, std::shared_ptr<ByteFeed> feed) {
  TableStore store;
  store.own_id = std::move(own_id);
  store.random = feed_source(std::move(feed));
  return store;
}

// The games host's hooks for the replication suites: every player passes the
// member check in every group except those put out, and the checks asked
// are recorded in order. Names: A is "Ann", B "Ben", anybody else "Cat".
struct Players {
  std::set<std::string> out;
  std::vector<std::string> checked;

  GameContext context() {
    GameContext c;
    c.check = [this](std::string_view, std::string_view m) {
      checked.emplace_back(m);
      return !out.count(std::string(m));
    };
    c.name = [](std::string_view id) -> std::string { return id == A ? "Ann" : id == B ? "Ben" : "Cat"; };
    return c;
  }
};

// The items of one kind in an engine's output, in order.
template <class Item>
std::vector<Item> items_in(const GameOutputList& out) {
  std::vector<Item> list;
  for (const auto& item : out)
    if (const auto* i = std::get_if<Item>(&item)) list.push_back(*i);
  return list;
}
inline std::vector<GameMessage> messages_in(const GameOutputList& out) { return items_in<GameMessage>(out); }
inline std::vector<GameNotification> notices_in(const GameOutputList& out) { return items_in<GameNotification>(out); }
inline std::vector<GameChatLine> lines_in(const GameOutputList& out) { return items_in<GameChatLine>(out); }

// A message's body as JSON; an unreadable body fails the test.
inline OrderedJson body_of(const GameMessage& m) {
  auto o = parse_json_object(m.body);
  EXPECT_TRUE(o) << m.body;
  return o ? *o : OrderedJson::object();
}

}  // namespace sorvane::table_testing

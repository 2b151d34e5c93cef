#pragma once
// Ids and a fixed byte source shared by the table game suites.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sorvane/core/games/table_rules.h"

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

// Rules for an installation whose random source must not be used at all.
inline TableRules rules_without_bytes(std::string own_id) {
  return TableRules{std::move(own_id), [](std::span<std::uint8_t>) { ADD_FAILURE() << "no random byte expected"; }};
}

}  // namespace sorvane::table_testing

#pragma once
// The games' capability tags: which games an installation can play, carried
// in the body of its signed identity card. The own card always carries all
// four; a peer qualifies for a game only when its verified card holds the
// tag with exactly the expected value, and the own id qualifies for all.
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/core/json_read.h"

namespace sorvane {

struct Messenger;

struct GameTag {
  const char* key;
  const char* value;
};

// In the order the own card carries them.
inline constexpr std::array<GameTag, 4> kGameTags = {{
    {"gm", "chess/1"},     // chess
    {"gi", "imposter/2"},  // the imposter game
    {"gt", "table/1"},     // the table games
    {"gx", "boards/1"},    // the board kinds dots and gomoku
}};

// The verified card's game fields, text key to text value.
using CardFeatureFields = std::map<std::string, std::string>;

// The value a tag must have; empty for a key that is not a game tag.
std::string_view game_tag_value(std::string_view key);

// Sets the four tags on the own card body before it is signed: a key already
// there keeps its place and takes the value, new keys follow the others.
inline void insert_game_tags(OrderedJson& body) {
  for (const GameTag& tag : kGameTags) body[tag.key] = tag.value;
}

// Whether the fields hold the tag with exactly its value.
bool card_has_game_tag(const CardFeatureFields& fields, std::string_view key);

// The verified game fields of the peer's stored card: none without a peers
// row; empty when the card does not verify. A card is verified once per
// stored text: the result, a failure too, is kept in the games state until
// the stored text changes. Takes the store lock, then the games lock: the
// caller holds neither.
std::optional<CardFeatureFields> peer_card_fields(Messenger& m, std::string_view peer_id);

// The own id always; another peer when its card qualifies.
bool peer_has_game_tag(Messenger& m, std::string_view peer_id, std::string_view key);

// The members that qualify for "gx", in a set.
std::set<std::string> members_with_game_tag(const std::vector<std::string>& members, Messenger& m);

}  // namespace sorvane

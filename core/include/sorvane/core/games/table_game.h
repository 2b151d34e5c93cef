#pragma once
// Table games (Dots and Boxes, Gomoku, Four in a Row, Reversi and Bluff
// Dice): the record each participating installation keeps for one game, its
// JSON form (an element of "table-games.json" and the base of the state the
// host sends its members), the reader with its limits, and the validation
// every record passes before it is kept, loaded or received. Also the kind
// catalogue, and the field readers and id-list helpers the imposter game
// shares.
//
// The host's record is the authoritative one; a member's record is the last
// state the host sent it plus that member's own command awaiting delivery.
//
// Pure functions over values: no lock, no I/O, no clock. Readers take any
// JSON value and never throw; a record breaking any rule gives none, with no
// reason, since received data that fails a check is dropped quietly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sorvane/core/games/table_board.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

inline constexpr std::size_t kTableIdListMax = 8;       // ids in a list, entries in an id-keyed map
inline constexpr std::size_t kTableMovesReadMax = 81;   // moves on reading, before the kind's own limit
inline constexpr std::size_t kTableHandMax = 5;         // dice in one hand
inline constexpr std::int32_t kTableRevisionMax = 32768;
inline constexpr std::int32_t kTableSequenceMax = 8192;
inline constexpr std::size_t kTablePendingBytesMax = 512;
inline constexpr std::size_t kTableValueUnitsMax = 16;  // UTF-16 units of a command's value

// Lists of peer ids, and maps keyed by peer id that keep the order in which
// their entries were added (each id at most once).
using IdList = std::vector<std::string>;
template <class V>
using IdMap = std::vector<std::pair<std::string, V>>;
using IntMap = IdMap<std::int32_t>;
using DiceHand = std::vector<std::int32_t>;
using DiceMap = IdMap<DiceHand>;

// One table game. Empty texts mean "none". Integers are signed 32-bit.
struct TableGame {
  std::string id;                 // 32 lower-case hex characters
  std::string kind;               // "dots", "gomoku", "four", "reversi" or "dice"
  std::string group;              // group id; empty for a two-person game
  std::string host;               // the first member
  IdList members;                 // seat order
  std::string mode;               // "app" or "spoken"
  IdList accepted;                // members who have joined
  std::string phase;              // "lobby", "play", "reveal", "done", "canceled"
  std::int32_t revision = 1;      // the host's revision, 1..32768
  std::vector<std::int32_t> moves;  // board moves in the order played
  IntMap sizes;                   // dice each member still holds
  std::int32_t round = 0;         // dice round, from 1
  std::string turn;               // who acts next
  std::int32_t quantity = 0;      // the standing bid, 0 for none
  std::int32_t face = 0;
  std::string bidder;
  std::string challenger;
  std::string loser;
  std::int32_t actual = 0;        // revealed dice showing the bid face
  std::string winner;             // winner's id, "draw", or empty
  DiceHand mine;                  // this installation's own dice of the round
  DiceMap revealed;               // every hand, shown at the challenge
  DiceMap rolls;                  // host only: every hand of the round
  IntMap processed;               // host only: last sequence number taken from each member
  IntMap acknowledgements;        // host only: last revision each member acknowledged
  std::int32_t sent = 0;          // this installation's last sequence number
  std::string pending;            // this installation's command awaiting delivery
  bool archived = false;          // removed from the list by the user; the record stays

  // Field by field, maps in order: what a round trip through JSON must keep.
  bool operator==(const TableGame&) const = default;
};

// ------------------------------------------------------------ kind catalogue

struct TableKindInfo {
  std::string_view kind;
  std::string_view title;
  std::int32_t min_players;
  std::int32_t max_players;
  bool spoken;          // "spoken" is offered besides "app"
  std::int32_t width;   // the board as the view reports it; 0 for dice
  std::int32_t height;
  std::string_view rules;  // "How to play"
};

// The five kinds in the order "dots", "gomoku", "four", "reversi", "dice".
std::span<const TableKindInfo> table_catalogue();
// The kind's entry, or nullptr for a text outside the five (exact match).
const TableKindInfo* table_kind_info(std::string_view kind);
// The kind's title; none for a kind outside the five. A kind is known exactly
// when it has a title.
std::optional<std::string_view> table_title(std::string_view kind);

// ----------------------------------------------------------------- records

// A new lobby: `revision` 1, `accepted` the host alone, everything else empty.
TableGame new_table_game(std::string id, std::string kind, std::string group, std::string host, IdList members,
                         std::string mode);

// All 28 keys in the record's order; empty maps as {} and lists as [].
OrderedJson table_game_json(const TableGame& game);
// The first 22 keys, `id` to `revealed`: what every installation's copy
// shares, with `mine` as given. Written key by key, so that no field outside
// them can appear.
OrderedJson table_shared_json(const TableGame& game, const DiceHand& mine);

// The record read from a JSON object, or none when a key is unreadable or the
// record fails validation for the own id. Unknown keys are ignored; `sent`,
// `pending`, `archived`, `sizes`, `revealed`, `rolls`, `processed` and
// `acknowledgements` may be absent (the state a host sends has none of the
// host-only keys).
std::optional<TableGame> parse_table_game(const OrderedJson& value, std::string_view own_id);

// Every rule a kept record holds, seen from the own id.
bool validate_table_game(const TableGame& game, std::string_view own_id);

// The next seat after `after` (wrapping round, `after` itself looked at last)
// whose player still has dice. None when a member met first has no `sizes`
// entry, when nobody has dice, or for empty members or sizes.
std::optional<std::string> next_with_dice(const IdList& members, const IntMap& sizes, std::string_view after);

// Whether a member can still take part in games of a group (an empty group is
// a two-person game); supplied by the games host.
using MemberCheck = std::function<bool(std::string_view group, std::string_view member)>;

// Every id is a peer id and passes the check, tested in order and stopping at
// the first failure.
bool all_members_ready(const IdList& ids, std::string_view group, const MemberCheck& check);

// The replayed board of a board kind; none for dice or moves that do not replay.
std::optional<TableBoard> board_of_game(const TableGame& game);

// ------------------------------------------------------------ field readers
// Each takes a JSON object and a key; none refuses the whole record. The
// number rule is json_number_i32's.

// A JSON string; absent refuses.
std::optional<std::string> read_string(const OrderedJson& object, std::string_view key);
// A number under the number rule; absent refuses.
std::optional<std::int32_t> read_i32(const OrderedJson& object, std::string_view key);
// An array of at most 8 strings, no two equal; absent refuses.
std::optional<IdList> read_id_list(const OrderedJson& object, std::string_view key);
// An array of at most `limit` numbers under the number rule; absent refuses.
std::optional<std::vector<std::int32_t>> read_int_list(const OrderedJson& object, std::string_view key,
                                                       std::size_t limit);
// An object of at most 8 entries with number values; absent gives an empty map.
std::optional<IntMap> read_int_map(const OrderedJson& object, std::string_view key);
// An object of at most 8 entries, each an array of at most 5 numbers; absent
// gives an empty map.
std::optional<DiceMap> read_dice_map(const OrderedJson& object, std::string_view key);

// JSON forms in list order: arrays ([] when empty) and id-keyed objects ({} when empty).
OrderedJson id_list_json(const IdList& ids);
OrderedJson int_list_json(const std::vector<std::int32_t>& values);
OrderedJson int_map_json(const IntMap& map);
OrderedJson dice_map_json(const DiceMap& map);

// --------------------------------------------------------- id-list helpers
// Ids compare byte for byte.

bool contains_id(const IdList& ids, std::string_view id);
// Every id of a is in b (true for an empty a).
bool ids_subset(const IdList& a, const IdList& b);
// The two lists hold the same ids, each once.
bool same_id_set(const IdList& a, const IdList& b);
// "done" or "canceled".
bool is_terminal_phase(std::string_view phase);
// One of the eight commands: "join", "leave", "start", "cancel", "roll",
// "move", "bid", "challenge" (exact words).
bool is_table_command(std::string_view action);

namespace id_sets {

// Whether two lists, read through `key_a` and `key_b`, hold the same ids, each
// once, without copying an id: validation asks this of every record it reads,
// and copying and sorting the ids (each on the heap) was a large part of that.
// Short lists are matched pairwise; longer ones sorted as views.
template <class A, class B, class KeyA, class KeyB>
bool same_set(const A& a, const B& b, KeyA key_a, KeyB key_b) {
  const std::size_t n = a.size();
  if (b.size() != n) return false;
  if (n <= 16) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::string_view x = key_a(a[i]), y = key_b(b[i]);
      bool found = false;
      for (std::size_t j = 0; j < i; ++j)
        if (key_a(a[j]) == x || key_b(b[j]) == y) return false;
      for (std::size_t j = 0; j < n && !found; ++j) found = key_a(a[j]) == y;
      if (!found) return false;
    }
    return true;
  }
  std::vector<std::string_view> x, y;
  x.reserve(n);
  y.reserve(n);
  for (const auto& e : a) x.push_back(key_a(e));
  for (const auto& e : b) y.push_back(key_b(e));
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  return x == y && std::adjacent_find(x.begin(), x.end()) == x.end();
}

inline std::string_view id_of(const std::string& id) { return id; }
template <class V>
std::string_view key_of(const std::pair<std::string, V>& entry) {
  return entry.first;
}

}  // namespace id_sets

// The keys of the map and the ids of the list are the same ids, each once,
// as same_id_set asks of two lists.
template <class V>
bool same_key_set(const IdMap<V>& map, const IdList& ids) {
  return id_sets::same_set(map, ids, id_sets::key_of<V>, id_sets::id_of);
}

// No key of the map is given twice.
template <class V>
bool unique_keys(const IdMap<V>& map) {
  return id_sets::same_set(map, map, id_sets::key_of<V>, id_sets::key_of<V>);
}

// Some key of the map is not in the list (false for an empty map).
template <class V>
bool keys_outside(const IdMap<V>& map, const IdList& ids) {
  for (const auto& [id, value] : map)
    if (!contains_id(ids, id)) return true;
  return false;
}

// The value stored for the id, or nullptr.
template <class V>
const V* find_id_entry(const IdMap<V>& map, std::string_view id) {
  for (const auto& [key, value] : map)
    if (key == id) return &value;
  return nullptr;
}

// Replaces the id's value in place, or appends (id, value) at the end.
template <class V>
void id_map_set(IdMap<V>& map, std::string_view id, V value) {
  for (auto& [key, stored] : map) {
    if (key == id) {
      stored = std::move(value);
      return;
    }
  }
  map.emplace_back(std::string(id), std::move(value));
}

// The same number of entries, and every entry of a found by id in b with an
// equal value, whatever the order.
template <class V>
bool same_id_map(const IdMap<V>& a, const IdMap<V>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [id, value] : a) {
    const V* other = find_id_entry(b, id);
    if (!other || !(*other == value)) return false;
  }
  return true;
}

std::optional<std::int32_t> int_map_get(const IntMap& map, std::string_view id);
void int_map_set(IntMap& map, std::string_view id, std::int32_t value);
bool same_int_map(const IntMap& a, const IntMap& b);
// Dice lists compared in order.
bool same_dice_map(const DiceMap& a, const DiceMap& b);
// The ids whose value is above 0, in list order.
IdList players_with_dice(const IntMap& sizes);
// How many dice equal the face over all hands.
std::int32_t count_face(const DiceMap& hands, std::int32_t face);

}  // namespace sorvane

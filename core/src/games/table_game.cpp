/*
 * The table game record shared by the board kinds and Bluff Dice, with a kind catalogue, record
 * creation, JSON output and parsing, and validation. parse_table_game reads every field through
 * the read_* helpers, then requires validate_table_game. That function checks ids, membership,
 * mode, phase, revision and delivery bookkeeping. It then hands off to validate_board_game, which
 * rebuilds the board by replaying the moves, or to validate_dice_game, which checks bids, reveals
 * and dice counts. Only the host's copy may hold rolls, processed and acknowledgements.
 * JsonTextWriter writes the same keys in the same order as table_game_json directly as text, and
 * begin_state_message opens the state message around them.
 */
#include "sorvane/core/games/table_game.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <iterator>

#include "sorvane/core/games/game_json_text.h"

namespace sorvane {

namespace {

// Every board kind here takes exactly two players. Dice takes 3 to 8 players and is the only entry
// with the spoken flag, which validate_table_game uses together with min_players and max_players.
constexpr std::array<TableKindInfo, 5> kCatalogue{{
    {"dots", "Dots and Boxes", 2, 2, false, 4, 4,
     "Join two neighboring dots. Close the fourth side of a box to claim it and take another turn. One line can "
     "claim two boxes. Most boxes wins after all 16 are claimed. Blue starts."},
    {"gomoku", "Gomoku", 2, 2, false, 9, 9,
     "Take turns placing a stone on an empty square. Make five or more in a row across, down or diagonally. This "
     "compact freestyle game uses a 9 \u00d7 9 board, with no forbidden moves or opening restrictions. Blue starts."},
    {"four", "Four in a Row", 2, 2, false, 7, 6,
     "Drop a counter into a column. Connect four across, down or diagonally to win. Blue moves first."},
    {"reversi", "Reversi", 2, 2, false, 8, 8,
     "Place a disc to trap cream or blue discs between your own. All trapped lines flip. Turns pass automatically "
     "if there is no legal move. Most discs wins when neither player can move."},
    {"dice", "Bluff Dice", 3, 8, true, 0, 0,
     "Each player starts with five private dice. Bid how many dice of a face exist across all players. Raise the "
     "quantity, or keep it and raise the face. On your turn, call a bluff instead. If at least that many exist, the "
     "challenger loses one die; otherwise the bidder loses one. No wild faces. The loser starts next, or the next "
     "player if eliminated. Last player with dice wins."},
}};

// The only actions a pending command may carry; is_table_command checks against this list.
constexpr std::array<std::string_view, 8> kCommands{"join", "leave", "start", "cancel",
                                                    "roll", "move", "bid",   "challenge"};

bool is_peer_id(std::string_view text) { return is_lower_hex(text, 16); }

// Returns null both for a non-object and for an absent key, so the readers treat the two alike.
const OrderedJson* find_key(const OrderedJson& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// Sums of at most 8 small values; 64 bits so that no record can overflow them.
std::int64_t total(const IntMap& map) {
  std::int64_t sum = 0;
  for (const auto& [id, v] : map) sum += v;
  return sum;
}

bool in_range(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; }

bool empty_or_member(const std::string& id, const IdList& members) { return id.empty() || contains_id(members, id); }

// Rule 18: the stored command awaiting delivery is a well-formed command of this game.
bool valid_pending(const TableGame& g) {
  // An empty pending is allowed. Otherwise v must be 1, g the game id and s equal to sent. a must
  // be a known command, x must fit kTableValueUnitsMax UTF-16 units, and r must lie between 1 and
  // the current revision.
  if (g.pending.empty()) return true;
  auto command = parse_json_object(g.pending);
  if (!command) return false;
  auto v = read_i32(*command, "v");
  auto gid = read_string(*command, "g");
  auto s = read_i32(*command, "s");
  auto a = read_string(*command, "a");
  auto x = read_string(*command, "x");
  auto r = read_i32(*command, "r");
  if (!v || !gid || !s || !a || !x || !r) return false;
  if (*v != 1 || *gid != g.id || *s != g.sent) return false;
  if (!is_table_command(*a)) return false;
  if (utf16_length(*x) > kTableValueUnitsMax) return false;
  return in_range(*r, 1, g.revision);
}

bool hand_ok(const DiceHand& hand) {
  // A hand holds 1 to kTableHandMax dice, each with a face from 1 to 6.
  if (hand.empty() || hand.size() > kTableHandMax) return false;
  return std::all_of(hand.begin(), hand.end(), [](std::int32_t d) { return in_range(d, 1, 6); });
}

bool validate_board_game(const TableGame& g) {
  // The moves must replay, and every dice-only field must be zero or empty.
  auto board = board_of_game(g);
  if (!board) return false;
  if (!g.sizes.empty() || !g.rolls.empty() || !g.mine.empty() || !g.revealed.empty()) return false;
  if (g.round != 0 || g.quantity != 0 || g.face != 0 || g.actual != 0) return false;
  if (!g.bidder.empty() || !g.challenger.empty() || !g.loser.empty()) return false;
  const std::int32_t w = board->winner;
  if (g.phase == "play") {
    // Board turn 1 or 2 maps to members[0] or members[1]. The catalogue fixes two members for
    // board kinds and the count is checked first, so the index stays in range.
    return w == -1 && g.turn == g.members[static_cast<std::size_t>(board->turn - 1)] && g.winner.empty();
  }
  if (g.phase == "done") {
    if (w < 0 || !g.turn.empty()) return false;
    // A board winner of 0 must be recorded as "draw"; 1 or 2 must be the matching member.
    return w == 0 ? g.winner == "draw" : g.winner == g.members[static_cast<std::size_t>(w - 1)];
  }
  if (g.phase == "lobby") return g.moves.empty() && g.turn.empty() && g.winner.empty();
  // A canceled game may keep the moves it had.
  if (g.phase == "canceled") return g.turn.empty() && g.winner.empty();
  return false;  // "reveal" is a dice phase
}

bool validate_dice_game(const TableGame& g, std::string_view own_id) {
  const IdList& members = g.members;
  const auto n = static_cast<std::int64_t>(members.size());

  // Every phase.
  if (!g.moves.empty()) return false;
  // With 8 players there are at most 40 dice. The game ends while one player still holds a die, so
  // at most 39 rounds can each cost a die.
  if (!in_range(g.round, 0, 39) || !in_range(g.quantity, 0, 40) || !in_range(g.face, 0, 6) ||
      !in_range(g.actual, 0, 40))
    return false;
  for (const std::string* id : {&g.turn, &g.bidder, &g.challenger, &g.loser, &g.winner})
    if (!empty_or_member(*id, members)) return false;
  if (keys_outside(g.sizes, members)) return false;
  for (const auto& [id, size] : g.sizes)
    if (!in_range(size, 0, 5)) return false;
  for (const auto& [id, hand] : g.revealed)
    if (!contains_id(members, id) || !hand_ok(hand)) return false;
  for (const auto& [id, hand] : g.rolls) {
    // A player whose hand is already revealed is checked once, through revealed.
    if (find_id_entry(g.revealed, id)) continue;
    if (!contains_id(members, id) || !hand_ok(hand)) return false;
  }
  for (std::int32_t d : g.mine)
    if (!in_range(d, 1, 6)) return false;

  if (g.phase == "lobby" || g.phase == "canceled") {
    return g.round == 0 && g.quantity == 0 && g.face == 0 && g.actual == 0 && g.sizes.empty() && g.rolls.empty() &&
           g.mine.empty() && g.revealed.empty() && g.turn.empty() && g.bidder.empty() && g.challenger.empty() &&
           g.loser.empty() && g.winner.empty();
  }
  if (g.phase != "play" && g.phase != "reveal" && g.phase != "done") return false;

  // "play", "reveal" and "done".
  if (g.round < 1) return false;
  if (!same_key_set(g.sizes, members)) return false;
  const std::int64_t dice = total(g.sizes);

  if (g.phase == "play") {
    // Each finished round costs one die, so round 1 starts with 5n dice. For example, 3 players in
    // round 4 hold 15 - 4 + 1 = 12 dice.
    if (dice != 5 * n - g.round + 1) return false;
    const IdList holders = players_with_dice(g.sizes);
    // Play needs at least two players holding dice.
    if (holders.size() < 2) return false;
    auto turn_size = int_map_get(g.sizes, g.turn);
    if (!turn_size || *turn_size <= 0) return false;
    // The length of my own hand must match my size in sizes.
    auto own_size = int_map_get(g.sizes, own_id);
    if (!own_size || static_cast<std::size_t>(*own_size) != g.mine.size()) return false;
    if (!g.revealed.empty() || !g.challenger.empty() || !g.loser.empty() || !g.winner.empty() || g.actual != 0)
      return false;
    // A quantity of 0 means no bid yet, so face and bidder must be empty too.
    if (g.quantity == 0) {
      if (g.face != 0 || !g.bidder.empty()) return false;
    } else {
      auto bidder_size = int_map_get(g.sizes, g.bidder);
      if (g.face == 0 || !bidder_size || *bidder_size <= 0 || g.quantity > dice) return false;
      // After a bid, the turn belongs to the next player after the bidder who still holds dice.
      if (next_with_dice(members, g.sizes, g.bidder) != g.turn) return false;
    }
    // The host's copy holds a roll for exactly each player with dice, each sized to that player's
    // count. The host's own roll must equal mine.
    if (own_id == g.host) {
      if (!same_key_set(g.rolls, holders)) return false;
      for (const auto& [id, hand] : g.rolls)
        if (static_cast<std::int64_t>(hand.size()) != int_map_get(g.sizes, id).value_or(-1)) return false;
      const DiceHand* own_hand = find_id_entry(g.rolls, own_id);
      if (own_hand ? g.mine != *own_hand : !g.mine.empty()) return false;
    }
    return true;
  }

  // "reveal" and "done".
  if (dice != 5 * n - g.round) return false;
  if (!g.mine.empty() || !g.rolls.empty()) return false;
  if (g.quantity == 0 || g.face == 0 || !g.turn.empty()) return false;
  if (!contains_id(members, g.bidder) || !contains_id(members, g.challenger) || !contains_id(members, g.loser))
    return false;
  if (g.bidder == g.challenger) return false;
  // Adding the die back to the loser rebuilds the sizes at the moment of the challenge. For
  // example, a loser now at 0 held 1.
  IntMap before = g.sizes;
  for (auto& [id, size] : before) {
    if (id == g.loser) ++size;
    if (size > 5) return false;
  }
  // The revealed hands belong to exactly those who held dice before the loss.
  if (!same_key_set(g.revealed, players_with_dice(before))) return false;
  for (const auto& [id, hand] : g.revealed)
    if (static_cast<std::int64_t>(hand.size()) != int_map_get(before, id).value_or(-1)) return false;
  if (g.actual != count_face(g.revealed, g.face)) return false;
  if (g.quantity > total(before)) return false;
  if (next_with_dice(members, before, g.bidder) != g.challenger) return false;
  // Too few of the face means the bidder loses; otherwise the challenger does. For example, a bid
  // of 4 fives with 3 showing goes against the bidder.
  if (g.loser != (g.actual < g.quantity ? g.bidder : g.challenger)) return false;
  const IdList left = players_with_dice(g.sizes);
  // The game is done only when a single player keeps dice, and that player is the winner.
  if (g.phase == "done") return left.size() == 1 && g.winner == left.front();
  return left.size() >= 2 && g.winner.empty();
}

}  // namespace

// ------------------------------------------------------------ kind catalogue

std::span<const TableKindInfo> table_catalogue() { return kCatalogue; }

// Linear search by kind name; nullptr when the kind is unknown.
const TableKindInfo* table_kind_info(std::string_view kind) {
  for (const auto& info : kCatalogue)
    if (info.kind == kind) return &info;
  return nullptr;
}

std::optional<std::string_view> table_title(std::string_view kind) {
  const TableKindInfo* info = table_kind_info(kind);
  if (!info) return std::nullopt;
  return info->title;
}

// ----------------------------------------------------------------- records

TableGame new_table_game(std::string id, std::string kind, std::string group, std::string host, IdList members,
                         std::string mode) {
  TableGame g;
  g.id = std::move(id);
  g.kind = std::move(kind);
  g.group = std::move(group);
  // accepted is set before host is moved from, so it receives the real id rather than a moved-from
  // string.
  g.accepted = {host};
  g.host = std::move(host);
  g.members = std::move(members);
  g.mode = std::move(mode);
  g.phase = "lobby";
  g.revision = 1;
  return g;
}

// The hand written under "mine" is the argument, not g.mine.
OrderedJson table_shared_json(const TableGame& g, const DiceHand& mine) {
  OrderedJson out = OrderedJson::object();
  out["id"] = g.id;
  out["kind"] = g.kind;
  out["group"] = g.group;
  out["host"] = g.host;
  out["members"] = id_list_json(g.members);
  out["mode"] = g.mode;
  out["accepted"] = id_list_json(g.accepted);
  out["phase"] = g.phase;
  out["revision"] = g.revision;
  out["moves"] = int_list_json(g.moves);
  out["sizes"] = int_map_json(g.sizes);
  out["round"] = g.round;
  out["turn"] = g.turn;
  out["quantity"] = g.quantity;
  out["face"] = g.face;
  out["bidder"] = g.bidder;
  out["challenger"] = g.challenger;
  out["loser"] = g.loser;
  out["actual"] = g.actual;
  out["winner"] = g.winner;
  out["mine"] = int_list_json(mine);
  out["revealed"] = dice_map_json(g.revealed);
  return out;
}

// The full record adds the host-side bookkeeping and delivery state to the shared keys.
OrderedJson table_game_json(const TableGame& g) {
  OrderedJson out = table_shared_json(g, g.mine);
  out["rolls"] = dice_map_json(g.rolls);
  out["processed"] = int_map_json(g.processed);
  out["acknowledgements"] = int_map_json(g.acknowledgements);
  out["sent"] = g.sent;
  out["pending"] = g.pending;
  out["archived"] = g.archived;
  return out;
}

std::optional<TableGame> parse_table_game(const OrderedJson& value, std::string_view own_id) {
  if (!value.is_object()) return std::nullopt;
  TableGame g;
  // Each reader either fills its field or refuses the whole record.
  auto text = [&](const char* key, std::string& field) {
    auto v = read_string(value, key);
    if (v) field = std::move(*v);
    return v.has_value();
  };
  auto number = [&](const char* key, std::int32_t& field) {
    auto v = read_i32(value, key);
    if (v) field = *v;
    return v.has_value();
  };
  auto ids = [&](const char* key, IdList& field) {
    auto v = read_id_list(value, key);
    if (v) field = std::move(*v);
    return v.has_value();
  };
  auto ints = [&](const char* key, std::vector<std::int32_t>& field, std::size_t limit) {
    auto v = read_int_list(value, key, limit);
    if (v) field = std::move(*v);
    return v.has_value();
  };
  auto int_map = [&](const char* key, IntMap& field) {
    auto v = read_int_map(value, key);
    if (v) field = std::move(*v);
    return v.has_value();
  };
  auto dice_map = [&](const char* key, DiceMap& field) {
    auto v = read_dice_map(value, key);
    if (v) field = std::move(*v);
    return v.has_value();
  };
  // Every key listed here is required, except the four maps readers, which give an empty map when
  // the key is absent.
  bool ok = text("id", g.id) && text("kind", g.kind) && text("group", g.group) && text("host", g.host) &&
            ids("members", g.members) && text("mode", g.mode) && ids("accepted", g.accepted) &&
            text("phase", g.phase) && number("revision", g.revision) && ints("moves", g.moves, kTableMovesReadMax) &&
            int_map("sizes", g.sizes) && number("round", g.round) && text("turn", g.turn) &&
            number("quantity", g.quantity) && number("face", g.face) && text("bidder", g.bidder) &&
            text("challenger", g.challenger) && text("loser", g.loser) && number("actual", g.actual) &&
            text("winner", g.winner) && ints("mine", g.mine, kTableHandMax) && dice_map("revealed", g.revealed) &&
            dice_map("rolls", g.rolls) && int_map("processed", g.processed) &&
            int_map("acknowledgements", g.acknowledgements);
  if (!ok) return std::nullopt;
  // sent, pending and archived may be absent, in which case they keep the defaults of a fresh
  // TableGame.
  if (find_key(value, "sent") && !number("sent", g.sent)) return std::nullopt;
  if (find_key(value, "pending") && !text("pending", g.pending)) return std::nullopt;
  if (const OrderedJson* archived = find_key(value, "archived")) {
    if (!archived->is_boolean()) return std::nullopt;
    g.archived = archived->get<bool>();
  }
  if (!validate_table_game(g, own_id)) return std::nullopt;
  return g;
}

bool validate_table_game(const TableGame& g, std::string_view own_id) {
  const TableKindInfo* kind = table_kind_info(g.kind);
  // The game id is checked with is_lower_hex at length 32, and the group, when present, at length
  // 16.
  if (!is_lower_hex(g.id, 32) || !kind) return false;
  if (!g.group.empty() && !is_lower_hex(g.group, 16)) return false;
  const bool dice = g.kind == "dice";
  const auto n = static_cast<std::int32_t>(g.members.size());
  if (n < kind->min_players || n > kind->max_players) return false;
  if (!std::all_of(g.members.begin(), g.members.end(), is_peer_id)) return false;
  // Lists built in code may hold an id twice; a record read from JSON cannot.
  if (!same_id_set(g.members, g.members) || !same_id_set(g.accepted, g.accepted)) return false;
  if (!unique_keys(g.sizes) || !unique_keys(g.revealed) || !unique_keys(g.rolls) || !unique_keys(g.processed) ||
      !unique_keys(g.acknowledgements))
    return false;
  // The host must be the first member, and the copy's own id must be a member.
  if (g.host != g.members.front() || !contains_id(g.members, own_id)) return false;
  if (dice && g.group.empty()) return false;
  // "app" is always allowed, while "spoken" is allowed only for kinds with the spoken flag.
  if (g.mode != "app" && !(kind->spoken && g.mode == "spoken")) return false;
  if (g.phase != "play" && g.phase != "done" && g.phase != "lobby" && g.phase != "reveal" && g.phase != "canceled")
    return false;
  if (!in_range(g.revision, 1, kTableRevisionMax)) return false;
  if (!contains_id(g.accepted, g.host) || !ids_subset(g.accepted, g.members)) return false;
  // Outside lobby and canceled, everyone has accepted. With accepted a subset of members and no
  // duplicates, equal sizes mean equal sets.
  if (g.phase != "lobby" && g.phase != "canceled" && g.accepted.size() != g.members.size()) return false;
  if (!in_range(g.sent, 0, kTableSequenceMax) || g.pending.size() > kTablePendingBytesMax) return false;
  if (g.archived && !is_terminal_phase(g.phase)) return false;
  if (keys_outside(g.processed, g.members)) return false;
  for (const auto& [id, seq] : g.processed)
    if (!in_range(seq, 0, kTableSequenceMax)) return false;
  if (keys_outside(g.acknowledgements, g.members)) return false;
  for (const auto& [id, rev] : g.acknowledgements)
    if (!in_range(rev, 0, g.revision)) return false;
  // A copy that is not the host's must carry none of the host-side maps.
  if (own_id != g.host && (!g.rolls.empty() || !g.processed.empty() || !g.acknowledgements.empty())) return false;
  if (!valid_pending(g)) return false;
  return dice ? validate_dice_game(g, own_id) : validate_board_game(g);
}

// Searches the seats cyclically from the one after after and returns the first member with a
// positive size. A member absent from sizes ends the search with nullopt. For example, with [a, b,
// c], sizes a 2, b 0, c 1 and after a, the result is c. If after is the only holder, the loop
// comes back round to after at k = n.
std::optional<std::string> next_with_dice(const IdList& members, const IntMap& sizes, std::string_view after) {
  if (members.empty() || sizes.empty()) return std::nullopt;
  const std::size_t n = members.size();
  auto seat = std::find(members.begin(), members.end(), after);
  // Not a member: the search starts at the first seat, as if after sat just before it.
  const std::size_t start = seat == members.end() ? n - 1 : static_cast<std::size_t>(seat - members.begin());
  for (std::size_t k = 1; k <= n; ++k) {
    const std::string& m = members[(start + k) % n];
    auto size = int_map_get(sizes, m);
    if (!size) return std::nullopt;
    if (*size > 0) return m;
  }
  return std::nullopt;
}

// Every id must be a peer id that passes check in group; an empty list passes.
bool all_members_ready(const IdList& ids, std::string_view group, const MemberCheck& check) {
  for (const auto& id : ids)
    if (!is_peer_id(id) || !check(group, id)) return false;
  return true;
}

std::optional<TableBoard> board_of_game(const TableGame& game) {
  // Dice has no board.
  if (game.kind == "dice") return std::nullopt;
  return replay_table_board(game.kind, game.moves);
}

// ------------------------------------------------------------ field readers

std::optional<std::string> read_string(const OrderedJson& object, std::string_view key) {
  const OrderedJson* v = find_key(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::int32_t> read_i32(const OrderedJson& object, std::string_view key) {
  const OrderedJson* v = find_key(object, key);
  if (!v) return std::nullopt;
  return json_number_i32(*v);
}

// Rejects more than kTableIdListMax entries, any non-string, and any duplicate, which a sorted
// copy exposes as equal neighbours. The ids come back in their original order.
std::optional<IdList> read_id_list(const OrderedJson& object, std::string_view key) {
  const OrderedJson* v = find_key(object, key);
  if (!v || !v->is_array() || v->size() > kTableIdListMax) return std::nullopt;
  IdList ids;
  for (const auto& e : *v) {
    if (!e.is_string()) return std::nullopt;
    ids.push_back(e.get<std::string>());
  }
  IdList sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;
  return ids;
}

std::optional<std::vector<std::int32_t>> read_int_list(const OrderedJson& object, std::string_view key,
                                                       std::size_t limit) {
  const OrderedJson* v = find_key(object, key);
  if (!v || !v->is_array() || v->size() > limit) return std::nullopt;
  std::vector<std::int32_t> out;
  for (const auto& e : *v) {
    auto n = json_number_i32(e);
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

// An absent key gives an empty map, whereas an absent id list is a failure. Entry values must be
// int32s.
std::optional<IntMap> read_int_map(const OrderedJson& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const OrderedJson* v = find_key(object, key);
  if (!v) return IntMap{};
  if (!v->is_object() || v->size() > kTableIdListMax) return std::nullopt;
  IntMap out;
  for (const auto& [id, e] : v->items()) {
    auto n = json_number_i32(e);
    if (!n) return std::nullopt;
    out.emplace_back(id, *n);
  }
  return out;
}

// Faces are not checked here; validation later checks each hand with hand_ok.
std::optional<DiceMap> read_dice_map(const OrderedJson& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const OrderedJson* v = find_key(object, key);
  if (!v) return DiceMap{};
  if (!v->is_object() || v->size() > kTableIdListMax) return std::nullopt;
  DiceMap out;
  for (const auto& [id, e] : v->items()) {
    if (!e.is_array() || e.size() > kTableHandMax) return std::nullopt;
    DiceHand hand;
    for (const auto& d : e) {
      auto n = json_number_i32(d);
      if (!n) return std::nullopt;
      hand.push_back(*n);
    }
    out.emplace_back(id, std::move(hand));
  }
  return out;
}

OrderedJson id_list_json(const IdList& ids) {
  OrderedJson out = OrderedJson::array();
  for (const auto& id : ids) out.push_back(id);
  return out;
}

OrderedJson int_list_json(const std::vector<std::int32_t>& values) {
  OrderedJson out = OrderedJson::array();
  for (std::int32_t v : values) out.push_back(v);
  return out;
}

OrderedJson dice_map_json(const DiceMap& map) {
  OrderedJson out = OrderedJson::object();
  // If an id repeats, assigning to the object keeps one key holding the later hand.
  for (const auto& [id, hand] : map) out[id] = int_list_json(hand);
  return out;
}

OrderedJson int_map_json(const IntMap& map) {
  OrderedJson out = OrderedJson::object();
  for (const auto& [id, v] : map) out[id] = v;
  return out;
}

// --------------------------------------------------------- id-list helpers

bool contains_id(const IdList& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Every id of a must appear in b, so an empty a always passes.
bool ids_subset(const IdList& a, const IdList& b) {
  return std::all_of(a.begin(), a.end(), [&](const std::string& id) { return contains_id(b, id); });
}

bool same_id_set(const IdList& a, const IdList& b) {
  return id_sets::same_set(a, b, id_sets::id_of, id_sets::id_of);
}

bool is_terminal_phase(std::string_view phase) { return phase == "done" || phase == "canceled"; }

bool is_table_command(std::string_view action) {
  return std::find(kCommands.begin(), kCommands.end(), action) != kCommands.end();
}

std::optional<std::int32_t> int_map_get(const IntMap& map, std::string_view id) {
  const std::int32_t* v = find_id_entry(map, id);
  if (!v) return std::nullopt;
  return *v;
}

void int_map_set(IntMap& map, std::string_view id, std::int32_t value) { id_map_set(map, id, value); }

bool same_int_map(const IntMap& a, const IntMap& b) { return same_id_map(a, b); }

bool same_dice_map(const DiceMap& a, const DiceMap& b) { return same_id_map(a, b); }

// Keeps the map's order, which validation compares as a set.
IdList players_with_dice(const IntMap& sizes) {
  IdList out;
  for (const auto& [id, size] : sizes)
    if (size > 0) out.push_back(id);
  return out;
}

std::int32_t count_face(const DiceMap& hands, std::int32_t face) {
  std::int32_t n = 0;
  for (const auto& [id, hand] : hands)
    n += static_cast<std::int32_t>(std::count(hand.begin(), hand.end(), face));
  return n;
}

// ------------------------------------------------------------ direct text

void begin_state_message(JsonTextWriter& w, std::int64_t version, std::string_view game, std::int64_t revision,
                         std::string_view member, std::int64_t last) {
  w.begin_object();
  w.key("v");
  w.integer(version);
  w.key("g");
  w.string(game);
  w.key("a");
  w.string("state");
  w.key("r");
  w.integer(revision);
  w.key("s");
  w.integer(0);
  w.key("x");
  w.string("");
  w.key("to");
  w.string(member);
  w.key("last");
  w.integer(last);
  w.key("view");
  w.begin_object();
}

// Puts a comma before a value unless it directly follows a key or opens a container.
void JsonTextWriter::separate() {
  if (after_key_) {
    after_key_ = false;
  } else if (need_comma_) {
    out_ += ',';
  }
}

void JsonTextWriter::begin_object() {
  separate();
  out_ += '{';
  need_comma_ = false;
}

// Ending a container never needs a separator before it, and a comma becomes due after it.
void JsonTextWriter::end_object() {
  out_ += '}';
  need_comma_ = true;
}

void JsonTextWriter::begin_array() {
  separate();
  out_ += '[';
  need_comma_ = false;
}

void JsonTextWriter::end_array() {
  out_ += ']';
  need_comma_ = true;
}

void JsonTextWriter::key(std::string_view name) {
  string(name);
  out_ += ':';
  after_key_ = true;
  // after_key_ suppresses the comma before the value that follows.
  need_comma_ = false;
}

void JsonTextWriter::string(std::string_view text) {
  separate();
  // Other text goes through the library's writer, which escapes and replaces
  // exactly as json_dump does.
  if (is_plain_json_text(text)) {
    // Text that is_plain_json_text accepts is quoted and copied byte for byte, with no escaping
    // pass.
    const std::size_t at = out_.size();
    out_.resize(at + text.size() + 2);
    char* p = out_.data() + at;
    p[0] = '"';
    std::memcpy(p + 1, text.data(), text.size());
    p[text.size() + 1] = '"';
  } else {
    append_json_dump(out_, OrderedJson(std::string(text)));
  }
  need_comma_ = true;
}

void JsonTextWriter::integer(std::int64_t value) {
  separate();
  // 24 chars hold any int64; the longest, with its sign, is 20 characters.
  char digits[24];
  auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), value);
  out_.append(digits, end);
  need_comma_ = true;
}

void JsonTextWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  need_comma_ = true;
}

void JsonTextWriter::id_list(const IdList& ids) {
  begin_array();
  for (const std::string& id : ids) string(id);
  end_array();
}

void JsonTextWriter::int_list(const std::vector<std::int32_t>& values) {
  begin_array();
  for (std::int32_t v : values) integer(v);
  end_array();
}

template <class V, class Write>
void JsonTextWriter::id_map(const IdMap<V>& map, Write write) {
  // Each repeated key is written once, at its first position, carrying the value of its last
  // occurrence, as assigning into an object does in dice_map_json. For example,
  // [(a,1),(b,2),(a,3)] becomes {"a":3,"b":2}.
  begin_object();
  for (std::size_t i = 0; i < map.size(); ++i) {
    bool repeated = false;
    for (std::size_t j = 0; j < i && !repeated; ++j) repeated = map[j].first == map[i].first;
    if (repeated) continue;
    std::size_t last = i;
    for (std::size_t j = i + 1; j < map.size(); ++j)
      if (map[j].first == map[i].first) last = j;
    key(map[i].first);
    write(map[last].second);
  }
  end_object();
}

void JsonTextWriter::int_map(const IntMap& map) {
  id_map(map, [this](std::int32_t v) { integer(v); });
}

void JsonTextWriter::dice_map(const DiceMap& map) {
  id_map(map, [this](const DiceHand& hand) { int_list(hand); });
}

void JsonTextWriter::text_map(const IdMap<std::string>& map) {
  id_map(map, [this](const std::string& text) { string(text); });
}

// Writes keys only, so the caller opens and closes the object. With full false, it stops after
// revealed, as table_shared_json does.
void write_table_game_keys(JsonTextWriter& w, const TableGame& g, const DiceHand& mine, bool full) {
  // The order of table_shared_json and table_game_json.
  w.key("id"); w.string(g.id);
  w.key("kind"); w.string(g.kind);
  w.key("group"); w.string(g.group);
  w.key("host"); w.string(g.host);
  w.key("members"); w.id_list(g.members);
  w.key("mode"); w.string(g.mode);
  w.key("accepted"); w.id_list(g.accepted);
  w.key("phase"); w.string(g.phase);
  w.key("revision"); w.integer(g.revision);
  w.key("moves"); w.int_list(g.moves);
  w.key("sizes"); w.int_map(g.sizes);
  w.key("round"); w.integer(g.round);
  w.key("turn"); w.string(g.turn);
  w.key("quantity"); w.integer(g.quantity);
  w.key("face"); w.integer(g.face);
  w.key("bidder"); w.string(g.bidder);
  w.key("challenger"); w.string(g.challenger);
  w.key("loser"); w.string(g.loser);
  w.key("actual"); w.integer(g.actual);
  w.key("winner"); w.string(g.winner);
  w.key("mine"); w.int_list(mine);
  w.key("revealed"); w.dice_map(g.revealed);
  if (!full) return;
  w.key("rolls"); w.dice_map(g.rolls);
  w.key("processed"); w.int_map(g.processed);
  w.key("acknowledgements"); w.int_map(g.acknowledgements);
  w.key("sent"); w.integer(g.sent);
  w.key("pending"); w.string(g.pending);
  w.key("archived"); w.boolean(g.archived);
}

}  // namespace sorvane

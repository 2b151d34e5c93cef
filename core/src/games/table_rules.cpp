/*
 * Checks and applies one player's command to a table game and returns the changed copy, or nullopt
 * when the command is refused; the game passed in is never modified. apply_table_command first
 * checks the phase, membership and whether a value is allowed, then sends each action to its
 * handler. Board games go through apply_move, which leaves the board rules to board_of_game and
 * apply_table_move. The dice game goes through apply_bid, apply_challenge and start_dice_round,
 * and start_dice_round draws every face with random_below from the store's random source.
 * close_table_game sets a game to "canceled" and clears all its round state.
 */
#include "sorvane/core/games/table_rules.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace sorvane {

namespace {

// Reached only when a caller has broken a precondition: it prints the text and aborts, so no value
// ever comes back to the caller.
[[noreturn]] void broken_invariant(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::abort();
}

// Decimal digits written exactly as the number's own text: no sign, no
// leading zero except "0" itself, and no value beyond the signed 32-bit range
// (a longer text is refused, never wrapped).
std::optional<std::int32_t> canonical_digits(std::string_view text) {
  // Ten digits is the longest text that can fit below 2147483647. Refusing longer text before the
  // loop keeps the int64 total at or below 9999999999, so the sum cannot overflow.
  if (text.empty() || text.size() > 10) return std::nullopt;
  // Refusing a leading zero ("07", "00") means each number has exactly one accepted spelling.
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // A ten-digit text such as "2147483648" passes the length test and is refused here.
  if (value > 2147483647) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// A parsed bid: how many dice (quantity) show the value face. apply_bid checks both against the
// table.
struct Bid {
  std::int32_t quantity;
  std::int32_t face;
};

// "q:f": cut at every colon, exactly two parts of canonical digits.
std::optional<Bid> parse_bid(std::string_view value) {
  auto colon = value.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view rest = value.substr(colon + 1);
  // A second colon, as in "1:2:3", refuses the bid. An empty part (":2" or "1:") is refused by
  // canonical_digits.
  if (rest.find(':') != std::string_view::npos) return std::nullopt;
  auto q = canonical_digits(value.substr(0, colon));
  auto f = canonical_digits(rest);
  if (!q || !f) return std::nullopt;
  return Bid{*q, *f};
}

// The total is int64, so adding many int32 die counts cannot overflow.
std::int64_t total_dice(const IntMap& sizes) {
  std::int64_t sum = 0;
  for (const auto& [id, size] : sizes) sum += size;
  return sum;
}

std::optional<TableGame> apply_move(const TableGame& game, std::string_view actor, std::string_view value) {
  // Only board kinds arrive here, because dice games use bids. The actor must also hold the turn
  // in "play".
  if (game.kind == "dice" || game.phase != "play" || game.turn != actor) return std::nullopt;
  auto move = canonical_digits(value);
  if (!move) return std::nullopt;
  auto board = board_of_game(game);
  if (!board) return std::nullopt;
  auto next = apply_table_move(*board, *move);
  if (!next) return std::nullopt;
  // Turns a 1-based seat from the board into a member. A seat of 0 or above the member count gives
  // nullopt, and then the whole move is refused.
  auto seat = [&](std::int32_t s) -> std::optional<std::string> {
    if (s < 1 || static_cast<std::size_t>(s) > game.members.size()) return std::nullopt;
    return game.members[static_cast<std::size_t>(s - 1)];
  };
  TableGame out = game;
  // The move is recorded before the outcome is read, so moves also holds the move that ends the
  // game.
  out.moves.push_back(*move);
  // The board's winner is below zero while play goes on, 0 for a draw, and otherwise the seat of
  // the winner.
  if (next->winner < 0) {
    auto turn = seat(next->turn);
    if (!turn) return std::nullopt;
    out.phase = "play";
    out.turn = *turn;
    out.winner.clear();
  } else if (next->winner == 0) {
    out.phase = "done";
    out.turn.clear();
    out.winner = "draw";
  } else {
    auto winner = seat(next->winner);
    if (!winner) return std::nullopt;
    out.phase = "done";
    out.turn.clear();
    out.winner = *winner;
  }
  return out;
}

std::optional<TableGame> apply_bid(const TableGame& game, std::string_view actor, std::string_view value) {
  if (game.kind != "dice" || game.phase != "play" || game.turn != actor) return std::nullopt;
  auto bid = parse_bid(value);
  if (!bid) return std::nullopt;
  // A bid cannot count more dice than are left on the table. For example, with sizes 5 and 3
  // (total 8), a quantity of 9 is refused.
  if (bid->quantity < 1 || bid->quantity > total_dice(game.sizes)) return std::nullopt;
  if (bid->face < 1 || bid->face > 6) return std::nullopt;
  // A raise is more dice of any face, or the same quantity with a higher face. Over a standing 3
  // of 4, both 4 of 1 and 3 of 5 raise, but 3 of 4 does not. After start_dice_round the quantity
  // is 0, so any valid first bid raises.
  const bool raises = bid->quantity > game.quantity || (bid->quantity == game.quantity && bid->face > game.face);
  if (!raises) return std::nullopt;
  // The turn passes to next_with_dice, counted from the bidder. If it finds no one, the bid is
  // refused.
  auto next = next_with_dice(game.members, game.sizes, actor);
  if (!next) return std::nullopt;
  TableGame out = game;
  out.turn = *next;
  out.bidder = std::string(actor);
  out.quantity = bid->quantity;
  out.face = bid->face;
  return out;
}

std::optional<TableGame> apply_challenge(const TableStore& rules, const TableGame& game, std::string_view actor) {
  // A quantity below 1 means no bid has been made this round, so there is nothing to challenge.
  if (game.kind != "dice" || game.phase != "play" || game.turn != actor || game.quantity < 1) return std::nullopt;
  // A member cannot see the hands: its trial accepts and the host decides.
  if (rules.own_id != game.host) return game;
  // The count is taken over every hand in rolls.
  const std::int32_t actual = count_face(game.rolls, game.face);
  // The bidder loses when fewer dice show the face than were bid; otherwise the challenger loses.
  // For a bid of 4 of 3 with 4 actually showing, the challenger loses.
  const std::string loser = actual < game.quantity ? game.bidder : std::string(actor);
  auto loser_size = int_map_get(game.sizes, loser);
  if (!loser_size) return std::nullopt;
  IntMap sizes = game.sizes;
  // The loser gives up one die. At 1 die this leaves 0, and players_with_dice then drops that
  // player.
  int_map_set(sizes, loser, *loser_size - 1);
  const IdList left = players_with_dice(sizes);

  TableGame out = game;
  // When only one player still has dice, that player wins. Otherwise the game waits in "reveal"
  // until the host's "roll" starts the next round.
  if (left.size() == 1) {
    out.phase = "done";
    out.winner = left.front();
  } else {
    out.phase = "reveal";
    out.winner.clear();
  }
  out.sizes = std::move(sizes);
  // The hands move to revealed so everyone can see them. Clearing rolls and mine leaves nothing of
  // this round for the next round's dice.
  out.revealed = game.rolls;
  out.rolls.clear();
  out.mine.clear();
  out.turn.clear();
  out.challenger = std::string(actor);
  out.loser = loser;
  out.actual = actual;
  return out;
}

}  // namespace

// Returns a uniform value in 0..n-1 by drawing single bytes from random and throwing away those
// that would bias the result.
std::int32_t random_below(const RandomFill& random, std::int32_t n) {
  // Above 256 no byte could reach the larger values, and 0 has no value at all.
  if (n < 1 || n > 256) broken_invariant("random_below takes 1 to 256");
  // limit is the largest multiple of n not above 256. For n = 6, 256 % 6 = 4 and the limit is 252,
  // so bytes 252–255 are drawn again and each result 0–5 comes from exactly 42 byte values.
  const std::int32_t limit = 256 - (256 % n);
  for (;;) {
    std::uint8_t b = 0;
    random(std::span<std::uint8_t>(&b, 1));
    if (b < limit) return b % n;
  }
}

// All 16 bytes come from one call to the random source.
std::array<std::uint8_t, 16> random_id_bytes(const RandomFill& random) {
  std::array<std::uint8_t, 16> bytes{};
  random(bytes);
  return bytes;
}

// Rolls a fresh hand for every player who still has dice and resets the bid, the challenge and the
// reveal state. It serves both "start" (round 0) and the host's "roll" after a reveal.
std::optional<TableGame> start_dice_round(const TableStore& rules, const TableGame& game) {
  IntMap sizes;
  // In the first round every member gets 5 dice. Later rounds keep the counts left by the last
  // challenge.
  if (game.round == 0) {
    for (const auto& m : game.members) sizes.emplace_back(m, 5);
  } else {
    sizes = game.sizes;
  }

  std::string starter;
  // The host opens the first round. Later, the last loser opens if they still have dice; otherwise
  // the next player with dice after them does.
  if (game.round == 0) {
    starter = game.host;
  } else {
    auto loser_size = int_map_get(sizes, game.loser);
    if (!loser_size) return std::nullopt;
    if (*loser_size > 0) {
      starter = game.loser;
    } else {
      auto next = next_with_dice(game.members, sizes, game.loser);
      if (!next) return std::nullopt;
      starter = *next;
    }
  }

  DiceMap rolls;
  for (const auto& [id, size] : sizes) {
    // Players with 0 dice get no hand and are left out of rolls.
    if (size <= 0) continue;
    DiceHand hand;
    // random_below(6) gives 0–5, so every face is 1–6.
    for (std::int32_t i = 0; i < size; ++i) hand.push_back(random_below(rules.random, 6) + 1);
    rolls.emplace_back(id, std::move(hand));
  }

  TableGame out = game;
  out.phase = "play";
  out.sizes = std::move(sizes);
  // mine is this store's own hand; it is empty when own_id has no dice or is not playing.
  const DiceHand* own = find_id_entry(rolls, rules.own_id);
  out.mine = own ? *own : DiceHand{};
  out.rolls = std::move(rolls);
  out.revealed.clear();
  out.turn = std::move(starter);
  out.bidder.clear();
  out.challenger.clear();
  out.loser.clear();
  // Clearing quantity to 0 lets apply_bid's raise test accept any valid opening bid.
  out.quantity = 0;
  out.face = 0;
  out.actual = 0;
  out.round = game.round + 1;
  return out;
}

// Checks that the command is allowed, then sends it to its action's handler; an unknown action
// gives nullopt.
std::optional<TableGame> apply_table_command(const TableStore& rules, const TableGame& game, std::string_view actor,
                                             std::string_view action, std::string_view value) {
  // Finished or canceled games and non-members are refused, whatever the action.
  if (is_terminal_phase(game.phase) || !contains_id(game.members, actor)) return std::nullopt;
  // Only "move" and "bid" may carry a value. Any other action with a non-empty value is refused.
  if (!value.empty() && action != "move" && action != "bid") return std::nullopt;
  const bool host = actor == game.host;

  if (action == "cancel") {
    if (!host) return std::nullopt;
    return close_table_game(game);
  }
  // Any member may leave, and leaving closes the game for everyone, just as the host's cancel
  // does.
  if (action == "leave") return close_table_game(game);
  if (action == "start") {
    // "start" needs the host, the lobby, and as many acceptances as members.
    if (!host || game.phase != "lobby" || game.accepted.size() != game.members.size()) return std::nullopt;
    if (game.kind == "dice") return start_dice_round(rules, game);
    // An unknown kind cannot start. Board games start with the host to play.
    if (!table_kind_of(game.kind)) return std::nullopt;
    TableGame out = game;
    out.phase = "play";
    out.turn = game.host;
    return out;
  }
  if (action == "join") {
    // Each member can accept once, and only while the game is in the lobby.
    if (game.phase != "lobby" || contains_id(game.accepted, actor)) return std::nullopt;
    TableGame out = game;
    out.accepted.emplace_back(actor);
    return out;
  }
  if (action == "roll") {
    if (!host || game.kind != "dice" || game.phase != "reveal") return std::nullopt;
    return start_dice_round(rules, game);
  }
  if (action == "move") return apply_move(game, actor, value);
  if (action == "bid") return apply_bid(game, actor, value);
  if (action == "challenge") return apply_challenge(rules, game, actor);
  return std::nullopt;
}

// Keeps the identity fields (id, kind, group, host, members, accepted, moves) and clears every
// round, turn and result field, so a canceled game shows no hands or winner.
TableGame close_table_game(const TableGame& game) {
  TableGame out = game;
  out.phase = "canceled";
  out.sizes.clear();
  out.mine.clear();
  out.revealed.clear();
  out.rolls.clear();
  out.turn.clear();
  out.bidder.clear();
  out.challenger.clear();
  out.loser.clear();
  out.winner.clear();
  out.pending.clear();
  out.round = 0;
  out.quantity = 0;
  out.face = 0;
  out.actual = 0;
  return out;
}

}  // namespace sorvane

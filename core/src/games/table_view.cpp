/*
 * Builds the JSON view one table game shows to own_id. table_game_view fills in the shared keys
 * and the can* flags, then adds either the dice keys or the board keys. The bid, move and
 * challenge options are offered only when it is own_id's turn in "play" and nothing is pending.
 * canStart and canJoin follow the same tests apply_table_command applies to "start" and "join".
 */
#include "sorvane/core/games/table_view.h"

#include <algorithm>

namespace sorvane {

namespace {

// For an unknown kind the width and height are 0. Without a board, cells and legal are empty and
// every score is 0.
void add_board_keys(OrderedJson& view, const TableGame& g, std::string_view own_id, const TableKindInfo* info,
                    bool legal_wanted) {
  view["width"] = info ? info->width : 0;
  view["height"] = info ? info->height : 0;
  auto board = board_of_game(g);
  OrderedJson cells = OrderedJson::array();
  if (board)
    for (std::int32_t c : board->cells()) cells.push_back(c);
  view["cells"] = std::move(cells);

  auto seat = std::find(g.members.begin(), g.members.end(), own_id);
  // player is own_id's 1-based seat, or 0 for a non-member. Only seats 1 and 2 get a color.
  const std::int32_t player = seat == g.members.end() ? 0 : static_cast<std::int32_t>(seat - g.members.begin()) + 1;
  view["player"] = player;
  view["color"] = player == 1 ? "blue" : player == 2 ? "cream" : "";

  OrderedJson legal = OrderedJson::array();
  if (board && legal_wanted)
    for (std::int32_t m : legal_table_moves(*board)) legal.push_back(m);
  view["legal"] = std::move(legal);

  // Dots and Boxes counts the claimed boxes only, never the drawn edges.
  const std::size_t first = board && board->kind == TableKind::dots ? 40 : 0;
  OrderedJson scores = OrderedJson::object();
  for (std::size_t i = 0; i < g.members.size(); ++i) {
    std::int32_t count = 0;
    if (board) {
      auto cells_of = board->cells();
      count = static_cast<std::int32_t>(
          std::count(cells_of.begin() + static_cast<std::ptrdiff_t>(first), cells_of.end(),
                     static_cast<std::int32_t>(i + 1)));
    }
    // A member's score counts the cells holding their seat number; for example, the member in seat
    // 2 scores each cell equal to 2.
    scores[g.members[i]] = count;
  }
  view["scores"] = std::move(scores);
  view["moves"] = static_cast<std::int64_t>(g.moves.size());
  // lastMove is null when no move has been made yet.
  view["lastMove"] = g.moves.empty() ? OrderedJson(nullptr) : OrderedJson(g.moves.back());
}

void add_dice_keys(OrderedJson& view, const TableGame& g, std::string_view own_id, bool my_move) {
  std::int64_t total = 0;
  for (const auto& [id, size] : g.sizes) total += size;
  view["round"] = g.round;
  view["sizes"] = int_map_json(g.sizes);
  view["totalDice"] = total;
  view["dice"] = int_list_json(g.mine);
  if (g.quantity >= 1) {
    OrderedJson bid = OrderedJson::object();
    bid["quantity"] = g.quantity;
    bid["face"] = g.face;
    bid["bidder"] = g.bidder;
    view["bid"] = std::move(bid);
  } else {
    view["bid"] = nullptr;
  }
  // The lowest raise over the standing bid: the next face, or one more die of face 1.
  OrderedJson min_bid = nullptr;
  // Examples: with no bid, the minimum is 1 of 1. Over 3 of 4 it is 3 of 5. Over 3 of 6 with 10
  // dice it is 4 of 1. Over 10 of 6 with 10 dice there is none, so canBid is false.
  if (my_move) {
    std::int64_t q = 0, f = 0;
    if (g.quantity == 0) {
      q = 1, f = 1;
    } else if (g.face < 6) {
      q = g.quantity, f = g.face + 1;
    } else if (g.quantity < total) {
      q = std::int64_t{g.quantity} + 1, f = 1;
    }
    if (q > 0) {
      min_bid = OrderedJson::object();
      min_bid["quantity"] = q;
      min_bid["face"] = f;
    }
  }
  view["canBid"] = !min_bid.is_null();
  view["minBid"] = std::move(min_bid);
  // A challenge needs a standing bid, as apply_challenge does.
  view["canChallenge"] = my_move && g.quantity >= 1;
  // Only the host may roll, and only in "reveal", the same test apply_table_command applies to
  // "roll".
  view["canRoll"] = own_id == g.host && g.phase == "reveal";
  view["challenger"] = g.challenger;
  view["loser"] = g.loser;
  view["actual"] = g.actual;
  view["revealed"] = dice_map_json(g.revealed);
}

}  // namespace

OrderedJson table_game_view(const TableGame& g, std::string_view own_id) {
  const TableKindInfo* info = table_kind_info(g.kind);
  const bool terminal = is_terminal_phase(g.phase);
  const bool is_host = own_id == g.host;
  // It is own_id's turn only in "play". A stale turn in any other phase offers nothing.
  const bool my_turn = g.phase == "play" && g.turn == own_id;
  const bool pending = !g.pending.empty();

  OrderedJson view = OrderedJson::object();
  view["id"] = g.id;
  view["kind"] = g.kind;
  view["title"] = std::string(info ? info->title : "");
  view["rules"] = std::string(info ? info->rules : "");
  view["mode"] = g.mode;
  view["group"] = g.group;
  view["phase"] = g.phase;
  view["revision"] = g.revision;
  view["host"] = g.host;
  view["isHost"] = is_host;
  view["members"] = id_list_json(g.members);
  view["accepted"] = id_list_json(g.accepted);
  view["turn"] = g.turn;
  view["myTurn"] = my_turn;
  view["winner"] = g.winner;
  view["iWon"] = !g.winner.empty() && g.winner == own_id;
  view["pending"] = pending;
  view["archived"] = g.archived;
  view["canJoin"] = g.phase == "lobby" && !contains_id(g.accepted, own_id);
  view["canStart"] = g.phase == "lobby" && is_host && g.accepted.size() == g.members.size();
  view["canLeave"] = !terminal;
  view["canCancel"] = is_host && !terminal;
  // A game can be removed only once it is finished or canceled and nothing is pending.
  view["canRemove"] = terminal && !pending;

  if (g.kind == "dice")
    add_dice_keys(view, g, own_id, my_turn && !pending);
  else
    add_board_keys(view, g, own_id, info, my_turn && !pending);
  return view;
}

}  // namespace sorvane

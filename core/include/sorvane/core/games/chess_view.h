#pragma once
// What the front end draws for one chess game: the ChessView object, built
// from a record for the own player. The moves it may click and the actions it
// may send are exactly those the rules would accept now, found by running the
// rules on a copy, so the front end never applies a chess rule itself.
//
// Pure functions of their arguments; callers hold the games store lock.
#include <span>
#include <string_view>
#include <vector>

#include "sorvane/core/games/chess_games.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

// The records that are not tombstones, in list order; the pointers stay valid
// while the list is unchanged.
std::vector<const ChessGame*> active_chess_games(std::span<const ChessGame> games);

// The view object, keys in a fixed order: id, opponent, white, black, color,
// phase, moves, lastMove, board, fen, turn, myTurn, check, legal, actions,
// result, drawOffer, canClaim, repetitions, halfMoves, captured, waiting,
// pending, created. The position is the start position with the stored moves
// replayed up to the first one that is not legal where it stands.
OrderedJson chess_game_view(const ChessGame& game, std::string_view own_id);

}  // namespace sorvane

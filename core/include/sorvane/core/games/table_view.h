#pragma once
// What the interface receives for one table game: the record's shared fields
// as this installation holds them, the board or the dice as this player may
// see them, and the flags telling the front end which actions to offer. Built
// afresh from a validated record and the own id whenever the games state is
// asked for; the front end draws from it alone.
//
// A pure function of its arguments; callers hold the games store lock.
#include <string_view>

#include "sorvane/core/games/table_game.h"

namespace sorvane {

// The view object, keys in a fixed order: the common keys, then the board keys
// (board kinds) or the dice keys (Bluff Dice). The game must have passed
// validate_table_game; any other record still gives a view and never throws.
OrderedJson table_game_view(const TableGame& game, std::string_view own_id);

}  // namespace sorvane

#pragma once
// The rules of the eight table-game commands ("join", "leave", "start",
// "cancel", "roll", "move", "bid", "challenge"), the start of a Bluff Dice
// round, closing a game, and the uniform draws behind dice and game ids.
//
// apply_table_command is the only place where a table game's content
// changes. The host runs it for every command it processes, its own and its
// members'; a member runs it once as a trial on its own copy before sending,
// so that what the host would refuse is refused at once. There is no
// hidden-information protocol: the host rolls every die and keeps every hand.
//
// Pure functions over the records passed in, apart from the bytes drawn from
// the store's random source; of the store the rules read only the own id and
// that source. Callers hold the games store lock.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sorvane/core/games/table_game.h"
#include "sorvane/core/games/table_store.h"
#include "sorvane/core/random.h"

namespace sorvane {

// A uniform whole number 0 <= k < n, drawing one byte per try and drawing
// again while the byte is at or above 256 - (256 mod n). n must be 1 to 256:
// anything else is a broken invariant and ends the process.
std::int32_t random_below(const RandomFill& random, std::int32_t n);

// 16 random bytes at once, for a new game id.
std::array<std::uint8_t, 16> random_id_bytes(const RandomFill& random);

// The changed game, or none when the command is not allowed. The game passed
// in is never modified; `revision`, `processed`, `acknowledgements`, `sent`,
// `pending` and `archived` are copied unchanged (the replication sets them),
// except that "leave" and "cancel" return close_table_game's record.
//   move  value: a cell, column or edge as decimal digits ("0", "7"; never
//         "07", "+7", " 7" or a number beyond the signed 32-bit range)
//   bid   value: quantity and face as such digits joined by one colon ("4:3")
// On a member's copy a "challenge" the rules allow returns the game unchanged
// and draws nothing: only the host sees the hands.
std::optional<TableGame> apply_table_command(const TableStore& rules, const TableGame& game, std::string_view actor,
                                             std::string_view action, std::string_view value);

// The host's roll at the start and after each reveal: fresh hands for every
// player with dice, drawn in seat order, and the round's starter (the host in
// the first round, later the last loser or, when out, the next with dice).
std::optional<TableGame> start_dice_round(const TableStore& rules, const TableGame& game);

// The game closed: phase "canceled" with the round cleared (`sizes`, `mine`,
// `revealed`, `rolls`, `turn`, `bidder`, `challenger`, `loser`, `winner`,
// `pending`, `round`, `quantity`, `face`, `actual`); everything else kept.
TableGame close_table_game(const TableGame& game);

}  // namespace sorvane

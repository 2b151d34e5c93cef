#pragma once
// The rules of Imposter: the host's processing of every command, its own and
// its members', from the sequence checks to the commit. The start draws the
// imposter, the secret word and the clue order; the last ballot decides the
// vote; the caught imposter's guess (typed) or the host's judgement (spoken)
// ends the game.
//
// Runs on the host's record under the games lock; the only outside source is
// the store's random source (or its byte filler).
#include <cstdint>
#include <string_view>

#include "sorvane/core/games/imposter_replication.h"

namespace sorvane {

// The host's handling of one command object from `sender` (the own id for the
// host's own commands). True when a repeated sequence number was answered
// with the state, or the next one was recorded and committed: a member's
// command the rules refuse is still recorded (revision + 1, `processed`), so
// the next state clears its pending. False, with nothing changed, for an
// unreadable `s` or `r`, `s` outside 1..256, a non-member or one failing the
// check, a gap, the host's own refused command, revision 4096 reached, or a
// refused commit.
bool apply_imposter_command(ImposterStore& store, const GameContext& context, const ImposterGame& game,
                            std::string_view sender, const OrderedJson& command);

// The game done with the winner ("imposter" or "crew"), the word and the
// imposter revealed; everything else kept.
ImposterGame finish_imposter_game(const ImposterGame& game, std::string_view winner);

// A uniform draw 0 <= k < n. With a source, the source's value modulo n;
// otherwise eight bytes from `fill` read big-endian, drawn again while at or
// above 2^64 - 1 - ((2^64 - 1) mod n). n below 1 is a broken invariant and
// ends the process.
std::uint64_t random_below_u64(const ImposterRandom& source, std::uint64_t n, const RandomFill& fill = os_random_fill);

}  // namespace sorvane

#pragma once
// Solo play: one match per board kind against the computer opponent Sor, the
// record kept in "solo-games.json", and Sor's choice of move.
//
// The human is player 1 and moves first; Sor is player 2. Everything here is
// pure (text in, text out, no clock, no randomness): the games host reads and
// writes the file and runs `choose_solo_move` outside the games lock, then
// commits the move with `play_solo_move`, whose equality check drops a move
// computed for a match that changed in between. The search is single-threaded
// and allocates nothing beyond board copies on the stack.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/core/games/table_board.h"

namespace sorvane {

inline constexpr std::size_t kMaxSoloFileBytes = 8192;
inline constexpr std::size_t kMaxSoloMatches = 4;
inline constexpr std::int32_t kSoloBudget = 1800;
inline constexpr std::int32_t kSoloHuman = 1;
inline constexpr std::int32_t kSoloComputer = 2;

struct SoloMatch {
  std::string kind;                 // "dots", "gomoku", "four" or "reversi"
  std::string level;                // "friendly" or "thoughtful"
  std::vector<std::int32_t> moves;  // both players' moves from the start, in order

  friend bool operator==(const SoloMatch&, const SoloMatch&) = default;
};

// Never fails: no text, a text over 8192 bytes, anything but a JSON array of
// at most 4 entries gives an empty list; an entry with a bad kind, level or
// move list (wrong type, too long, a move that is not a whole 32-bit number,
// moves that do not replay) is skipped; a later entry of a kind replaces an
// earlier one in its place.
std::vector<SoloMatch> load_solo_matches(std::optional<std::string_view> text);

// The file text: a compact JSON array, keys "kind", "level", "moves".
std::string solo_matches_json(const std::vector<SoloMatch>& matches);

// Replaces the first entry of the match's kind in place, or appends.
void replace_solo_match(std::vector<SoloMatch>& matches, SoloMatch match);

// Plays the move for the player into the stored match of the expected match's
// kind. False, with nothing changed, when that stored match differs from the
// expected one (it changed since the caller read it), when it is not the
// player's turn, or when the rules refuse the move. A stored match that does
// not replay is a broken invariant and ends the process.
bool play_solo_move(std::vector<SoloMatch>& matches, const SoloMatch& expected, std::int32_t move,
                    std::int32_t player);

// The move Sor plays on the board at the level ("friendly" or "thoughtful",
// exact); none on a finished board, on the human's turn, or for another level.
std::optional<std::int32_t> choose_solo_move(const TableBoard& board, std::string_view level);

// The moves the search considers: the legal moves, except in Gomoku, where
// only empty cells touching a stone count (the centre cell 40 on an empty board).
CellList solo_candidates(const TableBoard& board);

// One computer turn's search context: whose view the scores take and how many
// more boards may be expanded (shared by the whole turn).
struct SearchBudget {
  std::int32_t player = kSoloComputer;
  std::int32_t remaining = kSoloBudget;
};

// Minimax score of the board for the budget's player, looking `depth` moves
// ahead; once the budget is spent, boards are scored statically instead.
int solo_search(SearchBudget& budget, const TableBoard& board, int depth);

// Static score of the board for the player.
int solo_evaluate(std::int32_t player, const TableBoard& board);

}  // namespace sorvane

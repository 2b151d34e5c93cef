#pragma once
// The games module of the window's "ext" command: every request of the Games
// tab (the state to draw, the screen flag, the players' actions in chess,
// table and imposter games, the invitations, the removal of finished games
// and the solo matches against Sor), and the host's side of the invitations
// and removals.
//
// Each engine action takes the games lock once for its work and its file
// writes, releases it, delivers the engines' output, fires the change event
// and only then answers; a refused action answers the host's save error when
// one is set, otherwise a sentence of its own. The capability checks of the
// invitations take the games lock themselves and so run before it.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/app/messenger/feature.h"
#include "sorvane/app/messenger/feature_games.h"
#include "sorvane/core/games/game_output.h"

namespace sorvane {

// Each byte as two lower-case hexadecimal digits, in order.
std::string hex_string(std::span<const std::uint8_t> bytes);

// The "at" argument: a JSON integer within the signed 32-bit range; -1 for
// anything else (a fraction, a text, a larger integer, nothing).
std::int32_t arg_cell(const OrderedJson& args, std::string_view key);
// True only for the JSON value true.
bool arg_flag(const OrderedJson& args, std::string_view key);

// The member list of a group invitation: the own id, then the requested ids
// without the own id (order and other repeats kept).
std::vector<std::string> invitation_members(std::string_view own_id, const std::vector<std::string>& requested);

struct TableInvitation {
  std::string kind;
  std::string group;                 // without "g:"; empty for a game outside groups
  std::vector<std::string> members;  // the own id first
  std::string mode;
  std::set<std::string> tagged;  // the members whose cards announce the board kinds
};

struct ImposterInvitation {
  std::string group;
  std::vector<std::string> members;
  std::string category;
  std::string mode;
};

// A new game's id (none when refused) and what is to be delivered.
struct GameInviteOutcome {
  std::optional<std::string> id;
  GameOutputList output;
};

struct GameRemoveOutcome {
  bool removed = false;
  GameOutputList output;
};

// Each takes the games lock for the whole call; the caller holds no lock.
GameInviteOutcome invite_table_game(Messenger& m, const TableInvitation& request);
GameInviteOutcome invite_imposter_game(Messenger& m, const ImposterInvitation& request);
// A finished game replaced by its archived record.
bool remove_chess_game(Messenger& m, std::string_view id);
GameRemoveOutcome remove_table_game(Messenger& m, std::string_view id);
GameRemoveOutcome remove_imposter_game(Messenger& m, std::string_view id);

// Writes "solo-games.json" when the solo list's text differs from what was
// last written. A failed write brings the list back to that text and sets
// the host error; a success clears it. The games lock held.
bool persist_solo_matches(Messenger& m, GamesState& state);

// Sor's turn in the solo match of the kind: the move is chosen without the
// games lock and played only if the match is still the one it was chosen for.
// `while_choosing` runs between the choice and the play (tests change the
// match there).
bool solo_bot_move(Messenger& m, std::string_view kind, const std::function<void()>& while_choosing = {});

// One action of the games module.
Task<ExtAnswer> games_ext(Messenger& m, std::string action, OrderedJson args);

}  // namespace sorvane

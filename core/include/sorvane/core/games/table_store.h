#pragma once
// The table games of one installation as the games store holds them, and the
// one way any of them changes: commit_table_game, which keeps the store's
// limits, rewrites the store's text (what the games host saves as
// "table-games.json") and announces stage changes as game lines in the chat.
// Also loading the store from that text, and the context every replication
// call gets from the games host (output list, member check, names).
//
// Nothing here writes a file or locks: the games host writes the text when it
// changed, restores the store with load_table_games when that write fails,
// and holds the games lock around every call.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/core/games/game_output.h"
#include "sorvane/core/games/table_game.h"
#include "sorvane/core/random.h"

namespace sorvane {

inline constexpr std::size_t kTableOpenGamesMax = 32;      // games not archived
inline constexpr std::size_t kTableArchivedGamesMax = 64;  // archived games kept
inline constexpr std::size_t kTableLoadedElementsMax = 96;  // array elements looked at on loading
inline constexpr std::size_t kTableFileBytesMax = 1024 * 1024;
inline constexpr std::string_view kTableSaveError = "Could not save game. Free storage and try again.";

// The table part of the games store.
struct TableStore {
  std::string own_id;                // decides who hosts and whose dice are `mine`
  std::vector<TableGame> games;      // open games by last change (oldest first), then archived ones likewise
  std::string text = "[]";           // table_list_json of the games, as last loaded or committed
  std::optional<std::string> error;  // the last refused commit; none once a commit succeeds
  RandomFill random = os_random_fill;  // the bytes behind dice
};

// The display name of a player: the own profile name (or "You"), a known
// peer's name, otherwise "Friend". Supplied by the games host.
using DisplayName = std::function<std::string(std::string_view player)>;

// What the games host passes into every table replication call. The call
// appends its messages, chat lines and notifications to `output`.
struct GameContext {
  GameOutputList output;
  MemberCheck check;  // holds for the own id itself while it is in the group
  DisplayName name;
  // Set by receive_table_message once it has read the body as a JSON object
  // (true: its "a" is the string "seen") or failed to (false); none when the
  // message was refused before its body was read. The host, which defers the
  // write of an acknowledgement, needs no second reading of the body.
  std::optional<bool> read_seen;
};

// The store read from the text of "table-games.json" (none when missing or
// unreadable). Never fails: a text over 1 MiB, anything but a JSON array, or
// an element among the first 96 that is not an object gives an empty store;
// invalid records, repeated ids (the first stays) and elements past the 96th
// are left out; then the last 32 open and the last 64 archived games remain.
TableStore load_table_games(std::string_view own_id, std::optional<std::string_view> text);

// Stores one changed game in place of the game with its id, at the end of its
// part of the list; the oldest archived games beyond 64 drop out. Refused
// (false; games and text unchanged, error kTableSaveError) when 33 open games
// or a text over 1 MiB would result. Stored: error cleared, and the lines of
// every stage the change reached appended to the context's output.
bool commit_table_game(TableStore& store, TableGame game, GameContext& context);

// Appends the chat line of one stage of the game: key
// "game:{kind}:{id}:{stage}", in the group's chat ("g:" + group) or else the
// chat with the first member who is not the own id, text "{title} · {text}".
void push_game_line(GameOutputList& lines, const TableGame& game, std::string_view own_id, std::string_view stage,
                    std::string_view text);

// The compact JSON array of table_game_json of every game, in order; "[]" when empty.
std::string table_list_json(const std::vector<TableGame>& games);

// Whether some unfinished game has this kind and group and exactly this set of
// members, in any order.
bool find_open_table_game(const std::vector<TableGame>& games, std::string_view kind, std::string_view group,
                          const IdList& members);

// A copy of the game with this id, or none.
std::optional<TableGame> find_table_game(const std::vector<TableGame>& games, std::string_view id);

// Field by field, with `sizes`, `processed` and `acknowledgements` compared by
// same_int_map and `revealed`, `rolls` by same_dice_map (entry order aside).
bool table_games_equal(const TableGame& a, const TableGame& b);

}  // namespace sorvane

#pragma once
// Chess between two installations. Each keeps its own copy of a game and
// sends the other one numbered command per step; this is the exchange that
// keeps the copies equal: the user's own commands and invitations, commands
// arriving from the opponent (applied once, in order, acknowledged),
// resending what is still unacknowledged, and the commit of every change
// (saving "games.json", the game lines of the chat, the notifications).
//
// Nothing here sends, writes, locks, notifies or reads a clock: every call
// answers GameOutput items for the host to deliver and reaches the outside
// only through the ChessHost hooks. The host calls it with the games store
// locked and delivers the output after releasing the lock.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/core/games/chess_games.h"
#include "sorvane/core/games/game_output.h"
#include "sorvane/core/random.h"

namespace sorvane {

inline constexpr std::size_t kChessMaxOpenGames = 64;           // records not archived
inline constexpr std::size_t kChessBodyLimit = 512;             // bytes of a received body
inline constexpr std::size_t kChessFileLimit = 1024 * 1024;     // bytes of "games.json"
inline constexpr std::string_view kChessSaveError = "Could not save chess game. Please free storage and try again.";

// The chess games of this installation, as the games store holds them.
struct ChessStore {
  std::string own_id;                // 16 lower-case hex characters
  std::vector<ChessGame> games;      // in file order
  std::optional<std::string> error;  // the last save's failure; none once a save succeeds
};

// Whether chess commands may be exchanged with this player.
using ChessPeerCheck = std::function<bool(std::string_view player)>;

// The hooks of every chess call.
struct ChessHost {
  ChessPeerCheck peer_check;                                   // an accepted, unblocked contact with a key
  std::function<std::string(std::string_view player)> display_name;  // the name game lines show
  GameSaver save;                                              // the whole text of "games.json"
  std::function<std::int64_t()> now;                           // milliseconds since the Unix epoch
  RandomFill random = os_random_fill;                          // the bytes of new game ids
};

struct ChessActionResult {
  bool accepted = false;
  GameOutputList output;
};

struct ChessInviteResult {
  std::optional<std::string> id;  // the new game's id; none when refused
  GameOutputList output;
};

// The user's own command in a game: "move" with its UCI text, or any other
// action word with an empty move text. Refused (false, no output) when the
// game is unknown, the opponent fails the peer check, 8 commands are pending
// or `sent` is 8,192, a "move" is already unacknowledged, the game has a
// result, the rules refuse it, or the save fails. Accepted: the commit's chat
// lines, then every pending command of every game.
ChessActionResult chess_local_action(ChessStore& store, std::string_view game_id, std::string_view action,
                                     std::string_view move, const ChessHost& host);

// Invites the peer to a new game with this installation as White. Refused
// when the peer id is malformed or the own id, the peer fails the check, 64
// games are held (tombstones aside), an invitation either way or an
// unfinished game with the peer is open, or the save fails.
ChessInviteResult invite_chess(ChessStore& store, std::string_view peer, const ChessHost& host);

// A "chess" message body from the verified sender. Anything that fails a
// check ends the handling with no output and nothing changed.
GameOutputList receive_chess_message(ChessStore& store, std::string_view sender, std::string_view body,
                                     const ChessHost& host);

// One message per pending command of every game whose opponent passes the
// check, in list order. Nothing leaves the pending lists here.
GameOutputList chess_outbox(const ChessStore& store, const ChessPeerCheck& peer_check);

// Stores one changed record in place of the record with its id (moving it to
// the end of the list) and saves; appends the save's chat lines.
bool commit_chess_games(ChessStore& store, ChessGame changed, const ChessHost& host, GameOutputList& output);

// Orders and saves a whole new list. On success the store holds it, its error
// clears and the chat lines of what changed are appended; otherwise the store
// keeps its list and its error reads kChessSaveError.
bool save_chess_games(ChessStore& store, std::vector<ChessGame> games, const ChessHost& host,
                      GameOutputList& output);

// Appends the chat line "Chess · {line}" for one stage of the game, in the chat
// with its opponent.
void chess_chat_line(GameOutputList& lines, const ChessGame& game, std::string_view own_id, std::string_view stage,
                     std::string_view line);

// The opponent of the own player in a game.
const std::string& chess_opponent(const ChessGame& game, std::string_view own_id);

}  // namespace sorvane

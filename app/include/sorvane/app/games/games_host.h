#pragma once
// The games host: the holder of the games (GamesHost), the hooks it gives the
// engines, the delivery of what the engines produce (mesh messages, game
// lines in chats, desktop notifications) and the sweep that resends what the
// engines still wait for.
//
// Every operation takes the games lock for its in-memory work and its file
// writes, releases it, and only then delivers: no lock is held while a
// message is sealed and sent. While the games lock is held, the engines'
// hooks take the store lock (feature before store, guarded.h); nothing here
// takes the games lock while holding the store or live lock.
#include <optional>
#include <string>
#include <utility>

#include "sorvane/app/games/game_files.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/core/games/game_output.h"
#include "sorvane/core/games/table_replication.h"

namespace sorvane {

// The host's error after a failed save of the table or solo games.
inline constexpr std::string_view kGameSaveError = "Could not save game. Free storage and try again.";

// Runs `work` on the games state with the stores loaded and the games lock
// held, and answers its result once the lock is released. The one way to
// the games from a coroutine: the lock cannot outlive the call, so it never
// crosses a co_await.
template <class Work>
auto with_games(Messenger& m, Work&& work) {
  auto games = lock_games(m);
  return std::forward<Work>(work)(*games);
}

// The hooks of the chess calls: the peer check, the names of game lines,
// the saver of "games.json" and the wall clock.
ChessHost chess_host(Messenger& m, const GameStores& stores);

// The context of the table and imposter calls: an empty output list, the
// member check and the names of game lines. Each group row, peer row and
// name is read from the store once per context, so a context serves one call
// (or one step of the sweep) and is then dropped.
GameContext game_context(Messenger& m);
// The same, starting from rows already read for the message at hand (the
// sender's standing under its id, the group under its conversation id).
GameContext game_context(Messenger& m, std::string_view sender, const GameMessageRows& rows);

// Writes "table-games.json" when the table store's text differs from what
// was last written. When that write fails the table store goes back to the
// last written text, the host error is set and `output` (the table call's
// own) is cleared; a success clears the host error. The games lock held.
bool persist_table_games(Messenger& m, GamesState& state, GameOutputList& output);

// Puts one game line into its chat: a key beginning "game:" in a chat that has
// a row; the line with that key there (a system line of ours) gets the new
// text, or it is added. True when a row was added or changed. The store lock held.
bool post_game_line(Db& db, std::string_view own_id, const GameChatLine& line, std::int64_t now);

// Turns engine output into effects, in order: messages sealed and sent one
// after the other, game lines posted, notifications shown unless the games
// screen is open in the focused window or notifications are off. Fires the
// change event once when a line changed or a notification was handled.
// The caller holds no lock.
Task<void> deliver_game_outbox(Messenger& m, GameOutputList output);

// Asks every engine for what it still waits on (pending chess commands, table
// and imposter states and commands) and delivers it to the peer given, or to
// every reachable peer; messages for anyone else wait for the next sweep.
Task<void> games_sweep(Messenger& m, std::optional<std::string> peer);

// One game message of a peer: "chess" outside groups, "imposter" inside one,
// "table" either way; anything else is dropped.
Task<void> receive_game_message(Messenger& m, std::string kind, std::string sender, std::string group,
                                std::string body, GameMessageRows rows = {});

class GamesHost : public GamesFeature {
 public:
  void load(Messenger& m, GamesState& state) override;
  Task<void> receive(Messenger& m, std::string kind, std::string sender, std::string group, std::string body,
                     GameMessageRows rows) override;
  Task<void> sweep(Messenger& m, std::optional<std::string> peer) override;
  Task<ExtAnswer> action(Messenger& m, std::string name, OrderedJson args) override;
  OrderedJson snapshot(Messenger& m, const PeerMap& stored) override;
};

}  // namespace sorvane

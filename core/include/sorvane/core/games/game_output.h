#pragma once
// What a game engine hands the games host instead of acting itself. The
// engines (chess, table games, Imposter) never send, write, lock or notify:
// each call answers, or appends to a list it is given, GameOutput items, and
// stores its games by passing the whole text of its file to a GameSaver. The
// host turns the items into sealed messages, chat lines and desktop
// notifications once it has released the games lock, and binds each saver to
// its file's write-then-rename writer.
//
// Plain values; any thread may build or read them.
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sorvane {

// The message kinds the games send; each names its engine's receiver.
enum class GameKind { chess, table, imposter };

// "chess", "table", "imposter".
std::string_view game_kind_text(GameKind kind);

// A command or state for one peer, sealed and sent by the host. An empty
// group sends it without a group.
struct GameMessage {
  std::string peer;   // player id
  std::string group;  // 16-character group id, or empty
  std::string body;   // the engine's JSON text
  GameKind kind = GameKind::chess;

  bool operator==(const GameMessage&) const = default;
};

// A desktop notification about something the peer did.
struct GameNotification {
  std::string peer;
  std::string text;

  bool operator==(const GameNotification&) const = default;
};

// One event of one game, posted into a chat. The key ("game:" + kind + ":" +
// game id + ":" + stage) names the event: posting it again replaces the text
// of the earlier line.
struct GameChatLine {
  std::string key;
  std::string conversation;  // a peer id, or "g:" + group id
  std::string text;

  bool operator==(const GameChatLine&) const = default;
};

using GameOutput = std::variant<GameMessage, GameNotification, GameChatLine>;
using GameOutputList = std::vector<GameOutput>;

// Writes the complete bytes of one game file; true when they are now its
// content. The engine that calls it decides what a false answer means.
using GameSaver = std::function<bool(std::string_view bytes)>;

// The key of a game chat line: "game:{kind}:{game id}:{stage}".
std::string game_line_key(std::string_view kind, std::string_view game_id, std::string_view stage);

}  // namespace sorvane

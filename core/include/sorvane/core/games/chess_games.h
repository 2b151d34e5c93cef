#pragma once
// Chess games between the user of this installation and one peer: the game
// record each installation keeps (ChessGame), the command one player sends
// for each step (ChessCommand), their JSON forms on the wire and in
// "games.json", and the rules deciding which command a record accepts and
// what the game's result is.
//
// Pure functions over values: no lock, no I/O, no clock (a record's `created`
// comes from the caller). Readers take any JSON value and never throw.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/core/json_read.h"

namespace sorvane {

inline constexpr std::int32_t kChessMaxSequence = 8192;  // sequence numbers, `sent` and `received`
inline constexpr std::int32_t kChessMaxPly = 1024;       // moves in a game
inline constexpr std::size_t kChessMaxPending = 8;       // unacknowledged own commands
inline constexpr std::size_t kChessMaxTombstones = 64;   // archived records kept in the file

enum class ChessPhase { offer, play, declined, canceled, archived };

// "offer", "play", "declined", "canceled", "archived".
std::string_view chess_phase_text(ChessPhase phase);
std::optional<ChessPhase> parse_chess_phase(std::string_view text);

enum class ChessAction { invite, accept, decline, cancel, resign, draw, drawyes, drawno, claim, move, ack };

// The action's word on the wire ("invite", ..., "ack").
std::string_view chess_action_word(ChessAction action);
// The action of a word compared exactly (lower case); none for anything else.
std::optional<ChessAction> parse_chess_action(std::string_view word);

// One step of one player; also the entries of a record's pending list.
struct ChessCommand {
  std::int32_t seq = 0;  // `s`: 1..8192, the sender's own count
  ChessAction action = ChessAction::ack;  // `a`
  std::int32_t ply = 0;  // `p`: the sender's ply when it made the command
  std::string move;      // `m`: the UCI text for "move", empty otherwise

  bool operator==(const ChessCommand&) const = default;
};

// One game on this installation. White is always the inviter.
struct ChessGame {
  std::string id;     // 32 lower-case hex characters
  std::string white;  // player ids: 16 lower-case hex characters each, different
  std::string black;
  ChessPhase phase = ChessPhase::offer;
  std::vector<std::string> moves;     // UCI texts, at most 1,024, all legal in turn
  std::vector<std::string> resigned;  // `white` and/or `black`, each at most once
  std::string draw_by;                // the player whose draw offer is open, or empty
  std::int32_t draw_ply = -1;         // ply of the last draw offer; -1 before any
  bool agreed_draw = false;
  bool claimed_draw = false;
  std::int32_t received = 0;  // the opponent's highest applied sequence number
  std::int32_t sent = 0;      // this installation's last sequence number
  std::vector<ChessCommand> pending;  // own commands awaiting acknowledgement
  std::int64_t created = 0;           // milliseconds since the Unix epoch

  bool operator==(const ChessGame&) const = default;
};

// ------------------------------------------------------------ wire and file

ChessCommand chess_command_new(std::int32_t seq, ChessAction action, std::int32_t ply, std::string move);
// {"v":1,"g":game id,"s":..,"a":..,"p":..,"m":..} in this key order.
OrderedJson chess_command_json(const ChessCommand& command, std::string_view game_id);
// The compact text of chess_command_json: the body of a "chess" message.
std::string chess_command_body(const ChessCommand& command, std::string_view game_id);
// A valid command, or none. Keys s, p, a, m and v must all be there (other
// keys and their order do not matter; `g` is not read here).
std::optional<ChessCommand> parse_chess_command(const OrderedJson& value);

// The record's object, keys in the order of the fields above (`drawBy`,
// `drawPly`, `agreedDraw`, `claimedDraw` in camel case), pending commands in
// their wire form with the game's id.
OrderedJson chess_game_json(const ChessGame& game);
// A record read back from "games.json", or none when any rule is broken;
// nothing is repaired except that a player named twice in `resigned` is kept
// once. The own id must be one of the two players.
std::optional<ChessGame> read_chess_game(const OrderedJson& value, std::string_view own_id);

// The stored order: every record not archived, in list order, then the
// archived ones newest `created` first (equal times keep list order), at most
// 64 of them.
std::vector<ChessGame> order_chess_games(std::vector<ChessGame> games);
// The compact JSON array of the records as given: the text of "games.json".
std::string chess_games_text(std::span<const ChessGame> games);

// ------------------------------------------------------------------- rules

// The record after the actor's command, or none when the rules refuse it. A
// command may be accepted without any change (the result equals the input).
// "invite" and "ack" are always refused: the exchange handles them. Sequence
// numbers, `received`, `sent` and `pending` are left alone.
std::optional<ChessGame> apply_chess_command(const ChessGame& game, std::string_view actor,
                                             const ChessCommand& command);

// The game's result, or none while it goes on: the board's result while in
// "play", then resignations, agreed and claimed draws, and in "play" the game
// length and command limits.
std::optional<std::string_view> chess_result_text(const ChessGame& game);

// The first record with the id, or nullptr.
const ChessGame* find_chess_game(std::span<const ChessGame> games, std::string_view id);

}  // namespace sorvane

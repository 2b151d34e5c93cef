// The chess exchange: own commands, invitations, received commands, the
// outbox and the commit of every change.
#include "sorvane/core/games/chess_exchange.h"

#include <algorithm>
#include <array>
#include <utility>

#include "sorvane/core/bytes.h"
#include "sorvane/core/games/chess.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

namespace {

// Pushed as a notification only when a received invitation stays open, not when a crossing offer
// stores it already canceled.
constexpr std::string_view kInvitationNotice = "Chess invitation · open Games to respond";

// The number of half-moves recorded; local commands carry it as their ply so the rules can tell
// which position they were made on.
std::int32_t ply_of(const ChessGame& g) { return static_cast<std::int32_t>(g.moves.size()); }

// In play with no result text yet; both invitation paths use it to refuse a second live game
// against the same opponent.
bool unfinished(const ChessGame& g) { return g.phase == ChessPhase::play && !chess_result_text(g); }

// Counts every record that is not archived (offers, games in play, declined and canceled ones)
// against kChessMaxOpenGames.
std::size_t held_games(const std::vector<ChessGame>& games) {
  return static_cast<std::size_t>(
      std::count_if(games.begin(), games.end(), [](const ChessGame& g) { return g.phase != ChessPhase::archived; }));
}

// Only one unacknowledged move is allowed at a time, so chess_local_action refuses another move
// while this is true.
bool move_pending(const ChessGame& g) {
  return std::any_of(g.pending.begin(), g.pending.end(),
                     [](const ChessCommand& c) { return c.action == ChessAction::move; });
}

// A command the opponent's reader takes: a UCI text for "move", nothing for
// any other action. Anything else would be refused there and never acknowledged.
bool readable_move_text(ChessAction action, std::string_view move) {
  return action == ChessAction::move ? parse_uci_move(move).has_value() : move.empty();
}

// Every chess message carries the JSON command stamped with the game id as its body and leaves the
// second field empty.
void push_command(GameOutputList& out, std::string_view peer, const ChessCommand& command,
                  std::string_view game_id) {
  out.push_back(GameMessage{std::string(peer), "", chess_command_body(command, game_id), GameKind::chess});
}

// An ack carries the seq it answers, ply 0 and an empty move text, which parse_chess_command
// requires for any non-move action.
void push_ack(GameOutputList& out, std::string_view peer, std::int32_t seq, std::string_view game_id) {
  push_command(out, peer, chess_command_new(seq, ChessAction::ack, 0, ""), game_id);
}

void append(GameOutputList& out, GameOutputList more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Falls back to "Friend" when the host gives no display_name callback.
std::string display_name(const ChessHost& host, std::string_view player) {
  return host.display_name ? host.display_name(player) : std::string("Friend");
}

// Order-blind set comparison: each name in either list must appear in the other.
bool same_resigned_set(const ChessGame& a, const ChessGame& b) {
  auto in = [](const ChessGame& g, const std::string& who) {
    return std::find(g.resigned.begin(), g.resigned.end(), who) != g.resigned.end();
  };
  return std::all_of(a.resigned.begin(), a.resigned.end(), [&](const std::string& w) { return in(b, w); }) &&
         std::all_of(b.resigned.begin(), b.resigned.end(), [&](const std::string& w) { return in(a, w); });
}

// Compared with kChessMaxSequence to catch the save at which a game first reaches the
// command-limit draw.
std::int32_t busiest_count(const ChessGame& g) { return std::max(g.sent, g.received); }

// "White wins ..." and "Black wins ..." name the winner as this installation
// knows them; every other result reads as it is.
std::string named_result(std::string_view text, const ChessGame& game, const ChessHost& host) {
  for (auto [prefix, player] : {std::pair{std::string_view("White wins"), &game.white},
                                std::pair{std::string_view("Black wins"), &game.black}}) {
    if (text.starts_with(prefix)) {
      return display_name(host, *player) + " won" + std::string(text.substr(prefix.size()));
    }
  }
  return std::string(text);
}

// The chat lines one record gives when a save replaces `old` (none when new).
void lines_of_change(GameOutputList& out, const ChessGame& g, const ChessGame* old, const ChessHost& host,
                     std::string_view own_id) {
  // Archived records and records equal to their old copy give no lines at all.
  if (g.phase == ChessPhase::archived || (old != nullptr && *old == g)) return;
  const bool phase_changed = old == nullptr || old->phase != g.phase;
  if (old == nullptr && g.phase == ChessPhase::offer) {
    chess_chat_line(out, g, own_id, "invite",
                    display_name(host, g.white) + " invited " + display_name(host, g.black) + " to play");
  }
  if (g.phase == ChessPhase::play && phase_changed) {
    chess_chat_line(out, g, own_id, "start",
                    "Game started · " + display_name(host, g.white) + " vs " + display_name(host, g.black));
  }
  if (g.phase == ChessPhase::declined && phase_changed) {
    chess_chat_line(out, g, own_id, "close", display_name(host, g.black) + " declined the invitation · game closed");
  }
  // Needs an old copy, so a record first stored as canceled, such as the losing side of crossing
  // invitations, gives no line.
  if (g.phase == ChessPhase::canceled && old != nullptr && phase_changed) {
    chess_chat_line(out, g, own_id, "close", "Invitation canceled · game closed");
  }
  // The result is looked up only when something chess_result_text reads has changed, including the
  // save at which the command count first reaches the limit.
  const bool look = old == nullptr || old->moves != g.moves || !same_resigned_set(*old, g) ||
                    old->agreed_draw != g.agreed_draw || old->claimed_draw != g.claimed_draw || phase_changed ||
                    (busiest_count(*old) < kChessMaxSequence && busiest_count(g) >= kChessMaxSequence);
  if (!look) return;
  auto result = chess_result_text(g);
  if (!result) return;
  // A result already shown under the old copy is not repeated.
  if (old != nullptr) {
    auto before = chess_result_text(*old);
    if (before && *before == *result) return;
  }
  chess_chat_line(out, g, own_id, "result", named_result(*result, g, host) + " · game ended");
}

std::string notice_of(const ChessCommand& command, bool had_result, const ChessGame& after) {
  switch (command.action) {
    case ChessAction::move: {
      auto result = chess_result_text(after);
      // The result is named only when this move produced it; otherwise the notice is "your
      // opponent moved".
      return "Chess · " + (result && !had_result ? std::string(*result) : std::string("your opponent moved"));
    }
    case ChessAction::accept:
      return "Chess invitation accepted";
    case ChessAction::decline:
      return "Chess invitation declined";
    case ChessAction::cancel:
      return "Chess invitation canceled";
    default:
      return "Chess · game updated";
  }
}

// A command for a game this installation holds, from its opponent.
GameOutputList receive_for_game(ChessStore& store, ChessGame game, std::string_view sender,
                                const ChessCommand& command, const ChessHost& host) {
  GameOutputList out;
  // An ack drops the pending command with that seq and is never acknowledged itself; an ack for a
  // seq no longer pending saves nothing.
  if (command.action == ChessAction::ack) {
    auto acked = [&](const ChessCommand& c) { return c.seq == command.seq; };
    if (std::none_of(game.pending.begin(), game.pending.end(), acked)) return {};
    std::erase_if(game.pending, acked);
    commit_chess_games(store, std::move(game), host, out);
    return out;
  }
  // An already-applied seq is acknowledged again, since the earlier ack may have been lost, and
  // nothing else changes.
  if (command.seq <= game.received) {
    push_ack(out, sender, command.seq, game.id);
    return out;
  }
  // A gap gets no ack and no change; chess_outbox sends every pending command, so the missing one
  // can still arrive and be taken in order.
  if (command.seq > game.received + 1) return {};

  // Copied because the record is moved into the commit before the ack needs its id.
  const std::string id = game.id;
  if (game.phase == ChessPhase::archived) {
    // A removed game applies nothing, but takes the next number and
    // acknowledges it: a command that crossed the game's end would otherwise
    // stay pending at its sender for good.
    game.received = command.seq;
    if (!commit_chess_games(store, std::move(game), host, out)) return {};
    push_ack(out, sender, command.seq, id);
    return out;
  }

  const bool had_result = chess_result_text(game).has_value();
  auto next = apply_chess_command(game, sender, command);
  // A refused command advances nothing and is not acknowledged, so it stays pending at its sender.
  if (!next) return {};
  next->received = command.seq;
  std::string notice = notice_of(command, had_result, *next);
  // On a failed save nothing is returned, not even the ack, so the sender sends again later.
  if (!commit_chess_games(store, std::move(*next), host, out)) return {};
  out.push_back(GameNotification{std::string(sender), std::move(notice)});
  push_ack(out, sender, command.seq, id);
  return out;
}

// An invitation to a game this installation does not hold.
GameOutputList receive_invitation(ChessStore& store, std::string_view sender, std::string_view game_id,
                                  const ChessCommand& command, const ChessHost& host) {
  // Only a first command (seq 1, ply 0, action invite) can open a new game.
  if (command.action != ChessAction::invite || command.seq != 1 || command.ply != 0) return {};
  if (!is_lower_hex(sender, 16) || sender == store.own_id) return {};
  if (held_games(store.games) >= kChessMaxOpenGames) return {};
  for (const ChessGame& g : store.games) {
    // Refused when this sender already has an open offer here, or when an unfinished game with
    // them exists.
    if (g.phase == ChessPhase::offer && g.white == sender) return {};
    if (chess_opponent(g, store.own_id) == sender && unfinished(g)) return {};
  }

  std::vector<ChessGame> games = store.games;
  // Our own open offer to this sender means both sides invited each other at once.
  auto crossing = std::find_if(games.begin(), games.end(), [&](const ChessGame& g) {
    return g.phase == ChessPhase::offer && g.white == store.own_id && g.black == sender;
  });

  ChessGame invited;
  invited.id = std::string(game_id);
  invited.white = std::string(sender);
  invited.black = store.own_id;
  invited.phase = ChessPhase::offer;
  invited.received = 1;
  invited.sent = 0;
  invited.created = host.now ? host.now() : 0;

  // Both installations keep the invitation with the smaller id.
  std::optional<ChessCommand> cancel;
  // For example, with our id starting "0a" and theirs "3f", ours is kept and theirs is stored
  // canceled. It is still stored so its number 1 is recorded and later commands for it are
  // acknowledged.
  if (crossing != games.end()) {
    if (crossing->id <= invited.id) {
      invited.phase = ChessPhase::canceled;
    } else {
      // When our losing offer cannot take one more command, the whole invitation is dropped
      // without an ack.
      if (crossing->pending.size() >= kChessMaxPending || crossing->sent >= kChessMaxSequence) return {};
      cancel = chess_command_new(crossing->sent + 1, ChessAction::cancel, 0, "");
      crossing->pending.push_back(*cancel);
      crossing->sent = cancel->seq;
      crossing->phase = ChessPhase::canceled;
    }
  }
  // Read before push_back, which may reallocate the vector and invalidate the crossing iterator.
  const std::string canceled_id = crossing != games.end() ? crossing->id : std::string();
  const bool open = invited.phase == ChessPhase::offer;
  games.push_back(std::move(invited));

  GameOutputList out;
  // The whole list is saved because two records may change together.
  if (!save_chess_games(store, std::move(games), host, out)) return {};
  if (cancel) push_command(out, sender, *cancel, canceled_id);
  if (open) out.push_back(GameNotification{std::string(sender), std::string(kInvitationNotice)});
  // Acknowledged even when stored canceled, so the inviter's pending invite is cleared.
  push_ack(out, sender, 1, game_id);
  return out;
}

}  // namespace

// Any own_id other than white gives white.
const std::string& chess_opponent(const ChessGame& game, std::string_view own_id) {
  return own_id == game.white ? game.black : game.white;
}

ChessActionResult chess_local_action(ChessStore& store, std::string_view game_id, std::string_view action,
                                     std::string_view move, const ChessHost& host) {
  ChessActionResult result;
  const ChessGame* game = find_chess_game(store.games, game_id);
  if (game == nullptr) return result;
  // A missing peer_check callback refuses every local action.
  if (!host.peer_check || !host.peer_check(chess_opponent(*game, store.own_id))) return result;
  if (game->pending.size() >= kChessMaxPending || game->sent >= kChessMaxSequence) return result;
  auto word = parse_chess_action(action);
  if (!word || !readable_move_text(*word, move)) return result;
  if (*word == ChessAction::move && move_pending(*game)) return result;
  // Once a result exists, no further local command is taken.
  if (chess_result_text(*game)) return result;

  // The next sequence number, stamped with the current ply.
  ChessCommand command = chess_command_new(game->sent + 1, *word, ply_of(*game), std::string(move));
  auto next = apply_chess_command(*game, store.own_id, command);
  if (!next) return result;
  // sent and pending are updated after apply_chess_command, so the rules see the record as it was
  // before.
  next->sent = command.seq;
  next->pending.push_back(std::move(command));
  if (!commit_chess_games(store, std::move(*next), host, result.output)) return result;
  // The outbox holds every pending command of every game with a reachable opponent, not just this
  // one.
  append(result.output, chess_outbox(store, host.peer_check));
  result.accepted = true;
  return result;
}

ChessInviteResult invite_chess(ChessStore& store, std::string_view peer, const ChessHost& host) {
  ChessInviteResult result;
  if (!is_lower_hex(peer, 16) || peer == store.own_id) return result;
  if (!host.peer_check || !host.peer_check(peer)) return result;
  if (held_games(store.games) >= kChessMaxOpenGames) return result;
  for (const ChessGame& g : store.games) {
    if (chess_opponent(g, store.own_id) != peer) continue;
    if (g.phase == ChessPhase::offer || unfinished(g)) return result;
  }

  // The game id is 16 random bytes in hex form.
  std::array<std::uint8_t, 16> bytes{};
  host.random(bytes);
  std::string id = to_hex(bytes);
  // A drawn id already held would replace that game's record.
  if (find_chess_game(store.games, id) != nullptr) return result;

  ChessGame game;
  game.id = id;
  game.white = store.own_id;
  game.black = std::string(peer);
  game.phase = ChessPhase::offer;
  // The invite is command 1 and stays pending until its ack arrives.
  game.sent = 1;
  game.received = 0;
  game.pending.push_back(chess_command_new(1, ChessAction::invite, 0, ""));
  game.created = host.now ? host.now() : 0;
  if (!commit_chess_games(store, std::move(game), host, result.output)) return result;
  append(result.output, chess_outbox(store, host.peer_check));
  result.id = std::move(id);
  return result;
}

GameOutputList receive_chess_message(ChessStore& store, std::string_view sender, std::string_view body,
                                     const ChessHost& host) {
  // Cheap checks (size, peer) run before JSON parsing; the game id must be 32 lowercase hex
  // characters.
  if (body.size() > kChessBodyLimit) return {};
  if (!host.peer_check || !host.peer_check(sender)) return {};
  auto object = parse_json_object(body);
  if (!object) return {};
  auto g = object->find("g");
  if (g == object->end() || !g->is_string()) return {};
  const std::string game_id = g->get<std::string>();
  if (!is_lower_hex(game_id, 32)) return {};
  auto command = parse_chess_command(*object);
  if (!command) return {};

  if (const ChessGame* game = find_chess_game(store.games, game_id)) {
    if (chess_opponent(*game, store.own_id) != sender) return {};
    // A copy of the record is passed because commit replaces store.games and would leave this
    // pointer dangling.
    return receive_for_game(store, *game, sender, *command, host);
  }
  return receive_invitation(store, sender, game_id, *command, host);
}

// Called again and again, it resends each unacknowledged command; receivers skip already-applied
// ones by seq and ack them again.
GameOutputList chess_outbox(const ChessStore& store, const ChessPeerCheck& peer_check) {
  GameOutputList out;
  for (const ChessGame& g : store.games) {
    if (g.pending.empty()) continue;
    const std::string& opponent = chess_opponent(g, store.own_id);
    if (!peer_check || !peer_check(opponent)) continue;
    for (const ChessCommand& c : g.pending) push_command(out, opponent, c, g.id);
  }
  return out;
}

// Replaces the record with the same id, or appends a new one. The store is changed only if the
// save succeeds.
bool commit_chess_games(ChessStore& store, ChessGame changed, const ChessHost& host, GameOutputList& output) {
  std::vector<ChessGame> games;
  games.reserve(store.games.size() + 1);
  for (const ChessGame& g : store.games) {
    if (g.id != changed.id) games.push_back(g);
  }
  games.push_back(std::move(changed));
  return save_chess_games(store, std::move(games), host, output);
}

bool save_chess_games(ChessStore& store, std::vector<ChessGame> games, const ChessHost& host,
                      GameOutputList& output) {
  // Ordering may drop old archived records, which then give no chat lines.
  games = order_chess_games(std::move(games));
  const std::string text = chess_games_text(games);
  // A failure sets store.error and leaves store.games as it was.
  if (text.size() > kChessFileLimit || !host.save || !host.save(text)) {
    store.error = std::string(kChessSaveError);
    return false;
  }
  store.error.reset();
  // Each saved record's lines are worked out against its old copy, found by id.
  std::vector<ChessGame> old = std::exchange(store.games, std::move(games));
  for (const ChessGame& g : store.games) {
    lines_of_change(output, g, find_chess_game(old, g.id), host, store.own_id);
  }
  return true;
}

void chess_chat_line(GameOutputList& lines, const ChessGame& game, std::string_view own_id, std::string_view stage,
                     std::string_view line) {
  // The key is built from the game id and stage, one per stage per game; "close" is shared by
  // decline and cancel.
  lines.push_back(GameChatLine{game_line_key("chess", game.id, stage), chess_opponent(game, own_id),
                               "Chess · " + std::string(line)});
}

}  // namespace sorvane

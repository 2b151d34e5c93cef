/*
 * Turns the window's game requests into engine calls on the shared game stores. games_ext
 * dispatches on the action name, and each handler does its work inside with_games under the games
 * lock, producing an ActionOutcome. finish_action then delivers that outcome's output, announces
 * the change and answers with the id object or an error sentence. Invitations check members' card
 * tags outside the lock and validate members, group and open-game limits inside it. Table and solo
 * changes are persisted within the same locked step, and a failed solo save rolls the in-memory
 * matches back.
 */
#include "sorvane/app/games/games_actions.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "sorvane/app/games/game_tags.h"
#include "sorvane/app/games/games_host.h"
#include "sorvane/app/games/games_state.h"
#include "sorvane/app/messenger/contacts.h"
#include "sorvane/app/messenger/ext_args.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/core/games/chess_exchange.h"
#include "sorvane/core/games/imposter.h"
#include "sorvane/core/games/imposter_replication.h"
#include "sorvane/core/games/solo.h"
#include "sorvane/core/games/table_board.h"
#include "sorvane/core/games/table_replication.h"
#include "sorvane/core/games/table_rules.h"
#include "sorvane/core/games/table_store.h"

namespace sorvane {

namespace {

constexpr std::string_view kChessInviteRefused =
    "Finish your current game with this person first, or remove old finished games.";
constexpr std::string_view kTableInviteRefused =
    "Could not invite. Finish this game with these players or check the connection.";
constexpr std::string_view kImposterInviteRefused =
    "Could not create a lobby. Finish the existing round or check your group.";
constexpr std::string_view kRemoveRefused = "Waiting for the final update to reach everyone.";
constexpr std::string_view kActionRefused =
    "This action is not available. Wait for the latest game update, then try again.";

constexpr std::string_view kNoChess = "They need a Sorvane version with chess first.";
constexpr std::string_view kNoTable = "Everyone needs a Sorvane version with table games.";
constexpr std::string_view kNoImposter = "Everyone needs a Sorvane version with Imposter.";

constexpr std::array<std::string_view, 9> kChessWords = {"move",   "draw",   "claim",   "accept", "cancel",
                                                         "resign", "drawno", "decline", "drawyes"};
constexpr std::array<std::string_view, 4> kSoloKinds = {"dots", "four", "gomoku", "reversi"};
constexpr std::array<std::string_view, 2> kSoloLevels = {"friendly", "thoughtful"};

// An invitation is refused once more than this many unarchived games of its kind exist.
constexpr std::size_t kOpenGamesBeforeInvite = 31;

// Prints the text and aborts the process.
[[noreturn]] void broken_invariant(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::abort();
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// What the work of an engine action gave, under the games lock.
struct ActionOutcome {
  bool ok = false;
  // Set only by invitations, holding the new game's id.
  std::optional<std::string> id;
  // Messages to send once the lock is released.
  GameOutputList output;
};

// The answer of an engine action once its output is delivered and the change
// announced: the id object, or the host's save error, or the action's own
// sentence.
Task<ExtAnswer> finish_action(Messenger& m, ActionOutcome outcome, std::string_view refusal) {
  // Output is delivered before ok is examined, so a refused action's output still goes out.
  co_await deliver_game_outbox(m, std::move(outcome.output));
  m.ui->changed();
  if (outcome.ok) {
    OrderedJson answer = OrderedJson::object();
    answer["id"] = outcome.id ? OrderedJson(*outcome.id) : OrderedJson(nullptr);
    co_return answer;
  }
  // A save error stored by the persist steps takes precedence over the action's own refusal.
  std::optional<std::string> error = m.games.lock()->error;
  co_return Error{error ? *error : std::string(refusal)};
}

void append(GameOutputList& to, GameOutputList from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

std::size_t unarchived_count(const auto& games) {
  return static_cast<std::size_t>(std::count_if(games.begin(), games.end(), [](const auto& g) { return !g.archived; }));
}

// The checks both group invitations make before a lobby is built.
bool members_may_play(Messenger& m, std::string_view group, const std::vector<std::string>& members) {
  return std::all_of(members.begin(), members.end(), [&](const std::string& member) {
    // Every member, the own id included, must be 16 lowercase hex digits and pass
    // may_play_in_group.
    return is_lower_hex(member, 16) && may_play_in_group(m, group, member);
  });
}

bool no_repeats(const std::vector<std::string>& members) {
  // Equal ids end up adjacent in a sorted copy. For example, {b,a,b} sorts to {a,b,b}, which is a
  // repeat.
  std::vector<std::string> sorted = members;
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

ActionOutcome chess_action(Messenger& m, const std::string& id, const std::string& word, const std::string& move) {
  return with_games(m, [&](GamesState& games) {
    // The move text is passed on only for "move".
    ChessActionResult r = chess_local_action(games.stores->chess, id, word, word == "move" ? move : "",
                                             chess_host(m, *games.stores));
    return ActionOutcome{r.accepted, std::nullopt, std::move(r.output)};
  });
}

ActionOutcome table_action(Messenger& m, const std::string& id, const std::string& word, const std::string& value) {
  return with_games(m, [&](GamesState& games) {
    GameContext context = game_context(m);
    bool ok = table_local_command(games.stores->table, id, word, value, context);
    // Persisting comes first in the expression, so it runs even when the command failed, and ok
    // needs both to succeed.
    ok = persist_table_games(m, games, context.output) && ok;
    return ActionOutcome{ok, std::nullopt, std::move(context.output)};
  });
}

ActionOutcome imposter_action(Messenger& m, const std::string& id, const std::string& word,
                              const std::string& value) {
  return with_games(m, [&](GamesState& games) {
    GameContext context = game_context(m);
    ImposterStore& store = games.stores->imposter;
    bool ok = imposter_local_command(store, context, id, word, value);
    GameOutputList output = std::move(context.output);
    // Draining store.output into this outcome keeps those messages from being delivered a second
    // time.
    append(output, std::exchange(store.output, {}));
    return ActionOutcome{ok, std::nullopt, std::move(output)};
  });
}

ActionOutcome solo_start(Messenger& m, const std::string& kind, const std::string& level) {
  // An unknown kind or level returns a failed outcome without taking the lock.
  if (!one_of(kSoloKinds, kind) || !one_of(kSoloLevels, level)) return {};
  return with_games(m, [&](GamesState& games) {
    // The match of this kind is replaced by one with an empty move list.
    replace_solo_match(games.stores->solo, SoloMatch{kind, level, {}});
    return ActionOutcome{persist_solo_matches(m, games), std::nullopt, {}};
  });
}

ActionOutcome solo_play(Messenger& m, const std::string& kind, std::int32_t at) {
  return with_games(m, [&](GamesState& games) {
    std::vector<SoloMatch>& solo = games.stores->solo;
    auto match = std::find_if(solo.begin(), solo.end(), [&](const SoloMatch& s) { return s.kind == kind; });
    if (match == solo.end()) return ActionOutcome{};
    SoloMatch expected = *match;
    if (!play_solo_move(solo, expected, at, kSoloHuman)) return ActionOutcome{};
    return ActionOutcome{persist_solo_matches(m, games), std::nullopt, {}};
  });
}

}  // namespace

// Two lowercase digits per byte, high nibble first. For example, {0x0a, 0xff} gives "0aff".
std::string hex_string(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

// Returns -1 for a non-object, a missing key, a non-integer or a value outside int32, so
// 4294967296 and 2.5 both read as -1, the same as an explicit -1.
std::int32_t arg_cell(const OrderedJson& args, std::string_view key) {
  if (!args.is_object()) return -1;
  auto it = args.find(key);
  if (it == args.end()) return -1;
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    return v <= static_cast<std::uint64_t>(hi) ? static_cast<std::int32_t>(v) : -1;
  }
  if (it->is_number_integer()) {
    auto v = it->get<std::int64_t>();
    return v >= lo && v <= hi ? static_cast<std::int32_t>(v) : -1;
  }
  return -1;
}

// Only the boolean true counts. The string "true" or the number 1 reads as false.
bool arg_flag(const OrderedJson& args, std::string_view key) {
  if (!args.is_object()) return false;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// The own id comes first and the requested ids follow with the own id removed. Repeats are kept
// for no_repeats to reject: own "a" with [b,a,b] gives [a,b,b].
std::vector<std::string> invitation_members(std::string_view own_id, const std::vector<std::string>& requested) {
  std::vector<std::string> members{std::string(own_id)};
  for (const std::string& id : requested)
    if (id != own_id) members.push_back(id);
  return members;
}

GameInviteOutcome invite_table_game(Messenger& m, const TableInvitation& request) {
  const std::string own = own_id_text(m);
  return with_games(m, [&](GamesState& games) -> GameInviteOutcome {
    const auto& members = request.members;
    // Dots and gomoku need every member to carry the "gx" tag.
    if (request.kind == "dots" || request.kind == "gomoku") {
      for (const std::string& member : members)
        if (!request.tagged.contains(member)) return {};
    }
    const TableKindInfo* info = table_kind_info(request.kind);
    if (!info) return {};
    if (request.mode != "app" && request.mode != "spoken") return {};
    // Only dice may be spoken. Every other kind must use "app".
    if (request.kind != "dice" && request.mode != "app") return {};
    // The group must be 16 hex digits. Only kinds other than dice may have no group.
    bool group_ok = is_lower_hex(request.group, 16) || (request.kind != "dice" && request.group.empty());
    if (!group_ok) return {};
    const auto count = static_cast<std::int64_t>(members.size());
    if (count < info->min_players || count > info->max_players || !no_repeats(members)) return {};
    if (members.front() != own) return {};
    if (!members_may_play(m, request.group, members)) return {};
    TableStore& table = games.stores->table;
    if (unarchived_count(table.games) > kOpenGamesBeforeInvite) return {};
    // At most one open game exists per kind, group and member set.
    if (find_open_table_game(table.games, request.kind, request.group, members)) return {};

    GameInviteOutcome out;
    GameContext context = game_context(m);
    std::string id = hex_string(random_id_bytes(table.random));
    TableGame game = new_table_game(id, request.kind, request.group, own, members, request.mode);
    if (commit_table_game(table, game, context)) {
      sync_table_games(table, context);
      out.id = std::move(id);
    }
    // Persisting runs even when the commit failed. A failed save withdraws the id, and output is
    // then discarded.
    if (!persist_table_games(m, games, context.output)) out.id.reset();
    if (out.id) out.output = std::move(context.output);
    return out;
  });
}

GameInviteOutcome invite_imposter_game(Messenger& m, const ImposterInvitation& request) {
  const std::string own = own_id_text(m);
  return with_games(m, [&](GamesState& games) {
    ImposterStore& store = games.stores->imposter;
    GameInviteOutcome out;
    const auto& members = request.members;
    // Imposter needs 3 to 8 distinct members including the own id, a "typed" or "spoken" mode, a
    // 16-hex group and a known category.
    bool ok = (request.mode == "typed" || request.mode == "spoken") && is_lower_hex(request.group, 16) &&
              members.size() >= 3 && members.size() <= 8 && no_repeats(members) &&
              std::find(members.begin(), members.end(), own) != members.end() &&
              members_may_play(m, request.group, members) && word_pack(request.category) != nullptr &&
              unarchived_count(store.games) <= kOpenGamesBeforeInvite &&
              !find_open_imposter_game(store.games, request.group);
    if (ok) {
      GameContext context = game_context(m);
      std::string id = hex_string(random_id_bytes(store.bytes));
      ImposterGame game = new_imposter_game(id, request.group, own, members);
      game.category = request.category;
      game.mode = request.mode;
      game.version = 2;
      if (commit_imposter_game(store, context, game)) {
        sync_imposter_games(store, context);
        out.id = std::move(id);
      }
      out.output = std::move(context.output);
    }
    // Anything already in store.output is passed on even when the invitation was refused.
    append(out.output, std::exchange(store.output, {}));
    return out;
  });
}

bool remove_chess_game(Messenger& m, std::string_view id) {
  const std::int64_t now = now_ms(m);
  return with_games(m, [&](GamesState& games) {
    ChessStore& store = games.stores->chess;
    const ChessGame* found = find_chess_game(store.games, id);
    // A game with pending updates or an open offer can't be removed. A game still in play can be
    // removed only once it has a result.
    if (!found || !found->pending.empty() || found->phase == ChessPhase::offer) return false;
    if (found->phase == ChessPhase::play && !chess_result_text(*found)) return false;
    ChessGame archived = *found;
    archived.phase = ChessPhase::archived;
    archived.moves.clear();
    archived.resigned.clear();
    archived.draw_by.clear();
    archived.draw_ply = -1;
    archived.agreed_draw = false;
    archived.claimed_draw = false;
    // The archived copy drops its moves and draw state, and its created time becomes the removal
    // time.
    archived.created = now;
    // A removal tells nobody: its chat lines are dropped.
    GameOutputList dropped;
    return commit_chess_games(store, std::move(archived), chess_host(m, *games.stores), dropped);
  });
}

GameRemoveOutcome remove_table_game(Messenger& m, std::string_view id) {
  return with_games(m, [&](GamesState& games) {
    TableStore& table = games.stores->table;
    GameRemoveOutcome out;
    std::optional<TableGame> game = find_table_game(table.games, id);
    // Only a finished game with nothing pending is archived, and its rolls are cleared.
    if (game && is_terminal_phase(game->phase) && game->pending.empty()) {
      game->archived = true;
      game->rolls.clear();
      GameContext context = game_context(m);
      out.removed = commit_table_game(table, *game, context);
    }
    GameOutputList dropped;
    // Persisting runs even when nothing was removed, and a failed save clears removed.
    if (!persist_table_games(m, games, dropped)) out.removed = false;
    return out;
  });
}

GameRemoveOutcome remove_imposter_game(Messenger& m, std::string_view id) {
  return with_games(m, [&](GamesState& games) {
    ImposterStore& store = games.stores->imposter;
    GameRemoveOutcome out;
    std::optional<ImposterGame> game = find_imposter_game(store.games, id);
    // Only a done or canceled game with nothing pending is archived, and its secret, spy and
    // ballots are cleared.
    if (game && (game->phase == "done" || game->phase == "canceled") && game->pending.empty()) {
      ImposterGame archived = clone_imposter_game(*game);
      archived.archived = true;
      archived.secret.clear();
      archived.spy.clear();
      archived.ballots.clear();
      out.removed = commit_imposter_game(store, game_context(m), archived);
    }
    out.output = std::exchange(store.output, {});
    return out;
  });
}

bool persist_solo_matches(Messenger& m, GamesState& state) {
  GameStores& stores = *state.stores;
  std::string text = solo_matches_json(stores.solo);
  // Unchanged text skips the write.
  if (text == stores.solo_text) return true;
  if (save_game_file(m.dir, GameFile::solo, *stores.backups_due, text)) {
    stores.solo_text = std::move(text);
    state.error.reset();
    return true;
  }
  // On failure the in-memory matches are reloaded from the last saved text, and the error is kept
  // for finish_action.
  stores.solo = load_solo_matches(stores.solo_text);
  state.error = std::string(kGameSaveError);
  return false;
}

bool solo_bot_move(Messenger& m, std::string_view kind, const std::function<void()>& while_choosing) {
  // The match is copied under the lock, so the move is chosen with the lock released.
  std::optional<SoloMatch> match = with_games(m, [&](GamesState& games) -> std::optional<SoloMatch> {
    for (const SoloMatch& s : games.stores->solo)
      if (s.kind == kind) return s;
    return std::nullopt;
  });
  if (!match) return false;
  std::optional<TableBoard> board = replay_table_board(match->kind, match->moves);
  if (!board) broken_invariant("a stored solo match always replays");
  std::optional<std::int32_t> move = choose_solo_move(*board, match->level);
  // The callback runs once the choice is made, even when there is no move.
  if (while_choosing) while_choosing();
  if (!move) return false;
  return with_games(m, [&](GamesState& games) {
    // The copy taken before the search is passed as the expected match.
    if (!play_solo_move(games.stores->solo, *match, *move, kSoloComputer)) return false;
    return persist_solo_matches(m, games);
  });
}

Task<ExtAnswer> games_ext(Messenger& m, std::string action, OrderedJson args) {
  // The state request returns directly, with no delivery and no change notice.
  if (action == "state") co_return games_state_json(m);
  if (action == "screen") {
    m.games.lock()->screen = arg_flag(args, "on");
    co_return OrderedJson(nullptr);
  }

  const std::string id = arg_id(args);
  ActionOutcome outcome;
  std::string_view refusal = kActionRefused;
  if (action == "chess") {
    const std::string word = arg_str(args, "action");
    // Chess words are checked against the list. Table and imposter words are passed to their
    // engines unchecked.
    if (!one_of(kChessWords, word)) co_return Error{"unknown chess action " + word};
    outcome = chess_action(m, id, word, arg_str(args, "move"));
  } else if (action == "table") {
    outcome = table_action(m, id, arg_str(args, "action"), arg_str(args, "value"));
  } else if (action == "imposter") {
    outcome = imposter_action(m, id, arg_str(args, "action"), arg_str(args, "value"));
  } else if (action == "remove") {
    const std::string kind = arg_str(args, "kind");
    refusal = kRemoveRefused;
    if (kind == "chess") {
      // A chess removal produces no output to deliver.
      outcome.ok = remove_chess_game(m, id);
    } else if (kind == "table") {
      GameRemoveOutcome r = remove_table_game(m, id);
      outcome = ActionOutcome{r.removed, std::nullopt, std::move(r.output)};
    } else if (kind == "imposter") {
      GameRemoveOutcome r = remove_imposter_game(m, id);
      outcome = ActionOutcome{r.removed, std::nullopt, std::move(r.output)};
    } else {
      co_return Error{"unknown game kind " + kind};
    }
  } else if (action == "solo-start") {
    outcome = solo_start(m, arg_str(args, "kind"), arg_str(args, "level"));
  } else if (action == "solo-play") {
    outcome = solo_play(m, arg_str(args, "kind"), arg_cell(args, "at"));
  } else if (action == "solo-bot") {
    outcome.ok = solo_bot_move(m, arg_str(args, "kind"));
  } else if (action == "chess-invite") {
    const std::string peer = arg_str(args, "peer");
    // The own id always passes this check.
    if (!peer_has_game_tag(m, peer, "gm")) co_return Error{std::string(kNoChess)};
    refusal = kChessInviteRefused;
    outcome = with_games(m, [&](GamesState& games) {
      ChessInviteResult r = invite_chess(games.stores->chess, peer, chess_host(m, *games.stores));
      return ActionOutcome{r.id.has_value(), std::move(r.id), std::move(r.output)};
    });
  } else if (action == "table-invite") {
    TableInvitation request;
    request.kind = arg_str(args, "kind");
    request.group = arg_str(args, "group");
    // Stripping the "g:" prefix lets the group pass the 16-hex check.
    if (request.group.starts_with("g:")) request.group.erase(0, 2);
    request.members = invitation_members(own_id_text(m), arg_members(args));
    for (const std::string& member : request.members)
      if (!peer_has_game_tag(m, member, "gt")) co_return Error{std::string(kNoTable)};
    request.tagged = members_with_game_tag(request.members, m);
    // Every kind other than dice is forced to "app" whatever mode was sent.
    request.mode = request.kind == "dice" ? arg_str(args, "mode") : "app";
    refusal = kTableInviteRefused;
    GameInviteOutcome r = invite_table_game(m, request);
    outcome = ActionOutcome{r.id.has_value(), std::move(r.id), std::move(r.output)};
  } else if (action == "imposter-invite") {
    ImposterInvitation request;
    request.group = arg_str(args, "group");
    if (request.group.starts_with("g:")) request.group.erase(0, 2);
    request.members = invitation_members(own_id_text(m), arg_members(args));
    for (const std::string& member : request.members)
      if (!peer_has_game_tag(m, member, "gi")) co_return Error{std::string(kNoImposter)};
    request.category = arg_str(args, "category");
    request.mode = arg_str(args, "mode");
    refusal = kImposterInviteRefused;
    GameInviteOutcome r = invite_imposter_game(m, request);
    outcome = ActionOutcome{r.id.has_value(), std::move(r.id), std::move(r.output)};
  } else {
    co_return Error{"unknown action " + action};
  }
  // Every action that reached a handler ends here, whether it succeeded or not.
  co_return co_await finish_action(m, std::move(outcome), refusal);
}

}  // namespace sorvane

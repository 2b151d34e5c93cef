/*
 * Builds the JSON that describes the games: games_state_json returns the full state (own card,
 * listed people with their game tags, groups the own id is an active member of, unread counts, and
 * the views of chess, table, imposter and solo games), and games_snapshot_section returns only how
 * many listed games wait on the own id plus an error. Both use the same listing rules. Chess games
 * are listed when their opponent is a listed, unblocked person. Group games are listed when they
 * are unarchived and may_play_in_group allows both the own id and the game's host. Database and
 * live locks are each held in a short scope, and the games lock only while the stores are read.
 */
#include "sorvane/app/games/games_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "sorvane/app/games/game_tags.h"
#include "sorvane/app/games/games_host.h"
#include "sorvane/app/messenger/contacts.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/core/games/chess.h"
#include "sorvane/core/games/chess_view.h"
#include "sorvane/core/games/imposter.h"
#include "sorvane/core/games/table_board.h"
#include "sorvane/core/games/table_view.h"

namespace sorvane {

namespace {

// In a dots board only cells at index 40 and above add to a player's score; cells below this index
// are still sent in "cells" but are never counted.
constexpr std::size_t kDotsFirstBox = 40;

// Reached only when stored data breaks a rule the code depends on. It prints the text to stderr
// and aborts instead of showing a wrong board.
[[noreturn]] void broken_invariant(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::abort();
}

// The peers a game may be shown with: people (no group display rows) with a
// full public key.
bool listed_person(const Peer& p) { return !p.id.starts_with("g:") && p.pub.size() == 32; }

// The listed people in stored order.
std::vector<Peer> listed_people(Messenger& m) {
  std::vector<Peer> rows;
  {
    // The lock is released as soon as the rows are copied out, so the filtering below runs without
    // it.
    auto db = db_lock(m);
    rows = all_peers(*db);
  }
  // Drops group display rows ("g:" ids) and any peer whose public key is not exactly 32 bytes.
  std::erase_if(rows, [](const Peer& p) { return !listed_person(p); });
  return rows;
}

// Opponents whose chess games are listed: listed people who are not blocked.
std::set<std::string> chess_opponents(const std::vector<Peer>& people) {
  std::set<std::string> ids;
  for (const Peer& p : people)
    if (!p.blocked) ids.insert(p.id);
  return ids;
}

// Applies the same rule as the vector overload to a map keyed by id, which the snapshot is handed
// instead of reading the people itself.
std::set<std::string> chess_opponents(const PeerMap& stored) {
  std::set<std::string> ids;
  for (const auto& [id, p] : stored)
    if (listed_person(p) && !p.blocked) ids.insert(id);
  return ids;
}

// The listed games of each kind, the games lock held.
std::vector<const ChessGame*> listed_chess(const ChessStore& store, const std::set<std::string>& opponents) {
  std::vector<const ChessGame*> games = active_chess_games(store.games);
  // A game with a blocked or unlisted opponent stays in the store but is left out of the view and
  // the waiting count.
  std::erase_if(games, [&](const ChessGame* g) { return !opponents.contains(chess_opponent(*g, store.own_id)); });
  return games;
}

template <class Game>
std::vector<const Game*> listed_group_games(Messenger& m, const std::vector<Game>& games, const std::string& own) {
  std::vector<const Game*> out;
  for (const Game& g : games) {
    if (g.archived) continue;
    // Both checks must pass, so a game whose host may no longer play in the group is hidden even
    // if the own id still may.
    if (may_play_in_group(m, g.group, own) && may_play_in_group(m, g.group, g.host)) out.push_back(&g);
  }
  return out;
}

// Only one error is reported, taken in this order: the host's own error, then chess, then table,
// then imposter.
std::optional<std::string> first_error(const GamesState& games) {
  if (games.error) return games.error;
  const GameStores& s = *games.stores;
  if (s.chess.error) return s.chess.error;
  if (s.table.error) return s.table.error;
  return s.imposter.error;
}

OrderedJson error_json(const std::optional<std::string>& error) {
  return error ? OrderedJson(*error) : OrderedJson(nullptr);
}

OrderedJson solo_json(const SoloMatch& match) {
  std::optional<TableBoard> board = replay_table_board(match.kind, match.moves);
  if (!board) broken_invariant("a stored solo match always replays");
  OrderedJson b = OrderedJson::object();
  b["kind"] = match.kind;
  // The size defaults to 8x8, and any kind not named here keeps it. "four" is 7x6, "dots" is 4x4
  // and "gomoku" is 9x9.
  int width = 8, height = 8;
  if (match.kind == "four") width = 7, height = 6;
  if (match.kind == "dots") width = 4, height = 4;
  if (match.kind == "gomoku") width = 9, height = 9;
  b["width"] = width;
  b["height"] = height;
  OrderedJson cells = OrderedJson::array();
  std::int64_t scores[2] = {0, 0};
  std::size_t index = 0;
  for (std::int32_t cell : board->cells()) {
    cells.push_back(cell);
    // A cell holding 1 or 2 scores for that player, at scores[cell-1]. In dots a value 2 at index
    // 45 adds to scores[1], while the same value at index 10 adds nothing.
    bool counted = match.kind != "dots" || index >= kDotsFirstBox;
    if (counted && (cell == 1 || cell == 2)) ++scores[cell - 1];
    ++index;
  }
  b["cells"] = std::move(cells);
  b["turn"] = board->turn;
  b["winner"] = board->winner;
  OrderedJson legal = OrderedJson::array();
  // Legal moves are listed only when it is player 1's turn and nobody has won (winner below 0);
  // otherwise the array stays empty.
  if (board->turn == 1 && board->winner < 0)
    for (std::int32_t move : legal_table_moves(*board)) legal.push_back(move);
  b["legal"] = std::move(legal);
  b["scores"] = OrderedJson::array({scores[0], scores[1]});
  b["lastMove"] = match.moves.empty() ? OrderedJson(nullptr) : OrderedJson(match.moves.back());

  OrderedJson out = OrderedJson::object();
  out["kind"] = match.kind;
  out["level"] = match.level;
  out["moves"] = match.moves.size();
  out["board"] = std::move(b);
  return out;
}

// In an offer only black waits. A finished game never waits. A pending draw offer waits on the
// side that did not make it. Otherwise the own id waits when its colour is to move: own white with
// white to move gives true == true.
bool chess_waits(const ChessGame& game, const std::string& own) {
  if (game.phase == ChessPhase::offer) return game.black == own;
  if (game.phase != ChessPhase::play || chess_result_text(game)) return false;
  if (!game.draw_by.empty()) return game.draw_by != own;
  return chess_position(game.moves).white_to_move() == (game.white == own);
}

// Any pending entry means nobody waits. In the lobby, someone who has not accepted waits, and so
// does the host once every member has accepted, e.g. 3 of 3.
bool table_waits(const TableGame& g, const std::string& own) {
  if (!g.pending.empty()) return false;
  if (g.phase == "play") return g.turn == own;
  if (g.phase == "lobby") {
    if (!contains_id(g.accepted, own)) return true;
    return g.host == own && g.accepted.size() == g.members.size();
  }
  if (g.phase == "reveal") return g.host == own;
  return false;
}

// A game waits on the own id only if it offers some action other than leaving, canceling or
// removing.
bool imposter_waits(const ImposterGame& g, const std::string& own) {
  if (g.phase == "canceled" || g.phase == "done") return false;
  for (const std::string& a : imposter_actions(g, own))
    if (a != "leave" && a != "cancel" && a != "remove") return true;
  return false;
}

}  // namespace

OrderedJson games_state_json(Messenger& m) {
  const std::string own = own_id_text(m);
  std::set<std::string> reachable;
  {
    // Reachable ids are copied so the live lock is not held while the people are built.
    auto live = live_lock(m);
    for (const auto& [id, seen] : live->reachable) reachable.insert(id);
  }
  CardFields me;
  {
    auto live = live_lock(m);
    me = live->me;
  }

  OrderedJson people = OrderedJson::array();
  OrderedJson self = OrderedJson::object();
  self["id"] = own;
  self["name"] = "You";
  self["emoji"] = me.emoji;
  self["color"] = me.color;
  self["me"] = true;
  people.push_back(std::move(self));

  // Read once and used three times: for the people list, to prune the card cache, and to choose
  // chess opponents.
  const std::vector<Peer> rows = listed_people(m);
  for (const Peer& p : rows) {
    // A peer without card fields gets defaults, so each of the four tags below is reported as
    // false.
    CardFeatureFields fields = peer_card_fields(m, p.id).value_or(CardFeatureFields{});
    OrderedJson person = OrderedJson::object();
    person["id"] = p.id;
    person["name"] = p.name;
    person["emoji"] = p.emoji;
    person["color"] = p.color;
    person["accepted"] = p.accepted;
    person["blocked"] = p.blocked;
    person["reachable"] = reachable.contains(p.id);
    for (const char* tag : {"gm", "gt", "gx", "gi"}) person[tag] = card_has_game_tag(fields, tag);
    people.push_back(std::move(person));
  }
  {
    // The cached fields of people the store has let go (the merely heard
    // ones it drops past its bound) would otherwise stay for the run.
    std::set<std::string_view> listed;
    for (const Peer& p : rows) listed.insert(p.id);
    // Keeps card_cache entries only for ids listed in this call, so it cannot grow past the listed
    // people.
    std::erase_if(m.games.lock()->card_cache, [&](const auto& e) { return !listed.contains(e.first); });
  }

  OrderedJson groups = OrderedJson::array();
  OrderedJson unread = OrderedJson::object();
  {
    auto db = db_lock(m);
    for (const Group& g : active_groups(*db)) {
      // Skips inactive groups and groups whose member list lacks the own id.
      if (!g.active || std::find(g.members.begin(), g.members.end(), own) == g.members.end()) continue;
      // Groups are stored under their conversation id ("g:" and the group id).
      std::optional<Peer> row = get_peer(*db, g.id);
      OrderedJson group = OrderedJson::object();
      group["id"] = g.id;
      // Without a display row the group is still listed, with fixed fallback name, emoji and
      // colour.
      group["name"] = row ? row->name : "Group";
      group["emoji"] = row ? row->emoji : "👥";
      group["color"] = row ? row->color : 0;
      OrderedJson members = OrderedJson::array();
      for (const std::string& member : g.members) members.push_back(member);
      group["members"] = std::move(members);
      group["admin"] = g.admin;
      groups.push_back(std::move(group));
    }
  }
  {
    auto db = db_lock(m);
    for (const ChatSummary& chat : chat_list(*db)) unread[chat.convo] = chat.unread;
  }

  const std::set<std::string> opponents = chess_opponents(rows);
  OrderedJson chess = OrderedJson::array();
  OrderedJson table = OrderedJson::array();
  OrderedJson imposter = OrderedJson::array();
  OrderedJson solo = OrderedJson::array();
  OrderedJson error;
  {
    // The games lock is held across every view built here, so all kinds are read from one
    // consistent state.
    auto games = lock_games(m);
    error = error_json(first_error(*games));
    const GameStores& s = *games->stores;
    for (const ChessGame* g : listed_chess(s.chess, opponents)) chess.push_back(chess_game_view(*g, s.chess.own_id));
    for (const TableGame* g : listed_group_games(m, s.table.games, own)) table.push_back(table_game_view(*g, own));
    for (const ImposterGame* g : listed_group_games(m, s.imposter.games, own))
      imposter.push_back(imposter_game_view(*g, own));
    // solo_json aborts on a stored match that does not replay, so one broken match stops the whole
    // call.
    for (const SoloMatch& match : s.solo) solo.push_back(solo_json(match));
  }

  OrderedJson packs = OrderedJson::array();
  for (const WordPack& pack : word_packs()) packs.push_back(pack.name);

  OrderedJson out = OrderedJson::object();
  out["me"] = own;
  out["people"] = std::move(people);
  out["groups"] = std::move(groups);
  out["unread"] = std::move(unread);
  out["chess"] = std::move(chess);
  out["table"] = std::move(table);
  out["imposter"] = std::move(imposter);
  out["solo"] = std::move(solo);
  out["packs"] = std::move(packs);
  out["error"] = std::move(error);
  return out;
}

OrderedJson games_snapshot_section(Messenger& m) {
  PeerMap stored;
  {
    auto db = db_lock(m);
    stored = stored_peers(*db);
  }
  return games_snapshot_section(m, stored);
}

// Builds the counter the snapshot shows. Each listed game adds at most 1 to waiting.
OrderedJson games_snapshot_section(Messenger& m, const PeerMap& stored) {
  const std::string own = own_id_text(m);
  const std::set<std::string> opponents = chess_opponents(stored);
  std::uint64_t waiting = 0;
  OrderedJson error;
  {
    auto games = lock_games(m);
    const GameStores& s = *games->stores;
    for (const ChessGame* g : listed_chess(s.chess, opponents)) waiting += chess_waits(*g, own) ? 1 : 0;
    for (const TableGame* g : listed_group_games(m, s.table.games, own)) waiting += table_waits(*g, own) ? 1 : 0;
    for (const ImposterGame* g : listed_group_games(m, s.imposter.games, own))
      waiting += imposter_waits(*g, own) ? 1 : 0;
    // Only the host-level error is read here, not the per-store errors that first_error would add.
    error = error_json(games->error);
  }
  OrderedJson out = OrderedJson::object();
  out["waiting"] = waiting;
  out["error"] = std::move(error);
  return out;
}

}  // namespace sorvane

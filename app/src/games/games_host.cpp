#include "sorvane/app/games/games_host.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/post.hpp>

#include "sorvane/app/games/games_actions.h"
#include "sorvane/app/games/games_state.h"
#include "sorvane/app/messenger/contacts.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/ble/radio.h"
#include "sorvane/core/channel.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

namespace {

constexpr std::string_view kGameLinePrefix = "game:";
// Sealing is most of what a send costs. With a pool for blocking work the
// messages of a list are sealed there by this many workers, ahead of the
// sending (which stays on the runtime, whose threads the radio's answers
// need); without one each is sealed in its turn.
constexpr std::size_t kSealWorkers = 4;

// One message of a list on its way: sealed, then handed to the radio in its turn.
struct SealJob {
  std::size_t item = 0;  // its place in the list
  Identity identity;
  std::string text;
  std::optional<Receiver<std::optional<std::string>>> sealed;  // when it is sealed on the pool
};

// What the pool's workers share: each takes the next message not yet taken
// and passes on its envelope. A list left behind (its task ended) is not
// sealed further.
struct PoolSealing {
  struct Work {
    Identity identity;
    std::string text;
    Sender<std::optional<std::string>> done;
  };
  explicit PoolSealing(const OwnKeys& own) : keys(own) {}

  void work() {
    for (std::size_t i = next++; i < works.size() && !abandoned; i = next++) {
      Work& w = works[i];
      (void)w.done.send(seal_message_text(keys, w.identity, w.text));
      w.done.reset();
    }
  }

  const OwnKeys keys;
  std::vector<Work> works;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> abandoned{false};
};

std::shared_ptr<PoolSealing> seal_on_pool(const boost::asio::any_io_executor& pool, const OwnKeys& own,
                                          std::vector<SealJob>& jobs) {
  auto sealing = std::make_shared<PoolSealing>(own);
  sealing->works.reserve(jobs.size());
  for (SealJob& job : jobs) {
    auto [tx, rx] = make_channel<std::optional<std::string>>();
    job.sealed.emplace(std::move(rx));
    sealing->works.push_back({job.identity, std::move(job.text), std::move(tx)});
  }
  for (std::size_t k = 0; k < kSealWorkers && k < jobs.size(); ++k)
    boost::asio::post(pool, [sealing] { sealing->work(); });
  return sealing;
}

Task<std::optional<std::string>> sealed_text(Messenger& m, SealJob& job) {
  if (!job.sealed) co_return seal_message_text(m.own_identity, job.identity, job.text);
  auto sealed = co_await next_of(*job.sealed);
  co_return sealed ? std::move(*sealed) : std::nullopt;
}

// A sweep step asks about the same few people for every game: each answer is
// read from the store once per step, not once per game.
template <class Check>
auto remembered(Check check) {
  return [check = std::move(check), answers = std::make_shared<std::map<std::string, bool, std::less<>>>()](
             std::string_view group, std::string_view member) {
    std::string key;
    key.reserve(group.size() + member.size() + 1);
    key.append(group).push_back('/');
    key.append(member);
    auto it = answers->find(key);
    if (it == answers->end()) it = answers->emplace(std::move(key), check(group, member)).first;
    return it->second;
  };
}

void append(GameOutputList& to, GameOutputList from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Only a line's own row: a system line of ours, in the line's chat. A row a
// peer managed to store under the same id elsewhere is never touched. The
// statements are the connection's cached ones: every change of a game's stage
// posts a line in every member's chat.
std::optional<std::string> stored_line_body(Db& db, const GameChatLine& line) {
  CachedStmt q = db.cached("SELECT body FROM messages WHERE id=?1 AND convo=?2 AND kind='sys' AND mine=1");
  if (!q || !q->bind_text(1, line.key) || !q->bind_text(2, line.conversation)) return std::nullopt;
  if (q->step() != Stmt::Step::Row || q->column_type(0) != ColumnType::Text) return std::nullopt;
  return std::string(q->column_text(0));
}

// A table "seen" answers nothing and changes only the host's record of who
// holds which revision; lost in a crash, it only has the host send that state
// again. So its write waits for the next write or the sweep's: arriving from
// every member for every revision, acknowledgements were most of a command's
// writes.
bool is_seen(std::string_view body) {
  auto value = parse_json_value(body);
  return value && value->is_object() && json_str_or_empty(*value, "a") == "seen";
}

}  // namespace

ChessHost chess_host(Messenger& m, const GameStores& stores) {
  ChessHost host;
  host.peer_check = [&m](std::string_view player) { return is_accepted_contact(m, player); };
  host.display_name = [&m](std::string_view player) { return game_display_name(m, player); };
  host.save = game_saver(m.dir, GameFile::chess, stores.backups_due);
  host.now = [&m] { return now_ms(m); };
  host.random = stores.chess_ids;
  return host;
}

GameContext game_context(Messenger& m) { return game_context(m, {}, GameMessageRows{}); }

GameContext game_context(Messenger& m, std::string_view sender, const GameMessageRows& rows) {
  // One call asks about the same few people again and again (the sender and
  // the own id for a message, every member for the states it sends), so
  // each group and peer row is read once per context, and each name.
  struct Reads {
    std::map<std::string, std::optional<Group>, std::less<>> groups;
    std::map<std::string, std::optional<PlayerStanding>, std::less<>> standings;
    std::map<std::string, std::string, std::less<>> names;
  };
  auto reads = std::make_shared<Reads>();
  if (rows.sender) reads->standings.emplace(std::string(sender), standing_of(*rows.sender));
  if (rows.group) reads->groups.emplace(rows.group->id, rows.group);
  PlayReads play;
  play.group = [&m, reads](const std::string& convo) {
    auto it = reads->groups.find(convo);
    if (it == reads->groups.end()) it = reads->groups.emplace(convo, get_group(*db_lock(m), convo)).first;
    return it->second;
  };
  play.standing = [&m, reads](std::string_view id) {
    auto it = reads->standings.find(id);
    if (it == reads->standings.end()) {
      std::optional<PlayerStanding> standing;
      if (auto row = get_peer_standing(*db_lock(m), id)) standing = standing_of(*row);
      it = reads->standings.emplace(std::string(id), standing).first;
    }
    return it->second;
  };
  GameContext context;
  context.check = remembered([&m, play = std::move(play)](std::string_view group, std::string_view member) {
    return may_play_in_group(own_id_text(m), group, member, play);
  });
  context.name = [&m, reads](std::string_view player) {
    auto it = reads->names.find(player);
    if (it == reads->names.end()) it = reads->names.emplace(std::string(player), game_display_name(m, player)).first;
    return it->second;
  };
  return context;
}

bool persist_table_games(Messenger& m, GamesState& state, GameOutputList& output) {
  GameStores& stores = *state.stores;
  if (stores.table.text == stores.table_text) return true;
  if (save_game_file(m.dir, GameFile::table, *stores.backups_due, stores.table.text)) {
    stores.table_text = stores.table.text;
    state.error.reset();
    return true;
  }
  // What the file holds wins: the change is undone and nobody hears of it.
  stores.table = load_table_games(stores.table.own_id, stores.table_text);
  state.error = std::string(kGameSaveError);
  output.clear();
  return false;
}

bool post_game_line(Db& db, std::string_view own_id, const GameChatLine& line, std::int64_t now) {
  if (!line.key.starts_with(kGameLinePrefix)) return false;
  auto chat = get_peer(db, line.conversation);
  if (!chat) return false;
  if (auto body = stored_line_body(db, line)) {
    if (*body == line.text) return false;
    CachedStmt u = db.cached("UPDATE messages SET body=?1 WHERE id=?2 AND convo=?3 AND kind='sys' AND mine=1");
    if (!u || !u->bind_text(1, line.text) || !u->bind_text(2, line.key) || !u->bind_text(3, line.conversation))
      return false;
    return u->step() == Stmt::Step::Done && db.changes() > 0;
  }
  Message row;
  row.id = line.key;
  row.convo = line.conversation;
  row.sender = std::string(own_id);
  row.kind = "sys";
  row.body = line.text;
  row.ts = now;
  row.status = kStatusIncomingRead;
  row.mine = true;
  row.expires = chat->timer > 0 ? now + chat->timer * 1000 : 0;
  return insert_message(db, row);
}

Task<void> deliver_game_outbox(Messenger& m, GameOutputList output) {
  if (output.empty()) co_return;
  bool quiet = m.games.lock()->screen;
  if (quiet) quiet = live_lock(m)->focused;
  const std::string own = own_id_text(m);
  bool changed = false;

  // The messages first: each identity read (and its card verified) once per
  // list, each message built in list order and its sealing started ahead.
  std::map<std::string, std::optional<Identity>, std::less<>> identities;
  std::vector<SealJob> jobs;
  for (std::size_t i = 0; i < output.size(); ++i) {
    const auto* message = std::get_if<GameMessage>(&output[i]);
    if (!message) continue;
    auto known = identities.find(message->peer);
    if (known == identities.end()) known = identities.emplace(message->peer, peer_identity(m, message->peer)).first;
    if (!known->second) continue;
    WireMessage wire = new_message(m, game_kind_text(message->kind), message->body, "");
    if (!message->group.empty()) wire["g"] = message->group;
    jobs.push_back(SealJob{i, *known->second, json_dump(wire), std::nullopt});
  }
  std::shared_ptr<PoolSealing> sealing;
  if (m.platform.blocking && jobs.size() > 1) sealing = seal_on_pool(m.platform.blocking, m.own_identity, jobs);
  // Whatever ends this task, the workers stop taking more of its messages.
  auto stop = std::shared_ptr<void>(nullptr, [sealing](void*) {
    if (sealing) sealing->abandoned = true;
  });

  // The radio's answers are not looked at (the engine produces a message again
  // until it is acknowledged), so each message goes to the radio as soon as
  // it is sealed and the next is sealed meanwhile; the answers are taken at
  // the end, so the list is delivered once every message has been handed over.
  std::vector<Receiver<SendAnswer>> answers;
  std::size_t next = 0;
  for (std::size_t i = 0; i < output.size(); ++i) {
    GameOutput& item = output[i];
    if (std::get_if<GameMessage>(&item)) {
      if (next == jobs.size() || jobs[next].item != i) continue;  // nobody to seal it for
      SealJob& job = jobs[next];
      ++next;
      auto sealed = co_await sealed_text(m, job);
      if (sealed) answers.push_back(ble_send(m.ble, Bytes(sealed->begin(), sealed->end()), job.identity.id, true));
    } else if (auto* notice = std::get_if<GameNotification>(&item)) {
      changed = true;
      std::optional<std::string> title;
      {
        auto db = db_lock(m);
        auto name = get_peer_name(*db, notice->peer);
        if (name && !quiet && pref_on_locked(*db, kPrefNotifications)) title = std::move(name);
      }
      if (title) m.ui->notify(std::move(*title), notice->text);
    } else if (auto* line = std::get_if<GameChatLine>(&item)) {
      auto db = db_lock(m);
      if (post_game_line(*db, own, *line, now_ms(m))) changed = true;
    }
  }
  for (Receiver<SendAnswer>& answer : answers) (void)co_await next_of(answer);
  if (changed) m.ui->changed();
}

Task<void> games_sweep(Messenger& m, std::optional<std::string> peer) {
  GameOutputList list = with_games(m, [&m](GamesState& games) {
    auto accepted = remembered([&m](std::string_view, std::string_view p) { return is_accepted_contact(m, p); });
    return chess_outbox(games.stores->chess, [&accepted](std::string_view p) { return accepted("", p); });
  });
  append(list, with_games(m, [&m](GamesState& games) {
           GameContext context = game_context(m);
           ImposterStore& imposter = games.stores->imposter;
           sync_imposter_games(imposter, context);
           // Acknowledgements taken since the last write (the store's writer logs a failure).
           (void)save_unsaved_imposter_games(imposter);
           append(context.output, std::exchange(imposter.output, {}));
           return std::move(context.output);
         }));
  append(list, with_games(m, [&m](GamesState& games) {
           GameContext context = game_context(m);
           sync_table_games(games.stores->table, context);
           persist_table_games(m, games, context.output);
           return std::move(context.output);
         }));

  std::set<std::string> targets;
  if (peer) {
    targets.insert(*peer);
  } else {
    auto live = live_lock(m);
    for (const auto& [id, seen] : live->reachable) targets.insert(id);
  }
  std::erase_if(list, [&](const GameOutput& item) {
    const auto* message = std::get_if<GameMessage>(&item);
    return message != nullptr && !targets.contains(message->peer);
  });
  co_await deliver_game_outbox(m, std::move(list));
}

Task<void> receive_game_message(Messenger& m, std::string kind, std::string sender, std::string group,
                                std::string body, GameMessageRows rows) {
  GameOutputList output;
  if (kind == "chess") {
    if (!group.empty()) co_return;
    output = with_games(m, [&](GamesState& games) {
      return receive_chess_message(games.stores->chess, sender, body, chess_host(m, *games.stores));
    });
  } else if (kind == "imposter") {
    if (group.empty()) co_return;
    output = with_games(m, [&](GamesState& games) {
      return receive_imposter_message(games.stores->imposter, game_context(m, sender, rows), sender, group, body);
    });
  } else if (kind == "table") {
    output = with_games(m, [&](GamesState& games) {
      GameContext context = game_context(m, sender, rows);
      GameOutputList out = receive_table_message(games.stores->table, sender, group, body, context);
      const bool seen = context.read_seen ? *context.read_seen : is_seen(body);
      if (!out.empty() || !seen) persist_table_games(m, games, out);
      return out;
    });
  } else {
    co_return;
  }
  co_await deliver_game_outbox(m, std::move(output));
}

void GamesHost::load(Messenger& m, GamesState& state) { state.stores = read_game_stores(m.dir, own_id_text(m)); }

Task<void> GamesHost::receive(Messenger& m, std::string kind, std::string sender, std::string group,
                              std::string body, GameMessageRows rows) {
  co_await receive_game_message(m, std::move(kind), std::move(sender), std::move(group), std::move(body),
                                std::move(rows));
}

Task<void> GamesHost::sweep(Messenger& m, std::optional<std::string> peer) {
  co_await games_sweep(m, std::move(peer));
}

Task<ExtAnswer> GamesHost::action(Messenger& m, std::string name, OrderedJson args) {
  co_return co_await games_ext(m, std::move(name), std::move(args));
}

OrderedJson GamesHost::snapshot(Messenger& m, const PeerMap& stored) { return games_snapshot_section(m, stored); }

}  // namespace sorvane

/*
 * Simulates a group of installations playing chess, table and imposter games with each other in
 * one process. Each node has a seeded id, contacts, groups, saved files and one store per game
 * kind. Engine drivers say how each kind receives a message, resends on a timer and reports
 * unfinished work. `deliver` sorts engine output: messages go to a shared wire queue,
 * notifications and game chat lines are recorded on the node. `deliver_one` hands one queued
 * message to the drivers of its kind, and `sweep` advances the clock and lets every driver resend.
 * `run_until` alternates these two until a condition holds. Loss, duplication and reordering come
 * from the one seeded generator, so a seed replays the same run.
 */
#include "sorvane/testing/game_network.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "sorvane/core/games/table_rules.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

namespace {

// One draw gives eight bytes, low byte first, which are then hex encoded.
std::string seeded_id(std::mt19937_64& rng) {
  Bytes b(8);
  std::uint64_t v = rng();
  for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  return to_hex(b);
}

// Whether a host-authoritative engine still waits: a member's copy holds a
// pending command, or a hosted game has a member the host's check passes who
// has not acknowledged its revision.
template <class Game>
bool replication_waiting(const GameNetwork& net, std::size_t at, const std::vector<Game>& games) {
  const std::string& own = net.id(at);
  for (const Game& g : games) {
    if (g.host != own) {
      if (!g.pending.empty()) return true;
      continue;
    }
    for (const std::string& m : g.members) {
      if (m != own && net.member_check(at, g.group, m) && int_map_get(g.acknowledgements, m) != g.revision)
        return true;
    }
  }
  return false;
}

// Returns an empty string when the member's copy agrees with the host's game. The copy is compared
// with what the host would show that member. The member-only fields `sent`, `pending` and
// `archived` are cleared before the comparison. Counters are checked on top of that: the host's
// processed count must equal the member's sent count, the member's acknowledgement must match the
// host revision, and nothing may be pending.
template <class Game, class Equal>
std::string copy_difference(const Game& host, const Game& member_copy, std::string_view member,
                            const std::optional<Game>& view, Equal equal) {
  std::ostringstream out;
  // An empty `view` means the host's state for this member failed to parse.
  if (!view) {
    out << "the host's view for the member does not read back; ";
  } else {
    Game bare = member_copy;
    bare.sent = 0;
    bare.pending.clear();
    bare.archived = false;
    if (!equal(bare, *view)) {
      out << "copy differs from the host's view (revision " << member_copy.revision << "/" << host.revision
          << ", phase " << member_copy.phase << "/" << host.phase << "); ";
    }
  }
  // A member with no processed entry counts as 0, which matches a copy that has sent nothing.
  const std::int32_t processed = int_map_get(host.processed, member).value_or(0);
  if (processed != member_copy.sent) out << "processed " << processed << " but sent " << member_copy.sent << "; ";
  // A missing acknowledgement never equals the revision, so it is reported as behind.
  if (int_map_get(host.acknowledgements, member) != host.revision) out << "acknowledgement behind; ";
  if (!member_copy.pending.empty()) out << "pending " << member_copy.pending << "; ";
  return out.str();
}

}  // namespace

// Ids are drawn again until unique among the nodes. Each node's own byte generator gets
// seed·1000003 + index, so nodes draw different bytes while staying repeatable.
GameNetwork::GameNetwork(std::size_t n, std::uint64_t seed, NetworkFaults faults)
    : nodes_(n), faults_(faults), rng_(seed) {
  std::set<std::string> ids;
  for (std::size_t i = 0; i < n; ++i) {
    Installation& node = nodes_[i];
    do node.id = seeded_id(rng_);
    while (!ids.insert(node.id).second);
    node.name = "Player " + std::to_string(i + 1);
    node.chess.own_id = node.id;
    node.table.own_id = node.id;
    node.imposter.own_id = node.id;
    node.bytes.seed(seed * 1000003 + i);
  }
  // Every node gets every other node as a contact under that node's name. Acceptance, blocking and
  // keys keep whatever `GameContact` defaults to.
  for (Installation& node : nodes_) {
    for (const Installation& other : nodes_) {
      if (&other != &node) node.contacts[other.id] = GameContact{other.name};
    }
  }
  add_engine(chess_engine_driver());
  add_engine(table_engine_driver());
  add_engine(imposter_engine_driver());
}

std::optional<std::size_t> GameNetwork::index_of(std::string_view id) const {
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].id == id) return i;
  }
  return std::nullopt;
}

void GameNetwork::add_engine(GameEngineDriver driver) { drivers_.push_back(std::move(driver)); }

// A player passes only if it is a 16-character `is_lower_hex` id and an accepted, unblocked
// contact with a key.
bool GameNetwork::peer_check(std::size_t at, std::string_view player) const {
  if (!is_lower_hex(player, 16)) return false;
  const auto& contacts = nodes_[at].contacts;
  auto it = contacts.find(std::string(player));
  return it != contacts.end() && it->second.accepted && !it->second.blocked && it->second.has_key;
}

// With an empty group, only self or a `peer_check` contact passes. For a named group, the group
// must be active and list both this node and the member. A member other than self then needs an
// unblocked contact with a key; unlike `peer_check`, acceptance is not required.
bool GameNetwork::member_check(std::size_t at, std::string_view group, std::string_view member) const {
  const Installation& node = nodes_[at];
  if (group.empty()) return member == node.id || peer_check(at, member);
  auto g = node.groups.find(std::string(group));
  if (g == node.groups.end() || !g->second.active) return false;
  const auto& members = g->second.members;
  auto listed = [&](std::string_view id) { return std::find(members.begin(), members.end(), id) != members.end(); };
  if (!listed(node.id) || !listed(member)) return false;
  if (member == node.id) return true;
  auto c = node.contacts.find(std::string(member));
  return c != node.contacts.end() && !c->second.blocked && c->second.has_key;
}

std::string GameNetwork::display_name(std::size_t at, std::string_view player) const {
  const Installation& node = nodes_[at];
  // A blank own name shows as "You", and a player who is not a contact shows as "Friend".
  if (player == node.id) return is_all_white_space(node.name) ? "You" : node.name;
  auto c = node.contacts.find(std::string(player));
  return c != node.contacts.end() ? c->second.name : "Friend";
}

// The closure keeps `this` and the node index, so the network must outlive it. When `saves_fail`
// is set, the save is counted as failed and the file's previous contents stay.
GameSaver GameNetwork::saver(std::size_t at, std::string file) {
  return [this, at, file = std::move(file)](std::string_view bytes) {
    Installation& node = nodes_[at];
    if (node.saves_fail) {
      ++node.failed_saves;
      return false;
    }
    node.files[file] = std::string(bytes);
    ++node.saves;
    node.saved_bytes += bytes.size();
    return true;
  };
}

// Bytes queued with `feed_bytes` are used first, in order, before the node's generator supplies
// the low byte of each draw. This lets a test force ids.
RandomFill GameNetwork::random(std::size_t at) {
  return [this, at](std::span<std::uint8_t> out) {
    Installation& node = nodes_[at];
    for (std::uint8_t& b : out) {
      if (!node.fed_bytes.empty()) {
        b = node.fed_bytes.front();
        node.fed_bytes.pop_front();
      } else {
        b = static_cast<std::uint8_t>(node.bytes());
      }
    }
  };
}

void GameNetwork::feed_bytes(std::size_t at, const Bytes& bytes) {
  nodes_[at].fed_bytes.insert(nodes_[at].fed_bytes.end(), bytes.begin(), bytes.end());
}

ChessHost GameNetwork::chess_host(std::size_t at) {
  ChessHost host;
  host.peer_check = [this, at](std::string_view player) { return peer_check(at, player); };
  host.display_name = [this, at](std::string_view player) { return display_name(at, player); };
  host.save = saver(at, "games.json");
  host.now = [this] { return now_; };
  host.random = random(at);
  return host;
}

GameContext GameNetwork::table_context(std::size_t at) const {
  GameContext context;
  context.check = [this, at](std::string_view group, std::string_view member) {
    return member_check(at, group, member);
  };
  context.name = [this, at](std::string_view player) { return display_name(at, player); };
  return context;
}

// Sets `random` again on every call, so the store always draws from this node's fill.
TableStore& GameNetwork::table_store(std::size_t at) {
  nodes_[at].table.random = random(at);
  return nodes_[at].table;
}

ImposterStore& GameNetwork::imposter_store(std::size_t at) {
  ImposterStore& store = nodes_[at].imposter;
  store.writer = saver(at, "imposter.json");
  store.bytes = random(at);
  return store;
}

// Every listed node gets the same active group, with the full member list including itself.
// Unlisted nodes are left unchanged.
void GameNetwork::add_group(const std::string& group, const std::vector<std::size_t>& members) {
  std::vector<std::string> ids;
  for (std::size_t m : members) ids.push_back(nodes_[m].id);
  for (std::size_t m : members) nodes_[m].groups[group] = GameGroup{ids, true};
}

// Only chat lines keyed "game:…" are kept. A repeated key replaces the stored text in place, while
// `line_posts` counts every post, replacements included.
void GameNetwork::deliver(std::size_t from, GameOutputList output) {
  Installation& node = nodes_[from];
  for (GameOutput& item : output) {
    if (auto* message = std::get_if<GameMessage>(&item)) {
      send(from, *message);
    } else if (auto* notice = std::get_if<GameNotification>(&item)) {
      node.notifications.push_back(std::move(*notice));
    } else if (auto* line = std::get_if<GameChatLine>(&item)) {
      if (!line->key.starts_with("game:")) continue;
      ++node.line_posts[line->key];
      auto same = std::find_if(node.lines.begin(), node.lines.end(),
                               [&](const GameChatLine& l) { return l.key == line->key; });
      if (same != node.lines.end()) {
        same->text = std::move(line->text);
      } else {
        node.lines.push_back(std::move(*line));
      }
    }
  }
}

// With `p <= 0` no number is drawn, so fault-free runs consume nothing from `rng_` here.
bool GameNetwork::chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < p; }

// `on_send` sees every message, even one that is then dropped. A peer with no node is dropped.
// Loss is checked before duplication, and a duplicate puts two copies in the queue.
void GameNetwork::send(std::size_t from, const GameMessage& message) {
  if (on_send) on_send(from, message);
  auto to = index_of(message.peer);
  if (!to) return;
  if (chance(faults_.loss)) return;
  GameWire wire{*to, nodes_[from].id, message.kind, message.group, message.body};
  if (chance(faults_.duplicate)) wire_.push_back(wire);
  wire_.push_back(std::move(wire));
}

bool GameNetwork::chess_action(std::size_t at, std::string_view game_id, std::string_view action,
                               std::string_view move) {
  // The engine's output is delivered even when the action is refused.
  ChessActionResult r = chess_local_action(nodes_[at].chess, game_id, action, move, chess_host(at));
  deliver(at, std::move(r.output));
  return r.accepted;
}

std::optional<std::string> GameNetwork::invite_chess(std::size_t at, std::size_t peer) {
  ChessInviteResult r = sorvane::invite_chess(nodes_[at].chess, nodes_[peer].id, chess_host(at));
  deliver(at, std::move(r.output));
  return r.id;
}

// A game can be removed only when nothing is pending, it is not an open offer, and, if in play, it
// has a result. It is replaced by an archived tombstone that keeps its id, players and message
// counters. Output from that commit is discarded, so nothing is sent.
bool GameNetwork::remove_chess_game(std::size_t at, std::string_view game_id) {
  ChessStore& store = nodes_[at].chess;
  const ChessGame* game = find_chess_game(store.games, game_id);
  if (game == nullptr || !game->pending.empty() || game->phase == ChessPhase::offer) return false;
  if (game->phase == ChessPhase::play && !chess_result_text(*game)) return false;
  ChessGame tombstone;
  tombstone.id = game->id;
  tombstone.white = game->white;
  tombstone.black = game->black;
  tombstone.phase = ChessPhase::archived;
  tombstone.received = game->received;
  tombstone.sent = game->sent;
  tombstone.created = now_;
  GameOutputList discarded;
  return commit_chess_games(store, std::move(tombstone), chess_host(at), discarded);
}

std::string GameNetwork::saved_table_text(std::size_t at) const {
  const auto& files = nodes_[at].files;
  auto it = files.find("table-games.json");
  // A missing file reads as "[]", an empty list.
  return it == files.end() ? std::string("[]") : it->second;
}

// A file is written only when the store's text differs from the saved text. A failing save reloads
// the store from the saved text, which undoes the unsaved change, and returns false without
// delivering `output`.
bool GameNetwork::persist_table(std::size_t at, GameOutputList output) {
  Installation& node = nodes_[at];
  const std::string saved = saved_table_text(at);
  if (node.table.text != saved) {
    if (node.saves_fail) {
      node.table = load_table_games(node.id, saved);
      ++node.failed_saves;
      return false;
    }
    node.files["table-games.json"] = node.table.text;
    ++node.saves;
    node.saved_bytes += node.table.text.size();
  }
  deliver(at, std::move(output));
  return true;
}

bool GameNetwork::table_action(std::size_t at, std::string_view game_id, std::string_view action,
                               std::string_view value) {
  GameContext context = table_context(at);
  const bool accepted = table_local_command(table_store(at), game_id, action, value, context);
  // A refused save refuses the action, as the games host answers it.
  return persist_table(at, std::move(context.output)) && accepted;
}

std::optional<std::string> GameNetwork::invite_table(std::size_t at, std::string kind, std::string group,
                                                     const std::vector<std::size_t>& invited, std::string mode) {
  // The inviting node is listed first, followed by the invited nodes in the order given.
  IdList members{nodes_[at].id};
  for (std::size_t i : invited) members.push_back(nodes_[i].id);
  TableStore& store = table_store(at);
  // The id comes from the node's random fill, so fed bytes can force a clash, which is refused
  // just below.
  const std::string id = to_hex(random_id_bytes(store.random));
  if (find_table_game(store.games, id)) return std::nullopt;
  TableGame lobby = new_table_game(id, std::move(kind), std::move(group), nodes_[at].id, std::move(members),
                                   std::move(mode));
  if (!validate_table_game(lobby, nodes_[at].id)) return std::nullopt;
  GameContext context = table_context(at);
  // Validation, commit, sync and persist must all succeed in that order. Any failure yields no id.
  if (!commit_table_game(store, lobby, context)) return std::nullopt;
  sync_table_games(store, context);
  if (!persist_table(at, std::move(context.output))) return std::nullopt;
  return id;
}

bool GameNetwork::imposter_action(std::size_t at, std::string_view game_id, std::string_view word,
                                  std::string_view value) {
  ImposterStore& store = imposter_store(at);
  const bool accepted = imposter_local_command(store, table_context(at), game_id, word, value);
  // Engine output collects on `store.output`, and the exchange leaves it empty for the next
  // command.
  deliver(at, std::exchange(store.output, {}));
  return accepted;
}

std::optional<std::string> GameNetwork::invite_imposter(std::size_t at, std::string group,
                                                        const std::vector<std::size_t>& invited, std::string category,
                                                        std::string mode, std::int32_t version) {
  IdList members{nodes_[at].id};
  for (std::size_t i : invited) members.push_back(nodes_[i].id);
  ImposterStore& store = imposter_store(at);
  // Unlike the table, this id is encoded with `hex_id`, and the clash check is folded into `ok`.
  const std::string id = hex_id(random_id_bytes(store.bytes));
  ImposterGame lobby = new_imposter_game(id, std::move(group), nodes_[at].id, std::move(members));
  lobby.category = std::move(category);
  lobby.mode = std::move(mode);
  lobby.version = version;
  const GameContext context = table_context(at);
  bool ok = !find_imposter_game(store.games, id) && validate_imposter_game(lobby, nodes_[at].id) &&
            commit_imposter_game(store, context, lobby);
  if (ok) sync_imposter_games(store, context);
  // Output is delivered even when the invite failed, before returning no id.
  deliver(at, std::exchange(store.output, {}));
  if (!ok) return std::nullopt;
  return id;
}

// Queue order is kept unless reordering is on, in which case any queued message may go next.
// Replies produced by a receiving driver are delivered as coming from the receiving node.
bool GameNetwork::deliver_one() {
  if (wire_.empty()) return false;
  std::size_t pick = 0;
  if (faults_.reorder) pick = std::uniform_int_distribution<std::size_t>(0, wire_.size() - 1)(rng_);
  GameWire wire = std::move(wire_[pick]);
  wire_.erase(wire_.begin() + static_cast<std::ptrdiff_t>(pick));
  for (const GameEngineDriver& d : drivers_) {
    if (d.kind == wire.kind && d.receive) deliver(wire.to, d.receive(*this, wire.to, wire));
  }
  return true;
}

void GameNetwork::deliver_all() {
  while (deliver_one()) {
  }
}

// The clock moves by `kSweepMs` before the resends, so time-based drivers such as `failing_saves`
// see the new time.
void GameNetwork::sweep() {
  now_ += kSweepMs;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    for (const GameEngineDriver& d : drivers_) {
      if (d.resend) deliver(i, d.resend(*this, i));
    }
  }
}

bool GameNetwork::waiting() const {
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    for (const GameEngineDriver& d : drivers_) {
      if (d.waiting && d.waiting(*this, i)) return true;
    }
  }
  return false;
}

// The network is quiet when nothing is in flight and no driver reports work still waiting.
bool GameNetwork::run_until_quiet(std::size_t sweeps) {
  return run_until([this] { return wire_.empty() && !waiting(); }, sweeps);
}

// Delivery always comes before sweeping. It returns false once `sweeps` sweeps have run and the
// queue has emptied again without `done` becoming true. With sweeps = 2, the third empty queue
// returns false after two sweeps; with 0, it never sweeps.
bool GameNetwork::run_until(const std::function<bool()>& done, std::size_t sweeps) {
  std::size_t swept = 0;
  while (!done()) {
    if (deliver_one()) continue;
    if (swept++ == sweeps) return false;
    sweep();
  }
  return true;
}

std::optional<std::string> GameNetwork::line(std::size_t at, std::string_view key) const {
  for (const GameChatLine& l : nodes_[at].lines) {
    if (l.key == key) return l.text;
  }
  return std::nullopt;
}

// The driver has no `receive`. On each sweep it sets `saves_fail` for node `at` while `from <= now
// < to`, and clears it otherwise.
GameEngineDriver failing_saves(GameKind kind, std::size_t at, std::int64_t from, std::int64_t to) {
  GameEngineDriver d;
  d.kind = kind;
  d.resend = [=](GameNetwork& net, std::size_t i) -> GameOutputList {
    if (i == at) net.at(at).saves_fail = net.now() >= from && net.now() < to;
    return {};
  };
  return d;
}

GameEngineDriver chess_engine_driver() {
  GameEngineDriver d;
  d.kind = GameKind::chess;
  d.receive = [](GameNetwork& net, std::size_t at, const GameWire& wire) -> GameOutputList {
    // Chess messages that carry a group are ignored.
    if (!wire.group.empty()) return {};
    return receive_chess_message(net.at(at).chess, wire.from, wire.body, net.chess_host(at));
  };
  d.resend = [](GameNetwork& net, std::size_t at) {
    // Resends the outbox only to players that still pass `peer_check`.
    return chess_outbox(net.at(at).chess, [&net, at](std::string_view p) { return net.peer_check(at, p); });
  };
  d.waiting = [](const GameNetwork& net, std::size_t at) {
    const auto& games = net.at(at).chess.games;
    return std::any_of(games.begin(), games.end(), [](const ChessGame& g) { return !g.pending.empty(); });
  };
  return d;
}

GameEngineDriver table_engine_driver() {
  GameEngineDriver d;
  d.kind = GameKind::table;
  // Table output is persisted and delivered here, so nothing is returned for `deliver_one` to
  // deliver again.
  d.receive = [](GameNetwork& net, std::size_t at, const GameWire& wire) -> GameOutputList {
    GameContext context = net.table_context(at);
    GameOutputList out = receive_table_message(net.table_store(at), wire.from, wire.group, wire.body, context);
    net.persist_table(at, std::move(out));
    return {};
  };
  d.resend = [](GameNetwork& net, std::size_t at) -> GameOutputList {
    GameContext context = net.table_context(at);
    sync_table_games(net.table_store(at), context);
    net.persist_table(at, std::move(context.output));
    return {};
  };
  d.waiting = [](const GameNetwork& net, std::size_t at) {
    return replication_waiting(net, at, net.at(at).table.games);
  };
  return d;
}

GameEngineDriver imposter_engine_driver() {
  GameEngineDriver d;
  d.kind = GameKind::imposter;
  // Imposter output is returned, and `deliver_one` delivers it from the receiving node.
  d.receive = [](GameNetwork& net, std::size_t at, const GameWire& wire) -> GameOutputList {
    return receive_imposter_message(net.imposter_store(at), net.table_context(at), wire.from, wire.group, wire.body);
  };
  d.resend = [](GameNetwork& net, std::size_t at) -> GameOutputList {
    ImposterStore& store = net.imposter_store(at);
    sync_imposter_games(store, net.table_context(at));
    // As the games sweep does: acknowledgements taken since the last write.
    (void)save_unsaved_imposter_games(store);
    return std::exchange(store.output, {});
  };
  d.waiting = [](const GameNetwork& net, std::size_t at) {
    return replication_waiting(net, at, net.at(at).imposter.games);
  };
  return d;
}

std::string imposter_copy_difference(const ImposterGame& host, const ImposterGame& member_copy,
                                     std::string_view member) {
  return copy_difference(host, member_copy, member, parse_imposter_game(imposter_state_view(host, member), member),
                         imposter_games_equal);
}

std::string table_copy_difference(const TableGame& host, const TableGame& member_copy, std::string_view member) {
  return copy_difference(host, member_copy, member, parse_table_game(table_state_view(host, member), member),
                         table_games_equal);
}

// Compares one game as held by its two players. Each player's sent count must equal the other's
// received count, and any pending message on either side is reported.
std::string chess_copy_difference(const ChessGame& a, const ChessGame& b) {
  std::ostringstream out;
  auto differ = [&](const char* what, bool same) {
    if (!same) out << what << " differs; ";
  };
  differ("id", a.id == b.id);
  differ("white", a.white == b.white);
  differ("black", a.black == b.black);
  differ("phase", a.phase == b.phase);
  differ("moves", a.moves == b.moves);
  differ("resigned", a.resigned == b.resigned);
  differ("drawBy", a.draw_by == b.draw_by);
  differ("drawPly", a.draw_ply == b.draw_ply);
  differ("agreedDraw", a.agreed_draw == b.agreed_draw);
  differ("claimedDraw", a.claimed_draw == b.claimed_draw);
  if (a.sent != b.received || a.received != b.sent) {
    out << "counters not mirrored (sent " << a.sent << "/" << b.sent << ", received " << a.received << "/"
        << b.received << "); ";
  }
  if (!a.pending.empty() || !b.pending.empty()) {
    out << "pending " << a.pending.size() << "/" << b.pending.size() << "; ";
  }
  return out.str();
}

}  // namespace sorvane

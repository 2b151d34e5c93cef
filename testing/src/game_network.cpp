#include "sorvane/testing/game_network.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "sorvane/core/json_read.h"

namespace sorvane {

namespace {

std::string seeded_id(std::mt19937_64& rng) {
  Bytes b(8);
  std::uint64_t v = rng();
  for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  return to_hex(b);
}

}  // namespace

GameNetwork::GameNetwork(std::size_t n, std::uint64_t seed, NetworkFaults faults)
    : nodes_(n), faults_(faults), rng_(seed) {
  std::set<std::string> ids;
  for (std::size_t i = 0; i < n; ++i) {
    Installation& node = nodes_[i];
    do node.id = seeded_id(rng_);
    while (!ids.insert(node.id).second);
    node.name = "Player " + std::to_string(i + 1);
    node.chess.own_id = node.id;
    node.bytes.seed(seed * 1000003 + i);
  }
  for (Installation& node : nodes_) {
    for (const Installation& other : nodes_) {
      if (&other != &node) node.contacts[other.id] = GameContact{other.name};
    }
  }
  add_engine(chess_engine_driver());
}

std::optional<std::size_t> GameNetwork::index_of(std::string_view id) const {
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].id == id) return i;
  }
  return std::nullopt;
}

void GameNetwork::add_engine(GameEngineDriver driver) { drivers_.push_back(std::move(driver)); }

bool GameNetwork::peer_check(std::size_t at, std::string_view player) const {
  if (!is_lower_hex(player, 16)) return false;
  const auto& contacts = nodes_[at].contacts;
  auto it = contacts.find(std::string(player));
  return it != contacts.end() && it->second.accepted && !it->second.blocked && it->second.has_key;
}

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
  if (player == node.id) return is_all_white_space(node.name) ? "You" : node.name;
  auto c = node.contacts.find(std::string(player));
  return c != node.contacts.end() ? c->second.name : "Friend";
}

GameSaver GameNetwork::saver(std::size_t at, std::string file) {
  return [this, at, file = std::move(file)](std::string_view bytes) {
    Installation& node = nodes_[at];
    if (node.saves_fail) return false;
    node.files[file] = std::string(bytes);
    ++node.saves;
    return true;
  };
}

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

void GameNetwork::deliver(std::size_t from, GameOutputList output) {
  Installation& node = nodes_[from];
  for (GameOutput& item : output) {
    if (auto* message = std::get_if<GameMessage>(&item)) {
      send(from, *message);
    } else if (auto* notice = std::get_if<GameNotification>(&item)) {
      node.notifications.push_back(std::move(*notice));
    } else if (auto* line = std::get_if<GameChatLine>(&item)) {
      if (!line->key.starts_with("game:")) continue;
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

bool GameNetwork::chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < p; }

void GameNetwork::send(std::size_t from, const GameMessage& message) {
  auto to = index_of(message.peer);
  if (!to) return;
  if (chance(faults_.loss)) return;
  GameWire wire{*to, nodes_[from].id, message.kind, message.group, message.body};
  if (chance(faults_.duplicate)) wire_.push_back(wire);
  wire_.push_back(std::move(wire));
}

bool GameNetwork::chess_action(std::size_t at, std::string_view game_id, std::string_view action,
                               std::string_view move) {
  ChessActionResult r = chess_local_action(nodes_[at].chess, game_id, action, move, chess_host(at));
  deliver(at, std::move(r.output));
  return r.accepted;
}

std::optional<std::string> GameNetwork::invite_chess(std::size_t at, std::size_t peer) {
  ChessInviteResult r = sorvane::invite_chess(nodes_[at].chess, nodes_[peer].id, chess_host(at));
  deliver(at, std::move(r.output));
  return r.id;
}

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

bool GameNetwork::run_until_quiet(std::size_t sweeps) {
  return run_until([this] { return wire_.empty() && !waiting(); }, sweeps);
}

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

GameEngineDriver chess_engine_driver() {
  GameEngineDriver d;
  d.kind = GameKind::chess;
  d.receive = [](GameNetwork& net, std::size_t at, const GameWire& wire) -> GameOutputList {
    if (!wire.group.empty()) return {};
    return receive_chess_message(net.at(at).chess, wire.from, wire.body, net.chess_host(at));
  };
  d.resend = [](GameNetwork& net, std::size_t at) {
    return chess_outbox(net.at(at).chess, [&net, at](std::string_view p) { return net.peer_check(at, p); });
  };
  d.waiting = [](const GameNetwork& net, std::size_t at) {
    const auto& games = net.at(at).chess.games;
    return std::any_of(games.begin(), games.end(), [](const ChessGame& g) { return !g.pending.empty(); });
  };
  return d;
}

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

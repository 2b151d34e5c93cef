// Chess game records and commands: JSON forms and their readers.
#include "sorvane/core/games/chess_games.h"

#include <algorithm>
#include <array>
#include <limits>

#include "sorvane/core/games/chess.h"

namespace sorvane {

namespace {

// Indexed by the ChessPhase value, so the order must follow the enum's numbering.
constexpr std::array<std::string_view, 5> kPhaseTexts = {"offer", "play", "declined", "canceled", "archived"};
// Indexed by the ChessAction value in the same way; both the action word and its parser rely on
// this order.
constexpr std::array<std::string_view, 11> kActionWords = {"invite", "accept", "decline", "cancel",
                                                           "resign", "draw",   "drawyes", "drawno",
                                                           "claim",  "move",   "ack"};

// Returns null when the key is absent.
const OrderedJson* find(const OrderedJson& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Returns null for a key that is absent or holds no string.
const std::string* find_string(const OrderedJson& object, std::string_view key) {
  const OrderedJson* v = find(object, key);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// The lenient integer of the key, required to be within the signed 32-bit range.
std::optional<std::int32_t> find_i32(const OrderedJson& object, std::string_view key) {
  // An absent key, a value that is not read as an integer, or one outside the 32-bit range gives
  // nullopt.
  const OrderedJson* v = find(object, key);
  if (v == nullptr) return std::nullopt;
  auto value = json_lenient_i64(*v);
  if (!value || *value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*value);
}

// An absent or non-boolean value reads as false.
bool is_true(const OrderedJson& object, std::string_view key) {
  const OrderedJson* v = find(object, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

// An array of at most `limit` strings.
std::optional<std::vector<std::string>> string_list(const OrderedJson& object, std::string_view key,
                                                    std::size_t limit) {
  // An absent key, a non-array, an array longer than limit or any non-string item rejects the
  // whole list.
  const OrderedJson* v = find(object, key);
  if (v == nullptr || !v->is_array() || v->size() > limit) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const OrderedJson& item : *v) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

std::string_view chess_phase_text(ChessPhase phase) { return kPhaseTexts[static_cast<std::size_t>(phase)]; }

std::optional<ChessPhase> parse_chess_phase(std::string_view text) {
  for (std::size_t i = 0; i < kPhaseTexts.size(); ++i) {
    if (kPhaseTexts[i] == text) return static_cast<ChessPhase>(i);
  }
  return std::nullopt;
}

std::string_view chess_action_word(ChessAction action) { return kActionWords[static_cast<std::size_t>(action)]; }

std::optional<ChessAction> parse_chess_action(std::string_view word) {
  for (std::size_t i = 0; i < kActionWords.size(); ++i) {
    if (kActionWords[i] == word) return static_cast<ChessAction>(i);
  }
  return std::nullopt;
}

// Builds a command from its parts.
ChessCommand chess_command_new(std::int32_t seq, ChessAction action, std::int32_t ply, std::string move) {
  return ChessCommand{seq, action, ply, std::move(move)};
}

// The wire form: "v" is version 1, "g" the game id, "s" the seq, "a" the action word, "p" the ply
// and "m" the move text. The same shape is stored in a record's pending list.
OrderedJson chess_command_json(const ChessCommand& command, std::string_view game_id) {
  OrderedJson o = OrderedJson::object();
  o["v"] = 1;
  o["g"] = game_id;
  o["s"] = command.seq;
  o["a"] = chess_action_word(command.action);
  o["p"] = command.ply;
  o["m"] = command.move;
  return o;
}

std::string chess_command_body(const ChessCommand& command, std::string_view game_id) {
  return json_dump(chess_command_json(command, game_id));
}

// All of s, p, v, a and m must be present; the game id is not checked here.
std::optional<ChessCommand> parse_chess_command(const OrderedJson& value) {
  if (!value.is_object()) return std::nullopt;
  const OrderedJson* s = find(value, "s");
  const OrderedJson* p = find(value, "p");
  const OrderedJson* v = find(value, "v");
  const std::string* a = find_string(value, "a");
  const std::string* m = find_string(value, "m");
  if (s == nullptr || p == nullptr || v == nullptr || a == nullptr || m == nullptr) return std::nullopt;
  auto seq = json_number_i32(*s);
  auto ply = json_number_i32(*p);
  auto version = json_number_i32(*v);
  // Version must be 1; seq must lie within 1..kChessMaxSequence and ply within 0..kChessMaxPly.
  if (!seq || !ply || !version || *version != 1) return std::nullopt;
  if (*seq < 1 || *seq > kChessMaxSequence || *ply < 0 || *ply > kChessMaxPly) return std::nullopt;
  auto action = parse_chess_action(*a);
  if (!action) return std::nullopt;
  // A move needs a UCI move text that parses, and any other action needs an empty text.
  if (*action == ChessAction::move ? !parse_uci_move(*m) : !m->empty()) return std::nullopt;
  return ChessCommand{*seq, *action, *ply, *m};
}

// Pending commands are stored with the game's own id.
OrderedJson chess_game_json(const ChessGame& game) {
  OrderedJson o = OrderedJson::object();
  o["id"] = game.id;
  o["white"] = game.white;
  o["black"] = game.black;
  o["phase"] = chess_phase_text(game.phase);
  o["moves"] = game.moves;
  o["resigned"] = game.resigned;
  o["drawBy"] = game.draw_by;
  o["drawPly"] = game.draw_ply;
  o["agreedDraw"] = game.agreed_draw;
  o["claimedDraw"] = game.claimed_draw;
  o["received"] = game.received;
  o["sent"] = game.sent;
  OrderedJson pending = OrderedJson::array();
  for (const ChessCommand& c : game.pending) pending.push_back(chess_command_json(c, game.id));
  o["pending"] = std::move(pending);
  o["created"] = game.created;
  return o;
}

// Any invalid field rejects the whole record.
std::optional<ChessGame> read_chess_game(const OrderedJson& value, std::string_view own_id) {
  if (!value.is_object()) return std::nullopt;
  ChessGame g;

  const std::string* id = find_string(value, "id");
  const std::string* white = find_string(value, "white");
  const std::string* black = find_string(value, "black");
  if (id == nullptr || white == nullptr || black == nullptr) return std::nullopt;
  if (!is_lower_hex(*id, 32) || !is_lower_hex(*white, 16) || !is_lower_hex(*black, 16) || *white == *black) {
    return std::nullopt;
  }
  // Records where own_id is neither player are refused.
  if (own_id != *white && own_id != *black) return std::nullopt;
  g.id = *id;
  g.white = *white;
  g.black = *black;

  auto moves = string_list(value, "moves", kChessMaxPly);
  if (!moves) return std::nullopt;
  g.moves = std::move(*moves);

  const OrderedJson* pending = find(value, "pending");
  if (pending == nullptr || !pending->is_array() || pending->size() > kChessMaxPending) return std::nullopt;
  for (const OrderedJson& item : *pending) {
    auto command = parse_chess_command(item);
    if (!command) return std::nullopt;
    g.pending.push_back(std::move(*command));
  }

  auto resigned = string_list(value, "resigned", 2);
  if (!resigned) return std::nullopt;
  // Repeated names are skipped rather than refused; each kept name must be white or black.
  for (std::string& who : *resigned) {
    if (std::find(g.resigned.begin(), g.resigned.end(), who) != g.resigned.end()) continue;
    if (who != g.white && who != g.black) return std::nullopt;
    g.resigned.push_back(std::move(who));
  }

  const std::string* phase_text = find_string(value, "phase");
  auto phase = phase_text != nullptr ? parse_chess_phase(*phase_text) : std::nullopt;
  if (!phase) return std::nullopt;
  g.phase = *phase;

  // An absent or empty drawBy leaves the default.
  if (const std::string* draw_by = find_string(value, "drawBy"); draw_by != nullptr && !draw_by->empty()) {
    if (*draw_by != g.white && *draw_by != g.black) return std::nullopt;
    g.draw_by = *draw_by;
  }

  // drawPly is optional and is taken modulo 2^32, so 4294967295 reads as -1. The result must then
  // lie within -1..the number of moves.
  if (const OrderedJson* draw_ply = find(value, "drawPly"); draw_ply != nullptr) {
    auto whole = json_lenient_i64(*draw_ply);
    if (!whole) return std::nullopt;
    g.draw_ply = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*whole)));
    if (g.draw_ply < -1 || g.draw_ply > static_cast<std::int32_t>(g.moves.size())) return std::nullopt;
  }

  // A missing or non-boolean flag reads as false.
  g.agreed_draw = is_true(value, "agreedDraw");
  g.claimed_draw = is_true(value, "claimedDraw");

  // received and sent are required and must lie within 0..kChessMaxSequence.
  auto received = find_i32(value, "received");
  auto sent = find_i32(value, "sent");
  if (!received || !sent) return std::nullopt;
  if (*received < 0 || *received > kChessMaxSequence || *sent < 0 || *sent > kChessMaxSequence) return std::nullopt;
  g.received = *received;
  g.sent = *sent;

  // created is required.
  const OrderedJson* created = find(value, "created");
  auto created_value = created != nullptr ? json_lenient_i64(*created) : std::nullopt;
  if (!created_value) return std::nullopt;
  g.created = *created_value;

  // Each pending seq must be at most sent and differ from every earlier one.
  for (std::size_t i = 0; i < g.pending.size(); ++i) {
    if (g.pending[i].seq > g.sent) return std::nullopt;
    for (std::size_t j = 0; j < i; ++j) {
      if (g.pending[j].seq == g.pending[i].seq) return std::nullopt;
    }
  }

  // The stored moves must replay legally from the start.
  if (!replay_chess_moves(g.moves)) return std::nullopt;
  return g;
}

// Records that are not archived come first in their given order. Archived ones follow, newest
// created first, and at most kChessMaxTombstones of them are kept. For example, archived records
// created at 5, 9 and 7 with a limit of 2 keep 9 and 7.
std::vector<ChessGame> order_chess_games(std::vector<ChessGame> games) {
  auto archived = std::stable_partition(games.begin(), games.end(),
                                        [](const ChessGame& g) { return g.phase != ChessPhase::archived; });
  std::stable_sort(archived, games.end(), [](const ChessGame& a, const ChessGame& b) { return a.created > b.created; });
  auto keep = std::min<std::ptrdiff_t>(games.end() - archived, static_cast<std::ptrdiff_t>(kChessMaxTombstones));
  games.erase(archived + keep, games.end());
  return games;
}

// Records are written as one JSON array in the given order.
std::string chess_games_text(std::span<const ChessGame> games) {
  OrderedJson list = OrderedJson::array();
  for (const ChessGame& g : games) list.push_back(chess_game_json(g));
  return json_dump(list);
}

}  // namespace sorvane

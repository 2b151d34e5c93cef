// The table store: loading, the commit with its limits and game lines.
#include "sorvane/core/games/table_store.h"

#include <algorithm>
#include <utility>

#include "sorvane/core/games/game_json_text.h"
#include "sorvane/core/games/game_list_order.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

namespace {

// Open games in their order, then the last `archived_max` archived ones in theirs.
std::vector<TableGame> open_then_archived(std::vector<TableGame> games, std::size_t open_max,
                                          std::size_t archived_max) {
  // Splits games into open and archived lists while keeping their order. The input is consumed,
  // because each game is moved out.
  std::vector<TableGame> open, archived;
  for (TableGame& g : games) (g.archived ? archived : open).push_back(std::move(g));
  // Drops from the front and keeps the last n. With n = 3 and five games, the first two are
  // dropped.
  auto keep_last = [](std::vector<TableGame>& list, std::size_t n) {
    if (list.size() > n) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(n));
  };
  keep_last(open, open_max);
  keep_last(archived, archived_max);
  open.insert(open.end(), std::make_move_iterator(archived.begin()), std::make_move_iterator(archived.end()));
  return open;
}

// Writes the full stored record, including the store's own hand mine.
void write_table_record(JsonTextWriter& w, const TableGame& g) {
  w.begin_object();
  write_table_game_keys(w, g, g.mine, true);
  w.end_object();
}

// Returns the first game with that id, or nullptr. The search is linear.
const TableGame* find_by_id(const std::vector<TableGame>& games, std::string_view id) {
  for (const TableGame& g : games)
    if (g.id == id) return &g;
  return nullptr;
}

std::string name_of(const GameContext& context, std::string_view player) {
  // Without a name lookup in the context, every player reads as "Friend".
  return context.name ? context.name(player) : std::string("Friend");
}

// The lines of the stages a stored game reached since `previous` (none: new here).
void lines_of_change(GameOutputList& out, const TableGame& g, const TableGame* previous, std::string_view own_id,
                     const GameContext& context) {
  // Archived games and games equal to their previous record produce no lines.
  if (g.archived || (previous && table_games_equal(*previous, g))) return;
  const bool is_new = previous == nullptr;
  // One call may push several lines. For example, a game first seen already "done" gets both a
  // start line and a result line.
  if (is_new && g.phase == "lobby") {
    push_game_line(out, g, own_id, "invite", name_of(context, g.host) + " invited players");
  }
  if (g.phase != "lobby" && g.phase != "canceled" && (is_new || previous->phase == "lobby")) {
    std::string names;
    for (const std::string& m : g.members) {
      if (!names.empty()) names += " vs ";
      names += name_of(context, m);
    }
    push_game_line(out, g, own_id, "start", "Game started · " + names);
  }
  if (g.phase == "done" && (is_new || previous->phase != "done")) {
    const std::string outcome = g.winner == "draw" ? std::string("It's a draw") : name_of(context, g.winner) + " won";
    push_game_line(out, g, own_id, "result", outcome + " · game ended");
  }
  // A cancel is only announced as a change: a game first seen already canceled produces no line.
  if (g.phase == "canceled" && !is_new && previous->phase != "canceled") {
    push_game_line(out, g, own_id, "close", "Game closed · a player left or the host canceled");
  }
}

}  // namespace

// Any missing, oversized, unparsable or non-array text gives a store with no games, and own_id is
// still set.
TableStore load_table_games(std::string_view own_id, std::optional<std::string_view> text) {
  TableStore store;
  store.own_id = std::string(own_id);
  if (!text || text->size() > kTableFileBytesMax) return store;
  auto list = parse_json_value(*text);
  if (!list || !list->is_array()) return store;

  std::vector<TableGame> games;
  std::size_t looked = 0;
  for (const OrderedJson& element : *list) {
    // Only the first kTableLoadedElementsMax elements are looked at; the rest of the array is
    // ignored.
    if (looked++ == kTableLoadedElementsMax) break;
    // One element that is not a record at all makes the whole file suspect.
    if (!element.is_object()) return store;
    auto game = parse_table_game(element, own_id);
    // A record that fails to parse is skipped on its own. When an id repeats, the first record
    // with it is kept.
    if (!game || find_by_id(games, game->id)) continue;
    games.push_back(std::move(*game));
  }
  store.games = open_then_archived(std::move(games), kTableOpenGamesMax, kTableArchivedGamesMax);
  // The text is written again from the kept games, so it matches what a commit would write rather
  // than the text that was loaded.
  store.text = table_list_json(store.games);
  return store;
}

// Builds the whole new text first and checks the limits, then pushes the game lines, then replaces
// the list. On refusal only store.error changes, and nothing is added to context.output.
bool commit_table_game(TableStore& store, TableGame game, GameContext& context) {
  // In the order open_then_archived gives. Open games are never dropped
  // here: a 33rd is refused below instead.
  const CommitOrder order = commit_order(store.games, game, kTableArchivedGamesMax);
  // A place stands for either a stored game or the game being committed. at_place decides which
  // one.
  auto at = [&](std::size_t place) -> const TableGame& { return at_place(store.games, game, place); };

  std::string text;
  // The new list is about as long as the old one: one allocation, not a doubling series.
  text.reserve(store.text.size() + 1024);
  JsonTextWriter w(text);
  w.begin_array();
  for (std::size_t place : order.places) write_table_record(w, at(place));
  w.end_array();
  // Going over the open-game count or the byte limit refuses the whole commit.
  if (order.open > kTableOpenGamesMax || text.size() > kTableFileBytesMax) {
    store.error = std::string(kTableSaveError);
    return false;
  }
  // The lines, while the old list still stands: a game carried over is its
  // own previous record and announces nothing.
  for (std::size_t place : order.places) {
    const TableGame* previous = find_by_id(store.games, at(place).id);
    // previous is null for a new id, or the old record that this game replaces.
    if (previous != &at(place)) lines_of_change(context.output, at(place), previous, store.own_id, context);
  }
  // The list and the text are replaced together, so store.text always matches store.games after a
  // commit.
  store.games = take_in_order(store.games, game, order);
  store.text = std::move(text);
  store.error.reset();
  return true;
}

void push_game_line(GameOutputList& lines, const TableGame& game, std::string_view own_id, std::string_view stage,
                    std::string_view text) {
  std::string conversation;
  // A group game's lines go to "g:" plus the group. Otherwise they go to the first member other
  // than own_id, and the conversation stays empty when there is no such member.
  if (!game.group.empty()) {
    conversation = "g:" + game.group;
  } else {
    auto other = std::find_if(game.members.begin(), game.members.end(),
                              [&](const std::string& m) { return m != own_id; });
    if (other != game.members.end()) conversation = *other;
  }
  // For an unknown kind the title is empty, so the line starts with " · ".
  std::string line(table_title(game.kind).value_or(""));
  line.append(" · ").append(text);
  // The key is built from kind, id and stage, so each stage of a game has its own line key.
  lines.push_back(GameChatLine{game_line_key(game.kind, game.id, stage), std::move(conversation), std::move(line)});
}

// Writes the same records that commit_table_game writes, in list order.
std::string table_list_json(const std::vector<TableGame>& games) {
  std::string text;
  JsonTextWriter w(text);
  w.begin_array();
  for (const TableGame& g : games) write_table_record(w, g);
  w.end_array();
  return text;
}

// Looks for a game with the same kind, group and member set that is not finished or canceled.
bool find_open_table_game(const std::vector<TableGame>& games, std::string_view kind, std::string_view group,
                          const IdList& members) {
  return std::any_of(games.begin(), games.end(), [&](const TableGame& g) {
    return g.kind == kind && g.group == group && same_id_set(g.members, members) && !is_terminal_phase(g.phase);
  });
}

// Returns a copy, so later commits do not change the caller's value.
std::optional<TableGame> find_table_game(const std::vector<TableGame>& games, std::string_view id) {
  const TableGame* g = find_by_id(games, id);
  if (!g) return std::nullopt;
  return *g;
}

// Compares every stored field, with the int and dice maps compared through same_int_map and
// same_dice_map. lines_of_change uses this to skip games that did not change.
bool table_games_equal(const TableGame& a, const TableGame& b) {
  return a.id == b.id && a.kind == b.kind && a.group == b.group && a.host == b.host && a.members == b.members &&
         a.mode == b.mode && a.accepted == b.accepted && a.phase == b.phase && a.revision == b.revision &&
         a.moves == b.moves && same_int_map(a.sizes, b.sizes) && a.round == b.round && a.turn == b.turn &&
         a.quantity == b.quantity && a.face == b.face && a.bidder == b.bidder && a.challenger == b.challenger &&
         a.loser == b.loser && a.actual == b.actual && a.winner == b.winner && a.mine == b.mine &&
         same_dice_map(a.revealed, b.revealed) && same_dice_map(a.rolls, b.rolls) &&
         same_int_map(a.processed, b.processed) && same_int_map(a.acknowledgements, b.acknowledgements) &&
         a.sent == b.sent && a.pending == b.pending && a.archived == b.archived;
}

}  // namespace sorvane

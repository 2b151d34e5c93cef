/*
 * Keeps single-player board matches against the computer and chooses the computer's moves. Matches
 * are stored as move lists, at most one per kind. load_solo_matches parses and replays each entry,
 * solo_matches_json writes the list back, and play_solo_move appends a human move only if the
 * caller's copy still equals the stored match. choose_solo_move first takes an immediate win. For
 * Four in a Row and Gomoku it then blocks an immediate human win. Otherwise it runs a small
 * budgeted minimax through solo_search, solo_candidates and solo_evaluate.
 */
#include "sorvane/core/games/solo.h"

#include <cstdio>
#include <cstdlib>

#include "sorvane/core/json_read.h"

namespace sorvane {

namespace {

constexpr const char* kStoredMatchReplays = "a stored solo match always replays";
constexpr const char* kCandidateIsLegal = "candidate is legal";
constexpr int kWinScore = 100000;

// Prints the text and aborts. It is used where a board that has already been checked turns out to
// be illegal, so play cannot go on with it.
[[noreturn]] void broken_invariant(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::abort();
}

// Candidates come from the legal-move lists, so a failed apply here means the rules disagree with
// themselves.
TableBoard play_candidate(const TableBoard& board, std::int32_t move) {
  auto child = apply_table_move(board, move);
  if (!child) broken_invariant(kCandidateIsLegal);
  return *child;
}

// Accepts one entry only if kind and level are known strings, the move count fits max_table_moves,
// every move is an int32 and the whole list replays legally. A failure drops only this entry.
std::optional<SoloMatch> read_entry(const OrderedJson& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto kind = entry.find("kind");
  auto level = entry.find("level");
  auto moves = entry.find("moves");
  if (kind == entry.end() || level == entry.end() || moves == entry.end()) return std::nullopt;
  if (!kind->is_string() || !level->is_string() || !moves->is_array()) return std::nullopt;
  SoloMatch m;
  m.kind = kind->get<std::string>();
  m.level = level->get<std::string>();
  if (!table_kind_of(m.kind) || (m.level != "friendly" && m.level != "thoughtful")) return std::nullopt;
  // The length is checked before any move is parsed or replayed, which bounds the work for each
  // entry.
  if (moves->size() > static_cast<std::size_t>(max_table_moves(m.kind))) return std::nullopt;
  for (const auto& v : *moves) {
    auto move = json_number_i32(v);
    if (!move) return std::nullopt;
    m.moves.push_back(*move);
  }
  if (!replay_table_board(m.kind, m.moves)) return std::nullopt;
  return m;
}

// The windows of 4 (Four in a Row) or 5 (Gomoku) cells: +k^3 for k of the
// player's pieces alone in a window, -k^3 for k of the opponent's alone.
int window_score(const TableBoard& b, std::int32_t p, int width, int height, int length) {
  // Only the end cell of a window needs bounds checks. Column steps are 0 or 1, so only the
  // column's upper bound matters, while up-right can take the row below 0.
  constexpr int steps[4][2] = {{0, 1}, {1, 0}, {1, 1}, {-1, 1}};  // row, column: right, down, down-right, up-right
  int score = 0;
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      for (const auto& s : steps) {
        int end_row = row + s[0] * (length - 1), end_col = col + s[1] * (length - 1);
        if (end_row < 0 || end_row >= height || end_col >= width) continue;
        int mine = 0, theirs = 0;
        for (int i = 0; i < length; ++i) {
          std::int32_t v = b.cell((row + s[0] * i) * width + col + s[1] * i);
          if (v == p)
            ++mine;
          else if (v != 0)
            ++theirs;
        }
        // A window holding both players scores 0, and an empty window adds 0. For example, three
        // of mine alone give +27, and two of theirs alone give -8.
        if (theirs == 0)
          score += mine * mine * mine;
        else if (mine == 0)
          score -= theirs * theirs * theirs;
      }
    }
  }
  return score;
}

}  // namespace

// Missing text, text over kMaxSoloFileBytes, bad JSON, a non-array or too many entries all give an
// empty list. Bad entries are skipped one by one. When two entries share a kind, the later one
// replaces the earlier through replace_solo_match.
std::vector<SoloMatch> load_solo_matches(std::optional<std::string_view> text) {
  std::vector<SoloMatch> out;
  if (!text || text->size() > kMaxSoloFileBytes) return out;
  auto value = parse_json_value(*text);
  if (!value || !value->is_array() || value->size() > kMaxSoloMatches) return out;
  for (const auto& entry : *value)
    if (auto m = read_entry(entry)) replace_solo_match(out, std::move(*m));
  return out;
}

std::string solo_matches_json(const std::vector<SoloMatch>& matches) {
  OrderedJson list = OrderedJson::array();
  for (const auto& m : matches) {
    OrderedJson entry = OrderedJson::object();
    entry["kind"] = m.kind;
    entry["level"] = m.level;
    entry["moves"] = m.moves;
    list.push_back(std::move(entry));
  }
  return json_dump(list);
}

// Keeps at most one match per kind. The first match of the same kind is overwritten in place,
// keeping its position; otherwise the new match is appended.
void replace_solo_match(std::vector<SoloMatch>& matches, SoloMatch match) {
  for (auto& m : matches) {
    if (m.kind == match.kind) {
      m = std::move(match);
      return;
    }
  }
  matches.push_back(std::move(match));
}

// The whole expected match must equal the stored one, so a stale copy of the match, or a kind with
// no stored match, is refused with false.
bool play_solo_move(std::vector<SoloMatch>& matches, const SoloMatch& expected, std::int32_t move,
                    std::int32_t player) {
  SoloMatch* stored = nullptr;
  for (auto& m : matches) {
    if (m.kind == expected.kind) {
      stored = &m;
      break;
    }
  }
  if (!stored || *stored != expected) return false;
  auto board = replay_table_board(stored->kind, stored->moves);
  if (!board) broken_invariant(kStoredMatchReplays);
  // The move must be legal and the board's turn must be player. The resulting board is thrown
  // away; only the grown move list is stored.
  if (board->turn != player || !apply_table_move(*board, move)) return false;
  SoloMatch next = *stored;
  next.moves.push_back(move);
  replace_solo_match(matches, std::move(next));
  return true;
}

std::optional<std::int32_t> choose_solo_move(const TableBoard& board, std::string_view level) {
  int depth = 0;
  // "friendly" uses depth 0, which only evaluates each candidate's result. "thoughtful" uses depth
  // 2 for Four in a Row and 1 otherwise. Any other level gives nullopt.
  if (level == "thoughtful")
    depth = board.kind == TableKind::four ? 2 : 1;
  else if (level != "friendly")
    return std::nullopt;
  // No move is chosen once the game is over or when it is not the computer's turn.
  if (board.winner != -1 || board.turn != kSoloComputer) return std::nullopt;

  const CellList legal = legal_table_moves(board);
  for (std::int32_t m : legal) {
    auto next = apply_table_move(board, m);
    if (next && next->winner == kSoloComputer) return m;
  }
  if (board.kind == TableKind::four || board.kind == TableKind::gomoku) {
    // Take the square or column that would win for the human.
    TableBoard theirs = board;
    // A copy with the turn handed to the human lets apply_table_move test the human's replies from
    // the same position.
    theirs.turn = kSoloHuman;
    for (std::int32_t m : legal) {
      auto next = apply_table_move(theirs, m);
      if (next && next->winner == kSoloHuman) return m;
    }
  }

  // One budget is shared by every candidate, so once it runs out, later candidates are only
  // evaluated statically.
  SearchBudget budget;
  std::optional<std::int32_t> best;
  int best_score = 0;
  for (std::int32_t m : solo_candidates(board)) {
    int score = solo_search(budget, play_candidate(board, m), depth);
    // Scores are compared from budget.player's side. The first candidate seeds best, even with a
    // negative score.
    if (!best || score > best_score) {  // ties keep the earlier candidate
      best = m;
      best_score = score;
    }
  }
  // nullopt when there are no candidates.
  return best;
}

// Every kind except Gomoku uses all legal moves. Gomoku narrows its 81 cells to empty cells next
// to a stone, in any of 8 directions. On an empty Gomoku board it offers only cell 40, which is
// row 4, column 4, the centre of 9 × 9.
CellList solo_candidates(const TableBoard& board) {
  if (board.kind != TableKind::gomoku) return legal_table_moves(board);
  CellList out;
  // A finished Gomoku board has no candidates.
  if (board.winner >= 0) return out;
  bool any_stone = false;
  for (std::int32_t v : board.cells()) any_stone = any_stone || v != 0;
  if (!any_stone) {
    out.push_back(40);
    return out;
  }
  for (int cell = 0; cell < 81; ++cell) {
    if (board.cell(cell) != 0) continue;
    int row = cell / 9, col = cell % 9;
    bool touches = false;
    for (int dr = -1; dr <= 1 && !touches; ++dr) {
      for (int dc = -1; dc <= 1 && !touches; ++dc) {
        int r = row + dr, c = col + dc;
        touches = (dr != 0 || dc != 0) && r >= 0 && r < 9 && c >= 0 && c < 9 && board.cell(r * 9 + c) != 0;
      }
    }
    if (touches) out.push_back(cell);
  }
  return out;
}

// Minimax scored from budget.player's side. The search stops and evaluates statically at depth 0,
// on a finished board, once the budget is spent, or when there are no candidates. Each node that
// is expanded costs one unit of remaining.
int solo_search(SearchBudget& budget, const TableBoard& board, int depth) {
  if (depth <= 0 || board.winner != -1) return solo_evaluate(budget.player, board);
  if (--budget.remaining <= 0) return solo_evaluate(budget.player, board);
  const CellList candidates = solo_candidates(board);
  if (candidates.empty()) return solo_evaluate(budget.player, board);
  // Who maximises follows board.turn rather than the depth's parity, because a closed box in Dots
  // and a pass in Reversi can leave the same player to move twice.
  const bool maximise = board.turn == budget.player;
  int best = 0;
  bool first = true;
  for (std::int32_t m : candidates) {
    int score = solo_search(budget, play_candidate(board, m), depth - 1);
    if (first || (maximise ? score > best : score < best)) best = score;
    first = false;
  }
  return best;
}

// Scores the board for player p, who must be 1 or 2; any other value scores 0. A finished board
// gives +kWinScore for a win by p, -kWinScore for a win by the other player, and 0 for a draw.
int solo_evaluate(std::int32_t p, const TableBoard& b) {
  if (p != 1 && p != 2) return 0;
  const std::int32_t q = 3 - p;
  if (b.winner >= 0) return b.winner == p ? kWinScore : b.winner == q ? -kWinScore : 0;
  switch (b.kind) {
    case TableKind::dots: {
      int diff = 0;
      // Cells 40 to 55 hold the box owners, and each box of lead is worth 100.
      for (int cell = 40; cell < 56; ++cell) diff += b.cell(cell) == p ? 1 : b.cell(cell) == q ? -1 : 0;
      return 100 * diff;
    }
    case TableKind::reversi: {
      int score = 0;
      // Each corner is worth 40, each disc 1 and each move of mobility 3. For example, p owning
      // only corner 0, with 10 discs against 8 and 5 moves against 3, scores 40 + 2 + 6 = 48.
      for (int corner : {0, 7, 56, 63}) score += b.cell(corner) == p ? 40 : b.cell(corner) == q ? -40 : 0;
      for (std::int32_t v : b.cells()) score += v == p ? 1 : v == q ? -1 : 0;
      return score + 3 * (table_mobility(b, p) - table_mobility(b, q));
    }
    case TableKind::four: return window_score(b, p, 7, 6, 4);
    case TableKind::gomoku: return window_score(b, p, 9, 9, 5);
  }
  // Not reached for the four kinds listed.
  return 0;
}

}  // namespace sorvane

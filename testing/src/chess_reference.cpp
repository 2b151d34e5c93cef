/*
 * Checks an engine Position against a small, plain chess rules model kept as a 64-character board.
 * Square index is file + 8 * rank, rank 0 is White's back rank, upper case is White, lower case is
 * Black and a space is empty. legal builds moves square by square, filters them with play and
 * attacked, and compare_with_reference compares the engine's bitboards, attacks, move list order
 * and resulting positions against that model. It returns an empty string on a match, or a message
 * naming the first mismatch.
 */
#include "sorvane/testing/chess_reference.h"

#include <cstdlib>

namespace sorvane::chess_reference {

namespace {

bool is_white(char c) { return c >= 'A' && c <= 'Z'; }
bool is_black(char c) { return c >= 'a' && c <= 'z'; }
bool owned_by(char c, bool white) { return white ? is_white(c) : is_black(c); }
// Only upper-case letters are changed, so black pieces and the space pass through as they are.
char lower(char c) { return is_white(c) ? static_cast<char>(c - 'A' + 'a') : c; }
bool inside(int f, int r) { return f >= 0 && f < 8 && r >= 0 && r < 8; }

// Checks the squares strictly between the two ends, not the ends themselves. The ends must share a
// rank, file or diagonal, or the walk never reaches to. For example, from 0 to 27 the step is
// (1,1) and squares 9 and 18 are checked.
bool clear_between(const RefPosition& p, int from, int to) {
  int df = (to % 8 > from % 8) - (to % 8 < from % 8);
  int dr = (to / 8 > from / 8) - (to / 8 < from / 8);
  for (int f = from % 8 + df, r = from / 8 + dr; f + 8 * r != to; f += df, r += dr) {
    if (p.board[f + 8 * r] != ' ') return false;
  }
  return true;
}

// Gathers candidate moves that may still leave the mover's own king in check. It holds p by
// reference, so p must outlive it.
struct Candidates {
  const RefPosition& p;
  std::vector<ChessMove> out;

  // A pawn reaching rank 0 or 7 becomes four moves in the order q, r, b, n, so the list order is
  // fixed for the index-by-index comparison.
  void add(int from, int to, bool pawn) {
    if (pawn && (to / 8 == 7 || to / 8 == 0)) {
      for (char c : {'q', 'r', 'b', 'n'}) out.push_back({std::uint8_t(from), std::uint8_t(to), c});
    } else {
      out.push_back({std::uint8_t(from), std::uint8_t(to), ' '});
    }
  }

  // The target rule: true when the direction goes on.
  bool target(int from, int f, int r) {
    if (!inside(f, r)) return false;
    char t = p.board[f + 8 * r];
    if (t == ' ') {
      add(from, f + 8 * r, false);
      return true;
    }
    // An own piece or any king stops the ray without a move, so kings are never listed as
    // captured. An enemy piece is captured and also ends the ray.
    if (owned_by(t, p.white) || lower(t) == 'k') return false;
    add(from, f + 8 * r, false);
    return false;
  }
};

}  // namespace

RefPosition from_position(const Position& p) {
  return {p.board(), p.white_to_move(), castling_text(p.castling()), p.ep_square(), p.halfmove_clock()};
}

// Tests each piece of the attacking side by its offset to square. For a pawn, a white pawn on
// square 28 attacks 35: df is -1 and dr is +1, the direction White moves.
bool attacked(const RefPosition& p, int square, bool by_white) {
  int sf = square % 8, sr = square / 8;
  for (int sq = 0; sq < 64; ++sq) {
    char c = p.board[sq];
    if (c == ' ' || !owned_by(c, by_white)) continue;
    int df = sf - sq % 8, dr = sr - sq / 8;
    int af = std::abs(df), ar = std::abs(dr);
    switch (lower(c)) {
      case 'k':
        if (std::max(af, ar) == 1) return true;
        break;
      case 'n':
        // The product is 2 only for offsets (1,2) or (2,1).
        if (af * ar == 2) return true;
        break;
      case 'p':
        if (af == 1 && dr == (by_white ? 1 : -1)) return true;
        break;
      case 'r':
        // Exactly one of the two offsets is zero, so the squares share a rank or file but are not
        // the same square.
        if ((df == 0) != (dr == 0) && clear_between(p, sq, square)) return true;
        break;
      case 'b':
        if (af == ar && af != 0 && clear_between(p, sq, square)) return true;
        break;
      case 'q':
        if (((df == 0) != (dr == 0) || (af == ar && af != 0)) && clear_between(p, sq, square)) return true;
        break;
    }
  }
  return false;
}

// Applies m to a copy without checking that it is legal.
RefPosition play(const RefPosition& p, ChessMove m) {
  RefPosition n = p;
  char mover = n.board[m.from];
  char target = n.board[m.to];
  n.board[m.from] = ' ';
  bool pawn = lower(mover) == 'p';
  // A pawn landing on the empty en passant square removes the pawn one rank behind it, seen from
  // the mover's side.
  if (pawn && m.to == p.ep && target == ' ') n.board[p.white ? m.to - 8 : m.to + 8] = ' ';
  n.board[m.to] = m.promotion == ' ' ? mover : (p.white ? static_cast<char>(m.promotion - 'a' + 'A') : m.promotion);
  // A king moving two files is castling. The rook comes from the corner (from+3 or from-4) to the
  // square the king crossed.
  if (lower(mover) == 'k' && std::abs(m.to % 8 - m.from % 8) == 2) {
    int rook_from = m.to > m.from ? m.from + 3 : m.from - 4;
    int rook_to = m.to > m.from ? m.from + 1 : m.from - 1;
    n.board[rook_to] = n.board[rook_from];
    n.board[rook_from] = ' ';
  }
  auto drop = [&](char letter) {
    auto at = n.castling.find(letter);
    if (at != std::string::npos) n.castling.erase(at, 1);
  };
  if (mover == 'K') drop('K'), drop('Q');
  if (mover == 'k') drop('k'), drop('q');
  // Moving from or to a corner drops that corner's right, which covers both a rook moving and a
  // rook being captured.
  for (int sq : {int(m.from), int(m.to)}) {
    if (sq == 0) drop('Q');
    if (sq == 7) drop('K');
    if (sq == 56) drop('q');
    if (sq == 63) drop('k');
  }
  // After a double push the en passant square is the midpoint; for example 12 to 28 gives 20.
  n.ep = pawn && std::abs(m.to / 8 - m.from / 8) == 2 ? (m.from + m.to) / 2 : -1;
  // An en passant capture has an empty target but still resets the clock because the mover is a
  // pawn. The clock stops growing at INT32_MAX.
  n.clock = (target != ' ' || pawn) ? 0 : (p.clock == INT32_MAX ? p.clock : p.clock + 1);
  n.white = !p.white;
  return n;
}

// Moves come out in square order, then in each piece's fixed direction order, and are then
// filtered by king safety.
std::vector<ChessMove> legal(const RefPosition& p) {
  Candidates c{p, {}};
  static const int knight[8][2] = {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
  static const int rays[8][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (int sq = 0; sq < 64; ++sq) {
    char piece = p.board[sq];
    if (piece == ' ' || !owned_by(piece, p.white)) continue;
    int f = sq % 8, r = sq / 8;
    switch (lower(piece)) {
      case 'p': {
        int step = p.white ? 1 : -1;
        if (inside(f, r + step) && p.board[sq + 8 * step] == ' ') {
          c.add(sq, sq + 8 * step, true);
          // The double push needs the start rank and both squares empty, and it is tried only
          // after the single push succeeded.
          if (r == (p.white ? 1 : 6) && inside(f, r + 2 * step) && p.board[sq + 16 * step] == ' ') {
            c.add(sq, sq + 16 * step, true);
          }
        }
        for (int df : {-1, 1}) {
          if (!inside(f + df, r + step)) continue;
          int to = f + df + 8 * (r + step);
          char t = p.board[to];
          if (t != ' ') {
            if (!owned_by(t, p.white) && lower(t) != 'k') c.add(sq, to, true);
          } else if (to == p.ep && p.board[f + df + 8 * r] == (p.white ? 'p' : 'P')) {
            c.add(sq, to, true);
          }
        }
        break;
      }
      case 'n':
        for (auto& k : knight) c.target(sq, f + k[0], r + k[1]);
        break;
      case 'b':
      case 'r':
      case 'q': {
        // rays 0 to 3 are diagonals and 4 to 7 are straight lines, so the rook takes 4 to 8, the
        // bishop 0 to 4 and the queen all eight.
        int first = lower(piece) == 'r' ? 4 : 0, last = lower(piece) == 'b' ? 4 : 8;
        for (int d = first; d < last; ++d) {
          // Keeps stepping while target reports an empty square.
          for (int step = 1; c.target(sq, f + step * rays[d][0], r + step * rays[d][1]); ++step) {
          }
        }
        break;
      }
      case 'k': {
        for (int df = -1; df <= 1; ++df) {
          for (int dr = -1; dr <= 1; ++dr) {
            if (df != 0 || dr != 0) c.target(sq, f + df, r + dr);
          }
        }
        // Castling is tried only from the home square (4 or 60) and never while in check.
        int home = p.white ? 4 : 60;
        if (sq != home || attacked(p, sq, !p.white)) break;
        char rook = p.white ? 'R' : 'r';
        char ks = p.white ? 'K' : 'k', qs = p.white ? 'Q' : 'q';
        if (p.castling.find(ks) != std::string::npos && p.board[sq + 3] == rook && p.board[sq + 1] == ' ' &&
            p.board[sq + 2] == ' ' && !attacked(p, sq + 1, !p.white) && !attacked(p, sq + 2, !p.white)) {
          c.out.push_back({std::uint8_t(sq), std::uint8_t(sq + 2), ' '});
        }
        // The queen side needs three empty squares, but only the two the king crosses are tested
        // for attack.
        if (p.castling.find(qs) != std::string::npos && p.board[sq - 4] == rook && p.board[sq - 1] == ' ' &&
            p.board[sq - 2] == ' ' && p.board[sq - 3] == ' ' && !attacked(p, sq - 1, !p.white) &&
            !attacked(p, sq - 2, !p.white)) {
          c.out.push_back({std::uint8_t(sq), std::uint8_t(sq - 2), ' '});
        }
        break;
      }
    }
  }
  // Keeps each candidate after which the mover's king is not attacked.
  std::vector<ChessMove> kept;
  for (const ChessMove& m : c.out) {
    RefPosition n = play(p, m);
    char king = p.white ? 'K' : 'k';
    int king_sq = -1;
    for (int sq = 0; sq < 64; ++sq) {
      if (n.board[sq] == king) king_sq = sq;
    }
    if (!attacked(n, king_sq, !p.white)) kept.push_back(m);
  }
  return kept;
}

std::string compare_with_reference(const Position& p) {
  RefPosition ref = from_position(p);
  for (int sq = 0; sq < 64; ++sq) {
    char c = p.board()[sq];
    std::uint64_t b = std::uint64_t{1} << sq;
    bool white = (p.colour_bits(true) & b) != 0, black = (p.colour_bits(false) & b) != 0;
    if (white != is_white(c) || black != is_black(c)) return "colour bits differ at " + square_name(sq);
    // Index k is cast to ChessPiece, so this string follows that enum's order.
    const char kinds[] = "pnbrqk";
    for (int k = 0; k < 6; ++k) {
      bool has = (p.kind_bits(static_cast<ChessPiece>(k)) & b) != 0;
      if (has != (c != ' ' && lower(c) == kinds[k])) return "kind bits differ at " + square_name(sq);
    }
    for (bool by : {true, false}) {
      if (square_attacked(p, sq, by) != attacked(ref, sq, by)) return "attack differs at " + square_name(sq);
    }
  }
  std::vector<ChessMove> expected = legal(ref);
  ChessMoveList got = legal_moves(p);
  std::string listed;
  // The engine's full move list is added to the messages to help locate the mismatch.
  for (const ChessMove& m : got) listed += uci_text(m) + " ";
  if (got.size() != expected.size()) return "move count differs: " + listed;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Moves must match in the same order, not just as a set.
    if (!(got[i] == expected[i])) return "move " + std::to_string(i) + " differs: " + listed;
    RefPosition next = from_position(make_move(p, got[i]));
    if (!(next == play(ref, got[i]))) return "position after " + uci_text(got[i]) + " differs";
  }
  return {};
}

}  // namespace sorvane::chess_reference

/*
 * Parses and prints chess positions as FEN, generates legal moves, and plays moves given as UCI
 * text. Position keeps a 64-byte board of piece letters (uppercase white, space empty, square 0 is
 * a1 and 63 is h8), with per-colour and per-kind bitboards that put and clear update together.
 * legal_moves runs a Generator over one position. apply_uci_move accepts a text only if it equals
 * one of those generated moves, then builds the next position with make_move, which trusts the
 * move it is given.
 */
#include "sorvane/core/games/chess.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "chess_tables.h"

namespace sorvane {

using namespace chess_tables;

namespace {

constexpr int kNoKind = -1;

// The kind index of a board byte, or kNoKind for an empty square.
constexpr std::array<std::int8_t, 256> make_kind_of() {
  // Every byte starts as kNoKind; only the six letters get an index, in pnbrqk order, and both
  // cases of a letter share it.
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = kNoKind;
  const char letters[] = "pnbrqk";
  for (int k = 0; k < 6; ++k) {
    t[static_cast<unsigned char>(letters[k])] = static_cast<std::int8_t>(k);
    t[static_cast<unsigned char>(letters[k] - 'a' + 'A')] = static_cast<std::int8_t>(k);
  }
  return t;
}
constexpr std::array<std::int8_t, 256> kKindOf = make_kind_of();

int kind_of(char piece) { return kKindOf[static_cast<unsigned char>(piece)]; }
bool is_white_piece(char piece) { return piece >= 'A' && piece <= 'Z'; }

constexpr char kPromotions[4] = {'q', 'r', 'b', 'n'};

// Builds the moves of one position. Legality comes from pins and the check
// mask rather than playing every candidate; only en-passant captures, which
// can uncover the king along the rank they empty, are played and tested.
class Generator {
 public:
  Generator(const Position& p, ChessMoveList& out) : p_(p), out_(out) {
    white_ = p.white_to_move();
    own_ = p.colour_bits(white_);
    theirs_ = p.colour_bits(!white_);
    occupied_ = own_ | theirs_;
    king_ = lowest(own_ & p.kind_bits(ChessPiece::king));
    std::uint64_t their_king = theirs_ & p.kind_bits(ChessPiece::king);
    // Squares a piece may land on: empty or holding an enemy other than the king, so no generated
    // move captures a king.
    open_ = ~own_ & ~their_king;
    checkers_ = attackers(p, king_, !white_, occupied_);
    find_pins();
  }

  void run() {
    // Clearing the lowest set bit leaves something only when two or more pieces give check, and
    // then only the king may move.
    bool double_check = (checkers_ & (checkers_ - 1)) != 0;
    std::uint64_t check_mask = ~std::uint64_t{0};
    // With one checker, other pieces must block on a square between it and the king or capture it;
    // with none, every square is allowed.
    if (checkers_ != 0) check_mask = kTables.between[king_][lowest(checkers_)] | checkers_;
    for (std::uint64_t pieces = own_; pieces != 0; pieces &= pieces - 1) {
      int sq = lowest(pieces);
      int kind = kind_of(p_.board()[sq]);
      if (kind == static_cast<int>(ChessPiece::king)) {
        king_moves(sq);
        continue;
      }
      if (double_check) continue;
      std::uint64_t allowed = open_ & check_mask;
      // A pinned piece stays on the line from its king through the pinning piece, and capturing
      // that piece is on the line.
      if ((pinned_ & bit(sq)) != 0) allowed &= pin_line_[sq];
      switch (static_cast<ChessPiece>(kind)) {
        case ChessPiece::pawn: pawn_moves(sq, allowed); break;
        case ChessPiece::knight: listed_moves(kTables.knight[sq], sq, allowed); break;
        case ChessPiece::bishop: ray_moves(sq, 0, 4, allowed); break;
        case ChessPiece::rook: ray_moves(sq, 4, 8, allowed); break;
        case ChessPiece::queen: ray_moves(sq, 0, 8, allowed); break;
        default: break;
      }
    }
  }

 private:
  void find_pins() {
    std::uint64_t queens = p_.kind_bits(ChessPiece::queen);
    // Reach is computed with only enemy pieces as blockers, so it sees through own pieces and
    // finds every enemy slider lined up with the king along a matching line.
    std::uint64_t snipers = (rook_reach(king_, theirs_) & (p_.kind_bits(ChessPiece::rook) | queens)) |
                            (bishop_reach(king_, theirs_) & (p_.kind_bits(ChessPiece::bishop) | queens));
    snipers &= theirs_;
    for (; snipers != 0; snipers &= snipers - 1) {
      int s = lowest(snipers);
      std::uint64_t line = kTables.between[king_][s];
      std::uint64_t in_way = line & occupied_;
      // A pin needs exactly one piece between king and slider, and that piece must be own; an
      // enemy piece in between blocks without pinning. pin_line_ is written and read only for
      // squares set in pinned_.
      if (in_way != 0 && (in_way & (in_way - 1)) == 0 && (in_way & own_) != 0) {
        pinned_ |= in_way;
        pin_line_[lowest(in_way)] = line | bit(s);
      }
    }
  }

  void add(int from, int to) { out_.push_back({static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to), ' '}); }

  void add_pawn(int from, int to) {
    int r = rank_of(to);
    if (r == 0 || r == 7) {
      // A move onto the first or last rank is listed once per promotion piece, queen first.
      for (char c : kPromotions) out_.push_back({static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to), c});
    } else {
      add(from, to);
    }
  }

  void listed_moves(const Targets& targets, int from, std::uint64_t allowed) {
    for (int i = 0; i < targets.count; ++i) {
      int to = targets.squares[i];
      if ((allowed & bit(to)) != 0) add(from, to);
    }
  }

  void ray_moves(int from, int first, int last, std::uint64_t allowed) {
    for (int r = first; r < last; ++r) {
      std::uint64_t targets = ray_reach(r, from, occupied_) & allowed;
      if (ray_rises(r)) {
        for (; targets != 0; targets &= targets - 1) add(from, lowest(targets));
      } else {
        for (; targets != 0; targets ^= bit(highest(targets))) add(from, highest(targets));
      }
    }
  }

  void pawn_moves(int from, std::uint64_t allowed) {
    int f = file_of(from), r = rank_of(from);
    int step = white_ ? 1 : -1;
    int ahead = r + step;
    if (ahead < 0 || ahead > 7) return;
    int one = from + 8 * step;
    if ((occupied_ & bit(one)) == 0) {
      if ((allowed & bit(one)) != 0) add_pawn(from, one);
      // The double step starts from the second rank for White and the seventh for Black, and needs
      // both squares empty.
      if (r == (white_ ? 1 : 6)) {
        int two = one + 8 * step;
        if ((occupied_ & bit(two)) == 0 && (allowed & bit(two)) != 0) add_pawn(from, two);
      }
    }
    for (int df : {-1, 1}) {
      if (f + df < 0 || f + df > 7) continue;
      int to = one + df;
      if ((theirs_ & bit(to)) != 0) {
        if ((allowed & bit(to)) != 0) add_pawn(from, to);
      } else if ((occupied_ & bit(to)) == 0 && to == p_.ep_square()) {
        char beside = p_.board()[from + df];
        if (beside == (white_ ? 'p' : 'P')) en_passant(from, to);
      }
    }
  }

  void en_passant(int from, int to) {
    int r = rank_of(to);
    int tries = (r == 0 || r == 7) ? 4 : 1;
    for (int i = 0; i < tries; ++i) {
      ChessMove m{static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to), tries == 4 ? kPromotions[i] : ' '};
      Position next = make_move(p_, m);
      // The capturing and captured pawns both leave the rank, which can open a slider onto the
      // king, so only moves that leave the king unattacked are kept.
      if (attackers(next, king_, !white_, next.colour_bits(true) | next.colour_bits(false)) == 0) out_.push_back(m);
    }
  }

  // The king is removed from the occupancy so a slider checking along a line still attacks the
  // square behind the king: with a rook on a1 checking e1, f1 stays attacked.
  bool safe_for_king(int square) const { return attackers(p_, square, !white_, occupied_ & ~bit(king_)) == 0; }

  void king_moves(int from) {
    const Targets& t = kTables.king[from];
    for (int i = 0; i < t.count; ++i) {
      int to = t.squares[i];
      if ((open_ & bit(to)) != 0 && safe_for_king(to)) add(from, to);
    }
    // Castling needs the king on its home square (4 is e1, 60 is e8) and not in check, the right
    // still held, the rook in its corner and the squares between empty; the two squares the king
    // crosses must be unattacked, while the b-file square need only be empty.
    if (checkers_ != 0 || from != (white_ ? 4 : 60)) return;
    // The king never stands on the squares it crosses until the move is
    // played, and the rook it passes shields the same lines afterwards, so
    // testing them in this position decides the played one too.
    const auto& b = p_.board();
    char rook = white_ ? 'R' : 'r';
    std::uint8_t king_side = white_ ? kCastleWhiteKing : kCastleBlackKing;
    std::uint8_t queen_side = white_ ? kCastleWhiteQueen : kCastleBlackQueen;
    if ((p_.castling() & king_side) != 0 && b[from + 3] == rook && b[from + 1] == ' ' && b[from + 2] == ' ' &&
        !attacked(from + 1) && !attacked(from + 2)) {
      add(from, from + 2);
    }
    if ((p_.castling() & queen_side) != 0 && b[from - 4] == rook && b[from - 1] == ' ' && b[from - 2] == ' ' &&
        b[from - 3] == ' ' && !attacked(from - 1) && !attacked(from - 2)) {
      add(from, from - 2);
    }
  }

  bool attacked(int square) const { return attackers(p_, square, !white_, occupied_) != 0; }

  const Position& p_;
  ChessMoveList& out_;
  bool white_ = true;
  std::uint64_t own_ = 0, theirs_ = 0, occupied_ = 0, open_ = 0, checkers_ = 0, pinned_ = 0;
  int king_ = 0;
  std::array<std::uint64_t, 64> pin_line_;
};

bool parse_square(std::string_view text, int& square) {
  if (text.size() != 2 || text[0] < 'a' || text[0] > 'h' || text[1] < '1' || text[1] > '8') return false;
  // Files a to h give 0 to 7 and ranks add multiples of 8: "e4" gives 4 + 8 * 3 = 28.
  square = (text[0] - 'a') + 8 * (text[1] - '1');
  return true;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    // Empty parts are kept, so "a//b" gives three parts and a trailing separator gives an empty
    // last part.
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Digits with one optional leading sign, within the signed 32-bit range.
std::optional<std::int32_t> parse_clock(std::string_view text) {
  // from_chars takes no plus sign, so a leading + is dropped here; "+-5" keeps it and fails.
  // Values outside int32_t make from_chars report an error.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

void Position::put(int square, char piece) {
  board_[square] = piece;
  colour_bits_[is_white_piece(piece) ? 0 : 1] |= bit(square);
  kind_bits_[kind_of(piece)] |= bit(square);
}

void Position::clear(int square) {
  char piece = board_[square];
  if (piece == ' ') return;
  board_[square] = ' ';
  colour_bits_[is_white_piece(piece) ? 0 : 1] &= ~bit(square);
  kind_bits_[kind_of(piece)] &= ~bit(square);
}

std::string castling_text(std::uint8_t rights) {
  std::string text;
  if (rights & kCastleWhiteKing) text += 'K';
  if (rights & kCastleWhiteQueen) text += 'Q';
  if (rights & kCastleBlackKing) text += 'k';
  if (rights & kCastleBlackQueen) text += 'q';
  return text;
}

std::string square_name(int square) {
  return {static_cast<char>('a' + file_of(square)), static_cast<char>('1' + rank_of(square))};
}

std::optional<ChessMove> parse_uci_move(std::string_view text) {
  if (text.size() != 4 && text.size() != 5) return std::nullopt;
  int from = 0, to = 0;
  if (!parse_square(text.substr(0, 2), from) || !parse_square(text.substr(2, 2), to)) return std::nullopt;
  char promotion = ' ';
  if (text.size() == 5) {
    promotion = text[4];
    if (promotion != 'b' && promotion != 'n' && promotion != 'q' && promotion != 'r') return std::nullopt;
  }
  return ChessMove{static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to), promotion};
}

std::string uci_text(ChessMove move) {
  std::string text = square_name(move.from) + square_name(move.to);
  if (move.promotion != ' ') text += move.promotion;
  return text;
}

std::optional<Position> parse_fen(std::string_view text) {
  std::vector<std::string_view> fields = split(text, ' ');
  // Five fields are needed, up to the halfmove clock; a sixth fullmove field is not read.
  if (fields.size() < 5) return std::nullopt;

  Position p;
  p.board_.fill(' ');
  std::vector<std::string_view> ranks = split(fields[0], '/');
  if (ranks.size() > 8) return std::nullopt;
  for (std::size_t i = 0; i < ranks.size(); ++i) {
    int rank = 7 - static_cast<int>(i);
    int filled = 0;
    for (char c : ranks[i]) {
      if (c >= '0' && c <= '9') {
        filled += c - '0';
        // A digit skips that many empty squares, and each rank must add up to exactly eight
        // squares.
        if (filled > 8) return std::nullopt;
      } else if (kind_of(c) != kNoKind) {
        if (filled >= 8) return std::nullopt;
        p.put(filled + 8 * rank, c);
        ++filled;
      } else {
        return std::nullopt;
      }
    }
    if (filled != 8) return std::nullopt;
  }
  std::uint64_t kings = p.kind_bits_[static_cast<int>(ChessPiece::king)];
  // Each side must have exactly one king, which Generator relies on when it finds king_.
  for (int white = 0; white < 2; ++white) {
    std::uint64_t own = kings & p.colour_bits_[white];
    if (own == 0 || (own & (own - 1)) != 0) return std::nullopt;
  }

  if (fields[3] == "-") {
    p.ep_square_ = -1;
  } else {
    int square = 0;
    if (!parse_square(fields[3], square)) return std::nullopt;
    p.ep_square_ = square;
  }
  // Any side field other than "w" means Black to move, and castling letters other than KQkq are
  // ignored.
  p.white_to_move_ = fields[1] == "w";
  for (char c : fields[2]) {
    if (c == 'K') p.castling_ |= kCastleWhiteKing;
    if (c == 'Q') p.castling_ |= kCastleWhiteQueen;
    if (c == 'k') p.castling_ |= kCastleBlackKing;
    if (c == 'q') p.castling_ |= kCastleBlackQueen;
  }
  auto clock = parse_clock(fields[4]);
  if (!clock) return std::nullopt;
  p.halfmove_clock_ = *clock;
  return p;
}

std::string position_fen(const Position& position) {
  std::string fen;
  for (int rank = 7; rank >= 0; --rank) {
    int empty = 0;
    for (int file = 0; file < 8; ++file) {
      char c = position.board()[file + 8 * rank];
      if (c == ' ') {
        ++empty;
        continue;
      }
      // A run of empty squares is written as its count before the next piece or at the rank's end:
      // a lone pawn on e gives "4P3".
      if (empty > 0) fen += static_cast<char>('0' + empty);
      empty = 0;
      fen += c;
    }
    if (empty > 0) fen += static_cast<char>('0' + empty);
    if (rank > 0) fen += '/';
  }
  fen += position.white_to_move() ? " w " : " b ";
  std::string rights = castling_text(position.castling());
  fen += rights.empty() ? "-" : rights;
  fen += ' ';
  fen += position.ep_square() < 0 ? "-" : square_name(position.ep_square());
  fen += ' ';
  fen += std::to_string(position.halfmove_clock());
  fen += " 1";
  return fen;
}

const Position& start_position() {
  // Parsed once on first use; the language makes this static's initialisation thread-safe, and a
  // start text that fails to parse aborts the process.
  static const Position start = [] {
    auto p = parse_fen(kChessStartFen);
    if (!p) {
      std::fprintf(stderr, "valid start position\n");
      std::abort();
    }
    return *p;
  }();
  return start;
}

ChessMoveList legal_moves(const Position& position) {
  ChessMoveList moves;
  Generator(position, moves).run();
  return moves;
}

bool square_attacked(const Position& position, std::int32_t square, bool by_white) {
  if (square < 0 || square > 63) return false;
  std::uint64_t occupied = position.colour_bits(true) | position.colour_bits(false);
  return attackers(position, square, by_white, occupied) != 0;
}

Position make_move(const Position& position, ChessMove move) {
  Position next = position;
  const int from = move.from, to = move.to;
  const char mover = position.board_[from];
  const bool captured = position.board_[to] != ' ';
  const bool white = position.white_to_move_;
  const int kind = kind_of(mover);
  const bool pawn = kind == static_cast<int>(ChessPiece::pawn);

  next.clear(from);
  // A pawn moving onto the ep square onto an empty square captures en passant; the taken pawn
  // stands one rank behind the target, at to - 8 for White and to + 8 for Black.
  if (pawn && to == position.ep_square_ && !captured) next.clear(white ? to - 8 : to + 8);
  next.clear(to);
  char placed = mover;
  if (move.promotion != ' ') placed = white ? static_cast<char>(move.promotion - 'a' + 'A') : move.promotion;
  next.put(to, placed);

  if (kind == static_cast<int>(ChessPiece::king)) {
    // A king moving two squares is castling: toward h the rook goes from from + 3 to from + 1,
    // toward a from from - 4 to from - 1.
    if (to - from == 2) {
      char rook = next.board_[from + 3];
      next.clear(from + 3);
      if (rook != ' ') next.put(from + 1, rook);
    } else if (from - to == 2) {
      char rook = next.board_[from - 4];
      next.clear(from - 4);
      if (rook != ' ') next.put(from - 1, rook);
    }
    if (mover == 'K') next.castling_ &= ~(kCastleWhiteKing | kCastleWhiteQueen);
    if (mover == 'k') next.castling_ &= ~(kCastleBlackKing | kCastleBlackQueen);
  }
  // Moving from or capturing on a corner drops the right tied to it (0 a1, 7 h1, 56 a8, 63 h8),
  // which also covers a captured rook.
  for (int sq : {from, to}) {
    if (sq == 0) next.castling_ &= ~kCastleWhiteQueen;
    if (sq == 7) next.castling_ &= ~kCastleWhiteKing;
    if (sq == 56) next.castling_ &= ~kCastleBlackQueen;
    if (sq == 63) next.castling_ &= ~kCastleBlackKing;
  }

  // After a double step the ep square is the one passed over: e2 (12) to e4 (28) gives 20, which
  // is e3.
  next.ep_square_ = pawn && (to - from == 16 || from - to == 16) ? (from + to) / 2 : -1;
  if (captured || pawn) {
    next.halfmove_clock_ = 0;
  } else if (position.halfmove_clock_ < std::numeric_limits<std::int32_t>::max()) {
    next.halfmove_clock_ = position.halfmove_clock_ + 1;
  }
  next.white_to_move_ = !white;
  return next;
}

std::optional<Position> apply_uci_move(const Position& position, std::string_view text) {
  auto move = parse_uci_move(text);
  if (!move) return std::nullopt;
  // Matching against the generated list means a promotion must name its piece, and castling is
  // written as the king's two-square step, such as e1g1.
  for (const ChessMove& m : legal_moves(position)) {
    if (m == *move) return make_move(position, m);
  }
  return std::nullopt;
}

}  // namespace sorvane

// links: sorvane_chess_testing
// parse_fen on arbitrary text, then two plies of legal moves: at the position
// and after each first move the generator, the moves played and the attacked
// squares agree with the plain reference; every position reached writes a FEN
// that reads back as the same position, and has a key.
#include <cstdlib>
#include <string_view>

#include "sorvane/testing/chess_reference.h"
#include "sorvane/core/games/chess.h"

namespace {

void check(const sorvane::Position& p, bool with_reference) {
  using namespace sorvane;
  if (parse_fen(position_fen(p)) != p) std::abort();
  if (position_key(p).size() < 68) std::abort();
  if (with_reference && !chess_reference::compare_with_reference(p).empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  auto root = parse_fen(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!root) return 0;
  check(*root, true);
  for (const ChessMove& first : legal_moves(*root)) {
    Position child = make_move(*root, first);
    check(child, true);
    for (const ChessMove& second : legal_moves(child)) check(make_move(child, second), false);
  }
  return 0;
}

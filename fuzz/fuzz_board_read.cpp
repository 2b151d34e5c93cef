// links: sorvane_board
// read_board on arbitrary text: whatever it reads, writing it and reading that
// again gives the same board and the same text.
#include <cstdlib>
#include <string_view>

#include "sorvane/core/board.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  Board board = read_board(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string text = write_board(board);
  Board again = read_board(text);
  if (again != board || write_board(again) != text) std::abort();
  return 0;
}

// links: sorvane_chess_games
// parse_chess_command on arbitrary text read as JSON: an accepted command
// keeps its limits, and its body reads back as the same command.
#include <cstdlib>
#include <string_view>

#include "sorvane/core/games/chess.h"
#include "sorvane/core/games/chess_games.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  auto value = parse_json_value(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  auto command = parse_chess_command(*value);
  if (!command) return 0;
  bool ok = command->seq >= 1 && command->seq <= kChessMaxSequence && command->ply >= 0 &&
            command->ply <= kChessMaxPly &&
            (command->action == ChessAction::move ? parse_uci_move(command->move).has_value() : command->move.empty());
  if (!ok) std::abort();
  std::string body = chess_command_body(*command, "00112233445566778899aabbccddeeff");
  auto again = parse_json_object(body);
  if (!again || parse_chess_command(*again) != command) std::abort();
  return 0;
}

// links: sorvane_table_games
// parse_table_game on arbitrary text, read as each installation named in it
// (the host and every member): a record it keeps writes JSON that reads back
// as the same record with the same text, and its view builds and writes
// without throwing.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "record_owners.h"
#include "sorvane/core/games/table_view.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  auto value = parse_json_value(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  for (const auto& own : fuzzing::record_owner_ids(*value)) {
    auto game = parse_table_game(*value, own);
    if (!game) continue;
    if (!validate_table_game(*game, own)) std::abort();
    OrderedJson written = table_game_json(*game);
    std::string text = json_dump(written);
    auto reread = parse_table_game(written, own);
    if (!reread || *reread != *game) std::abort();
    auto from_text = parse_json_object(text);
    if (!from_text || parse_table_game(*from_text, own) != game) std::abort();
    if (json_dump(table_game_json(*reread)) != text) std::abort();
    OrderedJson view = table_game_view(*game, own);
    if (json_dump(view).empty()) std::abort();
  }
  return 0;
}

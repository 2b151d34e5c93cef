// links: sorvane_app_game_files
// load_game_stores on the four game files as a first load finds them. The
// input holds the files' texts in the order games.json, table-games.json,
// imposter.json, solo-games.json, separated by NUL bytes; a file the input
// does not reach is missing. After loading, the stores keep their limits
// (128 chess records, 32 open imposter games, 4 solo matches, ids unique),
// and what the next save of each file would write loads back to the same
// stores with no file marked as having lost anything.
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "sorvane/app/games/game_files.h"

namespace {

using namespace sorvane;

const std::string kOwn = "000000000000000a";

std::array<GameFileText, 4> split(std::string_view input) {
  std::array<GameFileText, 4> files;
  std::size_t at = 0;
  for (auto& file : files) {
    if (at > input.size()) break;
    std::size_t end = input.find('\0', at);
    if (end == std::string_view::npos) end = input.size();
    file.present = true;
    file.text = std::string(input.substr(at, end - at));
    at = end + 1;
  }
  return files;
}

template <class Games>
void check_unique(const Games& games) {
  std::set<std::string> ids;
  for (const auto& g : games)
    if (!ids.insert(g.id).second) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  GameStores s = load_game_stores(kOwn, split(input));
  if (s.chess.games.size() > kChessLoadedEntries || s.solo.size() > kMaxSoloMatches) std::abort();
  check_unique(s.chess.games);
  check_unique(s.imposter.games);
  check_unique(s.table.games);
  std::size_t open = 0;
  for (const auto& g : s.imposter.games) open += g.archived ? 0 : 1;
  if (open > kImposterOpenGamesMax) std::abort();
  if (s.table_text != s.table.text || s.solo_text != solo_matches_json(s.solo)) std::abort();

  std::array<GameFileText, 4> written;
  written[0] = {chess_games_text(s.chess.games), true};
  written[1] = {s.table.text, true};
  written[2] = {imposter_list_json(s.imposter.games), true};
  written[3] = {s.solo_text, true};
  GameStores again = load_game_stores(kOwn, written);
  if (again.chess.games != s.chess.games || again.imposter.games != s.imposter.games ||
      again.table.games != s.table.games || again.solo != s.solo)
    std::abort();
  for (bool due : *again.backups_due)
    if (due) std::abort();
  return 0;
}

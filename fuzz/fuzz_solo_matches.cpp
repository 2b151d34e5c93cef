// links: sorvane_solo
// load_solo_matches on arbitrary text: never more than one match per kind and
// four in all, every kept match has a known kind and level and replays, and
// the written file loads back to the same list.
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "sorvane/core/games/solo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  auto matches = load_solo_matches(std::string_view(reinterpret_cast<const char*>(data), size));
  if (matches.size() > kMaxSoloMatches) std::abort();
  std::set<std::string> kinds;
  for (const auto& m : matches) {
    if (!kinds.insert(m.kind).second) std::abort();
    if (m.level != "friendly" && m.level != "thoughtful") std::abort();
    if (!replay_table_board(m.kind, m.moves)) std::abort();
  }
  std::string text = solo_matches_json(matches);
  if (text.size() > kMaxSoloFileBytes) std::abort();
  if (load_solo_matches(text) != matches) std::abort();
  return 0;
}

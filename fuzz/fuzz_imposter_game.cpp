// links: sorvane_imposter
// parse_imposter_game on arbitrary text, read as each installation named in
// it (the host and every member): a record it keeps writes JSON that reads
// back as the same record with the same text; its view builds without
// throwing and never carries the host-only keys. The same bytes go through
// the clue and guess rules, whose accepted texts stay within their limits.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "record_owners.h"
#include "sorvane/core/games/imposter.h"

namespace {

bool plain_ascii(std::string_view text, bool spaces) {
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'' || c == '-' ||
              (spaces && c == ' ');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (valid_clue(text) && (text.empty() || text.size() > 32 || !plain_ascii(text, false))) std::abort();
  if (valid_guess(text) && (text.size() > 48 || !plain_ascii(text, true) || text.find_first_not_of(' ') == text.npos))
    std::abort();

  auto value = parse_json_value(text);
  if (!value) return 0;
  for (const auto& own : fuzzing::record_owner_ids(*value)) {
    auto game = parse_imposter_game(*value, own);
    if (!game) continue;
    OrderedJson written = imposter_game_json(*game);
    std::string dumped = json_dump(written);
    auto reread = parse_imposter_game(written, own);
    if (!reread || *reread != *game) std::abort();
    auto from_text = parse_json_object(dumped);
    if (!from_text || parse_imposter_game(*from_text, own) != game) std::abort();
    if (json_dump(imposter_game_json(*reread)) != dumped) std::abort();
    OrderedJson view = imposter_game_view(*game, own);
    for (const char* hidden : {"secret", "spy", "ballots"})
      if (view.contains(hidden)) std::abort();
    json_dump(view);
  }
  return 0;
}

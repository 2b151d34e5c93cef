/*
 * Gives each game kind its lowercase name and builds colon-separated keys of the form
 * "game:kind:id:stage".
 */
#include "sorvane/core/games/game_output.h"

#include <array>

namespace sorvane {

std::string_view game_kind_text(GameKind kind) {
  constexpr std::array<std::string_view, 3> kTexts = {"chess", "table", "imposter"};
  // The kind's underlying value indexes the table, so it must be 0, 1 or 2.
  return kTexts[static_cast<std::size_t>(kind)];
}

std::string game_line_key(std::string_view kind, std::string_view game_id, std::string_view stage) {
  std::string key = "game:";
  key.append(kind).append(":").append(game_id).append(":").append(stage);
  return key;
}

}  // namespace sorvane

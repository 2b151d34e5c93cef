#pragma once
// The board of signed posts: its state behind the board lock (loaded from
// board.json on first use) and the board module's interface.
#include <cstdint>
#include <optional>

#include "sorvane/app/messenger/feature.h"
#include "sorvane/core/board.h"

namespace sorvane {

struct BoardState {
  // Absent until loaded; erasing puts an empty board here, which counts as loaded.
  std::optional<Board> board;
  // When the tick last dropped expired records (wall ms).
  std::int64_t last_board_expiry = 0;
};

inline constexpr const char* kBoardFile = "board.json";

class BoardFeature : public FeatureModule {
 public:
  // {"posts":[]} until built.
  OrderedJson snapshot(Messenger& m) override;
};

}  // namespace sorvane

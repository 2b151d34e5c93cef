#pragma once
// The board of signed posts: its state behind the board lock (loaded from
// board.json on first use) and the board module's interface.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sorvane/app/messenger/feature.h"
#include "sorvane/app/store/store.h"
#include "sorvane/core/board.h"

namespace sorvane {

struct BoardState {
  // Absent until loaded; erasing makes it absent again.
  std::optional<Board> board;
  // When the tick last dropped expired records (wall ms).
  std::int64_t last_board_expiry = 0;
  // Records received since board.json was last written; the tick writes them.
  bool dirty = false;
};
// The board cache, as the gossip calls it.
using BoardCache = BoardState;

inline constexpr const char* kBoardFile = "board.json";

// A board digest (bd) offers a new neighbour at most this many ids.
inline constexpr std::size_t kDigestIds = kMaxOfferedIds;

class BoardFeature : public FeatureModule {
 public:
  // The ids of the records alive at `now` (expiry after it), newest first, at
  // most kDigestIds: what a new neighbour is offered. The board lock is held
  // and the board loaded. Default: none, so no digest is sent.
  virtual std::vector<std::string> live_record_ids(const BoardState& state, std::int64_t now);
  // A board message (k "bp", "bd", "bq" or "bx") from a stored, unblocked
  // peer, after the group checks. Default: dropped.
  virtual Task<void> receive(Messenger& m, std::string sender, OrderedJson message);
  // The tick's board step (after media and games). Default: nothing.
  virtual Task<void> tick(Messenger& m);
  // The section with the stored peers the snapshot has read for all its
  // sections (the board leaves out the posts of blocked authors). The store
  // lock is not held. Default: {"posts":[]}.
  virtual OrderedJson snapshot(Messenger& m, const PeerMap& stored);
  // The section alone, reading the stored peers for it.
  OrderedJson snapshot(Messenger& m) final;
};

}  // namespace sorvane

#pragma once
// The games host: its state behind the games lock and the operations the
// messaging layer and the own card call on it.
#include <array>
#include <map>
#include <optional>
#include <string>

#include "sorvane/app/messenger/feature.h"
#include "sorvane/core/clock.h"
#include "sorvane/core/identity.h"

namespace sorvane {

// Its default value is the not-yet-loaded state that a start and an erase give.
struct GamesState {
  // The game files have been read (lock_games reads them on first use).
  bool loaded = false;
  // The games' last error text, shown with the games state.
  std::optional<std::string> error;
  // When the tick last ran the games pass (monotonic).
  std::optional<Instant> last_games_sweep;
  // Peers' verified card fields, by peer id text.
  std::map<std::string, Identity> card_cache;
  // The games screen is open.
  bool screen = false;
};

// The game files in the data folder, in the order they are erased.
inline constexpr std::array<const char*, 4> kGameFiles = {"games.json", "table-games.json", "imposter.json",
                                                          "solo-games.json"};

// insert_game_tags: the games' capability tags, constant and on every own
// card: gm "chess/1", gi "imposter/2", gt "table/1", gx "boards/1", in this order.
void insert_game_tags(OrderedJson& fields);

class GamesFeature : public FeatureModule {
 public:
  // Reads the game files into the state, the games lock held; called by
  // lock_games when the state is not loaded. Default: nothing to read.
  virtual void load(Messenger& m, GamesState& state);
  // The capability tags the own card announces. Default: insert_game_tags.
  virtual void card_tags(OrderedJson& fields);
  // A game message from a peer (kind "chess", "table" or "imposter"; group
  // empty outside a group). Default: dropped.
  virtual Task<void> receive(Messenger& m, std::string kind, std::string sender, std::string group,
                             std::string body);
  // games_sweep: resends pending game commands; with a peer, that peer is the
  // only one treated as reachable. Default: nothing.
  virtual Task<void> sweep(Messenger& m, std::optional<std::string> peer);
  // {"waiting":0,"error":null} until built.
  OrderedJson snapshot(Messenger& m) override;
};

}  // namespace sorvane

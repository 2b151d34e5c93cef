#pragma once
// The games host: its state behind the games lock and the operations the
// messaging layer and the own card call on it.
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sorvane/app/games/game_tags.h"
#include "sorvane/app/messenger/feature.h"
#include "sorvane/app/store/store.h"
#include "sorvane/core/clock.h"
#include "sorvane/core/games/chess_exchange.h"
#include "sorvane/core/games/imposter_replication.h"
#include "sorvane/core/games/solo.h"
#include "sorvane/core/games/table_store.h"

namespace sorvane {

// The game files in the data folder, in the order they are erased.
inline constexpr std::array<const char*, 4> kGameFiles = {"games.json", "table-games.json", "imposter.json",
                                                          "solo-games.json"};
// Beside a game file whose last load left something out, until its next save
// replaced it: the file as it was, so what could not be read is not lost.
inline constexpr const char* kGameBackupSuffix = ".bak";

// The game files whose old content is still to be kept as <name>.bak before
// their next save, by index in kGameFiles. Shared with the savers the engines
// hold; read and written under the games lock only.
using GameBackupsDue = std::array<bool, kGameFiles.size()>;

// Every game of this installation, as loaded from the game files.
struct GameStores {
  ChessStore chess;
  TableStore table;
  // The text of "table-games.json" as last loaded or written; the table
  // store is saved when its text differs, and rolled back to this one when
  // that save fails.
  std::string table_text = "[]";
  ImposterStore imposter;
  std::vector<SoloMatch> solo;
  // solo_matches_json of the solo list as last loaded or written.
  std::string solo_text = "[]";
  std::shared_ptr<GameBackupsDue> backups_due = std::make_shared<GameBackupsDue>();
  // The bytes of new chess game ids (the table and imposter stores hold their own).
  RandomFill chess_ids = os_random_fill;
};

// A peer's stored card text and the game fields its verification gave
// (empty when it failed).
struct CardFieldsEntry {
  std::string card;
  std::map<std::string, std::string> fields;
};

// Its default value is the not-yet-loaded state that a start and an erase give.
struct GamesState {
  // Absent until lock_games reads the game files; present for the rest of the run.
  std::optional<GameStores> stores;
  // The games' last error text, shown with the games state.
  std::optional<std::string> error;
  // When the tick last ran the games pass (monotonic).
  std::optional<Instant> last_games_sweep;
  // Peers' verified card fields, by peer id text.
  std::map<std::string, CardFieldsEntry> card_cache;
  // The games screen is open.
  bool screen = false;
};

// The games pass of the tick: due at the first tick of a run and then once 5
// seconds (monotonic) have passed since the last one; a last pass later than
// now is not due. When due, the sweep for every reachable peer.
inline constexpr std::chrono::seconds kGamesSweepEvery{5};
Task<void> games_tick(Messenger& m);

// The stores of an installation without any game, for the own id.
GameStores empty_game_stores(const std::string& own_id);

// The rows the intake has already read for a game message, handed on so the
// games do not read them again for the same message: the sender's standing
// (from the row its envelope was opened with) and, for a group message, the
// group the sender was found listed in. Absent means not read.
struct GameMessageRows {
  std::optional<PeerStanding> sender;
  std::optional<Group> group;
};

class GamesFeature : public FeatureModule {
 public:
  // Reads the game files into the state's stores, the games lock held;
  // called by lock_games when the stores are absent. Default: empty stores.
  virtual void load(Messenger& m, GamesState& state);
  // The capability tags the own card announces. Default: insert_game_tags.
  virtual void card_tags(OrderedJson& fields);
  // A game message from a peer (kind "chess", "table" or "imposter"; group
  // empty outside a group). Default: dropped.
  virtual Task<void> receive(Messenger& m, std::string kind, std::string sender, std::string group,
                             std::string body, GameMessageRows rows);
  // games_sweep: resends pending game commands; with a peer, that peer is the
  // only one treated as reachable. Default: nothing.
  virtual Task<void> sweep(Messenger& m, std::optional<std::string> peer);
  // The section with the stored peers the snapshot has read for all its
  // sections (a chess game counts only with a listed, unblocked opponent).
  // The store lock is not held. Default: {"waiting":0,"error":null}.
  virtual OrderedJson snapshot(Messenger& m, const PeerMap& stored);
  // The section alone, reading the stored peers for it.
  OrderedJson snapshot(Messenger& m) final;
};

}  // namespace sorvane

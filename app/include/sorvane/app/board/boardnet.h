#pragma once
// The board module: the one board of the application (behind the board lock,
// loaded from board.json on first use), the four board messages between
// linked peers, the ids offered to a new neighbour, the tick's expiry step, the
// snapshot section and the actions of the window ("ext" module "boardnet").
//
// Exchange: two devices that become linked offer each other the ids of their
// live records (bd); each asks for those it lacks (bq) and gets each as a bp.
// A record kept for the first time is pushed on to every linked peer but the
// sender and its author; an author's deletion (bx) spreads the same way.
//
// Every operation runs on the runtime; each takes the board lock (or the
// store or live lock) for one step at a time and sends only once it has let
// go. Received records are written to board.json by the tick (at most once a
// tick); the actions and the sweep write at once. Nothing here fails towards
// its caller: refusals are silent but for one debug line on a refused record.
#include <cstdint>
#include <string>
#include <vector>

#include "sorvane/app/messenger/feature_board.h"
#include "sorvane/core/board_gossip.h"
#include "sorvane/core/task.h"

namespace sorvane {

// The logger of the board module.
inline constexpr const char* kBoardLog = "sorvane_desktop::boardnet";

// Publishing limits of the window's actions.
inline constexpr std::size_t kMaxPictureBytes = 6'000;
inline constexpr std::size_t kTitleUnits = 60;
inline constexpr std::size_t kPriceUnits = 20;
inline constexpr std::size_t kWhenUnits = 40;
inline constexpr std::size_t kWhereUnits = 60;
inline constexpr std::size_t kOptionUnits = 40;
inline constexpr std::size_t kMaxOptions = 4;
// The tick sweeps expired records at most this often.
inline constexpr std::int64_t kBoardSweepPeriod = 60'000;

class BoardNet : public BoardFeature {
 public:
  // publish, respond, message, delete, image.
  Task<ExtAnswer> action(Messenger& m, std::string name, OrderedJson args) override;
  Task<void> receive(Messenger& m, std::string sender, OrderedJson message) override;
  // The live records, newest first, at most kDigestIds: the digest the
  // contact duties offer a new neighbour.
  std::vector<std::string> live_record_ids(const BoardState& state, std::int64_t now) override;
  Task<void> tick(Messenger& m) override;
  using BoardFeature::snapshot;
  OrderedJson snapshot(Messenger& m, const PeerMap& stored) override;
};

// Writes the board to board.json through board.json.tmp and clears the dirty
// flag; failures are ignored (the board in memory stays the truth). Call with
// the board lock held and the board loaded.
void save_board(Messenger& m, BoardState& state);

// Sends each item in order to its peer (bp: b = the record; bx: b = the
// signature, r = the id), awaiting each; results are not looked at.
Task<void> send_board_items(Messenger& m, std::vector<BoardItem> items);

// The wire texts of the records a bq asks for that the board holds.
std::vector<WireRec> answer_board_query(Messenger& m, const OrderedJson& message);
// A bx from `sender`: applied when the record's author signed it (the board
// then marked for the tick's write); the forwards to the linked peers.
std::vector<BoardItem> apply_board_delete(Messenger& m, std::uint64_t sender, const OrderedJson& message,
                                          const std::vector<std::uint64_t>& linked);
// Whether the id a bx names (its `r`) is in the deleted set.
bool is_deleted(Messenger& m, const OrderedJson& message);

// The ids of the peer rows that are blocked (takes the store lock).
std::vector<std::string> blocked_peer_ids(Messenger& m);

// The author of a held record, once the peers row exists (made from the post
// when it does not) and is accepted; none when the author can't be messaged.
std::optional<std::string> message_author(Messenger& m, std::string_view record_id);

}  // namespace sorvane

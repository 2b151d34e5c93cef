#pragma once
// The live state: what the application knows of the mesh and the window right
// now, held in memory only, behind the live lock of the application state
// (live_lock, see messenger.h). Every field starts as written here, at each
// start of the program.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sorvane/app/messenger/profile.h"
#include "sorvane/ble/link_table.h"
#include "sorvane/core/clock.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

// A mesh message: a JSON object whose keys keep the order they were added in
// (kind k, id, ts, then b, r and the keys of each kind), sent as compact text.
using WireMessage = OrderedJson;

// One entry of the summary of a reachable-peers report that the window was
// last told about.
struct NearbyEntry {
  std::string id;
  std::uint8_t hops = 0;
  bool visible = true;
  std::string label;

  bool operator==(const NearbyEntry&) const = default;
};

struct LiveState {
  // The own profile; the set-up puts the saved one here (or the default).
  CardFields me;
  // Peer id text to the link layer's latest record of it; replaced whole by
  // each reachable-peers report. Decides whether a message goes now.
  std::map<std::string, ReachablePeer> reachable;
  // The link layer's latest status text; empty until it reports one.
  std::string radio;
  // Conversation id to when a typing signal last arrived (wall ms); the sweep
  // drops entries 6,000 ms old.
  std::map<std::string, std::int64_t> typing_seen;
  // Conversation id to when this installation last sent a typing signal.
  std::map<std::string, Instant> typing_sent;
  // Sender peer id to when its last Here post was accepted (wall ms).
  std::map<std::string, std::int64_t> room_last_post;
  // Peer id to the messages waiting for it to become reachable.
  std::map<std::string, std::deque<WireMessage>> send_queue;
  // Message id to when it was last handed to the radio; the sweep resends
  // only 60 s after that.
  std::map<std::string, Instant> sent_at;
  // What the window was last told of the people around: one entry per
  // reachable peer, sorted; a report that changes it calls "changed".
  std::vector<NearbyEntry> nearby_signature;
  // Peer id to when this run last wrote its last_seen column (wall ms);
  // each report forgets the writes that are due again.
  std::map<std::string, std::int64_t> last_seen_writes;
  // Whether the store dropped merely heard people since the last tick: the
  // tick then tells the radio the people kept, once for a whole flood.
  bool people_dropped = false;
  // Key of a group card or group message and member to when it was last resent (wall ms).
  std::map<std::string, std::int64_t> group_resend_at;
  // The conversation open in the window.
  std::optional<std::string> open_convo;
  // The version of the own card this run last built; none before the first.
  std::optional<std::uint16_t> card_version;
  // Whether the window "main" has the focus. It counts as focused until its
  // first focus event says otherwise.
  bool focused = true;
};

}  // namespace sorvane

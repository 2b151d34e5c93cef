#pragma once
// Who is around: each report of the reachable peers replaces the live
// state's `reachable` map, notes when stored peers were last seen, runs the
// deliveries that waited for each peer that has just come into reach, and
// redraws the window when what it shows of the people around changed.
//
// MeshMessaging::update_reachable (mesh_messaging.h) runs a report; only the
// task that receives the link layer's events calls it, awaiting each run
// before the next event, so two runs never overlap.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/app/messenger/live_state.h"
#include "sorvane/core/task.h"

namespace sorvane {

struct Messenger;
class Messaging;

// A peer's last_seen column is written at most once in this span (ms).
inline constexpr std::int64_t kLastSeenSpacing = 60'000;

// Whether the peer's last_seen is due for a write at `now`: never written in
// this run, or written at least kLastSeenSpacing before.
bool last_seen_due(const std::map<std::string, std::int64_t>& writes, std::string_view peer, std::int64_t now);

// What the window shows of the people around: (id, hops, visible, label) of
// every entry, sorted by id (byte order), hops, visible, then label.
std::vector<NearbyEntry> nearby_signature_of(const std::map<std::string, ReachablePeer>& reachable);

// What waited for a peer that has just come into reach, one duty after the
// other: its undelivered own texts, stickers, polls and waves (oldest first);
// the group cards, then the group messages it has not acknowledged (forced);
// the own photos, files and voice notes it lacks (oldest first); the games'
// pending traffic; the board digest, to a direct neighbour only; and the
// messages waiting in its send queue. Takes one lock at a time, none across
// an await.
Task<void> deliver_on_contact(Messenger& m, Messaging& messaging, std::string peer);

}  // namespace sorvane

#pragma once
// Building the snapshot (snapshot.h), the record the window renders after
// every "changed" and every 15 seconds. It only reads: everything but the
// feature modules' sections in one pass under the store lock and the live
// lock together (store first), so the people, the conversations and the
// settings of one snapshot agree with each other; then the sections, each
// under its own locks, with the stored peers of that pass. Runs
// synchronously on the caller's thread; any thread.
#include <map>
#include <string>
#include <vector>

#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/records.h"
#include "sorvane/app/messenger/snapshot.h"
#include "sorvane/core/crypto.h"

namespace sorvane {

// The whole snapshot. A failing peers or conversation list query throws
// StoreError (a damaged database); nothing else fails: an unreadable
// preference takes its default.
Snapshot build_snapshot(Messenger& m);

// The snapshot's "ext": each feature holder's section, in the order media,
// games, boardnet, badges, extras. Each holder takes its own locks; the
// store lock is not held. The games, board and extras sections look at the
// stored peers given, or at ones read for them.
OrderedJson snapshot_ext(Messenger& m, const PeerMap& stored);
OrderedJson snapshot_ext(Messenger& m);

// The six emoji the window shows as the user's own key: SHA-256 of
// kOwnKeyLabel and the X25519 public key; the low six bits of each of the
// digest's first six bytes index the safety-code alphabet.
std::vector<std::string> own_key_emoji(const Key32& x25519_public);

// The people nearby: every visible entry of `reachable` with a stored row,
// fewest hops first, then strongest signal first (an entry without a signal
// counts as -100 dBm); ties keep the map's order.
std::vector<NearbyPeer> nearby_people(const std::map<std::string, ReachablePeer>& reachable, const PeerMap& stored);

// The conversation list from the store's chat list (newest first): the Here
// row, a row for each stored, unblocked peer or group, with its snippet;
// pinned rows first, then newest. The store lock held (groups are read).
std::vector<ChatRow> chat_rows(Db& db, const PeerMap& stored, const std::map<std::string, ReachablePeer>& reachable);

}  // namespace sorvane

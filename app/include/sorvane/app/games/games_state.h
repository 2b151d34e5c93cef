#pragma once
// What the Games tab draws (the games state) and the games section of the
// snapshot (how many games wait for the user). Both list the same games: a
// chess game only with a listed, unblocked opponent, a table or imposter game
// only while it is not archived and both the user and its host may still play
// in its group. Built afresh on every call; the caller holds no lock.
#include "sorvane/app/store/store.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

struct Messenger;

// The object the games front end draws from: me, people, groups, unread,
// chess, table, imposter, solo, packs, error.
OrderedJson games_state_json(Messenger& m);

// {"waiting": n, "error": text or null}, with the stored peers the caller
// has read (the store lock released), or reading them itself.
OrderedJson games_snapshot_section(Messenger& m, const PeerMap& stored);
OrderedJson games_snapshot_section(Messenger& m);

}  // namespace sorvane

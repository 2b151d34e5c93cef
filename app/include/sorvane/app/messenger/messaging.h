#pragma once
// The messaging operations that the background tasks (and later the
// commands) call: the intake of link-layer events, the 2-second tick and the
// resends of the 30-second sweep.
//
// The base class is what the application does before messaging is built: it
// keeps the radio status, stores the cards it hears and keeps the reachable
// map, and leaves the rest undone. Messaging derives from it and overrides
// what it builds. Every operation runs on the runtime, is awaited by its
// caller before the next one, holds no lock across an await and never fails
// towards its caller.
#include <cstdint>
#include <string>
#include <vector>

#include "sorvane/app/store/store.h"
#include "sorvane/ble/radio.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/task.h"

namespace sorvane {

struct Messenger;

class Messaging {
 public:
  virtual ~Messaging() = default;

  // One event of the link layer, in the order it sent them: a status text,
  // a peer's card, a payload for this installation, the reachable peers.
  // Default: the status text goes into the live state's `radio` (then
  // "changed"); the rest to the three operations below.
  virtual Task<void> handle_ble_event(Messenger& m, BleEvent event);
  // A verified card as heard. Default: nothing for a blocked peer; else the
  // card upsert of the peer's row.
  virtual Task<void> handle_card(Messenger& m, Identity identity, Bytes card);
  // A sealed payload addressed to this installation. Default: dropped.
  virtual Task<void> handle_payload(Messenger& m, BleEvent::Message payload);
  // The complete list of reachable peers. Default: replaces the live state's
  // `reachable` (blocked peers left out) and calls "changed" when the set of
  // peers, their hops or their visibility differ from before.
  virtual Task<void> update_reachable(Messenger& m, std::vector<ReachablePeer> peers);

  // The periodic duties, every 2 seconds. Default: nothing.
  virtual Task<void> tick(Messenger& m);
  // The sweep's resends to a reachable peer (forced: without the usual
  // spacing). Defaults: nothing.
  virtual Task<void> resend_group_cards(Messenger& m, std::string peer, bool forced);
  virtual Task<void> resend_group_messages(Messenger& m, std::string peer, bool forced);
  // Hands one stored own message to the radio for a peer (timer: the peer's
  // disappearing-message seconds). The contract the sweep relies on: it
  // records the hand-over time under the message id in `sent_at`, raises the
  // row to status 1 when handed over, and calls "changed". Default: nothing.
  virtual Task<void> transmit_message(Messenger& m, std::string peer, Message row, std::int64_t timer);
};

// The card upsert of a heard card (the peer's row created, or its card
// fields and last_seen replaced), under the store lock. False, with nothing
// stored, when the peer's row is blocked; a store error is ignored.
bool store_heard_card(Messenger& m, const Identity& identity, Bytes card);

// Once the store has dropped merely heard people: tells the radio the whole
// list of people kept, so it forgets the dropped ones. The tick calls it, so a
// flood that drops someone with every card is told once, not per card.
void tell_radio_people_kept(Messenger& m);

// Once the store has dropped merely heard people (a flood of made-up ids
// passed its bound): hands the pages the allocator keeps free back to the
// system, and answers true; otherwise does nothing. The flood allocates on
// every runtime thread (cards, rows, the window's refreshes of every stored
// person), and glibc keeps what each thread's arena freed, so without this
// the process would stay as large as the flood made it. The tick calls it,
// after the refreshes the flood set off.
bool release_memory_after_prune();

}  // namespace sorvane

// The extras holder: the window's actions and the received kinds routed to
// their handlers, the tick's steps in order, crossed paths and the snapshot
// section.
#include "sorvane/app/extras/extras.h"

#include <algorithm>
#include <utility>

#include "extras_internal.h"
#include "sorvane/app/messenger/messaging.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/app/store/store_extras.h"

namespace sorvane {

Extras::Extras(RandomFill random) : random_(std::move(random)) {}

// Every action reads "id" from args. Any name other than the three find actions gives an Error
// that names it.
Task<ExtAnswer> Extras::action(Messenger& m, std::string name, OrderedJson args) {
  std::string id = json_str_or_empty(args, "id");
  if (name == "find-ask") co_return co_await find_ask(m, std::move(id));
  if (name == "find-answer") {
    // Only the JSON value true allows.
    const auto allow = args.is_object() ? args.find("allow") : args.end();
    const bool allowed = args.is_object() && allow != args.end() && allow->is_boolean() && allow->get<bool>();
    // The note is always passed on, but find_answer uses it only when declining.
    co_return co_await find_answer(m, std::move(id), allowed, json_str_or_empty(args, "note"));
  }
  if (name == "find-stop") co_return co_await find_stop(m, std::move(id));
  co_return Error{"unknown action " + name};
}

// Dispatches on the "k" field. Unknown kinds are ignored, and every handler runs synchronously.
Task<void> Extras::receive(Messenger& m, Peer sender, OrderedJson message) {
  const std::string kind = json_str_or_empty(message, "k");
  if (kind == "find") receive_find(m, sender, message);
  else if (kind == "findok") receive_findok(m, sender, message);
  else if (kind == "findno") receive_findno(m, sender, message);
  else if (kind == "findend") receive_findend(m, sender);
  else if (kind == "carry") receive_carry(m, sender, message);
  co_return;
}

Task<void> Extras::tick(Messenger& m) {
  const std::int64_t now = now_ms(m);

  // Finds whose time is up.
  bool ended = false;
  {
    // The braces hold the extras lock only for the scan, so prune_finds and the window update run
    // after it is released.
    auto extras = extras_state(m);
    // Only a positive until that has passed counts as ended. Entries with until 0 never trigger
    // the prune here.
    ended = std::any_of(extras->finds.begin(), extras->finds.end(),
                        [now](const auto& e) { return e.second.until > 0 && e.second.until <= now; });
  }
  if (ended) {
    prune_finds(m);
    m.ui->changed();
  }

  // Packets for this installation that came inside carried messages, opened
  // as if the radio had delivered them from their carriers.
  std::vector<DeferredPayload> deferred;
  // Swapping empties the queue under one short lock, so the lock is not held across the co_await
  // below. Payloads queued while these are handled wait for the next tick.
  deferred.swap(extras_state(m)->deferred);
  for (DeferredPayload& item : deferred) {
    BleEvent event{BleEvent::Message{std::move(item.payload), item.carrier, 1}};
    co_await m.features.messaging->handle_ble_event(m, std::move(event));
  }

  co_await produce_carry(m, now, random_);
  co_await deliver_carried(m, now);
  record_crossings(m, now);
}

// True when any entry's window ends after now. Entries with until 0 or less never count.
bool Extras::find_live(const ExtrasState& state, std::int64_t now) {
  return std::any_of(state.finds.begin(), state.finds.end(), [now](const auto& e) { return e.second.until > now; });
}

void record_crossings(Messenger& m, std::int64_t now) {
  const bool on = pref_on(m, "crossings");
  std::optional<bool> previous;
  {
    auto extras = extras_state(m);
    // previous != false also holds when previous is empty, so an installation that starts with the
    // preference off clears its record on the first run.
    previous = extras->crossings_seen;
    extras->crossings_seen = on;
  }
  // Switched off (or off since the start): the record goes.
  if (!on && previous != false) delete_encounters(*db_lock(m));

  bool record = false;
  {
    auto extras = extras_state(m);
    // With a gap of kEncounterGapMs - 1, a run exactly kEncounterGapMs after the last one is
    // already due. The stamp advances even while off, and only an enabled preference records.
    if (due(extras->last_encounters, now, kEncounterGapMs - 1)) {
      extras->last_encounters = now;
      record = on;
    }
  }
  if (!record) return;
  std::vector<std::string> seen;
  {
    auto live = live_lock(m);
    // Only visible peers with 16-character ids are recorded.
    for (const auto& [id, peer] : live->reachable)
      if (peer.visible && id.size() == 16) seen.push_back(id);
  }
  // Even with nobody around, periods older than 90 days go.
  auto db = db_lock(m);
  record_encounters(*db, seen, now, kEncounterJoinMs, kEncounterKeepMs);
}

OrderedJson Extras::snapshot(Messenger& m, const PeerMap& stored) {
  const std::int64_t now = now_ms(m);
  std::map<std::string, FindEntry> finds;
  // Copying the finds lets the extras lock go before the live lock is taken.
  finds = extras_state(m)->finds;
  OrderedJson find_section = OrderedJson::object();
  {
    auto live = live_lock(m);
    for (const auto& [id, entry] : finds) {
      OrderedJson status;
      status["asked"] = entry.asked;
      status["incoming"] = entry.incoming;
      status["until"] = entry.until;
      status["declined"] = entry.declined;
      status["accepted_at"] = entry.accepted_at;
      status["note"] = entry.note;
      // A window is live only while now is strictly before until, so until 0 always reads as not
      // live.
      status["live"] = now < entry.until;
      auto it = live->reachable.find(id);
      const bool near = it != live->reachable.end();
      // Signal strength is reported only for a direct neighbour (one hop) that has a reading.
      // Otherwise it is null.
      status["rssi"] = near && it->second.hops == 1 && it->second.rssi ? OrderedJson(*it->second.rssi) : OrderedJson();
      status["hops"] = near ? OrderedJson(it->second.hops) : OrderedJson();
      find_section[id] = std::move(status);
    }
  }
  std::map<std::string, std::int64_t> crossed;
  std::int64_t carrying = 0;
  {
    auto db = db_lock(m);
    // These are per-peer counts of encounters that started within the last kCrossedWindowMs.
    crossed = encounters_started_after(*db, now - kCrossedWindowMs);
    carrying = carry_count(*db);
  }
  OrderedJson crossed_section = OrderedJson::object();
  for (const auto& [peer, n] : crossed) crossed_section[peer] = n;
  OrderedJson out;
  out["finds"] = std::move(find_section);
  out["crossed"] = std::move(crossed_section);
  out["met"] = people_met(stored);
  out["carrying"] = carrying;
  return out;
}

}  // namespace sorvane

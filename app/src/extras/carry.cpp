// Carrying sealed messages: taking a packet to hold, handing own messages to
// carriers, and giving held packets to the radio once their destination is
// in reach.
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "extras_internal.h"
#include "sorvane/app/extras/extras.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/app/store/store_extras.h"
#include "sorvane/core/envelope.h"

namespace sorvane {

namespace {

// The kinds a carrier may take: what a direct send puts in one mesh message.
bool carried_kind(std::string_view kind) { return kind == "text" || kind == "sticker" || kind == "poll"; }

// Fisher-Yates with indices drawn from the random source.
void shuffle(std::vector<std::string>& items, const RandomFill& random) {
  for (std::size_t i = items.size() - 1; i > 0; --i) {
    std::array<std::uint8_t, 8> bytes{};
    random(bytes);
    std::uint64_t r = 0;
    for (std::uint8_t b : bytes) r = (r << 8) | b;
    std::swap(items[i], items[r % (i + 1)]);
  }
}

struct Undelivered {
  std::string recipient;
  Message message;
};

// Own messages some recipient out of reach has not got, in the order they
// are offered: each conversation's, then each group member's.
std::vector<Undelivered> undelivered(Db& db, std::string_view own, const std::set<std::string>& reachable,
                                     std::int64_t now) {
  std::vector<Undelivered> out;
  for (const ChatSummary& chat : chat_list(db)) {
    if (is_group_convo(chat.convo) || chat.convo == kHereConvo || reachable.contains(chat.convo)) continue;
    for (Message& msg : unsent_messages(db, chat.convo))
      if (carried_kind(msg.kind)) out.push_back({chat.convo, std::move(msg)});
  }
  for (const Group& group : active_groups(db)) {
    std::vector<Message> recent;
    for (const std::string& member : group.members) {
      if (member == own || reachable.contains(member)) continue;
      if (recent.empty()) recent = own_messages_since(db, group.id, now - kCarryLifetimeMs);
      for (const Message& msg : recent) {
        if (!carried_kind(msg.kind)) continue;
        const std::vector<std::string> acked = acked_members(db, msg.id);
        if (std::find(acked.begin(), acked.end(), member) != acked.end()) continue;
        out.push_back({member, msg});
      }
    }
  }
  return out;
}

}  // namespace

void receive_carry(Messenger& m, const Peer& sender, const OrderedJson& message) {
  bool linked = false;
  {
    auto live = live_lock(m);
    auto it = live->reachable.find(sender.id);
    linked = it != live->reachable.end() && it->second.hops == 1;
  }
  if (!linked || !pref_on(m, "carry")) return;
  auto body = read_carry_body(json_str_or_empty(message, "b"));
  if (!body || body->d == sender.id) return;

  if (body->d == own_id_text(m)) {
    // For this installation: opened by the next tick, as if the radio had
    // delivered it from the carrier.
    auto extras = extras_state(m);
    if (extras->deferred.size() < kDeferredLimit)
      extras->deferred.push_back({parse_peer_id(sender.id).value_or(0), std::move(body->packet)});
    return;
  }

  const std::int64_t now = now_ms(m);
  const std::int64_t expires = clamp_ms(body->x, now, now + kCarryLifetimeMs);
  const std::string id = carry_id(body->packet);
  (void)extras_state(m);  // the table exists
  bool stored = false;
  {
    auto db = db_lock(m);
    stored = insert_carry(*db, id, body->d, sender.id, body->packet, expires);
  }
  if (stored) extras_state(m)->carry_destinations.insert(body->d);
}

Task<void> produce_carry(Messenger& m, std::int64_t now, const RandomFill& random) {
  {
    auto extras = extras_state(m);
    if (!due(extras->last_carry_run, now, kCarryRunGapMs)) co_return;
    extras->last_carry_run = now;
    if (extras->handed_to.size() > kHandedToKeys) extras->handed_to.clear();
  }
  std::vector<std::string> carriers;
  std::set<std::string> reachable;
  {
    auto live = live_lock(m);
    for (const auto& [id, peer] : live->reachable) {
      reachable.insert(id);
      if (peer.hops == 1) carriers.push_back(id);
    }
  }
  if (carriers.empty()) co_return;
  const std::string own = own_id_text(m);
  std::vector<Undelivered> pending;
  {
    auto db = db_lock(m);
    pending = undelivered(*db, own, reachable, now);
  }

  // Each identity is read (and its card verified) once per pass.
  std::map<std::string, std::optional<Identity>> identities;
  auto identity_of = [&](const std::string& peer) -> const std::optional<Identity>& {
    auto it = identities.find(peer);
    if (it == identities.end()) it = identities.emplace(peer, peer_identity(m, peer)).first;
    return it->second;
  };

  for (const Undelivered& item : pending) {
    const Message& msg = item.message;
    const std::int64_t age = now - msg.ts;
    if (age < kCarryMinAgeMs || age > kCarryLifetimeMs) continue;
    const std::string key = msg.id + item.recipient;
    std::vector<std::string> chosen;
    {
      auto extras = extras_state(m);
      const std::set<std::string>& handed = extras->handed_to[key];
      if (handed.size() >= kCarriersPerMessage) continue;
      const auto holding = static_cast<std::size_t>(
          std::count_if(carriers.begin(), carriers.end(), [&](const std::string& c) { return handed.contains(c); }));
      const std::size_t want = holding >= kCarriersPerPass ? 0 : kCarriersPerPass - holding;
      for (const std::string& c : carriers)
        if (c != item.recipient && !handed.contains(c)) chosen.push_back(c);
      if (chosen.size() >= 2) shuffle(chosen, random);
      chosen.resize(std::min(want, chosen.size()));
    }
    if (chosen.empty()) continue;

    const std::optional<Identity>& identity = identity_of(item.recipient);
    if (!identity) continue;
    std::int64_t timer = 0;
    {
      auto db = db_lock(m);
      if (auto row = get_peer(*db, item.recipient)) timer = row->timer;
    }
    // Sealed exactly as a direct send would seal it: the recipient opens it
    // as a message from this installation, whoever hands it over.
    const WireMessage wire = add_group_key(message_json(msg, timer, now), msg.convo);
    const auto sealed = seal_json(m.own_identity, *identity, as_bytes(json_dump(wire)));
    if (!sealed || sealed->size() > kCarryPacketBytes) continue;
    const std::string body = carry_body_text(item.recipient, std::min(now, msg.ts) + kCarryLifetimeMs, as_bytes(*sealed));
    for (const std::string& carrier : chosen) {
      // Counted before the send: a carrier that did not take it is not asked again.
      extras_state(m)->handed_to[key].insert(carrier);
      // What seal_and_send does, with the carrier's identity read once a pass.
      const std::optional<Identity>& to = identity_of(carrier);
      if (!to) continue;
      const WireMessage carry = new_message(now, "carry", body, "");
      auto envelope = seal_json(m.own_identity, *to, as_bytes(json_dump(carry)));
      if (!envelope) continue;
      (void)co_await ble_request(m.ble, Bytes(envelope->begin(), envelope->end()), to->id, true);
    }
  }
}

Task<void> deliver_carried(Messenger& m, std::int64_t now) {
  bool refresh = false;
  {
    auto extras = extras_state(m);
    if (due(extras->last_carry_refresh, now, kCarryRefreshGapMs)) {
      extras->last_carry_refresh = now;
      refresh = true;
    }
  }
  if (refresh) {
    std::set<std::string> held;
    {
      auto db = db_lock(m);
      delete_expired_carry(*db, now);
      held = carry_destinations_held(*db);
    }
    extras_state(m)->carry_destinations = std::move(held);
  }

  std::vector<std::string> destinations;
  {
    auto extras = extras_state(m);
    destinations.assign(extras->carry_destinations.begin(), extras->carry_destinations.end());
  }
  for (const std::string& dst : destinations) {
    const bool reachable = live_lock(m)->reachable.contains(dst);
    if (!reachable) continue;
    const auto id = parse_peer_id(dst);
    if (!id) continue;
    std::vector<CarryRow> rows;
    {
      auto db = db_lock(m);
      rows = carry_rows_for(*db, dst);
    }
    for (CarryRow& row : rows) {
      // Never flooded: the packet leaves only along a known route.
      const bool taken = co_await ble_request(m.ble, std::move(row.packet), *id, false);
      if (taken) {
        auto db = db_lock(m);
        delete_carry(*db, row.id);
      }
    }
    // The next tick refreshes the destinations, so a delivered one drops out.
    extras_state(m)->last_carry_refresh = 0;
  }
}

}  // namespace sorvane

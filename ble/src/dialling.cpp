/*
 * Works out whether and how to dial a nearby device from what it advertises. The six-byte service
 * data carries a daily tag and a link count. resolve_tag turns the tag back into a peer id by
 * hashing each id in KnownIds with the current day into a TagTable, which it rebuilds only when
 * the day changes or the table's day is marked stale. should_dial then weighs signal strength, the
 * router's current links and the peer's hop count, and may name a redundant link to drop so the
 * new one can take its place.
 */
#include "sorvane/ble/dialling.h"

#include "sorvane/core/identity.h"

namespace sorvane {

// Whole days since the epoch: 172,800,000 ms gives day 2. Any negative time gives day 0.
std::uint64_t day_of(std::int64_t wall_ms) {
  return wall_ms < 0 ? 0 : static_cast<std::uint64_t>(wall_ms / 86'400'000);
}

// Encodes peer and day as eight bytes each, hashes the pair, and keeps the first four bytes of the
// digest. The same peer therefore gets a different tag on each day.
std::uint32_t daily_tag(std::uint64_t peer, std::uint64_t day) {
  Bytes p, d;
  put_u64(p, peer);
  put_u64(d, day);
  auto digest = sha256_of({p, d});
  return get_u32(digest.data());
}

// Layout: byte 0 must be 2, bytes 1-4 hold the tag and byte 5 holds the link count. Bytes after
// the sixth are ignored, and a shorter input gives nullopt.
std::optional<ServiceData> parse_service_data(ByteView data) {
  if (data.size() < 6 || data[0] != 2) return std::nullopt;
  return ServiceData{get_u32(data.data() + 1), data[5]};
}

Bytes encode_service_data(std::uint32_t tag, std::uint8_t links) {
  // One byte, the 2 that parse_service_data requires. The tag and count then follow, six bytes in
  // all.
  Bytes out{2};
  put_u32(out, tag);
  out.push_back(links);
  return out;
}

// A partial list is added to the named set and reports true if any id was not already held. A
// whole list replaces the set and reports whether it differs from the old one.
bool KnownIds::name(const std::vector<std::uint64_t>& ids, bool whole) {
  if (!whole) {
    bool added = false;
    for (auto id : ids)
      if (!contains(id)) added = true;
    named_.insert(ids.begin(), ids.end());
    return added;
  }
  std::set<std::uint64_t> next(ids.begin(), ids.end());
  const bool changed = next != named_;
  named_ = std::move(next);
  return changed;
}

// Heard ids form a FIFO capped at kMaxKnownPeers, and a repeat changes nothing, not even its
// position. The result is true when the held ids change: a new id that is not named, or an evicted
// id that is not named.
bool KnownIds::hear(std::uint64_t id) {
  if (heard_.count(id)) return false;
  bool changed = !named_.count(id);
  heard_.insert(id);
  heard_order_.push_back(id);
  if (heard_order_.size() > kMaxKnownPeers) {
    const std::uint64_t earliest = heard_order_.front();
    heard_order_.pop_front();
    heard_.erase(earliest);
    if (!named_.count(earliest)) changed = true;
  }
  return changed;
}

// Rebuilt when table.day differs from day. Two ids with the same tag leave only the one visited
// last.
std::optional<std::uint64_t> resolve_tag(TagTable& table, const KnownIds& known_peers, std::uint64_t day,
                                         std::uint32_t tag) {
  if (table.day != day) {
    table.day = day;
    // A new map, not a cleared one: a cleared map keeps the buckets of its
    // largest size, and the ids it was built from may have shrunk since.
    table.tags = {};
    table.tags.reserve(known_peers.held());
    known_peers.for_each([&](std::uint64_t id) { table.tags[daily_tag(id, day)] = id; });
  }
  if (auto it = table.tags.find(tag); it != table.tags.end()) return it->second;
  return std::nullopt;
}

// Counts the other links whose neighbours_neighbours contain this link's peer. A link with no
// known peer counts 0.
std::uint64_t link_redundancy(const std::vector<Link>& links, const Link& link) {
  if (!link.peer) return 0;
  std::uint64_t count = 0;
  for (const auto& other : links) {
    if (other.link_id == link.link_id) continue;
    if (other.neighbours_neighbours.count(*link.peer)) ++count;
  }
  return count;
}

// With up to 2 links any acceptable device is dialled, and with 3-4 links only a peer at least 2
// hops away (an unknown peer uses kWithdrawnHops). With more links the peer must be 3 or more hops
// away, kSwapSpacingMs must have passed since the last swap, and an older link with redundancy of
// at least 1 must exist. That link is returned to drop, and last_swap is stamped.
DialDecision should_dial(Router& router, std::optional<std::uint64_t> peer, std::int32_t rssi,
                         std::uint64_t advertised_links) {
  if (rssi < kWeakestDialRssi || advertised_links > kMostAdvertisedLinks) return {};
  std::uint8_t hops = kWithdrawnHops;
  if (peer) {
    if (*peer == router.own_id || router.bound_to_any_link(*peer)) return {};
    if (auto it = router.routes.find(*peer); it != router.routes.end()) hops = it->second.hops;
  }
  const std::size_t n = router.links.size();
  if (n <= 2) return {true, {}};
  if (n <= 4) return hops >= 2 ? DialDecision{true, {}} : DialDecision{};

  const std::uint64_t since_swap = router.now > router.last_swap ? router.now - router.last_swap : 0;
  if (hops < 3 || since_swap < kSwapSpacingMs) return {};
  const Link* candidate = nullptr;
  std::uint64_t best = 0;
  for (const auto& link : router.links) {
    if (!link.peer) continue;
    const std::uint64_t age = router.now > link.created ? router.now - link.created : 0;
    if (age <= kSwapMinAgeMs) continue;
    const std::uint64_t r = link_redundancy(router.links, link);
    // Using >= means that among equal scores the later link in router.links wins.
    if (r >= 1 && (candidate == nullptr || r >= best)) {
      candidate = &link;
      best = r;
    }
  }
  if (candidate == nullptr) return {};
  router.last_swap = router.now;
  return {true, candidate->link_id};
}

}  // namespace sorvane

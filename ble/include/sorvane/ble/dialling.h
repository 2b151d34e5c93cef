#pragma once
// Which advertisers to dial. Peers advertise a daily tag (a hash of their peer
// id and the day) and how many links they have; only installations that know
// the peer id can map a tag back to the peer.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <set>
#include <unordered_map>
#include <vector>

#include "sorvane/core/bytes.h"
#include "sorvane/core/router.h"

namespace sorvane {

inline constexpr std::int32_t kMissingRssi = -60;
inline constexpr std::int32_t kWeakestDialRssi = -88;
inline constexpr std::uint64_t kMostAdvertisedLinks = 4;
inline constexpr std::size_t kMaxLinkRecords = 5;
inline constexpr std::uint64_t kSwapSpacingMs = 30'000;
inline constexpr std::uint64_t kSwapMinAgeMs = 60'000;
inline constexpr std::uint64_t kStaleTagDay = UINT64_MAX;

// Whole days since 1970-01-01 UTC; 0 before 1970.
std::uint64_t day_of(std::int64_t wall_ms);
// First 4 bytes, big-endian, of SHA-256(peer id BE || day BE).
std::uint32_t daily_tag(std::uint64_t peer, std::uint64_t day);

// What a peer advertises under the mesh service: version 2, tag, link count.
struct ServiceData {
  std::uint32_t tag = 0;
  std::uint8_t links = 0;
};
// None for fewer than 6 bytes or a version other than 2; bytes after the sixth are ignored.
std::optional<ServiceData> parse_service_data(ByteView data);
Bytes encode_service_data(std::uint32_t tag, std::uint8_t links);

// The peer ids whose daily tags the radio can map back: the ids the
// application names (the people it keeps) and the ids whose cards the router
// passed up. Anyone on the air can make up ids and send their cards, so the
// heard ones are capped at kMaxKnownPeers, the router's own bound, the
// earliest heard going first; a named id stays until the application's next
// whole list leaves it out (it sends one after its store dropped people).
class KnownIds {
 public:
  // Adds the application's ids, or with `whole` puts them in place of those
  // it named before. True when the ids held changed.
  bool name(const std::vector<std::uint64_t>& ids, bool whole);
  // Records an id whose card was heard. True when the ids held changed.
  bool hear(std::uint64_t id);
  bool contains(std::uint64_t id) const { return named_.count(id) != 0 || heard_.count(id) != 0; }
  // Entries kept, an id both named and heard counted twice.
  std::size_t held() const { return named_.size() + heard_.size(); }
  template <class F>
  void for_each(F&& f) const {
    for (auto id : named_) f(id);
    for (auto id : heard_)
      if (!named_.count(id)) f(id);
  }

 private:
  std::set<std::uint64_t> named_;
  std::set<std::uint64_t> heard_;
  std::deque<std::uint64_t> heard_order_;  // the ids of heard_, earliest first
};

struct TagTable {
  std::uint64_t day = kStaleTagDay;
  std::unordered_map<std::uint32_t, std::uint64_t> tags;
};

// Rebuilds the table when the day differs from the table's (so kStaleTagDay
// forces it), mapping every known peer's tag of the day to the peer; a later
// peer with a colliding tag replaces the earlier one.
std::optional<std::uint64_t> resolve_tag(TagTable& table, const KnownIds& known_peers, std::uint64_t day,
                                         std::uint32_t tag);

struct DialDecision {
  bool dial = false;
  std::string drop;  // a link to close first, or empty
};

// How many other neighbours report the peer bound to this link as their own neighbour.
std::uint64_t link_redundancy(const std::vector<Link>& links, const Link& link);

// Refuses weak signals and busy advertisers; below three links dials anything;
// the fourth and fifth only reach peers that are not neighbours already; at five,
// a peer three or more hops away may replace the most redundant old link, at
// most once every 30 s. Writes the router's last swap when it names a link.
DialDecision should_dial(Router& router, std::optional<std::uint64_t> peer, std::int32_t rssi,
                         std::uint64_t advertised_links);

}  // namespace sorvane

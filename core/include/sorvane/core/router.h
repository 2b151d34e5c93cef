#pragma once
// The mesh router: a single-threaded state machine fed with link events,
// decoded packets, due timers and own-card updates by the task that owns it.
// It reads no clock (time is `now`, in milliseconds since the radio started)
// and performs no I/O: every effect is a RouterAction left in `actions`.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "sorvane/core/bytes.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/packet.h"

namespace sorvane {

inline constexpr std::uint64_t kDuplicateLinkQuietMs = 15'000;
inline constexpr std::uint64_t kTriggeredDelayMs = 1'000;
inline constexpr std::uint32_t kMinAdvertIntervalMs = 15'000;
inline constexpr std::uint32_t kMaxAdvertIntervalMs = 60'000;
inline constexpr std::uint64_t kRouteReplaceSilenceMs = 120'000;
inline constexpr std::uint64_t kRouteExpiryMs = 200'000;
inline constexpr std::uint64_t kWithdrawnPruneMs = 4'000;
inline constexpr std::uint8_t kMaxRouteHops = 8;
inline constexpr std::uint8_t kWithdrawnHops = 255;
inline constexpr std::size_t kRouteRecordLen = 13;
inline constexpr std::size_t kMaxRecordsPerPacket = 200;
inline constexpr std::size_t kMaxFullTablePeers = 199;
inline constexpr std::size_t kAdvertisedFifoLen = 400;
inline constexpr std::size_t kMaxCardRequestIds = 64;
inline constexpr std::uint64_t kCardRequestThrottleMs = 10'000;
inline constexpr std::size_t kSeenIdsCap = 4'000;
inline constexpr std::uint32_t kSuppressCopies = 3;
// Upper bound on the distinct peers the router keeps in its route table, card
// cache and per-link tables. A neighbour can mint identities at will; honest
// meshes stay far below this (a full table carries at most 199 peers).
inline constexpr std::size_t kMaxKnownPeers = 4'096;

struct Route {
  std::string link_id;
  std::uint64_t last_heard = 0;
  std::uint16_t seq = 0;
  std::uint16_t card_version = 0;
  std::uint8_t hops = 0;
};

// The 13-byte unit of a Routes payload: peer id, sequence number, hops, card version.
struct RouteRecord {
  std::uint64_t peer = 0;
  std::uint16_t seq = 0;
  std::uint8_t hops = 0;
  std::uint16_t card_version = 0;
};

struct Link {
  std::string link_id;
  std::optional<std::uint64_t> peer;
  std::uint8_t direction = 1;  // 1: this installation dialled; 0: the peer did
  std::uint64_t created = 0;
  std::uint64_t last_received = 0;
  std::int32_t rssi = 0;
  std::deque<std::uint64_t> advertised;  // newest last, distinct ids
  std::set<std::uint64_t> neighbours_neighbours;
  std::map<std::uint64_t, std::uint8_t> learned;  // peer id -> hops through this link
};

struct CachedCard {
  std::uint16_t card_version = 0;
  Bytes card;
};

struct RouterAction {
  struct SendTo {
    std::string link_id;
    Bytes packet;
  };
  struct Deliver {
    Bytes payload;
    std::uint64_t origin = 0;
    std::uint8_t hops = 0;
  };
  struct Peer {
    Identity identity;
    Bytes card;
  };
  struct ReachableChanged {};
  struct CloseLink {
    std::string link_id;
  };
  std::variant<SendTo, Deliver, Peer, ReachableChanged, CloseLink> value;
};

struct RouterTimer {
  struct Periodic {};
  struct Triggered {};
  struct Rebroadcast {
    std::string link_id;  // the link the flood copy came in on
    Bytes packet;         // already rewritten for sending
    std::uint32_t message_id = 0;
  };
  std::uint64_t due = 0;
  std::variant<Periodic, Triggered, Rebroadcast> kind;
};

struct DuplicateCount {
  std::uint32_t copies = 0;
  bool suppressed = false;
};

struct ReachableInfo {
  std::uint8_t hops = 0;
  Bytes card;
};

class Router {
 public:
  // `generator_state` is already seeded (seed_generator).
  Router(std::uint64_t own_id, std::uint64_t generator_state);

  // ---- links and neighbours ----
  void add_link(const std::string& link_id, std::int32_t rssi);
  void remove_link(const std::string& link_id);
  void set_link_rssi(const std::string& link_id, std::int32_t rssi);
  void set_own_card(ByteView card, std::uint16_t card_version, bool ghost);
  void handle_hello(const std::string& link_id, ByteView payload);
  void queue_send(const std::string& link_id, ByteView packet);
  void mark_reachable_changed();
  std::map<std::uint64_t, ReachableInfo> reachable_peers() const;

  // A decoded packet received on a link: ignored when the link is unknown;
  // otherwise stamps the link's last received and dispatches by kind.
  void handle_packet(const std::string& link_id, const Packet& packet);

  // ---- routes ----
  void handle_routes(const std::string& link_id, ByteView payload);
  void routes_by_hops(const std::string& link_id);
  void advertise_routes(const std::string& link_id, const std::vector<std::uint64_t>& ids, bool full,
                        bool include_own);
  std::vector<std::pair<std::uint64_t, std::uint8_t>> route_filter_iter(const std::string& link_id) const;
  std::optional<std::pair<std::string, std::uint8_t>> replacement_route(std::uint64_t peer,
                                                                         const std::string& excluded) const;
  std::optional<Route> upsert_route(std::uint64_t peer, Route route);
  void prune_routes();
  void run_periodic_advertisement();
  void run_triggered_advertisement();

  // ---- cards ----
  std::optional<Identity> decode_peer_card(ByteView payload);
  void store_card(std::uint64_t peer, std::uint16_t card_version, ByteView card, bool ghost);
  void want_card(const std::string& link_id, std::uint64_t peer, std::uint16_t card_version);
  std::optional<std::set<std::uint64_t>> take_wanted_cards(const std::string& link_id);
  std::vector<std::string> links_advertised_to(std::uint64_t peer) const;
  void handle_card_request(const std::string& link_id, ByteView payload);
  void handle_card(const std::string& link_id, ByteView payload);
  void send_card_requests(const std::string& link_id);

  // ---- relaying ----
  void mark_seen(std::uint32_t message_id);
  void handle_routed(const std::string& link_id, const Packet& packet);
  void relay_flooded(const std::string& link_id, const Packet& packet);
  void run_rebroadcast(const RouterTimer::Rebroadcast& timer);

  // ---- timers and actions ----
  // now <- max(now, elapsed_ms); never goes back.
  void advance_to(std::uint64_t elapsed_ms);
  // Runs every timer due at `now`, each time taking the first due one in list
  // order and moving the last entry into its place.
  void run_due_timers();
  void run_timer(const RouterTimer& timer);
  std::optional<std::uint64_t> next_timer_due() const;
  std::vector<RouterAction> take_actions();

  // Read-only helpers for the radio task and tests.
  Link* find_link(const std::string& link_id);
  const Link* find_link(const std::string& link_id) const;
  bool bound_to_any_link(std::uint64_t peer) const;
  // The route to a peer when it can carry a packet now: at most 8 hops, over a
  // link that exists and is not `not_via` (the link a packet arrived on).
  const Route* usable_route(std::uint64_t peer, const std::string& not_via = {}) const;
  bool is_seen(std::uint32_t message_id) const { return seen_set.count(message_id) != 0; }

  // ---- state (owned by the radio task; public so it can read routes, links and ghosts) ----
  std::uint64_t own_id;
  std::vector<Link> links;
  std::unordered_set<std::uint32_t> seen_set;
  std::deque<std::uint32_t> seen_fifo;
  std::vector<RouterTimer> timers;
  std::vector<RouterAction> actions;
  std::map<std::uint64_t, Route> routes;
  std::map<std::uint64_t, CachedCard> cards;
  std::set<std::uint64_t> ghosts;
  std::unordered_map<std::uint32_t, DuplicateCount> duplicate_counts;
  std::set<std::uint64_t> dirty;
  std::map<std::string, std::set<std::uint64_t>> pending;
  std::map<std::string, std::set<std::uint64_t>> wanted;
  std::map<std::uint64_t, std::uint64_t> card_requested_at;
  std::uint32_t advert_interval = kMinAdvertIntervalMs;
  std::uint64_t last_swap = 0;
  std::uint64_t now = 0;
  std::uint64_t generator;
  std::uint16_t own_seq = 0;
  std::uint16_t own_card_version = 0;
  std::optional<Key32> own_key;
  bool changed = true;
  bool triggered_pending = false;

 private:
  void queue_packet(const std::string& link_id, PacketKind kind, ByteView payload);
  // Delivers a packet addressed to this installation, or sends it on along a
  // usable route; false when neither happened.
  bool deliver_or_route(const std::string& link_id, const Packet& packet);
  void add_timer(std::uint64_t due, decltype(RouterTimer::kind) kind);
  void schedule_triggered();
  std::optional<Identity> verify_peer_card(ByteView payload) const;
  bool has_trace_of(std::uint64_t peer) const;
  bool make_room_for_card(std::uint64_t peer);
  // Order in which non-own cards entered the cache, oldest first; used only
  // when the cache is full and a card of an unreachable peer must make room.
  std::deque<std::uint64_t> card_order_;
};

// Routes payload: full flag, big-endian count, records.
Bytes encode_routes_payload(bool full, const std::vector<RouteRecord>& records);

}  // namespace sorvane

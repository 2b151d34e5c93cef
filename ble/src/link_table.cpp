/*
 * Timing rules for connections: how long to back off after a close, which link records have hung,
 * which scanned devices have gone quiet, and how a reachable peer is reported. Each elapsed time
 * is clamped at zero, so a clock that does not move forward never counts as time passed.
 */
#include "sorvane/ble/link_table.h"


namespace sorvane {

// A link that had come up waits 10 s, a failed connect 5 s, a device without the service 60 s, and
// any other reason 30 s.
std::chrono::seconds closed_backoff(bool was_up, std::string_view reason) {
  using std::chrono::seconds;
  if (was_up) return seconds(10);
  if (reason == "connect failed") return seconds(5);
  if (reason == "no Sorvane service") return seconds(60);
  return seconds(30);
}

namespace {
Instant::duration elapsed(Instant then, Instant now) {
  return now > then ? now - then : Instant::duration::zero();
}
}  // namespace

std::vector<std::pair<std::string, std::string>> timed_out_links(const LinkTable& table, Instant now) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [id, rec] : table) {
    // Up links are judged by silence since their last activity. Links still dialling are judged by
    // time since the dial began.
    bool hung = rec.up ? elapsed(rec.last_activity, now) > kUpSilenceLimit : elapsed(rec.since, now) > kDialLimit;
    if (hung) out.emplace_back(id, rec.address);
  }
  return out;
}

std::vector<BleAddress> forget_quiet_devices(SeenDevices& seen, Instant now) {
  std::vector<BleAddress> gone;
  // Erasing returns the next iterator, so removal during the walk stays valid.
  for (auto it = seen.begin(); it != seen.end();) {
    if (elapsed(it->second, now) > kSeenQuietLimit) {
      gone.push_back(it->first);
      it = seen.erase(it);
    } else {
      ++it;
    }
  }
  return gone;
}

std::uint64_t whole_seconds_since(Instant then, Instant now) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed(then, now)).count());
}

ReachablePeer reachable_record(std::uint64_t peer, std::uint8_t hops,
                               const std::map<std::uint64_t, std::int32_t>& signal_map,
                               const std::set<std::uint64_t>& visible_set) {
  ReachablePeer r;
  r.id = peer;
  r.hops = hops;
  // Signal strength is only given for direct (one-hop) peers.
  if (hops == 1) {
    if (auto it = signal_map.find(peer); it != signal_map.end()) r.rssi = it->second;
  }
  r.visible = visible_set.count(peer) != 0;
  return r;
}

}  // namespace sorvane

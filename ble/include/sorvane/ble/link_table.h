#pragma once
// The radio task's record of every device it is dialling or linked to, the
// retry back-off, the time-out rule and the reachable-peer records it reports.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sorvane/ble/ble_central.h"
#include "sorvane/ble/frames.h"
#include "sorvane/core/channel.h"
#include "sorvane/core/clock.h"

namespace sorvane {

struct Unit {};

inline constexpr auto kUpSilenceLimit = std::chrono::seconds(150);
inline constexpr auto kDialLimit = std::chrono::seconds(15);
inline constexpr auto kTimedOutBackoff = std::chrono::seconds(30);
inline constexpr std::size_t kInitialChunkSize = 23;

struct LinkRecord {
  std::string address;                     // "AA:BB:CC:DD:EE:FF", the back-off key
  std::optional<std::uint32_t> advertised_tag;
  std::optional<Sender<Unit>> stop;        // tells the connection task to stop
  Instant since{};
  Instant last_activity{};
  bool up = false;
  std::size_t chunk_size = kInitialChunkSize;
  std::optional<Sender<Bytes>> writer;     // frames to the connection task, once up
  std::uint64_t frames_in = 0;
  std::uint64_t frames_out = 0;
  std::int32_t rssi = 0;
  PartialTable partials;
};

// Keyed by device id ("c:" + address text).
using LinkTable = std::map<std::string, LinkRecord>;
// Address text -> no dial before this time.
using BackoffTable = std::map<std::string, Instant>;

inline std::string device_id_of(const std::string& address_text) { return "c:" + address_text; }

// How long a device is left alone after its link closed: 10 s when it had come
// up; otherwise 5 s for "connect failed", 60 s for "no Sorvane service", 30 s else.
std::chrono::seconds closed_backoff(bool was_up, std::string_view reason);

// Records that have hung: up and silent for more than 150 s, or not up more
// than 15 s after the dial. Times later than now count as no time elapsed.
// Copies, in table order, so the caller may change the table afterwards.
std::vector<std::pair<std::string, std::string>> timed_out_links(const LinkTable& table, Instant now);

// Devices heard advertising the mesh service, each with the time its
// advertisement was last heard; the radio looks at them again every few
// seconds, as one may have become worth a dial. A device not heard for more
// than kSeenQuietLimit has gone as far as the radio can tell (the system's
// Bluetooth stack forgets such a device after about as long) and is forgotten
// until it is heard again, so a phone that went away is not dialled for ever.
inline constexpr auto kSeenQuietLimit = std::chrono::seconds(30);
using SeenDevices = std::map<BleAddress, Instant>;

// Forgets the devices not heard for more than kSeenQuietLimit (a time later
// than now counts as no time elapsed); the addresses forgotten, in order.
std::vector<BleAddress> forget_quiet_devices(SeenDevices& seen, Instant now);

// Whole seconds since a time, 0 when that time is later than now.
std::uint64_t whole_seconds_since(Instant then, Instant now);

struct ReachablePeer {
  std::uint64_t id = 0;
  std::uint8_t hops = 0;
  std::optional<std::int32_t> rssi;  // direct neighbours only
  bool visible = true;

  bool operator==(const ReachablePeer&) const = default;
};

ReachablePeer reachable_record(std::uint64_t peer, std::uint8_t hops,
                               const std::map<std::uint64_t, std::int32_t>& signal_map,
                               const std::set<std::uint64_t>& visible_set);

}  // namespace sorvane

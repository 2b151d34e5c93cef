#pragma once
// A stand-in of the radio for application tests, at the boundary the
// application sees (BleHandle commands in, BleEvent events out): no router,
// no links, just a topology the test sets and the answers the link layer
// would give over it.
//
// A station is one application's radio. It is on the air once it has a card
// (the set-card command with a non-empty card) and while its radio is on; a
// station without a card, like a real one, neither hears nor is heard. The
// test says which pairs of stations reach each other, with how many hops and
// (for one hop) what signal; a link can be cut and restored. From that the
// stand-in
//   - sends each station on the air the complete list of the stations it
//     reaches whenever that list changes (ghost cards listed as not visible),
//     and the card of each station the first time it comes into reach (again
//     after it left, and whenever its card changes);
//   - answers a send as the link layer does: Sent and delivered (origin and
//     hops as the pair's) when the destination is reached; TooLong when the
//     first link of the way has an MTU too small to frame the packet;
//     otherwise NotSent, flooded or not, since a flood finds nobody that no
//     route finds here;
//   - loses, duplicates or reorders deliveries at the rates set (seeded),
//     answering true all the same, as a radio does for a packet lost in the air;
//   - paces a link given a rate: each direction carries its payloads one
//     after another at that many bytes per second of real time, each
//     arriving the link's delay after it has been carried.
// With relaying on, the pairs the test links are neighbours, one hop apart,
// and nothing else is linked: stations reach every station a chain of up
// links leads to (through stations on the air), as many hops away as the
// shortest chain, and a send travels that chain one hop after another, as
// the link layer relays it. Loss, duplicates and the drop rule then apply to
// every hop's transmission on its own (the rule sees that hop's two ends),
// so a longer chain loses more. Pacing does not apply to relayed sends.
// Every command is kept for the test to read. Thread-safe.
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "sorvane/app/tasks/setup.h"
#include "sorvane/ble/radio.h"

namespace sorvane {

// One pair of stations that reach each other.
struct StandInLink {
  std::uint8_t hops = 1;
  std::optional<std::int32_t> rssi = -60;  // kept for one hop only
  bool up = true;
  // Real-time pacing; 0: deliveries are handed over at once.
  std::uint64_t bytes_per_second = 0;
  std::chrono::milliseconds delay{0};
  // The link's MTU; 0: any payload goes. A send whose packet the first link
  // of its way cannot frame (see max_packet_for_chunk) is answered TooLong
  // and goes nowhere, as the radio task answers it.
  std::uint16_t mtu = 0;
};

class RadioStandIn {
 public:
  using Link = StandInLink;
  struct CardSet {
    std::string card;
    std::uint16_t version = 0;
    bool ghost = false;
  };

  // Commands are read on strands of `ex`.
  RadioStandIn(boost::asio::any_io_executor ex, std::uint64_t seed = 1);
  ~RadioStandIn();
  RadioStandIn(const RadioStandIn&) = delete;
  RadioStandIn& operator=(const RadioStandIn&) = delete;

  // The radio of one application (SetupParts::start_radio). A station with
  // the same id replaces the old one (a restart). The first event is the
  // status "Looking for people nearby".
  Result<RadioChannels> start(std::uint64_t own_id);
  // The station goes off the air and its channels close.
  void stop(std::uint64_t id);

  // Pairs are symmetric.
  void link(std::uint64_t a, std::uint64_t b, Link link = {});
  void cut(std::uint64_t a, std::uint64_t b);
  void restore(std::uint64_t a, std::uint64_t b);
  // Relaying over chains of neighbour links, up to this many hops (see
  // above); 0 turns it off (the default): each linked pair reaches the other
  // directly with its link's hop count.
  void set_relaying(std::uint8_t max_hops);
  // Chances, 0 to 1, that a delivery is lost, or arrives twice.
  void set_loss(double chance);
  void set_duplicates(double chance);
  // Chance, 0 to 1, that a delivery is held back and handed over after the
  // next delivery to the same station.
  void set_reorder(double chance);
  // Deliveries for which the rule answers true are lost (answered true, as
  // any loss); an empty rule loses none. The rule runs under the stand-in's
  // lock: it must not call the stand-in.
  using DropRule = std::function<bool(std::uint64_t from, std::uint64_t to, const Bytes& payload)>;
  void drop_if(DropRule rule);
  // drop_if until the returned guard goes: a rule that refers to a test's
  // locals is taken off the air before they go, however the test ends (the
  // radio carries on until the mesh stops, after the test's body).
  class DropScope {
   public:
    explicit DropScope(RadioStandIn& radio) : radio_(&radio) {}
    DropScope(DropScope&& other) noexcept : radio_(std::exchange(other.radio_, nullptr)) {}
    DropScope& operator=(DropScope&&) = delete;
    ~DropScope() {
      if (radio_) radio_->drop_if({});
    }

   private:
    RadioStandIn* radio_;
  };
  [[nodiscard]] DropScope drop_in_scope(DropRule rule) {
    drop_if(std::move(rule));
    return DropScope(*this);
  }

  // What a station was told. The known peers as the radio task holds the
  // named ones: its last whole list with the ids added since.
  std::vector<CardSet> cards(std::uint64_t id) const;
  std::optional<std::vector<std::uint64_t>> known_peers(std::uint64_t id) const;
  // The live-signal commands, in order.
  std::vector<bool> live_rssi(std::uint64_t id) const;
  // Payloads a station asked to send, with their answers.
  struct Sent {
    std::uint64_t destination = 0;
    Bytes payload;
    bool flood = false;
    bool answer = false;  // Sent
    SendAnswer answered = SendAnswer::NotSent;
    std::uint64_t order = 0;  // across every station: which command came first
  };
  std::vector<Sent> sent(std::uint64_t id) const;

 private:
  struct Air;
  std::shared_ptr<Air> air_;
};

}  // namespace sorvane

#pragma once
// The Bluetooth LE component as the application sees it: a handle for sending
// commands and a receiver of events. One radio task owns the router and every
// link; nothing else touches them.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "sorvane/ble/link_table.h"
#include "sorvane/core/channel.h"
#include "sorvane/core/identity.h"

namespace sorvane {

class BleCentral;  // the platform's Bluetooth LE central (ble_central.h)

// What the radio task did with one payload handed to it.
enum class SendAnswer : std::uint8_t {
  NotSent,  // no usable route (a flood may still have gone out)
  Sent,     // queued on the link of its route
  // The route's link cannot frame a packet this long: it waits for a
  // connection with a larger MTU, however often it is handed over again.
  TooLong,
};

struct BleCommand {
  struct SetCard {
    std::string card;  // the own signed card, or empty to become invisible
    std::uint16_t card_version = 0;
    bool ghost = false;
  };
  struct Send {
    Bytes payload;
    std::uint64_t destination = 0;
    bool flood = false;
    Sender<SendAnswer> reply;
  };
  struct Radio {
    bool on = true;
  };
  struct KnownPeers {
    std::vector<std::uint64_t> ids;
    // The application's whole list of the people it keeps, in place of every
    // id it named before; otherwise these are added to them.
    bool whole = false;
  };
  struct LiveRssi {
    bool on = false;
  };
  std::variant<SetCard, Send, Radio, KnownPeers, LiveRssi> value;
};

inline constexpr const char* kStatusNoAdapter = "No Bluetooth adapter found";
inline constexpr const char* kStatusAdapterOff = "Turn on Bluetooth to find people";
inline constexpr const char* kStatusScanning = "Looking for people nearby";
inline constexpr const char* kStatusScanUnavailable = "Bluetooth scanning is unavailable";
inline constexpr const char* kStatusPaused = "Paused";

struct BleEvent {
  struct Status {
    std::string text;
  };
  struct Peer {
    Identity identity;
    Bytes card;  // exactly as received
  };
  struct Message {
    Bytes payload;
    std::uint64_t from = 0;
    std::uint8_t hops = 0;
  };
  struct Reachable {
    std::vector<ReachablePeer> peers;
  };
  std::variant<Status, Peer, Message, Reachable> value;
};

using BleHandle = Sender<BleCommand>;
using BleEvents = Receiver<BleEvent>;

// Sends one payload through the mesh and answers what became of it: Sent only
// when a route of at most 8 hops over an existing link carried it, in a packet
// that link can frame (at most 32,768 bytes and 255 fragments: 3,315 bytes at
// MTU 23; a longer one answers TooLong with a warning). NotSent at once when
// the radio task has gone, and when it drops the command unanswered.
boost::asio::awaitable<SendAnswer> ble_request_answer(const BleHandle& handle, Bytes payload,
                                                      std::uint64_t destination, bool flood);
// ble_request_answer as a yes or no: true only for Sent.
boost::asio::awaitable<bool> ble_request(const BleHandle& handle, Bytes payload, std::uint64_t destination,
                                         bool flood);
// The first half of ble_request: hands the payload to the radio task and
// answers the channel its answer will come on (closed without a value when
// the radio task has gone or drops the command). For a sender that hands over
// several payloads in order and takes their answers afterwards.
Receiver<SendAnswer> ble_send(const BleHandle& handle, Bytes payload, std::uint64_t destination, bool flood);
void set_card_command(const BleHandle& handle, std::string card, std::uint16_t card_version, bool ghost);
// `whole`: see BleCommand::KnownPeers.
void known_peers_command(const BleHandle& handle, std::vector<std::uint64_t> ids, bool whole = false);
void live_rssi_command(const BleHandle& handle, bool on);

}  // namespace sorvane

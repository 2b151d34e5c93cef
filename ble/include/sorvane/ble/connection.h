#pragma once
// One connection task per dialled device: it connects, finds the mesh
// characteristic, subscribes, announces the link and then moves frames both
// ways until something ends the link. It talks to the radio task only through
// link events, the link's frame queue and its stop signal.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "sorvane/ble/ble_central.h"
#include "sorvane/ble/link_table.h"
#include "sorvane/core/channel.h"
#include "sorvane/core/timebase.h"

namespace sorvane {

inline constexpr auto kConnectLimit = std::chrono::seconds(10);
inline constexpr int kDiscoveryAttempts = 12;
inline constexpr auto kDiscoveryPause = std::chrono::milliseconds(250);
inline constexpr auto kRssiPeriod = std::chrono::seconds(5);

// Reasons a link ends on its own.
inline constexpr const char* kConnectTimedOut = "connect timed out";
inline constexpr const char* kConnectFailed = "connect failed";
inline constexpr const char* kDiscoveryFailed = "discovery failed";
inline constexpr const char* kNoService = "no Sorvane service";
inline constexpr const char* kNotificationsUnavailable = "notifications unavailable";
inline constexpr const char* kSubscribeFailed = "subscribe failed";
inline constexpr const char* kNotificationsEnded = "notifications ended";
inline constexpr const char* kWriteFailed = "write failed";
inline constexpr const char* kClosed = "closed";

struct LinkEvent {
  struct Up {
    std::string device_id;
    Sender<Bytes> writer;
    std::size_t mtu = 0;
  };
  struct Frame {
    std::string device_id;
    Bytes bytes;
  };
  struct Rssi {
    std::string device_id;
    std::int32_t rssi = 0;
  };
  struct Closed {
    std::string device_id;
    const char* reason = "";
  };
  std::variant<Up, Frame, Rssi, Closed> value;
};

// Owns everything it uses, the timebase included, so it may run detached.
boost::asio::awaitable<void> connection_task(std::string device_id, std::shared_ptr<BlePeripheral> peripheral,
                                             Sender<LinkEvent> events, Receiver<Unit> stop,
                                             std::shared_ptr<Timebase> timebase);

// Starts connection_task detached on its own strand of the executor.
void spawn_connection(boost::asio::any_io_executor ex, std::string device_id,
                      std::shared_ptr<BlePeripheral> peripheral, Sender<LinkEvent> events, Receiver<Unit> stop,
                      std::shared_ptr<Timebase> timebase);

}  // namespace sorvane

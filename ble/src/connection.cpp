#include "sorvane/ble/connection.h"

#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "sorvane/ble/log_names.h"
#include "sorvane/core/log.h"

namespace sorvane {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

struct Linked {
  Characteristic characteristic;
  Receiver<ValueNotification> stream;
};
// A struct, not a bare variant: racing a variant against the stop signal would flatten it.
struct SetupOutcome {
  const char* failure = nullptr;
  std::optional<Linked> linked;
  SetupOutcome(const char* reason) : failure(reason) {}
  SetupOutcome(Linked l) : linked(std::move(l)) {}
};

asio::awaitable<SetupOutcome> set_up(BlePeripheral& p, Timebase& tb) {
  // Connect, limited in time.
  auto connected = co_await (p.connect() || sleep_until(tb, tb.now() + kConnectLimit));
  if (connected.index() == 1) co_return kConnectTimedOut;
  if (auto& r = std::get<0>(connected); !r.ok()) {
    logger(kBleLog)->debug("connect {} failed: {}", address_text(p.address()), r.error());
    co_return kConnectFailed;
  }

  std::optional<Characteristic> mesh;
  for (int attempt = 1; attempt <= kDiscoveryAttempts && !mesh; ++attempt) {
    auto found = co_await p.discover_services();
    if (!found.ok()) co_return kDiscoveryFailed;
    for (const auto& c : p.characteristics()) {
      if (c.uuid == kMeshCharacteristicUuid) {
        mesh = c;
        break;
      }
    }
    if (!mesh) co_await sleep_until(tb, tb.now() + kDiscoveryPause);
  }
  if (!mesh) co_return kNoService;

  auto stream = co_await p.notifications();
  if (!stream.ok()) co_return kNotificationsUnavailable;
  auto subscribed = co_await p.subscribe(*mesh);
  if (!subscribed.ok()) co_return kSubscribeFailed;  // the stream goes with this frame
  co_return Linked{*mesh, std::move(stream).value()};
}

// Completes when the stop signal fires or its sending end is dropped.
asio::awaitable<void> stopped(Receiver<Unit>& stop) { co_await next_of(stop); }

asio::awaitable<void> disconnect(BlePeripheral& p) {
  auto r = co_await p.disconnect();
  (void)r;  // its result changes nothing
}

}  // namespace

asio::awaitable<void> connection_task(std::string device_id, std::shared_ptr<BlePeripheral> peripheral,
                                      Sender<LinkEvent> events, Receiver<Unit> stop,
                                      std::shared_ptr<Timebase> timebase) {
  BlePeripheral& p = *peripheral;
  Timebase& tb = *timebase;
  auto race = co_await (set_up(p, tb) || stopped(stop));
  if (race.index() == 1) {
    co_await disconnect(p);
    co_return;
  }
  auto outcome = std::get<0>(std::move(race));
  if (outcome.failure != nullptr) {
    co_await disconnect(p);
    events.send(LinkEvent{LinkEvent::Closed{device_id, outcome.failure}});
    co_return;
  }
  Linked link = std::move(*outcome.linked);

  auto [writer, frames] = make_channel<Bytes>();
  events.send(LinkEvent{LinkEvent::Up{device_id, std::move(writer), p.mtu()}});

  auto waker = std::make_shared<Waker>(co_await asio::this_coro::executor);
  link.stream.attach(waker);
  frames.attach(waker);
  stop.attach(waker);
  std::minstd_rand order(std::random_device{}());
  Instant next_tick = tb.now();
  const char* reason = nullptr;

  // Each turn serves the first ready source, starting the look at a random one.
  while (reason == nullptr) {
    int served = -1;
    const int start = static_cast<int>(order() % 4);
    for (int i = 0; i < 4 && served < 0; ++i) {
      const int source = (start + i) % 4;
      switch (source) {
        case 0:
          if (link.stream.ready()) served = 0;
          break;
        case 1:
          if (frames.ready()) served = 1;
          break;
        case 2:
          if (tb.now() >= next_tick) served = 2;
          break;
        case 3:
          if (stop.ready()) served = 3;
          break;
      }
    }
    switch (served) {
      case -1:
        co_await tb.wait(waker, next_tick);
        break;
      case 0: {
        std::optional<ValueNotification> n;
        if (link.stream.try_receive(n) == RecvStatus::Closed) {
          // A stop that came first (the radio task dropping the link) ends it silently:
          // a late "Closed" could otherwise land on the next link to the same device.
          if (stop.ready()) {
            co_await disconnect(p);
            co_return;
          }
          reason = kNotificationsEnded;
        } else if (n && n->characteristic == kMeshCharacteristicUuid) {
          events.send(LinkEvent{LinkEvent::Frame{device_id, std::move(n->value)}});
        }
        break;
      }
      case 1: {
        std::optional<Bytes> frame;
        if (frames.try_receive(frame) == RecvStatus::Closed) {
          // Dropping a link sends the stop before the writer goes; the stop wins.
          if (stop.ready()) {
            co_await disconnect(p);
            co_return;
          }
          reason = kClosed;
          break;
        }
        // A write that never completes must not keep the stop signal from ending the link.
        auto wrote = co_await (p.write_without_response(link.characteristic, std::move(*frame)) || stopped(stop));
        if (wrote.index() == 1) {
          co_await disconnect(p);
          co_return;
        }
        stop.attach(waker);  // the race borrowed the stop signal's waker
        if (!std::get<0>(wrote).ok()) reason = kWriteFailed;
        break;
      }
      case 2: {
        next_tick += kRssiPeriod;
        auto rssi = co_await p.read_rssi();
        if (rssi.ok()) events.send(LinkEvent{LinkEvent::Rssi{device_id, rssi.value()}});
        break;
      }
      case 3:
        co_await disconnect(p);
        co_return;
    }
  }
  co_await disconnect(p);
  events.send(LinkEvent{LinkEvent::Closed{device_id, reason}});
}

void spawn_connection(asio::any_io_executor ex, std::string device_id, std::shared_ptr<BlePeripheral> peripheral,
                      Sender<LinkEvent> events, Receiver<Unit> stop, std::shared_ptr<Timebase> timebase) {
  auto strand = asio::make_strand(ex);
  std::string name = "connection " + device_id;
  spawn_logged(strand, std::move(name),
               connection_task(std::move(device_id), std::move(peripheral), std::move(events), std::move(stop),
                               std::move(timebase)));
}

}  // namespace sorvane

// The radio task over the BlueZ back end and the stand-in, with manual time:
// the statuses that follow the adapter, a phone found by its advertisement,
// dialled, linked and exchanging frames with the router, and the link's end
// when the phone drops it or BlueZ leaves the bus, and the scan when BlueZ
// comes back.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "sorvane/ble/connection.h"
#include "sorvane/ble/frames.h"
#include "sorvane/ble/radio_task.h"
#include "sorvane/bluez/bluez.h"
#include "sorvane/core/packet.h"
#include "sorvane/testing/bluez_stand_in.h"
#include "sorvane/testing/identities.h"
#include "sorvane/testing/waits.h"
#include "sorvane/testing/slack.h"

namespace sorvane {
namespace {

using namespace std::chrono_literals;

const BleAddress kPhone{0xD4, 0x11, 0x22, 0x33, 0x44, 0x55};
const std::string kPhoneId = "c:D4:11:22:33:44:55";

class BluezRadioTest : public ::testing::Test, public BluezDesk {
 public:
  ~BluezRadioTest() override { handle.reset(); }

  void add_phone(bool sockets = true) {
    StandInDevice d;
    d.address = kPhone;
    d.rssi = -58;
    d.uuids = {kMeshServiceUuid};
    d.service_data = mesh_service_data(0x0a0b0c0d, 1);
    d.sockets = sockets;
    bluez.add_device(d);
    phone_events = bluez.take_events(kPhone);
  }

  void start() {
    auto [h, e] = start_ble(pool.get_executor(), manager, me.id, timebase);
    handle = std::move(h);
    events = std::move(e);
  }

  // The next radio event the predicate takes, moving manual time on while none comes.
  template <class E, class Pred>
  std::optional<E> wait_event(Pred pred, Millis step = 100ms) {
    const auto deadline = std::chrono::steady_clock::now() + slack(10s);
    while (std::chrono::steady_clock::now() < deadline) {
      std::optional<BleEvent> ev;
      while (events.try_receive(ev) == RecvStatus::Value) {
        if (auto* e = std::get_if<E>(&ev->value); e && pred(*e)) return *e;
        ev.reset();
      }
      std::this_thread::sleep_for(10ms);
      tb.advance(step);
    }
    return std::nullopt;
  }
  std::optional<std::string> status(const std::string& text, Millis step = 100ms) {
    auto s = wait_event<BleEvent::Status>([&](const auto& e) { return e.text == text; }, step);
    if (!s) return std::nullopt;
    return s->text;
  }

  // The next whole packet of this kind the phone took from the central, joined from its frames.
  std::optional<Packet> next_written_packet(PacketKind kind) {
    for (;;) {
      auto wrote = run(pool, wait_for<StandInWrote>(phone_events, any_event));
      if (!wrote) return std::nullopt;
      auto whole = reassemble_frame(partials, wrote->value, tb.now());
      if (!whole) continue;
      auto packet = decode_packet(*whole);
      if (packet && packet->kind == static_cast<std::uint8_t>(kind)) return packet;
    }
  }

  // The phone notifies a packet, cut into frames for its link.
  void phone_sends(ByteView packet) {
    auto frames = split_into_frames(packet, chunk_size_for_mtu(185), fragments);
    ASSERT_TRUE(frames);
    for (const auto& f : *frames) ASSERT_TRUE(bluez.notify(kPhone, kMeshCharacteristicUuid, f));
  }

  // Brings the phone's link up: dialled, subscribed, and the Hellos exchanged.
  void link_the_phone() {
    ASSERT_TRUE(run(pool, wait_for<StandInSubscribed>(phone_events, any_event)));
    auto hello = next_written_packet(PacketKind::Hello);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->payload, Bytes(me.card.begin(), me.card.end()));
    phone_sends(encode_packet(PacketKind::Hello, 1, 0, 0, peer.id, 7, as_bytes(peer.card)));
    auto met = wait_event<BleEvent::Peer>([&](const auto& e) { return e.identity.id == peer.id; });
    ASSERT_TRUE(met);
  }

  bool reachable(const BleEvent::Reachable& r, std::uint64_t id) {
    return std::any_of(r.peers.begin(), r.peers.end(), [&](const ReachablePeer& p) { return p.id == id; });
  }

  std::shared_ptr<ManualTimebase> timebase = std::make_shared<ManualTimebase>();
  ManualTimebase& tb = *timebase;
  TestIdentity me = make_test_identity(11);
  TestIdentity peer = make_test_identity(12);
  BleHandle handle;
  BleEvents events;
  Receiver<StandInEvent> phone_events;
  PartialTable partials;
  std::uint32_t fragments = 1;
};

TEST_F(BluezRadioTest, StatusesFollowTheAdapterAndTheScanIsFiltered) {
  bluez.set_adapter_present(false);
  start();
  set_card_command(handle, me.card, 1, false);
  EXPECT_TRUE(status(kStatusNoAdapter, 0ms));
  bluez.set_powered(false);
  bluez.set_adapter_present(true);
  EXPECT_TRUE(status(kStatusAdapterOff));
  bluez.set_powered(true);
  EXPECT_TRUE(status(kStatusScanning));
  for (int i = 0; i < 200 && !bluez.discovering(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(bluez.discovering());
  auto filter = bluez.discovery_filter();
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->uuids, std::vector<std::string>{kMeshServiceUuid.text()});
  EXPECT_EQ(filter->transport, "le");
  EXPECT_EQ(filter->duplicate_data, true);
}

TEST_F(BluezRadioTest, APhoneIsDialledLinkedAndItsFramesReachTheRouter) {
  for (bool sockets : {true, false}) {
    SCOPED_TRACE(sockets ? "sockets" : "methods");
    add_phone(sockets);
    start();
    set_card_command(handle, me.card, 1, false);
    link_the_phone();
    // The neighbour is reported with the signal BlueZ holds for it.
    auto listed = wait_event<BleEvent::Reachable>([&](const auto& r) { return reachable(r, peer.id); });
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->peers, (std::vector<ReachablePeer>{{peer.id, 1, -58, true}}));

    // A payload for the phone leaves as a Routed packet on its link.
    EXPECT_TRUE(run(pool, ble_request(handle, Bytes{'h', 'i'}, peer.id, false)));
    auto routed = next_written_packet(PacketKind::Routed);
    ASSERT_TRUE(routed);
    EXPECT_EQ(routed->destination, peer.id);
    EXPECT_EQ(routed->payload, (Bytes{'h', 'i'}));
    // One from the phone reaches the application.
    phone_sends(encode_packet(PacketKind::Routed, 3, 0, me.id, peer.id, 99, Bytes{'y', 'o'}));
    auto message = wait_event<BleEvent::Message>([&](const auto& m) { return m.from == peer.id; });
    ASSERT_TRUE(message);
    EXPECT_EQ(message->payload, (Bytes{'y', 'o'}));
    EXPECT_EQ(message->hops, 1);

    handle.reset();
    events = BleEvents();
    bluez.remove_device(kPhone);
    partials.clear();
  }
}

TEST_F(BluezRadioTest, ThePhoneDroppingTheLinkEndsIt) {
  add_phone();
  start();
  set_card_command(handle, me.card, 1, false);
  link_the_phone();
  ASSERT_TRUE(wait_event<BleEvent::Reachable>([&](const auto& r) { return reachable(r, peer.id); }));
  bluez.drop_connection(kPhone);
  EXPECT_TRUE(wait_event<BleEvent::Reachable>([&](const auto& r) { return !reachable(r, peer.id); }));
}

TEST_F(BluezRadioTest, BluezLeavingEndsTheLinkAndTheScanResumesWhenItReturns) {
  add_phone();
  start();
  set_card_command(handle, me.card, 1, false);
  link_the_phone();
  ASSERT_TRUE(wait_event<BleEvent::Reachable>([&](const auto& r) { return reachable(r, peer.id); }));

  // The adapter's event stream ends: every link goes and the radio looks for an adapter again.
  bluez.leave_bus();
  EXPECT_TRUE(status(kStatusNoAdapter, 0ms));
  bluez.return_to_bus();
  EXPECT_TRUE(status(kStatusScanning, 500ms));
  EXPECT_TRUE(wait_event<BleEvent::Reachable>([&](const auto& r) { return !reachable(r, peer.id); }));
  for (int i = 0; i < 200 && !bluez.discovering(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(bluez.discovering());
  auto filter = bluez.discovery_filter();
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->uuids, std::vector<std::string>{kMeshServiceUuid.text()});
  // The phone is heard and dialled again. (A Closed of the link that BlueZ
  // took away, still queued, may drop the first new link and back the phone
  // off: time moves on while waiting.)
  bool dialled = false;
  for (int i = 0; i < 200 && !dialled; ++i) {
    std::optional<StandInEvent> e;
    if (run(pool, next_until(phone_events, e, std::chrono::steady_clock::now() + 20ms)) == RecvStatus::Value)
      dialled = std::holds_alternative<StandInConnected>(*e);
    tb.advance(500ms);
  }
  EXPECT_TRUE(dialled);
}

// The connection task's own account of both ends: the stream of
// notifications ends with the link.
TEST_F(BluezRadioTest, ConnectionTasksCloseWithNotificationsEnded) {
  for (bool leave : {false, true}) {
    SCOPED_TRACE(leave ? "BlueZ leaves" : "the phone drops the link");
    add_phone();
    auto adapter = run(pool, manager->adapters()).value().front();
    auto central = run(pool, adapter->events()).value();
    ASSERT_TRUE(run(pool, adapter->start_scan({kMeshServiceUuid})).ok());
    ASSERT_TRUE(
        run(pool, wait_for<ServiceDataAdvertisement>(central, [](const auto& e) { return e.address == kPhone; })));
    auto p = run(pool, adapter->peripheral(kPhone)).value();
    auto [tx, link_events] = make_channel<LinkEvent>();
    auto [stop, stopped] = make_channel<Unit>();
    spawn_connection(pool.get_executor(), kPhoneId, p, tx, std::move(stopped), timebase);
    tx.reset();
    auto up = run(pool, next_within(link_events));
    ASSERT_TRUE(up && std::holds_alternative<LinkEvent::Up>(up->value));
    if (leave)
      bluez.leave_bus();
    else
      bluez.drop_connection(kPhone);
    const char* reason = nullptr;
    while (!reason) {
      auto ev = run(pool, next_within(link_events));
      ASSERT_TRUE(ev);
      if (auto* closed = std::get_if<LinkEvent::Closed>(&ev->value)) reason = closed->reason;
    }
    EXPECT_STREQ(reason, kNotificationsEnded);
    bluez.return_to_bus();
    bluez.remove_device(kPhone);
  }
}

}  // namespace
}  // namespace sorvane

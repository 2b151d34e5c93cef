// Desktops and the phone stand-in in separate processes on one simulated air:
// discovery with the pair's signal, a link carrying frames both ways, the
// phone's router relaying between two desktops, and the phone dying.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "sorvane/ble/frames.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/node_identity.h"
#include "sorvane/core/packet.h"
#include "sorvane/core/random.h"
#include "sorvane/testing/child_process.h"
#include "sorvane/testing/sim_desk.h"
#include "sorvane/testing/waits.h"
#include "sorvane/test_paths.hpp"

namespace sorvane {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A sorvane-phone process on the air, its output in "<name>.log" there;
// killed when the test ends.
class PhoneProcess : public ChildProcess {
 public:
  PhoneProcess(const SimAir& air, const std::string& name, const std::string& rssi)
      : ChildProcess(name, {sorvane::test_paths::phone_binary(), "--name", name, "--air", air.folder().string(), "--rssi", rssi}, {},
                     air.folder() / (name + ".log"), Output::Log) {}
};

// A desktop stand-in: a central with an identity that speaks packets in frames.
class Desk {
 public:
  Desk(asio::thread_pool& pool, const SimAir& air, const std::string& name) : pool_(pool) {
    SimCentralConfig c;
    c.name = name;
    c.scan_interval = 30ms;
    manager_ = std::make_unique<SimManager>(pool.get_executor(), air, c);
    adapter_ = manager_->adapter();
    events = run(pool, adapter_->events()).value();
    EXPECT_TRUE(run(pool, adapter_->start_scan({kMeshServiceUuid})).ok());
    keys_.emplace(seeded_keys(os_random_u64()));
    card = node_card(*keys_, name);
  }
  ~Desk() {
    phone_.reset();
    adapter_.reset();
    manager_.reset();
  }

  std::uint64_t id() const { return keys_->id(); }

  // Waits until the phone is heard with the mesh service data.
  ServiceDataAdvertisement hear(const BleAddress& phone, std::chrono::milliseconds limit = 5s) {
    auto heard = run(
        pool_, wait_for<ServiceDataAdvertisement>(events, [&](const auto& e) { return e.address == phone; }, limit),
        limit + 5s);
    EXPECT_TRUE(heard);
    return *heard;
  }

  void link(const BleAddress& address) {
    hear(address);
    phone_ = run(pool_, adapter_->peripheral(address)).value();
    ASSERT_TRUE(run(pool_, phone_->connect()).ok());
    ASSERT_TRUE(run(pool_, phone_->discover_services()).ok());
    auto cs = phone_->characteristics();
    ASSERT_NE(std::find(cs.begin(), cs.end(), kMeshCharacteristic), cs.end());
    notes_ = run(pool_, phone_->notifications()).value();
    ASSERT_TRUE(run(pool_, phone_->subscribe(kMeshCharacteristic)).ok());
  }

  void send(PacketKind kind, std::uint8_t ttl, std::uint64_t destination, std::uint32_t message_id, ByteView payload) {
    auto packet = encode_packet(kind, ttl, 0, destination, id(), message_id, payload);
    auto frames = split_into_frames(packet, chunk_size_for_mtu(phone_->mtu()), fragment_counter_);
    ASSERT_TRUE(frames);
    run(pool_, [&]() -> Task<void> {
      for (auto& f : *frames) EXPECT_TRUE((co_await phone_->write_without_response(kMeshCharacteristic, f)).ok());
    }());
  }

  // The next packet from the phone that the predicate accepts.
  std::optional<Packet> receive(std::function<bool(const Packet&)> pred, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + slack(limit);
    while (std::chrono::steady_clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      auto note = run(pool_, next_within(notes_, std::max(left, 1ms)), left + 2s);
      if (!note) return std::nullopt;
      auto bytes = reassemble_frame(partials_, note->value, std::chrono::steady_clock::now());
      if (!bytes) continue;
      auto p = decode_packet(*bytes);
      if (p && pred(*p)) return p;
    }
    return std::nullopt;
  }

  std::optional<std::int16_t> rssi_of(const BleAddress& address) {
    auto p = run(pool_, adapter_->peripheral(address));
    if (!p) return std::nullopt;
    auto props = run(pool_, p.value()->properties());
    return props.ok() && props.value() ? props.value()->rssi : std::nullopt;
  }

  Receiver<CentralEvent> events;
  std::string card;
  Receiver<ValueNotification>& notes() { return notes_; }

 private:
  asio::thread_pool& pool_;
  std::unique_ptr<SimManager> manager_;
  std::shared_ptr<SimAdapter> adapter_;
  std::optional<OwnKeys> keys_;
  std::shared_ptr<BlePeripheral> phone_;
  Receiver<ValueNotification> notes_;
  PartialTable partials_;
  std::uint32_t fragment_counter_ = 1;
};

bool is_kind(const Packet& p, PacketKind k) { return p.kind == static_cast<std::uint8_t>(k); }

class PhoneTest : public ::testing::Test {
 protected:
  ~PhoneTest() override { pool.join(); }
  asio::thread_pool pool{3};
  SimTempAir tmp;
};

TEST_F(PhoneTest, LinksWithADesktopAndDiesVisibly) {
  tmp.air().set_signal("desk-a", "phone-x", SimSignal(-77));
  PhoneProcess phone(tmp.air(), "phone-x", "-60");
  ASSERT_TRUE(phone.started());
  const auto address = sim_address_of("phone-x");
  {
    Desk desk(pool, tmp.air(), "desk-a");
    auto ad = desk.hear(address);
    const auto& data = ad.service_data.at(kMeshServiceUuid);
    ASSERT_EQ(data.size(), 6u);
    EXPECT_EQ(data[0], 2);
    EXPECT_EQ(data[5], 0);  // no links yet
    desk.link(address);

    // The phone's Hello carries its verifiable card; the tag in its advertisement is that id's tag for today.
    auto hello = desk.receive([](const Packet& p) { return is_kind(p, PacketKind::Hello); });
    ASSERT_TRUE(hello);
    auto identity = verify_card(hello->payload);
    ASSERT_TRUE(identity);
    EXPECT_EQ(hello->origin, identity->id);
    EXPECT_EQ(identity->name, "phone-x");
    Bytes p, d;
    put_u64(p, identity->id);
    put_u64(d, static_cast<std::uint64_t>(system_clock().wall_ms()) / 86'400'000);
    EXPECT_EQ(get_u32(data.data() + 1), get_u32(sha256_of({p, d}).data()));

    // Frames the other way: the desktop's Hello, then a card request the phone answers.
    desk.send(PacketKind::Hello, 1, 0, 1, as_bytes(desk.card));
    Bytes request;
    put_u64(request, identity->id);
    desk.send(PacketKind::CardRequest, 1, 0, 2, request);
    auto card = desk.receive([](const Packet& p) { return is_kind(p, PacketKind::Card); });
    ASSERT_TRUE(card);
    EXPECT_EQ(card->payload, hello->payload);

    // The advertisement now counts the link, seen with the pair's signal.
    ASSERT_TRUE(run(pool, wait_for<ServiceDataAdvertisement>(desk.events, [&](const auto& e) {
      return e.address == address && e.service_data.at(kMeshServiceUuid)[5] == 1;
    })));

    phone.kill();
    ASSERT_TRUE(run(pool, wait_for<DeviceDisconnected>(desk.events, [&](const auto& e) { return e.address == address; })));
    // The notifications end; what the phone sent before it died may still be queued.
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) ended = !run(pool, next_within(desk.notes()));
    EXPECT_TRUE(ended);
    EXPECT_THROW(run(pool, wait_for<ServiceDataAdvertisement>(desk.events, any_event, 300ms)), std::runtime_error);
  }
}

TEST_F(PhoneTest, EachDesktopSeesItsPairsSignal) {
  tmp.air().set_signal("desk-a", "phone-x", SimSignal(-89));
  PhoneProcess phone(tmp.air(), "phone-x", "-50");
  ASSERT_TRUE(phone.started());
  Desk a(pool, tmp.air(), "desk-a");
  Desk b(pool, tmp.air(), "desk-b");
  auto address = sim_address_of("phone-x");
  a.hear(address);
  b.hear(address);
  EXPECT_EQ(a.rssi_of(address), std::optional<std::int16_t>(-89));
  EXPECT_EQ(b.rssi_of(address), std::optional<std::int16_t>(-50));  // the phone's own default
}

TEST_F(PhoneTest, RelaysBetweenTwoDesktops) {
  PhoneProcess phone(tmp.air(), "phone-x", "-60");
  ASSERT_TRUE(phone.started());
  auto address = sim_address_of("phone-x");
  Desk a(pool, tmp.air(), "desk-a");
  Desk b(pool, tmp.air(), "desk-b");
  a.link(address);
  b.link(address);
  a.send(PacketKind::Hello, 1, 0, 1, as_bytes(a.card));
  b.send(PacketKind::Hello, 1, 0, 1, as_bytes(b.card));

  // The phone advertises its route to B to A.
  auto routes = a.receive([&](const Packet& p) {
    if (!is_kind(p, PacketKind::Routes) || p.payload.size() < 3) return false;
    std::size_t n = get_u16(p.payload.data() + 1);
    for (std::size_t i = 0; i < n && 3 + 13 * (i + 1) <= p.payload.size(); ++i)
      if (get_u64(p.payload.data() + 3 + 13 * i) == b.id()) return true;
    return false;
  });
  ASSERT_TRUE(routes);

  // A routed packet for B, large enough to travel in fragments, crosses the phone.
  Bytes payload(700);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  a.send(PacketKind::Routed, 4, b.id(), 0x1234, payload);
  auto routed = b.receive([](const Packet& p) { return is_kind(p, PacketKind::Routed); });
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->destination, b.id());
  EXPECT_EQ(routed->origin, a.id());
  EXPECT_EQ(routed->message_id, 0x1234u);
  EXPECT_EQ(routed->hops, 1);
  EXPECT_EQ(routed->ttl, 3);
  EXPECT_EQ(routed->payload, payload);

  // A flood for a peer nobody has a route to is passed on to B as a flood.
  const std::uint64_t stranger = 0x0123456789abcdefULL;
  a.send(PacketKind::Flooded, 8, stranger, 0x5678, as_bytes("flood"));
  auto flooded = b.receive([](const Packet& p) { return is_kind(p, PacketKind::Flooded); });
  ASSERT_TRUE(flooded);
  EXPECT_EQ(flooded->destination, stranger);
  EXPECT_EQ(flooded->origin, a.id());
  EXPECT_EQ(flooded->hops, 1);
  EXPECT_EQ(flooded->ttl, 7);
  EXPECT_EQ(flooded->payload, to_bytes("flood"));
}

// The resident memory of a process in KiB; 0 when it cannot be read.
std::size_t resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      std::size_t kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

// A bare client on a node's socket, that says whatever the test wants.
int connect_raw(const std::filesystem::path& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

TEST_F(PhoneTest, HostileClientsOnItsSocketDoNotMakeThePhoneGrow) {
  PhoneProcess phone(tmp.air(), "phone-x", "-60");
  ASSERT_TRUE(phone.started());
  const auto address = sim_address_of("phone-x");
  const auto socket_path = tmp.air().socket_path(address);
  {
    Desk desk(pool, tmp.air(), "desk-a");
    desk.hear(address);  // it answers: the start is over
  }
  const std::size_t before = resident_kib(phone.pid());
  ASSERT_GT(before, 0u);

  std::vector<int> clients;
  auto say = [&](const Bytes& bytes) {
    int fd = connect_raw(socket_path);
    if (fd < 0) return;
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    clients.push_back(fd);
  };
  // Messages announced at 1 MiB, of a kind nobody answers, each sent in part.
  for (int i = 0; i < 400; ++i) {
    Bytes m;
    put_u32(m, 1u << 20);
    m.push_back(99);
    m.resize(m.size() + 8 * 1024, 0x5A);
    say(m);
  }
  // Thousands of advertisement queries whose answers are never read.
  for (int i = 0; i < 20; ++i) {
    Bytes m;
    for (int q = 0; q < 4000; ++q) m.insert(m.end(), {0, 0, 0, 1, 1});
    say(m);
  }
  // Lengths no message has, and connections that say nothing at all.
  say(Bytes{0, 0, 0, 0});
  say(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1});
  for (int i = 0; i < 500; ++i) say({});

  std::size_t peak = before;
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(100ms);
    peak = std::max(peak, resident_kib(phone.pid()));
  }
  EXPECT_LT(peak - before, 48u * 1024) << "KiB grown by the phone under hostile clients";

  // Whoever comes next is still heard, once the phone has worked through the
  // storm (slowly, under a sanitizer on a busy machine).
  {
    Desk desk(pool, tmp.air(), "desk-b");
    desk.hear(address, 60s);
  }
  for (int fd : clients) ::close(fd);
}

}  // namespace
}  // namespace sorvane

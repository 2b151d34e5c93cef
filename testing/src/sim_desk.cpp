/*
 * A simulated Bluetooth stand for link-layer tests. SimDesk owns a thread pool, a temporary air
 * folder, and a simulated central manager with its adapter. Peripherals are opened on the same
 * pool and folder. SilentNodes and leave_dead_sockets put Unix sockets named like nodes into that
 * folder: either listening ones that never answer, or ones closed right away. SimAirPeripheral and
 * SimLinkAir adapt these simulated types to the AirPeripheral and LinkAir interfaces that the
 * suites use, and sim_air_kind names this variant and supplies a factory for it. Each teardown
 * drops the adapter and the manager before joining the pool.
 */
#include "sorvane/testing/sim_desk.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace sorvane {

namespace {

// A listening socket named like a node's, in the air folder.
int node_socket(const SimAir& air, const char* prefix, int i) {
  char name[32];
  // The index is written as at least four upper-case hex digits; for example, i = 26 gives the
  // prefix followed by 001A.sock.
  std::snprintf(name, sizeof name, "%s%04X.sock", prefix, i);
  const auto path = (air.folder() / name).string();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  // A failure of socket, bind or listen closes any descriptor already opened and throws with the
  // path, so no descriptor leaks.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 256) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot make the socket " + path);
  }
  return fd;
}

}  // namespace

SilentNodes::SilentNodes(const SimAir& air, int count) {
  // Each socket listens, but nothing accepts from it until knocks is called.
  for (int i = 0; i < count; ++i) fds_.push_back(node_socket(air, "C15E7000", i));
}

SilentNodes::~SilentNodes() {
  for (int fd : fds_) ::close(fd);
}

int SilentNodes::knocks() {
  int n = 0;
  for (int fd : fds_)
    for (int c; (c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++n) ::close(c);
  return n;
}

void leave_dead_sockets(const SimAir& air, int count) {
  // Each socket is bound and then closed at once, which leaves its file in the folder with no
  // listener behind it.
  for (int i = 0; i < count; ++i) ::close(node_socket(air, "CDEAD000", i));
}

// air_ is built from dir_'s path, which is valid only because members are initialised in
// declaration order, with dir_ declared first.
SimTempAir::SimTempAir() : dir_("sorvane-air"), air_(dir_.path()) {}

SimDesk::SimDesk(std::uint16_t mtu) {
  SimCentralConfig c;
  c.name = "desk";
  c.scan_interval = std::chrono::milliseconds(20);
  c.mtu = mtu;
  manager = std::make_shared<SimManager>(pool.get_executor(), tmp.air(), c);
  adapter = manager->adapter();
}

SimDesk::~SimDesk() {
  // The shared handles are released first, and then join waits for the pool's threads to finish.
  adapter.reset();
  manager.reset();
  pool.join();
}

std::shared_ptr<SimPeripheral> SimDesk::mesh_peripheral(const std::string& name, SimSignal rssi, std::uint32_t tag,
                                                        std::uint8_t links) {
  SimPeripheralConfig c;
  c.name = name;
  c.rssi = rssi;
  auto opened = SimPeripheral::open(pool.get_executor(), tmp.air(), c);
  // The error text from open is kept in the exception message.
  if (!opened) throw std::runtime_error("cannot open the peripheral " + name + ": " + opened.error());
  auto node = opened.value();
  node->set_gatt({kMeshCharacteristic});
  node->set_advertisement({kMeshServiceUuid}, mesh_service_data(tag, links));
  return node;
}


// ---- the simulated air for the link layer's suites ----

namespace {

// Central ids a peripheral hands out, from 1 on; a test makes a few hundred at most.
constexpr CentralId kLastCentralTried = 1024;

class SimAirPeripheral final : public AirPeripheral {
 public:
  // node_ is declared before events_, so it is already set when take_events is called.
  explicit SimAirPeripheral(std::shared_ptr<SimPeripheral> node) : node_(std::move(node)), events_(node_->take_events()) {}

  BleAddress address() const override { return node_->address(); }

  void set_faults(const AirFaults& f) override {
    SimPeripheralFaults faults;
    // Any connect setting other than Refuse or Hang maps to Accept.
    faults.connect = f.connect == AirFaults::Connect::Refuse ? SimPeripheralFaults::Connect::Refuse
                     : f.connect == AirFaults::Connect::Hang ? SimPeripheralFaults::Connect::Hang
                                                             : SimPeripheralFaults::Connect::Accept;
    faults.characteristics_from = f.characteristics_from;
    faults.discovery_fails_at = f.discovery_fails_at;
    faults.refuse_subscribe = f.refuse_subscribe;
    node_->set_faults(faults);
  }

  Task<std::optional<AirEvent>> next_event(std::chrono::milliseconds limit) override {
    std::optional<PeripheralEvent> e;
    // An Empty status means the deadline passed and throws; otherwise, an empty event yields
    // nullopt. Connected, subscribed and wrote events are mapped, and any other event becomes
    // AirGone.
    if (co_await next_until(events_, e, std::chrono::steady_clock::now() + limit) == RecvStatus::Empty)
      throw std::runtime_error("nothing arrived in time");
    if (!e) co_return std::nullopt;
    if (std::holds_alternative<CentralConnected>(*e)) co_return AirEvent{AirConnected{}};
    if (std::holds_alternative<CentralSubscribed>(*e)) co_return AirEvent{AirSubscribed{}};
    if (auto* w = std::get_if<CentralWrote>(&*e)) co_return AirEvent{AirWrote{std::move(w->value)}};
    co_return AirEvent{AirGone{}};
  }

  bool notify(const Uuid& characteristic, ByteView value) override {
    // Central ids are tried from 1 upward, stopping at the first one the node accepts; if centrals
    // 2 and 5 are connected, only central 2 is notified.
    for (CentralId id = 1; id <= kLastCentralTried; ++id)
      if (node_->notify(id, characteristic, value)) return true;
    return false;
  }

  std::size_t connected_centrals() override { return node_->connected_centrals(); }

  void drop_links() override {
    // Disconnect is sent to every id in the range, whether or not a central holds it.
    for (CentralId id = 1; id <= kLastCentralTried; ++id) node_->disconnect(id);
  }

  void close() override { node_->close(); }

 private:
  std::shared_ptr<SimPeripheral> node_;
  Receiver<PeripheralEvent> events_;
};

class SimLinkAir final : public LinkAir {
 public:
  boost::asio::thread_pool& pool() override { return desk_.pool; }
  std::shared_ptr<BleManager> manager() override { return desk_.manager; }
  std::shared_ptr<BleAdapter> adapter() override { return desk_.adapter; }

  std::shared_ptr<AirPeripheral> mesh_peripheral(const std::string& name, std::optional<std::int16_t> rssi,
                                                 std::uint32_t tag, std::uint8_t links) override {
    return std::make_shared<SimAirPeripheral>(desk_.mesh_peripheral(name, rssi, tag, links));
  }

  void set_adapter_present(bool present) override { desk_.manager->set_adapter_present(present); }
  void set_powered(bool on) override { desk_.adapter->set_powered(on); }
  void set_scan_refused(bool refused) override { desk_.adapter->set_scan_refused(refused); }
  bool scanning() override { return desk_.adapter->scanning(); }
  void set_writes_fail(const BleAddress& device, bool fail) override { desk_.adapter->set_writes_fail(device, fail); }
  void set_notifications_fail(const BleAddress& device, bool fail) override {
    desk_.adapter->set_notifications_fail(device, fail);
  }
  void end_notifications(const BleAddress& device) override { desk_.adapter->end_notifications(device); }

  // This uses the same release-then-join order as SimDesk's destructor.
  void shut_down() override {
    desk_.adapter.reset();
    desk_.manager.reset();
    desk_.pool.join();
  }

 private:
  SimDesk desk_;
};

}  // namespace

AirKind sim_air_kind() {
  // Each call of the factory builds a fresh SimLinkAir, with its own desk, pool and air folder.
  return {"SimAir", [] { return std::unique_ptr<LinkAir>(std::make_unique<SimLinkAir>()); }};
}

}  // namespace sorvane

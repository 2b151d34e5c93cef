// The BlueZ back end over the stand-in, as a LinkAir for the link layer's suites.
#include <stdexcept>

#include "sorvane/bluez/bluez.h"
#include "sorvane/testing/bluez_stand_in.h"
#include "sorvane/testing/waits.h"

namespace sorvane {

// The back end opens on the address of the desk's own private bus, not on the session bus.
BluezDesk::BluezDesk() : manager(open_bluez_manager({bus.address()})) {}

// The manager goes before the pool is joined, and this runs before the remaining members are
// destroyed.
BluezDesk::~BluezDesk() {
  manager.reset();
  pool.join();
}

namespace {

// A stable address for a name, a static random one (top two bits set).
BleAddress address_of(const std::string& name) {
  // Folds each byte of the name into a 64-bit hash, so the same name gives the same address in
  // every run.
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ULL;
  BleAddress a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(h >> (8 * i));
  // Forces the top two bits of the first byte; for example, a hashed first byte of 0x12 becomes
  // 0xD2.
  a[0] |= 0xC0;
  return a;
}

class BluezAirPeripheral final : public AirPeripheral {
 public:
  BluezAirPeripheral(BluezStandIn& bluez, BleAddress address)
      : bluez_(bluez), address_(address), events_(bluez.take_events(address)) {}

  BleAddress address() const override { return address_; }

  void set_faults(const AirFaults& f) override {
    if (f.characteristics_from > 1 || f.discovery_fails_at > 1)
      throw std::logic_error("the BlueZ stand-in counts no discoveries");
    StandInFaults faults;
    faults.connect = f.connect == AirFaults::Connect::Refuse ? StandInFaults::Connect::Refuse
                     : f.connect == AirFaults::Connect::Hang ? StandInFaults::Connect::Hang
                                                             : StandInFaults::Connect::Accept;
    // Failing discovery at its first step is played as a link dropped at once after Connect. A
    // characteristics_from of 0 leaves the mesh characteristic out of the GATT objects.
    faults.drop_after_connect = f.discovery_fails_at == 1;
    faults.mesh_characteristic = f.characteristics_from != 0;
    faults.refuse_subscribe = f.refuse_subscribe;
    bluez_.set_faults(address_, faults);
  }

  Task<std::optional<AirEvent>> next_event(std::chrono::milliseconds limit) override {
    std::optional<StandInEvent> e;
    if (co_await next_until(events_, e, std::chrono::steady_clock::now() + limit) == RecvStatus::Empty)
      throw std::runtime_error("nothing arrived in time");
    if (!e) co_return std::nullopt;
    if (std::holds_alternative<StandInConnected>(*e)) co_return AirEvent{AirConnected{}};
    if (std::holds_alternative<StandInSubscribed>(*e)) co_return AirEvent{AirSubscribed{}};
    if (auto* w = std::get_if<StandInWrote>(&*e)) co_return AirEvent{AirWrote{std::move(w->value)}};
    co_return AirEvent{AirGone{}};
  }

  bool notify(const Uuid& characteristic, ByteView value) override {
    return bluez_.notify(address_, characteristic, value);
  }
  std::size_t connected_centrals() override { return bluez_.connected(address_) ? 1 : 0; }
  void drop_links() override { bluez_.drop_connection(address_); }
  void close() override { bluez_.remove_device(address_); }

 private:
  BluezStandIn& bluez_;
  BleAddress address_;
  Receiver<StandInEvent> events_;
};

class BluezLinkAir final : public LinkAir {
 public:
  explicit BluezLinkAir(bool sockets) : sockets_(sockets) {}
  ~BluezLinkAir() override { shut_down(); }

  boost::asio::thread_pool& pool() override { return desk_.pool; }
  std::shared_ptr<BleManager> manager() override { return desk_.manager; }

  std::shared_ptr<BleAdapter> adapter() override {
    if (!adapter_) {
      auto listed = run(desk_.pool, desk_.manager->adapters());
      if (!listed.ok() || listed.value().empty()) throw std::runtime_error("the stand-in shows no adapter");
      adapter_ = listed.value().front();
    }
    return adapter_;
  }

  // The address comes from the name. A second peripheral with the same name replaces that device's
  // settings, and then fails when it takes the device's event stream a second time.
  std::shared_ptr<AirPeripheral> mesh_peripheral(const std::string& name, std::optional<std::int16_t> rssi,
                                                 std::uint32_t tag, std::uint8_t links) override {
    StandInDevice d;
    d.address = address_of(name);
    d.rssi = rssi;
    d.uuids = {kMeshServiceUuid};
    d.service_data = mesh_service_data(tag, links);
    d.sockets = sockets_;
    desk_.bluez.add_device(d);
    return std::make_shared<BluezAirPeripheral>(desk_.bluez, d.address);
  }

  void set_adapter_present(bool present) override { desk_.bluez.set_adapter_present(present); }
  void set_powered(bool on) override { desk_.bluez.set_powered(on); }
  void set_scan_refused(bool refused) override { desk_.bluez.set_scan_refused(refused); }
  bool scanning() override { return desk_.bluez.discovering(); }
  void set_writes_fail(const BleAddress& device, bool fail) override { desk_.bluez.set_writes_fail(device, fail); }
  // Always throws.
  void set_notifications_fail(const BleAddress&, bool) override {
    throw std::logic_error("the BlueZ stand-in always opens a notification stream");
  }
  void end_notifications(const BleAddress& device) override { desk_.bluez.end_notifications(device); }

  // The destructor also calls this, after any explicit call. The adapter and manager go before the
  // pool is joined.
  void shut_down() override {
    adapter_.reset();
    desk_.manager.reset();
    desk_.pool.join();
  }

 private:
  bool sockets_;
  BluezDesk desk_;
  std::shared_ptr<BleAdapter> adapter_;
};

}  // namespace

AirKind bluez_air_kind(bool sockets) {
  return {sockets ? "BluezSockets" : "BluezMethods",
          [sockets] { return std::unique_ptr<LinkAir>(std::make_unique<BluezLinkAir>(sockets)); }};
}

}  // namespace sorvane

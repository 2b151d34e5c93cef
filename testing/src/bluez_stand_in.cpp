#include "sorvane/testing/bluez_stand_in.h"

#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <future>
#include <stdexcept>

#include <sdbus-c++/sdbus-c++.h>

#include "sorvane/bluez/bus_thread.h"
#include "sorvane/testing/slack.h"

namespace sorvane {

using namespace std::chrono_literals;

namespace {

// Checked by private_bus_available and launched by PrivateBus.
constexpr const char* kDaemon = "/usr/bin/dbus-daemon";

constexpr const char* kAdapter = "org.bluez.Adapter1";
constexpr const char* kDevice = "org.bluez.Device1";
constexpr const char* kService = "org.bluez.GattService1";
constexpr const char* kChar = "org.bluez.GattCharacteristic1";

// Another service's characteristic beside the mesh one (heart rate measurement).
constexpr Uuid kOtherService = *parse_uuid("0000180d-0000-1000-8000-00805f9b34fb");
constexpr Uuid kOtherCharacteristic = *parse_uuid("00002a37-0000-1000-8000-00805f9b34fb");

// How often a running discovery reports every device it hears.
constexpr auto kReportPeriod = 40ms;

// Builds an error under the org.bluez.Error. prefix, for example org.bluez.Error.NotReady.
sdbus::Error bluez_error(const char* name, const char* message) {
  return sdbus::Error(std::string("org.bluez.Error.") + name, message);
}

// Colons in the address text become underscores. For example, a text of C0:11:22:33:44:55 gives
// kAdapterPath followed by /dev_C0_11_22_33_44_55.
std::string device_path(const BleAddress& a) {
  std::string text = address_text(a);
  for (auto& c : text)
    if (c == ':') c = '_';
  return std::string(BluezStandIn::kAdapterPath) + "/dev_" + text;
}

std::vector<std::string> texts(const std::vector<Uuid>& uuids) {
  std::vector<std::string> out;
  for (const auto& u : uuids) out.push_back(u.text());
  return out;
}

}  // namespace

// ---- the private bus ----

bool private_bus_available() { return ::access(kDaemon, X_OK) == 0; }

// The folder goes under /tmp so that the socket path stays short enough for a Unix socket name.
PrivateBus::PrivateBus() : dir_("sorvane-bus", "/tmp") {
  const auto socket = dir_ / "bus";
  {
    std::ofstream conf(dir_ / "bus.conf");
    conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <listen>unix:path="
         << socket.string()
         << "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n";
  }
  // With --nofork the daemon stays this process's child. With --print-address it prints its
  // address on its output, and the next step waits for that.
  daemon_ = std::make_unique<ChildProcess>(
      "dbus-daemon",
      std::vector<std::string>{kDaemon, "--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--nopidfile",
                               "--print-address"},
      std::map<std::string, std::string>{}, dir_ / "daemon.log");
  // Waits up to ten seconds for a line that starts with "unix:". The address used later is built
  // from the socket path, not from the printed line.
  auto line = daemon_->next_line([](const std::string& l) { return l.starts_with("unix:"); },
                                 std::chrono::steady_clock::now() + 10s);
  // Both a failed start and a missing address line give an error carrying what the child process
  // recorded.
  if (!daemon_->started() || !line) throw std::runtime_error("dbus-daemon did not start: " + daemon_->story());
  address_ = "unix:path=" + socket.string();
}

// Drops the daemon first, whatever the members' order, so it is gone before the folder holding its
// socket and config is removed.
PrivateBus::~PrivateBus() { daemon_.reset(); }

// ---- the stand-in ----

struct BluezStandIn::World {
  bool adapter_present = true;
  bool powered = true;
  bool scan_refused = false;
  struct Device {
    StandInDevice config;
    StandInFaults faults;
    bool writes_fail = false;
    Sender<StandInEvent> events;  // none until the test takes the stream
    // Counts frames from WriteValue calls and from the acquired write socket alike.
    std::uint64_t written = 0;
  };
  // Every device the test added, keyed by address, whether or not discovery has shown it on the
  // bus yet.
  std::map<BleAddress, Device> devices;
};

// Lives on the bus thread. Its devices map holds only the devices exported so far, while
// world->devices holds all the devices the test added.
struct BluezStandIn::State final : BusState {
  // A device as the stand-in shows it on the bus.
  struct Live {
    std::unique_ptr<sdbus::IObject> object;
    std::unique_ptr<sdbus::IObject> service, mesh, other_service, other;
    bool connected = false;
    bool resolved = false;
    // A Connect call held under the Hang fault. It stays unanswered until drop_link replies with
    // an error.
    std::optional<sdbus::MethodCall> pending_connect;
    Bytes mesh_value, other_value;
    bool notifying = false;
    // Both socket ends are -1 while no socket is acquired, and close_sockets sets them back to -1.
    int notify_fd = -1;
    int write_fd = -1;
  };

  State(BusThread& t, sdbus::IConnection& c, std::shared_ptr<World> w) : thread(t), conn(c), world(std::move(w)) {
    // The root object manager lets a client list every exported object and hear objects being
    // added and removed.
    root = sdbus::createObject(conn, "/");
    root->addObjectManager();
    if (world->adapter_present) export_adapter();
    // The timer runs from the start, and its callback reports only while discovery is on.
    timer_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    itimerspec period{};
    // Both the first expiry and the period are 40 ms. That is 40,000,000 ns, which fits tv_nsec,
    // below one second.
    period.it_interval.tv_nsec = period.it_value.tv_nsec =
        std::chrono::duration_cast<std::chrono::nanoseconds>(kReportPeriod).count();
    ::timerfd_settime(timer_fd, 0, &period, nullptr);
    thread.watch(timer_fd, [this] {
      std::uint64_t ticks;
      // The read is nonblocking and drains the expiry count, so several missed periods still give
      // a single round.
      while (::read(timer_fd, &ticks, sizeof ticks) > 0) {
      }
      if (discovering) report_round();
    });
  }

  ~State() override {
    // The watch is removed before the descriptor is closed, so the thread never waits on a closed
    // fd.
    thread.unwatch(timer_fd);
    ::close(timer_fd);
    for (auto& [address, live] : devices) close_sockets(address, live);
  }

  // BlueZ stops: every central hears its links go.
  void going_away() {
    // Only connected devices get StandInGone. A pending Connect is not answered here.
    for (auto& [address, live] : devices)
      if (live.connected) event(address, StandInGone{});
  }

  // Null for an address the test never added or has removed.
  World::Device* config(const BleAddress& a) {
    auto it = world->devices.find(a);
    return it == world->devices.end() ? nullptr : &it->second;
  }
  Live* live(const BleAddress& a) {
    auto it = devices.find(a);
    return it == devices.end() ? nullptr : &it->second;
  }
  void event(const BleAddress& a, StandInEvent e) {
    if (auto* d = config(a)) d->events.send(std::move(e));
  }

  // ---- the adapter ----

  void export_adapter() {
    adapter = sdbus::createObject(conn, kAdapterPath);
    auto& o = *adapter;
    // Address and Name are fixed, while Powered and Discovering are read from the current state on
    // each get.
    o.registerProperty(kAdapter, "Address", "s", [](sdbus::PropertyGetReply& r) { r << std::string("00:1A:7D:DA:71:13"); });
    o.registerProperty(kAdapter, "Name", "s", [](sdbus::PropertyGetReply& r) { r << std::string("stand-in"); });
    o.registerProperty(kAdapter, "Powered", "b", [this](sdbus::PropertyGetReply& r) { r << world->powered; });
    o.registerProperty(kAdapter, "Discovering", "b", [this](sdbus::PropertyGetReply& r) { r << discovering; });
    // Each call replaces the whole filter. A key left out takes StandInFilter's default rather
    // than the previous value. The test reads the result back through discovery_filter.
    o.registerMethod(kAdapter, "SetDiscoveryFilter", "a{sv}", "", [this](sdbus::MethodCall call) {
      std::map<std::string, sdbus::Variant> options;
      call >> options;
      StandInFilter f;
      if (auto it = options.find("UUIDs"); it != options.end()) f.uuids = it->second.get<std::vector<std::string>>();
      if (auto it = options.find("Transport"); it != options.end()) f.transport = it->second.get<std::string>();
      if (auto it = options.find("DuplicateData"); it != options.end()) f.duplicate_data = it->second.get<bool>();
      filter = f;
      call.createReply().send();
    });
    // Checks run in this order: power, refusal, then a discovery already running. The reply goes
    // out before the Discovering signal and the first round of devices.
    o.registerMethod(kAdapter, "StartDiscovery", "", "", [this](sdbus::MethodCall call) {
      if (!world->powered) return call.createErrorReply(bluez_error("NotReady", "Resource Not Ready")).send();
      if (world->scan_refused) return call.createErrorReply(bluez_error("Failed", "Operation not permitted")).send();
      if (discovering) return call.createErrorReply(bluez_error("InProgress", "Operation already in progress")).send();
      call.createReply().send();
      set_discovering(true);
      report_round();
    });
    // Stopping when no discovery runs is an error, as a second StopDiscovery is.
    o.registerMethod(kAdapter, "StopDiscovery", "", "", [this](sdbus::MethodCall call) {
      if (!discovering) return call.createErrorReply(bluez_error("Failed", "No discovery started")).send();
      call.createReply().send();
      set_discovering(false);
    });
    o.finishRegistration();
    o.emitInterfacesAddedSignal();
  }

  void remove_adapter() {
    if (!adapter) return;
    // The addresses are copied first because unexport_device erases from devices, which would
    // break a loop over the map itself.
    std::vector<BleAddress> addresses;
    for (auto& [a, l] : devices) addresses.push_back(a);
    for (const auto& a : addresses) unexport_device(a);
    // Cleared without a signal, since the adapter object goes away just after.
    discovering = false;
    adapter->emitInterfacesRemovedSignal();
    adapter.reset();
  }

  // No signal is sent when the value is unchanged.
  void set_discovering(bool on) {
    if (discovering == on) return;
    discovering = on;
    if (adapter) adapter->emitPropertiesChangedSignal(kAdapter, {"Discovering"});
  }

  // Powering off drops every link or pending connect and stops discovery. Powering on again does
  // not restart discovery.
  void set_powered(bool on) {
    if (world->powered == on) return;
    world->powered = on;
    if (!on) {
      for (auto& [a, l] : devices)
        if (l.connected || l.pending_connect) drop_link(a);
      set_discovering(false);
    }
    if (adapter) adapter->emitPropertiesChangedSignal(kAdapter, {"Powered"});
  }

  // With no filter or an empty UUID list every device is heard. Otherwise a device needs one
  // filter UUID among its service data keys or its advertised UUIDs. A UUID text that does not
  // parse is skipped.
  bool heard_by_filter(const StandInDevice& d) const {
    if (!filter || filter->uuids.empty()) return true;
    for (const auto& text : filter->uuids) {
      auto u = parse_uuid(text);
      if (!u) continue;
      if (d.service_data.contains(*u)) return true;
      if (std::find(d.uuids.begin(), d.uuids.end(), *u) != d.uuids.end()) return true;
    }
    return false;
  }

  // One round of a running discovery: a device heard for the first time
  // appears, one heard before reports its advertisement again.
  void report_round() {
    // Without an adapter or power nothing is shown or reported.
    if (!adapter || !world->powered) return;
    for (auto& [address, d] : world->devices) {
      if (!heard_by_filter(d.config)) continue;
      auto it = devices.find(address);
      // On its first round a device is only exported. In later rounds a device with neither RSSI
      // nor service data sends no signal.
      if (it == devices.end()) {
        export_device(address);
        continue;
      }
      std::vector<std::string> names;
      if (d.config.rssi) names.push_back("RSSI");
      if (!d.config.service_data.empty()) names.push_back("ServiceData");
      if (!names.empty()) it->second.object->emitPropertiesChangedSignal(kDevice, names);
    }
  }

  // ---- devices ----

  void export_device(const BleAddress& address) {
    // Creates the Live entry that marks the device as shown.
    auto& l = devices[address];
    l.object = sdbus::createObject(conn, device_path(address));
    auto& o = *l.object;
    // The config is read here only to decide whether RSSI exists. The getters look the device up
    // again on each get, so later changes show, and a removed device reads -127 or empty.
    const auto* d = &config(address)->config;
    o.registerProperty(kDevice, "Address", "s", [address](sdbus::PropertyGetReply& r) { r << address_text(address); });
    o.registerProperty(kDevice, "AddressType", "s", [](sdbus::PropertyGetReply& r) { r << std::string("random"); });
    o.registerProperty(kDevice, "Adapter", "o",
                       [](sdbus::PropertyGetReply& r) { r << sdbus::ObjectPath(kAdapterPath); });
    if (d->rssi)
      o.registerProperty(kDevice, "RSSI", "n", [this, address](sdbus::PropertyGetReply& r) {
        auto* c = config(address);
        r << static_cast<std::int16_t>(c && c->config.rssi ? *c->config.rssi : -127);
      });
    o.registerProperty(kDevice, "UUIDs", "as", [this, address](sdbus::PropertyGetReply& r) {
      auto* c = config(address);
      r << texts(c ? c->config.uuids : std::vector<Uuid>{});
    });
    o.registerProperty(kDevice, "ServiceData", "a{sv}", [this, address](sdbus::PropertyGetReply& r) {
      std::map<std::string, sdbus::Variant> data;
      if (auto* c = config(address))
        for (const auto& [u, v] : c->config.service_data)
          data[u.text()] = sdbus::Variant(std::vector<std::uint8_t>(v.begin(), v.end()));
      r << data;
    });
    o.registerProperty(kDevice, "Connected", "b", [this, address](sdbus::PropertyGetReply& r) {
      auto* x = live(address);
      r << (x != nullptr && x->connected);
    });
    o.registerProperty(kDevice, "ServicesResolved", "b", [this, address](sdbus::PropertyGetReply& r) {
      auto* x = live(address);
      r << (x != nullptr && x->resolved);
    });
    o.registerMethod(kDevice, "Connect", "", "", [this, address](sdbus::MethodCall call) { connect(address, call); });
    o.registerMethod(kDevice, "Disconnect", "", "",
                     [this, address](sdbus::MethodCall call) { disconnect(address, call); });
    o.finishRegistration();
    o.emitInterfacesAddedSignal();
  }

  void unexport_device(const BleAddress& address) {
    auto* l = live(address);
    if (!l) return;
    if (l->connected || l->pending_connect) drop_link(address);
    l->object->emitInterfacesRemovedSignal();
    devices.erase(address);
  }

  // An unknown or unexported device gives DoesNotExist, and an unpowered adapter gives NotReady.
  // Connecting an already connected device succeeds with no event. Only then does the fault
  // decide.
  void connect(const BleAddress& address, sdbus::MethodCall call) {
    auto* c = config(address);
    auto* l = live(address);
    if (!c || !l) return call.createErrorReply(bluez_error("DoesNotExist", "Does Not Exist")).send();
    if (!world->powered) return call.createErrorReply(bluez_error("NotReady", "Resource Not Ready")).send();
    if (l->connected) return call.createReply().send();
    switch (c->faults.connect) {
      case StandInFaults::Connect::Refuse:
        return call.createErrorReply(bluez_error("Failed", "le-connection-abort-by-local")).send();
      case StandInFaults::Connect::Hang:
        l->pending_connect = call;  // answered only by a Disconnect
        return;
      case StandInFaults::Connect::Accept:
        break;
    }
    l->connected = true;
    l->object->emitPropertiesChangedSignal(kDevice, {"Connected"});
    event(address, StandInConnected{});
    // Without resolve_services the device connects but exports no GATT objects and never reports
    // ServicesResolved.
    if (c->faults.resolve_services) {
      export_gatt(address);
      l->resolved = true;
      l->object->emitPropertiesChangedSignal(kDevice, {"ServicesResolved"});
    }
    // The reply comes after the Connected and ServicesResolved signals and the test's event.
    call.createReply().send();
    // The drop comes after the reply, so the central first sees Connect succeed and then loses the
    // link.
    if (c->faults.drop_after_connect) drop_link(address);
  }

  // Disconnecting a device that has neither a link nor a pending connect gives NotConnected.
  void disconnect(const BleAddress& address, sdbus::MethodCall call) {
    auto* l = live(address);
    if (l && (l->connected || l->pending_connect)) {
      drop_link(address);
      return call.createReply().send();
    }
    call.createErrorReply(bluez_error("NotConnected", "Not Connected")).send();
  }

  void close_sockets(const BleAddress& address, Live& l) {
    for (int* fd : {&l.notify_fd, &l.write_fd}) {
      if (*fd < 0) continue;
      thread.unwatch(*fd);
      ::close(*fd);
      *fd = -1;
    }
    l.notifying = false;
  }

  // The link ends: sockets hang up, the GATT objects go, Connected turns false.
  void drop_link(const BleAddress& address) {
    auto* l = live(address);
    if (!l) return;
    // A held Connect is answered with Failed. A device that never connected then returns here,
    // with no StandInGone event.
    if (l->pending_connect) {
      l->pending_connect->createErrorReply(bluez_error("Failed", "Operation canceled")).send();
      l->pending_connect.reset();
    }
    if (!l->connected) return;
    close_sockets(address, *l);
    l->connected = false;
    l->object->emitPropertiesChangedSignal(kDevice, {"Connected"});
    if (l->resolved) {
      l->resolved = false;
      l->object->emitPropertiesChangedSignal(kDevice, {"ServicesResolved"});
    }
    // The characteristics are removed before their services, and each one announces its removal.
    for (auto* o : {&l->mesh, &l->service, &l->other, &l->other_service}) {
      if (!*o) continue;
      (*o)->emitInterfacesRemovedSignal();
      o->reset();
    }
    event(address, StandInGone{});
  }

  // ---- GATT ----

  void export_gatt(const BleAddress& address) {
    auto* c = config(address);
    auto* l = live(address);
    const std::string dev = device_path(address);
    // Makes one primary service object under the device's path and announces it.
    auto service = [&](const std::string& path, const Uuid& uuid) {
      auto o = sdbus::createObject(conn, path);
      o->registerProperty(kService, "UUID", "s", [uuid](sdbus::PropertyGetReply& r) { r << uuid.text(); });
      o->registerProperty(kService, "Device", "o", [dev](sdbus::PropertyGetReply& r) { r << sdbus::ObjectPath(dev); });
      o->registerProperty(kService, "Primary", "b", [](sdbus::PropertyGetReply& r) { r << true; });
      o->finishRegistration();
      o->emitInterfacesAddedSignal();
      return o;
    };
    // The mesh service and characteristic exist only when the fault settings allow it. The other
    // service is exported in every case.
    if (c->faults.mesh_characteristic) {
      l->service = service(dev + "/service0010", kMeshServiceUuid);
      l->mesh = sdbus::createObject(conn, dev + "/service0010/char0011");
      auto& m = *l->mesh;
      characteristic_common(m, address, dev + "/service0010", kMeshCharacteristicUuid, true);
      // The acquired-state properties exist only on a device set up for sockets, so a central that
      // looks for them finds the socket path only there.
      if (c->config.sockets) {
        m.registerProperty(kChar, "WriteAcquired", "b", [this, address](sdbus::PropertyGetReply& r) {
          auto* x = live(address);
          r << (x && x->write_fd >= 0);
        });
        m.registerProperty(kChar, "NotifyAcquired", "b", [this, address](sdbus::PropertyGetReply& r) {
          auto* x = live(address);
          r << (x && x->notify_fd >= 0);
        });
      }
      // The MTU property is optional. Its getter gives 23 if the device's settings are gone.
      if (c->config.mtu_property)
        m.registerProperty(kChar, "MTU", "q", [this, address](sdbus::PropertyGetReply& r) {
          auto* x = config(address);
          r << static_cast<std::uint16_t>(x ? x->config.mtu : 23);
        });
      m.registerMethod(kChar, "WriteValue", "aya{sv}", "",
                       [this, address](sdbus::MethodCall call) { write_value(address, call); });
      m.registerMethod(kChar, "AcquireWrite", "a{sv}", "hq",
                       [this, address](sdbus::MethodCall call) { acquire_write(address, call); });
      m.registerMethod(kChar, "AcquireNotify", "a{sv}", "hq",
                       [this, address](sdbus::MethodCall call) { acquire_notify(address, call); });
      m.finishRegistration();
      m.emitInterfacesAddedSignal();
    }
    l->other_service = service(dev + "/service0020", kOtherService);
    l->other = sdbus::createObject(conn, dev + "/service0020/char0021");
    characteristic_common(*l->other, address, dev + "/service0020", kOtherCharacteristic, false);
    l->other->finishRegistration();
    l->other->emitInterfacesAddedSignal();
  }

  void characteristic_common(sdbus::IObject& o, const BleAddress& address, const std::string& service,
                             const Uuid& uuid, bool mesh) {
    o.registerProperty(kChar, "UUID", "s", [uuid](sdbus::PropertyGetReply& r) { r << uuid.text(); });
    o.registerProperty(kChar, "Service", "o", [service](sdbus::PropertyGetReply& r) { r << sdbus::ObjectPath(service); });
    // The mesh characteristic can take writes without response and notify; the other one only
    // notifies.
    o.registerProperty(kChar, "Flags", "as", [mesh](sdbus::PropertyGetReply& r) {
      r << (mesh ? std::vector<std::string>{"write-without-response", "notify"} : std::vector<std::string>{"notify"});
    });
    o.registerProperty(kChar, "Value", "ay", [this, address, mesh](sdbus::PropertyGetReply& r) {
      auto* x = live(address);
      const Bytes& v = x ? (mesh ? x->mesh_value : x->other_value) : Bytes{};
      r << std::vector<std::uint8_t>(v.begin(), v.end());
    });
    o.registerProperty(kChar, "Notifying", "b", [this, address, mesh](sdbus::PropertyGetReply& r) {
      auto* x = live(address);
      // Reports true whether the notification stream runs through StartNotify or through an
      // acquired socket.
      r << (mesh && x && (x->notifying || x->notify_fd >= 0));
    });
    // On the other characteristic, StartNotify just succeeds. On the mesh one it is refused by the
    // fault or when a socket is already acquired. Otherwise it emits StandInSubscribed with false,
    // meaning no socket.
    o.registerMethod(kChar, "StartNotify", "", "", [this, address, mesh](sdbus::MethodCall call) {
      auto* c = config(address);
      auto* x = live(address);
      if (!mesh) return call.createReply().send();
      if (c->faults.refuse_subscribe) return call.createErrorReply(bluez_error("NotPermitted", "Refused")).send();
      if (x->notify_fd >= 0) return call.createErrorReply(bluez_error("NotPermitted", "Notify acquired")).send();
      x->notifying = true;
      call.createReply().send();
      event(address, StandInSubscribed{false});
    });
    // Sends no event to the test.
    o.registerMethod(kChar, "StopNotify", "", "", [this, address](sdbus::MethodCall call) {
      if (auto* x = live(address)) x->notifying = false;
      call.createReply().send();
    });
  }

  // Refused when writes are set to fail or a write socket is held. Only a write whose "type"
  // option is "command" is taken, and a missing option is refused too. Each accepted write counts
  // a frame and emits StandInWrote with false.
  void write_value(const BleAddress& address, sdbus::MethodCall call) {
    std::vector<std::uint8_t> value;
    std::map<std::string, sdbus::Variant> options;
    call >> value >> options;
    auto* c = config(address);
    auto* x = live(address);
    if (c->writes_fail) return call.createErrorReply(bluez_error("Failed", "Write failed")).send();
    if (x->write_fd >= 0) return call.createErrorReply(bluez_error("NotPermitted", "Write acquired")).send();
    auto type = options.find("type");
    if (type == options.end() || type->second.get<std::string>() != "command")
      return call.createErrorReply(bluez_error("NotSupported", "Only write without response")).send();
    ++c->written;
    call.createReply().send();
    event(address, StandInWrote{Bytes(value.begin(), value.end()), false});
  }

  // A socket pair of which the central gets one end; false when none could be made.
  static bool socket_pair(int fds[2]) {
    // A sequenced-packet pair keeps each frame a separate message, so one recv reads one frame.
    // Nonblocking keeps the bus thread from waiting on it.
    return ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) == 0;
  }

  void acquire_write(const BleAddress& address, sdbus::MethodCall call) {
    auto* c = config(address);
    auto* x = live(address);
    if (c->writes_fail) return call.createErrorReply(bluez_error("Failed", "Write failed")).send();
    if (x->write_fd >= 0) return call.createErrorReply(bluez_error("NotPermitted", "Write acquired")).send();
    int fds[2];
    if (!socket_pair(fds)) return call.createErrorReply(bluez_error("Failed", "No socket")).send();
    x->write_fd = fds[0];
    thread.watch(fds[0], [this, address] { read_writes(address); });
    auto reply = call.createReply();
    // adopt_fd hands the descriptor's ownership to the UnixFd.
    reply << sdbus::UnixFd(fds[1], sdbus::adopt_fd) << c->config.mtu;
    reply.send();
  }

  // Runs when the write socket is readable. It reads at most 256 frames per call into a 1024-byte
  // buffer, and each frame counts and emits StandInWrote with true.
  void read_writes(const BleAddress& address) {
    auto* c = config(address);
    auto* x = live(address);
    if (!c || !x || x->write_fd < 0) return;
    std::uint8_t buffer[1024];
    for (int i = 0; i < 256; ++i) {
      const ssize_t n = ::recv(x->write_fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        ++c->written;
        event(address, StandInWrote{Bytes(buffer, buffer + n), true});
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // The central released the socket.
      thread.unwatch(x->write_fd);
      ::close(x->write_fd);
      x->write_fd = -1;
      return;
    }
  }

  void acquire_notify(const BleAddress& address, sdbus::MethodCall call) {
    auto* c = config(address);
    auto* x = live(address);
    if (c->faults.refuse_subscribe) return call.createErrorReply(bluez_error("NotPermitted", "Refused")).send();
    // Refused when a stream already runs either way, through a socket or through StartNotify.
    if (x->notify_fd >= 0 || x->notifying)
      return call.createErrorReply(bluez_error("NotPermitted", "Already notifying")).send();
    int fds[2];
    if (!socket_pair(fds)) return call.createErrorReply(bluez_error("Failed", "No socket")).send();
    x->notify_fd = fds[0];
    // Nothing comes this way but the central letting go.
    thread.watch(fds[0], [this, address] {
      auto* y = live(address);
      if (!y || y->notify_fd < 0) return;
      std::uint8_t b;
      const ssize_t n = ::recv(y->notify_fd, &b, 1, MSG_DONTWAIT);
      // Any other outcome, a byte or the end of the stream, is taken as the release and closes the
      // socket.
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      thread.unwatch(y->notify_fd);
      ::close(y->notify_fd);
      y->notify_fd = -1;
    });
    auto reply = call.createReply();
    reply << sdbus::UnixFd(fds[1], sdbus::adopt_fd) << c->config.mtu;
    reply.send();
    // Emitted after the reply, with true for a socket stream.
    event(address, StandInSubscribed{true});
  }

  bool notify(const BleAddress& address, const Uuid& characteristic, ByteView value) {
    auto* x = live(address);
    // A value goes out only on a connected device whose services are resolved.
    if (!x || !x->connected || !x->resolved) return false;
    if (characteristic == kMeshCharacteristicUuid && x->mesh) {
      // With a socket, the result is true only when the whole value went out in one send.
      // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
      if (x->notify_fd >= 0)
        return ::send(x->notify_fd, value.data(), value.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
               static_cast<ssize_t>(value.size());
      // Without a socket, the value is sent only after StartNotify. It then travels as a change of
      // the Value property.
      if (!x->notifying) return false;
      x->mesh_value.assign(value.begin(), value.end());
      x->mesh->emitPropertiesChangedSignal(kChar, {"Value"});
      return true;
    }
    // The other characteristic updates its value whether or not anyone subscribed.
    if (characteristic == kOtherCharacteristic && x->other) {
      x->other_value.assign(value.begin(), value.end());
      x->other->emitPropertiesChangedSignal(kChar, {"Value"});
      return true;
    }
    return false;
  }

  // Closing a held socket ends only the stream, which the central sees as a hang-up. Without a
  // socket the whole link drops.
  void end_notifications(const BleAddress& address) {
    auto* x = live(address);
    if (!x) return;
    if (x->notify_fd >= 0) {
      thread.unwatch(x->notify_fd);
      ::close(x->notify_fd);
      x->notify_fd = -1;
      return;
    }
    drop_link(address);
  }

  // Turning failure on also closes a held write socket, so a central writing through it sees the
  // socket close. A later AcquireWrite is then refused.
  void set_writes_fail(const BleAddress& address, bool fail) {
    auto* c = config(address);
    if (!c) return;
    c->writes_fail = fail;
    auto* x = live(address);
    if (fail && x && x->write_fd >= 0) {
      thread.unwatch(x->write_fd);
      ::close(x->write_fd);
      x->write_fd = -1;
    }
  }

  // The thread and connection references come from the BusThread that built this State.
  BusThread& thread;
  sdbus::IConnection& conn;
  std::shared_ptr<World> world;
  std::unique_ptr<sdbus::IObject> root;
  std::unique_ptr<sdbus::IObject> adapter;
  bool discovering = false;
  std::optional<StandInFilter> filter;
  int timer_fd = -1;
  std::map<BleAddress, Live> devices;
};

// Joins the bus at construction and throws when the name cannot be taken.
BluezStandIn::BluezStandIn(std::string bus_address)
    : address_(std::move(bus_address)), world_(std::make_shared<World>()) {
  return_to_bus();
}

BluezStandIn::~BluezStandIn() { leave_bus(); }

// Does nothing while on the bus. A new State is built on the bus thread from the shared World, so
// settings changed while off apply on return. Devices are heard again from scratch.
void BluezStandIn::return_to_bus() {
  if (thread_) return;
  auto world = world_;
  auto started = BusThread::start(address_, "org.bluez", [world](BusThread& t, sdbus::IConnection& c) {
    return std::unique_ptr<BusState>(new State(t, c, world));
  });
  if (!started) throw std::runtime_error("the BlueZ stand-in cannot take the bus: " + started.error());
  thread_ = std::move(started).value();
}

// Connected centrals first hear their links go, while the thread still runs. Then the thread is
// dropped together with every exported object.
void BluezStandIn::leave_bus() {
  if (!thread_) return;
  on_thread<int>([](State& s) {
    s.going_away();
    return 0;
  });
  thread_.reset();
}

// Runs the job on the bus thread and carries its value or exception back. It waits as
// wait_for_work does, with a limit of ten seconds before slack.
template <class T>
T BluezStandIn::on_thread(std::function<T(State&)> job) {
  if (!thread_) throw std::runtime_error("the BlueZ stand-in is off the bus");
  auto done = std::make_shared<std::promise<T>>();
  auto future = done->get_future();
  thread_->post([job = std::move(job), done](sdbus::IConnection&, BusState& s) {
    try {
      // The factory in return_to_bus makes every BusState here a State.
      done->set_value(job(static_cast<State&>(s)));
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  return wait_for_work(future, 10s, "a job on the BlueZ stand-in's thread");
}

// While off the bus only the World changes, and the next return to the bus exports the adapter or
// not. On the bus, an unchanged value does nothing.
void BluezStandIn::set_adapter_present(bool present) {
  if (!thread_) {
    world_->adapter_present = present;
    return;
  }
  on_thread<int>([present](State& s) {
    if (s.world->adapter_present == present) return 0;
    s.world->adapter_present = present;
    if (present)
      s.export_adapter();
    else
      s.remove_adapter();
    return 0;
  });
}

void BluezStandIn::set_powered(bool on) {
  if (!thread_) {
    world_->powered = on;
    return;
  }
  on_thread<int>([on](State& s) {
    s.set_powered(on);
    return 0;
  });
}

void BluezStandIn::set_scan_refused(bool refused) {
  if (!thread_) {
    world_->scan_refused = refused;
    return;
  }
  on_thread<int>([refused](State& s) {
    s.world->scan_refused = refused;
    return 0;
  });
}

// False while off the bus, with no State to ask.
bool BluezStandIn::discovering() {
  if (!thread_) return false;
  return on_thread<bool>([](State& s) { return s.discovering; });
}

std::optional<StandInFilter> BluezStandIn::discovery_filter() {
  if (!thread_) return std::nullopt;
  return on_thread<std::optional<StandInFilter>>([](State& s) { return s.filter; });
}

// Sets only the settings, so re-adding an address keeps its faults, write failure, event stream
// and frame count. While discovery runs a round follows at once, so the device appears without
// waiting for the timer.
void BluezStandIn::add_device(const StandInDevice& device) {
  auto add = [device](World& w) {
    w.devices[device.address].config = device;
  };
  if (!thread_) return add(*world_);
  on_thread<int>([add](State& s) {
    add(*s.world);
    if (s.discovering) s.report_round();
    return 0;
  });
}

void BluezStandIn::remove_device(const BleAddress& address) {
  if (!thread_) {
    world_->devices.erase(address);
    return;
  }
  // The device leaves the bus first, dropping any link, and only then leaves the World, which
  // takes its event sender with it.
  on_thread<int>([address](State& s) {
    s.unexport_device(address);
    s.world->devices.erase(address);
    return 0;
  });
}

// An address the test never added is ignored. New faults apply from the next Connect or GATT
// export.
void BluezStandIn::set_faults(const BleAddress& address, const StandInFaults& faults) {
  auto set = [address, faults](World& w) {
    if (auto it = w.devices.find(address); it != w.devices.end()) it->second.faults = faults;
  };
  if (!thread_) return set(*world_);
  on_thread<int>([set](State& s) {
    set(*s.world);
    return 0;
  });
}

void BluezStandIn::set_writes_fail(const BleAddress& address, bool fail) {
  if (!thread_) {
    if (auto it = world_->devices.find(address); it != world_->devices.end()) it->second.writes_fail = fail;
    return;
  }
  on_thread<int>([address, fail](State& s) {
    s.set_writes_fail(address, fail);
    return 0;
  });
}

Receiver<StandInEvent> BluezStandIn::take_events(const BleAddress& address) {
  auto take = [address](World& w) {
    auto it = w.devices.find(address);
    if (it == w.devices.end() || it->second.events.valid()) throw std::runtime_error("no such device, or taken");
    auto [tx, rx] = make_channel<StandInEvent>();
    it->second.events = std::move(tx);
    return std::move(rx);
  };
  if (!thread_) return take(*world_);
  // The receiver travels back in a shared slot: a promise of a move-only value.
  auto slot = std::make_shared<std::optional<Receiver<StandInEvent>>>();
  on_thread<int>([take, slot](State& s) {
    slot->emplace(take(*s.world));
    return 0;
  });
  // The slot is filled by the time on_thread returns, since it waits for the job and rethrows the
  // job's exception instead of returning.
  return std::move(**slot);
}

bool BluezStandIn::connected(const BleAddress& address) {
  if (!thread_) return false;
  return on_thread<bool>([address](State& s) {
    auto* x = s.live(address);
    return x != nullptr && x->connected;
  });
}

bool BluezStandIn::notify(const BleAddress& address, const Uuid& characteristic, ByteView value) {
  if (!thread_) return false;
  Bytes copy(value.begin(), value.end());
  // The job owns a copy of the bytes instead of the caller's view.
  return on_thread<bool>([address, characteristic, copy](State& s) { return s.notify(address, characteristic, copy); });
}

void BluezStandIn::end_notifications(const BleAddress& address) {
  if (!thread_) return;
  on_thread<int>([address](State& s) {
    s.end_notifications(address);
    return 0;
  });
}

void BluezStandIn::drop_connection(const BleAddress& address) {
  if (!thread_) return;
  on_thread<int>([address](State& s) {
    s.drop_link(address);
    return 0;
  });
}

// Counts frames from both write paths, and gives 0 for an unknown address.
std::uint64_t BluezStandIn::frames_written(const BleAddress& address) {
  auto count = [address](World& w) -> std::uint64_t {
    auto it = w.devices.find(address);
    return it == w.devices.end() ? 0 : it->second.written;
  };
  if (!thread_) return count(*world_);
  return on_thread<std::uint64_t>([count](State& s) { return count(*s.world); });
}

}  // namespace sorvane

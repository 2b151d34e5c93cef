// The central's adapters, devices and manager over BlueZ. Each operation is a
// job for the D-Bus thread (bluez_model.h) whose answer comes back on a
// one-shot channel; an awaiting coroutine that is cancelled cancels the call.
#include <sys/socket.h>

#include <mutex>

#include <boost/asio/generic/seq_packet_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bluez_model.h"
#include "sorvane/bluez/bluez.h"
#include "sorvane/core/log.h"

namespace sorvane {

namespace asio = boost::asio;
using bluez::Model;
using bluez::Reply;

namespace {

// StartDiscovery's refusal when discovery already runs; start_scan passes it to unless_already so
// that refusal counts as scanning.
constexpr const char* kInProgress = "org.bluez.Error.InProgress";
// Connect's refusal for a device that already has a link; connect passes it to unless_already so
// the link counts as made.
constexpr const char* kAlreadyConnected = "org.bluez.Error.AlreadyConnected";

// The D-Bus thread with the model on it, shared by the manager and every
// adapter and device it made.
class BluezBus {
 public:
  // Starts a bus thread that asks for no well-known name and whose state is a Model. with() relies
  // on this when it casts the BusState back to a Model. The error text names the system bus when
  // the address is empty, else just the bus, followed by the library's own text.
  static Result<std::shared_ptr<BluezBus>> open(const std::string& address) {
    auto thread = BusThread::start(address, "", [](BusThread& t, sdbus::IConnection& c) -> std::unique_ptr<BusState> {
      return std::make_unique<Model>(t, c);
    });
    if (!thread) return Error{"cannot reach the D-Bus " + std::string(address.empty() ? "system bus" : "bus") + ": " +
                              thread.error()};
    // The BusThread is owned only here. When the last adapter, device or manager pointer to this
    // BluezBus goes, the thread runs its queued jobs, destroys the Model and the connection, and
    // is joined.
    auto bus = std::make_shared<BluezBus>();
    bus->thread_ = std::move(thread).value();
    return bus;
  }

  // Turns false for good once the bus closes the connection. BluezManager::current_bus checks it
  // and opens a new BluezBus instead of reusing this one.
  bool connected() const { return thread_->connected(); }

  // Runs `f` with the model on the D-Bus thread; false when the thread is stopping.
  bool with(std::function<void(Model&)> f) {
    // The cast holds only because open() makes the state as a Model. The result is post's: false
    // means the job was dropped without running.
    return thread_->post([f = std::move(f)](sdbus::IConnection&, BusState& s) { f(static_cast<Model&>(s)); });
  }

  // Starts something on the D-Bus thread that answers on the reply, and waits
  // for the answer. Cancelling the wait cancels the call in flight.
  template <class T>
  Task<Result<T>> ask(std::function<void(Model&, std::uint64_t, Reply<T>)> start) {
    // Each ask gets a fresh one-shot channel and its own id. The id lets a later cancel job name
    // this call. next_id_ is atomic, so asks started on different threads still get distinct ids,
    // such as 1, 2 and 3.
    auto [tx, rx] = make_channel<Result<T>>();
    const std::uint64_t id = next_id_++;
    // When the post is refused, the start function never runs and the sender is dropped with the
    // job. The caller gets an error at once instead of a wait with no end.
    if (!with([start = std::move(start), id, tx = std::move(tx)](Model& m) mutable { start(m, id, std::move(tx)); }))
      co_return Error{"the D-Bus connection is closing"};
    std::optional<Result<T>> answer;
    try {
      // A cancelled wait arrives here as an exception. The catch posts a cancel of this id to the
      // Model and rethrows, so the call in flight is cancelled and the awaiter still sees the
      // cancellation.
      answer = co_await next_of(rx);
    } catch (...) {
      with([id](Model& m) { m.cancel(id); });
      throw;
    }
    // No value means the channel closed before anything was sent on it. The reply was dropped
    // unanswered, and this is reported as a lost connection.
    if (!answer) co_return Error{"the D-Bus connection was lost"};
    co_return std::move(*answer);
  }

  // Calls a method of a BlueZ object whose reply carries nothing we read.
  Task<Result<void>> call(std::string path, const char* interface, const char* method,
                          std::function<void(sdbus::MethodCall&)> write = nullptr) {
    // interface and method are captured as bare pointers, so callers pass constants that outlive
    // the job. A null write sends no arguments, and the null reader means nothing in the reply
    // body is read.
    return ask<void>([path = std::move(path), interface, method, write = std::move(write)](
                         Model& m, std::uint64_t id, Reply<void> reply) mutable {
      m.call<void>(id, path, interface, method, std::move(write), nullptr, std::move(reply));
    });
  }

 private:
  std::unique_ptr<BusThread> thread_;
  std::atomic<std::uint64_t> next_id_{1};
};

// A refusal that says the wanted state already holds counts as done.
Result<void> unless_already(Result<void> r, const char* error_name) {
  // This is a prefix match on the error text, so it works only while the text begins with the
  // D-Bus error name. For example, "org.bluez.Error.AlreadyConnected: ..." becomes success.
  // Successes and any other error pass through unchanged.
  if (!r.ok() && r.error().starts_with(error_name)) return Result<void>{};
  return r;
}

// A socket BlueZ handed over, with the MTU it reported.
struct Acquired {
  // The descriptor stays owned by this UnixFd until someone takes it over. mtu keeps the ATT
  // default until a reply is read into it.
  sdbus::UnixFd fd;
  std::uint16_t mtu = kDefaultAttMtu;
};

// The reply is read in its order, the socket first and then the MTU. A negative descriptor means
// BlueZ answered without giving a socket.
Result<Acquired> read_acquired(sdbus::MethodReply& r) {
  Acquired a;
  r >> a.fd >> a.mtu;
  if (a.fd.get() < 0) return Error{"BlueZ handed over no socket"};
  return a;
}

// Queries such as properties, is_connected and read_rssi read the Model afresh on the D-Bus thread
// each time. Only what discover_services and subscribe fill is kept here. mu_ guards found_ and
// writer_, and mtu_ is atomic because mtu() may be read from any thread.
class BluezDevice final : public BlePeripheral, public std::enable_shared_from_this<BluezDevice> {
  using WriteSocket = asio::generic::seq_packet_protocol::socket;

 public:
  BluezDevice(std::shared_ptr<BluezBus> bus, std::string path, BleAddress address)
      : bus_(std::move(bus)), path_(std::move(path)), address_(address) {}

  BleAddress address() const override { return address_; }

  Task<Result<std::optional<PeripheralProperties>>> properties() override {
    // Holding self keeps the device alive across each co_await in the member coroutines below,
    // which follow the same pattern.
    auto self = shared_from_this();
    auto op = bus_->ask<std::optional<PeripheralProperties>>(
        [path = path_, address = address_](Model& m, std::uint64_t, Reply<std::optional<PeripheralProperties>> reply) {
          const auto* d = m.device(path);
          // A device missing from the model gives an empty optional, not an error. Callers can
          // then tell a device that is gone apart from a call that failed.
          if (d == nullptr) {
            reply.send(std::optional<PeripheralProperties>());
            return;
          }
          PeripheralProperties p;
          // Falls back to the address this object was made with when the model has none recorded
          // for the device.
          p.address = d->address.value_or(address);
          p.rssi = d->rssi;
          p.services = d->uuids;
          p.service_data = d->service_data;
          reply.send(std::optional<PeripheralProperties>(std::move(p)));
        });
    co_return co_await std::move(op);
  }

  Task<Result<bool>> is_connected() override {
    auto self = shared_from_this();
    auto op = bus_->ask<bool>([path = path_](Model& m, std::uint64_t, Reply<bool> reply) {
      const auto* d = m.device(path);
      // An unknown device counts as not connected rather than as a failure.
      reply.send(d != nullptr && d->connected);
    });
    co_return co_await std::move(op);
  }

  Task<Result<void>> connect() override {
    auto self = shared_from_this();
    // Resetting before each connect keeps an MTU from an earlier link until subscribe sets a new
    // one.
    mtu_ = kDefaultAttMtu;
    auto r_op = bus_->call(path_, bluez::kDeviceIface, "Connect");
    auto r = co_await std::move(r_op);
    co_return unless_already(std::move(r), kAlreadyConnected);
  }

  Task<Result<void>> discover_services() override {
    auto self = shared_from_this();
    auto found_op = bus_->ask<bluez::Discovery>(
        [path = path_](Model& m, std::uint64_t id, Reply<bluez::Discovery> reply) {
          // refresh makes the Model read the object tree again before the check runs. Services
          // found since the last read are then seen. The check fails when the device is gone or
          // not connected.
          m.refresh<bluez::Discovery>(
              id,
              [path](Model& m) -> Result<bluez::Discovery> {
                const auto* d = m.device(path);
                if (d == nullptr) return Error{"the device is gone"};
                if (!d->connected) return Error{"not connected"};
                return m.discovery(path);
              },
              std::move(reply));
        });
    auto found = co_await std::move(found_op);
    if (!found.ok()) co_return Error{found.error()};
    std::lock_guard lock(mu_);
    // Each discovery replaces the whole list, so characteristics from an earlier link do not
    // linger.
    found_ = std::move(found).value().characteristics;
    co_return Result<void>{};
  }

  // The copy is made under the lock, so a discovery running at the same time can't change the list
  // mid-read.
  std::vector<Characteristic> characteristics() const override {
    std::lock_guard lock(mu_);
    std::vector<Characteristic> out;
    for (const auto& f : found_) out.push_back(f.characteristic);
    return out;
  }

  Task<Result<Receiver<ValueNotification>>> notifications() override {
    auto self = shared_from_this();
    auto op = bus_->ask<Receiver<ValueNotification>>(
        [path = path_](Model& m, std::uint64_t, Reply<Receiver<ValueNotification>> reply) {
          reply.send(m.open_notifications(path));
        });
    co_return co_await std::move(op);
  }

  // Opens the characteristic both ways: notifications through AcquireNotify's
  // socket where offered (else StartNotify), and writes through AcquireWrite's
  // socket where offered (else WriteValue later). The MTU is known after it.
  Task<Result<void>> subscribe(const Characteristic& characteristic) override {
    auto self = shared_from_this();
    // subscribe and the WriteValue path both need discover_services to have run on this link
    // first.
    auto found = find(characteristic);
    if (!found) co_return Error{"the characteristic was not discovered"};
    // The discovered MTU property is only a first guess. A successful AcquireNotify, then a
    // successful AcquireWrite, each overwrite it, and the last one wins. For example, a property
    // of 185 and AcquireNotify giving 247 ends at 247.
    if (found->mtu) mtu_ = *found->mtu;

    bool notifying = false;
    if (found->can_acquire_notify) {
      auto acquired_op = bus_->ask<std::uint16_t>(
          [device = path_, path = found->path, uuid = found->characteristic.uuid](Model& m, std::uint64_t id,
                                                                                 Reply<std::uint16_t> reply) {
            // The reader runs on the D-Bus thread during the Model's call, so it can use m
            // directly. It hands the socket to the Model to watch and sends back only the MTU.
            m.call<std::uint16_t>(
                id, path, bluez::kGattCharacteristicIface, "AcquireNotify", options,
                [&m, device, uuid](sdbus::MethodReply& r) -> Result<std::uint16_t> {
                  auto a = read_acquired(r);
                  if (!a.ok()) return Error{a.error()};
                  const std::uint16_t mtu = a.value().mtu;
                  m.watch_notifications(device, uuid, std::move(a.value().fd));
                  return mtu;
                },
                std::move(reply));
          });
      auto acquired = co_await std::move(acquired_op);
      if (acquired.ok()) {
        mtu_ = acquired.value();
        notifying = true;
      } else {
        // A refused AcquireNotify is not fatal: StartNotify below is tried instead.
        logger(kRadioLog)->debug("BlueZ: AcquireNotify on {} refused ({}); using StartNotify", found->path,
                                 acquired.error());
      }
    }
    if (!notifying) {
      auto started_op = bus_->call(found->path, bluez::kGattCharacteristicIface, "StartNotify");
      auto started = co_await std::move(started_op);
      // A failed StartNotify fails the whole subscribe. A failed or refused AcquireWrite further
      // down does not, and writes then go through WriteValue.
      if (!started.ok()) co_return started;
    }

    if (found->can_acquire_write) {
      auto acquired_op = bus_->ask<Acquired>(
          [path = found->path](Model& m, std::uint64_t id, Reply<Acquired> reply) {
            m.call<Acquired>(id, path, bluez::kGattCharacteristicIface, "AcquireWrite", options, read_acquired,
                             std::move(reply));
          });
      auto acquired = co_await std::move(acquired_op);
      if (acquired.ok()) {
        // A packet socket of the local family; sends on it raise no SIGPIPE when BlueZ hangs up.
        auto ex = co_await asio::this_coro::executor;
        auto socket = std::make_shared<WriteSocket>(ex);
        boost::system::error_code ec;
        // The descriptor is released from the UnixFd only after a successful assign. Exactly one
        // of the two owners then closes it; on failure the UnixFd still does.
        socket->assign(asio::generic::seq_packet_protocol(AF_UNIX, 0), acquired.value().fd.get(), ec);
        if (!ec) {
          acquired.value().fd.release();
          mtu_ = acquired.value().mtu;
          std::lock_guard lock(mu_);
          // Stored under mu_ because write_without_response and disconnect read and swap writer_
          // under the same lock.
          writer_ = std::move(socket);
        }
      } else {
        logger(kRadioLog)->debug("BlueZ: AcquireWrite on {} refused ({}); using WriteValue", found->path,
                                 acquired.error());
      }
    }
    co_return Result<void>{};
  }

  Task<Result<void>> write_without_response(const Characteristic& characteristic, Bytes value) override {
    auto self = shared_from_this();
    std::shared_ptr<WriteSocket> socket;
    {
      std::lock_guard lock(mu_);
      // The local copy keeps the socket alive for this send even if disconnect swaps writer_ out
      // meanwhile.
      socket = writer_;
    }
    if (socket) {
      // One send on a packet socket is one value: whole or not at all.
      boost::system::error_code ec;
      const std::size_t n =
          co_await socket->async_send(asio::buffer(value), 0, asio::redirect_error(asio::use_awaitable, ec));
      // An aborted send, whether cancelled or cut off by a close, is thrown rather than returned.
      // It leaves this coroutine as an exception, not as an Error.
      if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
      if (ec) co_return Error{"the write socket failed: " + ec.message()};
      // A short count is an error, since a packet socket either takes a value whole or takes none
      // of it.
      if (n != value.size()) co_return Error{"the write socket took part of a value"};
      co_return Result<void>{};
    }
    auto found = find(characteristic);
    if (!found) co_return Error{"the characteristic was not discovered"};
    // Without a write socket, each value becomes its own WriteValue call with type "command" in
    // the options.
    auto op = bus_->call(found->path, bluez::kGattCharacteristicIface, "WriteValue",
                         [value = std::move(value)](sdbus::MethodCall& call) {
                           call << std::vector<std::uint8_t>(value.begin(), value.end())
                                << std::map<std::string, sdbus::Variant>{
                                       {"type", sdbus::Variant(std::string("command"))}};
                         });
    co_return co_await std::move(op);
  }

  Task<Result<std::int16_t>> read_rssi() override {
    auto self = shared_from_this();
    auto op = bus_->ask<std::int16_t>([path = path_](Model& m, std::uint64_t, Reply<std::int16_t> reply) {
      const auto* d = m.device(path);
      // The model may not know a signal strength, for instance for a device it no longer lists.
      // That is reported as an error, not as a made-up value.
      if (d == nullptr || !d->rssi) {
        reply.send(Error{"no signal strength known"});
        return;
      }
      reply.send(*d->rssi);
    });
    co_return co_await std::move(op);
  }

  // This is the ATT default until subscribe learns better, and it is reset to the default by each
  // connect.
  std::uint16_t mtu() const override { return mtu_.load(); }

  Task<Result<void>> disconnect() override {
    auto self = shared_from_this();
    std::shared_ptr<WriteSocket> socket;
    {
      std::lock_guard lock(mu_);
      // The socket is taken out under the lock and closed. A send still awaiting on it then ends
      // as aborted, and later writes fall back to WriteValue.
      socket.swap(writer_);
    }
    if (socket) {
      boost::system::error_code ignored;
      socket->close(ignored);
    }
    // Posted without waiting, and queued ahead of the Disconnect call below on the same D-Bus
    // thread.
    bus_->with([path = path_](Model& m) { m.release_notifications(path); });
    auto r_op = bus_->call(path_, bluez::kDeviceIface, "Disconnect");
    auto r = co_await std::move(r_op);
    (void)r;  // a device that is not connected is as good
    co_return Result<void>{};
  }

 private:
  // AcquireNotify and AcquireWrite take an options dictionary; this sends an empty one.
  static void options(sdbus::MethodCall& call) { call << std::map<std::string, sdbus::Variant>{}; }

  // Returns a copy, so nothing from found_ is used outside the lock.
  std::optional<bluez::FoundCharacteristic> find(const Characteristic& c) const {
    std::lock_guard lock(mu_);
    for (const auto& f : found_)
      if (f.characteristic == c) return f;
    return std::nullopt;
  }

  std::shared_ptr<BluezBus> bus_;
  std::string path_;
  BleAddress address_;
  std::atomic<std::uint16_t> mtu_{kDefaultAttMtu};
  mutable std::mutex mu_;
  std::vector<bluez::FoundCharacteristic> found_;
  std::shared_ptr<WriteSocket> writer_;
};

class BluezAdapter final : public BleAdapter, public std::enable_shared_from_this<BluezAdapter> {
 public:
  BluezAdapter(std::shared_ptr<BluezBus> bus, std::string path) : bus_(std::move(bus)), path_(std::move(path)) {}

  Task<Result<AdapterState>> state() override {
    auto self = shared_from_this();
    auto op = bus_->ask<AdapterState>([path = path_](Model& m, std::uint64_t id, Reply<AdapterState> reply) {
      // Reads Powered through the Properties interface. A value that is not a bool gives Unknown
      // rather than an error.
      m.call<AdapterState>(
          id, path, bluez::kPropertiesIface, "Get",
          [](sdbus::MethodCall& call) { call << std::string(bluez::kAdapterIface) << std::string("Powered"); },
          [](sdbus::MethodReply& r) -> Result<AdapterState> {
            sdbus::Variant v;
            r >> v;
            if (!v.containsValueOfType<bool>()) return AdapterState::Unknown;
            return v.get<bool>() ? AdapterState::On : AdapterState::Off;
          },
          std::move(reply));
    });
    co_return co_await std::move(op);
  }

  Task<Result<Receiver<CentralEvent>>> events() override {
    auto self = shared_from_this();
    auto op = bus_->ask<Receiver<CentralEvent>>(
        [path = path_](Model& m, std::uint64_t, Reply<Receiver<CentralEvent>> reply) {
          reply.send(m.open_events(path));
        });
    co_return co_await std::move(op);
  }

  Task<Result<void>> start_scan(ScanFilter filter) override {
    auto self = shared_from_this();
    // One service UUID, LE transport only. DuplicateData true asks BlueZ to report repeated
    // advertisements too.
    auto filtered_op = bus_->call(path_, bluez::kAdapterIface, "SetDiscoveryFilter",
                                  [uuid = filter.service.text()](sdbus::MethodCall& call) {
                                    call << std::map<std::string, sdbus::Variant>{
                                        {"UUIDs", sdbus::Variant(std::vector<std::string>{uuid})},
                                        {"Transport", sdbus::Variant(std::string("le"))},
                                        {"DuplicateData", sdbus::Variant(true)},
                                    };
                                  });
    auto filtered = co_await std::move(filtered_op);
    // A refused filter returns before StartDiscovery, so discovery never starts with an unfiltered
    // or stale filter.
    if (!filtered.ok()) co_return filtered;
    auto started_op = bus_->call(path_, bluez::kAdapterIface, "StartDiscovery");
    auto started = co_await std::move(started_op);
    // Our discovery already running (an earlier start nobody stopped) is scanning as asked.
    co_return unless_already(std::move(started), kInProgress);
  }

  Task<Result<void>> stop_scan() override {
    auto self = shared_from_this();
    // No "already" case is tolerated here: any StopDiscovery error goes back to the caller as it
    // came.
    auto op = bus_->call(path_, bluez::kAdapterIface, "StopDiscovery");
    co_return co_await std::move(op);
  }

  Task<Result<std::shared_ptr<BlePeripheral>>> peripheral(BleAddress address) override {
    auto self = shared_from_this();
    auto path_op = bus_->ask<std::string>(
        [adapter = path_, address](Model& m, std::uint64_t, Reply<std::string> reply) {
          // Looks the device up by adapter and address in the model. A device BlueZ has not listed
          // gives "unknown device".
          auto p = m.device_path(adapter, address);
          if (p)
            reply.send(*p);
          else
            reply.send(Error{"unknown device"});
        });
    auto path = co_await std::move(path_op);
    if (!path.ok()) co_return Error{path.error()};
    // A new device object is made on each call. Two calls for one address give separate objects,
    // each with its own discovered characteristics and write socket.
    co_return std::shared_ptr<BlePeripheral>(std::make_shared<BluezDevice>(bus_, std::move(path).value(), address));
  }

 private:
  std::shared_ptr<BluezBus> bus_;
  std::string path_;
};

class BluezManager final : public BleManager {
 public:
  explicit BluezManager(BluezOptions options) : options_(std::move(options)) {}

  Task<Result<std::vector<std::shared_ptr<BleAdapter>>>> adapters() override {
    auto bus = current_bus();
    if (!bus.ok()) co_return Error{bus.error()};
    auto paths_op = bus.value()->ask<std::vector<std::string>>(
        [](Model& m, std::uint64_t id, Reply<std::vector<std::string>> reply) {
          // Reads the object tree again first, so adapters added or removed since the last listing
          // are seen.
          m.refresh<std::vector<std::string>>(
              id, [](Model& m) -> Result<std::vector<std::string>> { return m.adapter_paths(); }, std::move(reply));
        });
    auto paths = co_await std::move(paths_op);
    if (!paths.ok()) co_return Error{paths.error()};
    std::vector<std::shared_ptr<BleAdapter>> out;
    // Every adapter from this listing shares the same BluezBus and so the same D-Bus thread.
    for (auto& path : paths.value()) out.push_back(std::make_shared<BluezAdapter>(bus.value(), std::move(path)));
    co_return out;
  }

 private:
  // The bus connection, made again when the bus closed the last one.
  Result<std::shared_ptr<BluezBus>> current_bus() {
    // Under mu_, calls running at the same time open at most one new bus. Adapters and devices
    // made earlier keep their pointer to the old bus; only later listings get the new one.
    std::lock_guard lock(mu_);
    if (!bus_ || !bus_->connected()) {
      auto opened = BluezBus::open(options_.bus_address);
      if (!opened.ok()) return Error{opened.error()};
      bus_ = std::move(opened).value();
    }
    return bus_;
  }

  BluezOptions options_;
  std::mutex mu_;
  std::shared_ptr<BluezBus> bus_;
};

}  // namespace

// Nothing touches the bus here; the first adapters() call opens it.
std::shared_ptr<BleManager> open_bluez_manager(BluezOptions options) {
  return std::make_shared<BluezManager>(std::move(options));
}

Result<bool> bluez_on_bus(const BluezOptions& options) {
  try {
    // Uses its own short-lived connection, not a BusThread. The connection and proxy are dropped
    // on return.
    auto connection = options.bus_address.empty() ? sdbus::createSystemBusConnection()
                                                  : sdbus::createSessionBusConnectionWithAddress(options.bus_address);
    auto daemon = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    bool owned = false;
    // The one-second timeout is what bounds how long this call can block.
    daemon->callMethod("NameHasOwner")
        .onInterface("org.freedesktop.DBus")
        .withTimeout(std::chrono::seconds(1))
        .withArguments(std::string(kBluezService))
        .storeResultsTo(owned);
    return owned;
  } catch (const sdbus::Error& e) {
    // sdbus reports a failed connection or call by throwing; the exception's text becomes the
    // returned error.
    return Error{bluez::error_text(e)};
  }
}

}  // namespace sorvane

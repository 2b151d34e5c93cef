#pragma once
// What the back end knows of BlueZ, kept on the D-Bus thread alone: a mirror
// of org.bluez's object tree (adapters, devices, GATT services and
// characteristics), the open event and notification streams, the acquired
// notification sockets and the method calls in flight. The Asio side reaches
// it only through BusThread jobs (BluezBus::with) and hears back through
// channels.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "sorvane/ble/ble_central.h"
#include "sorvane/bluez/bus_thread.h"
#include "sorvane/core/channel.h"

namespace sorvane::bluez {

inline constexpr const char* kObjectManagerIface = "org.freedesktop.DBus.ObjectManager";
inline constexpr const char* kPropertiesIface = "org.freedesktop.DBus.Properties";
inline constexpr const char* kAdapterIface = "org.bluez.Adapter1";
inline constexpr const char* kDeviceIface = "org.bluez.Device1";
inline constexpr const char* kGattServiceIface = "org.bluez.GattService1";
inline constexpr const char* kGattCharacteristicIface = "org.bluez.GattCharacteristic1";

using Props = std::map<std::string, sdbus::Variant>;
using ManagedObjects = std::map<sdbus::ObjectPath, std::map<std::string, Props>>;

struct AdapterRec {
  bool powered = false;
};

struct DeviceRec {
  std::string adapter;  // the adapter's object path
  std::optional<BleAddress> address;
  std::optional<std::int16_t> rssi;
  std::vector<Uuid> uuids;
  std::map<Uuid, Bytes> service_data;
  bool connected = false;
  bool services_resolved = false;
};

struct ServiceRec {
  std::optional<Uuid> uuid;
};

struct CharacteristicRec {
  std::optional<Uuid> uuid;
  std::string service;  // the service's object path
  bool can_acquire_write = false;   // WriteAcquired is present
  bool can_acquire_notify = false;  // NotifyAcquired is present
  std::optional<std::uint16_t> mtu;
};

// A characteristic as discovery found it.
struct FoundCharacteristic {
  Characteristic characteristic;
  std::string path;
  bool can_acquire_write = false;
  bool can_acquire_notify = false;
  std::optional<std::uint16_t> mtu;
};

struct Discovery {
  std::vector<FoundCharacteristic> characteristics;  // empty until ServicesResolved
};

// Sends the result of one call in flight to its awaiting coroutine. Dropped
// unsent (the call cancelled, the connection gone), the coroutine sees the
// stream end.
template <class T>
using Reply = Sender<Result<T>>;

// The text of a D-Bus error for logs and Results: "<name>: <message>".
std::string error_text(const sdbus::Error& e);

class Model final : public BusState {
 public:
  Model(BusThread& thread, sdbus::IConnection& connection);
  ~Model() override;

  void connection_lost() override;

  // ---- calls to org.bluez ----
  // Calls `method` on `path`; `write` appends the arguments, `read` turns the
  // reply into the result. The call can be cancelled by its id.
  template <class T>
  void call(std::uint64_t id, const std::string& path, const char* interface, const char* method,
            std::function<void(sdbus::MethodCall&)> write, std::function<Result<T>(sdbus::MethodReply&)> read,
            Reply<T> reply);
  void cancel(std::uint64_t id);

  // Fetches the whole object tree again, lets the mirror take it, then answers
  // what `then` makes of the mirror.
  template <class T>
  void refresh(std::uint64_t id, std::function<Result<T>(Model&)> then, Reply<T> reply) {
    call<T>(
        id, "/", kObjectManagerIface, "GetManagedObjects", nullptr,
        [this, then = std::move(then)](sdbus::MethodReply& r) -> Result<T> {
          ManagedObjects tree;
          r >> tree;
          take_tree(tree);
          return then(*this);
        },
        std::move(reply));
  }

  // ---- the mirror ----
  std::vector<std::string> adapter_paths() const;
  bool has_adapter(const std::string& path) const { return adapters_.contains(path); }
  const DeviceRec* device(const std::string& path) const;
  // The path of the device with this address under the adapter, if known.
  std::optional<std::string> device_path(const std::string& adapter, const BleAddress& address) const;
  // What discovery sees of a device now.
  Discovery discovery(const std::string& device) const;

  // ---- streams ----
  Result<Receiver<CentralEvent>> open_events(const std::string& adapter);
  Result<Receiver<ValueNotification>> open_notifications(const std::string& device);
  // Reads the socket of an acquired notification of a device's characteristic.
  void watch_notifications(const std::string& device, const Uuid& characteristic, sdbus::UnixFd fd);
  // Closes the device's notification sockets.
  void release_notifications(const std::string& device);

 private:
  struct Watched {
    std::string device;
    Uuid characteristic;
    sdbus::UnixFd fd;
  };

  sdbus::IProxy& proxy(const std::string& path);
  void on_interfaces_added(sdbus::Message& m);
  void on_interfaces_removed(sdbus::Message& m);
  void on_properties_changed(sdbus::Message& m);
  void on_name_owner_changed(sdbus::Message& m);

  void take_tree(const ManagedObjects& tree);
  void add_interfaces(const std::string& path, const std::map<std::string, Props>& interfaces, bool report);
  void device_changed(const std::string& path, const DeviceRec& before, const Props& changed,
                      const std::vector<std::string>& invalidated);
  void emit(const std::string& adapter, const CentralEvent& event);
  void notify(const std::string& device, const Uuid& characteristic, const Bytes& value);
  void end_adapter(const std::string& adapter);
  void end_device(const std::string& device);
  void forget_everything();
  void read_socket(int fd);

  BusThread& thread_;
  sdbus::IConnection& connection_;
  std::vector<sdbus::Slot> matches_;
  std::map<std::string, std::unique_ptr<sdbus::IProxy>> proxies_;
  std::map<std::uint64_t, sdbus::PendingAsyncCall> calls_;

  std::map<std::string, AdapterRec> adapters_;
  std::map<std::string, DeviceRec> devices_;
  std::map<std::string, ServiceRec> services_;
  std::map<std::string, CharacteristicRec> characteristics_;

  std::map<std::string, std::vector<Sender<CentralEvent>>> event_streams_;
  std::map<std::string, std::vector<Sender<ValueNotification>>> notification_streams_;
  std::map<int, Watched> sockets_;
};

template <class T>
void Model::call(std::uint64_t id, const std::string& path, const char* interface, const char* method,
                 std::function<void(sdbus::MethodCall&)> write, std::function<Result<T>(sdbus::MethodReply&)> read,
                 Reply<T> reply) {
  try {
    auto& p = proxy(path);
    auto message = p.createMethodCall(interface, method);
    if (write) write(message);
    auto shared = std::make_shared<Reply<T>>(std::move(reply));
    calls_[id] = p.callMethod(message, [this, id, method, shared, read = std::move(read)](sdbus::MethodReply& r,
                                                                                    const sdbus::Error* e) {
      calls_.erase(id);
      if (e != nullptr) {
        shared->send(Error{error_text(*e)});
        return;
      }
      try {
        shared->send(read ? read(r) : Result<T>());
      } catch (const sdbus::Error& bad) {
        shared->send(Error{"BlueZ answered " + std::string(method) + " strangely: " + error_text(bad)});
      }
    });
  } catch (const sdbus::Error& e) {
    reply.send(Error{error_text(e)});
  }
}

}  // namespace sorvane::bluez

/*
 * Keeps a mirror of BlueZ's object tree up to date and turns its changes into events for
 * listeners. The constructor subscribes to object-added/removed, property-change and bus-owner
 * signals, and their handlers update the adapter, device, service and characteristic maps. They
 * also send CentralEvents to per-adapter event streams and values to per-device notification
 * streams. take_tree swaps in a full GetManagedObjects snapshot and reports what changed unseen.
 * Acquired notification sockets are handed to BusThread as watches and drained by read_socket. A
 * stream ends when its receiver stops taking values, its device disconnects or goes, its adapter
 * goes, or BlueZ leaves the bus.
 */
#include "bluez_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sorvane/bluez/bluez.h"
#include "sorvane/core/log.h"

namespace sorvane::bluez {

namespace {

// Notifications read from one acquired socket before the thread looks elsewhere.
constexpr int kReadsPerTurn = 64;
// Larger than any frame (512) and any ATT value BlueZ hands over.
constexpr std::size_t kSocketBuffer = 1024;

// Yields nullopt when the key is absent or holds another D-Bus type, so an RSSI sent as int32
// reads as missing instead of throwing.
template <class T>
std::optional<T> prop(const Props& props, const char* name) {
  auto it = props.find(name);
  if (it == props.end()) return std::nullopt;
  try {
    if (!it->second.containsValueOfType<T>()) return std::nullopt;
    return it->second.get<T>();
  } catch (const sdbus::Error&) {
    return std::nullopt;
  }
}

// Texts that parse_uuid rejects are dropped; the rest keep their order.
std::vector<Uuid> uuids_of(const std::vector<std::string>& texts) {
  std::vector<Uuid> out;
  for (const auto& t : texts)
    if (auto u = parse_uuid(t)) out.push_back(*u);
  return out;
}

// An entry whose key is not a UUID, or whose value is not a byte array, is skipped without
// affecting the other entries.
std::map<Uuid, Bytes> service_data_of(const std::map<std::string, sdbus::Variant>& raw) {
  std::map<Uuid, Bytes> out;
  for (const auto& [key, value] : raw) {
    auto u = parse_uuid(key);
    if (!u) continue;
    try {
      if (!value.containsValueOfType<std::vector<std::uint8_t>>()) continue;
      auto bytes = value.get<std::vector<std::uint8_t>>();
      out[*u] = Bytes(bytes.begin(), bytes.end());
    } catch (const sdbus::Error&) {
    }
  }
  return out;
}

bool contains(const std::vector<std::string>& names, const char* name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Strict descendant test: "/a/b/c" is under "/a/b", but "/a/b" itself and "/a/bc" are not, because
// a '/' and at least one more character must follow the prefix.
bool under(const std::string& path, const std::string& parent) {
  return path.size() > parent.size() + 1 && path.compare(0, parent.size(), parent) == 0 && path[parent.size()] == '/';
}

// "/org/bluez/hci0/dev_X" gives "/org/bluez/hci0"; "/hci0" (slash at 0) and a path without any
// slash give "/".
std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Applies the Device1 properties present in `p` to the record.
void apply_device(DeviceRec& rec, const Props& p) {
  // Absent keys leave earlier values alone, so a change carrying only RSSI keeps connected and
  // address as they were.
  if (auto v = prop<sdbus::ObjectPath>(p, "Adapter")) rec.adapter = *v;
  if (auto v = prop<std::string>(p, "Address")) rec.address = parse_address(*v);
  if (auto v = prop<std::int16_t>(p, "RSSI")) rec.rssi = *v;
  if (auto v = prop<std::vector<std::string>>(p, "UUIDs")) rec.uuids = uuids_of(*v);
  if (auto v = prop<std::map<std::string, sdbus::Variant>>(p, "ServiceData")) rec.service_data = service_data_of(*v);
  if (auto v = prop<bool>(p, "Connected")) rec.connected = *v;
  if (auto v = prop<bool>(p, "ServicesResolved")) rec.services_resolved = *v;
}

CharacteristicRec characteristic_of(const Props& p) {
  CharacteristicRec rec;
  if (auto v = prop<std::string>(p, "UUID")) rec.uuid = parse_uuid(*v);
  if (auto v = prop<sdbus::ObjectPath>(p, "Service")) rec.service = *v;
  // Both flags depend only on the property being present, not on its value.
  rec.can_acquire_write = p.contains("WriteAcquired");
  rec.can_acquire_notify = p.contains("NotifyAcquired");
  if (auto v = prop<std::uint16_t>(p, "MTU")) rec.mtu = *v;
  return rec;
}

// Drops each sender whose send fails, so streams whose receivers are gone are pruned on the next
// value.
template <class T>
void send_all(std::vector<Sender<T>>& senders, const T& value) {
  std::erase_if(senders, [&](const Sender<T>& s) { return !s.send(value); });
}

}  // namespace

std::string error_text(const sdbus::Error& e) {
  // With an empty message only the error name is returned, without the ": " separator.
  if (e.getMessage().empty()) return e.getName();
  return e.getName() + ": " + e.getMessage();
}

// The slots in matches_ keep the three subscriptions alive for as long as the Model; the
// NameOwnerChanged match is narrowed by arg0 to the BlueZ name.
Model::Model(BusThread& thread, sdbus::IConnection& connection) : thread_(thread), connection_(connection) {
  const std::string from = std::string("type='signal',sender='") + kBluezService + "'";
  matches_.push_back(connection_.addMatch(from + ",interface='" + kObjectManagerIface + "'", [this](sdbus::Message& m) {
    if (m.getMemberName() == "InterfacesAdded") on_interfaces_added(m);
    if (m.getMemberName() == "InterfacesRemoved") on_interfaces_removed(m);
  }));
  matches_.push_back(connection_.addMatch(
      from + ",interface='" + kPropertiesIface + "',member='PropertiesChanged'",
      [this](sdbus::Message& m) { on_properties_changed(m); }));
  matches_.push_back(connection_.addMatch(
      std::string("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                  "member='NameOwnerChanged',arg0='") +
          kBluezService + "'",
      [this](sdbus::Message& m) { on_name_owner_changed(m); }));
}

Model::~Model() {
  // Sockets are unwatched before sockets_ is cleared so the poll loop never holds a descriptor
  // whose UnixFd has already closed it.
  for (auto& [fd, w] : sockets_) thread_.unwatch(fd);
  sockets_.clear();
  // Calls in flight go with their proxies: their awaiting coroutines see the stream end.
  calls_.clear();
  proxies_.clear();
  // Signal matches go last, after the state their handlers touch has been emptied.
  matches_.clear();
}

void Model::connection_lost() { forget_everything(); }

sdbus::IProxy& Model::proxy(const std::string& path) {
  // One proxy per object path, created on first use and reused by later calls.
  auto& slot = proxies_[path];
  if (!slot) slot = sdbus::createProxy(connection_, kBluezService, path);
  return *slot;
}

// An id that is unknown or already answered is ignored, since a finished call removes its own
// entry from calls_.
void Model::cancel(std::uint64_t id) {
  auto it = calls_.find(id);
  if (it == calls_.end()) return;
  auto pending = it->second;
  calls_.erase(it);
  pending.cancel();
}

// ---- the mirror ----

std::vector<std::string> Model::adapter_paths() const {
  std::vector<std::string> out;
  for (const auto& [path, rec] : adapters_) out.push_back(path);
  return out;
}

const DeviceRec* Model::device(const std::string& path) const {
  auto it = devices_.find(path);
  // The pointer stays valid only until devices_ next changes.
  return it == devices_.end() ? nullptr : &it->second;
}

std::optional<std::string> Model::device_path(const std::string& adapter, const BleAddress& address) const {
  // Linear scan; the first matching path in map order wins.
  for (const auto& [path, rec] : devices_)
    if (rec.adapter == adapter && rec.address == address) return path;
  return std::nullopt;
}

Discovery Model::discovery(const std::string& device) const {
  Discovery out;
  auto d = devices_.find(device);
  // A device that is unknown or whose ServicesResolved is not yet true gives an empty result.
  if (d == devices_.end() || !d->second.services_resolved) return out;
  for (const auto& [path, rec] : characteristics_) {
    // Only characteristics below the device with a parsed UUID are reported.
    if (!under(path, device) || !rec.uuid) continue;
    FoundCharacteristic f;
    f.path = path;
    f.characteristic.uuid = *rec.uuid;
    // The Service property picks the service; without it, the characteristic's parent path is
    // used. An unknown service, or one without a UUID, leaves characteristic.service at its
    // default.
    if (auto s = services_.find(rec.service.empty() ? parent_of(path) : rec.service);
        s != services_.end() && s->second.uuid)
      f.characteristic.service = *s->second.uuid;
    f.can_acquire_write = rec.can_acquire_write;
    f.can_acquire_notify = rec.can_acquire_notify;
    f.mtu = rec.mtu;
    out.characteristics.push_back(std::move(f));
  }
  return out;
}

// Rebuilds the mirror from a snapshot with report=false, so known devices raise no
// DeviceDiscovered, then compares with the old adapters and devices.
void Model::take_tree(const ManagedObjects& tree) {
  auto old_adapters = std::move(adapters_);
  auto old_devices = std::move(devices_);
  // The moved-from maps are cleared because their contents after a move are unspecified.
  adapters_.clear();
  devices_.clear();
  services_.clear();
  characteristics_.clear();
  for (const auto& [path, interfaces] : tree) add_interfaces(path, interfaces, false);

  // What changed unseen (signals lost on the way) still ends streams and reaches the listeners.
  for (const auto& [path, old] : old_adapters) {
    auto now = adapters_.find(path);
    if (now == adapters_.end()) {
      end_adapter(path);
    } else if (now->second.powered != old.powered) {
      // Emitted only when the powered flag differs between the old mirror and the snapshot.
      emit(path, StateUpdate{now->second.powered ? AdapterState::On : AdapterState::Off});
    }
  }
  // Paths are collected first because end_device erases from notification_streams_, which would
  // invalidate the loop's iterator.
  std::vector<std::string> ended;
  for (const auto& [path, senders] : notification_streams_) {
    auto now = devices_.find(path);
    if (now == devices_.end() || !now->second.connected) ended.push_back(path);
  }
  for (const auto& path : ended) {
    end_device(path);
    auto old = old_devices.find(path);
    // DeviceDisconnected goes to the old record's adapter and only if it had been connected with a
    // known address; a vanished adapter's streams are already gone, so that emit reaches no one.
    if (old != old_devices.end() && old->second.connected && old->second.address)
      emit(old->second.adapter, DeviceDisconnected{*old->second.address});
  }
}

void Model::add_interfaces(const std::string& path, const std::map<std::string, Props>& interfaces, bool report) {
  for (const auto& [name, props] : interfaces) {
    if (name == kAdapterIface) {
      // A missing Powered property counts as off.
      adapters_[path].powered = prop<bool>(props, "Powered").value_or(false);
    } else if (name == kDeviceIface) {
      // Checked before the record is stored, so a repeat InterfacesAdded for a known path updates
      // the record without reporting it as new.
      const bool known = devices_.contains(path);
      DeviceRec rec;
      // The parent path is only a fallback; an Adapter property in props overrides it.
      rec.adapter = parent_of(path);
      apply_device(rec, props);
      devices_[path] = rec;
      // Discovery events need an address, so a device without one is mirrored silently.
      if (report && !known && rec.address) {
        emit(rec.adapter, DeviceDiscovered{*rec.address});
        if (!rec.service_data.empty()) emit(rec.adapter, ServiceDataAdvertisement{*rec.address, rec.service_data});
        if (!rec.uuids.empty()) emit(rec.adapter, ServicesAdvertisement{*rec.address, rec.uuids});
      }
    } else if (name == kGattServiceIface) {
      ServiceRec rec;
      if (auto v = prop<std::string>(props, "UUID")) rec.uuid = parse_uuid(*v);
      services_[path] = rec;
    } else if (name == kGattCharacteristicIface) {
      characteristics_[path] = characteristic_of(props);
    }
  }
}

// ---- signals ----

void Model::on_interfaces_added(sdbus::Message& m) {
  sdbus::ObjectPath path;
  std::map<std::string, Props> interfaces;
  try {
    m >> path >> interfaces;
  } catch (const sdbus::Error&) {
    return;
  }
  // A malformed signal is dropped above without touching the mirror.
  add_interfaces(path, interfaces, true);
}

void Model::on_interfaces_removed(sdbus::Message& m) {
  sdbus::ObjectPath path;
  std::vector<std::string> interfaces;
  try {
    m >> path >> interfaces;
  } catch (const sdbus::Error&) {
    return;
  }
  // Ends the notification streams of every device under the removed parent, then drops the
  // services and characteristics under it.
  auto erase_under = [&](const std::string& parent) {
    std::vector<std::string> devices;
    for (const auto& [p, rec] : devices_)
      if (under(p, parent)) devices.push_back(p);
    for (const auto& p : devices) {
      end_device(p);
      devices_.erase(p);
    }
    std::erase_if(services_, [&](const auto& e) { return under(e.first, parent); });
    std::erase_if(characteristics_, [&](const auto& e) { return under(e.first, parent); });
  };
  // Removing an adapter ends its devices' notification streams without a DeviceDisconnected, then
  // drops the adapter's event streams.
  if (contains(interfaces, kAdapterIface)) {
    adapters_.erase(path);
    erase_under(path);
    end_adapter(path);
  }
  if (contains(interfaces, kDeviceIface)) {
    auto it = devices_.find(path);
    if (it != devices_.end()) {
      // Copied because the entry is erased before the record is used for the disconnect event.
      DeviceRec gone = it->second;
      devices_.erase(it);
      end_device(path);
      // Streams end before DeviceDisconnected is emitted, the same order device_changed uses.
      if (gone.connected && gone.address) emit(gone.adapter, DeviceDisconnected{*gone.address});
    }
    erase_under(path);
  }
  // Removing only the service or characteristic interface drops just that path's record; children
  // stay.
  if (contains(interfaces, kGattServiceIface)) services_.erase(path);
  if (contains(interfaces, kGattCharacteristicIface)) characteristics_.erase(path);
}

void Model::on_properties_changed(sdbus::Message& m) {
  std::string interface;
  Props changed;
  std::vector<std::string> invalidated;
  try {
    m >> interface >> changed >> invalidated;
  } catch (const sdbus::Error&) {
    return;
  }
  // The object path comes from the message header, not the body; changes for objects not in the
  // mirror are ignored.
  const std::string path = m.getPath();
  if (interface == kAdapterIface) {
    auto it = adapters_.find(path);
    if (it == adapters_.end()) return;
    // StateUpdate is emitted only when Powered actually changes, not whenever it is repeated.
    if (auto powered = prop<bool>(changed, "Powered"); powered && *powered != it->second.powered) {
      it->second.powered = *powered;
      emit(path, StateUpdate{*powered ? AdapterState::On : AdapterState::Off});
    }
  } else if (interface == kDeviceIface) {
    auto it = devices_.find(path);
    if (it == devices_.end()) return;
    const DeviceRec before = it->second;
    apply_device(it->second, changed);
    // An invalidated RSSI means no current value, so it is cleared rather than kept stale.
    if (contains(invalidated, "RSSI")) it->second.rssi.reset();
    device_changed(path, before, changed, invalidated);
  } else if (interface == kGattCharacteristicIface) {
    auto it = characteristics_.find(path);
    if (it == characteristics_.end()) return;
    if (auto mtu = prop<std::uint16_t>(changed, "MTU")) it->second.mtu = *mtu;
    // A changed Value becomes a notification for the device whose path contains the
    // characteristic; the first such device is used.
    auto value = prop<std::vector<std::uint8_t>>(changed, "Value");
    if (!value || !it->second.uuid) return;
    for (const auto& [device, rec] : devices_) {
      if (under(path, device)) {
        notify(device, *it->second.uuid, Bytes(value->begin(), value->end()));
        break;
      }
    }
  }
}

void Model::device_changed(const std::string& path, const DeviceRec& before, const Props& changed,
                           const std::vector<std::string>& invalidated) {
  // Uses the record already updated by apply_device; before holds the earlier state so connection
  // edges can be detected.
  const DeviceRec& now = devices_.at(path);
  if (before.connected && !now.connected) {
    // The streams end first, as a lost connection ends them before anyone hears of it.
    end_device(path);
    if (now.address) emit(now.adapter, DeviceDisconnected{*now.address});
  } else if (!before.connected && now.connected && now.address) {
    emit(now.adapter, DeviceConnected{*now.address});
  }
  if (!now.address) return;
  // DeviceUpdated fires for signal strength or advertisement changes; a change with only
  // Connected=false emits DeviceDisconnected but no DeviceUpdated.
  const bool heard = changed.contains("RSSI") || changed.contains("ServiceData") || changed.contains("UUIDs") ||
                     contains(invalidated, "RSSI");
  if (!heard) return;
  emit(now.adapter, DeviceUpdated{*now.address});
  if (changed.contains("ServiceData")) emit(now.adapter, ServiceDataAdvertisement{*now.address, now.service_data});
  if (changed.contains("UUIDs")) emit(now.adapter, ServicesAdvertisement{*now.address, now.uuids});
}

void Model::on_name_owner_changed(sdbus::Message& m) {
  std::string name, old_owner, new_owner;
  try {
    m >> name >> old_owner >> new_owner;
  } catch (const sdbus::Error&) {
    return;
  }
  if (name != kBluezService) return;
  // A non-empty old owner means BlueZ left or was replaced, so the whole mirror is dropped; a new
  // owner alone changes nothing here.
  if (!old_owner.empty()) {
    logger(kRadioLog)->info("BlueZ left the bus");
    forget_everything();
  }
  if (!new_owner.empty()) logger(kRadioLog)->info("BlueZ is on the bus");
}

// ---- streams ----

void Model::emit(const std::string& adapter, const CentralEvent& event) {
  // Events for adapters with no open streams are dropped; a list emptied by failed sends is
  // removed.
  auto it = event_streams_.find(adapter);
  if (it == event_streams_.end()) return;
  send_all(it->second, event);
  if (it->second.empty()) event_streams_.erase(it);
}

void Model::notify(const std::string& device, const Uuid& characteristic, const Bytes& value) {
  auto it = notification_streams_.find(device);
  if (it == notification_streams_.end()) return;
  send_all(it->second, ValueNotification{characteristic, value});
  if (it->second.empty()) notification_streams_.erase(it);
}

// Dropping the senders ends every receiver of that adapter's events.
void Model::end_adapter(const std::string& adapter) { event_streams_.erase(adapter); }

// Also unwatches and closes the device's acquired notification sockets.
void Model::end_device(const std::string& device) {
  notification_streams_.erase(device);
  release_notifications(device);
}

// Calls in flight and proxies are kept; only the mirror, streams and sockets go.
void Model::forget_everything() {
  event_streams_.clear();
  notification_streams_.clear();
  for (auto& [fd, w] : sockets_) thread_.unwatch(fd);
  sockets_.clear();
  adapters_.clear();
  devices_.clear();
  services_.clear();
  characteristics_.clear();
}

Result<Receiver<CentralEvent>> Model::open_events(const std::string& adapter) {
  // Several receivers may be open for one adapter; each gets every event.
  if (!adapters_.contains(adapter)) return Error{"the adapter is gone"};
  auto [tx, rx] = make_channel<CentralEvent>();
  event_streams_[adapter].push_back(std::move(tx));
  return std::move(rx);
}

Result<Receiver<ValueNotification>> Model::open_notifications(const std::string& device) {
  auto it = devices_.find(device);
  // Only a device that is known and connected can have its notifications opened.
  if (it == devices_.end() || !it->second.connected) return Error{"not connected"};
  auto [tx, rx] = make_channel<ValueNotification>();
  notification_streams_[device].push_back(std::move(tx));
  return std::move(rx);
}

void Model::watch_notifications(const std::string& device, const Uuid& characteristic, sdbus::UnixFd fd) {
  const int raw = fd.get();
  // A negative descriptor is ignored. Non-blocking mode makes read_socket's loop end at EAGAIN
  // instead of stalling the bus thread.
  if (raw < 0) return;
  ::fcntl(raw, F_SETFL, ::fcntl(raw, F_GETFL) | O_NONBLOCK);
  // Keyed by the raw descriptor; a second watch on the same number replaces the first.
  sockets_[raw] = Watched{device, characteristic, std::move(fd)};
  thread_.watch(raw, [this, raw] { read_socket(raw); });
}

void Model::release_notifications(const std::string& device) {
  std::vector<int> gone;
  for (const auto& [fd, w] : sockets_)
    if (w.device == device) gone.push_back(fd);
  for (int fd : gone) {
    // Unwatched before the erase closes the UnixFd, so the poll loop never sees a closed
    // descriptor.
    thread_.unwatch(fd);
    sockets_.erase(fd);
  }
}

void Model::read_socket(int fd) {
  auto it = sockets_.find(fd);
  if (it == sockets_.end()) return;
  // Copied because end_device below erases the entry these fields live in.
  const std::string device = it->second.device;
  const Uuid characteristic = it->second.characteristic;
  std::uint8_t buffer[kSocketBuffer];
  // At most kReadsPerTurn reads per wakeup; data left over makes poll report the socket ready
  // again on the next turn.
  for (int i = 0; i < kReadsPerTurn; ++i) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      // Each successful read becomes one ValueNotification with exactly the bytes read.
      notify(device, characteristic, Bytes(buffer, buffer + n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // Closed or broken: BlueZ hangs the socket up when the device goes, and
    // without it no notification arrives any more.
    end_device(device);
    return;
  }
}

}  // namespace sorvane::bluez

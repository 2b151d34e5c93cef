// The advertising side of the simulated air: a node socket that answers
// advertisement queries and serves a GATT table to connected centrals.
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "sim_conn.h"
#include "sorvane/sim/sim_air.h"

namespace sorvane {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using sim::Conn;
using sim::Message;
using sim::Msg;

namespace {

// What one node gives the processes that reach its socket, whoever they are:
// at most this many connections at once, and this many unsent bytes each (a
// client that does not read its answers loses them, then its connection).
constexpr std::size_t kMaxConnections = 32;
// One MiB per connection, given to Conn::make for every accepted socket; send() refuses anything
// past it.
constexpr std::size_t kMaxBacklog = 1 << 20;

}  // namespace

// Shared state behind a SimPeripheral. The accept coroutine holds it through a shared_ptr, while
// connection callbacks hold only weak ones, so a Conn never keeps it alive.
struct SimPeripheral::Impl : std::enable_shared_from_this<SimPeripheral::Impl> {
  using Acceptor = asio::local::stream_protocol::acceptor;

  // The acceptor runs on the strand, so the pending accept and its later close() share one
  // executor. The events receiver waits here until take_events() moves it out.
  Impl(asio::any_io_executor e, SimPeripheralConfig c, fs::path p)
      : ex(e), strand(asio::make_strand(e)), config(std::move(c)), address(sim_address_of(config.name)),
        path(std::move(p)), acceptor(strand) {
    auto [tx, rx] = make_channel<PeripheralEvent>();
    events_tx = std::move(tx);
    events_rx = std::move(rx);
    advert.name = config.name;
    advert.rssi = config.rssi;
  }

  // Only a connection whose Connect was accepted becomes a session. discoveries counts its
  // Discover requests for the fault settings, and subscribed is what notify() checks.
  struct Session {
    std::shared_ptr<Conn> conn;
    int discoveries = 0;
    std::set<Uuid> subscribed;
  };

  asio::any_io_executor ex;
  asio::strand<asio::any_io_executor> strand;
  SimPeripheralConfig config;
  BleAddress address;
  fs::path path;
  Acceptor acceptor;

  // Guards every field from here down; the peripheral's public setters take it from other threads.
  mutable std::mutex mu;
  std::vector<Characteristic> gatt;
  sim::Advert advert;
  SimPeripheralFaults faults;
  std::map<CentralId, Session> sessions;
  // Every open connection, sessions and queries alike, oldest first.
  std::map<CentralId, std::shared_ptr<Conn>> conns;
  // Every accepted socket takes an id, even one turned away at once.
  CentralId next_id = 1;
  bool closed = false;
  Sender<PeripheralEvent> events_tx;
  Receiver<PeripheralEvent> events_rx;

  Task<void> accept_loop() {
    auto self = shared_from_this();
    for (;;) {
      boost::system::error_code ec;
      Conn::Socket socket(ex);
      co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        // close() makes the pending accept end with operation_aborted, which ends the loop; other
        // accept errors are retried.
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        continue;
      }
      auto conn = Conn::make(std::move(socket), kMaxBacklog);
      CentralId id;
      std::shared_ptr<Conn> shut;  // closed to stay within kMaxConnections
      {
        std::lock_guard lock(mu);
        // Once close() has run, a socket accepted at that moment is dropped unregistered and the
        // loop stops.
        if (closed) co_return;
        id = next_id++;
        // With 32 connections of which 30 are sessions, the lowest-id non-session goes and the
        // newcomer is kept; with 32 sessions, the newcomer itself is closed.
        if (conns.size() >= kMaxConnections) {
          // Scans make short queries; a connection that never became a
          // session is the one to go, the oldest first. With only sessions
          // left, the newcomer is turned away.
          auto idle = std::find_if(conns.begin(), conns.end(), [&](const auto& c) { return !sessions.contains(c.first); });
          shut = idle != conns.end() ? idle->second : conn;
          if (idle != conns.end()) conns.erase(idle);
        }
        if (shut != conn) conns.emplace(id, conn);
      }
      if (shut) {
        sim::radio_log()->debug("sim air: {} holds {} connections; closing one", config.name, kMaxConnections);
        shut->close();
        // A turned-away newcomer is closed before start(), so no callback runs and nothing was
        // recorded for its id.
        if (shut == conn) continue;
      }
      // Weak pointers keep a Conn's stored callbacks from owning the Impl or the Conn itself.
      std::weak_ptr<Impl> weak = self;
      std::weak_ptr<Conn> weak_conn = conn;
      conn->start(
          [weak, weak_conn, id](Message&& m) {
            auto s = weak.lock();
            auto c = weak_conn.lock();
            if (s && c) s->on_message(id, c, std::move(m));
          },
          [weak, id] {
            if (auto s = weak.lock()) s->on_closed(id);
          });
    }
  }

  void emit(PeripheralEvent e) { events_tx.send(std::move(e)); }

  // Runs on the connection's strand, one message at a time. Malformed bodies close the connection,
  // while protocol errors answer with an Error text and leave it open.
  void on_message(CentralId id, const std::shared_ptr<Conn>& conn, Message&& m) {
    auto error = [&](std::string_view text) { conn->send(Msg::Error, as_bytes(text)); };
    switch (m.type) {
      case Msg::AdvRequest: {
        Bytes body;
        {
          std::lock_guard lock(mu);
          body = sim::encode_advert(advert);
        }
        // send() fails when the backlog is full or the connection is closed.
        if (!conn->send(Msg::Adv, body)) conn->close();  // it asks without reading the answers
        return;
      }
      case Msg::Connect: {
        auto request = sim::decode_connect(m.body);
        if (!request) return conn->close();
        auto& [name, from, mtu] = *request;
        SimPeripheralFaults::Connect how;
        {
          std::lock_guard lock(mu);
          how = faults.connect;
          // A session is recorded only on Accept. Refuse answers with an Error, and Hang answers
          // nothing, so the central is left waiting.
          if (how == SimPeripheralFaults::Connect::Accept) sessions[id] = Session{conn, 0, {}};
        }
        if (how == SimPeripheralFaults::Connect::Refuse) return error("the connection was refused");
        if (how == SimPeripheralFaults::Connect::Hang) return;  // never answered
        // The smaller of both sides' MTUs, never below kDefaultAttMtu: a central asking 247 of a
        // node set to 185 gets 185.
        auto agreed = std::max(kDefaultAttMtu, std::min(mtu, config.mtu));
        Bytes body;
        put_u16(body, agreed);
        conn->send(Msg::ConnectOk, body);
        sim::radio_log()->debug("sim air: {} connected to {}", name, config.name);
        emit(CentralConnected{id, name, from, agreed});
        return;
      }
      case Msg::Discover: {
        Bytes body;
        {
          std::lock_guard lock(mu);
          auto it = sessions.find(id);
          if (it == sessions.end()) return error("not connected");
          // Counts this session's discoveries from 1. With characteristics_from at 2, the first
          // Discover returns an empty table and later ones the full table. With
          // characteristics_from at 0, every table is empty.
          int n = ++it->second.discoveries;
          if (faults.discovery_fails_at == n) {
            body = to_bytes("service discovery failed");
          } else {
            bool shown = faults.characteristics_from != 0 && n >= faults.characteristics_from;
            body = sim::encode_gatt(shown ? gatt : std::vector<Characteristic>{});
            conn->send(Msg::Gatt, body);
            return;
          }
        }
        conn->send(Msg::Error, body);
        return;
      }
      // A subscription needs a session, no refuse_subscribe fault and a UUID in the current table;
      // it is then recorded for notify().
      case Msg::Subscribe: {
        auto body = sim::decode_uuid_value(m.body);
        if (!body) return conn->close();
        const Uuid uuid = body->uuid;
        {
          std::lock_guard lock(mu);
          auto it = sessions.find(id);
          if (it == sessions.end()) return error("not connected");
          if (faults.refuse_subscribe) return error("the subscription was refused");
          bool known = std::any_of(gatt.begin(), gatt.end(), [&](const Characteristic& c) { return c.uuid == uuid; });
          if (!known) return error("no such characteristic");
          it->second.subscribed.insert(uuid);
        }
        conn->send(Msg::Subscribed, {});
        emit(CentralSubscribed{id, uuid});
        return;
      }
      // Writes get no reply. Those from a connection without a session are dropped, and the rest
      // go to the event receiver.
      case Msg::Write: {
        auto body = sim::decode_uuid_value(m.body);
        if (!body) return conn->close();
        {
          std::lock_guard lock(mu);
          if (!sessions.contains(id)) return;
        }
        emit(CentralWrote{id, body->uuid, std::move(body->value)});
        return;
      }
      default:
        return;  // not a central's message
    }
  }

  // Both maps lose the id. Only a former session produces CentralGone, so plain queries leave
  // without an event.
  void on_closed(CentralId id) {
    bool was;
    {
      std::lock_guard lock(mu);
      conns.erase(id);
      was = sessions.erase(id) > 0;
    }
    if (was) {
      sim::radio_log()->debug("sim air: central {} left {}", id, config.name);
      emit(CentralGone{id});
    }
  }

  // Connections are closed after mu is released, since Conn::close() may run finish() inline
  // through dispatch, and on_closed takes mu.
  void close() {
    std::vector<std::shared_ptr<Conn>> open_conns;
    {
      std::lock_guard lock(mu);
      if (closed) return;
      closed = true;
      for (auto& [id, c] : conns) open_conns.push_back(c);
    }
    // Closing the acceptor on its strand aborts the pending accept, which ends accept_loop.
    // Removing the socket file makes later probes of this name fail to connect.
    asio::dispatch(strand, [self = shared_from_this()] {
      boost::system::error_code ec;
      self->acceptor.close(ec);
    });
    std::error_code ec;
    fs::remove(path, ec);
    for (auto& c : open_conns) c->close();
  }
};

// Checks the name, makes sure the socket path fits in sun_path together with its terminating null,
// and refuses a name whose socket still accepts connections. It then replaces any stale file,
// binds with owner-only read and write access, and starts the accept loop on the strand.
Result<std::shared_ptr<SimPeripheral>> SimPeripheral::open(asio::any_io_executor ex, const SimAir& air,
                                                             SimPeripheralConfig config) {
  if (!valid_node_name(config.name)) return Error{kNodeNameRule};
  auto path = air.socket_path(sim_address_of(config.name));
  if (path.native().size() >= sizeof(sockaddr_un::sun_path)) return Error{"the air folder's path is too long"};
  auto impl = std::make_shared<Impl>(ex, std::move(config), path);
  boost::system::error_code ec;
  Conn::Socket::endpoint_type endpoint(path.native());
  {
    // A socket left by a node that died answers nobody; a live one answers.
    asio::io_context probe_io;
    Conn::Socket probe(probe_io);
    probe.connect(endpoint, ec);
    if (!ec) return Error{"a node named " + impl->config.name + " is already on this air"};
  }
  std::error_code fs_ec;
  fs::remove(path, fs_ec);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) ::chmod(path.c_str(), 0600);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error{"cannot open the node socket " + path.string() + ": " + ec.message()};
  spawn_logged(impl->strand, "sim node " + impl->config.name, [impl]() -> Task<void> { co_await impl->accept_loop(); });
  return std::shared_ptr<SimPeripheral>(new SimPeripheral(std::move(impl)));
}

SimPeripheral::SimPeripheral(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The Impl can outlive this object while its accept coroutine unwinds; close() returns at once on
// a second call.
SimPeripheral::~SimPeripheral() { impl_->close(); }

BleAddress SimPeripheral::address() const { return impl_->address; }
const std::string& SimPeripheral::name() const { return impl_->config.name; }

// Takes effect at the next Discover, and for Subscribe checks from now on.
void SimPeripheral::set_gatt(std::vector<Characteristic> characteristics) {
  std::lock_guard lock(impl_->mu);
  impl_->gatt = std::move(characteristics);
}

void SimPeripheral::set_advertisement(std::vector<Uuid> services, std::map<Uuid, Bytes> service_data) {
  std::lock_guard lock(impl_->mu);
  impl_->advert.services = std::move(services);
  impl_->advert.service_data = std::move(service_data);
}

// Read afresh by each Connect, Discover and Subscribe request.
void SimPeripheral::set_faults(SimPeripheralFaults faults) {
  std::lock_guard lock(impl_->mu);
  impl_->faults = faults;
}

// Moves the receiver out; a second call gets the moved-from receiver.
Receiver<PeripheralEvent> SimPeripheral::take_events() {
  std::lock_guard lock(impl_->mu);
  return std::move(impl_->events_rx);
}

// False for an unknown central or an unsubscribed characteristic, and also when send() refuses
// because of the backlog.
bool SimPeripheral::notify(CentralId central, const Uuid& characteristic, ByteView value) {
  std::shared_ptr<Conn> conn;
  {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->sessions.find(central);
    if (it == impl_->sessions.end() || !it->second.subscribed.contains(characteristic)) return false;
    conn = it->second.conn;
  }
  return conn->send(Msg::Notify, sim::encode_uuid_value(characteristic, value));
}

// The session is removed later, when the connection's on_closed runs and emits CentralGone.
void SimPeripheral::disconnect(CentralId central) {
  std::shared_ptr<Conn> conn;
  {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->sessions.find(central);
    if (it == impl_->sessions.end()) return;
    conn = it->second.conn;
  }
  conn->close();
}

std::size_t SimPeripheral::connected_centrals() const {
  std::lock_guard lock(impl_->mu);
  return impl_->sessions.size();
}

void SimPeripheral::close() { impl_->close(); }

}  // namespace sorvane

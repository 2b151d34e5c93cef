// The central side of the simulated air: scanning by asking every node socket
// of the folder for its advertisement, and GATT over a stream to the node.
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "sim_conn.h"
#include "sorvane/sim/sim_air.h"

namespace sorvane {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using sim::Conn;
using sim::Message;
using sim::Msg;

namespace {

// Above this many unsent bytes a write waits, as a radio's buffers would fill.
constexpr std::size_t kWriteBacklogLimit = 1 << 20;
constexpr auto kAdvertQueryTimeout = std::chrono::milliseconds(500);
// Advertisement queries that run side by side in a round: a node that does not
// answer then costs the round one time-out per batch, not one each, while the
// open sockets stay well inside the process's file limit.
constexpr std::size_t kParallelAdvertQueries = 32;

// Unix socket paths are limited to the size of sun_path.
bool path_fits(const fs::path& p) { return p.native().size() < sizeof(sockaddr_un::sun_path); }

}  // namespace

class SimRemote;

struct SimAdapter::Impl : std::enable_shared_from_this<SimAdapter::Impl> {
  Impl(asio::any_io_executor e, SimAir a, SimCentralConfig c)
      : ex(std::move(e)), air(std::move(a)), config(std::move(c)), own(sim_address_of(config.name)) {}

  asio::any_io_executor ex;
  SimAir air;
  SimCentralConfig config;
  BleAddress own;

  mutable std::mutex mu;
  bool powered = true;
  bool state_fails = false;
  bool events_fail = false;
  bool scan_refused = false;
  bool scanning = false;
  bool scan_loop_running = false;
  // Counts the scan's starts after a stop: a round begun before the latest
  // start is left, so a scan started again begins a round of its own.
  std::uint64_t scan_epoch = 0;
  Uuid filter{};
  struct Stream {
    std::uint64_t id;
    Sender<CentralEvent> tx;
  };
  std::vector<Stream> streams;
  std::uint64_t next_stream = 1;
  std::map<BleAddress, std::shared_ptr<SimRemote>> devices;
  std::set<BleAddress> writes_fail;
  std::set<BleAddress> notifications_fail;
  std::set<BleAddress> rssi_hidden;
  // Scan rounds so far, and the round during which each device's connection
  // last ended (under mu).
  std::uint64_t rounds = 0;
  std::map<BleAddress, std::uint64_t> gone_in_round;
  // Held while a disconnection or a scan round's report of a device is
  // decided and emitted, so the two never interleave (taken before mu).
  std::mutex report_mu;

  void emit(const CentralEvent& e) {
    std::vector<Stream> copy;
    {
      std::lock_guard lock(mu);
      copy = streams;
    }
    std::vector<std::uint64_t> gone;
    for (auto& s : copy)
      if (!s.tx.send(e)) gone.push_back(s.id);
    if (!gone.empty()) {
      // Those receivers went away: forget their senders.
      std::lock_guard lock(mu);
      std::erase_if(streams, [&](const Stream& s) { return std::find(gone.begin(), gone.end(), s.id) != gone.end(); });
    }
  }

  // A device's connection ended. What the current scan round fetched from it
  // before is dropped, so a node that went away is never reported after its
  // disconnection (a later round reports it again if it still advertises).
  void device_gone(const BleAddress& address) {
    std::lock_guard report(report_mu);
    {
      std::lock_guard lock(mu);
      gone_in_round[address] = rounds;
    }
    emit(DeviceDisconnected{address});
  }

  bool is_powered() const {
    std::lock_guard lock(mu);
    return powered;
  }
  bool fails_writes(const BleAddress& a) const {
    std::lock_guard lock(mu);
    return writes_fail.contains(a);
  }
  bool fails_notifications(const BleAddress& a) const {
    std::lock_guard lock(mu);
    return notifications_fail.contains(a);
  }
  bool hides_rssi(const BleAddress& a) const {
    std::lock_guard lock(mu);
    return rssi_hidden.contains(a);
  }

  Task<void> scan_loop();
  Task<void> scan_round();
  // Whether the round begun in this epoch may go on: still scanning, powered
  // and not started again since.
  bool round_wanted(std::uint64_t epoch) const {
    std::lock_guard lock(mu);
    return scanning && powered && scan_epoch == epoch;
  }
  Task<std::optional<sim::Advert>> query_advert(fs::path path);
  // Reports one node's advertisement of this round to the event streams,
  // when it lists the scanned service and the node has not gone this round.
  void report(const BleAddress& address, const sim::Advert& advert, std::uint64_t round);
  // Forgets the devices not heard within config.forget_after that hold no connection.
  void forget_quiet();
  std::chrono::steady_clock::time_point quiet_before() const {
    return std::chrono::steady_clock::now() - config.forget_after;
  }
};

// A device as this central knows it: its last advertisement and, while
// connected, the stream to it.
class SimRemote final : public BlePeripheral, public std::enable_shared_from_this<SimRemote> {
 public:
  SimRemote(std::weak_ptr<SimAdapter::Impl> adapter, asio::any_io_executor ex, BleAddress address)
      : adapter_(std::move(adapter)), ex_(std::move(ex)), address_(address) {}

  // Takes a fresh advertisement; true when the properties changed.
  bool heard(const sim::Advert& advert, SimSignal rssi) {
    std::lock_guard lock(mu_);
    PeripheralProperties p;
    p.address = address_;
    p.rssi = rssi;
    p.services = advert.services;
    p.service_data = advert.service_data;
    bool changed = !known_ || p.rssi != props_.rssi || p.services != props_.services ||
                   p.service_data != props_.service_data;
    props_ = std::move(p);
    known_ = true;
    heard_at_ = std::chrono::steady_clock::now();
    // Heard without a reading: a device the system holds a connection to (SimSignal).
    held_by_system_ = !rssi.has_value();
    return changed;
  }

  BleAddress address() const override { return address_; }

  // Not heard since that time, and neither connected nor connecting.
  bool quiet_since(std::chrono::steady_clock::time_point cutoff) const {
    std::lock_guard lock(mu_);
    return !conn_ && !connected_ && heard_at_ < cutoff;
  }

  Task<Result<std::optional<PeripheralProperties>>> properties() override {
    auto hidden = hides_rssi();
    std::lock_guard lock(mu_);
    if (!known_) co_return std::optional<PeripheralProperties>{};
    auto p = props_;
    if (hidden) p.rssi.reset();
    co_return std::optional<PeripheralProperties>(std::move(p));
  }

  // Whether the system holds a connection: this central's own, or the one a
  // device heard without a reading stands for.
  Task<Result<bool>> is_connected() override {
    std::lock_guard lock(mu_);
    co_return connected_ || held_by_system_;
  }

  Task<Result<void>> connect() override {
    auto adapter = adapter_.lock();
    if (!adapter) co_return Error{"the adapter is gone"};
    if (!adapter->is_powered()) co_return Error{"the adapter is off"};
    {
      std::lock_guard lock(mu_);
      if (connected_) co_return Result<void>{};
      if (conn_) co_return Error{"a connection attempt is already running"};
    }
    auto path = adapter->air.socket_path(address_);
    if (!path_fits(path)) co_return Error{"the air folder's path is too long"};
    Conn::Socket socket(ex_);
    boost::system::error_code ec;
    co_await socket.async_connect(Conn::Socket::endpoint_type(path.native()), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    if (ec) co_return Error{"device unreachable: " + ec.message()};
    auto conn = Conn::make(std::move(socket));
    auto [closed_tx, closed_rx] = make_channel<int>();
    {
      std::lock_guard lock(mu_);
      conn_ = conn;
      closed_rx_ = std::move(closed_rx);
    }
    std::weak_ptr<SimRemote> weak = shared_from_this();
    conn->start([weak](Message&& m) {
                  if (auto self = weak.lock()) self->on_message(std::move(m));
                },
                [weak, conn_raw = conn.get(), tx = std::move(closed_tx)]() {
                  if (auto self = weak.lock()) self->on_closed(conn_raw);
                });
    // Built before the co_await: GCC 12 mishandles temporaries of an aggregate inside one.
    Bytes hello = sim::encode_connect(sim::ConnectRequest{adapter->config.name, adapter->own, adapter->config.mtu});
    auto reply = co_await request(conn, Msg::Connect, std::move(hello));
    if (!reply) {
      conn->close();
      co_return Error{reply.error()};
    }
    sim::BodyReader r(reply.value().body);
    std::uint16_t mtu = 0;
    if (reply.value().type != Msg::ConnectOk || !r.u16(mtu)) {
      conn->close();
      co_return Error{"the device answered the connection strangely"};
    }
    {
      std::lock_guard lock(mu_);
      if (conn_ != conn || !conn->is_open()) co_return Error{"the connection was lost"};
      connected_ = true;
      mtu_ = std::max<std::uint16_t>(kDefaultAttMtu, std::min(mtu, adapter->config.mtu));
    }
    radio_log_connect();
    adapter->emit(DeviceConnected{address_});
    co_return Result<void>{};
  }

  Task<Result<void>> discover_services() override {
    auto conn = live_conn();
    if (!conn) co_return Error{"not connected"};
    auto reply = co_await request(conn, Msg::Discover, {});
    if (!reply) co_return Error{reply.error()};
    auto found = reply.value().type == Msg::Gatt ? sim::decode_gatt(reply.value().body) : std::nullopt;
    if (!found) co_return Error{"the device sent a broken service table"};
    std::lock_guard lock(mu_);
    characteristics_ = std::move(*found);
    co_return Result<void>{};
  }

  std::vector<Characteristic> characteristics() const override {
    std::lock_guard lock(mu_);
    return characteristics_;
  }

  Task<Result<Receiver<ValueNotification>>> notifications() override {
    if (auto adapter = adapter_.lock(); adapter && adapter->fails_notifications(address_))
      co_return Error{"notifications cannot be opened"};
    std::lock_guard lock(mu_);
    if (!connected_) co_return Error{"not connected"};
    auto [tx, rx] = make_channel<ValueNotification>();
    notify_.push_back(std::move(tx));
    co_return std::move(rx);
  }

  Task<Result<void>> subscribe(const Characteristic& characteristic) override {
    auto conn = live_conn();
    if (!conn) co_return Error{"not connected"};
    Bytes body = sim::encode_uuid_value(characteristic.uuid, {});
    auto reply = co_await request(conn, Msg::Subscribe, std::move(body));
    if (!reply) co_return Error{reply.error()};
    if (reply.value().type != Msg::Subscribed) co_return Error{"the device answered the subscription strangely"};
    co_return Result<void>{};
  }

  Task<Result<void>> write_without_response(const Characteristic& characteristic, Bytes value) override {
    auto conn = live_conn();
    if (!conn) co_return Error{"not connected"};
    if (auto adapter = adapter_.lock(); adapter && adapter->fails_writes(address_))
      co_return Error{"the write was refused"};
    if (!conn->send(Msg::Write, sim::encode_uuid_value(characteristic.uuid, value))) co_return Error{"not connected"};
    if (conn->backlog() > kWriteBacklogLimit) {
      asio::steady_timer timer(ex_);
      while (conn->is_open() && conn->backlog() > kWriteBacklogLimit) {
        timer.expires_after(std::chrono::milliseconds(1));
        co_await timer.async_wait(asio::use_awaitable);
      }
      if (!conn->is_open()) co_return Error{"the connection was lost"};
    }
    co_return Result<void>{};
  }

  Task<Result<std::int16_t>> read_rssi() override {
    auto hidden = hides_rssi();
    std::lock_guard lock(mu_);
    if (!known_ || !props_.rssi || hidden) co_return Error{"no signal strength known"};
    co_return *props_.rssi;
  }

  std::uint16_t mtu() const override {
    std::lock_guard lock(mu_);
    return connected_ ? mtu_ : kDefaultAttMtu;
  }

  Task<Result<void>> disconnect() override {
    std::shared_ptr<Conn> conn;
    Receiver<int> closed;
    {
      std::lock_guard lock(mu_);
      conn = conn_;
      closed = std::move(closed_rx_);
    }
    if (!conn) co_return Result<void>{};
    conn->close();
    // The stream's close handler drops the sender once it has run.
    if (closed.valid()) co_await next_of(closed);
    co_return Result<void>{};
  }

  // Fault injection and adapter power.
  void drop_connection() {
    std::shared_ptr<Conn> conn;
    {
      std::lock_guard lock(mu_);
      conn = conn_;
    }
    if (conn) conn->close();
  }
  void end_notifications() {
    std::vector<Sender<ValueNotification>> ended;
    std::lock_guard lock(mu_);
    ended.swap(notify_);
  }

 private:
  bool hides_rssi() const {
    auto adapter = adapter_.lock();
    return adapter && adapter->hides_rssi(address_);
  }

  void radio_log_connect() { sim::radio_log()->debug("sim air: connected to {}", address_text(address_)); }

  std::shared_ptr<Conn> live_conn() {
    std::lock_guard lock(mu_);
    return connected_ ? conn_ : nullptr;
  }

  // One request at a time: send it and wait for the device's answer. An
  // abandoned request leaves the stream out of step, so it is closed.
  Task<Result<Message>> request(std::shared_ptr<Conn> conn, Msg type, Bytes body) {
    auto [tx, rx] = make_channel<Message>();
    {
      std::lock_guard lock(mu_);
      if (reply_.valid()) co_return Error{"another request is in progress"};
      reply_ = std::move(tx);
    }
    if (!conn->send(type, body)) {
      std::lock_guard lock(mu_);
      reply_.reset();
      co_return Error{"not connected"};
    }
    std::optional<Message> answer;
    std::exception_ptr abandoned;
    try {
      answer = co_await next_of(rx);
    } catch (...) {
      abandoned = std::current_exception();
    }
    if (abandoned) {
      {
        std::lock_guard lock(mu_);
        reply_.reset();
      }
      conn->close();
      std::rethrow_exception(abandoned);
    }
    if (!answer) co_return Error{"the connection was lost"};
    if (answer->type == Msg::Error) co_return Error{std::string(as_text(answer->body))};
    co_return std::move(*answer);
  }

  void on_message(Message&& m) {
    if (m.type == Msg::Notify) {
      auto body = sim::decode_uuid_value(m.body);
      if (!body) return;
      ValueNotification n{body->uuid, std::move(body->value)};
      std::vector<Sender<ValueNotification>> to;
      {
        std::lock_guard lock(mu_);
        to = notify_;
      }
      for (std::size_t i = 0; i < to.size(); ++i) {
        if (i + 1 == to.size())
          to[i].send(std::move(n));
        else
          to[i].send(n);
      }
      return;
    }
    Sender<Message> reply;
    {
      std::lock_guard lock(mu_);
      reply = std::move(reply_);
      reply_ = Sender<Message>();
    }
    reply.send(std::move(m));  // an answer nobody asked for goes nowhere
  }

  void on_closed(const Conn* which) {
    bool was_connected = false;
    std::vector<Sender<ValueNotification>> ended;
    Sender<Message> reply;
    {
      std::lock_guard lock(mu_);
      if (conn_.get() != which) return;
      was_connected = connected_;
      connected_ = false;
      conn_.reset();
      mtu_ = kDefaultAttMtu;
      ended.swap(notify_);
      reply = std::move(reply_);
      reply_ = Sender<Message>();
    }
    if (was_connected) {
      sim::radio_log()->debug("sim air: disconnected from {}", address_text(address_));
      if (auto adapter = adapter_.lock()) adapter->device_gone(address_);
    }
  }

  std::weak_ptr<SimAdapter::Impl> adapter_;
  asio::any_io_executor ex_;
  BleAddress address_;

  mutable std::mutex mu_;
  bool known_ = false;
  std::chrono::steady_clock::time_point heard_at_{};
  bool held_by_system_ = false;
  PeripheralProperties props_;
  std::shared_ptr<Conn> conn_;
  Receiver<int> closed_rx_;
  bool connected_ = false;
  std::uint16_t mtu_ = kDefaultAttMtu;
  std::vector<Characteristic> characteristics_;
  std::vector<Sender<ValueNotification>> notify_;
  Sender<Message> reply_;
};

// ---- scanning ----

Task<void> SimAdapter::Impl::scan_loop() {
  auto self = shared_from_this();
  asio::steady_timer timer(ex);
  for (;;) {
    bool go, on;
    {
      std::lock_guard lock(mu);
      go = scanning;
      on = powered;
      if (!go) scan_loop_running = false;
    }
    if (!go) co_return;
    if (on) co_await scan_round();
    forget_quiet();
    timer.expires_after(config.scan_interval);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

Task<std::optional<sim::Advert>> SimAdapter::Impl::query_advert(fs::path path) {
  const auto here = co_await asio::this_coro::executor;  // the scan loop's strand
  Conn::Socket socket(here);
  boost::system::error_code ec;
  auto exchange = [&]() -> Task<std::optional<sim::Advert>> {
    co_await socket.async_connect(Conn::Socket::endpoint_type(path.native()),
                                  asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::nullopt;
    std::uint8_t request[5] = {0, 0, 0, 1, static_cast<std::uint8_t>(Msg::AdvRequest)};
    co_await asio::async_write(socket, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::nullopt;
    std::uint8_t header[5];
    co_await asio::async_read(socket, asio::buffer(header), asio::redirect_error(asio::use_awaitable, ec));
    std::uint32_t len = get_u32(header);
    if (ec || header[4] != static_cast<std::uint8_t>(Msg::Adv) || len < 1 || len > sim::kMaxMessage)
      co_return std::nullopt;
    Bytes body(len - 1);
    co_await asio::async_read(socket, asio::buffer(body), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::nullopt;
    co_return sim::decode_advert(body);
  };
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(here, kAdvertQueryTimeout);
  auto result = co_await (exchange() || timer.async_wait(asio::use_awaitable));
  if (result.index() == 0) co_return std::get<0>(std::move(result));
  co_return std::nullopt;
}

Task<void> SimAdapter::Impl::scan_round() {
  std::uint64_t round, epoch;
  {
    std::lock_guard lock(mu);
    round = ++rounds;
    epoch = scan_epoch;
  }
  std::vector<std::pair<BleAddress, fs::path>> nodes;
  std::error_code ec;
  for (auto it = fs::directory_iterator(air.folder(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto name = it->path().filename().string();
    if (name.size() != 17 || !name.ends_with(".sock")) continue;
    std::string text;
    for (std::size_t i = 0; i < 12; i += 2) {
      if (!text.empty()) text.push_back(':');
      text.append(name, i, 2);
    }
    auto address = parse_address(text);
    if (!address || *address == own || !path_fits(it->path())) continue;
    nodes.emplace_back(*address, it->path());
  }
  const auto here = co_await asio::this_coro::executor;  // the scan loop's strand
  using Answer = std::pair<std::size_t, std::optional<sim::Advert>>;
  for (std::size_t first = 0; first < nodes.size(); first += kParallelAdvertQueries) {
    // A scan that was stopped knocks on no further node, and one started again
    // meanwhile begins a round of its own rather than finishing this one.
    if (!round_wanted(epoch)) co_return;
    const std::size_t count = std::min(kParallelAdvertQueries, nodes.size() - first);
    auto [tx, rx] = make_channel<Answer>();
    for (std::size_t i = first; i < first + count; ++i) {
      asio::co_spawn(
          here,
          [self = shared_from_this(), path = nodes[i].second, i, tx = tx]() mutable -> Task<void> {
            tx.send(Answer{i, co_await self->query_advert(path)});
          },
          [](std::exception_ptr) {});  // a query ends in its time limit; one torn down with the runtime says nothing
    }
    tx = Sender<Answer>();
    // Each answer is reported as it comes, not held up by a slower node of the batch.
    while (auto answer = co_await next_of(rx)) {
      if (!answer->second) continue;
      if (!round_wanted(epoch)) co_return;
      report(nodes[answer->first].first, *answer->second, round);
    }
  }
}

void SimAdapter::Impl::report(const BleAddress& address, const sim::Advert& advert, std::uint64_t round) {
  Uuid wanted;
  {
    std::lock_guard lock(mu);
    wanted = filter;
  }
  bool listed = std::find(advert.services.begin(), advert.services.end(), wanted) != advert.services.end() ||
                advert.service_data.contains(wanted);
  if (!listed) return;
  SimSignal rssi = advert.rssi;
  if (auto line = air.signal(config.name, advert.name)) rssi = *line;

  std::lock_guard report(report_mu);
  std::shared_ptr<SimRemote> remote;
  bool fresh = false;
  {
    std::lock_guard lock(mu);
    if (auto gone = gone_in_round.find(address); gone != gone_in_round.end() && gone->second == round) return;
    auto& slot = devices[address];
    if (!slot) {
      slot = std::make_shared<SimRemote>(weak_from_this(), ex, address);
      fresh = true;
    }
    remote = slot;
  }
  bool changed = remote->heard(advert, rssi);
  if (fresh)
    emit(DeviceDiscovered{address});
  else if (changed)
    emit(DeviceUpdated{address});
  if (!advert.service_data.empty()) emit(ServiceDataAdvertisement{address, advert.service_data});
  if (!advert.services.empty()) emit(ServicesAdvertisement{address, advert.services});
}

void SimAdapter::Impl::forget_quiet() {
  // Under report_mu, so no report of this round makes a device heard between
  // the look and the erase.
  std::lock_guard report(report_mu);
  std::map<BleAddress, std::shared_ptr<SimRemote>> known;
  {
    std::lock_guard lock(mu);
    known = devices;
  }
  const auto cutoff = quiet_before();
  std::vector<BleAddress> quiet;
  for (const auto& [address, remote] : known)
    if (remote->quiet_since(cutoff)) quiet.push_back(address);
  if (quiet.empty()) return;
  std::lock_guard lock(mu);
  for (const auto& address : quiet) {
    devices.erase(address);
    gone_in_round.erase(address);
  }
}

// ---- the adapter ----

SimAdapter::SimAdapter(asio::any_io_executor ex, SimAir air, SimCentralConfig config)
    : impl_(std::make_shared<Impl>(std::move(ex), std::move(air), std::move(config))) {}

SimAdapter::~SimAdapter() {
  std::map<BleAddress, std::shared_ptr<SimRemote>> devices;
  {
    std::lock_guard lock(impl_->mu);
    impl_->scanning = false;
    devices = impl_->devices;
  }
  for (auto& [address, remote] : devices) remote->drop_connection();
}

const std::string& SimAdapter::name() const { return impl_->config.name; }
BleAddress SimAdapter::address() const { return impl_->own; }
bool SimAdapter::scanning() const {
  std::lock_guard lock(impl_->mu);
  return impl_->scanning;
}

Task<Result<AdapterState>> SimAdapter::state() {
  std::lock_guard lock(impl_->mu);
  if (impl_->state_fails) co_return Error{"the adapter state cannot be read"};
  co_return impl_->powered ? AdapterState::On : AdapterState::Off;
}

Task<Result<Receiver<CentralEvent>>> SimAdapter::events() {
  std::lock_guard lock(impl_->mu);
  if (impl_->events_fail) co_return Error{"the event stream cannot be opened"};
  auto [tx, rx] = make_channel<CentralEvent>();
  impl_->streams.push_back({impl_->next_stream++, std::move(tx)});
  co_return std::move(rx);
}

Task<Result<void>> SimAdapter::start_scan(ScanFilter filter) {
  bool spawn = false;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->scan_refused) co_return Error{"scanning was refused"};
    if (!impl_->powered) co_return Error{"the adapter is off"};
    impl_->filter = filter.service;
    if (!impl_->scanning) ++impl_->scan_epoch;
    impl_->scanning = true;
    if (!impl_->scan_loop_running) spawn = impl_->scan_loop_running = true;
  }
  // A strand of its own: every advertisement query races the exchange against
  // a time limit, and the losing branch's cancellation must never run beside it.
  if (spawn)
    spawn_logged(asio::make_strand(impl_->ex), "sim scan of " + impl_->config.name,
                 [impl = impl_]() -> Task<void> { co_await impl->scan_loop(); });
  co_return Result<void>{};
}

Task<Result<void>> SimAdapter::stop_scan() {
  std::lock_guard lock(impl_->mu);
  impl_->scanning = false;
  co_return Result<void>{};
}

Task<Result<std::shared_ptr<BlePeripheral>>> SimAdapter::peripheral(BleAddress address) {
  std::shared_ptr<SimRemote> remote;
  {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->devices.find(address);
    if (it == impl_->devices.end()) co_return Error{"unknown device"};
    remote = it->second;
  }
  // Gone quiet since the last scan round looked: already forgotten.
  if (remote->quiet_since(impl_->quiet_before())) co_return Error{"unknown device"};
  co_return std::shared_ptr<BlePeripheral>(std::move(remote));
}

void SimAdapter::set_powered(bool on) {
  std::map<BleAddress, std::shared_ptr<SimRemote>> devices;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->powered == on) return;
    impl_->powered = on;
    devices = impl_->devices;
  }
  impl_->emit(StateUpdate{on ? AdapterState::On : AdapterState::Off});
  if (!on)
    for (auto& [address, remote] : devices) remote->drop_connection();
}

void SimAdapter::set_state_query_fails(bool fails) {
  std::lock_guard lock(impl_->mu);
  impl_->state_fails = fails;
}

void SimAdapter::set_events_fail(bool fails) {
  std::lock_guard lock(impl_->mu);
  impl_->events_fail = fails;
}

void SimAdapter::set_scan_refused(bool refused) {
  std::lock_guard lock(impl_->mu);
  impl_->scan_refused = refused;
}

void SimAdapter::end_event_streams() {
  std::vector<Impl::Stream> ended;
  std::lock_guard lock(impl_->mu);
  ended.swap(impl_->streams);
}

void SimAdapter::set_writes_fail(const BleAddress& device, bool fail) {
  std::lock_guard lock(impl_->mu);
  if (fail)
    impl_->writes_fail.insert(device);
  else
    impl_->writes_fail.erase(device);
}

void SimAdapter::set_notifications_fail(const BleAddress& device, bool fail) {
  std::lock_guard lock(impl_->mu);
  if (fail)
    impl_->notifications_fail.insert(device);
  else
    impl_->notifications_fail.erase(device);
}

void SimAdapter::end_notifications(const BleAddress& device) {
  std::shared_ptr<SimRemote> remote;
  {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->devices.find(device);
    if (it != impl_->devices.end()) remote = it->second;
  }
  if (remote) remote->end_notifications();
}

void SimAdapter::set_rssi_hidden(const BleAddress& device, bool hidden) {
  std::lock_guard lock(impl_->mu);
  if (hidden)
    impl_->rssi_hidden.insert(device);
  else
    impl_->rssi_hidden.erase(device);
}

// ---- the manager ----

SimManager::SimManager(asio::any_io_executor ex, SimAir air, SimCentralConfig config)
    : adapter_(std::make_shared<SimAdapter>(std::move(ex), std::move(air), std::move(config))) {}

SimManager::~SimManager() = default;

Task<Result<std::vector<std::shared_ptr<BleAdapter>>>> SimManager::adapters() {
  std::lock_guard lock(mu_);
  if (listing_fails_) co_return Error{"the adapters cannot be listed"};
  std::vector<std::shared_ptr<BleAdapter>> out;
  if (present_) out.push_back(adapter_);
  co_return out;
}

void SimManager::set_adapter_present(bool present) {
  std::lock_guard lock(mu_);
  present_ = present;
}

void SimManager::set_listing_fails(bool fails) {
  std::lock_guard lock(mu_);
  listing_fails_ = fails;
}

}  // namespace sorvane

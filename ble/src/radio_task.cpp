/*
 * Drives the mesh radio from a single coroutine on a strand. run acquires an adapter, opens its
 * event stream and starts scanning. It then repeats pass until the event stream ends, which
 * triggers a fresh adapter search, or the command channel closes, which ends the task. Each pass
 * serves one ready source: commands, adapter events, link events from connection tasks, the dial,
 * sweep and report tickers, or the router's sleep. Afterwards it always advances router timers,
 * turns router actions into frames and events, and brings scanning in line with the radio and
 * visibility flags. All state lives in s_.
 */
#include "sorvane/ble/radio_task.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "sorvane/ble/log_names.h"
#include "sorvane/core/log.h"
#include "sorvane/core/packet.h"
#include "sorvane/core/random.h"

namespace sorvane {

namespace asio = boost::asio;

namespace {

// The logger is looked up once and reused on later calls.
std::shared_ptr<spdlog::logger> ble_log() {
  static auto lg = logger(kBleLog);
  return lg;
}

std::string tag_text(std::optional<std::uint32_t> tag) {
  if (!tag) return "none";
  char buf[9];
  // Eight hex digits plus the terminator fill buf: tag 0x1a prints as 0000001a.
  std::snprintf(buf, sizeof buf, "%08x", *tag);
  return buf;
}

std::string peer_text(std::optional<std::uint64_t> peer) { return peer ? peer_id_text(*peer) : "unknown"; }

}  // namespace

// Every connection task gets a copy of link_tx_, so their events all come back through the one
// link_rx_.
RadioTask::RadioTask(RadioState state, std::shared_ptr<BleManager> manager, asio::any_io_executor connections,
                     std::shared_ptr<Timebase> tb)
    : s_(std::move(state)),
      manager_(std::move(manager)),
      connections_(std::move(connections)),
      tb_(std::move(tb)),
      order_(static_cast<std::uint32_t>(os_random_u64())) {
  auto [tx, rx] = make_channel<LinkEvent>();
  link_tx_ = std::move(tx);
  link_rx_ = std::move(rx);
}

// Milliseconds since clock_origin, 0 if now is not after it. The router's timers are kept on this
// clock.
std::uint64_t RadioTask::elapsed_ms() const {
  auto now = tb_->now();
  if (now <= s_.clock_origin) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<Millis>(now - s_.clock_origin).count());
}

// Builds the waker once. Commands and link events wake it from here on, and start_adapter_run
// attaches each new adapter event stream to it.
void RadioTask::ensure_waker(const asio::any_io_executor& ex) {
  if (waker_) return;
  waker_ = std::make_shared<Waker>(ex);
  s_.commands.attach(waker_);
  link_rx_.attach(waker_);
}

void RadioTask::send_status(const char* text) { s_.events.send(BleEvent{BleEvent::Status{text}}); }

asio::awaitable<bool> RadioTask::start_scan() {
  if (!adapter_) co_return false;
  auto r = co_await adapter_->start_scan(ScanFilter{kMeshServiceUuid});
  co_return r.ok();
}

asio::awaitable<void> RadioTask::stop_scan() {
  if (!adapter_) co_return;
  auto r = co_await adapter_->stop_scan();
  if (!r) ble_log()->warn("stopping the scan failed: {}", r.error());
}

// StreamEnded breaks to the outer loop, which looks for an adapter again. Only a closed command
// channel ends the task.
asio::awaitable<void> RadioTask::run() {
  ensure_waker(co_await asio::this_coro::executor);
  for (;;) {
    auto started = co_await start_adapter_run();
    if (started == Start::End) co_return;
    if (started == Start::Retry) continue;
    for (;;) {
      auto p = co_await pass();
      if (p == Pass::Ended) co_return;
      if (p == Pass::StreamEnded) break;
    }
  }
}

// All three tickers are due at once, so the first passes after a start run each of them.
void RadioTask::reset_tickers() {
  const Instant now = tb_->now();
  tick_sweep_ = tick_dial_ = tick_report_ = now;
}

// While no adapter is usable it waits with idle_until, which keeps serving commands, then asks run
// to retry. The first listed adapter is used. A failed state query is not taken as Off.
asio::awaitable<RadioTask::Start> RadioTask::start_adapter_run() {
  ensure_waker(co_await asio::this_coro::executor);
  adapter_.reset();
  central_.reset();
  scanning_ = false;

  auto listed = co_await manager_->adapters();
  if (!listed.ok() || listed.value().empty()) {
    const Instant retry_at = tb_->now() + kNoAdapterWait;
    send_status(kStatusNoAdapter);
    co_return co_await idle_until(retry_at) == Idle::End ? Start::End : Start::Retry;
  }
  adapter_ = listed.value().front();

  auto state = co_await adapter_->state();
  if (state.ok() && state.value() == AdapterState::Off) {
    const Instant retry_at = tb_->now() + kAdapterOffWait;
    send_status(kStatusAdapterOff);
    auto idle = co_await idle_until(retry_at);
    adapter_.reset();
    co_return idle == Idle::End ? Start::End : Start::Retry;
  }

  auto stream = co_await adapter_->events();
  if (!stream.ok()) {
    adapter_.reset();
    co_return Start::Retry;
  }
  central_.emplace(std::move(stream).value());
  central_->attach(waker_);

  if (co_await start_scan()) {
    send_status(kStatusScanning);
    ble_log()->info("scanning");
    scanning_ = true;
    reset_tickers();
    co_return Start::Running;
  }
  const Instant retry_at = tb_->now() + kScanRefusedWait;
  send_status(kStatusScanUnavailable);
  auto idle = co_await idle_until(retry_at);
  central_.reset();
  adapter_.reset();
  co_return idle == Idle::End ? Start::End : Start::Retry;
}

// Commands while the adapter is unusable: SetCard and the flags are recorded, and a Send is
// answered NotSent at once.
void RadioTask::idle_command(BleCommand cmd) {
  std::visit(
      [&](auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, BleCommand::SetCard>) {
          s_.visible = !c.card.empty();
          if (s_.visible) s_.router.set_own_card(as_bytes(c.card), c.card_version, c.ghost);
        } else if constexpr (std::is_same_v<T, BleCommand::Send>) {
          c.reply.send(SendAnswer::NotSent);
        } else if constexpr (std::is_same_v<T, BleCommand::Radio>) {
          s_.radio_on = c.on;
        } else if constexpr (std::is_same_v<T, BleCommand::KnownPeers>) {
          // Setting tags.day to kStaleTagDay makes resolve_tag's day comparison fail, so the table
          // is rebuilt with the new ids.
          if (s_.known_peers.name(c.ids, c.whole)) s_.tags.day = kStaleTagDay;
        } else if constexpr (std::is_same_v<T, BleCommand::LiveRssi>) {
          s_.live_rssi = c.on;
        }
      },
      cmd.value);
}

// Returns Retry once the deadline passes and End once the command channel closes. Queued commands
// are served before it sleeps.
asio::awaitable<RadioTask::Idle> RadioTask::idle_until(Instant deadline) {
  ensure_waker(co_await asio::this_coro::executor);
  for (;;) {
    // Deadline and commands are looked at in a random order on every turn.
    const bool deadline_first = (order_() & 1) != 0;
    if (deadline_first && tb_->now() >= deadline) co_return Idle::Retry;
    std::optional<BleCommand> cmd;
    auto st = s_.commands.try_receive(cmd);
    if (st == RecvStatus::Closed) co_return Idle::End;
    if (st == RecvStatus::Value) {
      idle_command(std::move(*cmd));
      continue;
    }
    // Checked again here so the deadline is still met when the coin put commands first.
    if (tb_->now() >= deadline) co_return Idle::Retry;
    co_await tb_->wait(waker_, deadline);
  }
}

asio::awaitable<RadioTask::Pass> RadioTask::pass() {
  ensure_waker(co_await asio::this_coro::executor);
  // 1. How long the router may sleep.
  std::uint64_t sleep_ms = kMaxRouterSleepMs;
  // The router's due time is on the elapsed_ms clock. Due at 5000 with 4200 elapsed gives 800 ms
  // of sleep, and an overdue timer gives 0.
  if (auto due = s_.router.next_timer_due()) {
    const std::uint64_t elapsed = elapsed_ms();
    sleep_ms = std::min(kMaxRouterSleepMs, *due > elapsed ? *due - elapsed : 0);
  }
  const Instant sleep_until_at = tb_->now() + Millis(sleep_ms);

  // 2. The first ready source, looked at from a random start.
  int chosen = -1;
  for (;;) {
    const Instant now = tb_->now();
    // Starting from a random source keeps one that is always ready from shadowing the sources
    // after it.
    const int start = static_cast<int>(order_() % 7);
    for (int i = 0; i < 7 && chosen < 0; ++i) {
      const int source = (start + i) % 7;
      bool ready = false;
      switch (source) {
        case 0: ready = s_.commands.ready(); break;
        case 1: ready = central_ && central_->ready(); break;
        case 2: ready = link_rx_.ready(); break;
        case 3: ready = now >= tick_dial_; break;
        case 4: ready = now >= tick_sweep_; break;
        case 5: ready = now >= tick_report_; break;
        case 6: ready = now >= sleep_until_at; break;
      }
      if (ready) chosen = source;
    }
    if (chosen >= 0) break;
    // Sleeps until the earliest ticker or router deadline, unless the waker fires first.
    const Instant next = std::min(std::min(sleep_until_at, tick_dial_), std::min(tick_sweep_, tick_report_));
    co_await tb_->wait(waker_, next);
  }

  // 3. Serve it.
  switch (chosen) {
    case 0: {
      std::optional<BleCommand> cmd;
      if (s_.commands.try_receive(cmd) == RecvStatus::Closed) co_return Pass::Ended;
      co_await handle_command(std::move(*cmd));
      break;
    }
    case 1: {
      std::optional<CentralEvent> ev;
      // The adapter's event stream ended: links go, and run starts over with a fresh adapter.
      if (central_->try_receive(ev) == RecvStatus::Closed) {
        drop_all_links();
        central_.reset();
        adapter_.reset();
        co_return Pass::StreamEnded;
      }
      co_await handle_central_event(std::move(*ev));
      break;
    }
    case 2: {
      std::optional<LinkEvent> ev;
      if (link_rx_.try_receive(ev) == RecvStatus::Value) handle_link_event(std::move(*ev));
      break;
    }
    case 3:
      // Tickers advance from their last due time, not from now, so a lagging ticker is ready again
      // on the next pass.
      tick_dial_ += kDialTick;
      co_await dial_tick();
      break;
    case 4:
      tick_sweep_ += kSweepTick;
      co_await sweep_tick();
      break;
    case 5:
      tick_report_ += kReportTick;
      report_tick();
      break;
    default:
      break;
  }

  // 4-6. Router timers, its actions, and the scan in step with switch and visibility.
  router_tick();
  drain_actions();
  co_await reconcile_scan();
  co_return Pass::Continue;
}

void RadioTask::router_tick() {
  s_.router.advance_to(elapsed_ms());
  s_.router.run_due_timers();
}

void RadioTask::drain_actions() {
  auto actions = s_.router.take_actions();
  for (auto& action : actions) {
    std::visit(
        [&](auto& a) {
          using T = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<T, RouterAction::SendTo>) {
            auto it = s_.links.find(a.link_id);
            // A packet for a link that is gone or not yet up is dropped. So is one too large to
            // frame.
            if (it == s_.links.end() || !it->second.writer) return;
            auto frames = split_into_frames(a.packet, it->second.chunk_size, s_.fragment_counter);
            if (!frames) return;
            for (auto& f : *frames) {
              ++it->second.frames_out;
              it->second.writer->send(std::move(f));
            }
          } else if constexpr (std::is_same_v<T, RouterAction::Deliver>) {
            s_.events.send(BleEvent{BleEvent::Message{std::move(a.payload), a.origin, a.hops}});
          } else if constexpr (std::is_same_v<T, RouterAction::Peer>) {
            // A newly heard peer may change the held ids, so the tag table is marked stale.
            if (s_.known_peers.hear(a.identity.id)) s_.tags.day = kStaleTagDay;
            s_.events.send(BleEvent{BleEvent::Peer{std::move(a.identity), std::move(a.card)}});
          } else if constexpr (std::is_same_v<T, RouterAction::ReachableChanged>) {
            s_.changed = true;
          } else if constexpr (std::is_same_v<T, RouterAction::CloseLink>) {
            ble_log()->debug("closing duplicate link {}", a.link_id);
            drop_link(a.link_id);
          }
        },
        action.value);
  }
}

asio::awaitable<void> RadioTask::reconcile_scan() {
  const bool wanted = s_.radio_on && s_.visible;
  // scanning_ follows the wanted state even if starting the scan fails.
  if (wanted == scanning_ || !adapter_) co_return;
  scanning_ = wanted;
  if (wanted) {
    (void)co_await start_scan();
  } else {
    co_await stop_scan();
  }
}

asio::awaitable<void> RadioTask::handle_command(BleCommand cmd) {
  if (auto* c = std::get_if<BleCommand::SetCard>(&cmd.value)) {
    // An empty card makes this node invisible and drops every link.
    s_.visible = !c->card.empty();
    if (s_.visible) {
      s_.router.set_own_card(as_bytes(c->card), c->card_version, c->ghost);
    } else {
      drop_all_links();
    }
  } else if (auto* c = std::get_if<BleCommand::Send>(&cmd.value)) {
    auto& router = s_.router;
    // A packet a link cannot frame would be dropped on the way out: say so
    // now instead of "sent" for something that never leaves, so the sender
    // can wait for a link that takes it rather than try the same one again.
    const std::size_t len = kPacketHeaderLen + c->payload.size();
    auto limit_of = [&](const std::string& link_id) {
      auto it = s_.links.find(link_id);
      // A link without a record is measured at kMinChunkSize.
      return max_packet_for_chunk(it == s_.links.end() ? kMinChunkSize : it->second.chunk_size);
    };
    if (const Route* route = router.usable_route(c->destination)) {
      if (const std::size_t limit = limit_of(route->link_id); len > limit) {
        ble_log()->warn("payload for {} not sent: its packet of {} bytes is over the {}-byte limit of link {}",
                        peer_id_text(c->destination), len, limit, route->link_id);
        c->reply.send(SendAnswer::TooLong);
        co_return;
      }
      const std::uint32_t id = next_message_id(router.generator);
      // The TTL is the route's hop count plus 2, capped: a 1-hop route gives TTL 3.
      const auto ttl = static_cast<std::uint8_t>(std::min<int>(route->hops + 2, kMaxRoutedTtl));
      auto packet = encode_packet(PacketKind::Routed, ttl, 0, c->destination, router.own_id, id, c->payload);
      router.queue_send(route->link_id, packet);
      c->reply.send(SendAnswer::Sent);
    } else if (c->flood) {
      // Only links whose limit fits the packet get the flood, and it goes out only if at least one
      // link fits. Whether or not it goes out, the reply is NotSent.
      std::size_t too_short = 0;
      std::size_t smallest = kMaxPacketLen;
      for (const auto& link : router.links) {
        const std::size_t limit = limit_of(link.link_id);
        smallest = std::min(smallest, limit);
        if (len > limit) ++too_short;
      }
      if (too_short > 0) {
        ble_log()->warn("flood for {}: its packet of {} bytes is over the {}-byte limit of {} of {} links; not sent on those",
                        peer_id_text(c->destination), len, smallest, too_short, router.links.size());
      }
      if (too_short < router.links.size()) {
        const std::uint32_t id = next_message_id(router.generator);
        router.mark_seen(id);
        auto packet = encode_packet(PacketKind::Flooded, kFloodTtl, 0, c->destination, router.own_id, id, c->payload);
        for (const auto& link : router.links)
          if (len <= limit_of(link.link_id)) router.queue_send(link.link_id, packet);
      }
      c->reply.send(SendAnswer::NotSent);
    } else {
      c->reply.send(SendAnswer::NotSent);
    }
  } else if (auto* c = std::get_if<BleCommand::Radio>(&cmd.value)) {
    s_.radio_on = c->on;
    // Turning the radio off also drops every link.
    if (c->on) {
      (void)co_await start_scan();
      send_status(kStatusScanning);
    } else {
      co_await stop_scan();
      drop_all_links();
      send_status(kStatusPaused);
    }
  } else if (auto* c = std::get_if<BleCommand::KnownPeers>(&cmd.value)) {
    if (s_.known_peers.name(c->ids, c->whole)) s_.tags.day = kStaleTagDay;
  } else if (auto* c = std::get_if<BleCommand::LiveRssi>(&cmd.value)) {
    s_.live_rssi = c->on;
  }
}

asio::awaitable<void> RadioTask::handle_central_event(CentralEvent event) {
  if (auto* e = std::get_if<DeviceDiscovered>(&event)) {
    co_await consider_device(e->address);
  } else if (auto* e = std::get_if<DeviceUpdated>(&event)) {
    co_await consider_device(e->address);
  } else if (auto* e = std::get_if<ServiceDataAdvertisement>(&event)) {
    // Mesh advertisements stamp the device as heard before it is considered.
    if (e->service_data.count(kMeshServiceUuid)) {
      s_.seen[e->address] = tb_->now();
      co_await consider_device(e->address);
    }
  } else if (auto* e = std::get_if<ServicesAdvertisement>(&event)) {
    if (std::find(e->services.begin(), e->services.end(), kMeshServiceUuid) != e->services.end()) {
      s_.seen[e->address] = tb_->now();
      co_await consider_device(e->address);
    }
  } else if (auto* e = std::get_if<DeviceDisconnected>(&event)) {
    if (!adapter_) co_return;
    auto p = co_await adapter_->peripheral(e->address);
    if (!p.ok()) co_return;
    // The key is derived from the address text, as consider_device derives it.
    const auto id = device_id_of(address_text(p.value()->address()));
    if (auto it = s_.links.find(id); it != s_.links.end() && it->second.up) {
      // The connection task is stopped without a Closed of its own, so the
      // back-off of a link that had come up is set here: a device whose links
      // keep dropping is not dialled again at once each time.
      s_.backoff[it->second.address] = tb_->now() + closed_backoff(true, {});
      drop_link(id);
    }
  } else if (auto* e = std::get_if<StateUpdate>(&event)) {
    // scanning_ is left as it was here.
    if (e->state == AdapterState::On) {
      (void)co_await start_scan();
      send_status(kStatusScanning);
    } else if (e->state == AdapterState::Off) {
      send_status(kStatusAdapterOff);
      drop_all_links();
    }
  }
}

void RadioTask::handle_link_event(LinkEvent event) {
  const Instant now = tb_->now();
  if (auto* e = std::get_if<LinkEvent::Up>(&event.value)) {
    // The dial has finished, so consider_device may start the next one.
    if (s_.dial_in_flight == e->device_id) s_.dial_in_flight.reset();
    auto it = s_.links.find(e->device_id);
    if (it == s_.links.end()) return;  // the writer goes with the event, which ends that connection
    auto& rec = it->second;
    // Frames to this link are sized from its MTU from here on.
    rec.chunk_size = chunk_size_for_mtu(e->mtu);
    rec.up = true;
    rec.writer = std::move(e->writer);
    rec.last_activity = now;
    ble_log()->info("link up {} mtu {}", e->device_id, e->mtu);
    s_.router.add_link(e->device_id, rec.rssi);
  } else if (auto* e = std::get_if<LinkEvent::Frame>(&event.value)) {
    auto it = s_.links.find(e->device_id);
    if (it == s_.links.end()) return;
    auto& rec = it->second;
    rec.last_activity = now;
    ++rec.frames_in;
    auto whole = reassemble_frame(rec.partials, e->bytes, now);
    if (!whole) return;
    // Reassembly still runs for links the router does not hold, but their packets are not passed
    // on.
    if (s_.router.find_link(e->device_id) == nullptr) return;
    auto packet = decode_packet(*whole);
    if (!packet) return;
    s_.router.handle_packet(e->device_id, *packet);
  } else if (auto* e = std::get_if<LinkEvent::Rssi>(&event.value)) {
    auto it = s_.links.find(e->device_id);
    if (it == s_.links.end()) return;
    it->second.rssi = e->rssi;
    s_.router.set_link_rssi(e->device_id, e->rssi);
    s_.changed = true;
  } else if (auto* e = std::get_if<LinkEvent::Closed>(&event.value)) {
    ble_log()->info("link down {}: {}", e->device_id, e->reason);
    if (auto it = s_.links.find(e->device_id); it != s_.links.end()) {
      // The back-off is keyed by address, and its length depends on whether the link had come up.
      s_.backoff[it->second.address] = now + closed_backoff(it->second.up, e->reason);
    }
    drop_link(e->device_id);
  }
}

void RadioTask::drop_link(const std::string& device_id) {
  if (s_.dial_in_flight == device_id) s_.dial_in_flight.reset();
  auto it = s_.links.find(device_id);
  if (it == s_.links.end()) return;
  // The record is moved out and erased before the stop signal, so the map never holds a stopped
  // record. Only links that came up were added to the router, so only those are removed from it.
  LinkRecord rec = std::move(it->second);
  s_.links.erase(it);
  if (rec.stop) rec.stop->send(Unit{});
  if (rec.up) s_.router.remove_link(device_id);
}

void RadioTask::drop_all_links() {
  // Ids are copied first because drop_link erases from s_.links.
  std::vector<std::string> ids;
  for (const auto& [id, rec] : s_.links) ids.push_back(id);
  for (const auto& id : ids) drop_link(id);
}

// Needs radio on, visibility and an adapter. A device already linked, by key or by advertised tag,
// only has its signal refreshed. Otherwise it is dialled if it advertises the mesh service, no
// dial is in flight, its back-off has passed and should_dial agrees.
asio::awaitable<void> RadioTask::consider_device(BleAddress address, bool heard) {
  if (!s_.radio_on || !s_.visible || !adapter_) co_return;
  auto looked = co_await adapter_->peripheral(address);
  if (!looked.ok()) co_return;
  auto peripheral = looked.value();
  auto props_r = co_await peripheral->properties();
  if (!props_r.ok() || !props_r.value()) co_return;
  const PeripheralProperties props = std::move(*props_r.value());

  const std::string text = address_text(address);
  const std::string key = device_id_of(text);
  std::int32_t rssi = props.rssi ? std::int32_t{*props.rssi} : kMissingRssi;

  auto refresh_signal = [&](const std::string& id, LinkRecord& rec) {
    if (!props.rssi) return;
    rec.rssi = rssi;
    s_.router.set_link_rssi(id, rssi);
    if (s_.live_rssi) s_.changed = true;
  };

  if (auto it = s_.links.find(key); it != s_.links.end()) {
    refresh_signal(key, it->second);
    co_return;
  }

  auto data = props.service_data.find(kMeshServiceUuid);
  const bool advertised = data != props.service_data.end() ||
                          std::find(props.services.begin(), props.services.end(), kMeshServiceUuid) !=
                              props.services.end();
  if (!advertised) co_return;
  if (heard) {
    s_.seen[address] = tb_->now();
  } else {
    // dial_tick passes false, so its own sweeps never refresh a device's seen time, and
    // forget_quiet_devices can still expire devices that stopped advertising.
    s_.seen.try_emplace(address, tb_->now());
  }

  std::optional<std::uint32_t> tag;
  std::uint64_t links = 0;
  if (data != props.service_data.end()) {
    auto parsed = parse_service_data(data->second);
    if (!parsed) co_return;
    tag = parsed->tag;
    links = parsed->links;
    for (auto& [id, rec] : s_.links) {
      // The same tag under another address is a peer already linked.
      if (rec.advertised_tag == tag) {
        refresh_signal(id, rec);
        co_return;
      }
    }
  }

  if (s_.dial_in_flight) co_return;
  // Without a signal reading, a device is only taken if it is already connected.
  if (!props.rssi) {
    auto connected = co_await peripheral->is_connected();
    if (!connected.ok() || !connected.value()) co_return;
  }
  const Instant now = tb_->now();
  if (auto b = s_.backoff.find(text); b != s_.backoff.end() && b->second > now) co_return;

  ble_log()->debug("heard {} tag {} links {} rssi {}", text, tag_text(tag), links, rssi);
  std::optional<std::uint64_t> peer;
  if (tag) peer = resolve_tag(s_.tags, s_.known_peers, day_of(tb_->wall_ms()), *tag);
  auto decision = should_dial(s_.router, peer, rssi, links);
  if (!decision.dial) {
    ble_log()->debug("not dialling {}: tag {} is {}", text, tag_text(tag), peer_text(peer));
    co_return;
  }
  ble_log()->debug("dialling {}: tag {} is {}", text, tag_text(tag), peer_text(peer));
  // The swapped-out link is dropped before the cap check, freeing its slot.
  if (!decision.drop.empty()) drop_link(decision.drop);
  if (s_.links.size() >= kMaxLinkRecords) co_return;

  auto [stop_tx, stop_rx] = make_channel<Unit>();
  LinkRecord rec;
  rec.address = text;
  rec.advertised_tag = tag;
  rec.stop = std::move(stop_tx);
  rec.since = now;
  rec.last_activity = now;
  rec.rssi = rssi;
  // dial_in_flight is cleared when this link comes up or is dropped, allowing the next dial.
  s_.links.insert_or_assign(key, std::move(rec));
  s_.dial_in_flight = key;
  spawn_connection(connections_, key, std::move(peripheral), link_tx_, std::move(stop_rx), tb_);
}

asio::awaitable<void> RadioTask::dial_tick() {
  for (const auto& gone : forget_quiet_devices(s_.seen, tb_->now()))
    ble_log()->debug("{} not heard for {} s: forgotten", address_text(gone), kSeenQuietLimit.count());
  // A new sweep is skipped while a dial is in flight or more than four links exist.
  if (s_.dial_in_flight || s_.links.size() > 4) co_return;
  // Addresses are copied first since consider_device can write to s_.seen.
  std::vector<BleAddress> devices;
  devices.reserve(s_.seen.size());
  for (const auto& entry : s_.seen) devices.push_back(entry.first);
  for (const auto& d : devices) co_await consider_device(d, false);
}

asio::awaitable<void> RadioTask::sweep_tick() {
  const Instant now = tb_->now();
  for (const auto& [id, rec] : s_.links) {
    if (rec.up) {
      ble_log()->debug("link {}: {} frames in, {} out, quiet {} s", id, rec.frames_in, rec.frames_out,
                       whole_seconds_since(rec.last_activity, now));
    }
  }
  for (const auto& [id, address] : timed_out_links(s_.links, now)) {
    ble_log()->info("link {} timed out", id);
    // A hung link's address is held off for kTimedOutBackoff.
    s_.backoff[address] = now + kTimedOutBackoff;
    drop_link(id);
  }
  // Expired back-offs are pruned.
  std::erase_if(s_.backoff, [now](const auto& entry) { return entry.second <= now; });
  // Past the cap, the whole seen set is cleared rather than trimmed.
  if (s_.seen.size() > kMaxSeenDevices) s_.seen.clear();
  if (scanning_) (void)co_await start_scan();
}

void RadioTask::report_tick() {
  // Only sends a report when something flagged a change since the last one.
  if (!s_.changed) return;
  s_.changed = false;
  std::map<std::uint64_t, std::int32_t> signal;
  for (const auto& [id, rec] : s_.links) {
    const Link* link = s_.router.find_link(id);
    // Signal is keyed by the peer id the router holds for each link. Links with no known peer are
    // left out.
    if (link && link->peer) signal[*link->peer] = rec.rssi;
  }
  const auto reachable = s_.router.reachable_peers();
  std::set<std::uint64_t> visible;
  for (const auto& [peer, info] : reachable) {
    // Ghost peers are listed but not marked visible.
    if (!s_.router.ghosts.count(peer)) visible.insert(peer);
  }
  std::vector<ReachablePeer> list;
  for (const auto& [peer, info] : reachable) list.push_back(reachable_record(peer, info.hops, signal, visible));
  s_.events.send(BleEvent{BleEvent::Reachable{std::move(list)}});
}

std::pair<BleHandle, BleEvents> start_ble(asio::any_io_executor ex, std::shared_ptr<BleManager> manager,
                                          std::uint64_t own_id, std::shared_ptr<Timebase> tb) {
  auto [cmd_tx, cmd_rx] = make_channel<BleCommand>();
  auto [ev_tx, ev_rx] = make_channel<BleEvent>();
  const std::uint64_t seed = seed_generator(os_random_u64());
  RadioState state(own_id, seed, tb->now(), std::move(ev_tx), std::move(cmd_rx));
  auto strand = asio::make_strand(ex);
  // The connections get the plain executor, and the radio task itself runs on the strand.
  auto task = std::make_shared<RadioTask>(std::move(state), std::move(manager), ex, std::move(tb));
  // The lambda's copy of task keeps the RadioTask alive for as long as run lasts.
  spawn_logged(strand, "radio task", [task]() -> asio::awaitable<void> { co_await task->run(); });
  return {std::move(cmd_tx), std::move(ev_rx)};
}

}  // namespace sorvane

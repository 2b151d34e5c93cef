// sorvane-phone: a phone on the simulated air. It has its own identity and
// signed card, advertises the mesh service with its daily tag and link count,
// serves the mesh characteristic and runs the mesh router on the links that
// desktops open to it, so desktops that cannot hear each other reach each
// other through it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "sorvane/ble/dialling.h"
#include "sorvane/ble/frames.h"
#include "sorvane/core/channel.h"
#include "sorvane/core/clock.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/log.h"
#include "sorvane/core/node_identity.h"
#include "sorvane/core/packet.h"
#include "sorvane/core/random.h"
#include "sorvane/core/router.h"
#include "sorvane/sim/sim_air.h"

namespace sorvane {
namespace {

namespace asio = boost::asio;

// Printed on --help, and after the error line for an unknown option or one missing its value.
constexpr const char* kUsage =
    "usage: sorvane-phone [--name NAME] [--air FOLDER] [--rssi DBM|none] [--mtu N]\n"
    "\n"
    "Plays a phone on the simulated Bluetooth air: advertises the mesh service,\n"
    "accepts desktops' links and relays between them. Prints one line per link\n"
    "whenever the links change, and every 10 seconds.\n"
    "\n"
    "  --name NAME     the phone's name on the air and on its card, 1 to 64 printable\n"
    "                  ASCII characters without spaces, not starting with # (default \"phone\")\n"
    "  --air FOLDER    the shared air (default: $SORVANE_SIM_AIR, else a per-user folder)\n"
    "  --rssi DBM      the signal strength desktops see, -127..20, or none (default -55);\n"
    "                  none plays a phone the desktop's system already holds a\n"
    "                  connection to: heard without a reading, dialled as -60 dBm;\n"
    "                  the air's \"signal\" file overrides it per pair\n"
    "  --mtu N         the largest MTU it agrees to, 23..517 (default 185)\n"
    "  --help          this text\n";

// rssi is optional: --rssi none clears it, and the phone is then heard without a reading.
struct Options {
  std::string name = "phone";
  std::string air;
  SimSignal rssi = kSimDefaultRssi;
  std::uint16_t mtu = kSimDefaultMtu;
};

// Rejects empty text, trailing characters and values strtol reports out of range through errno.
// For example "12x" and "-" both give nullopt, because end does not stop at the terminator.
std::optional<long> parse_int(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return v;
}

// Draws random secrets until OwnKeys accepts them, so each run of the phone has a fresh identity.
OwnKeys fresh_keys() {
  for (;;) {
    Secret32 x, p;
    os_random_fill(x.span());
    os_random_fill(p.span());
    if (auto keys = OwnKeys::from_secrets(x, p)) return *keys;
  }
}

// Per-central state. chunk_size follows the MTU agreed at connect. Until subscribed is set, the
// router knows nothing of the link and reassembled packets are dropped. The frame counters only
// feed the status lines.
struct PhoneLink {
  std::string link_id;
  std::string central_name;
  std::size_t chunk_size = kMinChunkSize;
  bool subscribed = false;
  PartialTable partials;
  std::uint64_t frames_in = 0;
  std::uint64_t frames_out = 0;
};

class Phone {
 public:
  // router_ is built from keys_, which is declared earlier and so already initialised. origin_ is
  // the zero of the router's millisecond clock. The actions left by setting the card are discarded
  // because no link exists yet. events_ is attached to waker_ so that a new event ends the wait in
  // run().
  Phone(asio::any_io_executor ex, SimAir air, Options options, std::shared_ptr<SimPeripheral> node, OwnKeys keys)
      : ex_(ex), air_(std::move(air)), options_(std::move(options)), node_(std::move(node)), keys_(std::move(keys)),
        router_(keys_.id(), seed_generator(os_random_u64())), origin_(system_clock().monotonic()),
        waker_(std::make_shared<Waker>(ex)) {
    card_ = node_card(keys_, options_.name, 1, false, "\U0001F4F1");
    router_.set_own_card(as_bytes(card_), 1, false);
    router_.take_actions();  // no links yet
    node_->set_gatt({{kMeshServiceUuid, kMeshCharacteristicUuid}});
    events_ = node_->take_events();
    events_.attach(waker_);
    advertise();
  }

  // The wake makes run() leave its wait at once; it then finishes the current pass, closes the
  // node and returns.
  void stop() {
    stopping_ = true;
    waker_->wake();
  }

  // Each pass drains every pending event, stepping the router after each one so its actions go out
  // in order. It then steps again for timers, refreshes the advertisement and prints the status
  // when something changed or 10 seconds passed. Finally it sleeps until the router's next timer
  // or for at most one second. A closed event stream ends the loop.
  asio::awaitable<void> run() {
    std::cout << "phone " << options_.name << " on " << air_.folder().string() << ": address "
              << address_text(node_->address()) << ", peer id " << peer_id_text(keys_.id()) << std::endl;
    auto last_status = system_clock().monotonic();
    while (!stopping_) {
      for (;;) {
        std::optional<PeripheralEvent> event;
        auto status = events_.try_receive(event);
        if (status == RecvStatus::Closed) stopping_ = true;
        if (status != RecvStatus::Value) break;
        std::visit([this](auto& e) { handle(e); }, *event);
        step();
      }
      step();
      advertise();
      auto now = system_clock().monotonic();
      if (status_dirty_ || now - last_status >= std::chrono::seconds(10)) {
        print_status();
        last_status = now;
      }
      auto deadline = now + std::chrono::seconds(1);
      // Router timers are in milliseconds since origin_. For example, due 2500 wakes the loop at
      // origin_ plus 2.5 s, unless the one-second cap comes first.
      if (auto due = router_.next_timer_due()) deadline = std::min(deadline, origin_ + Millis(*due));
      if (!stopping_) co_await waker_->wait_until(deadline);
    }
    node_->close();
    std::cout << "phone " << options_.name << " stopped" << std::endl;
  }

 private:
  // Clamped to zero so the router never receives a wrapped-around huge time.
  std::uint64_t elapsed_ms() const {
    auto d = std::chrono::duration_cast<Millis>(system_clock().monotonic() - origin_).count();
    return d < 0 ? 0 : static_cast<std::uint64_t>(d);
  }

  // The router's timers and the actions it left, as the radio task would run them.
  void step() {
    // The router's clock is moved forward before its due timers run, and only afterwards are the
    // actions they queued carried out.
    router_.advance_to(elapsed_ms());
    router_.run_due_timers();
    for (auto& action : router_.take_actions()) std::visit([this](auto& a) { execute(a); }, action.value);
  }

  // by_link_id_ maps the router's link id back to the central; links_.at is expected to hold every
  // central found there, since both maps change together.
  PhoneLink* link_by_id(const std::string& link_id, CentralId* central = nullptr) {
    auto it = by_link_id_.find(link_id);
    if (it == by_link_id_.end()) return nullptr;
    if (central) *central = it->second;
    return &links_.at(it->second);
  }

  void handle(CentralConnected& e) {
    PhoneLink link;
    // The id joins the central's address and its CentralId, for example "p:<address>/7", so two
    // connections from one address stay apart.
    link.link_id = "p:" + address_text(e.address) + "/" + std::to_string(e.central);
    link.central_name = e.name;
    link.chunk_size = chunk_size_for_mtu(e.mtu);
    by_link_id_[link.link_id] = e.central;
    links_[e.central] = std::move(link);
    status_dirty_ = true;
  }

  void handle(CentralSubscribed& e) {
    auto it = links_.find(e.central);
    // A repeated subscription is ignored, so the router never gets the same link added twice.
    if (it == links_.end() || e.characteristic != kMeshCharacteristicUuid || it->second.subscribed) return;
    it->second.subscribed = true;
    SimSignal rssi = options_.rssi;
    // A line in the air's signal file for this pair overrides --rssi; with no reading at all the
    // link is added at -60, as the usage text promises.
    if (auto line = air_.signal(options_.name, it->second.central_name)) rssi = *line;
    // The desktop dialled this link; the router's own Hello goes out on it now.
    router_.add_link(it->second.link_id, rssi.value_or(-60));
    if (auto* l = router_.find_link(it->second.link_id)) l->direction = 0;
    status_dirty_ = true;
  }

  void handle(CentralWrote& e) {
    auto it = links_.find(e.central);
    if (it == links_.end() || e.characteristic != kMeshCharacteristicUuid) return;
    auto& link = it->second;
    // Frames are counted even before the subscription, although their packets are then dropped.
    ++link.frames_in;
    auto packet_bytes = reassemble_frame(link.partials, e.value, system_clock().monotonic());
    if (!packet_bytes || !link.subscribed) return;
    auto packet = decode_packet(*packet_bytes);
    if (!packet) return;
    router_.handle_packet(link.link_id, *packet);
  }

  void handle(CentralGone& e) {
    auto it = links_.find(e.central);
    if (it == links_.end()) return;
    // Only subscribed links were ever added to the router, so only those are removed from it.
    if (it->second.subscribed) router_.remove_link(it->second.link_id);
    std::cout << "link " << it->second.central_name << " closed" << std::endl;
    by_link_id_.erase(it->second.link_id);
    links_.erase(it);
    status_dirty_ = true;
  }

  void execute(RouterAction::SendTo& a) {
    CentralId central = 0;
    auto* link = link_by_id(a.link_id, &central);
    if (!link) return;
    // The packet is cut to the chunk size of this link. fragment_counter_ is shared by all links
    // and handed to split_into_frames on every send.
    auto frames = split_into_frames(a.packet, link->chunk_size, fragment_counter_);
    if (!frames) return;
    for (auto& f : *frames) {
      // The first failed notify drops the rest of the packet's frames, and frames_out counts only
      // those sent.
      if (!node_->notify(central, kMeshCharacteristicUuid, f)) return;
      ++link->frames_out;
    }
  }

  void execute(RouterAction::Deliver& a) {
    std::cout << "message for this phone from " << peer_id_text(a.origin) << " (" << int(a.hops) << " hops, "
              << a.payload.size() << " bytes)" << std::endl;
  }

  void execute(RouterAction::Peer& a) {
    // Names are kept by peer id so print_status can show them next to each link.
    names_[a.identity.id] = a.identity.name;
    std::cout << "card of " << a.identity.name << " (" << peer_id_text(a.identity.id) << ")" << std::endl;
    status_dirty_ = true;
  }

  void execute(RouterAction::ReachableChanged&) { status_dirty_ = true; }

  void execute(RouterAction::CloseLink& a) {
    CentralId central = 0;
    // Only disconnects; the maps are cleaned when the CentralGone event for that central arrives.
    if (link_by_id(a.link_id, &central)) node_->disconnect(central);
  }

  // The advertisement is rebuilt only when the subscribed count or the day changed, so the same
  // data is not set again on every pass. The count is capped at 255 to fit one byte, so 300 links
  // advertise 255.
  void advertise() {
    std::size_t count = 0;
    for (auto& [id, l] : links_) count += l.subscribed ? 1 : 0;
    auto day = day_of(system_clock().wall_ms());
    if (advertised_ && count == advertised_links_ && day == advertised_day_) return;
    auto data = encode_service_data(daily_tag(keys_.id(), day), static_cast<std::uint8_t>(std::min<std::size_t>(count, 255)));
    node_->set_advertisement({kMeshServiceUuid}, {{kMeshServiceUuid, data}});
    advertised_ = true;
    advertised_links_ = count;
    advertised_day_ = day;
  }

  void print_status() {
    status_dirty_ = false;
    auto reachable = router_.reachable_peers();
    std::cout << "phone " << options_.name << ": " << links_.size() << " links, " << reachable.size()
              << " reachable" << std::endl;
    for (auto& [central, link] : links_) {
      std::string peer = "no card yet";
      // A link shows the peer's id once the router has one for it. Otherwise it reads "not
      // subscribed" before the subscription and "no card yet" after it.
      if (auto* r = router_.find_link(link.link_id); r && r->peer) {
        auto n = names_.find(*r->peer);
        peer = peer_id_text(*r->peer) + (n != names_.end() ? " \"" + n->second + "\"" : "");
      } else if (!link.subscribed) {
        peer = "not subscribed";
      }
      std::cout << "  link " << link.central_name << ": " << peer << ", frames in " << link.frames_in << " out "
                << link.frames_out << std::endl;
    }
  }

  asio::any_io_executor ex_;
  SimAir air_;
  Options options_;
  std::shared_ptr<SimPeripheral> node_;
  OwnKeys keys_;
  std::string card_;
  Router router_;
  Instant origin_;
  std::shared_ptr<Waker> waker_;
  Receiver<PeripheralEvent> events_;
  std::map<CentralId, PhoneLink> links_;
  std::map<std::string, CentralId> by_link_id_;
  std::map<std::uint64_t, std::string> names_;
  std::uint32_t fragment_counter_ = 1;
  bool stopping_ = false;
  // Starts dirty so the first pass prints the status at once.
  bool status_dirty_ = true;
  bool advertised_ = false;
  std::size_t advertised_links_ = 0;
  std::uint64_t advertised_day_ = 0;
};

// Parses the options first and exits with 2 on any bad one. It then opens the air and the node,
// exiting with 1 if either fails, and runs the phone on a single io_context until it stops.
int run_phone(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    // value() is called only for the four options that take one, and it consumes the next
    // argument; when that argument is missing, v stays empty and the option falls through to the
    // error branch.
    std::optional<std::string> v = (arg == "--name" || arg == "--air" || arg == "--rssi" || arg == "--mtu")
                                       ? value()
                                       : std::nullopt;
    if (arg == "--name" && v) {
      if (!valid_node_name(*v)) {
        std::cerr << "sorvane-phone: --name: " << kNodeNameRule << "\n";
        return 2;
      }
      o.name = *v;
    } else if (arg == "--air" && v) {
      o.air = *v;
    } else if (arg == "--rssi" && v) {
      if (*v == "none") {
        o.rssi = std::nullopt;
      } else {
        auto n = parse_int(*v);
        if (!n || *n < kSimMinRssi || *n > kSimMaxRssi) {
          std::cerr << "sorvane-phone: --rssi takes -127..20 or none\n";
          return 2;
        }
        o.rssi = static_cast<std::int16_t>(*n);
      }
    } else if (arg == "--mtu" && v) {
      auto n = parse_int(*v);
      if (!n || *n < 23 || *n > 517) {
        std::cerr << "sorvane-phone: --mtu takes 23..517\n";
        return 2;
      }
      o.mtu = static_cast<std::uint16_t>(*n);
    } else {
      std::cerr << "sorvane-phone: unknown or incomplete option " << arg << "\n" << kUsage;
      return 2;
    }
  }

  init_logging();
  // --air is passed through the environment so that SimAir::from_env reads it like any other
  // setting.
  if (!o.air.empty()) ::setenv(kSimAirVariable, o.air.c_str(), 1);
  auto air = SimAir::from_env();
  if (!air) {
    std::cerr << "sorvane-phone: " << air.error() << "\n";
    return 1;
  }
  asio::io_context io;
  SimPeripheralConfig config;
  config.name = o.name;
  config.rssi = o.rssi;
  config.mtu = o.mtu;
  auto node = SimPeripheral::open(io.get_executor(), air.value(), config);
  if (!node) {
    std::cerr << "sorvane-phone: " << node.error() << "\n";
    return 1;
  }
  Phone phone(io.get_executor(), air.value(), o, node.value(), fresh_keys());
  asio::signal_set signals(io, SIGINT, SIGTERM);
  // A signal only asks the phone to stop; the coroutine then winds down itself.
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (!ec) phone.stop();
  });
  // On completion the signal wait is cancelled so io.run() can return; an exception from run() is
  // rethrown out of io.run().
  asio::co_spawn(io, phone.run(), [&](std::exception_ptr e) {
    signals.cancel();
    if (e) std::rethrow_exception(e);
  });
  io.run();
  return 0;
}

}  // namespace
}  // namespace sorvane

int main(int argc, char** argv) { return sorvane::run_phone(argc, argv); }

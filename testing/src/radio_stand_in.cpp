#include "sorvane/testing/radio_stand_in.h"

#include <algorithm>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <functional>

#include "sorvane/ble/frames.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/packet.h"

namespace sorvane {

namespace asio = boost::asio;

namespace {

std::pair<std::uint64_t, std::uint64_t> key(std::uint64_t a, std::uint64_t b) { return {std::min(a, b), std::max(a, b)}; }

struct Station {
  explicit Station(const asio::any_io_executor& ex) : strand(asio::make_strand(ex)) {}

  std::uint64_t id = 0;
  Sender<BleEvent> events;
  std::optional<RadioStandIn::CardSet> card;
  std::optional<Identity> identity;  // of a non-empty card
  bool radio_on = true;
  std::vector<RadioStandIn::CardSet> cards;
  std::optional<std::vector<std::uint64_t>> known;
  std::vector<bool> live_rssi;
  std::vector<RadioStandIn::Sent> sent;
  std::vector<ReachablePeer> last_report;
  std::map<std::uint64_t, std::string> cards_given;  // card text given, while in reach
  std::optional<BleEvent> held;                        // a delivery held back to come after the next
  // The command reader runs here and stops on this signal.
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal stop_signal;
};

// Ends a station: its reader stops, its application sees its events end.
void close(const std::shared_ptr<Station>& s) {
  asio::post(s->strand, [s] { s->stop_signal.emit(asio::cancellation_type::terminal); });
  s->events.reset();
}

}  // namespace

// Shared with the readers, which may run a moment after the stand-in has gone.
struct RadioStandIn::Air : std::enable_shared_from_this<RadioStandIn::Air> {
  Air(asio::any_io_executor ex, std::uint64_t seed) : ex(std::move(ex)), rng(seed) {}

  asio::any_io_executor ex;
  std::mutex mu;
  std::map<std::uint64_t, std::shared_ptr<Station>> stations;
  std::map<std::pair<std::uint64_t, std::uint64_t>, Link> links;
  double loss = 0.0;
  double duplicates = 0.0;
  double reorder = 0.0;
  std::uint8_t relay_hops = 0;
  RadioStandIn::DropRule drop;
  std::mt19937_64 rng;
  std::uint64_t order = 0;

  // One direction of a paced link: what is being carried, in order.
  struct Pipe {
    std::chrono::steady_clock::time_point free_at{};
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> due;
    bool draining = false;
  };
  std::map<std::pair<std::uint64_t, std::uint64_t>, Pipe> pipes;

  const Station* find(std::uint64_t id) const {
    auto it = stations.find(id);
    return it == stations.end() ? nullptr : it->second.get();
  }

  static bool on_air(const Station& s) { return s.radio_on && s.identity.has_value(); }

  // Whether a link of this MTU frames the packet of a payload this long.
  static bool frames(const Link& link, std::size_t payload) {
    return link.mtu == 0 || kPacketHeaderLen + payload <= max_packet_for_chunk(chunk_size_for_mtu(link.mtu));
  }

  std::optional<Link> route(std::uint64_t from, std::uint64_t to) const {
    auto it = links.find(key(from, to));
    if (from == to || it == links.end() || !it->second.up) return std::nullopt;
    return it->second;
  }

  // With relaying: the stations of the shortest chain of up links from one
  // station to another, both ends included, every one of them on the air;
  // empty when there is none within the hop limit. Neighbours are tried in
  // id order, so a chain is the same every time the topology is.
  std::vector<std::uint64_t> shortest_chain(std::uint64_t from, std::uint64_t to) const {
    const Station* start = find(from);
    const Station* end = find(to);
    if (from == to || !start || !end || !on_air(*start) || !on_air(*end)) return {};
    std::map<std::uint64_t, std::uint64_t> parent{{from, from}};
    std::vector<std::uint64_t> frontier{from};
    for (std::uint8_t depth = 0; depth < relay_hops && !frontier.empty() && !parent.contains(to); ++depth) {
      std::vector<std::uint64_t> next;
      for (std::uint64_t u : frontier) {
        for (std::uint64_t v : neighbours(u)) {
          if (parent.contains(v)) continue;
          const Station* sv = find(v);
          if (!sv || !on_air(*sv)) continue;
          parent[v] = u;
          next.push_back(v);
        }
      }
      frontier = std::move(next);
    }
    if (!parent.contains(to)) return {};
    std::vector<std::uint64_t> chain{to};
    while (chain.back() != from) chain.push_back(parent[chain.back()]);
    std::reverse(chain.begin(), chain.end());
    return chain;
  }

  std::vector<std::uint64_t> neighbours(std::uint64_t u) const {
    std::vector<std::uint64_t> out;
    for (const auto& [pair, link] : links) {
      if (!link.up) continue;
      if (pair.first == u) out.push_back(pair.second);
      if (pair.second == u) out.push_back(pair.first);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  void on_command(const std::shared_ptr<Station>& station, BleCommand command) {
    std::lock_guard lock(mu);
    if (find(station->id) != station.get()) return;  // replaced by a restart
    Station& s = *station;
    if (auto* set = std::get_if<BleCommand::SetCard>(&command.value)) {
      s.cards.push_back({set->card, set->card_version, set->ghost});
      s.card = s.cards.back();
      s.identity = set->card.empty() ? std::nullopt : verify_card(set->card);
      refresh();
    } else if (auto* send = std::get_if<BleCommand::Send>(&command.value)) {
      SendAnswer answer = SendAnswer::NotSent;
      auto dest = stations.find(send->destination);
      if (relay_hops > 0) {
        answer = relay(s, *send);
      } else if (on_air(s) && dest != stations.end() && on_air(*dest->second)) {
        if (auto way = route(s.id, send->destination); way && !frames(*way, send->payload.size())) {
          answer = SendAnswer::TooLong;
        } else if (way) {
          answer = SendAnswer::Sent;
          std::uniform_real_distribution<double> chance(0.0, 1.0);
          if (chance(rng) >= loss && !(drop && drop(s.id, send->destination, send->payload))) {
            const int copies = chance(rng) < duplicates ? 2 : 1;
            const bool hold = chance(rng) < reorder;
            auto to = dest->second;
            BleEvent event{BleEvent::Message{send->payload, s.id, way->hops}};
            if (way->bytes_per_second == 0) {
              for (int i = 0; i < copies; ++i) hand_over(*to, event, hold && i == 0);
            } else {
              carry(s.id, send->destination, *way, send->payload.size(), [to, event, copies] {
                for (int i = 0; i < copies; ++i) to->events.send(event);
              });
            }
          }
        }
      }
      s.sent.push_back({send->destination, send->payload, send->flood, answer == SendAnswer::Sent, answer, ++order});
      send->reply.send(answer);
    } else if (auto* radio = std::get_if<BleCommand::Radio>(&command.value)) {
      s.radio_on = radio->on;
      s.events.send(BleEvent{BleEvent::Status{radio->on ? kStatusScanning : kStatusPaused}});
      refresh();
    } else if (auto* known = std::get_if<BleCommand::KnownPeers>(&command.value)) {
      if (known->whole || !s.known) {
        s.known = known->ids;
      } else {
        for (auto id : known->ids)
          if (std::find(s.known->begin(), s.known->end(), id) == s.known->end()) s.known->push_back(id);
      }
    } else if (auto* live = std::get_if<BleCommand::LiveRssi>(&command.value)) {
      s.live_rssi.push_back(live->on);
    }
  }

  // A send carried hop by hop along the shortest chain, each hop's
  // transmission lost on its own draw; Sent when a chain exists whose first
  // link frames the packet, as the link layer answers once it has a route,
  // whatever befalls the packet on the way.
  SendAnswer relay(const Station& s, const BleCommand::Send& send) {
    const auto chain = shortest_chain(s.id, send.destination);
    if (chain.size() < 2) return SendAnswer::NotSent;
    if (!frames(links.at(key(chain[0], chain[1])), send.payload.size())) return SendAnswer::TooLong;
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    for (std::size_t hop = 0; hop + 1 < chain.size(); ++hop) {
      if (chance(rng) < loss) return SendAnswer::Sent;
      if (drop && drop(chain[hop], chain[hop + 1], send.payload)) return SendAnswer::Sent;
    }
    const int copies = chance(rng) < duplicates ? 2 : 1;
    const bool hold = chance(rng) < reorder;
    BleEvent event{BleEvent::Message{send.payload, s.id, static_cast<std::uint8_t>(chain.size() - 1)}};
    Station& to = *stations.at(send.destination);
    for (int i = 0; i < copies; ++i) hand_over(to, event, hold && i == 0);
    return SendAnswer::Sent;
  }

  // Gives a delivery to a station, or holds it back until the next one comes.
  static void hand_over(Station& to, const BleEvent& event, bool hold) {
    if (hold && !to.held) {
      to.held = event;
      return;
    }
    to.events.send(event);
    if (to.held) {
      to.events.send(*to.held);
      to.held.reset();
    }
  }

  // Queues a delivery on the paced direction from -> its peer, the mutex held.
  void carry(std::uint64_t from, std::uint64_t to, const Link& link, std::size_t bytes,
             std::function<void()> deliver) {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    Pipe& pipe = pipes[{from, to}];
    const auto start = std::max(now, pipe.free_at);
    pipe.free_at = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(static_cast<double>(bytes) /
                                                             static_cast<double>(link.bytes_per_second)));
    pipe.due.emplace_back(pipe.free_at + link.delay, std::move(deliver));
    if (pipe.draining) return;
    pipe.draining = true;
    // Posted: spawned from a thread of the pool it would start at once, and
    // take the mutex that is held here.
    asio::post(ex, [air = shared_from_this(), p = &pipe] { asio::co_spawn(air->ex, drain(air, p), asio::detached); });
  }

  // Hands over a pipe's deliveries as they fall due, one after another (the
  // station's channel takes them without waiting, so under the mutex).
  static asio::awaitable<void> drain(std::shared_ptr<Air> air, Pipe* pipe) {
    auto& mu = air->mu;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
      std::chrono::steady_clock::time_point at;
      {
        std::lock_guard lock(mu);
        if (pipe->due.empty()) {
          pipe->draining = false;
          co_return;
        }
        at = pipe->due.front().first;
      }
      timer.expires_at(at);
      boost::system::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      std::lock_guard lock(mu);
      pipe->due.front().second();
      pipe->due.pop_front();
    }
  }

  // With relaying: for each station on the air, the hops to every station it
  // reaches, by breadth-first search over the up links between stations on the air.
  std::map<std::uint64_t, std::map<std::uint64_t, std::uint8_t>> relay_table() const {
    std::map<std::uint64_t, std::vector<std::uint64_t>> next;
    for (const auto& [pair, link] : links) {
      const Station* a = find(pair.first);
      const Station* b = find(pair.second);
      if (!link.up || !a || !b || !on_air(*a) || !on_air(*b)) continue;
      next[pair.first].push_back(pair.second);
      next[pair.second].push_back(pair.first);
    }
    std::map<std::uint64_t, std::map<std::uint64_t, std::uint8_t>> table;
    for (const auto& [id, s] : stations) {
      if (!on_air(*s)) continue;
      auto& hops = table[id];
      std::vector<std::uint64_t> frontier{id};
      std::set<std::uint64_t> seen{id};
      for (std::uint8_t depth = 1; depth <= relay_hops && !frontier.empty(); ++depth) {
        std::vector<std::uint64_t> ahead;
        for (std::uint64_t u : frontier)
          for (std::uint64_t v : next[u])
            if (seen.insert(v).second) {
              hops[v] = depth;
              ahead.push_back(v);
            }
        frontier = std::move(ahead);
      }
    }
    return table;
  }

  // Tells every station what changed in its view, the mutex held.
  void refresh() {
    const auto relayed = relay_hops > 0 ? relay_table() : decltype(relay_table()){};
    for (auto& [id, s] : stations) {
      std::vector<ReachablePeer> view;
      if (on_air(*s)) {
        for (auto& [other_id, other] : stations) {
          std::optional<Link> way;
          if (relay_hops > 0) {
            auto mine = relayed.find(id);
            if (mine != relayed.end()) {
              if (auto h = mine->second.find(other_id); h != mine->second.end()) {
                way = Link{};
                way->hops = h->second;
                if (h->second == 1) way->rssi = links.at(key(id, other_id)).rssi;
              }
            }
          } else {
            way = route(id, other_id);
          }
          if (!way || !on_air(*other)) continue;
          ReachablePeer p;
          p.id = other_id;
          p.hops = way->hops;
          if (way->hops == 1) p.rssi = way->rssi;
          p.visible = !other->card->ghost;
          view.push_back(p);
          // The card before the list that names it: the link layer lists only peers whose card it holds.
          auto given = s->cards_given.find(other_id);
          if (given == s->cards_given.end() || given->second != other->card->card) {
            s->events.send(BleEvent{BleEvent::Peer{*other->identity, to_bytes(other->card->card)}});
            s->cards_given[other_id] = other->card->card;
          }
        }
      }
      std::erase_if(s->cards_given, [&](const auto& given) {
        return std::none_of(view.begin(), view.end(), [&](const ReachablePeer& p) { return p.id == given.first; });
      });
      if (view != s->last_report) {
        s->last_report = view;
        s->events.send(BleEvent{BleEvent::Reachable{view}});
      }
    }
  }
};

RadioStandIn::RadioStandIn(asio::any_io_executor ex, std::uint64_t seed)
    : air_(std::make_shared<Air>(std::move(ex), seed)) {}

RadioStandIn::~RadioStandIn() {
  std::lock_guard lock(air_->mu);
  for (auto& [id, s] : air_->stations) close(s);
  air_->stations.clear();
}

Result<RadioChannels> RadioStandIn::start(std::uint64_t own_id) {
  auto [handle, commands] = make_channel<BleCommand>();
  auto [events_tx, events_rx] = make_channel<BleEvent>();
  auto station = std::make_shared<Station>(air_->ex);
  station->id = own_id;
  station->events = std::move(events_tx);
  station->events.send(BleEvent{BleEvent::Status{kStatusScanning}});
  {
    std::lock_guard lock(air_->mu);
    if (auto old = air_->stations.find(own_id); old != air_->stations.end()) close(old->second);
    air_->stations[own_id] = station;
  }
  // Reads the station's commands until its application lets the handle go
  // or the station is closed.
  auto reader = [air = air_, station, rx = std::move(commands)]() mutable -> Task<void> {
    for (;;) {
      auto command = co_await next_of(rx);
      if (!command) co_return;
      air->on_command(station, std::move(*command));
    }
  };
  asio::co_spawn(station->strand, std::move(reader),
                 asio::bind_cancellation_slot(station->stop_signal.slot(), [](std::exception_ptr) {}));
  return RadioChannels{std::move(handle), std::move(events_rx)};
}

void RadioStandIn::stop(std::uint64_t id) {
  std::lock_guard lock(air_->mu);
  auto it = air_->stations.find(id);
  if (it == air_->stations.end()) return;
  close(it->second);
  air_->stations.erase(it);
  air_->refresh();
}

void RadioStandIn::link(std::uint64_t a, std::uint64_t b, Link link) {
  std::lock_guard lock(air_->mu);
  air_->links[key(a, b)] = link;
  air_->refresh();
}

void RadioStandIn::cut(std::uint64_t a, std::uint64_t b) {
  std::lock_guard lock(air_->mu);
  if (auto it = air_->links.find(key(a, b)); it != air_->links.end()) it->second.up = false;
  air_->refresh();
}

void RadioStandIn::restore(std::uint64_t a, std::uint64_t b) {
  std::lock_guard lock(air_->mu);
  if (auto it = air_->links.find(key(a, b)); it != air_->links.end()) it->second.up = true;
  air_->refresh();
}

void RadioStandIn::set_loss(double chance) {
  std::lock_guard lock(air_->mu);
  air_->loss = chance;
}

void RadioStandIn::set_relaying(std::uint8_t max_hops) {
  std::lock_guard lock(air_->mu);
  air_->relay_hops = max_hops;
  air_->refresh();
}

void RadioStandIn::set_duplicates(double chance) {
  std::lock_guard lock(air_->mu);
  air_->duplicates = chance;
}

void RadioStandIn::drop_if(DropRule rule) {
  std::lock_guard lock(air_->mu);
  air_->drop = std::move(rule);
}

void RadioStandIn::set_reorder(double chance) {
  std::lock_guard lock(air_->mu);
  air_->reorder = chance;
}

std::vector<RadioStandIn::CardSet> RadioStandIn::cards(std::uint64_t id) const {
  std::lock_guard lock(air_->mu);
  const Station* s = air_->find(id);
  return s ? s->cards : std::vector<CardSet>{};
}

std::optional<std::vector<std::uint64_t>> RadioStandIn::known_peers(std::uint64_t id) const {
  std::lock_guard lock(air_->mu);
  const Station* s = air_->find(id);
  return s ? s->known : std::nullopt;
}

std::vector<bool> RadioStandIn::live_rssi(std::uint64_t id) const {
  std::lock_guard lock(air_->mu);
  const Station* s = air_->find(id);
  return s ? s->live_rssi : std::vector<bool>{};
}

std::vector<RadioStandIn::Sent> RadioStandIn::sent(std::uint64_t id) const {
  std::lock_guard lock(air_->mu);
  const Station* s = air_->find(id);
  return s ? s->sent : std::vector<Sent>{};
}

}  // namespace sorvane

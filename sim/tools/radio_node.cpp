// sorvane-radio-node: one desktop radio on its own. It starts the radio task
// on the simulated air with a signed card of its own and turns the
// radio's events into lines on stdout and lines on stdin into commands, so
// tests and people can drive a desktop's link layer from outside the process.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "sorvane/ble/radio_task.h"
#include "sorvane/core/log.h"
#include "sorvane/core/node_identity.h"
#include "sorvane/core/random.h"
#include "sorvane/sim/sim_air.h"

namespace sorvane {
namespace {

namespace asio = boost::asio;

constexpr const char* kUsage =
    "usage: sorvane-radio-node [--seed N] [--name NAME]\n"
    "\n"
    "Runs one desktop radio on the simulated Bluetooth air ($SORVANE_SIM_AIR,\n"
    "see sorvane-phone) with a signed card of its own.\n"
    "\n"
    "  --seed N     derive the identity from N, so the peer id is the same every run\n"
    "               (default: a fresh random identity)\n"
    "  --name NAME  the node's name on the air, 1 to 64 printable ASCII characters\n"
    "               without spaces, not starting with # (default: $SORVANE_SIM_NAME, else\n"
    "               \"desktop-<process id>\")\n"
    "  --help       this text\n"
    "\n"
    "Prints one line per event, as it comes:\n"
    "  id <peer id>                       once, at start\n"
    "  status <text>                      the radio's state\n"
    "  peer <peer id>                     a card was accepted\n"
    "  reachable <id>:<hops>[:<dBm>][:ghost] ...   every reachable peer, after a change\n"
    "  message <from> <hops> <text>       a payload for this node (a backslash and\n"
    "                                     bytes outside printable ASCII as \\xNN)\n"
    "Reads one command per line:\n"
    "  send <peer id> <text>   send the text through the mesh; answers \"sent true\"\n"
    "                          when a route carried it, else \"sent false\"\n"
    "  known <peer id>         recognise that peer's advertised tag from now on\n"
    "  nocard                  become invisible (every link closes)\n"
    "  card                    show the own card again\n"
    "  quit                    stop (as does the end of input)\n"
    "Bad input is answered with \"error <reason>\".\n";

// Events and command answers come from different threads; a line is never split.
std::mutex out_mu;

// Holds out_mu so a line from the event coroutine and an answer from the command loop never
// interleave. It flushes each line, so a process reading the pipe sees it at once rather than when
// the buffer fills.
void emit(const std::string& line) {
  std::lock_guard lock(out_mu);
  std::cout << line << '\n' << std::flush;
}

// Keeps printable ASCII other than the backslash and writes every other byte as \xNN, so the
// output reads back unambiguously. For example, the bytes 'h', '\n', '\\' come out as h\x0a\x5c.
std::string printable(const Bytes& payload) {
  std::string out;
  for (auto b : payload) {
    if (b >= 0x20 && b < 0x7f && b != '\\') {
      out += static_cast<char>(b);
    } else {
      // Four characters and the terminating NUL: a byte never needs more than two hex digits.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", b);
      out += buf;
    }
  }
  return out;
}

// Each alternative of the event variant maps to one output line. The final else branch takes any
// type not matched above and reads its peers list.
std::string event_line(const BleEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, BleEvent::Status>) {
          return "status " + e.text;
        } else if constexpr (std::is_same_v<T, BleEvent::Peer>) {
          return "peer " + peer_id_text(e.identity.id);
        } else if constexpr (std::is_same_v<T, BleEvent::Message>) {
          return "message " + peer_id_text(e.from) + " " + std::to_string(e.hops) + " " + printable(e.payload);
        } else {
          // Sorted, so the same set always prints the same line.
          auto peers = e.peers;
          // Sorts a copy, since the visited event is const.
          std::sort(peers.begin(), peers.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
          std::string line = "reachable";
          for (const auto& p : peers) {
            line += " " + peer_id_text(p.id) + ":" + std::to_string(p.hops);
            // The signal strength is left out when the radio has none, and ghost marks a peer that
            // is not visible. A peer at 1 hop with -60 dBm that is not visible prints as
            // <id>:1:-60:ghost.
            if (p.rssi) line += ":" + std::to_string(*p.rssi);
            if (!p.visible) line += ":ghost";
          }
          return line;
        }
      },
      event.value);
}

// Drains the stream; on Empty it sleeps on the waker attached to the stream, for at most an hour
// at a time, then tries again. It returns only when the stream reports Closed, which is what the
// future in run_node waits for.
asio::awaitable<void> print_events(BleEvents events) {
  auto waker = std::make_shared<Waker>(co_await asio::this_coro::executor);
  events.attach(waker);
  for (;;) {
    std::optional<BleEvent> event;
    switch (events.try_receive(event)) {
      case RecvStatus::Value:
        emit(event_line(*event));
        break;
      case RecvStatus::Closed:
        co_return;
      case RecvStatus::Empty:
        co_await waker->wait_until(std::chrono::steady_clock::now() + std::chrono::hours(1));
        break;
    }
  }
}

// The digit check comes first because strtoull would accept leading spaces and a minus sign. errno
// catches overflow: 18446744073709551616 sets ERANGE and yields no seed.
std::optional<std::uint64_t> parse_seed(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  auto v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return v;
}

// Every option error returns 2 before anything starts. An option missing its value, such as a
// trailing --seed, falls through to "unknown or incomplete option".
int run_node(int argc, char** argv) {
  std::optional<std::uint64_t> seed;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--seed" && i + 1 < argc) {
      seed = parse_seed(argv[++i]);
      if (!seed) {
        std::cerr << "sorvane-radio-node: --seed takes a whole number\n";
        return 2;
      }
    } else if (arg == "--name" && i + 1 < argc) {
      const char* name = argv[++i];
      if (!valid_node_name(name)) {
        std::cerr << "sorvane-radio-node: --name: " << kNodeNameRule << "\n";
        return 2;
      }
      ::setenv(kSimNameVariable, name, 1);
    } else {
      std::cerr << "sorvane-radio-node: unknown or incomplete option " << arg << "\n" << kUsage;
      return 2;
    }
  }

  init_logging();
  const NodeIdentity me = seeded_node(seed ? *seed : os_random_u64());
  // Two threads are shared by the radio task, the event printer and each send request.
  asio::thread_pool pool(2);
  auto manager = open_sim_manager(pool.get_executor());
  if (!manager) {
    std::cerr << "sorvane-radio-node: " << manager.error() << "\n";
    // The pool is joined even on failure, before it is destroyed.
    pool.join();
    return 1;
  }
  auto [handle, events] = start_ble(pool.get_executor(), std::move(manager).value(), me.id);
  emit("id " + peer_id_text(me.id));
  // The strand keeps the event printer serial. Its future completes only once the event stream
  // closes.
  auto printed = asio::co_spawn(asio::make_strand(pool), print_events(std::move(events)), asio::use_future);
  // The own card is shown from the start; nocard replaces it with an empty card and card restores
  // this one.
  set_card_command(handle, me.card, 1, false);

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command, id_text;
    in >> command;
    // Blank or whitespace-only lines are skipped silently.
    if (command.empty()) continue;
    if (command == "quit") break;
    if (command == "card") {
      set_card_command(handle, me.card, 1, false);
    } else if (command == "nocard") {
      set_card_command(handle, "", 0, true);
    } else if (command == "known" || command == "send") {
      in >> id_text;
      auto peer = parse_peer_id(id_text);
      if (!peer) {
        emit("error " + command + " takes a peer id of 16 hex digits");
        continue;
      }
      if (command == "known") {
        known_peers_command(handle, {*peer});
        continue;
      }
      std::string text;
      // The text is the rest of the line after the id, with leading spaces dropped; it may be
      // empty.
      std::getline(in >> std::ws, text);
      auto sent = asio::co_spawn(pool, ble_request(handle, to_bytes(text), *peer, false), asio::use_future);
      // Blocks until the request finishes, so the sent answer comes before the next command is
      // read and only one send is in flight.
      emit(std::string("sent ") + (sent.get() ? "true" : "false"));
    } else {
      emit("error unknown command " + command + " (send, known, nocard, card, quit)");
    }
  }

  // Without its handle the radio task ends, and with it the event stream; a
  // connection still winding down is not waited for long.
  handle.reset();
  // The wait is bounded and its result ignored. stop() then abandons whatever work is still
  // queued, so the join cannot hang.
  printed.wait_for(std::chrono::seconds(2));
  pool.stop();
  pool.join();
  return 0;
}

}  // namespace
}  // namespace sorvane

int main(int argc, char** argv) { return sorvane::run_node(argc, argv); }

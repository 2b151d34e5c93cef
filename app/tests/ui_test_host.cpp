// The front end's test host: the program's own back end (set-up, commands,
// notifier, background tasks; ui_backend.h) behind the loopback test
// transport, on a throw-away data folder with a fixed identity and the radio
// stand-in, so the browser suites drive the real page against the real
// commands.
//
// With --seed <file> the new installation is first filled from that JSON
// file (ui_host_seed.h; ui/tests/seeds/), its people put on the stand-in's
// air as stations of their own, and the address is printed once those in
// reach are in the live state. The wall clock starts at the seed's "now"
// (a fixed instant without a seed) and runs on.
//
// Prints the page address on its first line, then reads control lines:
//   changed        the event "changed" to every page
//   delay <ms>     answer each later snapshot that much later
//   counts         prints {"<command>": calls so far, ...} on one line
//   focus 0|1      the focus mirror, as the window's focus would set it
//   now            prints the back end's wall clock (Unix ms) on one line
//   sync           prints "synced" once every earlier line has been handled:
//                  a page's request travels apart from these lines, so a
//                  setting it must see is waited for through this
//   reachable <peer> <hops> [<rssi>]
//                  the peer (a seed key or a peer id) comes into reach, or
//                  out of it with hops 0
//   deliver <peer> <text>
//                  the peer sends this text over the air, as its
//                  installation would
//   chess <peer> read|<action> [<move>]
//                  the peer (a seed "players" key) takes in the chess
//                  messages sent to it, then invites this installation
//                  (invite) or takes the action in its newest game:
//                  accept, decline, move <uci>, resign, draw...
//   dialog open|save [<path>]
//                  what the next open (or save) dialogs answer, as if the
//                  user had picked that path; without one they are cancelled
//                  (the start)
//   find <peer>    the peer asks to find this installation nearby
//   findok <peer>  the peer allows being found (answering a find-ask)
//   findno <peer> [<note>]
//                  the peer declines, with an optional note
//   rssi <peer> <dBm>
//                  the peer is one hop away at this signal
//   credential <serial> <name>
//                  prints a credential for this installation (role "Host")
//                  from the host's test issuer, on one line
//   revocation <ver> <serials>
//                  prints that issuer's revocation list naming the serials
//                  (comma-separated) on one line
//   sent <peer> [<kind>]
//                  prints the messages sent to the peer (of that kind only,
//                  when given), opened with the peer's keys, as a JSON list
//                  on one line
// Besides each command, `counts` counts each "ext" call under its action
// ("image", "import", ...).
// and ends when standard input closes. An erase starts the back end again on
// a fresh folder, as the program starts again, and prints "restarted <n>";
// the seed is not applied again (the installation is new), the people stay
// on the air.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "sorvane/app/commands/commands.h"
#include "sorvane/app/config.h"
#include "sorvane/app/desktop/desktop.h"
#include "sorvane/platform/assets.h"
#include "sorvane/platform/shell_test_transport.h"
#include "ui_backend.h"

namespace sorvane {
namespace {

class Host {
 public:
  explicit Host(std::optional<nlohmann::json> seed)
      : seed_(std::move(seed)),
        core_(std::make_shared<ShellCore>(app_config(embedded_ui()))),
        app_(core_),
        back_(app_, [this] { boost::asio::post(control_, [this] { restart(); }); }) {
    core_->register_scheme(std::string(kMediaScheme), media_scheme_handler);
    InvokeHandler real = command_handler(app_);
    core_->set_invoke_handler([this, real](CommandCall& call) { return invoke(real, call); });
    app_.on_focus_changed([this](bool focused) {
      if (auto m = back_.messenger()) on_window_focus(*m, focused);
    });
  }

  // The first start applies the seed; a restart after an erase is a new installation.
  std::optional<std::string> start() {
    auto error = back_.start(seed_);
    seed_.reset();
    return error;
  }

  void control(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "changed") {
      app_.emit("changed", nlohmann::json::object());
    } else if (word == "delay") {
      long ms = 0;
      in >> ms;
      delay_ms_ = ms < 0 ? 0 : ms;
    } else if (word == "counts") {
      nlohmann::json out = nlohmann::json::object();
      {
        std::lock_guard lock(count_mu_);
        for (const auto& [name, n] : counts_) out[name] = n;
      }
      say(out.dump());
    } else if (word == "focus") {
      int f = 0;
      in >> f;
      core_->focused = f != 0;
      for (auto& l : core_->focus_listeners) l(f != 0);
    } else if (word == "now") {
      say(std::to_string(back_.clock().wall_ms()));
    } else if (word == "sync") {
      say("synced");
    } else if (word == "reachable") {
      std::string who;
      int hops = -1;
      in >> who >> hops;
      std::int32_t rssi = 0;
      const bool signal = static_cast<bool>(in >> rssi);
      if (auto error = back_.reach(who, hops, signal ? std::optional<std::int32_t>(rssi) : std::nullopt))
        std::fprintf(stderr, "ui host: %s: %s\n", line.c_str(), error->c_str());
    } else if (word == "deliver") {
      std::string who, text;
      in >> who;
      std::getline(in >> std::ws, text);
      auto error = text.empty() ? std::optional<std::string>("deliver <peer> <text>") : back_.deliver(who, text);
      if (error) std::fprintf(stderr, "ui host: %s: %s\n", line.c_str(), error->c_str());
    } else if (word == "chess") {
      std::string who, action, move;
      in >> who >> action >> move;
      if (auto error = back_.chess_as(who, action, move)) std::fprintf(stderr, "ui host: %s: %s\n", line.c_str(), error->c_str());
    } else if (word == "dialog") {
      std::string use, path;
      in >> use;
      std::getline(in >> std::ws, path);
      if (use != "open" && use != "save") {
        std::fprintf(stderr, "ui host: dialog open|save [<path>]\n");
        return;
      }
      std::lock_guard lock(dialog_mu_);
      (use == "save" ? dialog_save_ : dialog_open_) = path.empty() ? nlohmann::json() : nlohmann::json(path);
    } else if (word == "find" || word == "findok" || word == "findno") {
      std::string who, note;
      in >> who;
      std::getline(in >> std::ws, note);
      if (word != "findno") note.clear();
      if (auto error = back_.send_as(who, word, note)) std::fprintf(stderr, "ui host: %s: %s\n", line.c_str(), error->c_str());
    } else if (word == "rssi") {
      std::string who;
      std::int32_t rssi = 0;
      if (!(in >> who >> rssi)) {
        std::fprintf(stderr, "ui host: rssi <peer> <dBm>\n");
      } else if (auto error = back_.reach(who, 1, rssi)) {
        std::fprintf(stderr, "ui host: %s: %s\n", line.c_str(), error->c_str());
      }
    } else if (word == "credential") {
      std::string serial, name;
      in >> serial;
      std::getline(in >> std::ws, name);
      say(back_.own_credential(name, "Host", serial));
    } else if (word == "revocation") {
      std::string ver, serials;
      in >> ver >> serials;
      say(back_.revocation(ver, serials));
    } else if (word == "sent") {
      std::string who, kind;
      in >> who >> kind;
      auto sent = back_.sent_to(who, kind);
      if (!sent) std::fprintf(stderr, "ui host: %s: nobody called %s\n", line.c_str(), who.c_str());
      say(sent ? OrderedJson(*sent).dump() : "[]");
    } else if (!word.empty()) {
      std::fprintf(stderr, "ui host: unknown control line: %s\n", line.c_str());
    }
  }

  std::string serve() {
    TestTransport::Options options;
    options.dialog = [this](bool save, const nlohmann::json&) {
      std::lock_guard lock(dialog_mu_);
      return save ? dialog_save_ : dialog_open_;
    };
    transport_ = std::make_unique<TestTransport>(core_, std::move(options));
    return transport_->start();
  }

  void end() {
    if (transport_) transport_->stop();
    back_.stop();
    control_.join();
  }

  void say(const std::string& text) {
    std::lock_guard lock(out_mu_);
    std::cout << text << std::endl;
  }

 private:
  bool invoke(const InvokeHandler& real, CommandCall& call) {
    {
      std::lock_guard lock(count_mu_);
      ++counts_[call.name];
      if (call.name == "ext" && call.payload.is_object() && call.payload.contains("action") &&
          call.payload["action"].is_string())
        ++counts_[call.payload["action"].get<std::string>()];
    }
    long delay = delay_ms_.load();
    if (call.name != "snapshot" || delay == 0) return real(call);
    auto later = std::make_shared<CommandCall>(std::move(call));
    auto timer = std::make_shared<boost::asio::steady_timer>(control_, std::chrono::milliseconds(delay));
    timer->async_wait([real, later, timer](const boost::system::error_code&) {
      if (!real(*later)) later->responder.reject("Command snapshot not found");
    });
    return true;
  }

  void restart() {
    back_.stop();
    if (auto error = back_.start()) {
      std::fprintf(stderr, "ui host: the back end did not start again: %s\n", error->c_str());
      return;
    }
    say("restarted " + std::to_string(++restarts_));
  }

  std::optional<nlohmann::json> seed_;  // until the first start has applied it
  std::shared_ptr<ShellCore> core_;
  AppHandle app_;
  boost::asio::thread_pool control_{1};
  TestBackEnd back_;
  std::unique_ptr<TestTransport> transport_;

  std::atomic<long> delay_ms_{0};
  std::mutex count_mu_;
  std::map<std::string, int> counts_;
  std::mutex out_mu_;
  int restarts_ = 0;
  std::mutex dialog_mu_;
  nlohmann::json dialog_open_;  // null: cancelled
  nlohmann::json dialog_save_;
};

}  // namespace
}  // namespace sorvane

int main(int argc, char** argv) {
  std::optional<nlohmann::json> seed;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seed" && i + 1 < argc) {
      std::ifstream file(argv[++i]);
      if (!file) {
        std::fprintf(stderr, "ui host: cannot read the seed %s\n", argv[i]);
        return 2;
      }
      try {
        seed = nlohmann::json::parse(file);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "ui host: the seed %s is no JSON: %s\n", argv[i], e.what());
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: ui_test_host [--seed <file.json>]\n");
      return 2;
    }
  }
  sorvane::Host host(std::move(seed));
  if (auto error = host.start()) {
    std::fprintf(stderr, "ui host: the back end did not start: %s\n", error->c_str());
    return 1;
  }
  host.say(host.serve());
  std::string line;
  while (std::getline(std::cin, line)) host.control(line);
  host.end();
  return 0;
}

// The front end's test host: the program's own back end (set-up, commands,
// notifier, background tasks) behind the loopback test transport, on a
// throw-away data folder with a fixed identity and the radio stand-in, so the
// browser suites drive the real page against the real commands.
//
// Prints the page address on its first line, then reads control lines:
//   changed        the event "changed" to every page
//   delay <ms>     answer each later snapshot that much later
//   counts         prints {"<command>": calls so far, ...} on one line
//   focus 0|1      the focus mirror, as the window's focus would set it
// and ends when standard input closes. An erase starts the back end again on
// a fresh folder, as the program starts again, and prints "restarted <n>".
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "sorvane/app/commands/commands.h"
#include "sorvane/app/config.h"
#include "sorvane/app/desktop/desktop.h"
#include "sorvane/app/desktop/desktop_ui.h"
#include "sorvane/app/keys/keys.h"
#include "sorvane/app/media/media_module.h"
#include "sorvane/app/tasks/background.h"
#include "sorvane/app/tasks/setup.h"
#include "sorvane/platform/assets.h"
#include "sorvane/platform/credential_store.h"
#include "sorvane/platform/shell_test_transport.h"
#include "sorvane/testing/identities.h"
#include "sorvane/testing/radio_stand_in.h"
#include "sorvane/testing/temp_dir.h"

namespace sorvane {
namespace {

constexpr std::uint64_t kIdentitySeed = 4711;

class Host {
 public:
  Host() : core_(std::make_shared<ShellCore>(app_config(embedded_ui()))), app_(core_), radio_(app_.runtime().get_executor()) {
    core_->register_scheme(std::string(kMediaScheme), media_scheme_handler);
    InvokeHandler real = command_handler(app_);
    core_->set_invoke_handler([this, real](CommandCall& call) { return invoke(real, call); });
    app_.on_focus_changed([this](bool focused) {
      std::lock_guard lock(mu_);
      if (messenger_) on_window_focus(*messenger_, focused);
    });
  }

  ~Host() { stop(); }

  std::optional<std::string> start() {
    std::lock_guard lock(mu_);
    folder_ = std::make_unique<TempDir>("sorvane-ui-host");
    {
      const auto key_path = folder_->path() / std::string(kIdentityFileName);
      std::ofstream key(key_path);
      key << encode_identity(*make_test_identity(kIdentitySeed).keys);
      key.close();
      std::filesystem::permissions(key_path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    SetupParts parts;
    parts.dir = DataDir{folder_->path().string(), false};
    parts.data_dir = [dir = parts.dir] { return dir; };
    parts.credentials = std::make_shared<MemoryCredentialStore>();
    parts.start_radio = [this](std::uint64_t own_id) { return radio_.start(own_id); };
    parts.make_ui = [this] { return std::make_unique<DesktopUi>(app_); };
    parts.features.media = std::make_shared<MediaModule>();
    parts.restart = [this] { boost::asio::post(control_, [this] { restart(); }); };
    auto assembled = assemble_messenger(std::move(parts));
    if (!assembled) return assembled.error();
    messenger_ = std::move(assembled.value().messenger);
    app_.manage(messenger_);
    tasks_ = std::make_unique<BackgroundTasks>(messenger_, std::move(assembled.value().events),
                                               app_.runtime().get_executor());
    return std::nullopt;
  }

  void stop() {
    std::lock_guard lock(mu_);
    if (!messenger_) return;
    if (tasks_) tasks_->stop();
    tasks_.reset();
    save_before_exit(*messenger_);
    radio_.stop(messenger_->own_identity.id());
    app_.manage(std::shared_ptr<Messenger>());
    messenger_.reset();
    folder_.reset();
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
    } else if (!word.empty()) {
      std::fprintf(stderr, "ui host: unknown control line: %s\n", line.c_str());
    }
  }

  std::string serve() {
    transport_ = std::make_unique<TestTransport>(core_);
    return transport_->start();
  }

  void end() {
    if (transport_) transport_->stop();
    stop();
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
    stop();
    auto error = start();
    if (error) {
      std::fprintf(stderr, "ui host: the back end did not start again: %s\n", error->c_str());
      return;
    }
    say("restarted " + std::to_string(++restarts_));
  }

  std::shared_ptr<ShellCore> core_;
  AppHandle app_;
  RadioStandIn radio_;
  boost::asio::thread_pool control_{1};
  std::unique_ptr<TestTransport> transport_;

  std::mutex mu_;  // the back end below
  std::unique_ptr<TempDir> folder_;
  std::shared_ptr<Messenger> messenger_;
  std::unique_ptr<BackgroundTasks> tasks_;

  std::atomic<long> delay_ms_{0};
  std::mutex count_mu_;
  std::map<std::string, int> counts_;
  std::mutex out_mu_;
  int restarts_ = 0;
};

}  // namespace
}  // namespace sorvane

int main() {
  sorvane::Host host;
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

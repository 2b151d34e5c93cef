#pragma once
// One application's command handler as the window reaches it: a shell core
// whose managed state is a given Messenger, and calls handed to
// invoke_handler with the bodies the program registers. A call waits for its
// one answer, whichever thread gives it.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "sorvane/app/commands/commands.h"
#include "sorvane/platform/shell_core.h"
#include "sorvane/testing/slack.h"

namespace sorvane::app_test {

// true and the answer's JSON text, or false and the rejection text.
using CommandOutcome = std::pair<bool, std::string>;
inline CommandOutcome answered(std::string json_text) { return {true, std::move(json_text)}; }
inline CommandOutcome rejected(std::string text) { return {false, std::move(text)}; }

class CommandShell {
 public:
  explicit CommandShell(std::shared_ptr<Messenger> m, CommandBodies bodies = default_command_bodies())
      : bodies_(std::make_shared<const CommandBodies>(std::move(bodies))) {
    app_.manage(std::move(m));
  }
  // Before the Messenger's own end: the shell's state holds it.
  ~CommandShell() { core_->stop_runtime(); }
  CommandShell(const CommandShell&) = delete;
  CommandShell& operator=(const CommandShell&) = delete;

  // A call with this argument object (JSON text), and its answer.
  CommandOutcome call(const std::string& name, const std::string& args_json) {
    auto promise = std::make_shared<std::promise<CommandOutcome>>();
    auto future = promise->get_future();
    CommandCall c;
    c.name = name;
    c.payload = nlohmann::json::parse(args_json);
    c.window = "main";
    c.responder = CommandResponder([promise](bool ok, std::string text) { promise->set_value({ok, std::move(text)}); });
    if (!invoke_handler(app_, bodies_, c)) return rejected("Command " + name + " not found");
    if (future.wait_for(slack(std::chrono::seconds(10))) != std::future_status::ready) {
      ADD_FAILURE() << name << " " << args_json << " was not answered";
      return rejected("no answer");
    }
    return future.get();
  }

 private:
  std::shared_ptr<const CommandBodies> bodies_;
  std::shared_ptr<ShellCore> core_ =
      std::make_shared<ShellCore>(ShellConfig{"Sorvane", "0.1.0", "com.k47.sorvane.desktop", {}, "", nullptr});
  AppHandle app_{core_};
};

}  // namespace sorvane::app_test

#pragma once
// Calling the window's commands on a real application state: a shell core
// whose managed state is one node of an AppMesh, and invoke_handler with the
// bodies the program registers. A call returns once the command has answered
// (for a task command: once its task has ended).
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sorvane/app/commands/commands.h"
#include "sorvane/platform/shell_core.h"
#include "sorvane/testing/slack.h"

namespace sorvane::app_test {

class CommandDriver {
 public:
  explicit CommandDriver(std::shared_ptr<Messenger> state,
                         CommandBodies bodies = default_command_bodies())
      : bodies_(std::make_shared<const CommandBodies>(std::move(bodies))) {
    app_.manage(std::move(state));
  }
  ~CommandDriver() { core_->stop_runtime(); }
  CommandDriver(const CommandDriver&) = delete;
  CommandDriver& operator=(const CommandDriver&) = delete;

  struct Answer {
    bool handled = false;  // taken by invoke_handler
    bool ok = false;
    std::string text;      // the answer's JSON text, or the rejection
  };

  // One call and its one answer (bounded wait).
  Answer call(const std::string& name, nlohmann::json args) {
    struct Box {
      std::mutex mu;
      std::condition_variable cv;
      int count = 0;
      bool ok = false;
      std::string text;
    };
    auto box = std::make_shared<Box>();
    CommandCall c;
    c.name = name;
    c.payload = std::move(args);
    c.window = "main";
    c.responder = CommandResponder([box](bool ok, std::string text) {
      std::lock_guard lock(box->mu);
      ++box->count;
      box->ok = ok;
      box->text = std::move(text);
      box->cv.notify_all();
    });
    Answer out;
    out.handled = invoke_handler(app_, bodies_, c);
    if (!out.handled) return out;
    std::unique_lock lock(box->mu);
    EXPECT_TRUE(box->cv.wait_for(lock, slack(std::chrono::seconds(10)), [&] { return box->count > 0; }))
        << "command " << name << " did not answer";
    out.ok = box->ok;
    out.text = box->text;
    return out;
  }

  // A call that must be taken and answered with null, as these commands answer.
  void expect_null(const std::string& name, nlohmann::json args) {
    const Answer a = call(name, args);
    EXPECT_TRUE(a.handled) << name;
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    EXPECT_EQ(a.text, "null") << name << " " << args.dump();
  }

 private:
  std::shared_ptr<ShellCore> core_ =
      std::make_shared<ShellCore>(ShellConfig{"Sorvane", "0.1.0", "com.k47.sorvane.desktop", {}, "", nullptr});
  AppHandle app_{core_};
  std::shared_ptr<const CommandBodies> bodies_;
};

}  // namespace sorvane::app_test

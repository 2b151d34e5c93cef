#pragma once
// The program's window wired as main() wires it (the embedded page, the
// media scheme, every command), with the test's own back end behind it.
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "sorvane/app/commands/commands.h"
#include "sorvane/app/config.h"
#include "sorvane/app/desktop/desktop.h"
#include "sorvane/platform/assets.h"
#include "sorvane/platform/shell.h"
#include "ui_backend.h"

namespace sorvane {

class TestWindow {
 public:
  TestWindow() : shell(app_config(embedded_ui())) {}

  // The shell's error text when it cannot start; the back end exists only
  // after a start without one.
  std::optional<std::string> init() {
    if (auto error = shell.init()) return error;
    back_.emplace(shell.handle(), [] {});
    shell.register_scheme(std::string(kMediaScheme), media_scheme_handler);
    shell.set_invoke_handler(command_handler(shell.handle()));
    return std::nullopt;
  }
  struct Parts {
    Shell& shell;
    AppHandle& app;
    TestBackEnd& back;
  };
  // Once init has succeeded.
  Parts parts() { return {shell, shell.handle(), *back_}; }
  // The shell's set-up starts the back end, filled from the seed when there is one.
  void start_back_end_on_setup(std::optional<nlohmann::json> seed = std::nullopt) {
    shell.set_setup([this, seed = std::move(seed)](AppHandle&) { return back_->start(seed); });
  }

  Shell shell;

 private:
  // Declared after the shell, so it stops before the shell goes.
  std::optional<TestBackEnd> back_;
};

}  // namespace sorvane

#pragma once
// The commands the shell test page calls, shared by the window test and the
// loopback host the browser tests drive.
#include <functional>

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "sorvane/platform/shell.h"

namespace sorvane::shell_testing {

// echo: answers its arguments; fail: rejects with "refused: " + why;
// emit_changed: emits "changed" {n} from a runtime thread, then answers null;
// report: hands the page's results to `on_report`.
inline CommandRegistry page_test_commands(AppHandle& app, std::function<void(CommandCall&)> on_report) {
  CommandRegistry reg;
  reg.add("echo", [](CommandCall& c) {
    if (c.raw) return c.responder.resolve(nlohmann::json{{"raw", *c.raw}});
    c.responder.resolve(c.payload);
  });
  reg.add("fail", [](CommandCall& c) {
    std::string why = c.payload.is_object() ? c.payload.value("why", std::string()) : std::string();
    c.responder.reject("refused: " + why);
  });
  reg.add("emit_changed", [&app](CommandCall& c) {
    int n = c.payload.is_object() ? c.payload.value("n", 0) : 0;
    boost::asio::post(app.runtime(), [&app, n, r = c.responder] {
      app.emit("changed", nlohmann::json{{"n", n}});
      r.resolve(nullptr);
    });
  });
  reg.add("report", [on_report](CommandCall& c) {
    if (on_report)
      on_report(c);
    else
      c.responder.resolve(nullptr);
  });
  return reg;
}

// The media scheme while no application state exists: 503, empty, from the blocking pool.
inline void media_without_state(AppHandle& app, SchemeRequest, SchemeResponder r) {
  boost::asio::post(app.blocking_pool(), [r] { r.respond(SchemeResponse{503, {}, {}}); });
}

}  // namespace sorvane::shell_testing

#include "hooks.h"

#include <filesystem>
#include <system_error>

#include <boost/asio/post.hpp>

#include "sorvane/shell_paths.h"

namespace sorvane {

std::optional<std::string> setup(AppHandle& app) {
  DataDir dir = data_dir(app);
  std::error_code ec;
  std::filesystem::create_directories(dir.path.empty() ? "." : dir.path, ec);
  if (ec) return "cannot create the data folder " + dir.path + ": " + ec.message();
  // Next: identity, store, application state (app.manage), background tasks, focus listener.
  return std::nullopt;
}

bool invoke_handler(CommandCall& call) {
  // No command exists until the dispatcher is in place: the shell answers "Command <name> not found".
  (void)call;
  return false;
}

void media_scheme_handler(AppHandle& app, SchemeRequest request, SchemeResponder responder) {
  boost::asio::post(app.blocking_pool(), [request = std::move(request), responder = std::move(responder)] {
    // Without application state every media request is answered 503 with an empty body.
    SchemeResponse r;
    r.status = 503;
    responder.respond(std::move(r));
  });
}

}  // namespace sorvane

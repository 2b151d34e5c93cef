/*
 * Prepares and tears down the desktop program around the shell. setup gathers what the messenger
 * assembly needs (data folder, credential store, a radio starter, the window UI, the media module,
 * the blocking executor, page path checks and a restart hook), assembles the messenger and hands
 * it and its background tasks to the shell's managed state. media_scheme_handler answers the
 * page's media requests on the blocking pool, and finish stops the tasks, saves, then releases
 * what setup managed. A restart is recorded in a process-wide flag that restart_requested reads
 * once the shell has exited.
 */
#include "sorvane/app/desktop/desktop.h"

#include <atomic>
#include <memory>

#include <boost/asio/post.hpp>

#include "sorvane/app/config.h"
#include "sorvane/app/desktop/desktop_ui.h"
#include "sorvane/app/log_names.h"
#include "sorvane/app/media/media_module.h"
#include "sorvane/app/radio/backend.h"
#include "sorvane/app/tasks/background.h"
#include "sorvane/app/tasks/setup.h"
#include "sorvane/ble/radio_task.h"
#include "sorvane/core/log.h"
#include "sorvane/platform/page_paths.h"
#include "sorvane/platform/shell_paths.h"
#include "sorvane/platform/window_summons.h"

namespace sorvane {

namespace {

// Set by the restart hook before it asks the shell to exit, so restart_requested reports it after
// the exit.
std::atomic<bool> restart_wanted{false};

}  // namespace

// Returns the assembly's error text when the messenger cannot be built, nullopt otherwise; a
// failed summons listener only logs.
std::optional<std::string> setup(AppHandle& app) {
  DataDir dir = data_dir(app);
  // An empty data path is logged as ".".
  logger(kAppLog)->info("{} {} starting: data folder {}, radio {}", kProductName, kVersion,
                        dir.path.empty() ? "." : dir.path, radio_backend_name());

  auto ex = app.runtime().get_executor();
  SetupParts parts;
  parts.dir = dir;
  parts.data_dir = [identifier = app.config().identifier] { return data_dir(identifier); };
  parts.credentials = make_secret_service_store();
  // The radio starts only when the assembly calls this with the own id; a BLE manager that fails
  // to open comes back as an Error.
  parts.start_radio = [ex](std::uint64_t own_id) -> Result<RadioChannels> {
    auto manager = open_ble_manager(ex);
    if (!manager) return Error{manager.error()};
    auto [handle, events] = start_ble(ex, std::move(manager).value(), own_id);
    return RadioChannels{std::move(handle), std::move(events)};
  };
  parts.make_ui = [&app] { return std::make_unique<DesktopUi>(app); };
  parts.features.media = std::make_shared<MediaModule>();
  parts.blocking = app.blocking_pool().get_executor();
  parts.launcher = desktop_launcher();
  // The page is outside input: it may name only files the user picked or
  // dropped in this window, and save only where a save dialog answered.
  parts.page_path = [core = app.weak_core()](PathUse use, const std::string& path) {
    // Only a weak hold on the core: once the shell core is gone, every path is refused.
    auto c = core.lock();
    return c && AppHandle(c).page_paths().allowed(use, path);
  };
  parts.restart = [core = app.weak_core()] {
    // The flag is set even when the core is already gone and no exit can be asked.
    restart_wanted = true;
    if (auto c = core.lock()) AppHandle(c).exit(0);
  };

  auto assembled = assemble_messenger(std::move(parts));
  if (!assembled) return assembled.error();
  std::shared_ptr<Messenger> m = std::move(assembled.value().messenger);
  // The shell's managed state owns the messenger; the background tasks get it with the assembled
  // event stream.
  app.manage(m);
  app.manage(std::make_shared<BackgroundTasks>(m, std::move(assembled.value().events), ex));
  // The listener keeps no state alive: the shell's managed state does.
  app.on_focus_changed([weak = std::weak_ptr<Messenger>(m)](bool focused) {
    if (auto state = weak.lock()) on_window_focus(*state, focused);
  });
  // Now that this program holds the folder, a second start on it asks for
  // this window instead. Without the socket the program runs on, and a
  // second start only says why it ended.
  auto summons = SummonsListener::listen(ex, m->dir, [core = app.weak_core()] {
    if (auto c = core.lock()) AppHandle(c).present_window();
  });
  if (summons)
    app.manage(std::move(summons).value());
  else
    logger(kAppLog)->warn("a second start cannot bring this window forward: {}", summons.error());
  return std::nullopt;
}

void media_scheme_handler(AppHandle& app, SchemeRequest request, SchemeResponder responder) {
  // The messenger is looked up when the job is posted and may be null.
  boost::asio::post(app.blocking_pool(), [m = app.state<Messenger>(), request = std::move(request),
                                          responder = std::move(responder)] {
    SchemeResponse r;
    // Stays 503 when no messenger is managed.
    r.status = 503;
    if (m) {
      MediaRequest asked{request.method, request.path, request.headers.items};
      MediaResponse answer = m->features.media->serve(*m, asked);
      r.status = answer.status;
      for (auto& [name, value] : answer.headers) r.headers.set(std::move(name), std::move(value));
      r.body = std::move(answer.body);
    }
    responder.respond(std::move(r));
  });
}

void finish(AppHandle& app) {
  if (auto tasks = app.state<BackgroundTasks>()) {
    // A task that does not stop in time is only logged; the save below still runs.
    if (!tasks->stop()) logger(kAppLog)->warn("a background task did not stop in time");
  }
  if (auto m = app.state<Messenger>()) save_before_exit(*m);
  // Managing an empty pointer of each type drops the shell's hold, the messenger last, after the
  // tasks that use it.
  app.manage(std::shared_ptr<SummonsListener>());
  app.manage(std::shared_ptr<BackgroundTasks>());
  app.manage(std::shared_ptr<Messenger>());
}

bool restart_requested() { return restart_wanted.load(); }

}  // namespace sorvane

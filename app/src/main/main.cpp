// The program entry: the command line, logging, the application context
// built on its own thread, the shell with its scheme and command handlers,
// the window loop, and the end: the state let go, then (after an erase) the
// program started again.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/app/commands/commands.h"
#include "sorvane/app/config.h"
#include "sorvane/app/desktop/desktop.h"
#include "sorvane/core/log.h"
#include "sorvane/platform/assets.h"
#include "sorvane/platform/data_folder.h"
#include "sorvane/platform/folder_lock.h"
#include "sorvane/platform/shell.h"
#include "sorvane/platform/window_geometry.h"
#include "sorvane/platform/window_summons.h"

namespace {

constexpr size_t kContextStack = 8u * 1024u * 1024u;

constexpr const char* kUsage =
    "usage: sorvane [--help] [--version]\n"
    "\n"
    "Sorvane: chat with the people around you over Bluetooth, with no network,\n"
    "server or account. Opens its window; SIGINT or SIGTERM close it.\n"
    "\n"
    "Settings come from the environment:\n"
    "  SORVANE_DATA_DIR   the data folder (default: the per-user application-data folder)\n"
    "  SORVANE_RADIO      the Bluetooth LE back end: bluez or sim (default: bluez when\n"
    "                     org.bluez is on the system bus, else sim)\n"
    "  SORVANE_SIM_AIR    the simulated air's folder (default: $XDG_RUNTIME_DIR/sorvane-sim-air,\n"
    "                     else /tmp/sorvane-sim-air-<uid>)\n"
    "  SORVANE_SIM_NAME   this desktop's name on the simulated air (default: desktop-<pid>)\n"
    "  SORVANE_SIM_MTU    its link MTU on the simulated air, 23 to 517 (default: 185)\n"
    "  SORVANE_LOG        log filter, for example info,sorvane_ble=debug\n"
    "  SORVANE_LOG_STYLE  log colour: always, never, else automatic\n";

struct ContextJob {
  std::optional<sorvane::ShellConfig> context;
  bool failed = false;
};

void* build_context(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  try {
    job->context = sorvane::app_config(sorvane::embedded_ui());
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

// Builds the application context on a thread of its own with an 8 MiB stack.
sorvane::ShellConfig context_on_own_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(1);
  }
  pthread_setname_np(thread, "gen-app-context");
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    std::fprintf(stderr, "the generated application context failed during its creation\n");
    std::exit(101);
  }
  return std::move(*job.context);
}

struct WindowRun {
  int code = 0;
  std::optional<sorvane::WindowGeometry> left;  // the window as the loop ended
};

// The window loop and everything it needs; answers the exit status.
WindowRun run_window(std::optional<sorvane::WindowGeometry> restore) {
  sorvane::ShellConfig context = context_on_own_thread();
  context.window.restore = restore;

  // A second start on a data folder in use ends here, before a window opens.
  // The set-up takes the lock itself; this only spares the window.
  const sorvane::DataDir dir = sorvane::data_dir(context.identifier);
  const std::string folder = dir.path.empty() ? "." : dir.path;
  if (sorvane::data_folder_in_use(folder)) {
    // The user most likely looks for the window they already have.
    sorvane::summon_running_window(folder);
    std::fprintf(stderr, "Sorvane failed to start: %s\n", sorvane::already_running_reason(folder).c_str());
    return {1, std::nullopt};
  }

  sorvane::Shell shell(std::move(context));
  shell.register_scheme(std::string(sorvane::kMediaScheme), sorvane::media_scheme_handler);
  shell.set_setup(sorvane::setup);
  shell.set_invoke_handler(sorvane::command_handler(shell.handle()));

  if (auto error = shell.init()) {
    std::fprintf(stderr, "Sorvane failed to start: %s\n", error->c_str());
    return {1, std::nullopt};
  }
  const int code = shell.run();
  sorvane::finish(shell.handle());
  return {code, shell.window_geometry()};  // the window goes with the shell
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("%s %s\n", std::string(sorvane::kProductName).c_str(), std::string(sorvane::kVersion).c_str());
      return 0;
    }
    std::fprintf(stderr, "sorvane: unknown option %s\n%s", argv[i], kUsage);
    return 2;
  }

  // Before any thread starts: the environment is not safe to change beside one.
  const std::optional<sorvane::WindowGeometry> restore = sorvane::take_restart_geometry();
  sorvane::init_logging();
  const WindowRun run = run_window(restore);
  if (sorvane::restart_requested()) {
    // The same program with the same arguments, in place of this process,
    // its window where the user left this one.
    std::vector<std::string> env = sorvane::restart_environment(environ, run.left);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::fflush(nullptr);
    spdlog::shutdown();
    ::execve("/proc/self/exe", argv, envp.data());
    std::fprintf(stderr, "Sorvane could not start again: %s\n", std::strerror(errno));
    return 1;
  }
  return run.code;
}

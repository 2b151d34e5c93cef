// The program entry: logging, the application context built on its own
// thread, the shell with its scheme and command handlers, then the window loop.
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "sorvane/app/commands/commands.h"
#include "sorvane/app/config.h"
#include "sorvane/app/messenger/media.h"
#include "sorvane/app/tasks/setup.h"
#include "sorvane/core/log.h"
#include "sorvane/platform/assets.h"
#include "sorvane/platform/shell.h"

namespace {

constexpr size_t kContextStack = 8u * 1024u * 1024u;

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

}  // namespace

int main() {
  sorvane::init_logging();

  sorvane::ShellConfig context = context_on_own_thread();

  sorvane::Shell shell(std::move(context));
  shell.register_scheme(std::string(sorvane::kMediaScheme), sorvane::media_scheme_handler);
  shell.set_setup(sorvane::setup);
  shell.set_invoke_handler(sorvane::invoke_handler);

  if (auto error = shell.init()) {
    std::fprintf(stderr, "Sorvane failed to start: %s\n", error->c_str());
    return 1;
  }
  return shell.run();
}

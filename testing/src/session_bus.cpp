/*
 * Starts one private D-Bus session daemon for the whole test process and returns its address, or
 * null when no bus could be started. A null result means either that /usr/bin/dbus-daemon is not
 * executable or that its socket did not appear in time. The child daemon is tied to this process's
 * life, and its folder is removed at exit.
 */
#include "sorvane/testing/session_bus.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "sorvane/testing/temp_dir.h"

namespace sorvane {

namespace {

std::unique_ptr<std::string> start_bus() {
  namespace fs = std::filesystem;
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) return nullptr;
  // The folder is kept on the heap and freed by an atexit handler.
  static TempDir* dir = new TempDir("sorvane-session-bus");
  std::atexit([] { delete dir; });
  auto address = std::make_unique<std::string>("unix:path=" + (*dir / "bus").string());
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::string arg = "--address=" + *address;
    ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", arg.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Waits up to 200 times 10 ms, about two seconds, for the daemon to create its socket file.
  for (int i = 0; i < 200 && !fs::exists(*dir / "bus"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!fs::exists(*dir / "bus")) return nullptr;
  return address;
}

}  // namespace

const std::string* private_session_bus() {
  // The bus is started on the first call only, and a null result is cached too, so a failed start
  // is never retried.
  static const std::unique_ptr<std::string> address = start_bus();
  return address.get();
}

}  // namespace sorvane

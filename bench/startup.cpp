// links: sorvane_app_config
// Start-up cost of the window: time from process start to the page's first
// finished load, and resident memory once loaded (the program's own process,
// and with WebKit's helper processes). Needs a display:
//   xvfb-run -a build/release/bench/bench_startup [runs]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include "sorvane/app/config.h"
#include "sorvane/platform/assets.h"
#include "sorvane/platform/shell.h"

namespace {

// Returns the kB figure from the "VmRSS:" line of /proc/<pid>/status; atol skips the spaces after
// the colon and stops at " kB". It returns 0 when the file cannot be read or has no such line.
long rss_kb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The command name in /proc/<pid>/stat is in parentheses and may itself contain spaces or ')'. So
// the search starts after the last ')', skips ") ", and reads the state letter and then the parent
// pid. It returns -1 when there is no ')'.
int parent_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), {});
  auto close = s.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(s.substr(close + 2));
  std::string state;
  int ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// Adds up the resident memory of `root` and every descendant by rescanning /proc at each level for
// processes whose parent is the current pid. Entries that are not numbers give atoi 0 and are
// skipped.
long tree_rss_kb(int root) {
  long total = rss_kb(root);
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    int pid = std::atoi(e.path().filename().c_str());
    if (pid > 0 && parent_of(pid) == root) total += tree_rss_kb(pid);
  }
  return total;
}

// One program start: the window with the embedded front end, reporting on fd 1 once loaded.
int child() {
  sorvane::Shell shell(sorvane::app_config(sorvane::embedded_ui()));
  // Every media request is answered with 503 from the blocking pool, so start-up serves no media.
  shell.register_scheme("sormedia", [](sorvane::AppHandle& a, sorvane::SchemeRequest, sorvane::SchemeResponder r) {
    boost::asio::post(a.blocking_pool(), [r] { r.respond(sorvane::SchemeResponse{503, {}, {}}); });
  });
  shell.set_invoke_handler([](sorvane::CommandCall&) { return false; });
  if (auto e = shell.init()) {
    std::fprintf(stderr, "bench_startup: %s (run it under xvfb-run)\n", e->c_str());
    return 2;
  }
  bool reported = false;
  // Load-finished can fire more than once; `reported` makes only the first one print and exit.
  shell.on_load_finished([&] {
    if (reported) return;
    reported = true;
    std::printf("loaded %ld %ld\n", rss_kb(getpid()), tree_rss_kb(getpid()));
    // stdout is the pipe here and so is fully buffered; without the flush the parent would not see
    // the line before the exit.
    std::fflush(stdout);
    shell.handle().exit(0);
  });
  return shell.run();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return child();
  // Defaults to 7 runs; a count of 0 or one that does not parse still gives 1.
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::vector<double> ms;
  std::vector<long> rss, total;
  for (int i = 0; i < runs; ++i) {
    int fds[2];
    if (pipe(fds) != 0) return 1;
    // t0 is taken before fork, so the time includes fork, exec and shell initialisation.
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      execl("/proc/self/exe", argv[0], "--child", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Closing the parent's write end lets read return 0 once the child exits without reporting,
    // which ends the loop below.
    close(fds[1]);
    char buf[256];
    std::string line;
    ssize_t n;
    while (line.find('\n') == std::string::npos && (n = read(fds[0], buf, sizeof buf)) > 0) line.append(buf, n);
    auto t1 = std::chrono::steady_clock::now();
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    long a = 0, b = 0;
    // No parsable line means that init failed or the child died, and the whole series stops.
    if (std::sscanf(line.c_str(), "loaded %ld %ld", &a, &b) != 2) {
      std::fprintf(stderr, "run %d: the window did not load\n", i + 1);
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    rss.push_back(a);
    total.push_back(b);
    std::printf("run %d: %.0f ms to first load-finished, RSS %ld KiB (with WebKit processes %ld KiB)\n", i + 1,
                ms.back(), a, b);
  }
  // Sorts a copy of the values; with an even count it returns the upper middle value, e.g. index 2
  // of 4.
  auto median = [](auto v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("median of %d: %.0f ms, RSS %ld KiB, with WebKit processes %ld KiB\n", runs, median(ms), median(rss),
              median(total));
  return 0;
}

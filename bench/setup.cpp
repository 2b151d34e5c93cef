// links: sorvane_app_desktop sorvane_app_config sorvane_app_store
// Set-up time of the program without its window: from the start of a new
// process to the end of the set-up hook (data folder, identity, database,
// radio on the simulated air, own card, background tasks), on a data folder
// holding 100,000 messages. Each run is a fresh process, as a start is.
//   build/release/bench/bench_setup [runs]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sorvane/app/config.h"
#include "sorvane/app/desktop/desktop.h"
#include "sorvane/app/messenger/profile.h"
#include "sorvane/app/store/store.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/log.h"
#include "sorvane/platform/assets.h"
#include "sorvane/platform/shell_core.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Sizes of the data folder that fill writes before any run.
constexpr int kMessages = 100'000;
constexpr int kPeers = 300;
constexpr int kGroups = 20;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The program's set-up hook on the shell's core, without a display.
int child() {
  // Logging starts before begin is taken, so its cost is outside the reported hook time.
  sorvane::init_logging();
  const auto begin = Clock::now();
  auto core = std::make_shared<sorvane::ShellCore>(sorvane::app_config(sorvane::embedded_ui()));
  sorvane::AppHandle app(core);
  // On failure the child exits without printing the ready line, which the parent treats as a
  // failed run.
  if (auto error = sorvane::setup(app)) {
    std::fprintf(stderr, "bench_setup: %s\n", error->c_str());
    return 1;
  }
  // stdout is the parent's pipe and so fully buffered; the flush sends the line now, since the
  // parent stops timing at its newline.
  std::printf("ready %.3f\n", ms(Clock::now() - begin));
  std::fflush(stdout);
  // Teardown runs after the report, so neither measurement includes it.
  sorvane::finish(app);
  core->stop_runtime();
  return 0;
}

// Peers, groups, a saved profile and 100,000 messages spread over them.
void fill(const fs::path& dir) {
  using namespace sorvane;
  fs::create_directories(dir);
  Db db = open_store(dir).value();
  // All inserts share one transaction, committed below.
  db.exec_or_throw("BEGIN");
  std::vector<std::string> convos;
  for (int i = 0; i < kPeers; ++i) {
    std::string id = peer_id_text(0x1000 + static_cast<std::uint64_t>(i));
    (void)add_peer_if_new(db, id, "Peer " + std::to_string(i), "e", i % 8, {}, {}, 1);
    convos.push_back(id);
  }
  for (int g = 0; g < kGroups; ++g) {
    char id[32];
    std::snprintf(id, sizeof id, "g:%016x", g + 1);
    (void)save_group(db, id, "Group", "e", 0, convos[0], {convos[1], convos[2]}, 1, true);
    convos.push_back(id);
  }
  // With 300 peers, 20 groups and this entry there are 321 conversations, and message n goes to
  // conversation n % 321.
  convos.push_back("#here");
  const std::int64_t start = 1'790'000'000'000;
  for (int n = 0; n < kMessages; ++n) {
    Message m;
    char id[24];
    // Twenty zero-padded hex digits plus the terminator fit the 24-byte buffer.
    std::snprintf(id, sizeof id, "%020x", n);
    m.id = id;
    m.convo = convos[static_cast<std::size_t>(n) % convos.size()];
    // Every third message is sent by the owner; the others name their conversation as sender.
    m.mine = n % 3 == 0;
    m.sender = m.mine ? "me" : m.convo;
    m.kind = n % 17 == 0 ? "sticker" : "text";
    m.body = "a message of an ordinary length, number " + std::to_string(n);
    // Timestamps in milliseconds, one second apart.
    m.ts = start + n * 1'000;
    m.status = m.mine ? 3 : 11;
    (void)insert_message(db, m);
  }
  CardFields me;
  me.name = "Bench";
  me.emoji = "e";
  (void)put_pref(db, kPrefMe, card_fields_json(me));
  db.exec_or_throw("COMMIT");
  // The SQLite checkpoint folds the write-ahead log into the main file and truncates it, so every
  // run opens the same database files.
  db.exec_or_throw("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return child();
  // A count that does not parse gives 0 and is raised to 1; without an argument there are 9 runs.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;

  // mkdtemp rewrites the XXXXXX in place, so scratch then holds the real folder name.
  char scratch[] = "/tmp/sorvane-bench-setup-XXXXXX";
  if (!::mkdtemp(scratch)) return 1;
  const fs::path root = scratch;
  const fs::path data = root / "data";
  fill(data);
  ::setenv("SORVANE_DATA_DIR", data.c_str(), 1);
  ::setenv("SORVANE_SIM_AIR", (root / "air").c_str(), 1);
  ::setenv("SORVANE_SIM_NAME", "bench", 1);
  ::setenv("SORVANE_LOG", "warn", 1);

  // total is measured by the parent from before fork; inside is the time the child reports from
  // its own main.
  std::vector<double> total, inside;
  // The first start makes the identity; it is not counted.
  for (int i = -1; i < runs; ++i) {
    int fds[2];
    if (pipe(fds) != 0) return 1;
    // t0 is taken before fork, so total also covers fork, exec, loading and static set-up.
    const auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      // The process re-executes its own binary in child mode; _exit(127) is reached only if exec
      // fails.
      execl("/proc/self/exe", argv[0], "--child", static_cast<char*>(nullptr));
      _exit(127);
    }
    // With its own write end closed, read returns 0 once the child exits, even if it printed
    // nothing.
    close(fds[1]);
    std::string line;
    char buf[256];
    ssize_t n;
    while (line.find('\n') == std::string::npos && (n = read(fds[0], buf, sizeof buf)) > 0) line.append(buf, n);
    // t1 is taken as soon as the ready line arrives, before the child's teardown.
    const auto t1 = Clock::now();
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    double hook = 0;
    if (std::sscanf(line.c_str(), "ready %lf", &hook) != 1) {
      std::fprintf(stderr, "run %d: the set-up did not finish\n", i + 1);
      fs::remove_all(root);
      return 1;
    }
    // Run -1 is the uncounted first start.
    if (i < 0) continue;
    total.push_back(ms(t1 - t0));
    inside.push_back(hook);
    std::printf("run %d: %.1f ms from process start to set-up finished (%.1f ms of it from main to the end of the set-up)\n",
                i + 1, total.back(), hook);
  }
  // The vector is copied and sorted; for an even count this picks the upper of the two middle
  // values.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("median of %d on %d messages: %.1f ms from process start, %.1f ms of it from main\n", runs,
              kMessages, median(total), median(inside));
  fs::remove_all(root);
  return 0;
}

// A fresh installation beside a phone stand-in on the simulated air, with the
// machine under load and the air folder holding what other processes left:
// sockets of nodes that died and of nodes that never answer. The real set-up
// on an empty data folder starts the radio before anyone has a name (so it
// shows no card and stops its scan), the first set-up gives a name, and the
// phone must be dialled, linked and known within seconds of that.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <sstream>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "sorvane/app/messenger/own_card.h"
#include "sorvane/app/store/store.h"
#include "sorvane/app/tasks/setup.h"
#include "sorvane/ble/log_names.h"
#include "sorvane/ble/radio_task.h"
#include "sorvane/platform/credential_store.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/child_process.h"
#include "sorvane/testing/log_capture.h"
#include "sorvane/testing/recording_ui.h"
#include "sorvane/testing/sim_desk.h"
#include "sorvane/testing/temp_dir.h"
#include "sorvane/testing/waits.h"

namespace sorvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Threads that only burn CPU: three and a half for every core this process
// may use, as on the machine the wait was seen on (load 28 on eight cores).
class CpuLoad {
 public:
  CpuLoad() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 4;
    for (int i = 0; i < cores * 7 / 2; ++i)
      threads_.emplace_back([this] {
        std::uint64_t spins = 0;
        while (!stop_.load(std::memory_order_relaxed)) ++spins;
        sink_ += spins;
      });
  }
  ~CpuLoad() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

// The radio's log at debug for the test's length, captured with the time of each line.
class BleLog {
 public:
  BleLog() : logger_(logger(kBleLog)), level_(logger_->level()) { logger_->set_level(spdlog::level::debug); }
  ~BleLog() { logger_->set_level(level_); }
  // When the first line starting with the text was written (the radio task
  // logs "heard" for a report it may dial, "dialling" for its decision).
  std::optional<Clock::time_point> first(const std::string& start) const {
    for (const auto& e : capture_.entries())
      if (e.text.rfind(start, 0) == 0) return e.at;
    return std::nullopt;
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  spdlog::level::level_enum level_;
  LogCapture capture_{kBleLog};
};

TEST(FreshInstallationBesideAPhone, DialsAndKnowsThePhoneSoonAfterTheFirstSetUpUnderLoad) {
  boost::asio::thread_pool pool{3};
  {
    SimTempAir tmp;
    leave_dead_sockets(tmp, 40);
    SilentNodes silent(tmp, 150);
    ChildProcess phone("phone", {SORVANE_PHONE_BINARY, "--name", "phone", "--air", tmp.air().folder().string()}, {},
                       tmp.air().folder() / "phone.log");
    ASSERT_TRUE(phone.started());
    auto first_line = phone.next_line_starting("phone phone on ", Clock::now() + slack(10s));
    ASSERT_TRUE(first_line);
    const std::string phone_id = first_line->substr(first_line->find("peer id ") + 8, 16);
    const std::string phone_address = address_text(sim_address_of("phone"));

    BleLog log;
    CpuLoad load;
    TempDir folder{"sorvane-fresh"};
    SetupParts parts;
    parts.dir = DataDir{(folder.path() / "data").string(), false};
    parts.data_dir = [dir = parts.dir] { return dir; };
    parts.credentials = std::make_shared<MemoryCredentialStore>();
    auto ex = pool.get_executor();
    parts.start_radio = [&](std::uint64_t own_id) -> Result<RadioChannels> {
      SimCentralConfig config;
      config.name = "fresh";  // the program's own scan interval
      auto [handle, events] = start_ble(ex, std::make_shared<SimManager>(ex, tmp.air(), config), own_id);
      return RadioChannels{std::move(handle), std::move(events)};
    };
    parts.make_ui = [] { return std::make_unique<RecordingUi>(); };
    parts.restart = [] {};
    const auto started = Clock::now();
    auto assembled = assemble_messenger(std::move(parts));
    ASSERT_TRUE(assembled) << assembled.error();
    auto m = assembled.value().messenger;
    auto tasks = std::make_unique<BackgroundTasks>(m, std::move(assembled.value().events), ex);
    ASSERT_TRUE(live_lock(*m)->me.name.empty());  // a fresh installation: no name, no card yet

    // The user takes a few seconds over the first set-up.
    std::this_thread::sleep_for(3s);
    CardFields profile = live_lock(*m)->me;
    profile.name = "fresh";
    save_profile(*m, profile);
    const auto named = Clock::now();

    std::optional<Clock::time_point> known;
    AppMesh::eventually(
        [&] {
          const bool reachable = live_lock(*m)->reachable.contains(phone_id);
          if (reachable && get_peer(*db_lock(*m), phone_id)) known = Clock::now();
          return known.has_value();
        },
        slack(60s));

    auto at = [&](std::optional<Clock::time_point> t) {
      if (!t) return std::string("never");
      return std::to_string(std::chrono::duration_cast<Millis>(*t - started).count()) + " ms";
    };
    std::ostringstream steps;
    steps << "scan start " << at(log.first("scanning")) << ", first set-up done " << at(named)
          << ", phone heard " << at(log.first("heard " + phone_address)) << ", dial "
          << at(log.first("dialling " + phone_address)) << ", link up " << at(log.first("link up c:" + phone_address)) << ", phone's card known " << at(known);
    RecordProperty("steps", steps.str());
    // A scan round with a hundred and fifty silent nodes and the dial take a
    // few seconds; a wait of whole rounds of half a second per node would take minutes.
    EXPECT_TRUE(known && *known - named < slack(8s)) << steps.str();

    tasks->stop();
    tasks.reset();
    m.reset();
  }
  pool.join();
}

}  // namespace
}  // namespace sorvane

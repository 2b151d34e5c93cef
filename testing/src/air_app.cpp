/*
 * Builds one full messenger for a test on a simulated air. Its data sits in a private folder, its
 * credentials in memory, and its radio is a simulated central under the given name. Background
 * tasks then run it on the test's pool. The profile name is set only after assembly, and the
 * destructor stops the tasks before it drops the messenger.
 */
#include "sorvane/testing/air_app.h"

#include <stdexcept>

#include "sorvane/app/messenger/own_card.h"
#include "sorvane/app/tasks/setup.h"
#include "sorvane/ble/radio_task.h"
#include "sorvane/platform/credential_store.h"

namespace sorvane {

using namespace std::chrono_literals;

AirApp::AirApp(boost::asio::thread_pool& pool, const SimAir& air, const std::string& name, Features features) {
  SetupParts parts;
  parts.dir = DataDir{(folder_.path() / "data").string(), false};
  parts.data_dir = [dir = parts.dir] { return dir; };
  parts.credentials = std::make_shared<MemoryCredentialStore>();
  auto ex = pool.get_executor();
  // The radio starts only when assembly calls this with the node's own id. The executor, air and
  // name are captured by value, so the lambda outlives this constructor's locals.
  parts.start_radio = [ex, air, name](std::uint64_t own_id) -> Result<RadioChannels> {
    SimCentralConfig config;
    config.name = name;
    config.scan_interval = 30ms;
    auto [handle, events] = start_ble(ex, std::make_shared<SimManager>(ex, air, config), own_id);
    return RadioChannels{std::move(handle), std::move(events)};
  };
  parts.make_ui = [this] {
    auto ui = std::make_unique<RecordingUi>();
    // Only a plain pointer is kept for the test; the unique_ptr itself is handed to the assembly.
    ui_ = ui.get();
    return ui;
  };
  parts.restart = [] {};
  parts.features = std::move(features);
  auto assembled = assemble_messenger(std::move(parts));
  if (!assembled) throw std::runtime_error(assembled.error());
  m_ = assembled.value().messenger;
  tasks_ = std::make_unique<BackgroundTasks>(m_, std::move(assembled.value().events), ex);
  CardFields profile = live_lock(*m_)->me;
  profile.name = name;
  save_profile(*m_, profile);
}

AirApp::~AirApp() {
  // Tasks that still run hold the messenger, so they stop and go before the messenger is released.
  tasks_->stop();
  tasks_.reset();
  m_.reset();
}

bool AirApp::knows(const std::string& peer) const {
  // A peer counts as known only when it is reachable now and also has a stored record.
  if (!live_lock(*m_)->reachable.contains(peer)) return false;
  auto db = db_lock(*m_);
  return get_peer(*db, peer).has_value();
}

}  // namespace sorvane

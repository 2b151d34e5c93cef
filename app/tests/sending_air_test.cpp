// Two complete applications, each with the real radio task over the
// simulated air, and a phone stand-in (its own process) between them: a text
// that A transmits arrives in B's event stream and opens with B's keys.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "sorvane/app/messenger/mesh_messaging.h"
#include "sorvane/app/messenger/own_card.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/tasks/background.h"
#include "sorvane/app/tasks/setup.h"
#include "sorvane/ble/radio_task.h"
#include "sorvane/core/envelope.h"
#include "sorvane/sim/sim_air.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/child_process.h"
#include "sorvane/testing/recording_ui.h"
#include "sorvane/testing/sim_desk.h"
#include "sorvane/testing/temp_dir.h"
#include "sorvane/testing/waits.h"

namespace sorvane {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The application's messaging, keeping every payload that reaches it.
class PayloadLog : public MeshMessaging {
 public:
  Task<void> handle_payload(Messenger&, BleEvent::Message payload) override {
    std::lock_guard lock(mu_);
    payloads_.push_back(std::move(payload));
    co_return;
  }
  std::vector<BleEvent::Message> payloads() const {
    std::lock_guard lock(mu_);
    return payloads_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<BleEvent::Message> payloads_;
};

// One desktop application whose radio is a central named `name` on the air.
struct Desk {
  Desk(asio::thread_pool& pool, const SimAir& air, const std::string& name) {
    SetupParts parts;
    parts.dir = DataDir{folder.path().string(), false};
    parts.data_dir = [dir = parts.dir] { return dir; };
    parts.credentials = std::make_shared<MemoryCredentialStore>();
    auto ex = pool.get_executor();
    parts.start_radio = [ex, air, name](std::uint64_t own_id) -> Result<RadioChannels> {
      SimCentralConfig config;
      config.name = name;
      config.scan_interval = 30ms;
      auto [handle, events] = start_ble(ex, std::make_shared<SimManager>(ex, air, config), own_id);
      return RadioChannels{std::move(handle), std::move(events)};
    };
    parts.make_ui = [] { return std::make_unique<RecordingUi>(); };
    parts.restart = [] {};
    parts.features.messaging = log;
    auto assembled = assemble_messenger(std::move(parts));
    if (!assembled) throw std::runtime_error(assembled.error());
    m = assembled.value().messenger;
    tasks = std::make_unique<BackgroundTasks>(m, std::move(assembled.value().events), ex);
    CardFields profile = live_lock(*m)->me;
    profile.name = name;
    save_profile(*m, profile);
  }
  ~Desk() {
    tasks->stop();
    tasks.reset();
    m.reset();
  }

  TempDir folder;
  std::shared_ptr<PayloadLog> log = std::make_shared<PayloadLog>();
  std::shared_ptr<Messenger> m;
  std::unique_ptr<BackgroundTasks> tasks;
};

TEST(SendingOverTheAir, ATextCrossesThePhoneAndOpens) {
  asio::thread_pool pool{3};
  {
    SimTempAir tmp;
    ChildProcess phone("phone", {SORVANE_PHONE_BINARY, "--name", "phone", "--air", tmp.air().folder().string()}, {},
                       tmp.air().folder() / "phone.log", ChildProcess::Output::Log);
    ASSERT_TRUE(phone.started());
    Desk ann(pool, tmp, "ann");
    Desk ben(pool, tmp, "ben");
    const std::string a = own_id_text(*ann.m), b = own_id_text(*ben.m);

    auto knows = [](Desk& d, const std::string& peer) {
      if (!live_lock(*d.m)->reachable.contains(peer)) return false;
      auto db = db_lock(*d.m);
      return get_peer(*db, peer).has_value();
    };
    ASSERT_TRUE(AppMesh::eventually([&] { return knows(ann, b) && knows(ben, a); }, 30s));
    EXPECT_EQ(live_lock(*ann.m)->reachable.at(b).hops, 2);

    Message msg;
    msg.id = new_message_id();
    msg.convo = b;
    msg.sender = a;
    msg.kind = "text";
    msg.body = "hi over the air";
    msg.mine = true;
    {
      auto db = db_lock(*ann.m);
      ASSERT_TRUE(insert_message(*db, msg));
    }
    run(pool, transmit_message(*ann.m, b, msg, 0), 10s);
    {
      auto db = db_lock(*ann.m);
      EXPECT_EQ(get_message(*db, msg.id)->status, kStatusSent);
    }

    ASSERT_TRUE(AppMesh::eventually([&] { return !ben.log->payloads().empty(); }, 10s));
    const BleEvent::Message got = ben.log->payloads().front();
    EXPECT_EQ(got.from, ann.m->own_identity.id());
    std::optional<Identity> sender;
    {
      auto db = db_lock(*ben.m);
      auto row = get_peer(*db, a);
      ASSERT_TRUE(row);
      sender = verify_card(ByteView(row->card));
    }
    ASSERT_TRUE(sender);
    auto envelope = parse_json_object(std::string(got.payload.begin(), got.payload.end()));
    ASSERT_TRUE(envelope);
    auto plain = open_json(ben.m->own_identity, *sender, *envelope);
    ASSERT_TRUE(plain);
    auto opened = parse_json_object(std::string(plain->begin(), plain->end()));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->at("k"), "text");
    EXPECT_EQ(opened->at("id"), msg.id);
    EXPECT_EQ(opened->at("b"), "hi over the air");
  }
  pool.join();
}

}  // namespace
}  // namespace sorvane

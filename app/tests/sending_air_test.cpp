// Two complete applications, each with the real radio task over the
// simulated air, and a phone stand-in (its own process) between them: a text
// that A transmits arrives in B's event stream and opens with B's keys.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "sorvane/app/messenger/mesh_messaging.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/core/envelope.h"
#include "sorvane/sim/sim_air.h"
#include "sorvane/testing/air_app.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/child_process.h"
#include "sorvane/testing/sim_desk.h"
#include "sorvane/testing/waits.h"
#include "sorvane/test_paths.hpp"

namespace sorvane {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The application's messaging, keeping every payload that reaches it.
class PayloadLog : public MeshMessaging {
 public:
  // Each payload is appended under the lock, because payloads() is polled from the test thread
  // while the pool's threads may be delivering.
  Task<void> handle_payload(Messenger&, BleEvent::Message payload) override {
    std::lock_guard lock(mu_);
    payloads_.push_back(std::move(payload));
    co_return;
  }
  // Returns a copy, so the caller can inspect the payloads without holding the lock while more
  // arrive.
  std::vector<BleEvent::Message> payloads() const {
    std::lock_guard lock(mu_);
    return payloads_;
  }

 private:
  // Mutable so the const payloads() can still lock it.
  mutable std::mutex mu_;
  std::vector<BleEvent::Message> payloads_;
};

// One desktop application on the air whose messaging keeps every payload.
struct Desk {
  // log is declared before app, so it is built first and with_log(log) hands the app a live
  // pointer; reordering the two fields would pass an empty one.
  Desk(asio::thread_pool& pool, const SimAir& air, const std::string& name)
      : log(std::make_shared<PayloadLog>()), app(pool, air, name, with_log(log)) {}
  // Only the messaging feature is set; every other feature keeps its default.
  static Features with_log(std::shared_ptr<PayloadLog> log) {
    Features features;
    features.messaging = std::move(log);
    return features;
  }

  // Shared with the app's Features, so the test reads exactly what the app's messaging received.
  std::shared_ptr<PayloadLog> log;
  AirApp app;
};

TEST(SendingOverTheAir, ATextCrossesThePhoneAndOpens) {
  // The pool is joined only after the inner scope ends, so both desks and the phone are gone
  // before its threads stop.
  asio::thread_pool pool{3};
  {
    SimTempAir tmp;
    // The phone runs as its own process on the same air folder, with its output kept in phone.log
    // beside it.
    ChildProcess phone("phone", {sorvane::test_paths::phone_binary(), "--name", "phone", "--air", tmp.air().folder().string()}, {},
                       tmp.air().folder() / "phone.log", ChildProcess::Output::Log);
    ASSERT_TRUE(phone.started());
    Desk ann(pool, tmp, "ann");
    Desk ben(pool, tmp, "ben");
    const std::string a = ann.app.id(), b = ben.app.id();

    ASSERT_TRUE(AppMesh::eventually([&] { return ann.app.knows(b) && ben.app.knows(a); }, 30s));
    // Ann reaches Ben through the phone, hence two hops rather than one.
    EXPECT_EQ(live_lock(*ann.app)->reachable.at(b).hops, 2);

    Message msg;
    msg.id = new_message_id();
    msg.convo = b;
    msg.sender = a;
    msg.kind = "text";
    msg.body = "hi over the air";
    msg.mine = true;
    {
      auto db = db_lock(*ann.app);
      // The row is stored before transmitting, because transmit_message updates this row's status
      // afterwards.
      ASSERT_TRUE(insert_message(*db, msg));
    }
    run(pool, transmit_message(*ann.app, b, msg, 0), 10s);
    {
      auto db = db_lock(*ann.app);
      EXPECT_EQ(get_message(*db, msg.id)->status, kStatusSent);
    }

    // Delivery is asynchronous, so the test polls Ben's log for up to ten seconds.
    ASSERT_TRUE(AppMesh::eventually([&] { return !ben.log->payloads().empty(); }, 10s));
    const BleEvent::Message got = ben.log->payloads().front();
    EXPECT_EQ(got.from, ann.app->own_identity.id());
    std::optional<Identity> sender;
    {
      auto db = db_lock(*ben.app);
      auto row = get_peer(*db, a);
      ASSERT_TRUE(row);
      // The sender's identity comes from the card Ben stored for Ann; without it the envelope
      // cannot be opened.
      sender = verify_card(ByteView(row->card));
    }
    ASSERT_TRUE(sender);
    auto envelope = parse_json_object(std::string(got.payload.begin(), got.payload.end()));
    ASSERT_TRUE(envelope);
    // Opening needs Ben's own identity and Ann's verified one; the plain JSON then carries the
    // kind, id and body that were sent.
    auto plain = open_json(ben.app->own_identity, *sender, *envelope);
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

// End to end: two complete applications, each with the real radio task over
// the simulated air, and a phone stand-in (its own process) between them. A
// text crosses the phone, is stored and announced, and its acknowledgement
// comes back the same way and raises the sender's row to delivered.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "sorvane/app/messenger/sending.h"
#include "sorvane/testing/air_app.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/child_process.h"
#include "sorvane/testing/sim_desk.h"
#include "sorvane/testing/waits.h"
#include "sorvane/test_paths.hpp"

namespace sorvane {
namespace {

using namespace std::chrono_literals;

TEST(ChatOverTheAir, ATextIsStoredThereAndItsAckComesBack) {
  boost::asio::thread_pool pool{3};
  {
    SimTempAir tmp;
    ChildProcess phone("phone", {sorvane::test_paths::phone_binary(), "--name", "phone", "--air", tmp.air().folder().string()}, {},
                       tmp.air().folder() / "phone.log", ChildProcess::Output::Log);
    ASSERT_TRUE(phone.started());
    AirApp ann(pool, tmp, "ann");
    AirApp ben(pool, tmp, "ben");
    ASSERT_TRUE(AppMesh::eventually([&] { return ann.knows(ben.id()) && ben.knows(ann.id()); }, 30s));

    Message msg;
    msg.id = new_message_id();
    msg.convo = ben.id();
    msg.sender = ann.id();
    msg.kind = "text";
    msg.body = "hi over the air";
    msg.ts = now_ms(*ann);
    msg.mine = true;
    ASSERT_TRUE(insert_message(*db_lock(*ann), msg));
    run(pool, transmit_message(*ann, ben.id(), msg, 0), 10s);

    auto status = [&] {
      auto row = get_message(*db_lock(*ann), msg.id);
      return row ? row->status : -1;
    };
    ASSERT_TRUE(AppMesh::eventually([&] { return status() == kStatusDelivered; }, 15s)) << "status " << status();
    auto got = get_message(*db_lock(*ben), msg.id);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, "hi over the air");
    EXPECT_EQ(got->convo, ann.id());
    EXPECT_EQ(got->sender, ann.id());
    EXPECT_EQ(got->status, kStatusUnread);
    EXPECT_FALSE(got->mine);
    // Ben acknowledges the text before he shows its notification.
    const std::vector<RecordingUi::Notification> shown{{"ann (message request)", "hi over the air"}};
    EXPECT_TRUE(AppMesh::eventually([&] { return ben.ui().notifications() == shown; }, 5s))
        << ben.ui().notifications().size() << " notifications";
  }
  pool.join();
}

}  // namespace
}  // namespace sorvane

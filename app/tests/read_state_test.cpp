// Reading a conversation: what becomes read, who is told with a read
// receipt, and the window's focus.
#include "sorvane/app/messenger/read_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "messenger_test_util.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/sealed_payloads.h"

namespace sorvane {
namespace {

// Decides which files count as arrived whole.
class ReadyFiles : public MediaFeature {
 public:
  explicit ReadyFiles(std::set<std::string> ready) : ready_(std::move(ready)) {}
  bool media_file_ready(const std::filesystem::path&, std::string_view fid) override {
    return ready_.contains(std::string(fid));
  }

 private:
  std::set<std::string> ready_;
};

// Ann (0) and Ben (1) in reach of each other; Ben holds unread messages.
struct ReadMesh {
  explicit ReadMesh(std::set<std::string> ready = {})
      : mesh(2, options(std::move(ready))), ann(mesh.id_text(0)) {
    mesh.name(0, "Ann");
    mesh.name(1, "Ben");
    mesh.link(0, 1);
    if (!AppMesh::eventually([&] { return mesh.reaches(0, 1) && mesh.reaches(1, 0); }))
      throw std::runtime_error("the two did not meet");
    // Meeting sets off work of its own (cards, delivery on contact) that
    // tells Ben's window too; counts taken before it ends would include it.
    if (!AppMesh::eventually([&] {
          const int seen = mesh.ui(1).changes();
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          return mesh.ui(1).changes() == seen;
        }, std::chrono::seconds(20)))
      throw std::runtime_error("Ben's window never settled");
  }
  static AppMesh::Options options(std::set<std::string> ready) {
    AppMesh::Options o;
    o.features = [ready](std::size_t node) {
      Features f;
      if (node == 1) f.media = std::make_shared<ReadyFiles>(ready);
      return f;
    };
    return o;
  }

  Messenger& ben() { return mesh[1]; }
  void accept() { ASSERT_TRUE(set_peer_flag(*db_lock(ben()), ann, PeerFlag::Accepted, 1)); }
  // An incoming message at Ben, unread.
  void incoming(const std::string& id, const std::string& convo, const std::string& kind = "text") {
    Message m = app_test::text_message(id, convo, ++ts, false, kStatusUnread);
    m.sender = ann;
    m.kind = kind;
    ASSERT_TRUE(insert_message(*db_lock(ben()), m));
  }
  std::int64_t status(const std::string& id) { return get_message(*db_lock(ben()), id)->status; }
  void open(std::optional<std::string> convo) { mesh.run(set_open_chat(ben(), std::move(convo))); }
  // Every message Ben gave anyone.
  std::vector<OrderedJson> sent_by_ben() { return outbox(mesh, 1, 0); }
  std::size_t radio_sends() { return mesh.radio().sent(mesh.id(1)).size(); }

  AppMesh mesh;
  std::string ann;
  std::int64_t ts = 1000;
};

std::vector<std::string> sorted_ids(const OrderedJson& r) {
  std::vector<std::string> out = r.get<std::vector<std::string>>();
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ReadState, OpeningAChatMarksItReadAndTellsTheAcceptedPeerOnce) {
  ReadMesh r;
  r.accept();
  for (const char* id : {"t1", "t2", "t3"}) r.incoming(id, r.ann);
  r.incoming("other", "g:0011223344556677");

  r.open(r.ann);
  for (const char* id : {"t1", "t2", "t3"}) EXPECT_EQ(r.status(id), kStatusIncomingRead) << id;
  EXPECT_EQ(r.status("other"), kStatusUnread) << "another conversation";
  EXPECT_EQ(live_lock(r.ben())->open_convo, r.ann);
  auto sent = r.sent_by_ben();
  ASSERT_EQ(sent.size(), 1u);
  const OrderedJson& receipt = sent[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : receipt.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"k", "id", "ts", "r"}));
  EXPECT_EQ(receipt["k"], "read");
  EXPECT_EQ(receipt["id"].get<std::string>().size(), 20u);
  EXPECT_EQ(receipt["ts"], r.mesh.time().wall_ms());
  EXPECT_EQ(sorted_ids(receipt["r"]), (std::vector<std::string>{"t1", "t2", "t3"}));

  r.open(r.ann);
  EXPECT_EQ(r.sent_by_ben().size(), 1u) << "nothing is unread the second time";
}

TEST(ReadState, NoReceiptWithoutAcceptanceOrTheSwitchOrForHereAndGroups) {
  struct Case {
    const char* what;
    bool accepted;
    const char* receipts;  // the preference, none when unset
    std::string convo;     // empty: Ann's chat
  };
  const Case cases[] = {
      {"receipts off", true, "0", ""},
      {"a message request", false, nullptr, ""},
      {"Here", true, nullptr, "#here"},
      {"a group", true, nullptr, "g:0011223344556677"},
  };
  for (const auto& c : cases) {
    ReadMesh r;
    if (c.accepted) r.accept();
    if (c.receipts) ASSERT_TRUE(put_pref(*db_lock(r.ben()), kPrefReadReceipts, c.receipts));
    const std::string convo = c.convo.empty() ? r.ann : c.convo;
    r.incoming("t1", convo);
    r.incoming("t2", convo);
    r.open(convo);
    EXPECT_EQ(r.status("t1"), kStatusIncomingRead) << c.what;
    EXPECT_EQ(r.status("t2"), kStatusIncomingRead) << c.what;
    EXPECT_EQ(r.radio_sends(), 0u) << c.what;
    EXPECT_TRUE(r.sent_by_ben().empty()) << c.what;
  }
}

TEST(ReadState, AFileStillArrivingIsReadButNotNamed) {
  ReadMesh r({"photoready"});
  r.accept();
  r.incoming("t1", r.ann);
  r.incoming("photowait", r.ann, "image");
  r.incoming("photoready", r.ann, "image");
  r.incoming("voicewait", r.ann, "voice");
  r.open(r.ann);
  for (const char* id : {"t1", "photowait", "photoready", "voicewait"})
    EXPECT_EQ(r.status(id), kStatusIncomingRead) << id;
  auto sent = r.sent_by_ben();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sorted_ids(sent[0]["r"]), (std::vector<std::string>{"photoready", "t1"}));
}

TEST(ReadState, OnlyUnfinishedFilesUnreadLeaveNoReceipt) {
  ReadMesh r;  // the default media side: no file counts as arrived
  r.accept();
  r.incoming("photowait", r.ann, "image");
  r.open(r.ann);
  EXPECT_EQ(r.status("photowait"), kStatusIncomingRead);
  EXPECT_TRUE(r.sent_by_ben().empty());
}

TEST(ReadState, ClosingTheChatMarksNothing) {
  ReadMesh r;
  r.accept();
  r.open(r.ann);
  r.incoming("t1", r.ann);
  const int before = r.mesh.ui(1).changes();
  r.open(std::nullopt);
  EXPECT_FALSE(live_lock(r.ben())->open_convo.has_value());
  EXPECT_EQ(r.status("t1"), kStatusUnread);
  EXPECT_EQ(r.mesh.ui(1).changes(), before);
  EXPECT_TRUE(r.sent_by_ben().empty());
}

TEST(ReadState, RegainingTheFocusMarksNothing) {
  ReadMesh r;
  r.accept();
  r.open(r.ann);
  on_window_focus(r.ben(), false);
  EXPECT_FALSE(live_lock(r.ben())->focused);
  r.incoming("t1", r.ann);
  on_window_focus(r.ben(), true);
  EXPECT_TRUE(live_lock(r.ben())->focused);
  EXPECT_EQ(r.status("t1"), kStatusUnread);
  EXPECT_EQ(live_lock(r.ben())->open_convo, r.ann);
  r.open(r.ann);
  EXPECT_EQ(r.status("t1"), kStatusIncomingRead) << "the next opening reads it";
}

TEST(ReadState, EveryMarkReadAnnouncesAChange) {
  ReadMesh r;
  r.accept();
  r.incoming("t1", r.ann);
  for (const std::string& convo : {r.ann, r.ann, std::string("#here"), std::string("g:0011223344556677")}) {
    const int before = r.mesh.ui(1).changes();
    r.mesh.run(mark_read(r.ben(), convo));
    EXPECT_EQ(r.mesh.ui(1).changes() - before, 1) << convo;
  }
}

}  // namespace
}  // namespace sorvane

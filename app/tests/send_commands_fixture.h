#pragma once
// The scene of the message and contact command suites: four complete
// applications (Ann, Ben, Cy, Dee) that all reach each other and hold each
// other's rows, a media holder that records what it is told to forget, and
// the commands of Ann's window (and Ben's) called through the dispatcher.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_test_util.h"
#include "messenger_test_util.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/store/store.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/sealed_payloads.h"

namespace sorvane::app_test {

constexpr std::size_t A = 0, B = 1, C = 2, D = 3;

inline std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

class MessageCommands : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingMedia> media = std::make_shared<RecordingMedia>();
  AppMesh mesh{4, sharing_media(media)};
  // After the mesh, so each shell lets its node go before the mesh stops.
  std::unique_ptr<CommandDriver> ann, ben;

  void SetUp() override {
    ASSERT_TRUE(name_link_and_meet(mesh, {{A, "Ann"}, {B, "Ben"}, {C, "Cy"}, {D, "Dee"}}));
    ann = std::make_unique<CommandDriver>(mesh.messenger(A));
    ben = std::make_unique<CommandDriver>(mesh.messenger(B));
    for (std::size_t i : {A, B, C, D})
      for (std::size_t j : {A, B, C, D})
        if (i != j) accept(i, j);
  }
  void TearDown() override {
    ann.reset();
    ben.reset();
  }

  std::string id(std::size_t i) const { return mesh.id_text(i); }
  std::int64_t now() { return mesh.time().wall_ms(); }

  void accept(std::size_t i, std::size_t j, bool yes = true) {
    ASSERT_TRUE(set_peer_flag(*db_lock(mesh[i]), id(j), PeerFlag::Accepted, yes ? 1 : 0));
  }
  void set_timer(std::size_t i, const std::string& convo, std::int64_t secs) {
    ASSERT_TRUE(set_peer_flag(*db_lock(mesh[i]), convo, PeerFlag::Timer, secs));
  }
  void pref(std::size_t i, const std::string& key, const std::string& value) {
    ASSERT_TRUE(put_pref(*db_lock(mesh[i]), key, value));
  }
  // Runs SQL on node i's store (0: done).
  int sql(std::size_t i, const std::string& text) { return db_lock(mesh[i])->exec(text.c_str()); }
  std::optional<Peer> peer(std::size_t i, const std::string& convo) { return get_peer(*db_lock(mesh[i]), convo); }
  std::optional<Message> row(std::size_t i, const std::string& msg) { return get_message(*db_lock(mesh[i]), msg); }

  // Node i's rows of a conversation, oldest first.
  std::vector<Message> rows(std::size_t i, const std::string& convo) {
    auto db = db_lock(mesh[i]);
    Stmt s = db->prepare("SELECT * FROM messages WHERE convo=?1 ORDER BY ts, rowid");
    EXPECT_TRUE(s && s.bind_text(1, convo));
    return query_messages(s);
  }
  // The only row of the conversation at node i (a failure when there are more or none).
  Message only_row(std::size_t i, const std::string& convo) {
    auto all = rows(i, convo);
    EXPECT_EQ(all.size(), 1u) << "rows of " << convo;
    return all.empty() ? Message{} : all.front();
  }

  // The messages of kind `k` that node from handed its radio for node to, opened.
  std::vector<OrderedJson> sent(std::size_t from, std::size_t to, const std::string& k) {
    std::vector<OrderedJson> out;
    for (auto& o : sent_messages(mesh, from, to))
      if (o.value("k", "") == k) out.push_back(std::move(o));
    return out;
  }
  // Every payload node from gave its radio, for any destination.
  std::size_t radio_sends(std::size_t from) { return mesh.radio().sent(mesh.id(from)).size(); }

  // An own text of node i, as the send command stores it, ts = now - age.
  Message own_text(std::size_t i, const std::string& msg, const std::string& convo, const std::string& body,
                   std::int64_t age = 0, const std::string& kind = "text") {
    Message m;
    m.id = msg;
    m.convo = convo;
    m.sender = id(i);
    m.kind = kind;
    m.body = body;
    m.ts = now() - age;
    m.status = kStatusSent;
    m.mine = true;
    EXPECT_TRUE(insert_message(*db_lock(mesh[i]), m));
    return m;
  }
  // A message node i received from node from.
  Message received(std::size_t i, std::size_t from, const std::string& msg, const std::string& convo,
                   const std::string& kind = "text", std::int64_t status = kStatusUnread) {
    Message m;
    m.id = msg;
    m.convo = convo;
    m.sender = id(from);
    m.kind = kind;
    m.body = kind == "image" ? R"({"fid":"x"})" : "hello from " + id(from);
    m.ts = now();
    m.status = status;
    EXPECT_TRUE(insert_message(*db_lock(mesh[i]), m));
    return m;
  }
  // A group known to node i, with node i's own id among the members.
  void group(std::size_t i, const std::string& gid, std::vector<std::size_t> members, bool active = true) {
    std::vector<std::string> ids;
    for (auto n : members) ids.push_back(id(n));
    ASSERT_TRUE(save_group(*db_lock(mesh[i]), gid, "Hikers", "⛰", 0, id(i), ids, 1, active));
  }
  // Cuts node a from node b and waits until neither lists the other.
  void part(std::size_t a, std::size_t b) {
    mesh.cut(a, b);
    ASSERT_TRUE(mesh.eventually([&] { return !mesh.reaches(a, b) && !mesh.reaches(b, a); }));
  }
  void rejoin(std::size_t a, std::size_t b) {
    mesh.restore(a, b);
    ASSERT_TRUE(mesh.eventually([&] { return mesh.reaches(a, b) && mesh.reaches(b, a); }));
  }
};

}  // namespace sorvane::app_test

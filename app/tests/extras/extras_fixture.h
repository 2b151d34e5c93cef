#pragma once
// What the extras suites share: a mesh of complete applications (the
// set-up's own messaging and extras module), ways to run the module's
// steps and actions on a node, and readers of what a node stored or sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sorvane/app/extras/extras.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/app/store/store_extras.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/sealed_payloads.h"

namespace sorvane::extras_test {

using namespace std::chrono_literals;

inline Task<void> call_action(Messenger* m, std::string name, OrderedJson args, ExtAnswer* out) {
  *out = co_await m->features.extras->action(*m, std::move(name), std::move(args));
}

// A random source that always gives the same bytes.
inline void zero_random(std::span<std::uint8_t> out) { std::fill(out.begin(), out.end(), 0); }

class ExtrasMesh : public ::testing::Test {
 protected:
  explicit ExtrasMesh(std::size_t nodes) : mesh(nodes) {}

  AppMesh mesh;

  std::string id(std::size_t i) { return mesh.id_text(i); }
  std::int64_t now() { return mesh.time().wall_ms(); }

  // Names every node, so each presents a card.
  void name_all() {
    static const char* names[] = {"Ann", "Ben", "Cy", "Dee", "Eve", "Fay", "Gus", "Hal", "Ivy", "Jo"};
    for (std::size_t i = 0; i < mesh.size(); ++i) mesh.name(i, names[i]);
  }
  // Links two nodes and waits until each has the other in reach.
  void link(std::size_t a, std::size_t b, RadioStandIn::Link l = {}) {
    mesh.link(a, b, l);
    ASSERT_TRUE(mesh.eventually([&] { return mesh.reaches(a, b) && mesh.reaches(b, a); }));
  }
  void cut(std::size_t a, std::size_t b) {
    mesh.cut(a, b);
    ASSERT_TRUE(mesh.eventually([&] { return !mesh.reaches(a, b) && !mesh.reaches(b, a); }));
  }
  // Two nodes meet (and so hold each other's card), then part.
  void meet_and_part(std::size_t a, std::size_t b) {
    link(a, b);
    cut(a, b);
  }
  void accept(std::size_t i, std::size_t j) {
    ASSERT_TRUE(set_peer_flag(*db_lock(mesh[i]), id(j), PeerFlag::Accepted, 1));
  }
  void set_pref(std::size_t i, std::string_view key, std::string_view value) {
    ASSERT_TRUE(put_pref(*db_lock(mesh[i]), key, value));
  }

  ExtAnswer act(std::size_t i, std::string name, OrderedJson args) {
    ExtAnswer out;
    mesh.run(call_action(mesh.messenger(i).get(), std::move(name), std::move(args), &out));
    return out;
  }
  // The module's tick on node i, now (the background tick runs as well
  // whenever the clock moves).
  void tick(std::size_t i) {
    auto m = mesh.messenger(i);
    mesh.run(m->features.extras->tick(*m));
  }
  // Moves the clock on two seconds at a time until the condition holds (at
  // most `steps` times).
  bool ticks_until(const std::function<bool()>& done, int steps = 10) {
    for (int k = 0; k < steps; ++k) {
      if (done()) return true;
      mesh.advance(2'000ms);
      if (mesh.eventually(done, 500ms)) return true;
    }
    return done();
  }

  // A message from node `from` as node `to` takes it from the radio.
  void deliver(std::size_t from, std::size_t to, const OrderedJson& message, std::uint8_t hops = 1) {
    take_event(mesh, to, payload_event(seal_for(mesh, from, to, message), mesh.id(from), hops));
  }

  // An own message of node i for a conversation, stored as queued.
  Message own_text(std::size_t i, std::string msg_id, std::string convo, std::int64_t ts, std::string kind = "text") {
    Message m;
    m.id = std::move(msg_id);
    m.convo = std::move(convo);
    m.sender = id(i);
    m.kind = std::move(kind);
    m.body = "hi";
    m.ts = ts;
    m.status = kStatusQueued;
    m.mine = true;
    EXPECT_TRUE(insert_message(*db_lock(mesh[i]), m));
    return m;
  }

  std::int64_t count(std::size_t i, const std::string& sql) {
    auto db = db_lock(mesh[i]);
    Stmt stmt = db->prepare(sql);
    if (!stmt || stmt.step() != Stmt::Step::Row) return -1;
    return stmt.column_int(0);
  }

  // The carry messages node a handed its radio for node b, opened.
  std::vector<OrderedJson> carries(std::size_t a, std::size_t b) {
    std::vector<OrderedJson> out;
    for (auto& msg : sent_messages(mesh, a, b))
      if (msg.value("k", "") == "carry") out.push_back(std::move(msg));
    return out;
  }
  std::vector<OrderedJson> kind_sent(std::size_t a, std::size_t b, std::string_view kind) {
    std::vector<OrderedJson> out;
    for (auto& msg : outbox(mesh, a, b))
      if (msg.value("k", "") == kind) out.push_back(std::move(msg));
    return out;
  }
};

}  // namespace sorvane::extras_test

#pragma once
// Shared by the application-state suites: a messaging implementation that
// records what the background tasks ask of it, and small store helpers.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/store/store.h"
#include "sorvane/testing/app_mesh.h"

namespace sorvane::app_test {

// The default intake, plus a record of every other operation's calls.
class RecordingMessaging : public Messaging {
 public:
  struct Transmit {
    std::string peer;
    std::string id;
    std::int64_t timer = 0;
  };

  Task<void> handle_payload(Messenger&, BleEvent::Message payload) override {
    std::lock_guard lock(mu_);
    payloads_.push_back(std::move(payload));
    co_return;
  }
  Task<void> tick(Messenger&) override {
    std::lock_guard lock(mu_);
    ++ticks_;
    co_return;
  }
  Task<void> resend_group_cards(Messenger&, std::string peer, bool forced) override {
    std::lock_guard lock(mu_);
    resends_.push_back("cards " + peer + (forced ? " forced" : ""));
    co_return;
  }
  Task<void> resend_group_messages(Messenger&, std::string peer, bool forced) override {
    std::lock_guard lock(mu_);
    resends_.push_back("messages " + peer + (forced ? " forced" : ""));
    co_return;
  }
  Task<void> transmit_message(Messenger&, std::string peer, Message row, std::int64_t timer) override {
    std::lock_guard lock(mu_);
    transmits_.push_back({std::move(peer), row.id, timer});
    co_return;
  }

  int ticks() const {
    std::lock_guard lock(mu_);
    return ticks_;
  }
  std::vector<std::string> resends() const {
    std::lock_guard lock(mu_);
    return resends_;
  }
  std::vector<Transmit> transmits() const {
    std::lock_guard lock(mu_);
    return transmits_;
  }
  std::vector<BleEvent::Message> payloads() const {
    std::lock_guard lock(mu_);
    return payloads_;
  }

 private:
  mutable std::mutex mu_;
  int ticks_ = 0;
  std::vector<std::string> resends_;
  std::vector<Transmit> transmits_;
  std::vector<BleEvent::Message> payloads_;
};

// A media holder that records which files it was told to forget.
class RecordingMedia : public MediaFeature {
 public:
  void forget(Messenger&, std::string fid) override {
    std::lock_guard lock(mu_);
    forgotten_.push_back(std::move(fid));
  }
  std::vector<std::string> forgotten() const {
    std::lock_guard lock(mu_);
    return forgotten_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> forgotten_;
};

// Options that give every node the one media holder `media`.
inline AppMesh::Options sharing_media(std::shared_ptr<MediaFeature> media) {
  AppMesh::Options o;
  o.features = [media = std::move(media)](std::size_t) {
    Features f;
    f.media = media;
    return f;
  };
  return o;
}

// Options that give every node a recording messaging, kept in `out`.
inline AppMesh::Options recording(std::vector<std::shared_ptr<RecordingMessaging>>& out, bool default_folder = true) {
  AppMesh::Options options;
  options.default_folder = default_folder;
  options.features = [&out](std::size_t node) {
    if (out.size() <= node) out.resize(node + 1);
    out[node] = std::make_shared<RecordingMessaging>();
    Features f;
    f.messaging = out[node];
    return f;
  };
  return options;
}

inline Message text_message(std::string id, std::string convo, std::int64_t ts, bool mine, std::int64_t status,
                            std::int64_t expires = 0) {
  Message m;
  m.id = std::move(id);
  m.convo = convo;
  m.sender = mine ? "me" : convo;
  m.kind = "text";
  m.body = "text of " + m.id;
  m.ts = ts;
  m.status = status;
  m.mine = mine;
  m.expires = expires;
  return m;
}

// The first column of the first row as text ("" when none).
inline std::string scalar(Db& db, const std::string& sql) {
  Stmt s = db.prepare(sql);
  if (!s || s.step() != Stmt::Step::Row) return "";
  return std::string(s.column_text(0));
}

// Nodes whose background tasks stay off: nothing runs but the test.
inline AppMesh::Options no_background_tasks() {
  AppMesh::Options options;
  options.background_tasks = false;
  return options;
}

// Waits until each of the nodes reaches every other, holds its row and lists
// it for the window. The listing comes last, after the duties a node does on
// contact (queued messages, media, game sweep, board digest): a test that
// counts sends or window changes from here on counts only its own.
inline bool meet(AppMesh& mesh, const std::vector<std::pair<std::size_t, std::string>>& nodes) {
  return mesh.eventually([&] {
    for (const auto& [i, a] : nodes)
      for (const auto& [j, b] : nodes)
        if (i != j && (!mesh.reaches(i, j) || !mesh.shows(i, j) || !get_peer(*db_lock(mesh[i]), mesh.id_text(j))))
          return false;
    return true;
  });
}

// Names the nodes, links every pair and waits until each reaches every other
// and holds its row: the start of the scenarios between three applications.
inline bool name_link_and_meet(AppMesh& mesh, const std::vector<std::pair<std::size_t, std::string>>& nodes) {
  for (const auto& [i, name] : nodes) mesh.name(i, name);
  for (std::size_t a = 0; a < nodes.size(); ++a)
    for (std::size_t b = a + 1; b < nodes.size(); ++b) mesh.link(nodes[a].first, nodes[b].first);
  return meet(mesh, nodes);
}

}  // namespace sorvane::app_test

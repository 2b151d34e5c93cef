#pragma once
// AppMesh: N complete applications in one process, the fixture of messaging
// tests. Each node is a real Messenger, set up by the real set-up sequence
// with its own temporary data folder, store, keys (in an in-memory
// credential store, as the default data folder keeps them) and RecordingUi,
// running the real background tasks on a shared thread pool. Their radios
// are one RadioStandIn, so the test sets who reaches whom. Every clock (wall,
// monotonic, media) is one ManualTimebase: time moves only by advance().
// Everything the mesh runs goes through one counted executor, so a test can
// wait until the nodes have done all that the last step gave them (settle)
// before it moves time on.
//
//   AppMesh mesh(2);
//   mesh.name(0, "Ann");  mesh.name(1, "Ben");   // only a named node presents a card
//   mesh.link(0, 1);
//   ASSERT_TRUE(mesh.eventually([&] { return mesh.reaches(0, 1); }));
//   mesh.cut(0, 1);
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/tasks/background.h"
#include "sorvane/app/tasks/setup.h"
#include "sorvane/platform/credential_store.h"
#include "sorvane/testing/counted_executor.h"
#include "sorvane/testing/desktop_stand_ins.h"
#include "sorvane/testing/radio_stand_in.h"
#include "sorvane/testing/recording_ui.h"
#include "sorvane/testing/temp_dir.h"

namespace sorvane {

// A node's messenger over a radio the test answers by hand (see
// AppMesh::start_by_hand).
struct HandRadioNode {
  std::shared_ptr<Messenger> messenger;
  // What the messenger asks of its radio; each send waits for its reply.
  Receiver<BleCommand> commands;
  // What the messenger hears from its radio.
  Sender<BleEvent> events;
};

struct AppMeshOptions {
  // The messaging and feature implementations of each node (defaults: the base holders).
  std::function<Features(std::size_t node)> features;
  // Where the identity lives: false keeps it in identity.key, as a chosen data folder does.
  bool default_folder = true;
  // Off: no background task runs (tests that drive a task's pass themselves).
  bool background_tasks = true;
  // Of the radio's losses and duplicates.
  std::uint64_t seed = 1;
  // A seed for node i's keys (seeded_keys), so its peer id is the same on
  // every run; none: new keys, as an installation draws them. Only with the
  // default folder (the keys are put into the credential store).
  std::function<std::optional<std::uint64_t>(std::size_t node)> identity_seed;
  // Threads of a pool for blocking work, shared by the nodes as the program
  // has one beside its runtime; 0: none, and such work runs on the task's thread.
  unsigned blocking_threads = 0;
};

class AppMesh {
 public:
  using Options = AppMeshOptions;

  explicit AppMesh(std::size_t nodes, Options options = {});
  ~AppMesh();
  AppMesh(const AppMesh&) = delete;
  AppMesh& operator=(const AppMesh&) = delete;

  std::size_t size() const { return nodes_.size(); }
  Messenger& operator[](std::size_t i) { return *messenger(i); }
  std::shared_ptr<Messenger> messenger(std::size_t i) const;
  RecordingUi& ui(std::size_t i) const;
  std::uint64_t id(std::size_t i) const;
  std::string id_text(std::size_t i) const;
  // The data folder (it exists once the node has started).
  std::filesystem::path folder(std::size_t i) const;
  MemoryCredentialStore& credentials(std::size_t i) const;
  // What node i's launcher was asked to open, and the paths its window chose.
  RecordingLauncher& launcher(std::size_t i) const;
  PagePaths& page_paths(std::size_t i) const;
  RadioStandIn& radio() { return *radio_; }
  // Rung by node i's "changed" (see ChangeBell), across its restarts.
  ChangeBell& changes(std::size_t i) const;
  ManualTimebase& time() { return *time_; }
  boost::asio::thread_pool& pool() { return pool_; }
  // The pool's executor, counted: what the nodes, their radios and run() use.
  boost::asio::any_io_executor executor();

  // Saves a profile with this name (the rest as the node has it), so the node presents a card.
  void name(std::size_t i, const std::string& name);

  // The topology, by node (see RadioStandIn).
  void link(std::size_t a, std::size_t b, RadioStandIn::Link link = {});
  void cut(std::size_t a, std::size_t b);
  void restore(std::size_t a, std::size_t b);
  // Whether node a has node b in its reachable map.
  bool reaches(std::size_t a, std::size_t b);
  // Whether node a lists node b for the window: the last step of a
  // reachable-peers report, after the contact duties of a newcomer.
  bool shows(std::size_t a, std::size_t b);

  // Moves every clock on; waiting tasks wake.
  void advance(Millis d);

  // Whether nothing of the mesh is queued or running, nor woken and about to
  // run: every task waits, for the clock or for a message that nobody is
  // about to send, so only advance() or the test can give them more to do.
  // Exact where every wait is on the mesh's clock or channels (a real-time
  // timer, such as a paced link's, is not seen). Holds every thread of the
  // pools twice to read the counts, so it costs a few microseconds.
  bool quiet();
  // Waits until quiet() holds; false when the limit of real time passes first.
  bool settle(std::chrono::milliseconds limit = std::chrono::seconds(60));

  // Stops node i (its tasks, its radio) and lets its Messenger go.
  void stop(std::size_t i);
  // Starts node i again on its data folder and credential store; the error of
  // the set-up when it fails. With the background tasks it returns once the
  // event receiver has taken the radio's first status.
  std::optional<std::string> start(std::size_t i);
  // Assembles node i's messenger again on its data folder (stop it first)
  // over a radio the test drives: no background task runs and the mesh does
  // not hold it. The error of the set-up when it fails.
  Result<HandRadioNode> start_by_hand(std::size_t i);
  // Whether node i asked for a restart (an erase does) since it last started.
  bool restart_requested(std::size_t i) const;
  // The parts the set-up of node i is given, for tests of the set-up itself.
  SetupParts setup_parts(std::size_t i);

  // Polls until the predicate holds (true) or the limit of real time passes (false).
  static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Runs a task of the application on the pool and waits for it (bounded).
  void run(Task<void> task, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  struct Node;
  Node& node(std::size_t i) const;
  struct Counts {
    std::int64_t pending = 0;
    std::uint64_t handed = 0;
  };
  // The counts read while every thread of the pools is held between two
  // pieces of work; none when a thread did not come within the limit.
  std::optional<Counts> counts_held();

  static constexpr unsigned kPoolThreads = 3;
  Options options_;
  std::shared_ptr<WorkCounts> counts_ = std::make_shared<WorkCounts>();
  boost::asio::thread_pool pool_{kPoolThreads};
  std::unique_ptr<boost::asio::thread_pool> blocking_;
  std::shared_ptr<ManualTimebase> time_ = std::make_shared<ManualTimebase>();
  std::unique_ptr<RadioStandIn> radio_;
  std::vector<std::unique_ptr<Node>> nodes_;
};

}  // namespace sorvane

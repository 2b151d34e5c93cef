#include "sorvane/testing/app_mesh.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "sorvane/app/keys/keys.h"
#include "sorvane/app/messenger/own_card.h"
#include "sorvane/core/node_identity.h"
#include "sorvane/testing/waits.h"
#include "sorvane/testing/slack.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

namespace sorvane {

struct AppMesh::Node {
  TempDir root{"sorvane-app"};
  std::filesystem::path folder = root.path() / "data";  // made by the set-up
  std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<Messenger> messenger;
  std::unique_ptr<BackgroundTasks> tasks;
  RecordingUi* ui = nullptr;  // owned by the messenger
  std::uint64_t id = 0;
  std::shared_ptr<std::atomic<bool>> restart = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
  std::shared_ptr<PagePaths> page_paths = std::make_shared<PagePaths>();
  std::shared_ptr<ChangeBell> changes = std::make_shared<ChangeBell>();
};

AppMesh::AppMesh(std::size_t nodes, Options options)
    : options_(std::move(options)), radio_(std::make_unique<RadioStandIn>(executor(), options_.seed)) {
  if (options_.blocking_threads > 0) blocking_ = std::make_unique<boost::asio::thread_pool>(options_.blocking_threads);
  for (std::size_t i = 0; i < nodes; ++i) {
    nodes_.push_back(std::make_unique<Node>());
    if (auto error = start(i)) throw std::runtime_error("node " + std::to_string(i) + " did not start: " + *error);
  }
}

AppMesh::~AppMesh() {
  // Every node is told to stop before any is waited for: on a busy machine the
  // pool's threads then work on the stops, not on the other nodes' passes.
  for (auto& n : nodes_)
    if (n->tasks) (void)n->tasks->stop(std::chrono::milliseconds(0));
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    try {
      stop(i);
    } catch (const std::exception& e) {
      // Going on would wait for the pool forever.
      std::fprintf(stderr, "AppMesh: %s\n", e.what());
      std::abort();
    }
  }
  radio_.reset();
  if (blocking_) blocking_->join();
  pool_.join();
}

AppMesh::Node& AppMesh::node(std::size_t i) const { return *nodes_.at(i); }

boost::asio::any_io_executor AppMesh::executor() {
  return CountedExecutor<boost::asio::thread_pool::executor_type>(pool_.get_executor(), counts_);
}

std::shared_ptr<Messenger> AppMesh::messenger(std::size_t i) const {
  auto m = node(i).messenger;
  if (!m) throw std::logic_error("node " + std::to_string(i) + " is not running");
  return m;
}

RecordingUi& AppMesh::ui(std::size_t i) const {
  messenger(i);
  return *node(i).ui;
}

std::uint64_t AppMesh::id(std::size_t i) const { return node(i).id; }
std::string AppMesh::id_text(std::size_t i) const { return peer_id_text(node(i).id); }
std::filesystem::path AppMesh::folder(std::size_t i) const { return node(i).folder; }
MemoryCredentialStore& AppMesh::credentials(std::size_t i) const { return *node(i).credentials; }
RecordingLauncher& AppMesh::launcher(std::size_t i) const { return *node(i).launcher; }
PagePaths& AppMesh::page_paths(std::size_t i) const { return *node(i).page_paths; }
ChangeBell& AppMesh::changes(std::size_t i) const { return *node(i).changes; }

void AppMesh::name(std::size_t i, const std::string& name) {
  Messenger& m = *messenger(i);
  CardFields profile = live_lock(m)->me;
  profile.name = name;
  save_profile(m, profile);
}

void AppMesh::link(std::size_t a, std::size_t b, RadioStandIn::Link link) { radio_->link(id(a), id(b), link); }
void AppMesh::cut(std::size_t a, std::size_t b) { radio_->cut(id(a), id(b)); }
void AppMesh::restore(std::size_t a, std::size_t b) { radio_->restore(id(a), id(b)); }

bool AppMesh::reaches(std::size_t a, std::size_t b) { return live_lock(*messenger(a))->reachable.contains(id_text(b)); }

bool AppMesh::shows(std::size_t a, std::size_t b) {
  const std::string id = id_text(b);
  auto live = live_lock(*messenger(a));
  return std::any_of(live->nearby_signature.begin(), live->nearby_signature.end(),
                     [&](const NearbyEntry& e) { return e.id == id; });
}

void AppMesh::advance(Millis d) { time_->advance(d); }

SetupParts AppMesh::setup_parts(std::size_t i) {
  Node& n = node(i);
  SetupParts parts;
  parts.dir = DataDir{n.folder.string(), options_.default_folder};
  parts.data_dir = [dir = parts.dir] { return dir; };
  parts.credentials = n.credentials;
  parts.start_radio = [this](std::uint64_t own_id) { return radio_->start(own_id); };
  parts.make_ui = [&n] {
    auto ui = std::make_unique<RecordingUi>(n.changes);
    n.ui = ui.get();
    return ui;
  };
  parts.restart = [flag = n.restart] { *flag = true; };
  parts.time = time_;
  if (blocking_)
    parts.blocking = CountedExecutor<boost::asio::thread_pool::executor_type>(blocking_->get_executor(), counts_);
  parts.launcher = n.launcher;
  parts.page_path = [paths = n.page_paths](PathUse use, const std::string& path) {
    return paths->allowed(use, path);
  };
  if (options_.features) parts.features = options_.features(i);
  return parts;
}

std::optional<std::string> AppMesh::start(std::size_t i) {
  Node& n = node(i);
  if (n.messenger) return std::string("node " + std::to_string(i) + " is running");
  *n.restart = false;
  if (options_.identity_seed && !n.credentials->get(kCredentialService, kCredentialUser)) {
    if (auto seed = options_.identity_seed(i))
      n.credentials->put(kCredentialService, kCredentialUser, encode_identity(seeded_keys(*seed)));
  }
  auto assembled = assemble_messenger(setup_parts(i));
  if (!assembled) return assembled.error();
  n.messenger = std::move(assembled.value().messenger);
  n.id = n.messenger->own_identity.id();
  if (!options_.background_tasks) return std::nullopt;
  n.tasks = std::make_unique<BackgroundTasks>(n.messenger, std::move(assembled.value().events), executor());
  if (!eventually([&] { return !live_lock(*n.messenger)->radio.empty(); }))
    return std::string("node " + std::to_string(i) + " heard nothing from its radio");
  return std::nullopt;
}

Result<HandRadioNode> AppMesh::start_by_hand(std::size_t i) {
  // Named, not bound: clang 14 takes no structured binding into a lambda.
  std::pair<BleHandle, Receiver<BleCommand>> radio = make_channel<BleCommand>();
  std::pair<Sender<BleEvent>, BleEvents> heard = make_channel<BleEvent>();
  SetupParts parts = setup_parts(i);
  parts.start_radio = [&radio, &heard](std::uint64_t) -> Result<RadioChannels> {
    return RadioChannels{radio.first, std::move(heard.second)};
  };
  auto made = assemble_messenger(std::move(parts));
  if (!made) return Error{made.error()};
  return HandRadioNode{std::move(made.value().messenger), std::move(radio.second), std::move(heard.first)};
}

void AppMesh::stop(std::size_t i) {
  Node& n = node(i);
  if (!n.messenger) return;
  // A pass under way ends first; on a loaded machine that takes its time.
  if (n.tasks && !n.tasks->stop(slack(std::chrono::seconds(30))))
    throw std::runtime_error("the tasks of node " + std::to_string(i) + " did not stop");
  n.tasks.reset();
  radio_->stop(n.id);
  std::weak_ptr<Messenger> gone = n.messenger;
  n.messenger.reset();
  n.ui = nullptr;
  // A handler that was under way may hold it a moment longer.
  if (!eventually([&] { return gone.expired(); }))
    throw std::runtime_error("the state of node " + std::to_string(i) + " is still held");
}

bool AppMesh::restart_requested(std::size_t i) const { return node(i).restart->load(); }

bool AppMesh::eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + slack(limit);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void AppMesh::run(Task<void> task, std::chrono::milliseconds limit) {
  // On a strand, as sorvane::run does, of the counted executor.
  auto future = boost::asio::co_spawn(boost::asio::make_strand(executor()), std::move(task), boost::asio::use_future);
  if (future.wait_for(slack(limit)) != std::future_status::ready) throw std::runtime_error("the operation did not finish");
  future.get();
}

std::optional<AppMesh::Counts> AppMesh::counts_held() {
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    unsigned arrived = 0;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  auto hold = [gate] {
    std::unique_lock lock(gate->mu);
    ++gate->arrived;
    gate->cv.notify_all();
    gate->cv.wait(lock, [&] { return gate->open; });
  };
  // Straight to the pools, not counted. Each thread takes one hold after the
  // work it is on, and holds queue behind everything queued before them.
  for (unsigned i = 0; i < kPoolThreads; ++i) boost::asio::post(pool_, hold);
  for (unsigned i = 0; blocking_ && i < options_.blocking_threads; ++i) boost::asio::post(*blocking_, hold);
  const unsigned threads = kPoolThreads + (blocking_ ? options_.blocking_threads : 0);
  std::unique_lock lock(gate->mu);
  const bool all = gate->cv.wait_for(lock, slack(std::chrono::seconds(10)), [&] { return gate->arrived == threads; });
  const Counts counts{counts_->pending.load(), counts_->handed.load()};
  gate->open = true;
  gate->cv.notify_all();
  if (!all) return std::nullopt;
  return counts;
}

// With every thread held nothing runs, and what was queued on the pools
// before the holds has run: a wait's wake-up that the pool's scheduler had
// queued has been handed to the counted executor by then. Nothing pending
// at the first hold and nothing handed over between the first and the
// second means no work was queued at the first either, and none came since.
bool AppMesh::quiet() {
  auto first = counts_held();
  if (!first || first->pending != 0) return false;
  auto second = counts_held();
  return second && second->pending == 0 && second->handed == first->handed;
}

bool AppMesh::settle(std::chrono::milliseconds limit) { return eventually([&] { return quiet(); }, limit); }

}  // namespace sorvane

// links: sorvane_app_commands sorvane_testing_app
// The window's refresh path through the dispatcher (invoke_handler with the
// program's bodies) on a complete application (AppMesh, background tasks
// off) holding 500 conversations, each with a peers row and a last message,
// 100 of those peers reachable: time per call of
//   - snapshot (aim: under 5 ms);
//   - chat of a conversation of 400 messages;
//   - search "ab" over 50,000 messages (in a second application holding
//     them besides, so they weigh on the search only).
//   build/release/bench/bench_inline_commands
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "sorvane/app/commands/commands.h"
#include "sorvane/app/store/store.h"
#include "sorvane/platform/shell_core.h"
#include "sorvane/testing/app_mesh.h"

using namespace sorvane;

namespace {

constexpr int kConversations = 500;
constexpr int kReachable = 100;
constexpr int kChatMessages = 400;
constexpr int kSearchMessages = 50'000;

std::string hex16(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string peer_id(int i) { return hex16(0x5a5a000000000000ULL + static_cast<std::uint64_t>(i)); }

Message text(std::string id, std::string convo, std::int64_t ts, std::string body) {
  Message m;
  m.id = std::move(id);
  m.sender = convo;
  m.convo = std::move(convo);
  m.kind = "text";
  m.body = std::move(body);
  m.ts = ts;
  m.status = kStatusIncomingRead;
  return m;
}

// One application with the data above, and calls to it as the shell makes them.
class Fixture {
 public:
  explicit Fixture(bool search_messages) {
    AppMeshOptions options;
    options.background_tasks = false;
    mesh_ = std::make_unique<AppMesh>(1, options);
    Messenger& m = (*mesh_)[0];
    {
      auto db = db_lock(m);
      db->exec("BEGIN");
      for (int i = 0; i < kConversations; ++i) {
        Peer p;
        p.id = peer_id(i);
        p.name = "Person number " + std::to_string(i);
        p.emoji = "\U0001F98A";
        p.color = i % 8;
        p.status = "Around the library until six";
        p.interests = {"chess", "music"};
        p.pub = Bytes(32, static_cast<std::uint8_t>(i));
        p.card = Bytes(300, 'c');
        (void)upsert_peer_card(*db, p, 1'700'000'000'000 + i);
        (void)insert_message(*db, text("last" + std::to_string(i), p.id, 1'700'000'000'000 + i,
                                       "see you at the usual place later"));
      }
      // The open conversation.
      for (int i = 0; i < kChatMessages; ++i)
        (void)insert_message(*db, text("c" + std::to_string(i), peer_id(0), 1'600'000'000'000 + i,
                                       "a message of ordinary length, number " + std::to_string(i)));
      // Search: about one body in a hundred holds "ab".
      for (int i = 0; search_messages && i < kSearchMessages; ++i)
        (void)insert_message(*db, text("s" + std::to_string(i), peer_id(i % kConversations), 1'500'000'000'000 + i,
                                       i % 100 == 0 ? "a lab report is due" : "nothing to find in here"));
      db->exec("COMMIT");
    }
    {
      auto live = live_lock(m);
      for (int i = 0; i < kReachable; ++i)
        live->reachable[peer_id(i)] = ReachablePeer{0x5a5a000000000000ULL + static_cast<std::uint64_t>(i),
                                                    static_cast<std::uint8_t>(1 + i % 3),
                                                    i % 3 == 0 ? std::optional<std::int32_t>(-60) : std::nullopt, true};
    }
    app_.manage(mesh_->messenger(0));
  }
  ~Fixture() { core_->stop_runtime(); }

  // One inline call; the answer's length (0 when rejected).
  std::size_t call(const std::string& name, nlohmann::json args) {
    auto length = std::make_shared<std::size_t>(0);
    CommandCall c;
    c.name = name;
    c.payload = std::move(args);
    c.responder = CommandResponder([length](bool ok, std::string text) { *length = ok ? text.size() : 0; });
    invoke_handler(app_, bodies_, c);
    return *length;
  }

 private:
  std::unique_ptr<AppMesh> mesh_;
  std::shared_ptr<ShellCore> core_ =
      std::make_shared<ShellCore>(ShellConfig{"Sorvane", "0.1.0", "com.k47.sorvane.desktop", {}, "", nullptr});
  AppHandle app_{core_};
  std::shared_ptr<const CommandBodies> bodies_ = std::make_shared<const CommandBodies>(default_command_bodies());
};

Fixture& fixture(bool search_messages) {
  static Fixture plain(false);
  static Fixture searched(true);
  return search_messages ? searched : plain;
}

void run(benchmark::State& state, const std::string& name, const nlohmann::json& args) {
  Fixture& f = fixture(name == "search");
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = f.call(name, args);
    if (bytes == 0) state.SkipWithError("the call was rejected");
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_Snapshot(benchmark::State& state) { run(state, "snapshot", nlohmann::json::object()); }
void BM_Chat400(benchmark::State& state) { run(state, "chat", {{"id", peer_id(0)}}); }
void BM_SearchAb(benchmark::State& state) { run(state, "search", {{"q", "ab"}}); }

}  // namespace

BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chat400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchAb)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

// links: sorvane_app_commands sorvane_testing_app
// The window's chat list as the stored history grows: a complete application
// (AppMesh, background tasks off) with 500 conversations, each with a peers
// row, 100 of those peers reachable, and 10,000, 100,000 or 1,000,000 stored
// messages spread over them (half own, one in fifty a system line, a quarter
// of the incoming ones unread). Time per call of
//   - snapshot: the refresh command through the dispatcher, as the shell
//     calls it (aim: under 5 ms at 1,000,000 messages);
//   - chat_list: the store's list of conversations that the snapshot, the
//     games state and the carry pass read (aim: under 2 ms).
// The history is written once per size, in one transaction, through the
// store's own insert; the counters name the size and what the answer held
// (its length, and a checksum of its conversations, equal across builds that
// list them alike).
//   build/release/bench/bench_chat_scale [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "sorvane/app/commands/commands.h"
#include "sorvane/app/store/store.h"
#include "sorvane/platform/shell_core.h"
#include "sorvane/testing/app_mesh.h"

using namespace sorvane;

namespace {

constexpr int kConversations = 500;
constexpr int kReachable = 100;
constexpr std::int64_t kSizes[] = {10'000, 100'000, 1'000'000};
constexpr std::int64_t kStart = 1'700'000'000'000;

std::string hex16(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string peer_id(int i) { return hex16(0x5a5a000000000000ULL + static_cast<std::uint64_t>(i)); }

Message nth_message(std::int64_t i, std::mt19937_64& rng) {
  Message m;
  m.id = hex16(rng());
  m.convo = peer_id(static_cast<int>(rng() % kConversations));
  m.mine = rng() % 2 == 0;
  m.sender = m.mine ? "0011223344556677" : m.convo;
  m.kind = rng() % 50 == 0 ? "sys" : "text";
  m.body = "message number " + std::to_string(i) + " with a few more words to make it realistic";
  m.ts = kStart + i * 1000;
  m.status = m.mine ? kStatusDelivered : (rng() % 4 == 0 ? kStatusUnread : kStatusIncomingRead);
  return m;
}

// One application holding `messages` stored messages, and calls to it as the shell makes them.
class Fixture {
 public:
  explicit Fixture(std::int64_t messages) : messages_(messages) {
    AppMeshOptions options;
    options.background_tasks = false;
    // Fixed keys, so that the answers of two runs differ only where the
    // builds do.
    options.identity_seed = [](std::size_t) { return std::optional<std::uint64_t>(1); };
    mesh_ = std::make_unique<AppMesh>(1, options);
    Messenger& m = (*mesh_)[0];
    {
      auto db = db_lock(m);
      db->exec_or_throw("BEGIN");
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
        p.accepted = true;
        if (!upsert_peer_card(*db, p, kStart)) std::abort();
        if (!set_peer_flag(*db, p.id, PeerFlag::Accepted, 1)) std::abort();
      }
      std::mt19937_64 rng(7);
      for (std::int64_t i = 0; i < messages; ++i)
        if (!insert_message(*db, nth_message(i, rng))) std::abort();
      db->exec_or_throw("COMMIT");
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

  std::int64_t messages() const { return messages_; }
  Messenger& messenger() { return (*mesh_)[0]; }

  // One inline call; the answer ("" when rejected).
  std::string call(const std::string& name, nlohmann::json args) {
    auto answer = std::make_shared<std::string>();
    CommandCall c;
    c.name = name;
    c.payload = std::move(args);
    c.responder = CommandResponder([answer](bool ok, std::string text) {
      if (ok) *answer = std::move(text);
    });
    invoke_handler(app_, bodies_, c);
    return std::move(*answer);
  }

 private:
  std::int64_t messages_;
  std::unique_ptr<AppMesh> mesh_;
  std::shared_ptr<ShellCore> core_ =
      std::make_shared<ShellCore>(ShellConfig{"Sorvane", "0.1.0", "com.k47.sorvane.desktop", {}, "", nullptr});
  AppHandle app_{core_};
  std::shared_ptr<const CommandBodies> bodies_ = std::make_shared<const CommandBodies>(default_command_bodies());
};

// FNV-1a of a text, cut to 32 bits so that a counter holds it exactly.
double checksum(std::string_view text) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return static_cast<double>(h);
}

// One size at a time: the benchmarks of a size run together, and the next
// size's application replaces the last one's.
Fixture& fixture(std::int64_t messages) {
  static std::unique_ptr<Fixture> current;
  if (!current || current->messages() != messages) {
    current.reset();
    current = std::make_unique<Fixture>(messages);
  }
  return *current;
}

void BM_Snapshot(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  std::string answer;
  for (auto _ : state) {
    answer = f.call("snapshot", nlohmann::json::object());
    if (answer.empty()) state.SkipWithError("the call was rejected");
    benchmark::DoNotOptimize(answer.data());
  }
  state.counters["messages"] = static_cast<double>(state.range(0));
  state.counters["answer_bytes"] = static_cast<double>(answer.size());
  // The own profile's colour is drawn at set-up: the checksum covers the
  // conversations, the part that two builds must answer alike.
  const nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
  state.counters["chats_fnv"] = parsed.contains("chats") ? checksum(parsed["chats"].dump()) : 0;
}

void BM_ChatList(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  std::size_t chats = 0;
  std::int64_t unread = 0;
  for (auto _ : state) {
    auto db = db_lock(f.messenger());
    const std::vector<ChatSummary> list = chat_list(*db);
    chats = list.size();
    unread = 0;
    for (const ChatSummary& chat : list) unread += chat.unread;
    benchmark::DoNotOptimize(list.data());
  }
  state.counters["messages"] = static_cast<double>(state.range(0));
  state.counters["chats"] = static_cast<double>(chats);
  state.counters["unread"] = static_cast<double>(unread);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const std::int64_t size : kSizes) {
    benchmark::RegisterBenchmark("BM_Snapshot", BM_Snapshot)->Arg(size)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ChatList", BM_ChatList)->Arg(size)->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// links: sorvane_app_store sorvane_testing
// The message store at 100,000 messages over 500 conversations: inserting them
// one statement at a time, listing a conversation's newest page, the chat list,
// raising statuses and opening the store at a start, each in operations per
// second. The chat list should stay under 20 ms per call at this size.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "sorvane/app/store/store.h"
#include "sorvane/testing/temp_dir.h"

using namespace sorvane;

namespace {

constexpr int kMessages = 100'000;
constexpr int kConvos = 500;
constexpr int kPage = 50;

std::string hex16(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string convo_id(int i) { return hex16(0x5a5a000000000000ULL + static_cast<std::uint64_t>(i)); }

// A realistic spread: every conversation gets about the same number of rows,
// half of them own, a few incoming system lines, statuses as they would be.
Message nth_message(int i, std::mt19937_64& rng) {
  Message m;
  m.id = hex16(rng());
  m.convo = convo_id(static_cast<int>(rng() % kConvos));
  m.mine = rng() % 2 == 0;
  m.sender = m.mine ? "0011223344556677" : m.convo;
  m.kind = rng() % 50 == 0 ? "sys" : "text";
  m.body = "message number " + std::to_string(i) + " with a few more words to make it realistic";
  m.ts = 1'700'000'000'000 + static_cast<std::int64_t>(i) * 1000;
  m.status = m.mine ? kStatusSent : (rng() % 4 == 0 ? kStatusUnread : kStatusIncomingRead);
  if (rng() % 10 == 0) m.reactions = {{"0011223344556677", "👍"}};
  return m;
}

// One filled store shared by the reading benchmarks.
struct Filled {
  TempDir folder{"sorvane-bench"};
  Db db;
  std::vector<std::string> own_ids;

  Filled() : db(open_store(folder.path()).value()) {
    std::mt19937_64 rng(7);
    db.exec_or_throw("BEGIN");
    for (int i = 0; i < kMessages; ++i) {
      Message m = nth_message(i, rng);
      if (m.mine) own_ids.push_back(m.id);
      if (!insert_message(db, m)) std::abort();
    }
    db.exec_or_throw("COMMIT");
    // Measure what a later start sees: closing folds the write-ahead log back
    // into the file, as it does when the program ends.
    db = Db();
    db = open_store(folder.path()).value();
  }
};

Filled& filled() {
  static Filled f;
  return f;
}

void BM_InsertMessage(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TempDir folder{"sorvane-bench"};
    Db db = open_store(folder.path()).value();
    std::mt19937_64 rng(11);
    std::vector<Message> batch;
    batch.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i) batch.push_back(nth_message(i, rng));
    state.ResumeTiming();
    for (const auto& m : batch)
      if (!insert_message(db, m)) state.SkipWithError("insert failed");
    state.PauseTiming();
    db = Db();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_InsertMessage)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LatestPage(benchmark::State& state) {
  Db& db = filled().db;
  int i = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    // The chat view's own listing: the newest page of one conversation.
    Stmt stmt = db.prepare("SELECT * FROM messages WHERE convo=?1 ORDER BY ts DESC LIMIT ?2");
    stmt.bind_text(1, convo_id(i++ % kConvos));
    stmt.bind_int(2, kPage);
    auto page = query_messages(stmt);
    rows += page.size();
    benchmark::DoNotOptimize(page.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LatestPage)->Unit(benchmark::kMicrosecond);

void BM_ChatList(benchmark::State& state) {
  Db& db = filled().db;
  std::size_t entries = 0;
  for (auto _ : state) {
    auto list = chat_list(db);
    entries = list.size();
    benchmark::DoNotOptimize(list.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["convos"] = static_cast<double>(entries);
}
BENCHMARK(BM_ChatList)->Unit(benchmark::kMillisecond);

void BM_RaiseStatus(benchmark::State& state) {
  Db& db = filled().db;
  const auto& ids = filled().own_ids;
  std::size_t i = 0;
  for (auto _ : state) {
    // Each call lifts one own message that is still below the target.
    if (!raise_statuses(db, {ids[i++ % ids.size()]}, kStatusDelivered, std::nullopt)) std::abort();
  }
  state.SetItemsProcessed(state.iterations());
}
// Fewer calls than own messages, so every call really changes a row.
BENCHMARK(BM_RaiseStatus)->Iterations(20'000)->Unit(benchmark::kMicrosecond);

// A start's open of the filled store: the structure check of every table and
// index (what grows with the messages), the schema, the proof that it takes
// writes. The file is in the page cache, as on a start soon after the last.
void BM_OpenStore(benchmark::State& state) {
  Filled& f = filled();
  f.db = Db();
  for (auto _ : state) {
    auto opened = open_store(f.folder.path());
    if (!opened) state.SkipWithError(opened.error().c_str());
  }
  f.db = open_store(f.folder.path()).value();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenStore)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

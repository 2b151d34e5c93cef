// links: sorvane_app_commands
// The writers of the window's answer records at the sizes the window asks
// for: a snapshot of 500 chat rows and 100 people nearby, and a conversation
// view of 400 messages; time per record written (the window refreshes both
// after every change, at most every 80 ms).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "sorvane/app/commands/answers.h"

using namespace sorvane;

namespace {

// Times the two answer writers on large inputs. The snapshot has 500 chat rows and 100 nearby
// people, half one hop away with a signal and half two hops away without one; the chat view has
// 400 messages. Each input is built once outside the timed loop. Every iteration writes into a
// fresh string, so allocation counts in the time, and the size of the last output is reported as
// `bytes`. `hex16` gives 16 zero-padded lowercase hex digits.
std::string hex16(std::uint64_t v) {
  char buf[17];
  // 17 bytes hold the 16 digits and the terminator; the cast matches `%llx`, which expects
  // `unsigned long long`.
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

Peer person(int i) {
  Peer p;
  // Adding `i` to a fixed base keeps the ids distinct and makes person `i` share an id with chat
  // row `i` below.
  p.id = hex16(0x5a5a000000000000ULL + static_cast<std::uint64_t>(i));
  p.name = "Person number " + std::to_string(i);
  p.emoji = "🦊";
  p.color = i % 8;
  p.status = "Around the library until six";
  p.gender = "f";
  p.interests = {"chess", "music", "hiking"};
  // Every third person, starting with person 0, is left unaccepted.
  p.accepted = i % 3 != 0;
  p.first_seen = 1'700'000'000'000 + i;
  p.last_seen = 1'700'000'100'000 + i;
  return p;
}

Snapshot big_snapshot() {
  Snapshot s;
  s.id = hex16(0x0123456789abcdefULL);
  s.me = CardFields{"Ann", "🐝", 2, "Reading", "f", {"chess", "music"}, true};
  s.onboarded = true;
  s.radio = "Connected to 3 devices";
  // The first 50 people are one hop away, with signals cycling from -60 to -69; the other 50 are
  // two hops away with no signal.
  for (int i = 0; i < 100; ++i)
    s.nearby.push_back(NearbyPeer{person(i), i < 50 ? "Very close" : "2 hops away",
                                  i < 50 ? std::optional<std::int32_t>(-60 - i % 10) : std::nullopt,
                                  static_cast<std::uint8_t>(i < 50 ? 1 : 2)});
  s.mesh_count = 100;
  for (int i = 0; i < 500; ++i) {
    ChatRow r;
    r.id = hex16(0x5a5a000000000000ULL + static_cast<std::uint64_t>(i));
    r.name = "Person number " + std::to_string(i);
    r.emoji = "🦊";
    r.color = i % 8;
    r.reachable = i % 5 == 0;
    r.request = i % 7 == 0;
    // The snippet holds double quotes, so every row makes the writer escape characters.
    r.snippet = "You: see you at the \"usual\" place later";
    r.ts = 1'700'000'000'000 + i;
    r.unread = i % 4;
    r.mine = true;
    r.status = 2;
    s.chats.push_back(std::move(r));
  }
  s.typing = {"#here"};
  s.key = {"🐶", "🐱", "🐭", "🐹", "🐰", "🦊"};
  s.ext = OrderedJson{{"media", {{"progress", OrderedJson::object()}, {"done", OrderedJson::array()}, {"gone", OrderedJson::array()}}},
                      {"games", {{"waiting", 0}, {"error", nullptr}}},
                      {"boardnet", {{"posts", OrderedJson::array()}}},
                      {"badges", {{"mine", nullptr}, {"officials", OrderedJson::object()}, {"lists", 0}}},
                      {"extras", {{"finds", OrderedJson::object()}, {"crossed", OrderedJson::object()}, {"met", 100}, {"carrying", 0}}}};
  return s;
}

ChatView big_view() {
  ChatView v;
  v.id = hex16(0x5a5a000000000001ULL);
  v.peer = person(1);
  v.reachable = true;
  v.hops = 1;
  v.safety = {"🐶", "🐱", "🐭", "🐹", "🐰", "🦊"};
  for (int i = 0; i < 400; ++i) {
    Message m;
    // Sixteen hex digits plus "0000" give ids of 20 characters.
    m.id = hex16(0xabc0000000000000ULL + static_cast<std::uint64_t>(i)) + "0000";
    m.convo = v.id;
    m.mine = i % 2 == 0;
    m.sender = m.mine ? hex16(0x0123456789abcdefULL) : v.id;
    m.kind = "text";
    m.body = "Message " + std::to_string(i) + ": shall we meet by the fountain at half past four?";
    m.ts = 1'700'000'000'000 + i * 1000;
    m.status = m.mine ? 3 : 11;
    // Every tenth message carries a reaction and every 25th a quoted reply, so the optional fields
    // are written for part of the list.
    if (i % 10 == 0) m.reactions = {{v.id, "👍"}};
    if (i % 25 == 0) {
      m.reply_to = "earlier";
      m.quote = "the quoted text";
      m.quote_author = v.id;
    }
    v.messages.push_back(std::move(m));
  }
  v.names = {{hex16(0x0123456789abcdefULL), "You"}, {v.id, "🦊 Person number 1"}};
  return v;
}

void BM_Snapshot_500Chats_100Nearby(benchmark::State& state) {
  const Snapshot s = big_snapshot();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    write_snapshot(s, out);
    bytes = out.size();
    // Keeps the compiler from dropping the write as unused.
    benchmark::DoNotOptimize(out);
  }
  // Every iteration writes the same input, so the last size stands for all of them.
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Snapshot_500Chats_100Nearby)->Unit(benchmark::kMicrosecond);

void BM_ChatView_400Messages(benchmark::State& state) {
  const ChatView v = big_view();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    write_chat_view(v, out);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ChatView_400Messages)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

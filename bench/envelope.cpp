// links: sorvane_envelope sorvane_testing
// Sealing and opening JSON envelopes with 200-byte and 8 KiB JSON message
// bodies, warm (the static agreement with the peer already kept) and at first
// contact (nothing kept: the static agreement is computed as well), beside the
// raw X25519 operations each needs: a seal makes an ephemeral key pair and one
// agreement warm, one more at first contact (2 and 3 operations); an open
// makes one agreement warm and two at first contact. Opening starts from the
// received text, as the receiver does: read it, then open. The binary form
// (file chunks) is timed warm beside them. After the table, one line per case
// gives its time over that of its raw operations (aim: at most 1.2).
//   build/release/bench/bench_envelope
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "sorvane/core/envelope.h"
#include "sorvane/core/json_read.h"
#include "sorvane/testing/identities.h"

using namespace sorvane;

namespace {

const OwnKeys& sender() {
  static const OwnKeys k = seeded_keys(1);
  return k;
}
const OwnKeys& recipient() {
  static const OwnKeys k = seeded_keys(2);
  return k;
}

// A text message's JSON of exactly `size` bytes, as the messenger seals it.
std::string json_body(std::size_t size) {
  OrderedJson o = OrderedJson::object();
  o["k"] = "text";
  o["id"] = "0123456789abcdef0123";
  o["ts"] = 1'700'000'000'000;
  o["b"] = "";
  const std::size_t frame = json_dump(o).size();
  o["b"] = std::string(size > frame ? size - frame : 0, 'm');
  return json_dump(o);
}

// One agreement with a peer key given as bytes, as every agreement of an
// envelope is made.
void BM_RawAgreement(benchmark::State& state) {
  Secret32 eph;
  eph[0] = 9;
  const X25519PrivateKey ephemeral(eph);
  const Key32 peer = recipient().pub();
  for (auto _ : state) {
    auto a = ephemeral.agree(peer);
    benchmark::DoNotOptimize(a);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawAgreement);

// The ephemeral key pair of a seal: a secret made ready and its public key.
void BM_RawKeyPair(benchmark::State& state) {
  Secret32 eph;
  for (auto _ : state) {
    eph[0]++;
    X25519PrivateKey key(eph);
    benchmark::DoNotOptimize(key.public_key());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawKeyPair);

// Arg 0: body bytes; arg 1: 1 for first contact.
void BM_SealJson(benchmark::State& state) {
  const std::string body = json_body(static_cast<std::size_t>(state.range(0)));
  const bool first = state.range(1) != 0;
  const Identity to = identity_of(recipient());
  if (!seal_json(sender(), to, as_bytes(body))) state.SkipWithError("not sealed");
  for (auto _ : state) {
    if (first) sender().forget_agreements();
    auto e = seal_json(sender(), to, as_bytes(body));
    benchmark::DoNotOptimize(e);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SealJson)->ArgsProduct({{200, 8192}, {0, 1}});

// The receiver's work: the packet's text read as the intake reads every
// envelope a sealer of ours writes (its members as views into the text, with
// no tree built), then opened.
void BM_OpenJson(benchmark::State& state) {
  const std::string body = json_body(static_cast<std::size_t>(state.range(0)));
  const bool first = state.range(1) != 0;
  const Identity from = identity_of(sender());
  const std::string text = *seal_json(sender(), identity_of(recipient()), as_bytes(body));
  auto read = plain_string_members(text);
  auto check = read ? open_json(recipient(), from, envelope_fields(*read)) : std::nullopt;
  if (!check || as_text(*check) != body) state.SkipWithError("not read and opened as the intake does");
  for (auto _ : state) {
    if (first) recipient().forget_agreements();
    auto members = plain_string_members(text);
    auto p = open_json(recipient(), from, envelope_fields(*members));
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenJson)->ArgsProduct({{200, 8192}, {0, 1}});

void BM_SealBinary(benchmark::State& state) {
  Bytes body(static_cast<std::size_t>(state.range(0)), 'm');
  const Identity to = identity_of(recipient());
  for (auto _ : state) {
    auto e = seal_binary(sender(), to, body);
    benchmark::DoNotOptimize(e);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SealBinary)->Arg(200)->Arg(8192);

void BM_OpenBinary(benchmark::State& state) {
  Bytes body(static_cast<std::size_t>(state.range(0)), 'm');
  const Identity from = identity_of(sender());
  const Bytes envelope = *seal_binary(sender(), identity_of(recipient()), body);
  for (auto _ : state) {
    auto p = open_binary(recipient(), from, envelope);
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenBinary)->Arg(200)->Arg(8192);

// Keeps each run's processor time per iteration (for repetitions, the
// median) by name: every case runs on one thread, so its processor time is
// its work, where the wall time also counts what else ran on a shared core.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median") continue;
      std::string name = run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
      if (!aggregate && times_.count(name) && seen_aggregate_.count(name)) continue;
      times_[name] = run.GetAdjustedCPUTime();
      if (aggregate) seen_aggregate_[name] = true;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const double agree = times_["BM_RawAgreement"], pair = times_["BM_RawKeyPair"];
    if (agree <= 0 || pair <= 0) return;
    std::printf("\nprocessor time over that of the raw X25519 operations (aim: at most 1.20)\n");
    for (int size : {200, 8192}) {
      for (int first : {0, 1}) {
        const std::string args = "/" + std::to_string(size) + "/" + std::to_string(first);
        const double seal_raw = pair + agree * (first ? 2 : 1);
        const double open_raw = agree * (first ? 2 : 1);
        const char* when = first ? "first contact" : "warm         ";
        auto line = [&](const char* what, const std::string& name, double raw, int ops) {
          auto it = times_.find(name);
          if (it == times_.end()) return;
          std::printf("  %s %5d B, %s: %8.1f us over %d ops %8.1f us = %.2f\n", what, size, when, it->second / 1e3,
                      ops, raw / 1e3, it->second / raw);
        };
        line("seal", "BM_SealJson" + args, seal_raw, first ? 3 : 2);
        line("open", "BM_OpenJson" + args, open_raw, first ? 2 : 1);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, bool> seen_aggregate_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

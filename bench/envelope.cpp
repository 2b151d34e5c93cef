// links: sorvane_envelope sorvane_testing
// Sealing and opening envelopes (JSON and binary) with 200-byte and 8 KiB
// bodies, in envelopes per second, next to the two X25519 agreements that each
// seal and each open performs (and the ephemeral key pair a seal also makes).
#include <benchmark/benchmark.h>

#include "sorvane/core/envelope.h"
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

// The two agreements alone, with both secrets already prepared, as an open does them.
void BM_TwoX25519Agreements(benchmark::State& state) {
  Secret32 eph;
  eph[0] = 9;
  const X25519PrivateKey ephemeral(eph);
  Key32 peer = recipient().pub();
  for (auto _ : state) {
    auto a = ephemeral.agree(peer);
    auto b = sender().x25519_key().agree(peer);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TwoX25519Agreements);

// A seal also makes a fresh ephemeral key pair.
void BM_EphemeralKeyPair(benchmark::State& state) {
  Secret32 eph;
  for (auto _ : state) {
    eph[0]++;
    X25519PrivateKey key(eph);
    benchmark::DoNotOptimize(key.public_key());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EphemeralKeyPair);

void BM_SealJson(benchmark::State& state) {
  Bytes body(static_cast<std::size_t>(state.range(0)), 'm');
  Identity to = identity_of(recipient());
  for (auto _ : state) {
    auto e = seal_json(sender(), to, body);
    benchmark::DoNotOptimize(e);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SealJson)->Arg(200)->Arg(8192);

void BM_OpenJson(benchmark::State& state) {
  Bytes body(static_cast<std::size_t>(state.range(0)), 'm');
  Identity from = identity_of(sender());
  OrderedJson envelope = *parse_json_object(*seal_json(sender(), identity_of(recipient()), body));
  for (auto _ : state) {
    auto p = open_json(recipient(), from, envelope);
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenJson)->Arg(200)->Arg(8192);

// What a receiver really does with a JSON payload: parse the text, then open.
void BM_ParseAndOpenJson(benchmark::State& state) {
  Bytes body(static_cast<std::size_t>(state.range(0)), 'm');
  Identity from = identity_of(sender());
  std::string text = *seal_json(sender(), identity_of(recipient()), body);
  for (auto _ : state) {
    auto p = open_json(recipient(), from, *parse_json_object(text));
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseAndOpenJson)->Arg(200)->Arg(8192);

void BM_SealBinary(benchmark::State& state) {
  Bytes body(static_cast<std::size_t>(state.range(0)), 'm');
  Identity to = identity_of(recipient());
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
  Identity from = identity_of(sender());
  Bytes envelope = *seal_binary(sender(), identity_of(recipient()), body);
  for (auto _ : state) {
    auto p = open_binary(recipient(), from, envelope);
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenBinary)->Arg(200)->Arg(8192);

}  // namespace

BENCHMARK_MAIN();

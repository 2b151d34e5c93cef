// links: sorvane_identity
// verify_card in cards per second, beside the ECDSA verification inside it:
// with the key already parsed, and with the SubjectPublicKeyInfo parsed each time.
#include <benchmark/benchmark.h>

#include "sorvane/core/base64.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/node_identity.h"

using namespace sorvane;

namespace {

// Built once on the first call, as a function-local static, so key creation stays outside every
// timed loop and all four benchmarks share the same keys.
const OwnKeys& bench_keys() {
  static const OwnKeys keys = seeded_keys(1);
  return keys;
}

// The card body embeds the keys' base64 public key and SubjectPublicKeyInfo, so each benchmark
// signs and verifies the same text.
std::string bench_body() {
  const OwnKeys& k = bench_keys();
  return R"({"v":2,"k":")" + base64_encode(k.pub()) + R"(","p":")" + base64_encode(k.spki()) +
         R"(","n":"Someone nearby","e":"🙂","c":3,"s":"at the station","g":"f","it":"chess,tea,maps","gm":"c1","cv":12})";
}

void BM_VerifyCard(benchmark::State& state) {
  // Signed once before the loop, so only verify_card is timed.
  std::string card = sign_card(bench_keys(), bench_body());
  for (auto _ : state) {
    auto id = verify_card(card);
    benchmark::DoNotOptimize(id);
  }
  // Counting one item per iteration makes the library report cards per second.
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::to_string(card.size()) + "-byte card");
}
BENCHMARK(BM_VerifyCard);

void BM_EcdsaVerifyParsedKey(benchmark::State& state) {
  std::string body = bench_body();
  Bytes sig = bench_keys().sign(as_bytes(body));
  // Parsed once here; the gap to BM_EcdsaVerifyWithKeyParse is the cost of parsing the key.
  auto key = *P256PublicKey::from_spki(bench_keys().spki());
  for (auto _ : state) {
    bool ok = key.verify(as_bytes(body), sig);
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EcdsaVerifyParsedKey);

void BM_EcdsaVerifyWithKeyParse(benchmark::State& state) {
  std::string body = bench_body();
  Bytes sig = bench_keys().sign(as_bytes(body));
  for (auto _ : state) {
    auto key = P256PublicKey::from_spki(bench_keys().spki());
    bool ok = key->verify(as_bytes(body), sig);
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EcdsaVerifyWithKeyParse);

void BM_SignCard(benchmark::State& state) {
  std::string body = bench_body();
  for (auto _ : state) {
    // The body is built once outside the loop, so only signing is timed.
    auto card = sign_card(bench_keys(), body);
    benchmark::DoNotOptimize(card);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignCard);

}  // namespace

BENCHMARK_MAIN();

/*
 * Four threads each verify two signed cards, seal and open JSON and binary envelopes between the
 * two key sets, and re-sign text 20 times, counting every mismatch in an atomic counter. The keys
 * and cards are built once before the threads start and are then only read, so the test checks
 * that concurrent readers get the same results as a single thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sorvane/core/base64.h"
#include "sorvane/core/envelope.h"
#include "sorvane/core/node_identity.h"

namespace sorvane {
namespace {

// Cards, signatures and envelopes are used from the radio task, the workers and
// command threads at once; the shared keys are only read.
TEST(CryptoThreads, ConcurrentVerifySealAndOpen) {
  const OwnKeys a = seeded_keys(1), b = seeded_keys(2);
  auto card_of = [](const OwnKeys& k) {
    // The card text carries version 2, the base64 public key and the base64 SPKI, and is signed
    // with the same keys it names.
    return sign_card(k, R"({"v":2,"k":")" + base64_encode(k.pub()) + R"(","p":")" + base64_encode(k.spki()) + "\"}");
  };
  const std::string card_a = card_of(a), card_b = card_of(b);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto ida = verify_card(card_a);
        auto idb = verify_card(card_b);
        if (!ida || !idb) {
          ++failures;
          continue;
        }
        std::string text = "message " + std::to_string(t * 100 + i);
        auto sealed = seal_json(a, *idb, as_bytes(text));
        auto opened = open_json(b, *ida, *parse_json_object(*sealed));
        auto chunk = seal_binary(b, *ida, as_bytes(text));
        if (opened != to_bytes(text) || open_binary(a, *idb, *chunk) != to_bytes(text)) ++failures;
        // Signing the same text twice must give byte-identical output, including under
        // concurrency.
        if (sign_card(a, text) != sign_card(a, text)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace sorvane

/*
 * Tests StaticAgreements, which computes X25519 agreements between one fixed private key and peer
 * public keys and keeps at most a given number of results. Each test compares what agree() returns
 * with a direct x25519() call on the same inputs. The tests cover a repeated query, a changed peer
 * key, least-recently-used eviction, a capacity of zero, two refused keys, clear(), and concurrent
 * use by several threads. A refused key gives an empty optional and leaves the store as it was.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sorvane/core/static_agreements.h"
#include "sorvane/testing/known_keys.h"

namespace sorvane {
namespace {

// RFC 7748 section 6.1.
const Secret32 kAlice(key32("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
// The peer key that pairs with kAlice; kAliceBob is the hex text agree() must return for this
// pair.
const Key32 kBobPublic = key32("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
constexpr const char* kAliceBob = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

// The public key of a peer whose secret is n repeated.
Key32 peer(std::uint8_t n) {
  // Filling a secret with one byte n gives a different peer key for each n, so the tests can make
  // as many peers as they need.
  Secret32 s;
  std::fill(s.data(), s.data() + 32, n);
  return x25519_public(s);
}

// An empty optional becomes "none", so a refusal shows up as a string mismatch in EXPECT_EQ
// instead of an empty optional being dereferenced.
std::string hex_of(const std::optional<Secret32>& s) { return s ? to_hex(s->view()) : "none"; }

TEST(StaticAgreements, KeptValueIsTheAgreement) {
  StaticAgreements kept(X25519PrivateKey(kAlice), 4);
  EXPECT_EQ(hex_of(kept.agree(kBobPublic)), kAliceBob);
  EXPECT_TRUE(kept.holds(kBobPublic));
  EXPECT_EQ(hex_of(kept.agree(kBobPublic)), kAliceBob);  // from the kept entry
  EXPECT_EQ(kept.size(), 1u);
}

TEST(StaticAgreements, ChangedPeerKeyIsNeverAnsweredWithTheOldSecret) {
  StaticAgreements kept(X25519PrivateKey(kAlice), 4);
  ASSERT_EQ(hex_of(kept.agree(kBobPublic)), kAliceBob);
  // The same peer with new keys: another public key, hence its own agreement.
  const Key32 renewed = peer(7);
  // Computed directly, without the store, so it is the reference value for the new key.
  const std::string fresh = hex_of(x25519(kAlice, renewed));
  // Guards the test: if the two agreements were equal, the checks below could not tell a fresh
  // answer from the old one.
  ASSERT_NE(fresh, kAliceBob);
  EXPECT_EQ(hex_of(kept.agree(renewed)), fresh);
  EXPECT_EQ(hex_of(kept.agree(renewed)), fresh);
  // Under a capacity of 4 the old and new keys are both kept, and each still gets its own secret.
  EXPECT_EQ(hex_of(kept.agree(kBobPublic)), kAliceBob);
}

TEST(StaticAgreements, BoundedLeastRecentlyUsedGoesFirst) {
  // Trace with capacity 2: a, b, a leaves b as the older entry, so c evicts b. Asking for b again
  // then evicts a, because c was used after a.
  StaticAgreements kept(X25519PrivateKey(kAlice), 2);
  const Key32 a = peer(1), b = peer(2), c = peer(3);
  (void)kept.agree(a);
  (void)kept.agree(b);
  (void)kept.agree(a);  // a is now the more recent one
  EXPECT_EQ(hex_of(kept.agree(c)), hex_of(x25519(kAlice, c)));
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_TRUE(kept.holds(a));
  EXPECT_FALSE(kept.holds(b));
  EXPECT_TRUE(kept.holds(c));
  // A dropped one is computed again, correctly.
  EXPECT_EQ(hex_of(kept.agree(b)), hex_of(x25519(kAlice, b)));
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_FALSE(kept.holds(a));

  // With capacity 0 every call is computed and nothing is kept.
  StaticAgreements none(X25519PrivateKey(kAlice), 0);
  EXPECT_EQ(hex_of(none.agree(kBobPublic)), kAliceBob);
  EXPECT_EQ(none.size(), 0u);
}

TEST(StaticAgreements, RefusedKeysAreNotKeptAndClearEmpties) {
  StaticAgreements kept(X25519PrivateKey(kAlice), 4);
  Key32 zero{}, one{};
  one[0] = 1;
  // Two rounds, so a refused key asked for a second time is still not kept.
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(kept.agree(zero));
    EXPECT_FALSE(kept.agree(one));
  }
  EXPECT_EQ(kept.size(), 0u);
  (void)kept.agree(kBobPublic);
  (void)kept.agree(peer(5));
  kept.clear();
  EXPECT_EQ(kept.size(), 0u);
  EXPECT_FALSE(kept.holds(kBobPublic));
  EXPECT_EQ(hex_of(kept.agree(kBobPublic)), kAliceBob);
}

// Four threads make 40 calls each over six keys with only three kept, so eviction happens all the
// time. clear() runs at i = 0, 13, 26 and 39.
TEST(StaticAgreements, SeveralThreadsOverMoreKeysThanKept) {
  StaticAgreements kept(X25519PrivateKey(kAlice), 3);
  std::vector<Key32> keys;
  std::vector<std::string> expected;
  for (std::uint8_t n = 1; n <= 6; ++n) {
    keys.push_back(peer(n));
    expected.push_back(hex_of(x25519(kAlice, keys.back())));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // Key index, for example t = 1, i = 2: (1 + 2·2) % 6 = 5.
        const std::size_t k = static_cast<std::size_t>(t + i * (t + 1)) % keys.size();
        if (hex_of(kept.agree(keys[k])) != expected[k]) ++wrong;
        if (i % 13 == 0) kept.clear();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // After concurrent eviction and clearing, the size limit still holds.
  EXPECT_LE(kept.size(), 3u);
}

}  // namespace
}  // namespace sorvane

// links: sorvane_app_badges sorvane_testing_app
// The badge checks a heard card costs, on an application (AppMesh, no
// background tasks) trusting a root an issuer kit makes here: the card
// checks of a card whose bundle holds two issuer certificates, repeated
// within the 30 s of its open challenge (the steady state of a neighbour's
// card), beside verify_credential of that bundle alone; and the first use of
// the badge state with 1,000 officials rows, each verified again (aim: under
// 300 ms).
//   build/release/bench/bench_badges
#include <benchmark/benchmark.h>

#include "sorvane/app/badges/badges.h"
#include "sorvane/app/messenger/intake.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/store/store.h"
#include "sorvane/app/store/store_badges.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/official_kit.h"

using namespace sorvane;
using namespace sorvane::testing_support;

namespace {

struct Fixture {
  Fixture() : mesh(2, options(kit.anchors())) {
    mesh.name(0, "Ann");
    mesh.name(1, "Ben");
    const std::int64_t now = mesh.time().wall_ms() / 1000;
    current = {{"iat", std::to_string(now - IssuerKit::kDay)}, {"exp", std::to_string(now + 30 * IssuerKit::kDay)}};
    first = kit.delegating(current);
    second = IssuerKit::second_level(first, current);
  }
  static AppMesh::Options options(const TrustAnchors& roots) {
    AppMesh::Options o;
    o.background_tasks = false;
    o.features = [roots](std::size_t) {
      Features f;
      f.badges = std::make_shared<Badges>(roots);
      return f;
    };
    return o;
  }
  std::string bundle_for(const Key32& account, const std::string& serial) {
    return IssuerKit::bundle(second, Bytes(account.begin(), account.end()), current, serial);
  }

  IssuerKit kit;
  AppMesh mesh;
  Entries current;
  IssuerKit::Issuer first, second;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_VerifyCredential(benchmark::State& state) {
  Fixture& f = fixture();
  const Key32& account = f.mesh[0].own_identity.pub();
  const std::string bundle = f.bundle_for(account, "cred-1");
  const std::int64_t now = f.mesh.time().wall_ms() / 1000;
  const TrustAnchors roots = f.kit.anchors();
  for (auto _ : state) benchmark::DoNotOptimize(verify_credential(bundle, account, {}, now, roots));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifyCredential)->Unit(benchmark::kMicrosecond);

void BM_CardChecks(benchmark::State& state) {
  Fixture& f = fixture();
  Identity ann;
  ann.id = f.mesh.id(0);
  ann.pub = f.mesh[0].own_identity.pub();
  ann.spki = f.mesh[0].own_identity.spki();
  ann.badge_bundle = f.bundle_for(ann.pub, "cred-1");
  Messenger& ben = f.mesh[1];
  for (auto _ : state) f.mesh.run(badge_exchange(ben, ann));
  state.SetItemsProcessed(state.iterations());
}
// The checks run on the application's threads: only the elapsed time tells their cost.
BENCHMARK(BM_CardChecks)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FirstUseWithThousandOfficials(benchmark::State& state) {
  Fixture& f = fixture();
  Messenger& ben = f.mesh[1];
  {
    auto db = db_lock(ben);
    create_officials_table(*db);
    for (int i = 0; i < 1'000; ++i) {
      const std::string id = peer_id_text(0x1000 + i);
      Key32 account{};
      account[0] = static_cast<std::uint8_t>(i);
      account[1] = static_cast<std::uint8_t>(i >> 8);
      (void)add_peer_if_new(*db, id, "Peer", "e", 0, account, f.mesh[0].own_identity.spki(), 1);
      Stmt s = db->prepare("INSERT OR REPLACE INTO officials(peer,bundle) VALUES(?1,?2)");
      (void)s.bind_text(1, id);
      (void)s.bind_text(2, f.bundle_for(account, "cred-" + std::to_string(i)));
      (void)s.step();
    }
  }
  std::size_t loaded = 0;
  for (auto _ : state) {
    *ben.badges.lock() = BadgeState{};
    loaded = badges_state(ben)->officials.size();
  }
  if (loaded != 1'000) state.SkipWithError("not every row verified");
  state.counters["officials"] = static_cast<double>(loaded);
}
BENCHMARK(BM_FirstUseWithThousandOfficials)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

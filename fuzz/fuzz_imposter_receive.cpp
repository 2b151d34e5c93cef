// links: sorvane_imposter
// receive_imposter_message on a host's store (a typed game in its vote, a
// spoken lobby of version 2, an archived closed game) and on a member's store
// holding its copies, one with a command pending, with a writer that fails
// now and then. The input is a run of messages, one a line: the first byte
// picks the receiving store, the sender (the host, a member, a stranger or
// the own id) and the group named (the game's or another); the rest is the
// body. After every call each store keeps its limits, its output was handed
// back, every record validates, every message sent is an "imposter" body,
// and no state leaves the host carrying what only the host may hold.
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/core/games/imposter_replication.h"
#include "sorvane/core/games/imposter_rules.h"
#include "sorvane/core/json_read.h"

#include "script_lines.h"

namespace {

using namespace sorvane;

const std::string kHost = "0123456789abcdef";
const std::string kMember = "fedcba9876543210";
const std::string kThird = "1111111111111111";
const std::string kStranger = "2222222222222222";
const std::string kGroup = "00000000000000ff";
const std::string kOtherGroup = "00000000000000ee";

ImposterGame hosted_vote() {
  ImposterGame g = new_imposter_game("00112233445566778899aabbccddeeff", kGroup, kHost, {kHost, kMember, kThird});
  g.accepted = {kHost, kThird, kMember};
  g.phase = "vote";
  g.revision = 9;
  g.version = 2;
  g.secret = "penguin";
  g.spy = kThird;
  g.role = "crew";
  g.word = "penguin";
  g.clues = {{kHost, "ice"}, {kMember, "cold"}, {kThird, "black"}};
  g.voters = {kMember};
  g.ballots = {{kMember, kThird}};
  g.counts = {{kThird, 1}};
  g.processed = {{kHost, 2}, {kMember, 3}, {kThird, 2}};
  g.acknowledgements = {{kMember, 9}};
  g.sent = 2;
  return g;
}

ImposterGame hosted_lobby() {
  ImposterGame g = new_imposter_game("ffeeddccbbaa99887766554433221100", kGroup, kHost, {kHost, kMember, kThird});
  g.mode = "spoken";
  g.version = 2;
  return g;
}

ImposterGame hosted_archive() {
  ImposterGame g = new_imposter_game("0123456789abcdef0123456789abcdef", kGroup, kHost, {kHost, kMember, kThird});
  g.phase = "canceled";
  g.revision = 4;
  g.archived = true;
  return g;
}

ImposterGame copy_for(const ImposterGame& g, const std::string& me) {
  auto copy = parse_imposter_game(imposter_state_view(g, me), me);
  if (!copy) std::abort();
  copy->archived = g.archived;
  return *copy;
}

ImposterStore store_of(const std::string& own, std::vector<ImposterGame> games, std::shared_ptr<unsigned> writes) {
  ImposterStore store;
  store.own_id = own;
  store.games = std::move(games);
  // Every fifth write fails, so refused commits are exercised too.
  store.writer = [writes](std::string_view text) {
    if (text.size() > kImposterFileBytesMax) std::abort();
    return ++*writes % 5 != 0;
  };
  auto counter = std::make_shared<std::uint64_t>(0);
  store.random = [counter](std::uint64_t) { return (*counter)++; };
  return store;
}

void check_store(const ImposterStore& store) {
  if (!store.output.empty()) std::abort();
  std::size_t open = 0, archived = 0;
  for (const ImposterGame& g : store.games) {
    if (!validate_imposter_game(g, store.own_id)) std::abort();
    (g.archived ? archived : open) += 1;
  }
  if (open > kImposterOpenGamesMax || archived > kImposterArchivedGamesMax) std::abort();
  if (keep_imposter_games(store.games, kImposterOpenGamesMax) != store.games) std::abort();
}

void check_output(const GameOutputList& out) {
  for (const GameOutput& item : out) {
    const auto* m = std::get_if<GameMessage>(&item);
    if (m == nullptr) continue;
    if (m->kind != GameKind::imposter || m->group.empty()) std::abort();
    auto o = parse_json_object(m->body);
    if (!o || !read_string(*o, "a")) std::abort();
    if ((*o)["a"] != "state") continue;
    const OrderedJson& view = (*o)["view"];
    for (const char* key : {"secret", "spy", "ballots", "processed", "acknowledgements", "sent", "pending", "archived"})
      if (view.contains(key)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto writes = std::make_shared<unsigned>(0);
  const ImposterGame vote = hosted_vote();
  const ImposterGame lobby = hosted_lobby();
  const ImposterGame archive = hosted_archive();
  ImposterStore host = store_of(kHost, {vote, lobby, archive}, writes);
  ImposterGame pending = copy_for(vote, kMember);
  pending.sent = 4;
  pending.pending = json_dump(imposter_envelope(pending, "vote", 4, kHost));
  ImposterStore member =
      store_of(kMember, {pending, copy_for(lobby, kMember), copy_for(archive, kMember)}, writes);
  check_store(host);
  check_store(member);

  GameContext context;
  context.check = [](std::string_view group, std::string_view m) {
    if (group != kGroup) return false;
    return m == kHost || m == kMember || m == kThird || m == kStranger;
  };
  context.name = [](std::string_view p) { return std::string(p.substr(0, 4)); };

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  sorvane::fuzzing::for_each_script_line(input, [&](std::uint8_t pick, std::string_view body) {
    ImposterStore& store = (pick & 1) ? member : host;
    const std::string senders[] = {kHost, kMember, kThird, kStranger};
    const std::string& sender = senders[(pick >> 1) & 3];
    const std::string& group = (pick >> 3) & 1 ? kOtherGroup : kGroup;
    GameOutputList out = receive_imposter_message(store, context, sender, group, body);
    check_output(out);
    check_store(store);
    // Whatever the host sends now, its members read or drop without harm.
    sync_imposter_games(host, context);
    check_output(std::exchange(host.output, {}));
    check_store(host);
  });
  return 0;
}

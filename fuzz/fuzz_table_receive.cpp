// links: sorvane_table_games
// receive_table_message on a host's store (a Bluff Dice game in play, a Four
// in a Row lobby, an archived finished game) and on a member's store holding
// its copies, one with a command pending. The input is a run of messages, one
// a line: the first byte picks the receiving store, the sender (the host, a
// member, a stranger or the own id) and the group named (the game's, another
// or none); the rest is the body. After every call each store keeps its
// limits, its text is exactly its records (and loads back as them), every
// record validates, and every message sent is a "table" body.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/core/games/table_replication.h"
#include "sorvane/core/games/table_rules.h"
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

TableGame hosted_dice() {
  TableGame g = new_table_game("00112233445566778899aabbccddeeff", "dice", kGroup, kHost, {kHost, kMember, kThird},
                               "app");
  g.accepted = {kHost, kThird, kMember};
  g.phase = "play";
  g.round = 1;
  g.revision = 6;
  g.sizes = {{kHost, 5}, {kMember, 5}, {kThird, 5}};
  g.rolls = {{kHost, {1, 2, 3, 4, 5}}, {kMember, {6, 6, 5, 5, 4}}, {kThird, {2, 2, 2, 3, 3}}};
  g.mine = {1, 2, 3, 4, 5};
  g.turn = kMember;
  g.processed = {{kHost, 1}, {kMember, 2}, {kThird, 1}};
  g.acknowledgements = {{kMember, 6}};
  g.sent = 1;
  return g;
}

TableGame hosted_lobby() {
  return new_table_game("ffeeddccbbaa99887766554433221100", "four", "", kHost, {kHost, kMember}, "app");
}

TableGame hosted_archive() {
  TableGame g = new_table_game("0123456789abcdef0123456789abcdef", "dice", kGroup, kHost, {kHost, kMember, kThird},
                               "spoken");
  g.phase = "canceled";
  g.revision = 3;
  g.archived = true;
  return g;
}

TableGame copy_for(const TableGame& g, const std::string& me) {
  auto copy = parse_table_game(table_state_view(g, me), me);
  if (!copy) std::abort();
  copy->archived = g.archived;
  return *copy;
}

TableStore store_of(const std::string& own, std::vector<TableGame> games) {
  TableStore store;
  store.own_id = own;
  store.games = std::move(games);
  store.text = table_list_json(store.games);
  auto counter = std::make_shared<std::uint8_t>(0);
  store.random = [counter](std::span<std::uint8_t> out) {
    for (auto& b : out) b = (*counter)++;
  };
  return store;
}

void check_store(const TableStore& store) {
  if (store.text != table_list_json(store.games)) std::abort();
  std::size_t open = 0, archived = 0;
  for (const TableGame& g : store.games) {
    if (!validate_table_game(g, store.own_id)) std::abort();
    (g.archived ? archived : open) += 1;
  }
  if (open > kTableOpenGamesMax || archived > kTableArchivedGamesMax) std::abort();
}

// What was committed loads back unchanged.
void check_reload(const TableStore& store) {
  if (load_table_games(store.own_id, store.text).games != store.games) std::abort();
}

void check_output(const GameOutputList& out) {
  for (const GameOutput& item : out) {
    const auto* m = std::get_if<GameMessage>(&item);
    if (m == nullptr) continue;
    if (m->kind != GameKind::table || m->body.size() > kTableBodyBytesMax) std::abort();
    auto o = parse_json_object(m->body);
    if (!o || read_i32(*o, "v") != 1 || !read_string(*o, "a")) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TableGame dice = hosted_dice();
  const TableGame lobby = hosted_lobby();
  const TableGame archive = hosted_archive();
  TableStore host = store_of(kHost, {dice, lobby, archive});
  TableGame pending = copy_for(dice, kMember);
  pending.sent = 3;
  pending.pending = json_dump(table_envelope(pending, "bid", 3, "2:3"));
  TableStore member = store_of(kMember, {pending, copy_for(lobby, kMember), copy_for(archive, kMember)});
  check_store(host);
  check_store(member);

  GameContext context;
  context.check = [](std::string_view group, std::string_view m) {
    if (group != kGroup && !group.empty()) return false;
    return m == kHost || m == kMember || m == kThird || m == kStranger;
  };
  context.name = [](std::string_view p) { return std::string(p.substr(0, 4)); };

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  sorvane::fuzzing::for_each_script_line(input, [&](std::uint8_t pick, std::string_view body) {
    TableStore& store = (pick & 1) ? member : host;
    const std::string senders[] = {kHost, kMember, kThird, kStranger};
    const std::string& sender = senders[(pick >> 1) & 3];
    const std::string groups[] = {kGroup, "", kOtherGroup, kGroup};
    const std::string& group = groups[(pick >> 3) & 3];
    GameOutputList out = receive_table_message(store, sender, group, body, context);
    if (!context.output.empty()) std::abort();  // everything appended was handed back
    check_output(out);
    check_store(store);
    // Whatever the host sends now, its members read or drop without harm.
    sync_table_games(host, context);
    check_output(context.output);
    context.output.clear();
    check_store(host);
  });
  check_reload(host);
  check_reload(member);
  return 0;
}

// links: sorvane_table_games
// apply_table_command on valid host records. The input picks a kind and the
// number of players, then a run of commands (actor, action, value) played
// from the lobby, and supplies the dice bytes too. Every record the rules
// return passes validation, survives a JSON round trip, gives a view, and
// gives each member a state it would keep; a member's trial of its own
// command agrees with the host on whether the command is allowed.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sorvane/core/games/table_rules.h"
#include "sorvane/core/games/table_view.h"

namespace {

using namespace sorvane;

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool done() const { return at >= size; }
  std::uint8_t next() { return at < size ? data[at++] : 0; }
};

const char* const kActions[] = {"join", "leave", "start", "cancel", "roll", "move", "bid", "challenge", "state"};

std::string peer(int i) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016x", 0xa0 + i);
  return buf;
}

// The state the host sends a member: host-only fields dropped, the member's
// own dice in `mine` while a dice round is played.
TableGame member_copy(const TableGame& host, const std::string& member) {
  TableGame copy = host;
  copy.rolls.clear();
  copy.processed.clear();
  copy.acknowledgements.clear();
  copy.sent = 0;
  copy.pending.clear();
  copy.mine.clear();
  if (host.kind == "dice" && host.phase == "play")
    if (const DiceHand* hand = find_id_entry(host.rolls, member)) copy.mine = *hand;
  return copy;
}

void check(const TableGame& game) {
  if (!validate_table_game(game, game.host)) std::abort();
  if (parse_table_game(table_game_json(game), game.host) != game) std::abort();
  json_dump(table_game_view(game, game.host));
  for (const auto& m : game.members) {
    if (m == game.host) continue;
    TableGame copy = member_copy(game, m);
    if (parse_table_game(table_game_json(copy), m) != copy) std::abort();
    json_dump(table_game_view(copy, m));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = std::make_shared<Input>(Input{data, size});
  const std::uint8_t head = input->next();
  const auto& kind = table_catalogue()[head % 5];
  const int players = kind.max_players > 2 ? 3 + (head / 5) % 6 : 2;
  IdList members;
  for (int i = 0; i < players; ++i) members.push_back(peer(i));
  const bool in_group = kind.kind == "dice" || (head / 5) % 2 == 1;
  const std::string mode = kind.spoken && (head / 30) % 2 == 1 ? "spoken" : "app";
  TableGame game = new_table_game("00112233445566778899aabbccddeeff", std::string(kind.kind),
                                  in_group ? "00000000000000ff" : "", members.front(), members, mode);
  check(game);

  TableStore host;
  host.own_id = members.front();
  host.random = [input](std::span<std::uint8_t> out) {
    for (auto& b : out) b = input->next();
  };
  for (int step = 0; step < 512 && !input->done(); ++step) {
    const std::uint8_t op = input->next();
    const std::string& actor = members[(op & 7) % members.size()];
    std::string action = kActions[(op >> 3) % 9];
    std::string value;
    const std::uint8_t sel = input->next();
    switch (sel % 4) {
      case 0: break;
      case 1: value = std::to_string(input->next()); break;
      case 2:
        value = std::to_string(input->next() % 41);
        value += ":" + std::to_string(input->next() % 8);
        break;
      default:
        for (int n = input->next() % 20; n > 0; --n) value.push_back(static_cast<char>(input->next()));
        if (sel & 4) std::swap(action, value);
    }
    std::optional<bool> member_allowed;
    if (actor != game.host) {
      TableStore member;
      member.own_id = actor;
      member.random = [](std::span<std::uint8_t>) { std::abort(); };
      member_allowed = apply_table_command(member, member_copy(game, actor), actor, action, value).has_value();
    }
    auto next = apply_table_command(host, game, actor, action, value);
    if (member_allowed && *member_allowed != next.has_value()) std::abort();
    if (!next) continue;
    check(*next);
    game = std::move(*next);
  }
  return 0;
}

// The host's processing of Imposter commands.
#include "sorvane/core/games/imposter_rules.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

namespace sorvane {

namespace {

// Applies Imposter commands to the host's own record of a game. apply_imposter_command checks the
// envelope's sequence number against what the sender has already had processed, lets apply_rules
// choose the word's rule and the next game, then bumps the revision and commits. start_round and
// cast_ballot hold the multi-step rules and draw randomness from random_below_u64.
// broken_invariant ends the process on states the code treats as impossible.
[[noreturn]] void broken_invariant(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::abort();
}

// A command's word or value: a string as it is, a missing key as empty text,
// any other value (a number among them) as its JSON text.
std::string text_of(const OrderedJson& command, const char* key) {
  auto it = command.find(key);
  if (it == command.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  return json_dump(*it);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only A-Z fold onto a-z, byte by byte; texts of different lengths differ.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Strips only leading and trailing spaces, and all-space text becomes empty. Example: "  cat "
// gives "cat".
std::string_view trim_spaces(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool passes(const GameContext& context, std::string_view group, std::string_view member) {
  return context.check && context.check(group, member);
}

// Draws the imposter and the secret word, then rotates the member list by a random step so a
// random member comes first. role and word are the host's own view. members must not be empty,
// which apply_imposter_command checks.
ImposterGame start_round(ImposterStore& store, const ImposterGame& game) {
  ImposterGame next = clone_imposter_game(game);
  const std::uint64_t n = game.members.size();
  next.spy = game.members[random_below_u64(store.random, n, store.bytes)];
  const WordPack* pack = word_pack(game.category);
  if (!pack) broken_invariant("a kept imposter game names a word pack");
  next.secret = std::string(pack->words[random_below_u64(store.random, pack->words.size(), store.bytes)]);
  const auto k = static_cast<std::ptrdiff_t>(random_below_u64(store.random, n, store.bytes));
  std::rotate(next.members.begin(), next.members.begin() + k, next.members.end());
  next.phase = "clues";
  const bool own_spy = store.own_id == next.spy;
  next.role = own_spy ? "imposter" : "crew";
  next.word = own_spy ? std::string() : next.secret;
  return next;
}

ImposterGame cast_ballot(const ImposterGame& game, std::string_view voter, std::string_view target) {
  ImposterGame next = clone_imposter_game(game);
  next.ballots.emplace_back(std::string(voter), std::string(target));
  next.voters.emplace_back(voter);
  // counts carries a running tally only for version 2 games.
  next.counts = next.version == 2 ? tally_ballots(next.ballots) : IntMap{};
  // The vote is decided only once every member has voted.
  if (next.ballots.size() < next.members.size()) return next;

  const IntMap tally = tally_ballots(next.ballots);
  // Example with four ballots: A 2 and B 2 give two leaders, so the imposter wins; A 3 and B 1,
  // with A the imposter, move the game to guess.
  std::int32_t top = 0;
  for (const auto& [id, n] : tally) top = std::max(top, n);
  IdList leaders;
  for (const auto& [id, n] : tally)
    if (n == top) leaders.push_back(id);
  // A tie, or anybody but the imposter alone on top, lets the imposter win.
  if (leaders.size() != 1) return finish_imposter_game(next, "imposter");
  next.suspect = leaders.front();
  if (next.suspect != next.spy) return finish_imposter_game(next, "imposter");
  next.phase = "guess";
  return next;
}

// The game after one command, or none when the rules refuse it.
std::optional<ImposterGame> apply_rules(ImposterStore& store, const GameContext& context, const ImposterGame& game,
                                        std::string_view sender, std::string_view word, std::string_view value,
                                        std::int32_t revision_seen) {
  // revision_seen is the "r" the sender read, and only clues must match the current revision.
  const bool host = sender == game.host;
  const bool typed = game.mode == "typed";
  const bool spoken = game.mode == "spoken";
  const std::string& phase = game.phase;
  if (word == "join") {
    // A member joins once, and only in the lobby.
    if (phase != "lobby" || contains_id(game.accepted, sender)) return std::nullopt;
    ImposterGame next = clone_imposter_game(game);
    next.accepted.emplace_back(sender);
    return next;
  }
  if (word == "leave" || word == "cancel") {
    // Any member may leave, but only the host may cancel; either one ends the whole game.
    if (is_terminal_phase(phase) || (word == "cancel" && !host)) return std::nullopt;
    return close_imposter_game(game);
  }
  if (word == "start") {
    // join refuses duplicates, so equal sizes mean everyone accepted; every member must also pass
    // the check.
    if (!host || phase != "lobby" || game.accepted.size() != game.members.size()) return std::nullopt;
    for (const std::string& m : game.members)
      if (!passes(context, game.group, m)) return std::nullopt;
    return start_round(store, game);
  }
  if (word == "clue") {
    // A clue must answer the latest revision, come on this sender's turn, and not be the secret
    // word in any ASCII case.
    if (revision_seen != game.revision || !typed || clue_turn(game) != sender || !valid_clue(value) ||
        equal_ignoring_ascii_case(value, game.secret))
      return std::nullopt;
    ImposterGame next = clone_imposter_game(game);
    next.clues.emplace_back(std::string(sender), std::string(value));
    // The last member's clue opens discussion.
    if (next.clues.size() == next.members.size()) next.phase = "discussion";
    return next;
  }
  if (word == "discuss") {
    if (!host || !spoken || phase != "clues") return std::nullopt;
    ImposterGame next = clone_imposter_game(game);
    next.phase = "discussion";
    return next;
  }
  if (word == "voting") {
    if (!host || phase != "discussion") return std::nullopt;
    ImposterGame next = clone_imposter_game(game);
    next.phase = "vote";
    return next;
  }
  if (word == "vote") {
    // One ballot per member, cast for another member.
    if (phase != "vote" || find_id_entry(game.ballots, sender) || !contains_id(game.members, value) ||
        value == sender)
      return std::nullopt;
    return cast_ballot(game, sender, value);
  }
  if (word == "judge") {
    if (!host || !spoken || phase != "guess" || (value != "correct" && value != "wrong")) return std::nullopt;
    // "correct" means the imposter named the word, so the imposter wins.
    return finish_imposter_game(game, value == "correct" ? "imposter" : "crew");
  }
  if (word == "guess") {
    if (!typed || phase != "guess" || sender != game.spy || !valid_guess(value)) return std::nullopt;
    // The imposter's guess is compared trimmed of spaces and ignoring ASCII case.
    return finish_imposter_game(game, equal_ignoring_ascii_case(trim_spaces(value), game.secret) ? "imposter" : "crew");
  }
  return std::nullopt;
}

}  // namespace

bool apply_imposter_command(ImposterStore& store, const GameContext& context, const ImposterGame& game,
                            std::string_view sender, const OrderedJson& command) {
  // Only the host's record takes commands.
  if (game.host != store.own_id || !command.is_object()) return false;
  auto s_it = command.find("s");
  auto r_it = command.find("r");
  if (s_it == command.end() || r_it == command.end()) return false;
  auto s = json_number_i32(*s_it);
  auto r = json_number_i32(*r_it);
  if (!s || !r || *s < 1 || *s > kImposterSequenceMax) return false;
  if (game.members.empty() || !contains_id(game.members, sender) || !passes(context, game.group, sender)) return false;
  const std::int32_t p = int_map_get(game.processed, sender).value_or(0);
  // A repeat is answered with the current state so the sender catches up, and counts as handled.
  if (*s <= p) {
    send_imposter_state(store, context.check, game, sender);
    return true;
  }
  // A gap is refused until the missing command arrives.
  if (*s != p + 1) return false;

  std::optional<ImposterGame> applied =
      apply_rules(store, context, game, sender, text_of(command, "a"), text_of(command, "x"), *r);
  const bool own = sender == store.own_id;
  // A member's refused command is still consumed: processed and the revision advance, so the next
  // state's `last` clears its pending command. Example: processed 2 and s 3, refused, still gives
  // processed 3.
  if (!applied && own) return false;
  if (game.revision >= kImposterRevisionMax) return false;
  ImposterGame next = applied ? std::move(*applied) : clone_imposter_game(game);
  int_map_set(next.processed, sender, *s);
  next.revision = game.revision + 1;
  if (own) next.sent = *s;
  return commit_imposter_game(store, context, std::move(next));
}

// Reveals the secret and the imposter along with the winner.
ImposterGame finish_imposter_game(const ImposterGame& game, std::string_view winner) {
  ImposterGame next = clone_imposter_game(game);
  next.phase = "done";
  next.winner = std::string(winner);
  next.revealed_word = game.secret;
  next.revealed_spy = game.spy;
  return next;
}

// A uniform draw in [0, n). With an injected source it is source(n) % n. Otherwise eight filled
// bytes are read big-endian, and values at or above t, the largest multiple of n not above the
// maximum, are redrawn so every remainder is equally likely.
std::uint64_t random_below_u64(const ImposterRandom& source, std::uint64_t n, const RandomFill& fill) {
  if (n < 1) broken_invariant("random_below_u64 takes n of at least 1");
  if (source) return source(n) % n;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Example n = 3: the maximum is divisible by 3, so t is the maximum itself and only that one
  // value is redrawn.
  const std::uint64_t t = max - (max % n);
  for (;;) {
    std::array<std::uint8_t, 8> b{};
    fill(b);
    std::uint64_t v = 0;
    for (std::uint8_t byte : b) v = (v << 8) | byte;
    if (v < t) return v % n;
  }
}

}  // namespace sorvane

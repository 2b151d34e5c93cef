/*
 * Builds one player's JSON view of an Imposter game and decides which actions that player may
 * take. own_role picks the role and word this player is allowed to see. imposter_actions turns the
 * phase, mode, host flag and any pending command into an action list. imposter_game_view combines
 * both with the clues, listed in member order, and with the results once the game is done.
 * valid_clue and valid_guess check typed text, and imposter_envelope wraps an action into a
 * short-keyed command object.
 */
#include <algorithm>

#include "sorvane/core/games/imposter.h"

namespace sorvane {

namespace {

struct RoleAndWord {
  std::string role;
  std::string word;
};

// The own role and word as this player may know them: from the results once
// done, from the secret on the host's copy, otherwise as the host sent them.
RoleAndWord own_role(const ImposterGame& g, std::string_view me) {
  if (g.phase == "done") {
    // The imposter gets an empty word; everyone else gets the revealed word.
    if (g.revealed_spy == me) return {"imposter", ""};
    return {"crew", g.revealed_word};
  }
  // This check runs before the secret check, so lobby and canceled games show no role even on a
  // copy that holds a secret.
  if (g.phase == "lobby" || g.phase == "canceled") return {"", ""};
  if (!g.secret.empty()) {
    if (g.spy == me) return {"imposter", ""};
    return {"crew", g.secret};
  }
  // Neither done nor host-side, so the role and word are returned exactly as stored.
  return {g.role, g.word};
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

// Only typed clues have turns. The turn goes to the first member, in member order, who has no
// stored clue. For example, with members [a, b, c] and clues from a and c, it is b's turn. Once
// everyone has given a clue, there is no turn.
std::optional<std::string> clue_turn(const ImposterGame& g) {
  if (g.phase != "clues" || g.mode != "typed") return std::nullopt;
  for (const auto& m : g.members)
    if (!find_id_entry(g.clues, m)) return m;
  return std::nullopt;
}

std::vector<std::string> imposter_actions(const ImposterGame& g, std::string_view me) {
  // A finished or canceled game offers only "remove", and only once no command awaits delivery.
  if (is_terminal_phase(g.phase)) {
    if (g.pending.empty()) return {"remove"};
    return {};
  }
  // While a command is pending, or once sent has reached kImposterSequenceMax, nothing is offered,
  // not even leave or cancel.
  if (!g.pending.empty() || g.sent > kImposterSequenceMax - 1) return {};
  const bool host = me == g.host;
  const bool typed = g.mode == "typed";
  const bool spoken = g.mode == "spoken";
  std::vector<std::string> out;
  if (g.phase == "lobby") {
    // Counts are compared, not ids, so "start" appears once as many members have accepted as there
    // are members.
    if (host && g.accepted.size() == g.members.size()) out.emplace_back("start");
    if (!host && !contains_id(g.accepted, me)) out.emplace_back("join");
  } else if (g.phase == "clues") {
    if (spoken && host) out.emplace_back("discuss");
    // clue_turn returns nullopt outside typed clues, and nullopt never equals me.
    if (typed && clue_turn(g) == me) out.emplace_back("clue");
  } else if (g.phase == "discussion") {
    if (host) out.emplace_back("voting");
  } else if (g.phase == "vote") {
    if (!contains_id(g.voters, me)) out.emplace_back("vote");
  } else if (g.phase == "guess") {
    if (spoken && host) out.emplace_back("judge");
    // own_role is used here so that the host's copy, which holds the secret, also finds the
    // imposter correctly.
    if (typed && own_role(g, me).role == "imposter") out.emplace_back("guess");
  }
  // Every phase that is still open ends with "cancel" for the host or "leave" for anyone else.
  out.emplace_back(host ? "cancel" : "leave");
  return out;
}

OrderedJson imposter_game_view(const ImposterGame& g, std::string_view me) {
  const bool done = g.phase == "done";
  const RoleAndWord own = own_role(g, me);
  const auto turn = clue_turn(g);

  OrderedJson view = OrderedJson::object();
  view["id"] = g.id;
  view["group"] = g.group;
  view["phase"] = g.phase;
  view["mode"] = g.mode;
  view["version"] = g.version;
  view["category"] = g.category;
  view["revision"] = g.revision;
  view["host"] = g.host;
  view["isHost"] = me == g.host;
  view["members"] = id_list_json(g.members);
  view["accepted"] = id_list_json(g.accepted);
  view["joined"] = contains_id(g.accepted, me);
  view["role"] = own.role;
  view["word"] = own.word;
  // The turn is null whenever clue_turn finds no typed-clue turn.
  view["turn"] = turn ? OrderedJson(*turn) : OrderedJson(nullptr);
  view["myTurn"] = turn.has_value() && *turn == me;
  // Clues in member order, whatever order they were stored in.
  OrderedJson clues = OrderedJson::array();
  for (const auto& m : g.members) {
    if (const std::string* clue = find_id_entry(g.clues, m)) {
      OrderedJson entry = OrderedJson::object();
      entry["player"] = m;
      entry["clue"] = *clue;
      clues.push_back(std::move(entry));
    }
  }
  view["clues"] = std::move(clues);
  view["voters"] = id_list_json(g.voters);
  view["voted"] = contains_id(g.voters, me);
  view["counts"] = int_map_json(g.counts);
  view["suspect"] = g.suspect;
  // The winner and the reveals are blanked until the game is done.
  view["winner"] = done ? g.winner : "";
  const bool imposter_won = g.winner == "imposter";
  const bool i_am_imposter = own.role == "imposter";
  view["won"] = done && imposter_won == i_am_imposter;
  view["revealedSpy"] = done ? g.revealed_spy : "";
  view["revealedWord"] = done ? g.revealed_word : "";
  view["waiting"] = !g.pending.empty();
  OrderedJson actions = OrderedJson::array();
  for (const auto& a : imposter_actions(g, me)) actions.push_back(a);
  view["actions"] = std::move(actions);
  return view;
}

// A clue is one word of 1 to kImposterClueBytesMax ASCII letters, digits, apostrophes or hyphens.
// Spaces are refused. Because every accepted byte is ASCII, bytes and characters count the same.
bool valid_clue(std::string_view text) {
  if (text.empty() || text.size() > kImposterClueBytesMax) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_alnum(c) || c == '\'' || c == '-'; });
}

bool valid_guess(std::string_view text) {
  if (text.empty() || text.size() > kImposterGuessBytesMax) return false;
  if (!std::all_of(text.begin(), text.end(),
                   [](char c) { return is_ascii_alnum(c) || c == ' ' || c == '\'' || c == '-'; }))
    return false;
  // Spaces may appear inside a guess, but a guess made only of spaces, such as "   ", is refused.
  return text.find_first_not_of(' ') != std::string_view::npos;
}

// The keys are v version, g game id, a action, r revision, s sequence and x value. Both action and
// value are copied into owned strings.
OrderedJson imposter_envelope(const ImposterGame& g, std::string_view action, std::int32_t sequence,
                              std::string_view value) {
  OrderedJson out = OrderedJson::object();
  out["v"] = g.version;
  out["g"] = g.id;
  out["a"] = std::string(action);
  out["r"] = g.revision;
  out["s"] = sequence;
  out["x"] = std::string(value);
  return out;
}

}  // namespace sorvane

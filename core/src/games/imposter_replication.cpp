// Imposter replication: the store's commits and lines, states, "seen", the
// sweep, received messages and the user's own commands.
#include "sorvane/core/games/imposter_replication.h"

#include <algorithm>
#include <array>
#include <utility>

#include "sorvane/core/bytes.h"
#include "sorvane/core/games/game_json_text.h"
#include "sorvane/core/games/game_list_order.h"
#include "sorvane/core/games/imposter_rules.h"

namespace sorvane {

namespace {

// Keeps every Imposter game in a store list and moves it between the host and the other members as
// JSON messages. Every change goes through commit_imposter_game, which writes out the whole list
// (now, or later through save_unsaved_imposter_games), emits chat lines for phase changes and only
// then replaces the list. The host owns each game's record: it applies members' numbered commands,
// bumps the revision and, in sync_imposter_games, resends each member's state until that member's
// "seen" matches it. A member keeps at most one command pending and resends it on every sync until
// a host state reports it processed. All output is queued in store.output, which
// receive_imposter_message drains and returns.
constexpr std::array<const char*, 8> kHostOnlyKeys{"secret",           "spy",  "ballots", "processed",
                                                   "acknowledgements", "sent", "pending", "archived"};
// The words receive_command passes on to the host's rules; "seen" and "state" are dispatched
// before this list is consulted, and any other word is dropped.
constexpr std::array<std::string_view, 10> kCommands{"join",  "clue",  "vote",   "leave",  "start",
                                                     "guess", "judge", "voting", "cancel", "discuss"};

// An unset check refuses every member, so with no check nothing is sent or accepted.
bool passes(const MemberCheck& check, std::string_view group, std::string_view member) {
  return check && check(group, member);
}

bool is_command(std::string_view word) {
  return std::find(kCommands.begin(), kCommands.end(), word) != kCommands.end();
}

// A text as the envelope reader takes it: a string as it is, any other value
// as its JSON text.
std::optional<std::string> text_at(const OrderedJson& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  return it->is_string() ? it->get<std::string>() : json_dump(*it);
}

// Empty when the key is missing or json_number_i32 gives no 32-bit number for it.
std::optional<std::int32_t> int_at(const OrderedJson& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  return json_number_i32(*it);
}

// The pointer points into the vector, so it goes stale as soon as a commit replaces store.games.
const ImposterGame* find_by_id(const std::vector<ImposterGame>& games, std::string_view id) {
  for (const ImposterGame& g : games)
    if (g.id == id) return &g;
  return nullptr;
}

std::string name_of(const GameContext& context, std::string_view player) {
  return context.name ? context.name(player) : std::string("Friend");
}

// Chat lines for how `n` differs from its previous record `o`, which is null for a game new to the
// list. Archived or unchanged games announce nothing. A game arriving straight in "done" gets both
// "start" and "result". "close" needs an earlier record that was not yet canceled, so a game first
// seen canceled is silent.
void lines_of_change(GameOutputList& out, const ImposterGame& n, const ImposterGame* o, const GameContext& context) {
  if (n.archived || (o && imposter_games_equal(*o, n))) return;
  if (!o && n.phase == "lobby") push_imposter_line(out, n, "invite", name_of(context, n.host) + " invited players");
  if ((!o || o->phase == "lobby") && n.phase != "lobby" && n.phase != "canceled")
    push_imposter_line(out, n, "start", "Game started");
  if (n.phase == "done" && (!o || o->phase != "done")) {
    push_imposter_line(out, n, "result",
                       std::string(n.winner == "crew" ? "The crew won" : "The imposter won") + " · game ended");
  }
  if (n.phase == "canceled" && o && o->phase != "canceled")
    push_imposter_line(out, n, "close", "Game closed · a player left or the host canceled");
}

// The role and word a member's state shows: none before the game starts.
std::pair<std::string, std::string> state_role(const ImposterGame& g, std::string_view member) {
  // A finished game reads revealed_spy and revealed_word, and a running one reads spy and secret;
  // in both cases the imposter gets an empty word.
  if (g.phase == "done") {
    const bool spy = member == g.revealed_spy;
    return {spy ? "imposter" : "crew", spy ? std::string() : g.revealed_word};
  }
  if (g.phase != "lobby" && g.phase != "canceled") {
    const bool spy = member == g.spy;
    return {spy ? "imposter" : "crew", spy ? std::string() : g.secret};
  }
  return {};
}

// The stored record: the full key set, with the role and word this installation holds.
void write_imposter_record(JsonTextWriter& w, const ImposterGame& g) {
  w.begin_object();
  write_imposter_game_keys(w, g, g.role, g.word, ImposterKeys::full);
  w.end_object();
}

// True only on the step where the turn moves to `own`, not while it stays there.
bool clue_turn_became_own(const ImposterGame& before, const ImposterGame& after, std::string_view own) {
  return clue_turn(after) == own && clue_turn(before) != own;
}

// Acknowledges `state` to its host with a "seen" envelope built from it.
void answer_seen(ImposterStore& store, const ImposterGame& state, std::string_view sender, std::string_view group) {
  push_imposter_message(store, sender, group, json_dump(imposter_envelope(state, "seen", 0, "")));
}

// Runs on the host and records that `sender` holds the current revision, so sync_imposter_games
// stops resending to it. A seen for another revision, a foreign group or a non-member changes
// nothing.
void receive_seen(ImposterStore& store, const GameContext& context, ImposterGame* held, std::string_view sender,
                  std::string_view group, const OrderedJson& message) {
  auto r = int_at(message, "r");
  if (!r || !held || held->host != store.own_id || held->group != group) return;
  if (!contains_id(held->members, sender) || *r != held->revision) return;
  ImposterGame acknowledged = std::move(*held);  // the caller's copy, not needed after
  int_map_set(acknowledged.acknowledgements, sender, *r);
  // Acknowledgements arrive from every member for every revision: written
  // one by one they were most of a command's writes.
  commit_imposter_game(store, context, std::move(acknowledged), ImposterSave::later);
}

// Runs on a member and takes the host's view of a game addressed to this installation. The view is
// checked against the envelope and the held record first, and any mismatch drops the message
// without a reply.
void receive_state(ImposterStore& store, const GameContext& context, const ImposterGame* held,
                   std::string_view sender, std::string_view group, std::int32_t v, const OrderedJson& message) {
  auto to = message.find("to");
  if (to == message.end() || !to->is_string() || to->get_ref<const std::string&>() != store.own_id) return;
  // For a known game only its host, in its group, may send states, and a host never takes states
  // for its own game.
  if (held && (held->host == store.own_id || held->host != sender || held->group != group)) return;
  auto view = message.find("view");
  if (view == message.end() || !view->is_object()) return;
  // A view carrying any host-only key is refused outright.
  for (const char* key : kHostOnlyKeys)
    if (view->contains(key)) return;
  auto parsed = parse_imposter_game(*view, store.own_id);
  auto r = int_at(message, "r");
  auto last = int_at(message, "last");
  if (!parsed || !r || !last) return;
  // The view must agree with the envelope: same version, id, group and revision, sent by the
  // game's host, with `last` in range. The mode may never change.
  if (parsed->version != v || (held && parsed->mode != held->mode) || parsed->id != text_at(message, "g") ||
      parsed->group != group || parsed->host != sender || *r != parsed->revision || *last < 0 ||
      *last > kImposterSequenceMax)
    return;

  // An unknown game is taken only as a lobby invitation or a cancellation. A lobby also needs room
  // under the open-games limit and every member passing the check.
  if (!held) {
    const bool lobby = parsed->phase == "lobby";
    if (parsed->phase != "canceled" && !lobby) return;
    if (lobby) {
      const auto open = std::count_if(store.games.begin(), store.games.end(),
                                      [](const ImposterGame& g) { return !g.archived; });
      if (static_cast<std::size_t>(open) >= kImposterOpenGamesMax) return;
      for (const std::string& m : parsed->members)
        if (!passes(context.check, group, m)) return;
    }
  } else {
    // The member set never changes once a game is held.
    if (!same_id_set(parsed->members, held->members)) return;
    // The same revision again must be the same game apart from the fields only this side keeps
    // (pending, sent, archived); a differing copy is ignored without a reply.
    if (parsed->revision == held->revision) {
      ImposterGame bare = clone_imposter_game(*held);
      bare.pending.clear();
      bare.sent = 0;
      bare.archived = false;
      if (!imposter_games_equal(*parsed, bare)) return;
    }
    // An equal or older revision is only acknowledged again, so the host stops resending it.
    if (parsed->revision <= held->revision) {
      answer_seen(store, *parsed, sender, group);
      return;
    }
  }

  ImposterGame copy = *parsed;
  // sent and archived stay local; a new game arrives archived only when it is already canceled.
  copy.sent = held ? held->sent : 0;
  // `last` is how far the host has processed this member's commands, and the pending command
  // survives only if it is not yet among them. Example: sent 3 and last 2 keeps it; last 3 drops
  // it.
  copy.pending = held && *last < copy.sent ? held->pending : std::string();
  copy.archived = held ? held->archived : parsed->phase == "canceled";
  // An archived copy paired with a running state would be refused on the next
  // load, so it is never stored.
  if (!validate_imposter_game(copy, store.own_id)) return;
  // A refused commit sends no seen, so the host will send this state again.
  if (!commit_imposter_game(store, context, std::move(copy))) return;
  // Sends an invitation for a new open game. An update notice goes out only for a phase change or
  // when the clue turn has just become this member's.
  if (!held && parsed->phase != "canceled") {
    push_imposter_notification(store, sender, "Imposter invitation · open Games to join");
  } else if (held && !held->archived &&
             (parsed->phase != held->phase || clue_turn_became_own(*held, *parsed, store.own_id))) {
    push_imposter_notification(store, sender, "Imposter · game updated");
  }
  answer_seen(store, *parsed, sender, group);
}

// Runs on the host for a member's numbered command in one of its games; the value must be a string
// within the length limit.
void receive_command(ImposterStore& store, const GameContext& context, const ImposterGame* held,
                     std::string_view sender, std::string_view group, std::string_view word,
                     const OrderedJson& message) {
  if (!held) return;
  auto x = message.find("x");
  if (x == message.end() || !x->is_string() || utf16_length(x->get_ref<const std::string&>()) > kImposterValueUnitsMax)
    return;
  if (held->host != store.own_id || held->group != group || !is_command(word)) return;
  const ImposterGame& before = *held;  // a copy: the store's list changes below
  if (!apply_imposter_command(store, context, before, sender, message)) return;
  // Looked up again because the commit replaced the list. A notice for `sender` goes out only if
  // the revision moved and either the phase changed, the clue turn became the host's, or someone
  // joined.
  if (const ImposterGame* after = find_by_id(store.games, before.id)) {
    if (after->revision != before.revision && !before.archived &&
        (after->phase != before.phase || clue_turn_became_own(before, *after, store.own_id) ||
         after->accepted.size() > before.accepted.size()))
      push_imposter_notification(store, sender, "Imposter · game updated");
  }
  // Sends the new state to every member that has not acknowledged it.
  sync_imposter_games(store, context);
}

// What `word` needs of its value; `host_only` words are never sent by a member.
bool word_allowed(const ImposterGame& game, std::string_view word, std::string_view value, bool& host_only) {
  // join, leave, start, cancel, discuss and voting carry no value.
  host_only = word == "start" || word == "cancel" || word == "discuss" || word == "voting" || word == "judge";
  if (word == "join" || word == "leave" || word == "start" || word == "cancel" || word == "discuss" ||
      word == "voting")
    return value.empty();
  // Clues and guesses exist only in typed mode, a vote names a member by a 16-digit lowercase hex
  // id, and judging belongs to spoken mode.
  if (word == "clue") return game.mode == "typed" && valid_clue(value);
  if (word == "guess") return game.mode == "typed" && valid_guess(value);
  if (word == "vote") return is_lower_hex(value, 16);
  if (word == "judge") return game.mode == "spoken" && (value == "correct" || value == "wrong");
  // Any other word, seen and state among them, is never a local command.
  return false;
}

}  // namespace

// Installs `game` in the list, replacing the record with its id or adding it, and writes the whole
// list. On failure only store.error changes.
bool commit_imposter_game(ImposterStore& store, const GameContext& context, ImposterGame game,
                          ImposterSave save) {
  // In the order keep_imposter_games gives.
  const CommitOrder order = commit_order(store.games, game, kImposterArchivedGamesMax);
  // A place is either a kept record of the old list or the new game itself.
  auto at = [&](std::size_t place) -> const ImposterGame& { return at_place(store.games, game, place); };

  std::string text;
  // About a kilobyte a record: one allocation or two, not a doubling series.
  text.reserve(1024 * order.places.size());
  JsonTextWriter w(text);
  w.begin_array();
  for (std::size_t place : order.places) write_imposter_record(w, at(place));
  w.end_array();
  // A deferred save skips the writer but still faces the open-game and size limits.
  const bool write = save == ImposterSave::now && store.writer;
  if (order.open > kImposterOpenGamesMax || text.size() > kImposterFileBytesMax || (write && !store.writer(text))) {
    store.error = std::string(kImposterSaveError);
    return false;
  }
  // The lines, while the old list still stands: a game carried over is its
  // own previous record and announces nothing.
  for (std::size_t place : order.places) {
    const ImposterGame* previous = find_by_id(store.games, at(place).id);
    // Compared by address: a carried record is the same object, while a replaced one is compared
    // with the new game to find what changed.
    if (previous != &at(place)) lines_of_change(store.output, at(place), previous, context);
  }
  store.games = take_in_order(store.games, game, order);
  // An immediate save clears any earlier error. A deferred one marks the list unsaved only when a
  // writer exists to save it later.
  if (save == ImposterSave::now) {
    store.error.reset();
    store.unsaved = false;
  } else if (store.writer) {
    store.unsaved = true;
  }
  return true;
}

bool save_unsaved_imposter_games(ImposterStore& store) {
  // With no writer or no deferred change there is nothing to flush. On a failed write the list
  // stays marked unsaved.
  if (!store.unsaved || !store.writer) return true;
  if (!store.writer(imposter_list_json(store.games))) return false;
  store.unsaved = false;
  return true;
}

// Serializes the list in its stored order, one full record per game.
std::string imposter_list_json(const std::vector<ImposterGame>& games) {
  std::string text;
  JsonTextWriter w(text);
  w.begin_array();
  for (const ImposterGame& g : games) write_imposter_record(w, g);
  w.end_array();
  return text;
}

// Returns open games first, then archived ones, each in their original order, dropping the oldest
// of each past its limit. Example: five archived with a limit of three keeps the last three. With
// no open_limit, every open game is kept.
std::vector<ImposterGame> keep_imposter_games(std::vector<ImposterGame> games, std::optional<std::size_t> open_limit) {
  std::vector<ImposterGame> open, archived;
  for (ImposterGame& g : games) (g.archived ? archived : open).push_back(std::move(g));
  auto keep_last = [](std::vector<ImposterGame>& list, std::size_t n) {
    if (list.size() > n) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(n));
  };
  if (open_limit) keep_last(open, *open_limit);
  keep_last(archived, kImposterArchivedGamesMax);
  open.insert(open.end(), std::make_move_iterator(archived.begin()), std::make_move_iterator(archived.end()));
  return open;
}

// Closes hosted games for which a member no longer passes the check, then resends what each side
// still owes.
void sync_imposter_games(ImposterStore& store, const GameContext& context) {
  // The loop runs over the list as it stood; only a closing commit changes
  // it, so the list is copied only then.
  std::optional<std::vector<ImposterGame>> before;
  const std::size_t count = store.games.size();
  for (std::size_t i = 0; i < count; ++i) {
    std::optional<ImposterGame> closed_now;
    const ImposterGame* current = before ? &(*before)[i] : &store.games[i];
    const bool hosting = current->host == store.own_id;
    // A game at revision 4096 takes no command and is left as it stands:
    // closing it would write a revision no installation reads back.
    if (hosting && !is_terminal_phase(current->phase) && current->revision < kImposterRevisionMax) {
      const bool everybody =
          std::all_of(current->members.begin(), current->members.end(),
                      [&](const std::string& m) { return passes(context.check, current->group, m); });
      if (!everybody) {
        // The commit below replaces store.games, so the old list is copied before the first one
        // and read from there afterwards.
        if (!before) {
          before = store.games;
          current = &(*before)[i];
        }
        ImposterGame closed = close_imposter_game(*current);
        // A close is a new revision, so members take it.
        closed.revision = current->revision + 1;
        // If the close cannot be saved, the game is skipped for this pass and nothing is sent for
        // it.
        if (!commit_imposter_game(store, context, closed)) continue;
        closed_now = std::move(closed);
      }
    }
    const ImposterGame& game = closed_now ? *closed_now : *current;
    if (hosting) {
      for (const std::string& m : game.members) {
        if (m == game.host) continue;
        // A member whose acknowledgement differs from the revision gets the state again on every
        // sync until it answers seen.
        if (int_map_get(game.acknowledgements, m) != game.revision) send_imposter_state(store, context.check, game, m);
      }
    } else if (!game.pending.empty() && passes(context.check, game.group, game.host) &&
               passes(context.check, game.group, store.own_id)) {
      push_imposter_message(store, game.host, game.group, game.pending);
    }
  }
}

// The view a member's state carries: the shared keys with that member's role and word, plus the
// versioned keys for any version other than 1.
OrderedJson imposter_state_view(const ImposterGame& g, std::string_view member) {
  const auto [role, word] = state_role(g, member);
  OrderedJson view = imposter_shared_json(g, role, word);
  if (g.version != 1) add_imposter_version_keys(view, g);
  return view;
}

void send_imposter_state(ImposterStore& store, const MemberCheck& check, const ImposterGame& game,
                         std::string_view member) {
  // Nothing goes to this installation itself or to a member failing the check.
  if (member == store.own_id || !passes(check, game.group, member)) return;
  // imposter_envelope's keys, then `to`, `last` and imposter_state_view's.
  const auto [role, word] = state_role(game, member);
  std::string body;
  JsonTextWriter w(body);
  // `last` is the member's highest processed sequence number, or 0 before its first command.
  begin_state_message(w, game.version, game.id, game.revision, member, int_map_get(game.processed, member).value_or(0));
  write_imposter_game_keys(w, game, role, word, game.version != 1 ? ImposterKeys::versioned : ImposterKeys::shared);
  // Closes the two objects begin_state_message leaves open.
  w.end_object();
  w.end_object();
  push_imposter_message(store, member, game.group, std::move(body));
}

// Entry point for every incoming Imposter body. Envelope checks run first, and anything refused is
// dropped silently. Whatever the handlers queued is returned, and store.output is left empty.
GameOutputList receive_imposter_message(ImposterStore& store, const GameContext& context, std::string_view sender,
                                        std::string_view group, std::string_view body) {
  [&] {
    if (body.size() > kImposterBodyBytesMax || !is_lower_hex(sender, 16)) return;
    if (!passes(context.check, group, sender) || !passes(context.check, group, store.own_id)) return;
    auto message = parse_json_object(body);
    if (!message) return;
    auto v = int_at(*message, "v");
    auto g = text_at(*message, "g");
    auto a = message->find("a");
    if (!v || (*v != 1 && *v != 2) || !g || !is_lower_hex(*g, 32) || a == message->end() || !a->is_string()) return;
    const ImposterGame* found = find_by_id(store.games, *g);
    // A held game with another version is not touched.
    if (found && found->version != *v) return;
    // The list may change under the pointer; the handlers work on a copy.
    std::optional<ImposterGame> held = found ? std::optional<ImposterGame>(*found) : std::nullopt;
    ImposterGame* h = held ? &*held : nullptr;
    const std::string& word = a->get_ref<const std::string&>();
    if (word == "seen") {
      receive_seen(store, context, h, sender, group, *message);
    } else if (word == "state") {
      receive_state(store, context, h, sender, group, *v, *message);
    } else {
      receive_command(store, context, h, sender, group, word, *message);
    }
  }();
  return std::exchange(store.output, {});
}

bool imposter_local_command(ImposterStore& store, const GameContext& context, std::string_view game_id,
                            std::string_view word, std::string_view value) {
  // This installation's own command. Only one may be in flight: a pending command, or a sequence
  // number at its limit, refuses new ones.
  const std::optional<ImposterGame> game = find_imposter_game(store.games, game_id);
  if (!game || is_terminal_phase(game->phase)) return false;
  if (!passes(context.check, game->group, store.own_id) || !passes(context.check, game->group, game->host))
    return false;
  if (game->sent > kImposterSequenceMax - 1 || !game->pending.empty()) return false;
  bool host_only = false;
  if (!word_allowed(*game, word, value, host_only)) return false;

  // Sequence numbers count up from 1 per member, and the host's rules take only the next one.
  const std::int32_t s = game->sent + 1;
  const OrderedJson command = imposter_envelope(*game, word, s, value);
  // The host applies its own command at once. A member stores it as pending and commits, and the
  // sync below sends it.
  if (store.own_id == game->host) {
    if (!apply_imposter_command(store, context, *game, store.own_id, command)) return false;
  } else {
    if (host_only) return false;
    ImposterGame next = clone_imposter_game(*game);
    next.pending = json_dump(command);
    next.sent = s;
    if (!commit_imposter_game(store, context, std::move(next))) return false;
  }
  sync_imposter_games(store, context);
  return true;
}

// Cancels the game and clears the secret, the imposter, roles, ballots and any pending command;
// the revision is left for the caller to bump.
ImposterGame close_imposter_game(const ImposterGame& game) {
  ImposterGame next = clone_imposter_game(game);
  next.phase = "canceled";
  next.role.clear();
  next.word.clear();
  next.secret.clear();
  next.spy.clear();
  next.pending.clear();
  next.ballots.clear();
  return next;
}

bool find_open_imposter_game(const std::vector<ImposterGame>& games, std::string_view group) {
  // Any game in the group that is not in a terminal phase counts.
  return std::any_of(games.begin(), games.end(),
                     [&](const ImposterGame& g) { return g.group == group && !is_terminal_phase(g.phase); });
}

// A copy, so it stays valid across commits.
std::optional<ImposterGame> find_imposter_game(const std::vector<ImposterGame>& games, std::string_view id) {
  const ImposterGame* g = find_by_id(games, id);
  if (!g) return std::nullopt;
  return *g;
}

// Field-by-field equality, local fields such as sent, pending, archived and acknowledgements
// included; receive_state clears some of them before comparing.
bool imposter_games_equal(const ImposterGame& a, const ImposterGame& b) {
  return a.id == b.id && a.group == b.group && a.host == b.host && a.members == b.members &&
         a.accepted == b.accepted && a.phase == b.phase && a.revision == b.revision && a.category == b.category &&
         same_id_map(a.clues, b.clues) && a.voters == b.voters && a.role == b.role && a.word == b.word &&
         a.suspect == b.suspect && a.winner == b.winner && a.revealed_word == b.revealed_word &&
         a.revealed_spy == b.revealed_spy && a.secret == b.secret && a.spy == b.spy &&
         same_id_map(a.ballots, b.ballots) && same_int_map(a.processed, b.processed) &&
         same_int_map(a.acknowledgements, b.acknowledgements) && a.sent == b.sent && a.pending == b.pending &&
         a.archived == b.archived && a.version == b.version && a.mode == b.mode && same_int_map(a.counts, b.counts);
}

std::string hex_id(const std::array<std::uint8_t, 16>& bytes) { return to_hex(bytes); }

void push_imposter_message(ImposterStore& store, std::string_view peer, std::string_view group, std::string body) {
  store.output.push_back(GameMessage{std::string(peer), std::string(group), std::move(body), GameKind::imposter});
}

void push_imposter_line(GameOutputList& lines, const ImposterGame& game, std::string_view stage,
                        std::string_view text) {
  // One key per game and stage, posted to the group's chat.
  lines.push_back(GameChatLine{game_line_key("imposter", game.id, stage), "g:" + game.group,
                               "Imposter · " + std::string(text)});
}

void push_imposter_notification(ImposterStore& store, std::string_view peer, std::string text) {
  store.output.push_back(GameNotification{std::string(peer), std::move(text)});
}

}  // namespace sorvane

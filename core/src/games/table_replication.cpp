// Host-authoritative replication of table games: commands, states, "seen",
// the periodic sync and the user's own commands.
#include "sorvane/core/games/table_replication.h"

#include <array>
#include <utility>

#include "sorvane/core/games/game_json_text.h"
#include "sorvane/core/games/table_rules.h"

namespace sorvane {

namespace {

// What only the host's record holds; a view carrying any of them is refused.
constexpr std::array<const char*, 6> kHostOnlyKeys{"rolls", "processed", "acknowledgements",
                                                   "sent",  "pending",   "archived"};

// Refuses when context.check is unset, so without a check function no member passes and nothing is
// sent or accepted.
bool passes(const GameContext& context, std::string_view group, std::string_view member) {
  return context.check && context.check(group, member);
}

// A command's word or value: a JSON string as it is, empty otherwise.
std::string text_of(const OrderedJson& command, const char* key) {
  auto v = read_string(command, key);
  return v ? std::move(*v) : std::string();
}

bool has_host_only_key(const OrderedJson& view) {
  for (const char* key : kHostOnlyKeys)
    if (view.contains(key)) return true;
  return false;
}

// The dice a member's state shows as `mine`: its own hand while a round is played.
DiceHand state_hand(const TableGame& g, std::string_view member) {
  // A member with no entry in rolls also gets an empty hand.
  if (g.kind == "dice" && g.phase == "play") {
    if (const DiceHand* hand = find_id_entry(g.rolls, member)) return *hand;
  }
  return {};
}

// An unknown kind gives an empty title, so its notifications begin with the separator.
std::string title_of(std::string_view kind) { return std::string(table_title(kind).value_or("")); }

void notify(GameContext& context, std::string_view peer, std::string text) {
  // Queued output stays in context.output until receive_table_message moves the part added during
  // one message into its result.
  context.output.push_back(GameNotification{std::string(peer), std::move(text)});
}

void answer_seen(GameContext& context, const TableGame& state, std::string_view sender, std::string_view group) {
  // The reply carries the state's revision as `r`, with sequence 0 and an empty value; the host
  // counts it only while that revision is still current.
  push_game_message(context, sender, group, json_dump(table_envelope(state, "seen", 0, "")));
}

void receive_seen(TableStore& store, std::optional<TableGame> local, std::string_view sender,
                  std::string_view group, const OrderedJson& message, GameContext& context) {
  auto r = read_i32(message, "r");
  // Only the host's own record in the same group takes a seen. A seen for an older revision is
  // dropped: with the host at revision 5, r=4 is ignored, while r=5 sets
  // acknowledgements[sender]=5 and stops the resends in sync_table_games.
  if (!r || !local || local->host != store.own_id || local->group != group) return;
  if (!contains_peer_id(local->members, sender) || *r != local->revision) return;
  TableGame acknowledged = std::move(*local);
  int_map_set(acknowledged.acknowledgements, sender, *r);
  commit_table_game(store, std::move(acknowledged), context);
}

void receive_state(TableStore& store, const std::optional<TableGame>& local, std::string_view sender,
                   std::string_view group, const OrderedJson& message, GameContext& context) {
  auto to = read_string(message, "to");
  // A state addressed to another user is dropped.
  if (!to || *to != store.own_id) return;
  // A known game takes states only from its recorded host in its group, never on the host's own
  // record.
  if (local && (local->host == store.own_id || local->host.size() != 16 || local->host != sender ||
                local->group != group))
    return;
  auto view = message.find("view");
  if (view == message.end() || !view->is_object() || has_host_only_key(*view)) return;
  auto parsed = parse_table_game(*view, store.own_id);
  auto r = read_i32(message, "r");
  auto last = read_i32(message, "last");
  if (!parsed || !r || !last) return;
  // The view must match the envelope's game id, sender, group and revision; `last` is the host's
  // processed count for us, kept within 0..kTableSequenceMax.
  if (parsed->id != text_of(message, "g") || parsed->host.size() != 16 || parsed->host != sender ||
      parsed->group != group || *r != parsed->revision || *last < 0 || *last > kTableSequenceMax)
    return;

  TableGame copy = *parsed;
  // An unknown game is accepted only as a lobby invitation or a cancellation. A cancellation is
  // stored archived, and an invitation counts against the open-game limit and needs every member
  // to pass the check.
  if (!local) {
    const bool lobby = parsed->phase == "lobby";
    if (parsed->phase != "canceled" && !lobby) return;
    if (lobby) {
      std::size_t open = 0;
      for (const TableGame& g : store.games) open += g.archived ? 0 : 1;
      if (open >= kTableOpenGamesMax) return;
      for (const std::string& m : parsed->members)
        if (!passes(context, group, m)) return;
    }
    copy.archived = parsed->phase == "canceled";
  } else {
    // Kind, members and mode must match the stored copy; a state that changes them is ignored.
    if (table_setup_differs(*parsed, *local)) return;
    // At equal revisions, the copies are compared without the local-only fields sent, pending and
    // archived. A matching copy is a repeat, so the seen is sent again in case the host missed it.
    // A differing copy is dropped without reply.
    if (*r == local->revision) {
      TableGame bare = *local;
      bare.sent = 0;
      bare.pending.clear();
      bare.archived = false;
      if (!table_games_equal(bare, *parsed)) return;
      answer_seen(context, *parsed, sender, group);
      return;
    }
    // An older state changes nothing but is still answered, so the host stops resending it.
    if (*r < local->revision) {
      answer_seen(context, *parsed, sender, group);
      return;
    }
    copy.sent = local->sent;
    copy.archived = local->archived;
    // The pending command survives only while the host has not processed it. With sent=3, last=2
    // it is kept and resent by sync_table_games; with last=3 the local pending is dropped.
    if (*last < local->sent) copy.pending = local->pending;
  }
  // The steps above can still pair an archived copy with a running state; such
  // a record would be refused on the next load, so it is never stored.
  if (!validate_table_game(copy, store.own_id)) return;
  if (!commit_table_game(store, std::move(copy), context)) return;
  // The invitation goes out only for a newly stored lobby game; an update notice goes out only
  // when a live copy changes phase or turn.
  if (!local && parsed->phase != "canceled") {
    notify(context, sender, title_of(parsed->kind) + " invitation · open Games to join");
  } else if (local && !local->archived && phase_or_turn_changed(local, parsed->phase, parsed->turn)) {
    notify(context, sender, title_of(parsed->kind) + " · game updated");
  }
  // Reached only after a successful commit; earlier refusals send no seen.
  answer_seen(context, *parsed, sender, group);
}

void receive_command(TableStore& store, const std::optional<TableGame>& local, std::string_view sender,
                     std::string_view group, std::string_view action, const OrderedJson& message,
                     GameContext& context) {
  // Commands for unknown games are dropped.
  if (!local) return;
  auto x = message.find("x");
  if (x == message.end() || !x->is_string() || utf16_length(x->get_ref<const std::string&>()) > kTableValueUnitsMax)
    return;
  // Only the host's record in the same group takes commands, and only recognised command words.
  if (local->host != store.own_id || local->group != group || !is_table_command(action)) return;
  if (!process_member_command(store, *local, sender, message, context)) return;
  // The stored game is read again after processing. A notice goes out only if the revision moved
  // and the phase, turn or accepted value changed, so a stale or repeated command raises none.
  auto after = find_table_game(store.games, local->id);
  if (after && !local->archived && after->revision != local->revision &&
      (after->phase != local->phase || after->turn != local->turn || after->accepted != local->accepted)) {
    notify(context, sender, title_of(after->kind) + " · game updated");
  }
  // The sync sends the new revision to each member that has not acknowledged it, including the
  // sender.
  sync_table_games(store, context);
}

}  // namespace

OrderedJson table_envelope(const TableGame& game, std::string_view action, std::int32_t sequence,
                           std::string_view value) {
  OrderedJson out = OrderedJson::object();
  // The version 1 here is the only one receive_table_message accepts.
  out["v"] = 1;
  out["g"] = game.id;
  out["a"] = std::string(action);
  out["r"] = game.revision;
  out["s"] = sequence;
  out["x"] = std::string(value);
  return out;
}

void push_game_message(GameContext& context, std::string_view peer, std::string_view group, std::string body) {
  context.output.push_back(GameMessage{std::string(peer), std::string(group), std::move(body), GameKind::table});
}

OrderedJson table_state_view(const TableGame& g, std::string_view member) {
  return table_shared_json(g, state_hand(g, member));
}

void send_table_state(std::string_view own_id, const TableGame& game, std::string_view member,
                      GameContext& context) {
  // Nothing is sent to oneself or to a member who fails the check.
  if (member == own_id || !passes(context, game.group, member)) return;
  // table_envelope's keys, then `to`, `last` and table_state_view's.
  const DiceHand mine = state_hand(game, member);
  std::string body;
  JsonTextWriter w(body);
  // `last` is this member's processed sequence, or 0, which tells the member whether its pending
  // command was consumed. The two end_object calls close what begin_state_message leaves open.
  begin_state_message(w, 1, game.id, game.revision, member, int_map_get(game.processed, member).value_or(0));
  write_table_game_keys(w, game, mine, false);
  w.end_object();
  w.end_object();
  push_game_message(context, member, game.group, std::move(body));
}

bool process_member_command(TableStore& store, const TableGame& game, std::string_view sender,
                            const OrderedJson& command, GameContext& context) {
  // Only the host's record takes commands; a member's copy must not gain
  // `processed` entries.
  if (game.host != store.own_id) return false;
  auto s = read_i32(command, "s");
  auto r = read_i32(command, "r");
  // Sequences run from 1 to kTableSequenceMax.
  if (!s || !r || *s < 1 || *s > kTableSequenceMax) return false;
  if (!contains_id(game.members, sender) || !passes(context, game.group, sender)) return false;
  const std::int32_t p = int_map_get(game.processed, sender).value_or(0);
  // A repeated sequence is answered with the current state and reported as handled. With p=4, s=3
  // resends; s=6 is a gap and is refused until s=5 arrives.
  if (*s <= p) {
    send_table_state(store.own_id, game, sender, context);
    return true;
  }
  if (*s > p + 1) return false;

  const std::string action = text_of(command, "a");
  const std::string value = text_of(command, "x");
  std::optional<TableGame> applied;
  // A command made on an old state is consumed untried; joining and leaving
  // mean the same whatever the sender saw.
  if (*r == game.revision || action == "join" || action == "leave") {
    applied = apply_table_command(store, game, sender, action, value);
  }
  const bool own = sender == store.own_id;
  // A member's command that fails or is stale is still consumed: the revision rises and processed
  // records s, so the member sees it done through `last`. Only the host's own failures refuse.
  if (!applied && own) return false;
  if (game.revision >= kTableRevisionMax) return false;
  TableGame next = applied ? std::move(*applied) : game;
  // The revision rises by exactly one per consumed command, applied or not.
  next.revision = game.revision + 1;
  int_map_set(next.processed, sender, *s);
  // The host's own commands advance sent directly, since the host keeps no pending text.
  if (own) next.sent = *s;
  return commit_table_game(store, std::move(next), context);
}

void sync_table_games(TableStore& store, GameContext& context) {
  // The loop runs over the list as it stood; only a closing commit changes
  // it, so the list is copied only then.
  std::optional<std::vector<TableGame>> before;
  const std::size_t count = store.games.size();
  for (std::size_t i = 0; i < count; ++i) {
    std::optional<TableGame> closed_now;
    const TableGame* current = before ? &(*before)[i] : &store.games[i];
    const bool hosting = current->host == store.own_id;
    // A game at the highest revision is frozen: closing it would write a
    // revision no installation reads back.
    if (hosting && !is_terminal_phase(current->phase) && current->revision < kTableRevisionMax) {
      // If any member now fails the check, the host closes the game at the next revision.
      bool everybody = true;
      for (const std::string& m : current->members) {
        if (!passes(context, current->group, m)) {
          everybody = false;
          break;
        }
      }
      if (!everybody) {
        if (!before) {
          before = store.games;
          current = &(*before)[i];
        }
        TableGame closed = close_table_game(*current);
        closed.revision = current->revision + 1;
        // If the closing commit fails, this game is skipped for this pass, with no states or
        // pending sent.
        if (!commit_table_game(store, closed, context)) continue;
        closed_now = std::move(closed);
      }
    }
    const TableGame& game = closed_now ? *closed_now : *current;
    if (hosting) {
      for (const std::string& m : game.members) {
        if (m == store.own_id) continue;
        // A missing acknowledgement never equals the revision, so unacknowledged members get the
        // state on every sync.
        if (int_map_get(game.acknowledgements, m) != game.revision) send_table_state(store.own_id, game, m, context);
      }
    } else if (!game.pending.empty() && passes(context, game.group, store.own_id) &&
               passes(context, game.group, game.host)) {
      push_game_message(context, game.host, game.group, game.pending);
    }
  }
}

GameOutputList receive_table_message(TableStore& store, std::string_view sender, std::string_view group,
                                     std::string_view text, GameContext& context) {
  // Output queued before this call stays in context; take() returns only what this message added
  // and trims the rest back.
  const std::size_t first = context.output.size();
  auto take = [&] {
    GameOutputList out(std::make_move_iterator(context.output.begin() + static_cast<std::ptrdiff_t>(first)),
                       std::make_move_iterator(context.output.end()));
    context.output.resize(first);
    return out;
  };
  // read_seen stays empty when size, sender or check refuse the text, becomes false once parsing
  // is attempted, and is true whenever the action reads "seen", even if later checks refuse it.
  context.read_seen.reset();
  // Senders are 16 lower-case hex characters; game ids are 32.
  if (text.size() > kTableBodyBytesMax || !is_lower_hex(sender, 16)) return {};
  if (!passes(context, group, sender) || !passes(context, group, store.own_id)) return {};
  auto message = parse_json_object(text);
  context.read_seen = false;
  if (!message) return {};
  auto v = read_i32(*message, "v");
  auto g = read_string(*message, "g");
  auto a = read_string(*message, "a");
  context.read_seen = a && *a == "seen";
  if (!v || *v != 1 || !g || !is_lower_hex(*g, 32) || !a) return {};

  std::optional<TableGame> local = find_table_game(store.games, *g);
  if (*a == "seen") {
    receive_seen(store, std::move(local), sender, group, *message, context);
  } else if (*a == "state") {
    receive_state(store, local, sender, group, *message, context);
  } else {
    receive_command(store, local, sender, group, *a, *message, context);
  }
  return take();
}

bool table_local_command(TableStore& store, std::string_view game_id, std::string_view action, std::string_view value,
                         GameContext& context) {
  const std::optional<TableGame> game = find_table_game(store.games, game_id);
  // Finished games take no commands.
  if (!game || is_terminal_phase(game->phase)) return false;
  if (!passes(context, game->group, store.own_id) || !passes(context, game->group, game->host)) return false;
  // Only one command may await the host at a time.
  if (game->sent >= kTableSequenceMax || !game->pending.empty()) return false;
  if (!is_table_command(action) || utf16_length(value) > kTableValueUnitsMax) return false;

  // For example, with sent=2 the new command carries sequence 3.
  const std::int32_t s = game->sent + 1;
  const OrderedJson command = table_envelope(*game, action, s, value);
  // The host applies its own command at once; process_member_command also advances sent.
  if (store.own_id == game->host) {
    if (!process_member_command(store, *game, store.own_id, command, context)) return false;
  } else {
    // A member's copy changes only through the host's states: the trial only
    // refuses at once what the host would refuse.
    if (!apply_table_command(store, *game, store.own_id, action, value)) return false;
    TableGame next = *game;
    next.sent = s;
    next.pending = json_dump(command);
    if (!commit_table_game(store, std::move(next), context)) return false;
  }
  // Sends the new state to members, or the pending command to the host, at once.
  sync_table_games(store, context);
  return true;
}

// Peer ids are exactly 16 characters long.
bool contains_peer_id(const IdList& ids, std::string_view id) { return id.size() == 16 && contains_id(ids, id); }

bool table_setup_differs(const TableGame& game, const TableGame& other) {
  return game.kind != other.kind || game.members != other.members || game.mode != other.mode;
}

bool phase_or_turn_changed(const std::optional<TableGame>& old, std::string_view phase, std::string_view turn) {
  // A missing old copy counts as changed.
  return !old || old->phase != phase || old->turn != turn;
}

}  // namespace sorvane

// Replication of table games, one call at a time: the host's handling of
// commands, the receiver of "table" messages, the periodic sync and the
// user's own commands.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sorvane/core/games/table_replication.h"
#include "sorvane/core/games/table_rules.h"
#include "sorvane/core/json_read.h"
#include "table_game_fixture.h"

namespace sorvane {
namespace {

using namespace table_testing;

// Exercises table replication one call at a time on hand-built records: process_member_command for
// the host consuming a command, receive_table_message for an incoming body on either side,
// sync_table_games for periodic resends and closes, and table_local_command for the user's own
// action. store_of builds each store with its text serialized from its games, so comparing text
// shows whether a call rewrote the store. Players from the fixture supplies the context: its `out`
// list names peers failing the check and `checked` records who was asked. Results are read from
// the output with messages_in and notices_in.
const std::string R = "00000000000000ee";  // another group every player is in

// Host A's Bluff Dice game with B and C, in play at revision 8: round 1, no
// bid yet, B to bid. B's last command was 3, C's 1; B acknowledged 6.
TableGame dice_play() {
  // A hosts; B and C join. The counters fit together: B's next command must carry s 4, and B
  // acknowledged only 6 of revision 8, so a sync still sends states to B and C.
  TableGame g = new_table_game(G, "dice", Q, A, {A, B, C}, "app");
  g.accepted = {A, B, C};
  g.phase = "play";
  g.round = 1;
  g.revision = 8;
  g.sizes = {{A, 5}, {B, 5}, {C, 5}};
  g.rolls = {{A, {1, 2, 3, 4, 5}}, {B, {6, 6, 5, 5, 4}}, {C, {2, 2, 2, 3, 3}}};
  // `mine` on the host's record equals its own entry in `rolls`.
  g.mine = {1, 2, 3, 4, 5};
  g.turn = B;
  g.processed = {{A, 2}, {B, 3}, {C, 1}};
  g.acknowledgements = {{B, 6}};
  // Equal to A's entry in `processed`: each command the host issued has been consumed.
  g.sent = 2;
  return g;
}

TableStore store_of(std::string own, std::vector<TableGame> games) {
  TableStore store = rules_without_bytes(std::move(own));
  store.games = std::move(games);
  // The text is recomputed from the games, so tests can detect an unwanted rewrite by comparing it
  // afterwards.
  store.text = table_list_json(store.games);
  return store;
}

OrderedJson command(const TableGame& g, std::string_view action, OrderedJson s, OrderedJson r,
                    std::string_view value = "") {
  // The envelope is built with s 1 and then s and r are overwritten with any JSON value, so cases
  // can send text, fractions or out-of-range numbers.
  OrderedJson c = table_envelope(g, action, 1, value);
  c["s"] = std::move(s);
  c["r"] = std::move(r);
  return c;
}

// The game with `revision` and `processed` set back to the base's.
TableGame without_replication_step(TableGame g, const TableGame& base) {
  g.revision = base.revision;
  g.processed = base.processed;
  return g;
}

TEST(TableEnvelope, KeysInOrder) {
  TableGame g = dice_play();
  // r comes from the game's revision 8, s from the argument.
  EXPECT_EQ(json_dump(table_envelope(g, "bid", 4, "2:3")),
            R"({"v":1,"g":")" + G + R"(","a":"bid","r":8,"s":4,"x":"2:3"})");
}

TEST(TableState, TheRecipientsOwnDiceOnly) {
  Players players;
  GameContext context = players.context();
  const TableGame g = dice_play();
  for (const std::string& m : {A, B, C}) send_table_state(A, g, m, context);
  auto sent = messages_in(context.output);
  // Sends happen in argument order, so sent[0] is B's and sent[1] is C's.
  ASSERT_EQ(sent.size(), 2u) << "none to the host itself";
  EXPECT_EQ(sent[0].peer, B);
  EXPECT_EQ(sent[0].group, Q);
  EXPECT_EQ(sent[0].kind, GameKind::table);
  const OrderedJson body = body_of(sent[0]);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "g", "a", "r", "s", "x", "to", "last", "view"}));
  EXPECT_EQ(body["a"], "state");
  EXPECT_EQ(body["r"], 8);
  // A state carries s 0; `last` is B's entry in `processed`, 3.
  EXPECT_EQ(body["s"], 0);
  EXPECT_EQ(body["to"], B);
  EXPECT_EQ(body["last"], 3);
  std::vector<std::string> view_keys;
  for (const auto& [k, v] : body["view"].items()) view_keys.push_back(k);
  EXPECT_EQ(view_keys, (std::vector<std::string>{"id",     "kind",     "group",  "host",      "members", "mode",
                                                 "accepted", "phase",  "revision", "moves", "sizes",   "round",
                                                 "turn",   "quantity", "face",   "bidder",    "challenger",
                                                 "loser",  "actual",   "winner", "mine",      "revealed"}));
  EXPECT_EQ(body["view"]["mine"], OrderedJson::parse("[6,6,5,5,4]"));
  EXPECT_EQ(body_of(sent[1])["view"]["mine"], OrderedJson::parse("[2,2,2,3,3]"));
  // What a member reads back is its own copy of the game.
  auto copy = parse_table_game(body["view"], B);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->mine, (DiceHand{6, 6, 5, 5, 4}));
  EXPECT_TRUE(copy->rolls.empty());

  // After the challenge every hand is in `revealed` and nobody's in `mine`.
  TableGame reveal = dice_reveal();
  context.output.clear();
  send_table_state(A, reveal, C, context);
  const OrderedJson view = body_of(messages_in(context.output).at(0))["view"];
  EXPECT_EQ(view["mine"], OrderedJson::array());
  EXPECT_EQ(view["revealed"].size(), 3u);

  // Nothing for a member failing the check; `last` 0 for one without commands.
  players.out = {C};
  context.output.clear();
  TableGame fresh = dice_play();
  fresh.processed.clear();
  send_table_state(A, fresh, C, context);
  send_table_state(A, fresh, B, context);
  sent = messages_in(context.output);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(body_of(sent[0])["last"], 0);
}

// Each row must return false, leave the store as it was and produce no output. s 0 and s 8193 sit
// just outside both ends of the accepted range. With B at 3, s 5 skips 4. A member's refused or
// stale command is consumed elsewhere, but the host's own refused bid and its cancel on revision 7
// are dropped. At kTableRevisionMax nothing can step the revision, so even a valid bid is dropped.
TEST(TableHost, DroppedCommandsChangeNothing) {
  const TableGame base = dice_play();
  TableGame capped = base;
  capped.revision = kTableRevisionMax;
  capped.acknowledgements.clear();
  struct Row {
    const char* what;
    TableGame game;
    std::string sender;
    OrderedJson cmd;
  };
  OrderedJson no_s = command(base, "bid", 4, 8, "2:3");
  no_s.erase("s");
  OrderedJson no_r = command(base, "bid", 4, 8, "2:3");
  no_r.erase("r");
  const std::vector<Row> rows = {
      {"s 0", base, B, command(base, "bid", 0, 8, "2:3")},
      {"s 8193", base, B, command(base, "bid", 8193, 8, "2:3")},
      {"s as text", base, B, command(base, "bid", "4", 8, "2:3")},
      {"s 4.5", base, B, command(base, "bid", 4.5, 8, "2:3")},
      {"s missing", base, B, no_s},
      {"r missing", base, B, no_r},
      {"r as text", base, B, command(base, "bid", 4, "8", "2:3")},
      {"a gap: 5 before 4", base, B, command(base, "bid", 5, 8, "2:3")},
      {"a stranger", base, D, command(base, "bid", 1, 8, "2:3")},
      {"the host's own refused bid", base, A, command(base, "bid", 3, 8, "2:3")},
      {"the host's own command on an old revision", base, A, command(base, "cancel", 3, 7)},
      {"at the highest revision", capped, B, command(capped, "bid", 4, kTableRevisionMax, "2:3")},
      {"the host's own at the highest revision", capped, A, command(capped, "cancel", 3, kTableRevisionMax)},
  };
  for (const Row& row : rows) {
    Players players;
    GameContext context = players.context();
    TableStore store = store_of(A, {row.game});
    EXPECT_FALSE(process_member_command(store, row.game, row.sender, row.cmd, context)) << row.what;
    EXPECT_EQ(store.games, std::vector<TableGame>{row.game}) << row.what;
    EXPECT_TRUE(context.output.empty()) << row.what;
  }

  // A member who no longer passes the check.
  Players players;
  players.out = {C};
  GameContext context = players.context();
  TableStore store = store_of(A, {base});
  EXPECT_FALSE(process_member_command(store, base, C, command(base, "leave", 2, 8), context));
  EXPECT_EQ(store.games, std::vector<TableGame>{base});

  // A member's copy takes no commands.
  TableGame copy = *parse_table_game(table_state_view(base, B), B);
  TableStore member = store_of(B, {copy});
  EXPECT_FALSE(process_member_command(member, copy, C, command(copy, "leave", 2, 8), context));
  EXPECT_EQ(member.games, std::vector<TableGame>{copy});
}

TEST(TableHost, ARepeatOnlyResendsTheState) {
  const TableGame base = dice_play();
  // s 3 equals B's last processed and s 1 is older; both count as repeats and return true.
  for (int s : {3, 1}) {
    Players players;
    GameContext context = players.context();
    TableStore store = store_of(A, {base});
    EXPECT_TRUE(process_member_command(store, base, B, command(base, "bid", s, 8, "2:3"), context));
    EXPECT_EQ(store.games, std::vector<TableGame>{base});
    EXPECT_EQ(store.text, table_list_json({base}));
    // A single output item: only B's state, with no store change and no notice.
    ASSERT_EQ(context.output.size(), 1u);
    auto sent = messages_in(context.output);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].peer, B);
    OrderedJson body = body_of(sent[0]);
    EXPECT_EQ(body["a"], "state");
    EXPECT_EQ(body["r"], 8);
    EXPECT_EQ(body["last"], 3);
  }
}

TEST(TableHost, CommandsInSequenceAreConsumed) {
  const TableGame base = dice_play();
  TableGame lobby = new_table_game(G, "dice", Q, A, {A, B, C}, "app");
  lobby.revision = 3;
  lobby.processed = {{C, 1}};
  TableGame bid = base;
  bid.quantity = 2;
  bid.face = 3;
  bid.bidder = B;
  bid.turn = C;
  TableGame joined = lobby;
  joined.accepted = {A, B};

  struct Row {
    const char* what;
    TableGame game;
    std::string sender;
    OrderedJson cmd;
    // `content` is the record expected once revision and processed are set back; `sent` is the
    // host's own counter afterwards.
    TableGame content;  // the expected record before revision and processed are stepped
    std::int32_t sent;
  };
  // A refused command (old revision, wrong kind of action, out of turn) is still consumed: the
  // revision and the sender's `processed` step while the content stays. Join and leave are taken
  // whatever revision they name; leave closes the game. The host's own cancel steps `sent` to 3. A
  // float with a zero fraction is accepted as an integer.
  const std::vector<Row> rows = {
      {"a bid on the current revision", base, B, command(base, "bid", 4, 8, "2:3"), bid, 2},
      {"a bid made on revision 7 is refused untried", base, B, command(base, "bid", 4, 7, "2:3"), base, 2},
      {"a move in a dice game is refused", base, B, command(base, "move", 4, 8, "3"), base, 2},
      {"out of turn", base, C, command(base, "bid", 2, 8, "2:3"), base, 2},
      {"a join whatever its revision", lobby, B, command(lobby, "join", 1, 1), joined, 0},
      {"a leave whatever its revision", base, C, command(base, "leave", 2, 1), close_table_game(base), 2},
      {"a float with a zero fraction", base, B, command(base, "bid", 4.0, 8.0, "2:3"), bid, 2},
      {"the host's own cancel", base, A, command(base, "cancel", 3, 8), close_table_game(base), 3},
  };
  for (const Row& row : rows) {
    Players players;
    GameContext context = players.context();
    TableStore store = store_of(A, {row.game});
    EXPECT_TRUE(process_member_command(store, row.game, row.sender, row.cmd, context)) << row.what;
    ASSERT_EQ(store.games.size(), 1u);
    const TableGame& after = store.games[0];
    EXPECT_EQ(after.revision, row.game.revision + 1) << row.what;
    const std::int32_t s = json_number_i32(row.cmd["s"]).value();
    EXPECT_EQ(int_map_get(after.processed, row.sender), s) << row.what;
    EXPECT_EQ(after.sent, row.sent) << row.what;
    TableGame want = row.content;
    want.sent = row.sent;
    EXPECT_TRUE(table_games_equal(without_replication_step(after, row.game), want)) << row.what;
    EXPECT_TRUE(validate_table_game(after, A)) << row.what;
    // States go out on the next sync, not while processing.
    EXPECT_TRUE(messages_in(context.output).empty()) << row.what << ": the sync sends the states";
  }
}

TEST(TableHost, TheNextStateClearsARefusedCommand) {
  const TableGame base = dice_play();
  const OrderedJson bid = command(base, "bid", 4, 7, "2:3");
  Players players;
  GameContext context = players.context();
  TableStore host = store_of(A, {base});
  // The bid names revision 7, so it is consumed without being tried and the record moves to 9.
  ASSERT_TRUE(process_member_command(host, base, B, bid, context));
  sync_table_games(host, context);
  auto sent = messages_in(context.output);
  ASSERT_EQ(sent.size(), 2u) << "B and C are behind revision 9";
  EXPECT_EQ(sent[0].peer, B);
  // `last` 4 tells B its bid was consumed even though the content did not change.
  EXPECT_EQ(body_of(sent[0])["last"], 4);

  TableGame copy = *parse_table_game(table_state_view(base, B), B);
  copy.sent = 4;
  copy.pending = json_dump(bid);
  ASSERT_TRUE(validate_table_game(copy, B));
  TableStore member = store_of(B, {copy});
  GameContext member_context = players.context();
  GameOutputList out = receive_table_message(member, A, Q, sent[0].body, member_context);
  ASSERT_EQ(member.games.size(), 1u);
  // Pending is cleared because `last` 4 reached `sent` 4, and revision 9 is taken.
  EXPECT_EQ(member.games[0].pending, "");
  EXPECT_EQ(member.games[0].sent, 4);
  EXPECT_EQ(member.games[0].revision, 9);
  auto answers = messages_in(out);
  ASSERT_EQ(answers.size(), 1u);
  // The answer is a "seen" with s 0 for the new revision, returned in the output list.
  EXPECT_EQ(answers[0].body, json_dump(table_envelope(member.games[0], "seen", 0, "")));
  EXPECT_TRUE(member_context.output.empty()) << "the answer is taken out of the context";
}

// A state for B from the host's record, as JSON to change.
OrderedJson state_for(const TableGame& host_game, const std::string& to) {
  Players players;
  GameContext context = players.context();
  send_table_state(A, host_game, to, context);
  return body_of(messages_in(context.output).at(0));
}

// B's copy of the host's record.
TableGame copy_for(const TableGame& host_game, const std::string& me = B) {
  // A failed parse is recorded as a test failure and yields an empty record.
  auto copy = parse_table_game(table_state_view(host_game, me), me);
  EXPECT_TRUE(copy);
  return copy.value_or(TableGame{});
}

std::vector<TableGame> open_lobbies(int n) {
  std::vector<TableGame> games;
  for (int i = 0; i < n; ++i) {
    char id[33];
    // Zero-padded to 32 hex digits from 1000 upward (1000 gives 29 zeros then "3e8"), so the ids
    // are distinct and full length; 33 bytes hold the digits and the terminator.
    std::snprintf(id, sizeof id, "%032x", i + 1000);
    // Lobbies hosted by C with B and no group, used only to fill B's store.
    games.push_back(new_table_game(id, "four", "", C, {C, B}, "app"));
  }
  return games;
}

TEST(TableReceiver, IgnoredMessages) {
  const TableGame host_game = dice_play();
  const TableGame copy = copy_for(host_game);
  const OrderedJson state = state_for(host_game, B);
  auto with = [](OrderedJson o, const std::function<void(OrderedJson&)>& change) {
    change(o);
    return o;
  };
  TableGame dice_lobby = new_table_game(G, "dice", Q, A, {A, B, C}, "app");
  TableGame reordered = host_game;
  reordered.members = {A, C, B};
  TableGame same_revision = host_game;
  same_revision.turn = C;  // other content at revision 8
  same_revision.quantity = 1;
  same_revision.face = 1;
  same_revision.bidder = B;
  TableGame playing_unknown = host_game;
  playing_unknown.revision = 9;

  struct Row {
    const char* what;
    std::vector<TableGame> held;
    std::string own;
    std::string sender;
    std::string group;
    std::string text;
  };
  const std::string body = json_dump(state);
  std::string long_body = body;
  long_body.resize(kTableBodyBytesMax + 1, ' ');
  std::vector<TableGame> full = open_lobbies(32);
  // Each row must yield no output and leave the games and text as they were. The size limit is
  // strict: one byte over is refused, exactly kTableBodyBytesMax is read. An unknown game is taken
  // only as a lobby or a closed game, and an unknown lobby only while fewer than 32 games are
  // held. A state with equal revision but other content, or another member order, is refused.
  // Members refuse commands and seens; the host refuses commands whose value is over 16 units,
  // missing or numeric.
  std::vector<Row> rows = {
      {"from a member who is not the host", {copy}, B, C, Q, body},
      {"naming another group", {copy}, B, A, R, body},
      {"from an upper-case sender", {copy}, B, "000000000000000A", Q, body},
      {"4097 bytes", {copy}, B, A, Q, long_body},
      {"not JSON", {copy}, B, A, Q, "{"},
      {"v 2", {copy}, B, A, Q, json_dump(with(state, [](OrderedJson& o) { o["v"] = 2; }))},
      {"a 31-character game id", {copy}, B, A, Q, json_dump(with(state, [](OrderedJson& o) { o["g"] = G.substr(1); }))},
      {"a numeric action", {copy}, B, A, Q, json_dump(with(state, [](OrderedJson& o) { o["a"] = 1; }))},
      {"to somebody else", {copy}, B, A, Q, json_dump(with(state, [](OrderedJson& o) { o["to"] = C; }))},
      {"last 8193", {copy}, B, A, Q, json_dump(with(state, [](OrderedJson& o) { o["last"] = 8193; }))},
      {"r not the view's revision", {copy}, B, A, Q, json_dump(with(state, [](OrderedJson& o) { o["r"] = 9; }))},
      {"another game id in the view", {copy}, B, A, Q,
       json_dump(with(state, [](OrderedJson& o) { o["g"] = std::string(32, 'a'); }))},
      {"members in another order", {copy}, B, A, Q, json_dump(state_for(reordered, B))},
      {"equal revision, other content", {copy}, B, A, Q, json_dump(state_for(same_revision, B))},
      {"on the host itself", {host_game}, A, A, Q, json_dump(with(state, [](OrderedJson& o) { o["to"] = A; }))},
      {"an unknown game in play", {}, B, A, Q, json_dump(state_for(playing_unknown, B))},
      {"an unknown lobby beside 32 open games", full, B, A, Q, json_dump(state_for(dice_lobby, B))},
      {"a command to a member", {copy}, B, A, Q, json_dump(command(copy, "leave", 1, 8))},
      {"a seen to a member", {copy}, B, A, Q, json_dump(table_envelope(copy, "seen", 0, ""))},
      {"a command for an unknown game", {}, A, B, Q, json_dump(command(copy, "leave", 4, 8))},
      {"a command value of 17 units", {host_game}, A, B, Q,
       json_dump(command(host_game, "bid", 4, 8, std::string(17, '1')))},
      {"a command without a value", {host_game}, A, B, Q,
       json_dump(with(command(host_game, "leave", 4, 8), [](OrderedJson& o) { o.erase("x"); }))},
      {"a command with a numeric value", {host_game}, A, B, Q,
       json_dump(with(command(host_game, "leave", 4, 8), [](OrderedJson& o) { o["x"] = 1; }))},
      {"a command that is no command", {host_game}, A, B, Q, json_dump(command(host_game, "Bid", 4, 8, "2:3"))},
      {"a command naming another group", {host_game}, A, B, R, json_dump(command(host_game, "leave", 4, 8))},
      {"a seen from a stranger", {host_game}, A, D, Q, json_dump(table_envelope(host_game, "seen", 0, ""))},
      {"a seen naming another group", {host_game}, A, B, R, json_dump(table_envelope(host_game, "seen", 0, ""))},
  };
  // The view must not carry these record-only fields; each is added with a neutral value, so its
  // mere presence causes the refusal.
  for (const char* key : {"rolls", "processed", "acknowledgements", "sent", "pending", "archived"}) {
    OrderedJson o = state;
    o["view"][key] = std::string(key) == "archived" ? OrderedJson(false)
                     : std::string(key) == "sent"   ? OrderedJson(0)
                     : std::string(key) == "pending" ? OrderedJson("")
                                                     : OrderedJson::object();
    rows.push_back({key, {copy}, B, A, Q, json_dump(o)});
  }
  for (const Row& row : rows) {
    Players players;
    GameContext context = players.context();
    TableStore store = store_of(row.own, row.held);
    const std::string text = store.text;
    GameOutputList out = receive_table_message(store, row.sender, row.group, row.text, context);
    EXPECT_TRUE(out.empty()) << row.what;
    EXPECT_EQ(store.games, row.held) << row.what;
    EXPECT_EQ(store.text, text) << row.what;
  }

  // A lobby naming a member who fails the check is not taken in.
  Players players;
  players.out = {C};
  GameContext context = players.context();
  TableStore store = store_of(B, {});
  EXPECT_TRUE(receive_table_message(store, A, Q, json_dump(state_for(dice_lobby, B)), context).empty());
  EXPECT_TRUE(store.games.empty());
}

TEST(TableReceiver, StatesTakenIn) {
  Players players;
  TableGame lobby = new_table_game(G, "dice", Q, A, {A, B, C}, "app");
  TableStore store = store_of(B, open_lobbies(31));
  GameContext context = players.context();

  // An unknown lobby beside 31 open games.
  GameOutputList out = receive_table_message(store, A, Q, json_dump(state_for(lobby, B)), context);
  // 31 held plus the new lobby makes 32, the most the store takes.
  ASSERT_EQ(store.games.size(), 32u);
  EXPECT_EQ(store.games.back(), copy_for(lobby));
  EXPECT_EQ(notices_in(out), (std::vector<GameNotification>{{A, "Bluff Dice invitation · open Games to join"}}));
  auto answers = messages_in(out);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].peer, A);
  EXPECT_EQ(answers[0].group, Q);
  // The seen answers r 1, the lobby's revision, with s 0 and an empty value.
  EXPECT_EQ(answers[0].body, R"({"v":1,"g":")" + G + R"(","a":"seen","r":1,"s":0,"x":""})");

  // The same state again: only "seen".
  const std::vector<TableGame> held = store.games;
  out = receive_table_message(store, A, Q, json_dump(state_for(lobby, B)), context);
  EXPECT_EQ(store.games, held);
  EXPECT_EQ(messages_in(out).size(), 1u);
  EXPECT_EQ(out.size(), 1u);

  // A join seen: no notification, since phase and turn stayed.
  TableGame joined = lobby;
  joined.accepted = {A, C};
  joined.revision = 2;
  out = receive_table_message(store, A, Q, json_dump(state_for(joined, B)), context);
  EXPECT_EQ(store.games.back(), copy_for(joined));
  EXPECT_TRUE(notices_in(out).empty());
  EXPECT_EQ(messages_in(out).size(), 1u);

  // An older state: only "seen", naming the revision received.
  out = receive_table_message(store, A, Q, json_dump(state_for(lobby, B)), context);
  EXPECT_EQ(store.games.back(), copy_for(joined));
  ASSERT_EQ(messages_in(out).size(), 1u);
  EXPECT_EQ(body_of(messages_in(out)[0])["r"], 1);

  // The game starts: "game updated".
  TableGame play = dice_play();
  out = receive_table_message(store, A, Q, json_dump(state_for(play, B)), context);
  EXPECT_EQ(store.games.back(), copy_for(play));
  EXPECT_EQ(notices_in(out), (std::vector<GameNotification>{{A, "Bluff Dice · game updated"}}));

  // A two-person lobby, named by no group.
  TableStore pair = store_of(B, {});
  TableGame four = new_table_game(G, "four", "", A, {A, B}, "app");
  out = receive_table_message(pair, A, "", json_dump(state_for(four, B)), context);
  EXPECT_EQ(pair.games, std::vector<TableGame>{copy_for(four)});
  EXPECT_EQ(notices_in(out), (std::vector<GameNotification>{{A, "Four in a Row invitation · open Games to join"}}));
  ASSERT_EQ(messages_in(out).size(), 1u);
  EXPECT_EQ(messages_in(out)[0].group, "");

  // A canceled game first seen: stored archived, answered, no notification.
  TableStore fresh = store_of(B, {});
  TableGame closed = close_table_game(lobby);
  closed.revision = 2;
  out = receive_table_message(fresh, A, Q, json_dump(state_for(closed, B)), context);
  ASSERT_EQ(fresh.games.size(), 1u);
  EXPECT_TRUE(fresh.games[0].archived);
  EXPECT_EQ(fresh.games[0].phase, "canceled");
  EXPECT_TRUE(notices_in(out).empty());
  EXPECT_EQ(messages_in(out).size(), 1u);
}

// Pending survives while last 4 is below sent 5 and is cleared at last 5; in both cases revision 9
// is taken and `sent` stays 5.
TEST(TableReceiver, PendingStaysUntilLastReachesSent) {
  const TableGame base = dice_play();
  TableGame copy = copy_for(base);
  copy.sent = 5;
  copy.pending = json_dump(command(base, "bid", 5, 8, "2:3"));
  ASSERT_TRUE(validate_table_game(copy, B));
  TableGame next = base;
  next.revision = 9;
  for (int last : {4, 5}) {
    Players players;
    GameContext context = players.context();
    TableStore store = store_of(B, {copy});
    OrderedJson state = state_for(next, B);
    state["last"] = last;
    receive_table_message(store, A, Q, json_dump(state), context);
    ASSERT_EQ(store.games.size(), 1u);
    EXPECT_EQ(store.games[0].revision, 9);
    EXPECT_EQ(store.games[0].sent, 5);
    EXPECT_EQ(store.games[0].pending, last == 4 ? copy.pending : "") << last;
  }
}

TEST(TableReceiver, AnArchivedCopyTakesNoRunningState) {
  // A finished game's copy, removed by its user, must never come back as a
  // running game: such a record would not load again.
  TableGame lobby = new_table_game(G, "dice", Q, A, {A, B, C}, "app");
  TableGame closed = close_table_game(lobby);
  closed.revision = 2;
  TableGame copy = copy_for(closed);
  copy.archived = true;
  TableGame later = dice_play();
  later.revision = 3;
  Players players;
  GameContext context = players.context();
  TableStore store = store_of(B, {copy});
  // A play state at revision 3 is refused outright and nothing is answered.
  EXPECT_TRUE(receive_table_message(store, A, Q, json_dump(state_for(later, B)), context).empty());
  EXPECT_EQ(store.games, std::vector<TableGame>{copy});

  // A later state of the same finished game is taken, quietly.
  TableGame closed_again = closed;
  closed_again.revision = 3;
  // A later canceled state is taken; the copy stays archived and gives no notice.
  auto out = receive_table_message(store, A, Q, json_dump(state_for(closed_again, B)), context);
  EXPECT_EQ(store.games[0].revision, 3);
  EXPECT_TRUE(store.games[0].archived);
  EXPECT_TRUE(notices_in(out).empty());
}

TEST(TableReceiver, SeenSetsOnlyTheCurrentRevision) {
  const TableGame base = dice_play();
  Players players;
  GameContext context = players.context();
  TableStore store = store_of(A, {base});
  auto seen = [&](int r) {
    OrderedJson s = table_envelope(base, "seen", 0, "");
    s["r"] = r;
    return receive_table_message(store, B, Q, json_dump(s), context);
  };
  // A seen for revision 7 leaves B's acknowledgement at 6, so B still counts as behind.
  EXPECT_TRUE(seen(7).empty());
  EXPECT_EQ(store.games[0], base);
  sync_table_games(store, context);
  EXPECT_EQ(messages_in(context.output).size(), 2u) << "B and C are still sent the state";

  context.output.clear();
  // Seen 8 matches the current revision and raises B's acknowledgement to 8, so only C remains
  // behind.
  EXPECT_TRUE(seen(8).empty()) << "no answer to a seen";
  EXPECT_EQ(int_map_get(store.games[0].acknowledgements, B), 8);
  sync_table_games(store, context);
  auto sent = messages_in(context.output);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].peer, C);
}

// The receiver tells the host whether the body it read was an acknowledgement,
// whatever became of it, so the host reads no body twice; a message refused
// before its body was read tells nothing, and the host reads the body itself.
TEST(TableReceiver, TellsWhetherTheBodyReadWasASeen) {
  const TableGame base = dice_play();
  const std::string seen = json_dump(table_envelope(base, "seen", 0, ""));
  OrderedJson stale = table_envelope(base, "seen", 0, "");
  stale["r"] = 3;
  OrderedJson numeric = table_envelope(base, "seen", 0, "");
  numeric["a"] = 1;
  std::string long_seen = seen;
  long_seen.resize(kTableBodyBytesMax + 1, ' ');
  struct Row {
    const char* what;
    std::string sender;
    std::string text;
    std::optional<bool> read_seen;
  };
  const Row rows[] = {
      {"a seen taken", B, seen, true},
      {"a stale seen", B, json_dump(stale), true},
      {"a seen of an unknown game", B, R"({"v":2,"g":"x","a":"seen"})", true},
      {"a command", B, json_dump(command(base, "bid", 4, 8, "2:3")), false},
      {"an action that is no string", B, json_dump(numeric), false},
      {"no JSON object", B, "[\"seen\"]", false},
      {"broken JSON", B, seen.substr(0, seen.size() - 1), false},
      {"a seen from a player out of the group", D, seen, std::nullopt},
      {"a seen over the size limit", B, long_seen, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Players players;
    players.out = {D};
    GameContext context = players.context();
    // Each call starts with read_seen set opposite to the expected result (true for nullopt rows),
    // so a call that leaves it untouched fails.
    context.read_seen = !row.read_seen.value_or(false);  // left from an earlier message
    TableStore store = store_of(A, {base});
    (void)receive_table_message(store, row.sender, Q, row.text, context);
    EXPECT_EQ(context.read_seen, row.read_seen);
  }
}

TEST(TableReceiver, CommandsReachTheRules) {
  const TableGame base = dice_play();
  Players players;
  GameContext context = players.context();
  TableStore store = store_of(A, {base});

  // 16 units pass the receiver (the rules then refuse the bid, consumed).
  GameOutputList out = receive_table_message(store, B, Q, json_dump(command(base, "bid", 4, 8, std::string(16, '1'))),
                                             context);
  EXPECT_EQ(store.games[0].revision, 9);
  EXPECT_EQ(store.games[0].turn, B);
  EXPECT_TRUE(notices_in(out).empty()) << "neither phase nor turn changed";
  EXPECT_EQ(messages_in(out).size(), 2u) << "the new state for B and C";

  // A body of exactly 4096 bytes is read.
  std::string padded = json_dump(command(store.games[0], "bid", 5, 9, "1"));
  padded.resize(kTableBodyBytesMax, ' ');
  receive_table_message(store, B, Q, padded, context);
  EXPECT_EQ(store.games[0].revision, 10);
  EXPECT_EQ(int_map_get(store.games[0].processed, B), 5);

  // A bid on the current revision moves the turn: "game updated" to its sender.
  out = receive_table_message(store, B, Q, json_dump(command(store.games[0], "bid", 6, 10, "2:3")), context);
  EXPECT_EQ(store.games[0].revision, 11);
  EXPECT_EQ(store.games[0].turn, C);
  // The turn moves from B to C, so the sender B gets the notice, and each state carries revision
  // 11.
  EXPECT_EQ(notices_in(out), (std::vector<GameNotification>{{B, "Bluff Dice · game updated"}}));
  for (const GameMessage& m : messages_in(out)) EXPECT_EQ(body_of(m)["r"], 11);
}

TEST(TableSync, ABlockedMemberClosesTheGame) {
  Players players;
  players.out = {C};
  GameContext context = players.context();
  TableStore store = store_of(A, {dice_play()});
  // C fails the check, so the sync closes the game at revision 9, posts one close line in the
  // group's conversation and sends the canceled state only to B.
  sync_table_games(store, context);
  ASSERT_EQ(store.games.size(), 1u);
  EXPECT_EQ(store.games[0].phase, "canceled");
  EXPECT_EQ(store.games[0].revision, 9);
  EXPECT_TRUE(validate_table_game(store.games[0], A));
  std::vector<GameChatLine> lines;
  for (const auto& item : context.output)
    if (const auto* l = std::get_if<GameChatLine>(&item)) lines.push_back(*l);
  EXPECT_EQ(lines, (std::vector<GameChatLine>{{"game:dice:" + G + ":close", "g:" + Q,
                                                "Bluff Dice · Game closed · a player left or the host canceled"}}));
  auto sent = messages_in(context.output);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].peer, B);
  EXPECT_EQ(body_of(sent[0])["view"]["phase"], "canceled");

  // Members are asked in seat order and the first failure ends the asking.
  players.out = {B};
  players.checked.clear();
  store = store_of(A, {dice_play()});
  context.output.clear();
  sync_table_games(store, context);
  // At least A and B must have been asked, in that order.
  ASSERT_GE(players.checked.size(), 2u);
  EXPECT_EQ(players.checked[0], A);
  EXPECT_EQ(players.checked[1], B);
}

TEST(TableSync, ClosingAGameLeavesTheRestOfTheSweepAsItStood) {
  // The closed game moves behind the open one in the store; the sweep still
  // answers for each game once, in the order the games stood.
  const std::string other = "ffeeddccbbaa99887766554433221100";
  Players players;
  players.out = {C};
  GameContext context = players.context();
  TableGame pair = new_table_game(other, "four", R, A, {A, B}, "app");
  // Holding the dice game first and the pair second means closing the first moves it behind the
  // pair.
  TableStore store = store_of(A, {dice_play(), pair});
  sync_table_games(store, context);
  ASSERT_EQ(store.games.size(), 2u);
  EXPECT_EQ(store.games[0], pair);
  EXPECT_EQ(store.games[1].phase, "canceled");
  EXPECT_EQ(store.text, table_list_json(store.games));
  auto sent = messages_in(context.output);
  // The messages keep the order the games had before the sweep: the closed game first, then the
  // lobby.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(body_of(sent[0])["g"], G);
  EXPECT_EQ(body_of(sent[0])["view"]["phase"], "canceled");
  EXPECT_EQ(body_of(sent[1])["g"], other);
  EXPECT_EQ(body_of(sent[1])["view"]["phase"], "lobby");
}

TEST(TableSync, NoCloseAtTheHighestRevision) {
  Players players;
  players.out = {C};
  GameContext context = players.context();
  TableGame capped = dice_play();
  // No revision remains to step, so the close is skipped and the record stays as it was. The state
  // still goes to B, the only member not failing the check, at kTableRevisionMax.
  capped.revision = kTableRevisionMax;
  capped.acknowledgements.clear();
  TableStore store = store_of(A, {capped});
  sync_table_games(store, context);
  EXPECT_EQ(store.games, std::vector<TableGame>{capped});
  auto sent = messages_in(context.output);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].peer, B);
  EXPECT_EQ(body_of(sent[0])["r"], kTableRevisionMax);
}

TEST(TableSync, AMemberResendsItsPendingCommand) {
  const TableGame base = dice_play();
  TableGame copy = copy_for(base);
  copy.sent = 4;
  copy.pending = json_dump(command(base, "bid", 4, 7, "2:3"));
  Players players;
  GameContext context = players.context();
  TableStore store = store_of(B, {copy});
  sync_table_games(store, context);
  auto sent = messages_in(context.output);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].peer, A);
  EXPECT_EQ(sent[0].group, Q);
  // The pending text is resent unchanged, still naming revision 7 and s 4.
  EXPECT_EQ(sent[0].body, copy.pending) << "the stored text, with its old revision";

  // With the host failing the check, nothing is resent.
  players.out = {A};
  context.output.clear();
  sync_table_games(store, context);
  EXPECT_TRUE(context.output.empty());
}

TEST(TableLocal, MembersQueueTheirCommand) {
  const TableGame base = dice_play();
  Players players;
  GameContext context = players.context();
  TableStore store = store_of(B, {copy_for(base)});
  const std::vector<TableGame> before = store.games;

  struct Refusal {
    const char* what;
    std::string id;
    std::string action;
    std::string value;
  };
  // Each refusal leaves the store and output untouched: an unknown id, a start (which is the
  // host's), a bid the rules refuse, an action that is no command, and a value of 17 units.
  for (const Refusal& r : std::vector<Refusal>{{"an unknown game", std::string(32, 'a'), "bid", "2:3"},
                                               {"the host's start", G, "start", ""},
                                               {"a bid the rules refuse", G, "bid", "16:3"},
                                               {"no command", G, "state", ""},
                                               {"a value of 17 units", G, "bid", std::string(17, '1')}}) {
    EXPECT_FALSE(table_local_command(store, r.id, r.action, r.value, context)) << r.what;
    EXPECT_EQ(store.games, before) << r.what;
    EXPECT_TRUE(context.output.empty()) << r.what;
  }

  ASSERT_TRUE(table_local_command(store, G, "bid", "2:3", context));
  const TableGame& queued = store.games[0];
  // The copy's counter goes from 0 to 1; the pending text holds the envelope for revision 8 with s
  // 1.
  EXPECT_EQ(queued.sent, 1);
  EXPECT_EQ(queued.pending, R"({"v":1,"g":")" + G + R"(","a":"bid","r":8,"s":1,"x":"2:3"})");
  EXPECT_EQ(queued.quantity, 0) << "the copy changes only through the host's state";
  auto sent = messages_in(context.output);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].peer, A);
  EXPECT_EQ(sent[0].body, queued.pending);

  context.output.clear();
  // A second command is refused while one is pending; after pending is cleared, a host failing the
  // check still blocks it.
  EXPECT_FALSE(table_local_command(store, G, "leave", "", context)) << "one command in flight";
  players.out = {A};
  TableGame clear = store.games[0];
  clear.pending.clear();
  store = store_of(B, {clear});
  EXPECT_FALSE(table_local_command(store, G, "leave", "", context)) << "the host fails the check";
}

TEST(TableLocal, TheHostProcessesItsOwnCommand) {
  TableGame lobby = new_table_game(G, "dice", Q, A, {A, B, C}, "app");
  // The accepted order is C before B, yet hands follow `members`, so rolls[1] is B's.
  lobby.accepted = {A, C, B};
  lobby.revision = 3;
  auto feed = std::make_shared<ByteFeed>();
  // Fifteen bytes give five dice to each of three players; all are consumed.
  for (int i = 0; i < 15; ++i) feed->bytes.push_back(static_cast<std::uint8_t>(i));
  Players players;
  GameContext context = players.context();
  TableStore store = rules_with_feed(A, feed);
  store.games = {lobby};
  ASSERT_TRUE(table_local_command(store, G, "start", "", context));
  const TableGame& started = store.games[0];
  EXPECT_EQ(started.phase, "play");
  // The host's own start goes through the same consumption: revision 3 to 4, `sent` and A's
  // `processed` both 1.
  EXPECT_EQ(started.revision, 4);
  EXPECT_EQ(started.sent, 1);
  EXPECT_EQ(int_map_get(started.processed, A), 1);
  EXPECT_EQ(started.rolls[1].second, (DiceHand{6, 1, 2, 3, 4})) << "B's hand: bytes 5..9";
  EXPECT_EQ(feed->left(), 0u);
  auto sent = messages_in(context.output);
  // The host's command sends states at once, B's from the second block of bytes and C's from the
  // third.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(body_of(sent[0])["view"]["mine"], OrderedJson::parse("[6,1,2,3,4]"));
  EXPECT_EQ(body_of(sent[1])["view"]["mine"], OrderedJson::parse("[5,6,1,2,3]"));

  // Refused: the rules (a second start), a finished game, `sent` at 8192.
  const std::vector<TableGame> held = store.games;
  context.output.clear();
  EXPECT_FALSE(table_local_command(store, G, "start", "", context));
  EXPECT_EQ(store.games, held);
  TableGame done = close_table_game(held[0]);
  store.games = {done};
  EXPECT_FALSE(table_local_command(store, G, "cancel", "", context));
  TableGame worn = held[0];
  // A `sent` of kTableSequenceMax leaves no sequence number for another command.
  worn.sent = kTableSequenceMax;
  int_map_set(worn.processed, A, kTableSequenceMax);
  store.games = {worn};
  EXPECT_FALSE(table_local_command(store, G, "cancel", "", context));
  EXPECT_TRUE(context.output.empty());
}

TEST(TableHelpers, SmallTests) {
  EXPECT_TRUE(contains_peer_id({A, B}, B));
  // A short id like "b" does not count, even when it is in the list.
  EXPECT_FALSE(contains_peer_id({"b"}, "b"));
  EXPECT_FALSE(contains_peer_id({A}, C));
  TableGame g = dice_play();
  TableGame h = g;
  h.turn = C;
  h.revision = 12;
  // Turn and revision are not setup, while mode and member order are.
  EXPECT_FALSE(table_setup_differs(g, h));
  h.mode = "spoken";
  EXPECT_TRUE(table_setup_differs(g, h));
  h = g;
  h.members = {A, C, B};
  EXPECT_TRUE(table_setup_differs(g, h));
  // With no earlier copy, any phase and turn count as a change.
  EXPECT_TRUE(phase_or_turn_changed(std::nullopt, "play", B));
  EXPECT_FALSE(phase_or_turn_changed(g, "play", B));
  EXPECT_TRUE(phase_or_turn_changed(g, "play", C));
  EXPECT_TRUE(phase_or_turn_changed(g, "reveal", B));
}

}  // namespace
}  // namespace sorvane

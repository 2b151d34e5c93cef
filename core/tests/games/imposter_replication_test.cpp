// Imposter replication, one call at a time: the state each member may see,
// the receiver of "imposter" messages, the store's commits with their lines
// and a failing writer, the sweep and the user's own commands.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imposter_fixture.h"
#include "sorvane/core/games/imposter_rules.h"

namespace sorvane {
namespace {

using namespace imposter_testing;
using table_testing::Players;
using table_testing::body_of;
using table_testing::lines_in;
using table_testing::messages_in;
using table_testing::notices_in;

// Used wherever a message or a lookup has to name a group other than Q. The receiver ignores
// states and commands that name it, and find_open_imposter_game finds no open game in it.
const std::string R = "00000000000000ee";  // another group every player is in

// Builds a store with the given own id and games. Its byte source fails the test if it is ever
// called, so any path here that reaches a random draw is reported rather than passing silently.
ImposterStore store_of(std::string own, std::vector<ImposterGame> games) {
  ImposterStore store;
  store.own_id = std::move(own);
  store.games = std::move(games);
  store.bytes = [](std::span<std::uint8_t>) { ADD_FAILURE() << "no random byte expected"; };
  return store;
}

// The state the host sends `to`, as JSON to change.
OrderedJson state_for(const ImposterGame& host_game, const std::string& to) {
  // Builds a separate host store that holds only host_game and lets it send its state to `to`. It
  // then returns the parsed body of the first message. at(0) throws if nothing was sent, for
  // example when `to` is the host itself.
  ImposterStore host = store_of(host_game.host, {host_game});
  Players players;
  send_imposter_state(host, players.context().check, host_game, to);
  return body_of(messages_in(host.output).at(0));
}

// What `me` holds after taking in the host's state.
ImposterGame copy_for(const ImposterGame& host_game, const std::string& me) {
  // Parses the host's view for `me` the way a member would take it in. EXPECT_TRUE reports a parse
  // failure, and value_or returns a default game so the calling test can keep going.
  auto copy = parse_imposter_game(imposter_state_view(host_game, me), me);
  EXPECT_TRUE(copy);
  return copy.value_or(ImposterGame{});
}

// Collects the keys in the order items() yields them. The comparisons below are whole vectors, so
// that order is checked along with the set of keys.
std::vector<std::string> keys_of(const OrderedJson& o) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : o.items()) keys.push_back(k);
  return keys;
}

// Formats n + 1000 as 32 lowercase hex digits, zero-padded, which is the same length as G. For
// example, n = 0 gives 1000 = 0x3e8, which is 29 zeros followed by "3e8". The buffer's 33 bytes
// hold the 32 digits plus the terminator. Distinct n give distinct ids.
std::string nth_id(int n) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032x", n + 1000);
  return buf;
}

// Makes n lobbies in group Q, with ids nth_id(0) to nth_id(n - 1) and members host, A and B. With
// C as the default host, a store owned by B sees them as lobbies it has been invited to.
std::vector<ImposterGame> open_lobbies(int n, const std::string& host = C) {
  std::vector<ImposterGame> games;
  for (int i = 0; i < n; ++i) games.push_back(new_imposter_game(nth_id(i), Q, host, {host, A, B}));
  return games;
}

// Checks every row the same way: the nine envelope keys in their order, the view's keys for the
// game's version, the role and word the member may see, and that parsing the view gives back
// member_copy.
TEST(ImposterState, WhatEachMemberSees) {
  // The version 1 view keys, in the order they are written. Version 2 appends version, mode and
  // counts after these.
  const std::vector<std::string> v1_keys = {"id",      "group",  "host",   "members", "accepted",     "phase",
                                            "revision", "category", "clues", "voters", "role",        "word",
                                            "suspect", "winner", "revealedWord", "revealedSpy"};
  std::vector<std::string> v2_keys = v1_keys;
  for (const char* k : {"version", "mode", "counts"}) v2_keys.push_back(k);

  // Each row names the member who receives the state and the role and word that member may see. An
  // empty string means the view must carry nothing there.
  struct Row {
    const char* what;
    ImposterGame game;
    std::string member;
    std::string role;
    std::string word;
  };
  // A lobby raised to version 2, so the version 2 key list is also checked before any role exists.
  ImposterGame lobby = new_imposter_game(G, Q, A, {A, B, C});
  lobby.version = 2;
  // A vote closed by close_imposter_game. The row expects an empty role and an empty word for C
  // after the close.
  ImposterGame canceled = close_imposter_game(hosted("vote"));
  const std::vector<Row> rows = {
      {"crew in the vote", hosted("vote"), B, "crew", "penguin"},
      {"the imposter in the vote", hosted("vote"), C, "imposter", ""},
      {"version 1, the imposter", hosted("clues", "typed", 1), C, "imposter", ""},
      {"version 1, crew", hosted("guess", "typed", 1), B, "crew", "penguin"},
      {"spoken", hosted("discussion", "spoken"), B, "crew", "penguin"},
      {"the lobby", lobby, B, "", ""},
      {"closed", canceled, C, "", ""},
      {"done, the imposter", hosted("done"), C, "imposter", ""},
      {"done, crew", hosted("done"), B, "crew", "penguin"},
  };
  for (const Row& row : rows) {
    const OrderedJson state = state_for(row.game, row.member);
    // The envelope has exactly these keys in this order whatever the phase, version or member.
    EXPECT_EQ(keys_of(state), (std::vector<std::string>{"v", "g", "a", "r", "s", "x", "to", "last", "view"}))
        << row.what;
    EXPECT_EQ(state["v"], row.game.version) << row.what;
    const OrderedJson& view = state["view"];
    // The view's key list depends only on the game's version.
    EXPECT_EQ(keys_of(view), row.game.version == 1 ? v1_keys : v2_keys) << row.what;
    EXPECT_EQ(view["role"], row.role) << row.what;
    EXPECT_EQ(view["word"], row.word) << row.what;
    // Until the game is done, neither the spy nor the word is revealed to anyone.
    if (row.game.phase != "done") {
      EXPECT_EQ(view["revealedSpy"], "") << row.what;
      EXPECT_EQ(view["revealedWord"], "") << row.what;
      // The fixtures' clues avoid the secret: no byte of it reaches the imposter.
      if (row.member == row.game.spy) {
        // Searches the whole dumped envelope, not only the view, so a leak through any field fails
        // the test.
        EXPECT_EQ(json_dump(state).find("penguin"), std::string::npos) << row.what;
      }
    }
    // A member parsing its view must get exactly what member_copy derives from the host's game.
    auto copy = parse_imposter_game(view, row.member);
    ASSERT_TRUE(copy) << row.what;
    EXPECT_TRUE(imposter_games_equal(*copy, member_copy(row.game, row.member))) << row.what;
  }

  // `last` is the member's processed entry; nothing goes to the own id or a
  // member failing the check.
  ImposterStore host = store_of(A, {hosted("vote")});
  Players players;
  // Ids listed in `out` fail the context's check, so C here stands for a member the host may not
  // send to.
  players.out = {C};
  // Sends to all three members. A is the store's own id and C fails the check, so only B should
  // get a message.
  for (const std::string& m : {A, B, C}) send_imposter_state(host, players.context().check, host.games[0], m);
  auto sent = messages_in(host.output);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].peer, B);
  EXPECT_EQ(sent[0].group, Q);
  // In the fixture's vote B's processed entry is 2, and `last` carries it.
  EXPECT_EQ(body_of(sent[0])["last"], 2);
}

// One incoming message: the games the store holds beforehand, the store's own id, and the sender,
// group and raw body as received.
struct Case {
  const char* what;
  std::vector<ImposterGame> held;
  std::string own;
  std::string sender;
  std::string group;
  std::string body;
};

// An ignored message returns no output, leaves the games exactly as held and queues nothing in
// store.output. The store's byte source also fails the test if the message causes any random draw.
void expect_ignored(const Case& c) {
  Players players;
  ImposterStore store = store_of(c.own, c.held);
  GameOutputList out = receive_imposter_message(store, players.context(), c.sender, c.group, c.body);
  EXPECT_TRUE(out.empty()) << c.what;
  EXPECT_EQ(store.games, c.held) << c.what;
  EXPECT_TRUE(store.output.empty()) << c.what;
}

TEST(ImposterReceiver, IgnoredMessages) {
  const ImposterGame vote = hosted("vote");
  // B's copy of the vote and the state B would receive form the baseline. Each case below changes
  // one thing about them.
  const ImposterGame copy = copy_for(vote, B);
  const OrderedJson state = state_for(vote, B);
  // Takes the JSON by value, so each case edits its own copy and the shared state stays untouched.
  auto with = [](OrderedJson o, const std::function<void(OrderedJson&)>& change) {
    change(o);
    return o;
  };
  const std::string body = json_dump(state);
  std::string long_body = body;
  // The body is padded with trailing spaces to one byte past kImposterBodyBytesMax. The JSON
  // itself stays intact, so the length alone must cause the refusal.
  long_body.resize(kImposterBodyBytesMax + 1, ' ');
  ImposterGame other_clues = hosted("clues");
  // Same revision as the held clues copy but with a different clue map. A state that repeats a
  // revision with other content is ignored.
  other_clues.clues = {{A, "snow"}};
  ImposterGame replaced = hosted("clues");
  // C is replaced by D at revision 9. A state whose membership changed is ignored even though its
  // revision is newer.
  replaced.members = {A, B, D};
  replaced.accepted = {A, D, B};
  replaced.revision = 9;
  ImposterGame unknown_clues = hosted("clues");
  // A running game whose id no store holds. Unlike an unknown lobby, it is not taken in.
  unknown_clues.id = std::string(32, 'c');
  ImposterGame lobby = new_imposter_game(G, Q, A, {A, B, C});
  lobby.version = 2;
  ImposterGame spoken = hosted("clues", "spoken");
  // The same game switched to spoken mode at a newer revision. A change of mode is ignored.
  spoken.revision = 9;

  // A few limits are worked out here. A held list of 32 open games rejects a new lobby, while 31
  // accepts one in the next test. "last" 257 lies past kImposterSequenceMax. A 49-unit value is
  // refused, while 48 passes in CommandsReachTheRules.
  std::vector<Case> cases = {
      {"4097 bytes", {copy}, B, A, Q, long_body},
      {"an upper-case sender", {copy}, B, "000000000000000A", Q, body},
      {"v 3", {copy}, B, A, Q, json_dump(with(state, [](OrderedJson& o) { o["v"] = 3; }))},
      {"v 1 for a version 2 game", {copy}, B, A, Q, json_dump(with(state, [](OrderedJson& o) { o["v"] = 1; }))},
      {"a 31-character id", {copy}, B, A, Q, json_dump(with(state, [](OrderedJson& o) { o["g"] = G.substr(1); }))},
      {"a view with an empty secret", {copy}, B, A, Q,
       json_dump(with(state, [](OrderedJson& o) { o["view"]["secret"] = ""; }))},
      {"an unknown game in clues", {}, B, A, Q, json_dump(state_for(unknown_clues, B))},
      {"an unknown lobby beside 32 open games", open_lobbies(32), B, A, Q, json_dump(state_for(lobby, B))},
      {"same revision, other clues", {copy_for(hosted("clues"), B)}, B, A, Q, json_dump(state_for(other_clues, B))},
      {"a member replaced", {copy_for(hosted("clues"), B)}, B, A, Q, json_dump(state_for(replaced, B))},
      {"another mode", {copy_for(hosted("clues"), B)}, B, A, Q, json_dump(state_for(spoken, B))},
      {"from a member who is not the host", {copy}, B, C, Q, body},
      {"naming another group", {copy}, B, A, R, body},
      {"to somebody else", {copy}, B, A, Q, json_dump(with(state, [](OrderedJson& o) { o["to"] = C; }))},
      {"last 257", {copy}, B, A, Q, json_dump(with(state, [](OrderedJson& o) { o["last"] = 257; }))},
      {"r not the view's revision", {copy}, B, A, Q, json_dump(with(state, [](OrderedJson& o) { o["r"] = 9; }))},
      {"a state on the host", {vote}, A, A, Q, json_dump(with(state, [](OrderedJson& o) { o["to"] = A; }))},
      {"a command without a value", {vote}, A, C, Q,
       json_dump(with(command(vote, "vote", 2, 8, A), [](OrderedJson& o) { o.erase("x"); }))},
      {"a command with a numeric value", {vote}, A, C, Q,
       json_dump(with(command(vote, "vote", 2, 8, A), [](OrderedJson& o) { o["x"] = 1; }))},
      {"a value of 49 units", {vote}, A, C, Q, json_dump(command(vote, "vote", 2, 8, std::string(49, 'a')))},
      {"an unknown word", {vote}, A, C, Q, json_dump(command(vote, "Vote", 2, 8, A))},
      {"a command to a member", {copy}, B, A, Q, json_dump(command(copy, "vote", 4, 8, C))},
      {"a command naming another group", {vote}, A, C, R, json_dump(command(vote, "vote", 2, 8, A))},
      {"a seen from a stranger", {vote}, A, D, Q, json_dump(imposter_envelope(vote, "seen", 0, ""))},
  };
  // None of these host-only fields may appear in a member's view. Adding any of them, even empty
  // or as false for the boolean "archived", makes the whole state ignored.
  for (const char* key : {"spy", "ballots", "processed", "acknowledgements", "sent", "pending", "archived"}) {
    OrderedJson o = state;
    o["view"][key] = std::string(key) == "archived" ? OrderedJson(false) : OrderedJson("");
    cases.push_back({key, {copy}, B, A, Q, json_dump(o)});
  }
  for (const Case& c : cases) expect_ignored(c);

  // A seen naming an older revision changes nothing.
  ImposterStore host = store_of(A, {vote});
  Players players;
  // A "seen" from B, first naming revision 7, below the vote's 8, then 8 itself. Neither returns
  // output. Only the second raises B's acknowledgement, to 8.
  OrderedJson seen = imposter_envelope(vote, "seen", 0, "");
  seen["r"] = 7;
  EXPECT_TRUE(receive_imposter_message(host, players.context(), B, Q, json_dump(seen)).empty());
  EXPECT_EQ(host.games, std::vector<ImposterGame>{vote});
  seen["r"] = 8;
  EXPECT_TRUE(receive_imposter_message(host, players.context(), B, Q, json_dump(seen)).empty());
  EXPECT_EQ(int_map_get(host.games[0].acknowledgements, B), 8);
}

TEST(ImposterReceiver, StatesTakenIn) {
  Players players;
  ImposterGame lobby = new_imposter_game(G, Q, A, {A, B, C});
  lobby.version = 2;

  // An unknown lobby beside 31 open games: taken, with the invitation.
  ImposterStore store = store_of(B, open_lobbies(31));
  // The 31 held lobbies plus this one make 32. That is accepted, whereas 32 held lobbies refused
  // one more in IgnoredMessages.
  GameOutputList out = receive_imposter_message(store, players.context(), A, Q, json_dump(state_for(lobby, B)));
  ASSERT_EQ(store.games.size(), 32u);
  EXPECT_EQ(store.games.back(), copy_for(lobby, B));
  EXPECT_EQ(notices_in(out), (std::vector<GameNotification>{{A, "Imposter invitation · open Games to join"}}));
  EXPECT_EQ(lines_in(out), (std::vector<GameChatLine>{{"game:imposter:" + G + ":invite", "g:" + Q,
                                                         "Imposter · Ann invited players"}}));
  auto answers = messages_in(out);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].peer, A);
  EXPECT_EQ(answers[0].group, Q);
  EXPECT_EQ(answers[0].kind, GameKind::imposter);
  // The answer names the revision received (1), with sequence 0 and an empty value, and goes to
  // the host in group Q.
  EXPECT_EQ(answers[0].body, R"({"v":2,"g":")" + G + R"(","a":"seen","r":1,"s":0,"x":""})");
  // Answers come back in the returned list. Nothing is queued in the store's own output.
  EXPECT_TRUE(store.output.empty());

  // The same state again: "seen" again and nothing else.
  const std::vector<ImposterGame> held = store.games;
  // Taking the same state again changes no game. The one output is the repeated "seen".
  out = receive_imposter_message(store, players.context(), A, Q, json_dump(state_for(lobby, B)));
  EXPECT_EQ(store.games, held);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(messages_in(out).size(), 1u);

  // Started: the members come rotated, B's clue is due: "game updated".
  ImposterGame started = hosted("clues");
  // The start rotated the order to C, A, B. With C's and A's clues given, B's turn is due, which
  // is why B gets the "game updated" notice.
  started.members = {C, A, B};
  started.clues = {{C, "ice"}, {A, "cold"}};
  out = receive_imposter_message(store, players.context(), A, Q, json_dump(state_for(started, B)));
  EXPECT_EQ(store.games.back(), copy_for(started, B));
  EXPECT_EQ(notices_in(out), (std::vector<GameNotification>{{A, "Imposter · game updated"}}));
  EXPECT_EQ(lines_in(out), (std::vector<GameChatLine>{{"game:imposter:" + G + ":start", "g:" + Q,
                                                         "Imposter · Game started"}}));

  // An older state: "seen" naming what was received.
  out = receive_imposter_message(store, players.context(), A, Q, json_dump(state_for(lobby, B)));
  // The older lobby state (revision 1) does not replace the started copy. The "seen" still names
  // revision 1, the revision received rather than the one held.
  EXPECT_EQ(store.games.back(), copy_for(started, B));
  ASSERT_EQ(messages_in(out).size(), 1u);
  EXPECT_EQ(body_of(messages_in(out)[0])["r"], 1);

  // A canceled game first seen: stored archived, answered, no notification.
  ImposterStore fresh = store_of(B, {});
  // A closed lobby at revision 2, delivered to a store that has never held this game.
  ImposterGame closed = close_imposter_game(lobby);
  closed.revision = 2;
  out = receive_imposter_message(fresh, players.context(), A, Q, json_dump(state_for(closed, B)));
  ASSERT_EQ(fresh.games.size(), 1u);
  // A closed game first seen is stored already archived. The test shows no notice and no chat line
  // for it.
  EXPECT_TRUE(fresh.games[0].archived);
  EXPECT_TRUE(notices_in(out).empty());
  EXPECT_TRUE(lines_in(out).empty());
  EXPECT_EQ(messages_in(out).size(), 1u);

  // A lobby naming a member who fails the check is not taken.
  players.out = {C};
  // With C failing the check, a lobby that lists C is neither stored nor answered.
  ImposterStore wary = store_of(B, {});
  EXPECT_TRUE(receive_imposter_message(wary, players.context(), A, Q, json_dump(state_for(lobby, B))).empty());
  EXPECT_TRUE(wary.games.empty());
}

TEST(ImposterReceiver, PendingStaysUntilLastReachesSent) {
  const ImposterGame vote = hosted("vote");
  ImposterGame copy = copy_for(vote, B);
  // B has sent command 3 and keeps it as pending until the host's `last` shows it was processed.
  copy.sent = 3;
  copy.pending = json_dump(command(vote, "vote", 3, 8, C));
  ImposterGame next = vote;
  next.revision = 9;
  // With last 2 (below sent 3) the pending command stays. With last 3 it is cleared. In both cases
  // the new revision 9 is taken and sent stays at 3.
  for (int last : {2, 3}) {
    Players players;
    ImposterStore store = store_of(B, {copy});
    OrderedJson state = state_for(next, B);
    state["last"] = last;
    receive_imposter_message(store, players.context(), A, Q, json_dump(state));
    EXPECT_EQ(store.games[0].revision, 9);
    EXPECT_EQ(store.games[0].sent, 3);
    EXPECT_EQ(store.games[0].pending, last == 2 ? copy.pending : "") << last;
  }
}

TEST(ImposterReceiver, AnArchivedCopyTakesNoRunningState) {
  ImposterGame lobby = new_imposter_game(G, Q, A, {A, B, C});
  ImposterGame closed = close_imposter_game(lobby);
  closed.revision = 2;
  // B's copy of the closed lobby, marked archived.
  ImposterGame copy = copy_for(closed, B);
  copy.archived = true;
  ImposterGame later = hosted("clues", "typed", 1);
  later.revision = 3;
  Players players;
  ImposterStore store = store_of(B, {copy});
  // A later running state for the archived game is ignored completely. No "seen" is returned
  // either.
  EXPECT_TRUE(receive_imposter_message(store, players.context(), A, Q, json_dump(state_for(later, B))).empty());
  EXPECT_EQ(store.games, std::vector<ImposterGame>{copy});
}

TEST(ImposterReceiver, CommandsReachTheRules) {
  Players players;
  const ImposterGame clues = hosted("clues");  // B is due
  ImposterStore host = store_of(A, {clues});
  // 48 units of value pass the receiver; the clue is refused and recorded.
  GameOutputList out =
      receive_imposter_message(host, players.context(), B, Q, json_dump(command(clues, "clue", 3, 8, std::string(48, 'a'))));
  // The refused clue is still recorded: the revision goes from 8 to 9.
  EXPECT_EQ(host.games[0].revision, 9);
  EXPECT_TRUE(notices_in(out).empty());
  // The new state goes to B and C only. The host sends nothing to its own id.
  EXPECT_EQ(messages_in(out).size(), 2u) << "the new state for B and C";

  // B's clue makes C's turn: no notification for B (the turn is not the host's).
  out = receive_imposter_message(host, players.context(), B, Q, json_dump(command(host.games[0], "clue", 4, 9, "cold")));
  EXPECT_EQ(host.games[0].clues.size(), 2u);
  EXPECT_TRUE(notices_in(out).empty());

  // C's clue ends the round: "game updated".
  out = receive_imposter_message(host, players.context(), C, Q, json_dump(command(host.games[0], "clue", 2, 10, "fish")));
  EXPECT_EQ(host.games[0].phase, "discussion");
  EXPECT_EQ(notices_in(out), (std::vector<GameNotification>{{C, "Imposter · game updated"}}));
  // Each accepted command adds one to the revision: 8 to 9 for the refused clue, 9 to 10 for B's
  // clue, and 10 to 11 for C's. Every state sent carries 11.
  for (const GameMessage& m : messages_in(out)) EXPECT_EQ(body_of(m)["r"], 11);
}

TEST(ImposterLines, OneLinePerStage) {
  Players players;
  // A tied last ballot: one result line.
  ImposterGame vote = hosted("vote");
  // A has voted for B and B for C. C's vote for A below makes every count 1, a tie, so nobody is
  // singled out.
  vote.voters = {A, B};
  vote.ballots = {{A, B}, {B, C}};
  vote.counts = tally_ballots(vote.ballots);
  ImposterStore host = store_of(A, {vote});
  GameOutputList out = receive_imposter_message(host, players.context(), C, Q, json_dump(command(vote, "vote", 2, 8, A)));
  EXPECT_EQ(host.games[0].phase, "done");
  // A tie leaves no suspect, and the result line names the imposter as the winner.
  EXPECT_EQ(host.games[0].suspect, "");
  EXPECT_EQ(lines_in(out), (std::vector<GameChatLine>{{"game:imposter:" + G + ":result", "g:" + Q,
                                                         "Imposter · The imposter won · game ended"}}));

  // A closed lobby: one close line.
  ImposterGame lobby = new_imposter_game(G, Q, A, {A, B, C});
  ImposterStore lobby_host = store_of(A, {lobby});
  // The host's local cancel of a lobby is accepted and queues a single close line in the store's
  // output.
  ASSERT_TRUE(imposter_local_command(lobby_host, players.context(), G, "cancel", ""));
  EXPECT_EQ(lines_in(lobby_host.output),
            (std::vector<GameChatLine>{{"game:imposter:" + G + ":close", "g:" + Q,
                                        "Imposter · Game closed · a player left or the host canceled"}}));

  // Archiving: no line. Committing a done game first seen: start and result.
  ImposterGame removed = hosted("done");
  // The store is built before `removed` is changed, so it holds the unarchived done game. The
  // commit then replaces it with the archived, stripped copy.
  ImposterStore archive = store_of(A, {removed});
  removed.archived = true;
  removed.secret.clear();
  removed.spy.clear();
  removed.ballots.clear();
  // Committing the archive emits nothing: no chat line and no message.
  ASSERT_TRUE(commit_imposter_game(archive, players.context(), removed));
  EXPECT_TRUE(archive.output.empty());
  ImposterStore seen_done = store_of(A, {});
  // A done game committed into a store that never held it gets both the start and the result line,
  // in that order.
  ASSERT_TRUE(commit_imposter_game(seen_done, players.context(), hosted("done")));
  EXPECT_EQ(lines_in(seen_done.output),
            (std::vector<GameChatLine>{{"game:imposter:" + G + ":start", "g:" + Q, "Imposter · Game started"},
                                       {"game:imposter:" + G + ":result", "g:" + Q,
                                        "Imposter · The crew won · game ended"}}));
}

TEST(ImposterCommit, AFailingWriter) {
  Players players;
  const ImposterGame vote = hosted("vote");
  // Toggled to switch the writer between failing and succeeding within the one test.
  bool fail = true;
  std::vector<std::string> written;
  ImposterStore host = store_of(A, {vote});
  // Captures `fail` and `written` by reference. The member store below shares this same lambda, so
  // toggling `fail` affects both stores.
  host.writer = [&](std::string_view text) {
    if (fail) return false;
    written.emplace_back(text);
    return true;
  };
  // C's next vote (sequence 2 at revision 8). The same body is sent three times below.
  const std::string body = json_dump(command(vote, "vote", 2, 8, A));
  // With the write failing, the receiver returns nothing and sets the save error. The vote is not
  // kept in memory either, so a later resend applies it fresh.
  EXPECT_TRUE(receive_imposter_message(host, players.context(), C, Q, body).empty());
  EXPECT_EQ(host.error, std::string(kImposterSaveError));
  EXPECT_EQ(host.games, std::vector<ImposterGame>{vote}) << "not counted";

  fail = false;
  // Once the write succeeds, the error is cleared and exactly one write holds the full list as
  // imposter_list_json renders it.
  GameOutputList out = receive_imposter_message(host, players.context(), C, Q, body);
  EXPECT_EQ(host.error, std::nullopt);
  // B's ballot for C from the fixture, then C's ballot for A.
  EXPECT_EQ(host.games[0].ballots, (TextMap{{B, C}, {C, A}}));
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], imposter_list_json(host.games));
  // Resent once more: answered with the state, applied no second time; the
  // sweep that follows resends the state to each member still behind.
  out = receive_imposter_message(host, players.context(), C, Q, body);
  EXPECT_EQ(host.games[0].ballots.size(), 2u);
  EXPECT_EQ(written.size(), 1u) << "nothing new to write";
  const auto answers = messages_in(out);
  ASSERT_EQ(answers.size(), 3u);
  // The first answer is the repeat's reply to C. The next two come from the sweep, to B and then
  // C. All three carry revision 9, the vote's 8 plus one.
  const std::vector<std::string> to = {C, B, C};
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].peer, to[i]);
    const OrderedJson state = body_of(answers[i]);
    EXPECT_EQ(state["a"], "state");
    EXPECT_EQ(state["r"], vote.revision + 1);
  }

  // On a member: no "seen" while the write fails.
  ImposterStore member = store_of(B, {copy_for(vote, B)});
  fail = true;
  // The member uses the host's writer lambda, so `fail` and `written` are shared with the host.
  member.writer = host.writer;
  ImposterGame next = vote;
  next.revision = 9;
  const std::string state = json_dump(state_for(next, B));
  EXPECT_TRUE(receive_imposter_message(member, players.context(), A, Q, state).empty());
  // A failed write keeps the old revision 8 and sends no "seen". The same state, once the write
  // succeeds, is taken and answered once.
  EXPECT_EQ(member.games[0].revision, 8);
  EXPECT_EQ(member.error, std::string(kImposterSaveError));
  fail = false;
  EXPECT_EQ(messages_in(receive_imposter_message(member, players.context(), A, Q, state)).size(), 1u);
  EXPECT_EQ(member.games[0].revision, 9);
}

// A member's "seen" is taken in memory and left unsaved; the next commit's
// write, or save_unsaved_imposter_games, carries it to the file. The state a
// member acknowledges is written before its "seen" leaves.
TEST(ImposterCommit, AnAcknowledgementIsWrittenLater) {
  Players players;
  const ImposterGame vote = hosted("vote");
  std::vector<std::string> written;
  bool fail = false;
  ImposterStore host = store_of(A, {vote});
  host.writer = [&](std::string_view text) {
    if (fail) return false;
    written.emplace_back(text);
    return true;
  };
  // With nothing unsaved, the save succeeds without calling the writer.
  EXPECT_TRUE(save_unsaved_imposter_games(host));
  EXPECT_TRUE(written.empty()) << "nothing unsaved";

  const std::string seen = json_dump(imposter_envelope(vote, "seen", 0, ""));
  // A "seen" updates B's acknowledgement and sets `unsaved`, but writes nothing.
  EXPECT_TRUE(receive_imposter_message(host, players.context(), B, Q, seen).empty());
  EXPECT_EQ(int_map_get(host.games[0].acknowledgements, B), vote.revision);
  EXPECT_TRUE(written.empty());
  EXPECT_TRUE(host.unsaved);

  // A failed save leaves it unsaved, to be tried again.
  fail = true;
  // A failed save returns false and keeps `unsaved` set, so the next call retries the write.
  EXPECT_FALSE(save_unsaved_imposter_games(host));
  EXPECT_TRUE(host.unsaved);
  fail = false;
  EXPECT_TRUE(save_unsaved_imposter_games(host));
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], imposter_list_json(host.games));
  EXPECT_FALSE(host.unsaved);

  // A command's commit writes the acknowledgements taken before it.
  EXPECT_TRUE(receive_imposter_message(host, players.context(), C, Q, seen).empty());
  ASSERT_EQ(written.size(), 1u);
  (void)receive_imposter_message(host, players.context(), C, Q, json_dump(command(vote, "vote", 2, 8, A)));
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[1], imposter_list_json(host.games));
  EXPECT_EQ(int_map_get(host.games[0].acknowledgements, C), vote.revision);
  EXPECT_FALSE(host.unsaved);
  EXPECT_TRUE(save_unsaved_imposter_games(host));
  EXPECT_EQ(written.size(), 2u);

  // The member writes the state before it answers "seen".
  ImposterStore member = store_of(B, {copy_for(vote, B)});
  std::vector<std::string> member_written;
  // This writer always succeeds, so the member's write and its "seen" both happen.
  member.writer = [&](std::string_view text) {
    member_written.emplace_back(text);
    return true;
  };
  ImposterGame next = vote;
  next.revision = 9;
  // Taking revision 9 leads to exactly one write and one "seen". After it the member has nothing
  // unsaved.
  EXPECT_EQ(messages_in(receive_imposter_message(member, players.context(), A, Q, json_dump(state_for(next, B)))).size(),
            1u);
  ASSERT_EQ(member_written.size(), 1u);
  EXPECT_EQ(member_written[0], imposter_list_json(member.games));
  EXPECT_FALSE(member.unsaved);
}

TEST(ImposterCommit, LimitsAndKeeping) {
  Players players;
  // 32 open lobbies hosted by the store's own id C.
  ImposterStore store = store_of(C, open_lobbies(32));
  const std::vector<ImposterGame> full = store.games;
  // A 33rd open game is refused, the list stays unchanged and the save error is set.
  EXPECT_FALSE(commit_imposter_game(store, players.context(), new_imposter_game(G, Q, C, {C, A, B})));
  EXPECT_EQ(store.games, full);
  EXPECT_EQ(store.error, std::string(kImposterSaveError));

  // Archived games beyond 64 drop out, oldest first; open ones keep their order.
  std::vector<ImposterGame> many = open_lobbies(40);
  // 40 closed, archived games with ids nth_id(0) to nth_id(39).
  for (ImposterGame& g : many) {
    g = close_imposter_game(g);
    g.archived = true;
  }
  std::vector<ImposterGame> mixed = open_lobbies(3);
  // The ids 100 to 102 keep these three open lobbies apart from the archived ones.
  for (int i = 0; i < 3; ++i) mixed[static_cast<std::size_t>(i)].id = nth_id(100 + i);
  std::vector<ImposterGame> list = many;
  // After inserting at index 5, the list holds 5 archived games, the 3 open ones, then 35
  // archived: 43 in all.
  list.insert(list.begin() + 5, mixed.begin(), mixed.end());
  // With 2 the result has 42 of the 43 games. The open lobbies 101 and 102 come first, and the
  // archived games follow from nth_id(0) on.
  std::vector<ImposterGame> kept = keep_imposter_games(list, 2);
  ASSERT_EQ(kept.size(), 42u);
  EXPECT_EQ(kept[0].id, nth_id(101));
  EXPECT_EQ(kept[1].id, nth_id(102));
  EXPECT_EQ(kept[2].id, nth_id(0));
  // Thirty more archived games (ids nth_id(200) to nth_id(229)) make 3 open and 70 archived.
  list.insert(list.end(), many.begin(), many.begin() + 30);
  for (int i = 0; i < 30; ++i) list[list.size() - 30 + static_cast<std::size_t>(i)].id = nth_id(200 + i);
  // Without the second argument the 64 newest archived games remain. 70 minus 64 drops the six
  // oldest, nth_id(0) to nth_id(5), so the first archived game kept is nth_id(6) and the last is
  // nth_id(229).
  kept = keep_imposter_games(list, std::nullopt);
  ASSERT_EQ(kept.size(), 3u + 64u);
  EXPECT_EQ(kept[3].id, nth_id(6));
  EXPECT_EQ(kept.back().id, nth_id(229));

  // The 32 lobbies are open in Q, none is open in R, and a list of archived games has no open game
  // at all.
  EXPECT_TRUE(find_open_imposter_game(full, Q));
  EXPECT_FALSE(find_open_imposter_game(full, R));
  EXPECT_FALSE(find_open_imposter_game(many, Q));
  // Each byte becomes two lowercase hex digits, in order. For example, 0xab gives "ab" and 0x10
  // gives "10".
  EXPECT_EQ(hex_id({0x00, 0x01, 0xab, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10}),
            "0001abff000000000000000000000010");
}

TEST(ImposterSync, ABlockedMemberClosesTheGame) {
  Players players;
  // C fails the check, so the host's sweep cancels the running vote.
  players.out = {C};
  ImposterStore host = store_of(A, {hosted("vote")});
  sync_imposter_games(host, players.context());
  EXPECT_EQ(host.games[0].phase, "canceled");
  // The cancel adds one to the revision, from 8 to 9, and the result still validates for host A.
  EXPECT_EQ(host.games[0].revision, 9);
  EXPECT_TRUE(validate_imposter_game(host.games[0], A));
  EXPECT_EQ(lines_in(host.output),
            (std::vector<GameChatLine>{{"game:imposter:" + G + ":close", "g:" + Q,
                                        "Imposter · Game closed · a player left or the host canceled"}}));
  auto sent = messages_in(host.output);
  ASSERT_EQ(sent.size(), 1u);
  // The new state goes only to B. A is the host's own id and C fails the check.
  EXPECT_EQ(sent[0].peer, B);

  // At revision 4096 the game is left as it stands.
  ImposterGame capped = hosted("vote");
  // At kImposterRevisionMax the cancel would need one more revision, so the game is kept
  // unchanged. One message still leaves.
  capped.revision = kImposterRevisionMax;
  capped.acknowledgements.clear();
  ImposterStore frozen = store_of(A, {capped});
  sync_imposter_games(frozen, players.context());
  EXPECT_EQ(frozen.games, std::vector<ImposterGame>{capped});
  EXPECT_EQ(messages_in(frozen.output).size(), 1u);

  // A member resends its pending command while it and the host pass.
  ImposterGame copy = copy_for(hosted("vote"), B);
  copy.sent = 3;
  // B's pending vote carries sequence 3 at revision 8.
  copy.pending = json_dump(command(hosted("vote"), "vote", 3, 8, C));
  ImposterStore member = store_of(B, {copy});
  // With everyone passing the check, the sweep resends the pending body to host A exactly as
  // stored.
  players.out.clear();
  sync_imposter_games(member, players.context());
  sent = messages_in(member.output);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].peer, A);
  EXPECT_EQ(sent[0].body, copy.pending);
  member.output.clear();
  // Once the host fails the check, the sweep sends nothing.
  players.out = {A};
  sync_imposter_games(member, players.context());
  EXPECT_TRUE(member.output.empty());
}

TEST(ImposterLocal, TheWordTable) {
  struct Row {
    const char* what;
    ImposterGame game;
    std::string own;
    std::string word;
    std::string value;
    bool accepted;
  };
  const ImposterGame clues = hosted("clues");                          // B is due
  const ImposterGame spoken_guess = hosted("guess", "spoken");
  ImposterGame lobby = new_imposter_game(G, Q, A, {A, B, C});
  // For an accepted row, the checks below differ by who runs the command: the host or a member.
  const std::vector<Row> rows = {
      {"join", lobby, B, "join", "", true},
      {"join with a value", lobby, B, "join", "x", false},
      {"leave", clues, B, "leave", "", true},
      {"a clue", clues, B, "clue", "tuxedo", true},
      {"a clue of two words", clues, B, "clue", "two words", false},
      {"a clue in a spoken game", hosted("clues", "spoken"), B, "clue", "fish", false},
      {"a guess", hosted("guess"), C, "guess", "tiger", true},
      {"a guess in a spoken game", spoken_guess, C, "guess", "tiger", false},
      {"a vote", hosted("vote"), C, "vote", A, true},
      {"a vote in upper case", hosted("vote"), C, "vote", "000000000000000A", false},
      {"a short vote", hosted("vote"), C, "vote", "a", false},
      {"start by a member", lobby, B, "start", "", false},
      {"cancel by a member", clues, B, "cancel", "", false},
      {"voting by a member", hosted("discussion"), B, "voting", "", false},
      {"judge by a member", spoken_guess, B, "judge", "correct", false},
      {"an unknown word", clues, B, "shout", "", false},
      {"judge by the host", spoken_guess, A, "judge", "wrong", true},
      {"judge Correct by the host", spoken_guess, A, "judge", "Correct", false},
      {"voting by the host", hosted("discussion"), A, "voting", "", true},
      {"the host's clue out of turn", clues, A, "clue", "snow", false},
  };
  for (const Row& row : rows) {
    Players players;
    // The host runs on the full game. Any other row runs on that member's copy, as it would hold
    // it.
    ImposterGame held = row.own == A ? row.game : copy_for(row.game, row.own);
    ImposterStore store = store_of(row.own, {held});
    EXPECT_EQ(imposter_local_command(store, players.context(), G, row.word, row.value), row.accepted) << row.what;
    // A refused local command leaves the store untouched and queues nothing.
    if (!row.accepted) {
      EXPECT_EQ(store.games, std::vector<ImposterGame>{held}) << row.what;
      EXPECT_TRUE(store.output.empty()) << row.what;
      continue;
    }
    const ImposterGame& after = store.games[0];
    // Every accepted local command adds one to the store's own sequence counter.
    EXPECT_EQ(after.sent, held.sent + 1) << row.what;
    // The host applies its command directly, so the revision goes up by one and no pending command
    // is kept.
    if (row.own == A) {
      EXPECT_EQ(after.revision, held.revision + 1) << row.what;
      continue;
    }
    // A member keeps the exact envelope it sent, numbered sent + 1, as pending, and sends it once
    // to host A.
    EXPECT_EQ(after.pending, json_dump(imposter_envelope(held, row.word, held.sent + 1, row.value))) << row.what;
    auto sent = messages_in(store.output);
    ASSERT_EQ(sent.size(), 1u) << row.what;
    EXPECT_EQ(sent[0].peer, A);
    EXPECT_EQ(sent[0].body, after.pending);
  }

  // One command in flight; none past 256; none in a finished game.
  Players players;
  ImposterStore store = store_of(B, {copy_for(clues, B)});
  // While one command is pending, a second is refused.
  ASSERT_TRUE(imposter_local_command(store, players.context(), G, "leave", ""));
  EXPECT_FALSE(imposter_local_command(store, players.context(), G, "leave", ""));
  ImposterGame worn = copy_for(clues, B);
  // A counter already at kImposterSequenceMax leaves no number for another command.
  worn.sent = kImposterSequenceMax;
  store = store_of(B, {worn});
  EXPECT_FALSE(imposter_local_command(store, players.context(), G, "leave", ""));
  store = store_of(B, {copy_for(hosted("done"), B)});
  EXPECT_FALSE(imposter_local_command(store, players.context(), G, "leave", ""));
  // With the host failing the check, a member cannot send.
  players.out = {A};
  store = store_of(B, {copy_for(clues, B)});
  EXPECT_FALSE(imposter_local_command(store, players.context(), G, "leave", "")) << "the host fails the check";
}

}  // namespace
}  // namespace sorvane

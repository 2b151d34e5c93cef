// The chess exchange on one installation: received commands and invitations,
// the user's own commands and their limits, invitations, saving and the chat
// lines of a save.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "sorvane/core/games/chess_exchange.h"
#include "sorvane/core/json_read.h"

namespace sorvane {
namespace {

// Peer ids are 16 lowercase hex characters. Upper-case or shorter ids are refused in the cases
// below.
const std::string kOwn = "0123456789abcdef";
const std::string kPeer = "fedcba9876543210";
const std::string kOther = "1111111111111111";
// A game id is 32 lowercase hex characters. It is also what the byte source 00, 11, …, ff produces
// in the invitation test.
const std::string kGame = "00112233445566778899aabbccddeeff";
// The fixed clock returned by the host; a record created from a received or sent invitation
// carries this as its creation time.
constexpr std::int64_t kNow = 1'700'000'123'456;

// One installation: its store and the hooks a host would pass.
struct Side {
  // The store starts with the own id kOwn, no games and no error.
  ChessStore store{kOwn, {}, std::nullopt};
  std::set<std::string> contacts{kPeer, kOther};
  // When set, the save hook returns false and stores nothing, which lets the tests check the error
  // text and the missing acknowledgement.
  bool saves_fail = false;
  int saves = 0;
  std::string file;
  // A queue for the random hook. Each call takes bytes from the front and removes them, and the
  // test fails if too few are left.
  std::vector<std::uint8_t> bytes;

  ChessHost host() {
    ChessHost h;
    // Only ids in contacts pass, so removing or adding a contact changes what is accepted.
    h.peer_check = [this](std::string_view p) { return contacts.count(std::string(p)) > 0; };
    h.display_name = [](std::string_view p) -> std::string {
      if (p == kOwn) return "Me";
      if (p == kPeer) return "Pat";
      return "Friend";
    };
    // Keeps the last saved text in file and counts successful saves. Failed saves leave both
    // untouched.
    h.save = [this](std::string_view text) {
      if (saves_fail) return false;
      file = std::string(text);
      ++saves;
      return true;
    };
    h.now = [] { return kNow; };
    h.random = [this](std::span<std::uint8_t> out) {
      ASSERT_GE(bytes.size(), out.size());
      std::copy_n(bytes.begin(), out.size(), out.begin());
      bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(out.size()));
    };
    return h;
  }

  GameOutputList receive(std::string_view body, const std::string& from = kPeer) {
    return receive_chess_message(store, from, body, host());
  }
  // Dereferences the search result without a check, so the game must exist.
  const ChessGame& game(const std::string& id = kGame) const { return *find_chess_game(store.games, id); }
};

// A record of the own player against kPeer; own is White unless told.
ChessGame record(ChessPhase phase, std::vector<std::string> moves = {}, bool own_white = true,
                 std::string id = kGame, std::string opponent = kPeer) {
  ChessGame g;
  g.id = std::move(id);
  g.white = own_white ? kOwn : opponent;
  g.black = own_white ? opponent : kOwn;
  g.phase = phase;
  g.moves = std::move(moves);
  // Distinct from kNow, so a record the code creates can be told apart from one the test set up.
  g.created = 5;
  return g;
}

// A distinct game id for the n-th filler record.
std::string nth_id(int n) {
  char buf[33];
  // Formats n+1 as 32 lowercase hex digits; for example n=0 gives 31 zeros then "1". The +1 keeps
  // fillers away from the all-zeros id that one refusal case uses on purpose.
  std::snprintf(buf, sizeof buf, "%032x", n + 1);
  return buf;
}

std::string body(std::int32_t seq, ChessAction action, std::int32_t ply, std::string move = "",
                 const std::string& game = kGame) {
  // The resulting JSON text has the form
  // {"v":1,"g":<game>,"s":<seq>,"a":<action>,"p":<ply>,"m":<move>}, as the repeat check below
  // spells out.
  return chess_command_body(chess_command_new(seq, action, ply, std::move(move)), game);
}

GameOutput message(std::string body, const std::string& to = kPeer) {
  // An outgoing chess message to the peer, with the second field left empty.
  return GameMessage{to, "", std::move(body), GameKind::chess};
}
// An acknowledgement echoes the sequence number it answers, with ply 0 and no move.
GameOutput ack(std::int32_t seq, const std::string& game = kGame) {
  return message(body(seq, ChessAction::ack, 0, "", game));
}
GameOutput notice(std::string text) { return GameNotification{kPeer, std::move(text)}; }
GameOutput line(std::string stage, std::string text, const std::string& game = kGame) {
  // Chat lines are keyed "game:chess:<id>:<stage>" and their text always begins "Chess · ".
  return GameChatLine{"game:chess:" + game + ":" + stage, kPeer, "Chess · " + std::move(text)};
}

// The file text reads back to exactly the store's list.
void expect_file_matches(const Side& side) {
  auto list = parse_json_value(side.file);
  ASSERT_TRUE(list && list->is_array());
  std::vector<ChessGame> read;
  // Each array element must read back as a game for the own id. The read list is compared in
  // order, so the file keeps the store's order.
  for (const OrderedJson& item : *list) {
    auto g = read_chess_game(item, kOwn);
    ASSERT_TRUE(g) << item.dump();
    read.push_back(*g);
  }
  EXPECT_EQ(read, side.store.games);
}

// --------------------------------------------------------------- receiving

TEST(ChessReceive, AppliesInOrderAcknowledgesRepeatsAndDropsGaps) {
  Side side;
  ChessGame g = record(ChessPhase::play, {"e2e4"});
  g.received = 7;
  g.sent = 4;
  side.store.games = {g};

  // 9 comes before 8: dropped, nothing saved, nothing answered.
  const std::string resign9 = body(9, ChessAction::resign, 2);
  EXPECT_TRUE(side.receive(resign9).empty());
  EXPECT_EQ(side.saves, 0);
  EXPECT_EQ(side.game(), g);

  // The ply is the number of moves already played: one move, e2e4, so e7e5 arrives with ply 1.
  EXPECT_EQ(side.receive(body(8, ChessAction::move, 1, "e7e5")),
            (GameOutputList{notice("Chess · your opponent moved"), ack(8)}));
  EXPECT_EQ(side.game().moves, (std::vector<std::string>{"e2e4", "e7e5"}));
  EXPECT_EQ(side.game().received, 8);
  EXPECT_EQ(side.saves, 1);
  expect_file_matches(side);

  // The resend of 9 now lands.
  EXPECT_EQ(side.receive(resign9), (GameOutputList{line("result", "Me won by resignation · game ended"),
                                                   notice("Chess · game updated"), ack(9)}));
  EXPECT_EQ(side.game().resigned, std::vector<std::string>{kPeer});
  EXPECT_EQ(side.game().received, 9);

  // A repeat of an applied command is only acknowledged.
  ChessGame before = side.game();
  int saves = side.saves;
  // A sequence number at or below received counts as a repeat. It is answered with an ack only: no
  // state change and no save.
  GameOutputList out = side.receive(body(5, ChessAction::move, 0, "e7e5"));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<GameMessage>(out[0]).body,
            R"({"v":1,"g":"00112233445566778899aabbccddeeff","s":5,"a":"ack","p":0,"m":""})");
  EXPECT_EQ(std::get<GameMessage>(out[0]).peer, kPeer);
  EXPECT_EQ(side.game(), before);
  EXPECT_EQ(side.saves, saves);
}

TEST(ChessReceive, MoveNoticeNamesTheResultItEnds) {
  Side side;
  // f2f3 e7e5 g2g4 and then d8h4 is a checkmate by Black. Own is White, so Pat wins and the game
  // ends.
  ChessGame g = record(ChessPhase::play, {"f2f3", "e7e5", "g2g4"});
  g.received = 2;
  side.store.games = {g};
  EXPECT_EQ(side.receive(body(3, ChessAction::move, 3, "d8h4")),
            (GameOutputList{line("result", "Pat won by checkmate · game ended"),
                            notice("Chess · Black wins by checkmate"), ack(3)}));
}

TEST(ChessReceive, RefusedCommandGetsNoAnswer) {
  Side side;
  ChessGame g = record(ChessPhase::play, {"e2e4"});
  g.received = 1;
  side.store.games = {g};
  // Sequence 2 is the next number, but after e2e4 it is Black's turn and e2e4 is not a legal Black
  // move. It is refused with no ack.
  EXPECT_TRUE(side.receive(body(2, ChessAction::move, 1, "e2e4")).empty());  // not legal there
  // The opponent plays Black here, and a cancel from Black is refused even with the right number.
  EXPECT_TRUE(side.receive(body(2, ChessAction::cancel, 0)).empty());        // Black may not cancel
  EXPECT_EQ(side.game(), g);
  EXPECT_EQ(side.saves, 0);
}

TEST(ChessReceive, AcknowledgementsClearPendingCommands) {
  Side side;
  ChessGame g = record(ChessPhase::play, {"e2e4"});
  // Own commands 2 and 3 are pending. Acks clear them by number, and only when they come from this
  // game's opponent.
  g.sent = 3;
  g.pending = {chess_command_new(2, ChessAction::move, 0, "e2e4"), chess_command_new(3, ChessAction::draw, 1, "")};
  side.store.games = {g};

  // Ack 5 matches no pending command, so nothing changes and nothing is saved.
  EXPECT_TRUE(side.receive(body(5, ChessAction::ack, 0)).empty());
  EXPECT_EQ(side.saves, 0);
  EXPECT_TRUE(side.receive(body(2, ChessAction::ack, 0), kOther).empty());  // not this game's opponent
  EXPECT_EQ(side.saves, 0);

  // A matching ack removes just that command and saves, and an ack itself is never answered.
  EXPECT_TRUE(side.receive(body(2, ChessAction::ack, 0)).empty());  // nothing goes back
  EXPECT_EQ(side.game().pending, (std::vector<ChessCommand>{chess_command_new(3, ChessAction::draw, 1, "")}));
  EXPECT_EQ(side.saves, 1);
  expect_file_matches(side);
}

TEST(ChessReceive, BodyOfAtMost512BytesIsRead) {
  Side side;
  ChessGame g = record(ChessPhase::play);
  g.received = 7;
  side.store.games = {g};
  auto padded = [](std::size_t length) {
    // Pads a valid command with an extra "x" field until the dump is exactly length bytes. For
    // example, if the dump with an empty x is 90 bytes, x gets 422 'a' characters for 512. The
    // unknown field is ignored, since the 512-byte body is still read.
    OrderedJson o = chess_command_json(chess_command_new(5, ChessAction::resign, 0, ""), kGame);
    o["x"] = "";
    std::string text = json_dump(o);
    o["x"] = std::string(length - text.size(), 'a');
    return json_dump(o);
  };
  ASSERT_EQ(padded(512).size(), 512u);
  // Sequence 5 is a repeat (received is 7), so an ack proves that the 512-byte body was parsed.
  // One byte more gives no answer at all.
  EXPECT_EQ(side.receive(padded(512)), (GameOutputList{ack(5)}));
  EXPECT_TRUE(side.receive(padded(513)).empty());
}

TEST(ChessReceive, DropsWhatFailsAnyCheck) {
  Side side;
  ChessGame g = record(ChessPhase::play);
  g.received = 7;
  side.store.games = {g};
  const std::string good = body(5, ChessAction::resign, 0);
  struct Case {
    const char* what;
    std::string body;
    std::string from;
  };
  std::string upper = good;
  // Only the case of the game id changes, yet the body is dropped: ids must be lowercase.
  upper.replace(upper.find("aabb"), 4, "AABB");
  const Case cases[] = {
      {"sender not a contact", good, "2222222222222222"},
      {"sender not the opponent", good, kOther},
      {"game id in upper case", upper, kPeer},
      {"game id of 31 characters", body(5, ChessAction::resign, 0, "", kGame.substr(1)), kPeer},
      {"no game id", R"({"v":1,"s":5,"a":"resign","p":0,"m":""})", kPeer},
      {"game id a number", R"({"v":1,"g":5,"s":5,"a":"resign","p":0,"m":""})", kPeer},
      {"not a command", R"({"v":1,"g":")" + kGame + R"(","s":0,"a":"resign","p":0,"m":""})", kPeer},
      {"not an object", "[" + good + "]", kPeer},
      {"trailing text", good + "x", kPeer},
  };
  // With received at 7, sequence 5 is a repeat that earns an ack but no save, so the saves check
  // below stays at zero.
  EXPECT_EQ(side.receive(good), (GameOutputList{ack(5)}));  // the base case passes
  for (const Case& c : cases) {
    EXPECT_TRUE(side.receive(c.body, c.from).empty()) << c.what;
  }
  EXPECT_EQ(side.saves, 0);
}

TEST(ChessReceive, Invitations) {
  const std::string invite = body(1, ChessAction::invite, 0);
  // Filler games are with kOther, so they count toward the store limit without touching the
  // invitation rules for kPeer.
  auto filler = [](int n, ChessPhase phase) { return record(phase, {}, true, nth_id(n), kOther); };
  auto peer_game = [](ChessPhase phase, bool own_white, std::vector<std::string> moves = {}) {
    return record(phase, std::move(moves), own_white, nth_id(200));
  };
  std::vector<ChessGame> many;
  // 64 held games block a new invitation.
  for (int i = 0; i < 64; ++i) many.push_back(filler(i, ChessPhase::declined));
  // Replacing one declined filler with two archived records lets the invitation through. Archived
  // tombstones are not counted toward the 64.
  std::vector<ChessGame> held63(many.begin(), many.end() - 1);
  held63.push_back(filler(100, ChessPhase::archived));
  held63.push_back(filler(101, ChessPhase::archived));

  struct Case {
    const char* what;
    std::vector<ChessGame> games;
    std::string body;
    bool taken;
  };
  const Case cases[] = {
      {"no game with the peer", {}, invite, true},
      {"peer already invited us", {peer_game(ChessPhase::offer, false)}, invite, false},
      {"unfinished game with the peer", {peer_game(ChessPhase::play, true, {"e2e4"})}, invite, false},
      {"finished game with the peer", {peer_game(ChessPhase::play, true, {"f2f3", "e7e5", "g2g4", "d8h4"})}, invite,
       true},
      {"declined game with the peer", {peer_game(ChessPhase::declined, false)}, invite, true},
      {"64 games held", many, invite, false},
      {"63 games held beside tombstones", held63, invite, true},
      {"sequence number 2", {}, body(2, ChessAction::invite, 0), false},
      {"ply 1", {}, body(1, ChessAction::invite, 1), false},
      {"another action", {}, body(1, ChessAction::accept, 0), false},
  };
  for (const Case& c : cases) {
    Side side;
    // Each case gets a fresh side. A refused invitation must leave the games exactly as given and
    // save nothing.
    side.store.games = c.games;
    GameOutputList out = side.receive(c.body);
    if (!c.taken) {
      EXPECT_TRUE(out.empty()) << c.what;
      EXPECT_EQ(side.store.games, c.games) << c.what;
      EXPECT_EQ(side.saves, 0) << c.what;
      continue;
    }
    EXPECT_EQ(out, (GameOutputList{line("invite", "Pat invited Me to play"),
                                   notice("Chess invitation · open Games to respond"), ack(1)}))
        << c.what;
    // The new record has the id from the body, the own player as Black, received 1, sent 0, no
    // pending commands and the host's clock as creation time.
    ChessGame expected = record(ChessPhase::offer, {}, false);
    expected.received = 1;
    expected.created = kNow;
    EXPECT_EQ(side.game(), expected) << c.what;
    expect_file_matches(side);
  }
}

TEST(ChessReceive, NoInvitationFromTheOwnId) {
  Side side;
  // The own id is made a contact so that the refusal can only come from the rule against inviting
  // oneself.
  side.contacts.insert(kOwn);
  EXPECT_TRUE(side.receive(body(1, ChessAction::invite, 0), kOwn).empty());
  EXPECT_TRUE(side.store.games.empty());
}

TEST(ChessReceive, TombstoneAcknowledgesRepeatsAndTheNextNumberOnly) {
  Side side;
  // An archived record acts as a tombstone: it keeps its counters so that late commands are still
  // answered.
  ChessGame tomb = record(ChessPhase::archived, {}, false);
  tomb.received = 4;
  tomb.sent = 3;
  side.store.games = {tomb};

  // Repeats are acknowledged without a save. A repeated invite (sequence 1) gets an ack but never
  // reopens the game.
  EXPECT_EQ(side.receive(body(3, ChessAction::resign, 0)), (GameOutputList{ack(3)}));
  EXPECT_EQ(side.receive(body(1, ChessAction::invite, 0)), (GameOutputList{ack(1)}));  // never taken again
  EXPECT_EQ(side.saves, 0);
  EXPECT_TRUE(side.receive(body(6, ChessAction::draw, 0)).empty());  // a gap

  // The next number: nothing applied, but acknowledged and counted.
  EXPECT_EQ(side.receive(body(5, ChessAction::draw, 0)), (GameOutputList{ack(5)}));
  // The next number only moves received forward. Moves, phase and everything else stay as they
  // were.
  ChessGame expected = tomb;
  expected.received = 5;
  EXPECT_EQ(side.store.games, std::vector<ChessGame>{expected});
  EXPECT_EQ(side.receive(body(6, ChessAction::draw, 0)), (GameOutputList{ack(6)}));

  // A failed save of the tombstone answers nothing, so the sender tries again.
  side.saves_fail = true;
  // The counter change must be saved before the ack goes out. A failed save leaves received at 6
  // and returns nothing.
  EXPECT_TRUE(side.receive(body(7, ChessAction::resign, 0)).empty());
  EXPECT_EQ(side.game().received, 6);
}

TEST(ChessReceive, FailedSaveIsNotAcknowledgedAndTheResendAppliesOnce) {
  Side side;
  ChessGame g = record(ChessPhase::play, {"e2e4"});
  g.received = 1;
  side.store.games = {g};
  const std::string move = body(2, ChessAction::move, 1, "e7e5");

  side.saves_fail = true;
  // The failed save leaves the store exactly as before and sets the error text. Since no ack goes
  // out, the sender resends.
  EXPECT_TRUE(side.receive(move).empty());
  EXPECT_EQ(side.store.games, std::vector<ChessGame>{g});
  EXPECT_EQ(side.store.error, "Could not save chess game. Please free storage and try again.");

  side.saves_fail = false;
  // The resend applies once and clears the error. A further copy is then a repeat: ack only and no
  // second save.
  EXPECT_EQ(side.receive(move), (GameOutputList{notice("Chess · your opponent moved"), ack(2)}));
  EXPECT_EQ(side.store.error, std::nullopt);
  EXPECT_EQ(side.receive(move), (GameOutputList{ack(2)}));
  EXPECT_EQ(side.game().moves, (std::vector<std::string>{"e2e4", "e7e5"}));
  EXPECT_EQ(side.saves, 1);
}

// ------------------------------------------------------------ own commands

TEST(ChessOwnCommand, RefusalsLeaveEverythingAsItWas) {
  auto with = [](ChessGame g, auto tweak) {
    tweak(g);
    return g;
  };
  // Gives a game n pending draw commands numbered 1..n, with sent set to match.
  auto pending = [](int n) {
    return [n](ChessGame& g) {
      g.sent = n;
      for (int i = 1; i <= n; ++i) g.pending.push_back(chess_command_new(i, ChessAction::draw, 0, ""));
    };
  };
  const ChessGame play = record(ChessPhase::play, {"e2e4", "e7e5"});
  const ChessGame mated = record(ChessPhase::play, {"f2f3", "e7e5", "g2g4", "d8h4"});
  struct Case {
    const char* what;
    ChessGame game;
    std::string action;
    std::string move;
  };
  const Case cases[] = {
      {"8 commands pending", with(play, pending(8)), "resign", ""},
      {"sent at 8,192 in offer", with(record(ChessPhase::offer), [](ChessGame& g) { g.sent = 8192; }), "cancel", ""},
      {"a move already pending",
       with(play,
            [](ChessGame& g) {
              g.sent = 1;
              g.pending = {chess_command_new(1, ChessAction::move, 1, "e2e4")};
            }),
       "move", "g1f3"},
      {"claimed draw", with(play, [](ChessGame& g) { g.claimed_draw = true; }), "resign", ""},
      {"checkmate", mated, "resign", ""},
      {"illegal move", play, "move", "e2e5"},
      {"move text with another action", play, "resign", "e2e4"},
      {"move without a text", play, "move", ""},
      {"invite", play, "invite", ""},
      {"ack", play, "ack", ""},
      {"an unknown word", play, "Resign", ""},
  };
  for (const Case& c : cases) {
    Side side;
    side.store.games = {c.game};
    ChessActionResult r = chess_local_action(side.store, kGame, c.action, c.move, side.host());
    EXPECT_FALSE(r.accepted) << c.what;
    EXPECT_TRUE(r.output.empty()) << c.what;
    // A refused action leaves the game as it was, saves nothing and sends nothing.
    EXPECT_EQ(side.store.games, std::vector<ChessGame>{c.game}) << c.what;
    EXPECT_EQ(side.saves, 0) << c.what;
  }

  Side side;
  side.store.games = {play};
  EXPECT_FALSE(chess_local_action(side.store, nth_id(9), "resign", "", side.host()).accepted);  // no such game
  // The opponent is no longer a contact, so own commands to it are refused.
  side.contacts.erase(kPeer);
  EXPECT_FALSE(chess_local_action(side.store, kGame, "resign", "", side.host()).accepted);
}

TEST(ChessOwnCommand, SecondMoveWaitsForTheAcknowledgementButResignDoesNot) {
  Side side;
  ChessGame g = record(ChessPhase::play, {"e2e4", "e7e5"});
  g.sent = 1;
  g.received = 1;
  g.pending = {chess_command_new(1, ChessAction::move, 0, "e2e4")};
  side.store.games = {g};
  EXPECT_FALSE(chess_local_action(side.store, kGame, "move", "g1f3", side.host()).accepted);
  // Resign is accepted while a move is pending, and it joins the pending list rather than
  // replacing it.
  EXPECT_TRUE(chess_local_action(side.store, kGame, "resign", "", side.host()).accepted);
  EXPECT_EQ(side.game().pending.size(), 2u);

  // Seven pending: one more fits, the ninth does not.
  Side full;
  ChessGame h = record(ChessPhase::play, {"e2e4"});
  for (int i = 1; i <= 7; ++i) h.pending.push_back(chess_command_new(i, ChessAction::draw, 0, ""));
  h.sent = 7;
  full.store.games = {h};
  // Seven pending plus this one makes eight, the most allowed, so the next resign is refused.
  EXPECT_TRUE(chess_local_action(full.store, kGame, "resign", "", full.host()).accepted);
  EXPECT_FALSE(chess_local_action(full.store, kGame, "resign", "", full.host()).accepted);
}

TEST(ChessOwnCommand, AcceptedCommandIsSavedAndEveryPendingCommandGoesOut) {
  Side side;
  ChessGame other = record(ChessPhase::offer, {}, true, nth_id(1), kOther);
  other.sent = 1;
  other.pending = {chess_command_new(1, ChessAction::invite, 0, "")};
  // The opponent of this game is not a contact, so its pending command stays in the store but is
  // not sent.
  ChessGame unreachable = record(ChessPhase::offer, {}, true, nth_id(2), "3333333333333333");
  unreachable.sent = 1;
  unreachable.pending = other.pending;
  ChessGame g = record(ChessPhase::play);
  g.sent = 1;
  g.received = 1;
  side.store.games = {g, other, unreachable};

  // The move is at ply 0 (no earlier moves) and takes sequence number sent+1 = 2.
  ChessActionResult r = chess_local_action(side.store, kGame, "move", "e2e4", side.host());
  EXPECT_TRUE(r.accepted);
  ChessGame expected = g;
  expected.moves = {"e2e4"};
  expected.sent = 2;
  expected.pending = {chess_command_new(2, ChessAction::move, 0, "e2e4")};
  // The changed game is moved to the end of the list, after the untouched ones.
  EXPECT_EQ(side.store.games, (std::vector<ChessGame>{other, unreachable, expected}));  // the changed one last
  expect_file_matches(side);
  // Each accepted action resends every pending command of every game whose peer is a contact, here
  // the other game's invite and then the new move.
  EXPECT_EQ(r.output, (GameOutputList{message(body(1, ChessAction::invite, 0, "", nth_id(1)), kOther),
                                      message(body(2, ChessAction::move, 0, "e2e4"))}));
}

TEST(ChessOwnCommand, FailedSaveRefusesAndTheSameActionWorksOnceStorageIsFree) {
  Side side;
  ChessGame g = record(ChessPhase::play);
  side.store.games = {g};
  side.saves_fail = true;
  ChessActionResult r = chess_local_action(side.store, kGame, "move", "e2e4", side.host());
  EXPECT_FALSE(r.accepted);
  EXPECT_TRUE(r.output.empty());
  // The store keeps the game as it was. The number that the move would have used is not spent.
  EXPECT_EQ(side.store.games, std::vector<ChessGame>{g});
  EXPECT_EQ(side.store.error, "Could not save chess game. Please free storage and try again.");

  side.saves_fail = false;
  EXPECT_TRUE(chess_local_action(side.store, kGame, "move", "e2e4", side.host()).accepted);
  EXPECT_EQ(side.store.error, std::nullopt);
  // The retry takes sequence 1, the number the failed attempt would have used.
  EXPECT_EQ(side.game().sent, 1);
}

// ------------------------------------------------------------ invitations

TEST(ChessInvite, NewGameFromTheByteSource) {
  Side side;
  // The 16 bytes 0x00, 0x11, …, 0xff, read as lowercase hex, give exactly kGame.
  for (int i = 0; i < 16; ++i) side.bytes.push_back(static_cast<std::uint8_t>(i * 17));
  const std::string id = "00112233445566778899aabbccddeeff";
  ChessInviteResult r = invite_chess(side.store, kPeer, side.host());
  ASSERT_EQ(r.id, id);
  // The inviter plays White, sends invite number 1 and keeps it pending until it is acknowledged.
  ChessGame expected = record(ChessPhase::offer);
  expected.sent = 1;
  expected.pending = {chess_command_new(1, ChessAction::invite, 0, "")};
  expected.created = kNow;
  EXPECT_EQ(side.store.games, std::vector<ChessGame>{expected});
  expect_file_matches(side);
  // The chat line comes before the message that carries the invitation.
  EXPECT_EQ(r.output, (GameOutputList{line("invite", "Me invited Pat to play"), message(body(1, ChessAction::invite, 0))}));
}

TEST(ChessInvite, Refusals) {
  auto peer_game = [](ChessPhase phase, bool own_white, std::vector<std::string> moves = {}) {
    return record(phase, std::move(moves), own_white, nth_id(300));
  };
  std::vector<ChessGame> many;
  for (int i = 0; i < 64; ++i) many.push_back(record(ChessPhase::declined, {}, true, nth_id(i), kOther));
  struct Case {
    const char* what;
    std::vector<ChessGame> games;
    std::string peer;
    bool invited;
  };
  const Case cases[] = {
      {"a contact", {}, kPeer, true},
      {"upper-case id", {}, "FEDCBA9876543210", false},
      {"short id", {}, kPeer.substr(1), false},
      {"own id", {}, kOwn, false},
      {"not a contact", {}, "2222222222222222", false},
      {"64 games held", many, kPeer, false},
      {"own open invitation", {peer_game(ChessPhase::offer, true)}, kPeer, false},
      {"their open invitation", {peer_game(ChessPhase::offer, false)}, kPeer, false},
      {"unfinished game", {peer_game(ChessPhase::play, false, {"e2e4"})}, kPeer, false},
      {"finished game", {peer_game(ChessPhase::play, false, {"f2f3", "e7e5", "g2g4", "d8h4"})}, kPeer, true},
      {"canceled game", {peer_game(ChessPhase::canceled, true)}, kPeer, true},
      {"the drawn id already held", {record(ChessPhase::archived, {}, true, std::string(32, '0'), kOther)}, kPeer,
       false},
  };
  for (const Case& c : cases) {
    Side side;
    side.contacts.insert(kOwn);  // the own id fails on its own rule
    // Sixteen zero bytes draw the id of 32 zeros, which the last case already holds, so that
    // invitation is refused.
    side.bytes.assign(16, 0);
    side.store.games = c.games;
    ChessInviteResult r = invite_chess(side.store, c.peer, side.host());
    // Accepted cases check only that an id came back. Refused ones must also leave the games and
    // output untouched.
    EXPECT_EQ(r.id.has_value(), c.invited) << c.what;
    if (!c.invited) {
      EXPECT_TRUE(r.output.empty()) << c.what;
      EXPECT_EQ(side.store.games, c.games) << c.what;
    }
  }
}

// ------------------------------------------------------- chat lines of saves

TEST(ChessSave, ChatLinesOfAChange) {
  const ChessGame offer = record(ChessPhase::offer);
  const ChessGame play = record(ChessPhase::play, {"e2e4"});
  auto with = [](ChessGame g, auto tweak) {
    tweak(g);
    return g;
  };
  struct Case {
    const char* what;
    std::optional<ChessGame> old;
    ChessGame now;
    GameOutputList lines;
  };
  // A chat line appears only when the phase or the result changes. A new record gets no line for
  // cancellation or archiving.
  const Case cases[] = {
      {"new invitation", std::nullopt, offer, {line("invite", "Me invited Pat to play")}},
      {"accepted", offer, record(ChessPhase::play), {line("start", "Game started · Me vs Pat")}},
      {"declined", offer, record(ChessPhase::declined), {line("close", "Pat declined the invitation · game closed")}},
      {"canceled", record(ChessPhase::play), record(ChessPhase::canceled),
       {line("close", "Invitation canceled · game closed")}},
      {"canceled when new", std::nullopt, record(ChessPhase::canceled), {}},
      {"unchanged", play, play, {}},
      {"archived when new", std::nullopt, record(ChessPhase::archived), {}},
      {"a move", play, with(play, [](ChessGame& g) { g.moves.push_back("e7e5"); }), {}},
      {"own resignation", play, with(play, [](ChessGame& g) { g.resigned = {kOwn}; }),
       {line("result", "Pat won by resignation · game ended")}},
      {"both resigned", with(play, [](ChessGame& g) { g.resigned = {kOwn}; }),
       with(play, [](ChessGame& g) { g.resigned = {kOwn, kPeer}; }),
       {line("result", "Draw · both players resigned · game ended")}},
      {"same result again", with(play, [](ChessGame& g) { g.agreed_draw = true; }),
       with(play,
            [](ChessGame& g) {
              g.agreed_draw = true;
              g.claimed_draw = true;
            }),
       {}},
      {"command limit reached", with(play, [](ChessGame& g) { g.sent = 8191; }),
       with(play, [](ChessGame& g) { g.sent = 8192; }), {line("result", "Draw · game command limit · game ended")}},
      {"new game in play with a result", std::nullopt, with(play, [](ChessGame& g) { g.agreed_draw = true; }),
       {line("start", "Game started · Me vs Pat"), line("result", "Draw · agreed · game ended")}},
  };
  for (const Case& c : cases) {
    Side side;
    if (c.old) side.store.games = {*c.old};
    GameOutputList out;
    // commit compares the new record with the stored one of the same id, or with none, and appends
    // lines to out.
    ASSERT_TRUE(commit_chess_games(side.store, c.now, side.host(), out)) << c.what;
    EXPECT_EQ(out, c.lines) << c.what;
  }
}

TEST(ChessSave, TooLongFileIsRefused) {
  Side side;
  std::vector<ChessGame> games;
  // Knights out and back: 1,024 legal plies of 7 bytes each in the file.
  const std::vector<std::string> cycle = {"g1f3", "g8f6", "f3g1", "f6g8"};
  ChessGame long_game = record(ChessPhase::play);
  // Each game holds kChessMaxPly moves, and 150 copies with distinct ids push the text past the
  // file limit.
  for (int i = 0; i < kChessMaxPly; ++i) long_game.moves.push_back(cycle[static_cast<std::size_t>(i) % 4]);
  for (int i = 0; i < 150; ++i) {
    ChessGame g = long_game;
    g.id = nth_id(i);
    games.push_back(g);
  }
  ASSERT_GT(chess_games_text(order_chess_games(games)).size(), kChessFileLimit);
  GameOutputList out;
  // An oversize file is refused before the save hook runs, so nothing is written and the store
  // stays empty.
  EXPECT_FALSE(save_chess_games(side.store, games, side.host(), out));
  EXPECT_EQ(side.saves, 0);
  EXPECT_TRUE(side.store.games.empty());
  // The stored error is exactly the shared save-error text.
  EXPECT_EQ(side.store.error, std::string(kChessSaveError));
}

}  // namespace
}  // namespace sorvane

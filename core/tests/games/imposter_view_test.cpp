/*
 * Checks the player's-eye JSON view of an imposter game, and the helpers around it: whose clue
 * turn it is, which actions a player may take, the secrecy of the word, parsing of the host's
 * record, clue and guess text rules, and the command envelope. Each case builds a game from the
 * fixture's `hosted` record (or a `member_copy` of it), optionally changes it through `edited`,
 * and asserts `validate_imposter_game` before reading a view. Validating first means every
 * expectation describes a game the validator accepts for that viewer.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "imposter_fixture.h"
#include "sorvane/core/games/imposter.h"

namespace sorvane {
namespace {

using namespace imposter_testing;
using Actions = std::vector<std::string>;

// Takes the game by value and applies the edit to that copy, so const base games such as `done` or
// `lobby` can be varied per row and stay unchanged.
ImposterGame edited(ImposterGame g, const std::function<void(ImposterGame&)>& edit) {
  edit(g);
  return g;
}

// Walks the JSON tree and gathers every string value and every key, so a secret word is caught
// whether it appears as a value or as a key name.
void collect_strings(const OrderedJson& v, std::vector<std::string>& out) {
  if (v.is_string()) out.push_back(v.get<std::string>());
  if (v.is_structured())
    for (const auto& [key, child] : v.items()) {
      out.push_back(key);
      collect_strings(child, out);
    }
}

// Pins the whole serialised view for B, including key order. B has the turn because A's clue is
// the only one given, so `myTurn` is true and the actions are clue then leave.
TEST(ImposterView, MemberInTheClueRoundExactly) {
  ImposterGame g = member_copy(hosted("clues"), B);
  ASSERT_TRUE(validate_imposter_game(g, B));
  EXPECT_EQ(json_dump(imposter_game_view(g, B)),
            R"({"id":"00112233445566778899aabbccddeeff","group":"00000000000000ff","phase":"clues","mode":"typed",)"
            R"("version":2,"category":"Animals","revision":8,"host":"000000000000000a","isHost":false,)"
            R"("members":["000000000000000a","000000000000000b","000000000000000c"],)"
            R"("accepted":["000000000000000a","000000000000000c","000000000000000b"],"joined":true,"role":"crew",)"
            R"("word":"penguin","turn":"000000000000000b","myTurn":true,)"
            R"("clues":[{"player":"000000000000000a","clue":"ice"}],"voters":[],"voted":false,"counts":{},)"
            R"("suspect":"","winner":"","won":false,"revealedSpy":"","revealedWord":"","waiting":false,)"
            R"("actions":["clue","leave"]})");
}

TEST(ImposterView, RoleAndWord) {
  // Per-viewer role and word reported while the game runs, then after it ends.
  const ImposterGame done = hosted("done");  // C was the imposter, the crew won
  struct Row {
    const char* what;
    ImposterGame game;
    std::string me;
    std::string role;
    std::string word;
  };
  // While the game runs the view reports the role and word stored in the viewer's copy (the
  // "tiger" row shows the stored word itself is used). Once the game is done, role and word follow
  // the revealed imposter and the stored fields are ignored. Lobby and canceled games show both as
  // empty.
  const std::vector<Row> rows = {
      {"host as crew", hosted("vote"), A, "crew", "penguin"},
      {"host as the imposter", hosted("vote", "typed", 2, A), A, "imposter", ""},
      {"member's copy, crew", member_copy(hosted("vote"), B), B, "crew", "penguin"},
      {"member's copy, imposter", member_copy(hosted("vote"), C), C, "imposter", ""},
      {"member's copy with another stored word", edited(member_copy(hosted("vote"), B),
                                                        [](ImposterGame& g) { g.word = "tiger"; }),
       B, "crew", "tiger"},
      {"done, host", done, A, "crew", "penguin"},
      {"done, a crew member that stored imposter", edited(member_copy(done, B), [](ImposterGame& g) {
         g.role = "imposter";
         g.word = "";
       }), B, "crew", "penguin"},
      {"done, the imposter that stored crew", edited(member_copy(done, C), [](ImposterGame& g) {
         g.role = "crew";
         g.word = "turtle";
       }), C, "imposter", ""},
      {"lobby", new_imposter_game(G, Q, A, {A, B, C}), B, "", ""},
      {"canceled", edited(new_imposter_game(G, Q, A, {A, B, C}), [](ImposterGame& g) { g.phase = "canceled"; }), A,
       "", ""},
  };
  for (const auto& r : rows) {
    ASSERT_TRUE(validate_imposter_game(r.game, r.me)) << r.what;
    OrderedJson v = imposter_game_view(r.game, r.me);
    EXPECT_EQ(v["role"], r.role) << r.what;
    EXPECT_EQ(v["word"], r.word) << r.what;
  }
}

// `won` is true only when the viewer is on the winning side. C is the imposter, so A and B win
// with the crew and C wins alone with the imposter.
TEST(ImposterView, WonOnlyWhenDone) {
  struct Row {
    std::string winner;
    std::string me;
    bool won;
  };
  for (const auto& r : std::vector<Row>{{"crew", B, true}, {"crew", C, false}, {"crew", A, true},
                                        {"imposter", B, false}, {"imposter", C, true}, {"imposter", A, false}}) {
    ImposterGame host = edited(hosted("done"), [&](ImposterGame& g) { g.winner = r.winner; });
    // A, the host, reads the host's own record; B and C read their member copies.
    ImposterGame g = r.me == A ? host : member_copy(host, r.me);
    OrderedJson v = imposter_game_view(g, r.me);
    EXPECT_EQ(v["won"], r.won) << r.winner << " " << r.me;
    EXPECT_EQ(v["winner"], r.winner);
    // The reveal is the same whichever side won, because it comes from the finished game and not
    // from the winner.
    EXPECT_EQ(v["revealedSpy"], C);
    EXPECT_EQ(v["revealedWord"], "penguin");
  }
  // Before the done phase nobody has won and the winner is empty, whoever is viewing.
  for (const char* phase : {"clues", "discussion", "vote", "guess"}) {
    for (const auto& me : {A, B, C}) {
      ImposterGame g = me == A ? hosted(phase) : member_copy(hosted(phase), me);
      OrderedJson v = imposter_game_view(g, me);
      EXPECT_EQ(v["won"], false) << phase;
      EXPECT_EQ(v["winner"], "") << phase;
    }
  }
}

TEST(ImposterView, ClueTurn) {
  // A gave the first clue.
  ImposterGame clues = hosted("clues");  // A gave the first clue
  // With only A's clue given, the next member in member order, B, is to play.
  EXPECT_EQ(clue_turn(clues), B);
  EXPECT_EQ(imposter_game_view(member_copy(clues, B), B)["myTurn"], true);
  EXPECT_EQ(imposter_game_view(clues, A)["myTurn"], false);
  EXPECT_EQ(imposter_game_view(clues, A)["turn"], B);
  // With no clues yet, the turn falls to the first member, A.
  EXPECT_EQ(clue_turn(edited(clues, [](ImposterGame& g) { g.clues.clear(); })), A);

  // Clue turns exist only in the typed clues phase. Spoken mode and every other phase give no
  // turn, which the view shows as a null `turn` and a false `myTurn`.
  for (const auto& g : {hosted("discussion"), hosted("vote"), hosted("clues", "spoken"), hosted("lobby"),
                        hosted("discussion", "spoken")}) {
    EXPECT_EQ(clue_turn(g), std::nullopt) << g.phase << " " << g.mode;
    OrderedJson v = imposter_game_view(g, A);
    EXPECT_TRUE(v["turn"].is_null()) << g.phase;
    EXPECT_EQ(v["myTurn"], false) << g.phase;
  }

  // B's clue stored before A's still shows after it, in member order.
  ImposterGame two = edited(clues, [](ImposterGame& g) { g.clues = {{B, "tuxedo"}, {A, "ice"}}; });
  // The reordered clue list still validates, and the view sorts clues into member order. The turn
  // passes to C because both A and B have given a clue, wherever their clues are stored.
  ASSERT_TRUE(validate_imposter_game(two, A));
  EXPECT_EQ(json_dump(imposter_game_view(two, A)["clues"]),
            R"([{"player":"000000000000000a","clue":"ice"},{"player":"000000000000000b","clue":"tuxedo"}])");
  EXPECT_EQ(clue_turn(two), C);
}

TEST(ImposterView, ActionsTable) {
  const ImposterGame lobby = new_imposter_game(G, Q, A, {A, B, C});
  const ImposterGame all_joined = edited(lobby, [](ImposterGame& g) { g.accepted = {A, B, C}; });
  const ImposterGame b_joined = edited(lobby, [](ImposterGame& g) { g.accepted = {A, B}; });
  // The pending text has the same shape that `imposter_envelope` produces in the last check of
  // this file.
  const ImposterGame with_pending = edited(member_copy(hosted("clues"), B), [](ImposterGame& g) {
    g.sent = 1;
    g.pending = R"({"v":2,"g":"00112233445566778899aabbccddeeff","a":"clue","r":8,"s":1,"x":"cold"})";
  });
  struct Row {
    const char* what;
    ImposterGame game;
    std::string me;
    Actions actions;
  };
  // Rows to note: the host may start only when every member has accepted. `sent` at 255 still
  // allows actions while 256 allows none. Any pending command empties the list, even in the done
  // phase. Done and canceled games offer only `remove`.
  const std::vector<Row> rows = {
      {"lobby, host, all joined", all_joined, A, {"start", "cancel"}},
      {"lobby, host, one missing", b_joined, A, {"cancel"}},
      {"lobby, member not joined", b_joined, C, {"join", "leave"}},
      {"lobby, member joined", b_joined, B, {"leave"}},
      {"typed clues, my turn", member_copy(hosted("clues"), B), B, {"clue", "leave"}},
      {"typed clues, not my turn", member_copy(hosted("clues"), C), C, {"leave"}},
      {"typed clues, host waiting", hosted("clues"), A, {"cancel"}},
      {"spoken clues, host", hosted("clues", "spoken"), A, {"discuss", "cancel"}},
      {"spoken clues, member", member_copy(hosted("clues", "spoken"), B), B, {"leave"}},
      {"discussion, host", hosted("discussion"), A, {"voting", "cancel"}},
      {"discussion, member", member_copy(hosted("discussion"), C), C, {"leave"}},
      {"spoken vote, host not voted", hosted("vote", "spoken"), A, {"vote", "cancel"}},
      {"vote, member voted", member_copy(hosted("vote"), B), B, {"leave"}},
      {"vote, member not voted", member_copy(hosted("vote"), C), C, {"vote", "leave"}},
      {"typed guess, the caught imposter", member_copy(hosted("guess"), C), C, {"guess", "leave"}},
      {"typed guess, crew", member_copy(hosted("guess"), B), B, {"leave"}},
      {"typed guess, host as the caught imposter", edited(hosted("guess", "typed", 2, A), [](ImposterGame& g) {
         g.suspect = A;
       }), A, {"guess", "cancel"}},
      {"spoken guess, host", hosted("guess", "spoken"), A, {"judge", "cancel"}},
      {"spoken guess, the imposter", member_copy(hosted("guess", "spoken"), C), C, {"leave"}},
      {"sent 255", edited(hosted("discussion"), [](ImposterGame& g) { g.sent = 255; }), A, {"voting", "cancel"}},
      {"sent 256", edited(hosted("discussion"), [](ImposterGame& g) { g.sent = 256; }), A, {}},
      {"a command pending", with_pending, B, {}},
      {"done with a command pending", edited(member_copy(hosted("done"), B), [&](ImposterGame& g) {
         g.sent = 1;
         g.pending = with_pending.pending;
       }), B, {}},
      {"done", member_copy(hosted("done"), B), B, {"remove"}},
      {"done, host", hosted("done"), A, {"remove"}},
      {"canceled", edited(lobby, [](ImposterGame& g) { g.phase = "canceled"; }), A, {"remove"}},
  };
  for (const auto& r : rows) {
    ASSERT_TRUE(validate_imposter_game(r.game, r.me)) << r.what;
    EXPECT_EQ(imposter_actions(r.game, r.me), r.actions) << r.what;
    // The view must list the same actions in the same order as `imposter_actions`.
    OrderedJson expected = OrderedJson::array();
    for (const auto& a : r.actions) expected.push_back(a);
    OrderedJson v = imposter_game_view(r.game, r.me);
    EXPECT_EQ(v["actions"], expected) << r.what;
    // `waiting` is true exactly when a command is pending.
    EXPECT_EQ(v["waiting"], !r.game.pending.empty()) << r.what;
  }
}

TEST(ImposterView, PrivacyOfTheHostsSecrets) {
  // Every view carries exactly these keys in this order, whatever the phase, mode or viewer.
  const std::vector<std::string> keys = {
      "id",     "group",   "phase",  "mode",   "version",     "category",     "revision", "host",    "isHost",
      "members", "accepted", "joined", "role", "word",        "turn",         "myTurn",   "clues",   "voters",
      "voted",  "counts",  "suspect", "winner", "won",        "revealedSpy",  "revealedWord", "waiting", "actions"};
  for (const char* mode : {"typed", "spoken"}) {
    for (const char* phase : {"lobby", "clues", "discussion", "vote", "guess", "done", "canceled"}) {
      for (const auto& spy : {A, C}) {
        ImposterGame host = hosted(phase, mode, 2, spy);
        // Lobby and canceled records are stripped of all round data before validation.
        if (std::string(phase) == "lobby" || std::string(phase) == "canceled") {
          host.role = host.word = host.secret = host.spy = "";
          host.ballots.clear();
          host.counts.clear();
          host.voters.clear();
          host.clues.clear();
          host.suspect = "";
        }
        ASSERT_TRUE(validate_imposter_game(host, A)) << phase << " " << mode;
        for (const auto& me : {A, B, C}) {
          ImposterGame g = me == A ? host : member_copy(host, me);
          OrderedJson v = imposter_game_view(g, me);
          std::vector<std::string> view_keys;
          for (const auto& [key, value] : v.items()) view_keys.push_back(key);
          EXPECT_EQ(view_keys, keys);
          // Before the game is done, the imposter's view must not contain the word anywhere.
          if (std::string(phase) != "done" && me == spy) {
            std::vector<std::string> texts;
            collect_strings(v, texts);
            for (const auto& t : texts) EXPECT_NE(t, "penguin") << phase << " " << mode << " " << me;
          }
        }
      }
    }
  }
}

// A record serialised from the host's game parses only for the host, A; parsing it as B fails in
// every phase.
TEST(ImposterView, TheHostsRunningRecordStaysWithTheHost) {
  for (const char* phase : {"clues", "discussion", "vote", "guess", "done"}) {
    OrderedJson j = imposter_game_json(hosted(phase));
    EXPECT_TRUE(parse_imposter_game(j, A)) << phase;
    EXPECT_FALSE(parse_imposter_game(j, B)) << phase;
  }
}

// Accepted clues are 1 to 32 bytes of ASCII letters, digits, apostrophes and hyphens. An empty
// clue, 33 bytes, a space, a non-ASCII byte, `!`, a newline or an embedded NUL is rejected.
TEST(ImposterTexts, Clues) {
  for (const std::string& ok : {std::string("o'clock"), std::string("x-ray"), std::string("42"), std::string("A"),
                                std::string(32, 'q'), std::string("Penguin")})
    EXPECT_TRUE(valid_clue(ok)) << ok;
  for (const std::string& bad : {std::string(""), std::string(33, 'q'), std::string("ice cream"),
                                 std::string("caf\xC3\xA9"), std::string("ice!"), std::string(" ice"),
                                 std::string("ice\n"), std::string("a\0b", 3)})
    EXPECT_FALSE(valid_clue(bad)) << bad;
}

TEST(ImposterTexts, Guesses) {
  // One letter, 46 spaces and another letter make exactly 48 bytes, the longest guess accepted.
  std::string spaced = "a" + std::string(46, ' ') + "b";
  ASSERT_EQ(spaced.size(), 48u);
  // Guesses may hold inner and outer spaces up to 48 bytes. An all-blank guess, 49 bytes,
  // punctuation, a tab or a non-ASCII byte is rejected.
  for (const std::string& ok : {spaced, std::string("  Penguin  "), std::string("o'clock-x 2"),
                                std::string(48, 'z')})
    EXPECT_TRUE(valid_guess(ok)) << ok;
  for (const std::string& bad : {std::string(49, 'z'), std::string("   "), std::string("penguin!"), std::string(""),
                                 std::string("caf\xC3\xA9"), std::string("pen\tguin")})
    EXPECT_FALSE(valid_guess(bad)) << bad;
}

// Envelope keys in order: version (`v`), game id (`g`), action (`a`), the record's revision (`r`),
// the given sequence number (`s`) and the text (`x`). Changing the game's version changes `v`
// alone.
TEST(ImposterEnvelope, VersionAndRevisionOfTheRecord) {
  ImposterGame g = new_imposter_game(G, Q, A, {A, B, C});
  g.version = 2;
  g.revision = 7;
  EXPECT_EQ(json_dump(imposter_envelope(g, "clue", 3, "penguins")),
            R"({"v":2,"g":"00112233445566778899aabbccddeeff","a":"clue","r":7,"s":3,"x":"penguins"})");
  g.version = 1;
  EXPECT_EQ(json_dump(imposter_envelope(g, "seen", 0, "")),
            R"({"v":1,"g":"00112233445566778899aabbccddeeff","a":"seen","r":7,"s":0,"x":""})");
}

}  // namespace
}  // namespace sorvane

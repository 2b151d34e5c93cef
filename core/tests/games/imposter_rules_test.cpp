// The host's rules of Imposter, one command at a time: sequence checks, the
// phases and their commands, the vote, the guess, the start's draws, and the
// uniform draw behind them.
#include <gtest/gtest.h>

#include <deque>
#include <limits>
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

// Builds a store that acts as host A unless another own id is given. Its byte source fails the
// test if it is called.
ImposterStore store_of(std::vector<ImposterGame> games, std::string own = A) {
  ImposterStore store;
  store.own_id = std::move(own);
  store.games = std::move(games);
  store.bytes = [](std::span<std::uint8_t>) { ADD_FAILURE() << "no random byte expected"; };
  return store;
}

// One command on a store holding only `game`: the answer, and the store.
struct Outcome {
  bool answer;
  ImposterStore store;

  // at(0) throws if the command left the store with no game.
  const ImposterGame& game() const { return store.games.at(0); }
};

// Applies one command to a fresh store holding only `game`. A caller may pass Players to make
// members fail the check; otherwise a default set is used.
Outcome run(const ImposterGame& game, std::string_view sender, const OrderedJson& cmd, Players* players = nullptr) {
  Players own_players;
  Players& p = players ? *players : own_players;
  Outcome o{false, store_of({game})};
  o.answer = apply_imposter_command(o.store, p.context(), game, sender, cmd);
  return o;
}

// A vote among A, B and C with nobody voted yet; C is the imposter.
ImposterGame fresh_vote(std::int32_t version = 2, const std::string& spy = C) {
  ImposterGame g = hosted("vote", "typed", version, spy);
  g.voters.clear();
  g.ballots.clear();
  // Counts are cleared as well, so version 2 tallies start from nothing.
  g.counts.clear();
  return g;
}

TEST(ImposterSequence, SequenceNumbersOfOneSender) {
  const ImposterGame vote = hosted("vote");  // C's last command was 1
  struct Row {
    const char* what;
    OrderedJson s;
    // Defaults to 8, the fixture vote's revision.
    OrderedJson r = 8;
  };
  OrderedJson no_r = command(vote, "vote", 2, 8, A);
  no_r.erase("r");
  // Sequence numbers run from 1 to 256 and must be whole numbers. With C's processed entry at 1
  // only 2 is next, so 3 is a gap. r must be a whole number too. Every row is refused, leaving the
  // game unchanged with no output.
  for (const Row& row : std::vector<Row>{{"s 0", 0}, {"s 257", 257}, {"s as text", "2"}, {"s 2.5", 2.5},
                                         {"a gap", 3}, {"r as text", 2, "8"}, {"r 1.5", 2, 1.5}}) {
    Outcome o = run(vote, C, command(vote, "vote", row.s, row.r, A));
    EXPECT_FALSE(o.answer) << row.what;
    EXPECT_EQ(o.store.games, std::vector<ImposterGame>{vote}) << row.what;
    EXPECT_TRUE(o.store.output.empty()) << row.what;
  }
  EXPECT_FALSE(run(vote, C, no_r).answer);
  // D is not a member, so even sequence 1 is refused.
  EXPECT_FALSE(run(vote, D, command(vote, "vote", 1, 8, A)).answer) << "not a member";
  Players players;
  players.out = {C};
  EXPECT_FALSE(run(vote, C, command(vote, "vote", 2, 8, A), &players).answer) << "fails the check";

  // 256 is the last number, taken once; again it is a repeat.
  ImposterGame worn = vote;
  // With 255 processed, 256 is the next and last number.
  int_map_set(worn.processed, C, 255);
  Outcome last = run(worn, C, command(worn, "vote", 256, 8, A));
  ASSERT_TRUE(last.answer);
  EXPECT_EQ(int_map_get(last.game().processed, C), 256);
  EXPECT_EQ(last.game().voters, (IdList{B, C}));
  // 256 again, now at revision 9, counts as a repeat. It is answered but changes nothing.
  Outcome again = run(last.game(), C, command(last.game(), "vote", 256, 9, A));
  EXPECT_TRUE(again.answer);
  EXPECT_EQ(again.game(), last.game());
}

TEST(ImposterSequence, RepeatGapAndNext) {
  ImposterGame vote = hosted("vote");
  int_map_set(vote.processed, C, 4);
  // A repeat (s equal to processed 4) is answered with a state to C carrying last 4. The game
  // stays unchanged.
  Outcome repeat = run(vote, C, command(vote, "vote", 4, 8, A));
  EXPECT_TRUE(repeat.answer);
  EXPECT_EQ(repeat.game(), vote);
  auto sent = messages_in(repeat.store.output);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].peer, C);
  EXPECT_EQ(sent[0].kind, GameKind::imposter);
  auto body = parse_json_object(sent[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["a"], "state");
  EXPECT_EQ((*body)["last"], 4);

  // 6 skips 5, so it is refused with no answer.
  Outcome gap = run(vote, C, command(vote, "vote", 6, 8, A));
  EXPECT_FALSE(gap.answer);
  EXPECT_EQ(gap.game(), vote);

  // 5 is next: it is processed, adds C's ballot for A and moves the revision from 8 to 9.
  Outcome next = run(vote, C, command(vote, "vote", 5, 8, A));
  EXPECT_TRUE(next.answer);
  EXPECT_EQ(next.game().revision, 9);
  EXPECT_EQ(int_map_get(next.game().processed, C), 5);
  EXPECT_EQ(next.game().ballots, (TextMap{{B, C}, {C, A}}));
  EXPECT_EQ(next.game().sent, 3) << "a member's command leaves the host's own counter";
}

TEST(ImposterRules, OnlyTheClueLooksAtTheRevision) {
  const ImposterGame clues = hosted("clues");  // A gave "ice"; B is due
  // A clue naming stale revision 7 is refused, but it is still recorded. B's processed entry moves
  // to 3 and the revision to 9, while the clues stay unchanged.
  Outcome old = run(clues, B, command(clues, "clue", 3, 7, "tuxedo"));
  ASSERT_TRUE(old.answer) << "refused, yet recorded";
  EXPECT_EQ(old.game().revision, 9);
  EXPECT_EQ(int_map_get(old.game().processed, B), 3);
  EXPECT_EQ(old.game().clues, clues.clues);

  const ImposterGame vote = hosted("vote");
  // A vote naming revision 1 is still counted.
  Outcome ballot = run(vote, C, command(vote, "vote", 2, 1, A));
  EXPECT_EQ(ballot.game().voters, (IdList{B, C}));

  ImposterGame lobby = new_imposter_game(G, Q, A, {A, B, C});
  lobby.revision = 5;
  // A join naming revision 1 while the lobby is at 5 is still counted.
  Outcome join = run(lobby, B, command(lobby, "join", 1, 1));
  EXPECT_EQ(join.game().accepted, (IdList{A, B}));
}

TEST(ImposterRules, CluesInTurnAndNeverTheSecret) {
  const ImposterGame clues = hosted("clues");  // secret "penguin"; A gave "ice"
  struct Row {
    const char* what;
    std::string sender;
    std::string clue;
    bool taken;
  };
  const std::vector<Row> rows = {
      {"the secret in another case", B, "Penguin", false},
      {"the secret", B, "penguin", false},
      {"longer than the secret", B, "penguins", true},
      {"the same clue as A", B, "ice", true},
      {"C before B", C, "flippers", false},
      {"A again", A, "snow", false},
      {"not a clue", B, "two words", false},
  };
  for (const Row& row : rows) {
    // The sender's next number. value() throws if the sender has no processed entry.
    const std::int32_t s = int_map_get(clues.processed, row.sender).value() + 1;
    Outcome o = run(clues, row.sender, command(clues, "clue", s, 8, row.clue));
    // A member's refused clue is still recorded and answered true. Only the host's own refused
    // clue returns false.
    ASSERT_EQ(o.answer, row.taken || row.sender != A) << row.what;
    if (!o.answer) continue;
    EXPECT_EQ(o.game().clues.size(), row.taken ? 2u : 1u) << row.what;
    EXPECT_EQ(o.game().revision, 9) << row.what;
  }

  // After A, B and C the talk begins.
  ImposterGame g = clues;
  // C may repeat A's clue "ice". After the third clue the phase moves to discussion.
  for (const auto& [who, clue] : std::vector<std::pair<std::string, std::string>>{{B, "cold"}, {C, "ice"}}) {
    Outcome o = run(g, who, command(g, "clue", int_map_get(g.processed, who).value() + 1, g.revision, clue));
    ASSERT_TRUE(o.answer);
    g = o.game();
  }
  EXPECT_EQ(g.phase, "discussion");
  EXPECT_EQ(g.clues, (TextMap{{A, "ice"}, {B, "cold"}, {C, "ice"}}));
}

TEST(ImposterRules, TheGuess) {
  const ImposterGame guess = hosted("guess");  // C, the imposter, was caught
  struct Row {
    const char* what;
    std::string sender;
    std::string value;
    const char* winner;  // nullptr: refused
  };
  // A guess matches the secret after surrounding spaces are trimmed, whatever its case. An inner
  // space or another word loses. A guess from someone other than C, only spaces or "pen!" is
  // refused, while still answered true.
  for (const Row& row : std::vector<Row>{{"padded, other case", C, "  Penguin  ", "imposter"},
                                         {"an inner space", C, "penguin s", "crew"},
                                         {"another word", C, "tiger", "crew"},
                                         {"by somebody else", B, "penguin", nullptr},
                                         {"only spaces", C, "   ", nullptr},
                                         {"not a guess", C, "pen!", nullptr}}) {
    Outcome o = run(guess, row.sender, command(guess, "guess", int_map_get(guess.processed, row.sender).value() + 1,
                                               8, row.value));
    ASSERT_TRUE(o.answer) << row.what;
    if (!row.winner) {
      EXPECT_EQ(o.game().phase, "guess") << row.what;
      continue;
    }
    EXPECT_EQ(o.game().phase, "done") << row.what;
    EXPECT_EQ(o.game().winner, row.winner) << row.what;
    EXPECT_EQ(o.game().revealed_word, "penguin");
    EXPECT_EQ(o.game().revealed_spy, C);
    EXPECT_TRUE(validate_imposter_game(o.game(), A)) << row.what;
  }
  // In spoken mode a typed guess is refused and the phase stays "guess".
  const ImposterGame spoken = hosted("guess", "spoken");
  Outcome typed_only = run(spoken, C, command(spoken, "guess", 2, 8, "penguin"));
  EXPECT_EQ(typed_only.game().phase, "guess");
}

TEST(ImposterRules, TheJudgement) {
  const ImposterGame spoken = hosted("guess", "spoken");
  struct Row {
    const char* what;
    std::string sender;
    std::string value;
    const char* winner;
  };
  // Only the host judges, and the word must match exactly: "correct" makes the imposter the winner
  // and "wrong" the crew.
  for (const Row& row : std::vector<Row>{{"correct", A, "correct", "imposter"},
                                         {"wrong", A, "wrong", "crew"},
                                         {"Correct", A, "Correct", nullptr},
                                         {"by a member", B, "correct", nullptr}}) {
    Outcome o = run(spoken, row.sender, command(spoken, "judge", int_map_get(spoken.processed, row.sender).value() + 1,
                                                8, row.value));
    // For refused rows only the phase is checked, not the answer.
    if (!row.winner) {
      EXPECT_EQ(o.store.games.at(0).phase, "guess") << row.what;
      continue;
    }
    ASSERT_TRUE(o.answer) << row.what;
    EXPECT_EQ(o.game().winner, row.winner) << row.what;
  }
  const ImposterGame typed = hosted("guess");
  // A judgement is refused in typed mode. Since this is the host's own command, the answer is
  // false and the game stays unchanged.
  Outcome o = run(typed, A, command(typed, "judge", 4, 8, "correct"));
  EXPECT_FALSE(o.answer) << "the host's own refused command";
  EXPECT_EQ(o.game(), typed);
}

TEST(ImposterRules, Votes) {
  struct Row {
    const char* what;
    std::string spy;
    std::vector<std::pair<std::string, std::string>> ballots;
    std::string phase;
    std::string winner;
    std::string suspect;
  };
  // A majority on the imposter leads to the guess phase. A majority on anyone else, or a tie, ends
  // the game with the imposter as the winner.
  const std::vector<Row> rows = {
      {"the imposter caught", A, {{A, B}, {B, A}, {C, A}}, "guess", "", A},
      {"the wrong one singled out", C, {{A, B}, {B, A}, {C, A}}, "done", "imposter", A},
      {"a tie", A, {{A, B}, {B, C}, {C, A}}, "done", "imposter", ""},
  };
  // Both versions reach the same outcome, but only version 2 keeps running counts.
  for (std::int32_t version : {1, 2}) {
    for (const Row& row : rows) {
      ImposterGame g = fresh_vote(version, row.spy);
      TextMap so_far;
      for (const auto& [voter, target] : row.ballots) {
        // Revision 1 is stale, and votes ignore it.
        Outcome o = run(g, voter, command(g, "vote", int_map_get(g.processed, voter).value() + 1, 1, target));
        ASSERT_TRUE(o.answer) << row.what;
        g = o.game();
        so_far.emplace_back(voter, target);
        EXPECT_EQ(g.counts, version == 2 ? tally_ballots(so_far) : IntMap{}) << row.what << " v" << version;
      }
      EXPECT_EQ(g.phase, row.phase) << row.what;
      EXPECT_EQ(g.winner, row.winner) << row.what;
      EXPECT_EQ(g.suspect, row.suspect) << row.what;
      EXPECT_EQ(g.ballots, so_far) << row.what;
      EXPECT_TRUE(validate_imposter_game(g, A)) << row.what;
    }
  }

  const ImposterGame vote = hosted("vote");  // B voted
  // Each of these votes is refused but recorded: a vote for oneself, for a non-member, a second
  // vote by B, and an upper-case id. The ballots stay unchanged.
  for (const auto& [what, voter, target] : std::vector<std::tuple<const char*, std::string, std::string>>{
           {"for itself", C, C}, {"for a stranger", C, D}, {"twice", B, A}, {"an upper-case id", C, "000000000000000A"}}) {
    Outcome o = run(vote, voter, command(vote, "vote", int_map_get(vote.processed, voter).value() + 1, 8, target));
    ASSERT_TRUE(o.answer) << what;
    EXPECT_EQ(o.game().ballots, vote.ballots) << what;
  }
}

TEST(ImposterRules, LeavingAndFinishedGames) {
  const ImposterGame vote = hosted("vote");
  // A member leaving a running vote closes the game exactly as close_imposter_game does. The
  // revision becomes 9 and B's processed entry 3, and the ballots and the secret are emptied.
  Outcome left = run(vote, B, command(vote, "leave", 3, 1));
  ASSERT_TRUE(left.answer);
  EXPECT_EQ(left.game(), [&] {
    ImposterGame closed = close_imposter_game(vote);
    closed.revision = 9;
    int_map_set(closed.processed, B, 3);
    return closed;
  }());
  EXPECT_TRUE(left.game().ballots.empty());
  EXPECT_TRUE(left.game().secret.empty());

  const ImposterGame done = hosted("done");
  for (const char* word : {"leave", "cancel", "vote", "guess"}) {
    // In a done game each member command is refused but recorded, so the revision still becomes 9.
    Outcome o = run(done, B, command(done, word, 3, 8, word == std::string("vote") ? A : ""));
    ASSERT_TRUE(o.answer) << word << ": refused, still recorded";
    EXPECT_EQ(o.game().phase, "done") << word;
    EXPECT_EQ(o.game().revision, 9) << word;
  }
  // The host's own commands in a done game return false.
  EXPECT_FALSE(run(done, A, command(done, "cancel", 4, 8)).answer);
  EXPECT_FALSE(run(done, A, command(done, "Cancel", 4, 8)).answer) << "words are exact";
}

TEST(ImposterRules, NothingPastTheHighestRevision) {
  ImposterGame capped = hosted("vote");
  capped.revision = kImposterRevisionMax;
  capped.acknowledgements.clear();
  for (const auto& [sender, word, value] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {C, "vote", A}, {B, "leave", ""}, {A, "cancel", ""}, {A, "vote", B}}) {
    Outcome o = run(capped, sender, command(capped, word, int_map_get(capped.processed, sender).value() + 1,
                                            kImposterRevisionMax, value));
    EXPECT_FALSE(o.answer) << word;
    EXPECT_EQ(o.game(), capped) << word;
  }
}

TEST(ImposterStart, DrawsTheImposterTheWordAndTheOrder) {
  ImposterGame lobby = new_imposter_game(G, Q, A, {A, B, C});
  // The accepted order A, C, B differs from the members' order.
  lobby.accepted = {A, C, B};
  lobby.category = "Food";
  lobby.version = 2;
  for (std::uint64_t k = 0; k < 3; ++k) {
    // The third draw, k + 3, gives k mod 3 = k, so the member order is rotated by k.
    std::deque<std::uint64_t> values = {4, 10, k + 3};  // 4 mod 3 = 1: B; 10 mod 8 = 2: "pizza"
    std::vector<std::uint64_t> bounds;
    Outcome o{false, store_of({lobby})};
    // Records each bound asked for and answers from the queue in order.
    o.store.random = [&](std::uint64_t bound) {
      bounds.push_back(bound);
      std::uint64_t v = values.front();
      values.pop_front();
      return v;
    };
    Players players;
    ASSERT_TRUE(apply_imposter_command(o.store, players.context(), lobby, A, command(lobby, "start", 1, 1)));
    const ImposterGame& g = o.game();
    // Three draws: the number of members, the category's 8 words, then the number of members again
    // for the order.
    EXPECT_EQ(bounds, (std::vector<std::uint64_t>{3, 8, 3}));
    EXPECT_EQ(g.spy, B);
    EXPECT_EQ(g.secret, "pizza");
    IdList rotated = lobby.members;
    std::rotate(rotated.begin(), rotated.begin() + static_cast<std::ptrdiff_t>(k), rotated.end());
    EXPECT_EQ(g.members, rotated) << k;
    EXPECT_EQ(g.phase, "clues");
    EXPECT_EQ(g.role, "crew");
    EXPECT_EQ(g.word, "pizza");
    EXPECT_EQ(g.sent, 1);
    EXPECT_TRUE(validate_imposter_game(g, A));
  }

  // The host as the imposter holds no word.
  Outcome o{false, store_of({lobby})};
  // All zero draws pick the first member, A, the host. As the imposter the host holds no word.
  std::deque<std::uint64_t> values = {0, 0, 0};
  o.store.random = [&](std::uint64_t) {
    std::uint64_t v = values.front();
    values.pop_front();
    return v;
  };
  Players players;
  ASSERT_TRUE(apply_imposter_command(o.store, players.context(), lobby, A, command(lobby, "start", 1, 1)));
  EXPECT_EQ(o.game().role, "imposter");
  EXPECT_EQ(o.game().word, "");

  // Refused: somebody has not joined, somebody fails the check, a member starts.
  ImposterGame waiting = lobby;
  // B has not joined, so the start is refused.
  waiting.accepted = {A, C};
  EXPECT_FALSE(run(waiting, A, command(waiting, "start", 1, 1)).answer);
  // C failing the check blocks the start and leaves the lobby unchanged.
  players.out = {C};
  Outcome checked = run(lobby, A, command(lobby, "start", 1, 1), &players);
  EXPECT_FALSE(checked.answer);
  EXPECT_EQ(checked.game(), lobby);
  Outcome by_member = run(lobby, B, command(lobby, "start", 1, 1));
  EXPECT_EQ(by_member.game().phase, "lobby");
}

TEST(ImposterStart, DrawsFromBytesWithoutASource) {
  ImposterGame lobby = new_imposter_game(G, Q, A, {A, B, C});
  lobby.accepted = {A, B, C};
  std::deque<std::uint8_t> bytes = {0, 0, 0, 0, 0, 0, 0, 2,   // spy: 2 mod 3, C
                                    0, 0, 0, 0, 0, 0, 1, 7,   // word: 263 mod 8 = 7, "turtle"
                                    0, 0, 0, 0, 0, 0, 0, 4};  // order: 4 mod 3 = 1
  ImposterStore store = store_of({lobby});
  // Without a random source, each draw reads eight bytes as one big-endian number.
  store.bytes = [&](std::span<std::uint8_t> out) {
    for (auto& b : out) {
      b = bytes.front();
      bytes.pop_front();
    }
  };
  Players players;
  ASSERT_TRUE(apply_imposter_command(store, players.context(), lobby, A, command(lobby, "start", 1, 1)));
  EXPECT_EQ(store.games[0].spy, C);
  EXPECT_EQ(store.games[0].secret, "turtle");
  EXPECT_EQ(store.games[0].members, (IdList{B, C, A}));
  // All 24 bytes are used: three draws of eight bytes.
  EXPECT_TRUE(bytes.empty());
}

TEST(RandomBelowU64, RedrawsTheTopOfTheRange) {
  struct Row {
    std::uint64_t n;
    std::vector<std::uint8_t> bytes;
    std::uint64_t want;
    std::size_t draws;
  };
  // Splits v into eight bytes, most significant first.
  auto be = [](std::uint64_t v) {
    std::vector<std::uint8_t> b;
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
  };
  auto cat = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // A drawn value is kept only when it is below max - max % n, which is a multiple of n, so every
  // remainder is equally likely. For n = 8, max % 8 = 7, so max - 7 and above are redrawn and max
  // - 8 is kept. For n = 3 and n = 1, only max itself is redrawn.
  const std::vector<Row> rows = {
      {3, cat(be(max), be(7)), 1, 2},            // 2^64 - 1 is drawn again for 3
      {3, be(max - 1), (max - 1) % 3, 1},        // the value just below is kept
      {8, cat(be(max - 7), be(13)), 5, 2},       // 2^64 - 8 is drawn again for 8
      {8, cat(be(max), cat(be(max - 3), be(max - 8))), (max - 8) % 8, 3},
      {1, be(max), 0, 2},                        // for 1 only 2^64 - 1 is drawn again
      {256, be(0x0102030405060708), 8, 1},       // big-endian
  };
  for (const Row& row : rows) {
    std::size_t at = 0;
    std::size_t draws = 0;
    std::vector<std::uint8_t> bytes = row.bytes;
    // The n = 1 row redraws once, so a second value of 5 is appended for that draw.
    if (row.n == 1) bytes = cat(bytes, be(5));
    // Counts each fill. at() throws if the code under test reads past the bytes provided.
    auto fill = [&](std::span<std::uint8_t> out) {
      ++draws;
      for (auto& b : out) b = bytes.at(at++);
    };
    EXPECT_EQ(random_below_u64(ImposterRandom{}, row.n, fill), row.want) << row.n;
    EXPECT_EQ(draws, row.draws) << row.n;
  }
  // A source answers for the bytes, reduced modulo n.
  EXPECT_EQ(random_below_u64([](std::uint64_t) { return std::uint64_t{17}; }, 8, nullptr), 1u);
}

TEST(RandomBelowU64Death, NZeroIsABrokenInvariant) {
  // n = 0 aborts with a message containing "at least 1".
  EXPECT_DEATH(random_below_u64(ImposterRandom{}, 0, [](std::span<std::uint8_t>) {}), "at least 1");
}

TEST(FinishImposterGame, RevealsAndKeepsTheRest) {
  const ImposterGame guess = hosted("guess");
  // Finishing sets the phase and the winner and reveals the word and the spy. Every other field
  // equals the guess-phase game.
  ImposterGame done = finish_imposter_game(guess, "crew");
  ImposterGame want = guess;
  want.phase = "done";
  want.winner = "crew";
  want.revealed_word = "penguin";
  want.revealed_spy = C;
  EXPECT_EQ(done, want);
}

}  // namespace
}  // namespace sorvane

/*
 * Tests the imposter game record: the fixed word packs and their lookup, the JSON text that
 * imposter_game_json writes, how parse_imposter_game reads it back for a given own id, and how
 * ballots are tallied. Most tests follow one pattern. They build a game with new_imposter_game or
 * the fixture helpers, serialize it, perhaps edit the JSON, and parse it as one member. Round
 * trips compare the parsed game with the original and the redumped text with the input byte for
 * byte. That makes key order and map entry order part of the contract.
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

// Pins the pack names, their order and the eight words of each. The pointer from word_pack must
// equal the address of the matching element of packs, so lookup and listing refer to one shared
// table rather than equal copies.
TEST(WordPacks, FourPacksOfEightInOrder) {
  struct Expected {
    const char* name;
    std::vector<std::string> words;
  };
  const std::vector<Expected> expected = {
      {"Animals", {"penguin", "elephant", "butterfly", "octopus", "tiger", "rabbit", "dolphin", "turtle"}},
      {"Food", {"popcorn", "pancake", "pizza", "sandwich", "lemon", "chocolate", "noodles", "watermelon"}},
      {"Places", {"beach", "library", "airport", "museum", "forest", "stadium", "bakery", "campsite"}},
      {"Objects", {"umbrella", "camera", "pillow", "bicycle", "candle", "backpack", "mirror", "guitar"}},
  };
  auto packs = word_packs();
  ASSERT_EQ(packs.size(), expected.size());
  for (std::size_t i = 0; i < packs.size(); ++i) {
    EXPECT_EQ(packs[i].name, expected[i].name);
    // words is copied into a vector of strings so the comparison holds whatever container type the
    // pack uses for its words.
    EXPECT_EQ(std::vector<std::string>(packs[i].words.begin(), packs[i].words.end()), expected[i].words);
    EXPECT_EQ(word_pack(expected[i].name), &packs[i]);
  }
  EXPECT_EQ(word_pack("Animals")->words[0], "penguin");
  EXPECT_EQ(word_pack("Animals")->words[7], "turtle");
  // Lookup is exact. A different case, a trailing space, the empty name and an unknown name all
  // give null.
  for (const char* other : {"animals", "ANIMALS", "Animals ", "", "Sports"}) EXPECT_EQ(word_pack(other), nullptr);
}

// Fixes the exact text of a new game. Every key is written, in this order, with empty strings,
// empty objects, empty arrays and zero for unset values. The game starts in lobby at revision 1
// with only the host accepted.
TEST(ImposterRecord, NewGameWritesEveryKeyInOrder) {
  ImposterGame g = new_imposter_game(G, Q, A, {A, B, C});
  EXPECT_EQ(json_dump(imposter_game_json(g)),
            R"({"id":"00112233445566778899aabbccddeeff","group":"00000000000000ff","host":"000000000000000a",)"
            R"("members":["000000000000000a","000000000000000b","000000000000000c"],"accepted":["000000000000000a"],)"
            R"("phase":"lobby","revision":1,"category":"Animals","clues":{},"voters":[],"role":"","word":"",)"
            R"("suspect":"","winner":"","revealedWord":"","revealedSpy":"","secret":"","spy":"","ballots":{},)"
            R"("processed":{},"acknowledgements":{},"sent":0,"pending":"","archived":false,"version":1,)"
            R"("mode":"typed","counts":{}})");
  // A fresh lobby record parses back to an equal game both for the host and for another member.
  EXPECT_EQ(parse_imposter_game(imposter_game_json(g), A), g);
  EXPECT_EQ(parse_imposter_game(imposter_game_json(g), C), g);
}

// The reader keeps map entries in their stored order. It does not sort them or follow the members
// list.
TEST(ImposterRecord, HostVoteRecordKeepsMapOrderThroughARoundTrip) {
  // Typed, version 2; clue order B, C, A; B voted for C and C for A; the
  // counts stored in another order than their tally.
  const std::string text =
      R"({"id":"00112233445566778899aabbccddeeff","group":"00000000000000ff","host":"000000000000000a",)"
      R"("members":["000000000000000b","000000000000000c","000000000000000a"],)"
      R"("accepted":["000000000000000a","000000000000000c","000000000000000b"],"phase":"vote","revision":11,)"
      R"("category":"Food","clues":{"000000000000000c":"cheese","000000000000000a":"round",)"
      R"("000000000000000b":"slice"},"voters":["000000000000000b","000000000000000c"],"role":"crew",)"
      R"("word":"pizza","suspect":"","winner":"","revealedWord":"","revealedSpy":"","secret":"pizza",)"
      R"("spy":"000000000000000c","ballots":{"000000000000000b":"000000000000000c","000000000000000c":)"
      R"("000000000000000a"},"processed":{"000000000000000c":4,"000000000000000a":2,"000000000000000b":3},)"
      R"("acknowledgements":{"000000000000000c":10,"000000000000000b":11},"sent":2,"pending":"",)"
      R"("archived":false,"version":2,"mode":"typed","counts":{"000000000000000a":1,"000000000000000c":1}})";
  // The text goes through the JSON reader first so that the redump at the end can be compared with
  // the original string.
  auto json = parse_json_object(text);
  ASSERT_TRUE(json);
  auto g = parse_imposter_game(*json, A);
  ASSERT_TRUE(g);
  // The first clue is C's, as in the text, even though members lists B first and clue order was B,
  // C, A.
  EXPECT_EQ(g->clues.front(), (std::pair<std::string, std::string>{C, "cheese"}));
  EXPECT_EQ(g->counts, (IntMap{{A, 1}, {C, 1}}));
  EXPECT_EQ(g->revealed_word, "");
  // The redump is byte-identical. That includes counts, kept as A then C even though tallying the
  // ballots (B for C, C for A) would put C first.
  EXPECT_EQ(json_dump(imposter_game_json(*g)), text);
  EXPECT_EQ(parse_imposter_game(imposter_game_json(*g), A), g);
  // Clearing the clone's clues must leave the original's three clues intact, so the clone is a
  // deep copy.
  ImposterGame copy = clone_imposter_game(*g);
  copy.clues.clear();
  EXPECT_EQ(g->clues.size(), 3u) << "a clone shares nothing";
}

// Twelve keys are optional. Removing all of them from a new game still reads as that same new
// game.
TEST(ImposterRecord, OptionalKeysReadAsTheirDefaults) {
  OrderedJson j = imposter_game_json(new_imposter_game(G, Q, A, {A, B, C}));
  for (const char* key : {"mode", "version", "secret", "spy", "pending", "clues", "ballots", "processed",
                          "acknowledgements", "counts", "sent", "archived"})
    j.erase(key);
  // Parsed as B, a member, so the absent host-only keys must not cause a rejection either.
  auto g = parse_imposter_game(j, B);
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, new_imposter_game(G, Q, A, {A, B, C}));

  // Each of these fifteen keys is required. Every iteration starts from a fresh record so that
  // exactly one key is missing.
  for (const char* key : {"members", "accepted", "voters", "host", "phase", "id", "revision", "group", "category",
                          "role", "word", "suspect", "winner", "revealedWord", "revealedSpy"}) {
    OrderedJson without = imposter_game_json(new_imposter_game(G, Q, A, {A, B, C}));
    without.erase(key);
    EXPECT_FALSE(parse_imposter_game(without, A)) << key;
  }
}

// A bad sent never rejects the record. Only a number with a whole value is read, so 2.0 gives 2
// while "3", null, 2.5 and an array give 0.
TEST(ImposterRecord, ValuesTakenAsText) {
  // `sent` that is not a whole number reads as 0.
  for (const auto& [value, sent] : std::vector<std::pair<OrderedJson, std::int32_t>>{
           {"3", 0}, {nullptr, 0}, {2.5, 0}, {2.0, 2}, {7, 7}, {OrderedJson::array(), 0}}) {
    OrderedJson j = imposter_game_json(new_imposter_game(G, Q, A, {A, B, C}));
    j["sent"] = value;
    auto g = parse_imposter_game(j, A);
    ASSERT_TRUE(g) << value.dump();
    EXPECT_EQ(g->sent, sent) << value.dump();
  }
  // A member's pending text is kept whatever JSON it was given as.
  for (const auto& [value, text] : std::vector<std::pair<OrderedJson, std::string>>{
           {2.5, "2.5"}, {nullptr, "null"}, {7, "7"}, {OrderedJson::array({1}), "[1]"}, {"x", "x"}}) {
    // pending keeps a string as it is and stores any other JSON as its dump, e.g. 2.5 becomes
    // "2.5" and [1] becomes "[1]".
    OrderedJson j = imposter_game_json(new_imposter_game(G, Q, A, {A, B, C}));
    j["pending"] = value;
    auto g = parse_imposter_game(j, B);
    ASSERT_TRUE(g) << text;
    EXPECT_EQ(g->pending, text);
  }
}

using Edit = std::function<void(OrderedJson&)>;

// One row of the validation table. base builds the starting game, edit changes its JSON, own is
// the id the record is parsed as, and kept says whether parsing must succeed.
struct Case {
  const char* what;
  std::function<ImposterGame()> base;
  Edit edit;
  std::string own;
  bool kept;
};

// Builds a JSON array of id strings for member, accepted and voter lists.
OrderedJson ids(std::initializer_list<std::string> list) { return OrderedJson(std::vector<std::string>(list)); }

// Every base row has no edit and must be accepted. Any rejection in a later row therefore comes
// from that row's edit alone.
TEST(ImposterRecord, ValidationTable) {
  const Edit none = [](OrderedJson&) {};
  const auto lobby = [] { return new_imposter_game(G, Q, A, {A, B, C}); };
  const auto clues = [] { return hosted("clues"); };
  const auto vote = [] { return hosted("vote"); };
  const auto spoken_vote = [] { return hosted("vote", "spoken"); };
  const auto v1_vote = [] { return hosted("vote", "typed", 1); };
  const auto done = [] { return hosted("done"); };
  const auto member_clues = [] { return member_copy(hosted("clues"), B); };
  const auto member_done = [] { return member_copy(hosted("done"), B); };
  // No helper covers canceled, so a fresh lobby game just has its phase replaced.
  const auto canceled = [] {
    ImposterGame g = new_imposter_game(G, Q, A, {A, B, C});
    g.phase = "canceled";
    return g;
  };
  // Nine distinct ids, starting with A, B, C and D. They are used to overfill both the clue map
  // and the member list, and each overfilled record is rejected.
  const std::string nine_clues[] = {A, B, C, D, "000000000000000e", "000000000000000f", "0000000000000010",
                                    "0000000000000011", "0000000000000012"};
  // The reader rows show the numeric and type rules. Revision must be a whole number from 1 to
  // 4096, so 1.0 passes and "1" fails. Version above 2 or given as text fails, and archived must
  // be a boolean. Clues or ballots of the wrong type still parse, but counts given as an array
  // does not.
  const std::vector<Case> cases = {
      // The bases.
      {"lobby", lobby, none, A, true},
      {"typed clues, host", clues, none, A, true},
      {"typed vote, host", vote, none, A, true},
      {"spoken vote, host", spoken_vote, none, A, true},
      {"version 1 vote, host", v1_vote, none, A, true},
      {"done, host", done, none, A, true},
      {"clues, member", member_clues, none, B, true},
      {"done, member", member_done, none, B, true},
      {"canceled", canceled, none, C, true},

      // Reader.
      {"not an object", lobby, [](OrderedJson& j) { j = OrderedJson::array(); }, A, false},
      {"revision as text", lobby, [](OrderedJson& j) { j["revision"] = "1"; }, A, false},
      {"revision 1.0", lobby, [](OrderedJson& j) { j["revision"] = 1.0; }, A, true},
      {"revision 4096", vote, [](OrderedJson& j) { j["revision"] = 4096; }, A, true},
      {"revision 4097", vote, [](OrderedJson& j) { j["revision"] = 4097; }, A, false},
      {"revision 0", lobby, [](OrderedJson& j) { j["revision"] = 0; }, A, false},
      {"version 3", vote, [](OrderedJson& j) { j["version"] = 3; }, A, false},
      {"version as text", lobby, [](OrderedJson& j) { j["version"] = "1"; }, A, false},
      {"archived 1", canceled, [](OrderedJson& j) { j["archived"] = 1; }, A, false},
      {"clues as an array", lobby, [](OrderedJson& j) { j["clues"] = OrderedJson::array({"ice"}); }, A, true},
      {"clues with 9 entries", lobby, [&](OrderedJson& j) {
         // The clue map is rebuilt from empty so that it holds exactly the nine entries.
         j["clues"] = OrderedJson::object();
         for (const auto& id : nine_clues) j["clues"][id] = "ice";
       }, A, false},
      {"a clue that is a number", clues, [](OrderedJson& j) { j["clues"][A] = 7; }, A, false},
      {"ballots as a string", lobby, [](OrderedJson& j) { j["ballots"] = "none"; }, A, true},
      {"counts as an array", lobby, [](OrderedJson& j) { j["counts"] = OrderedJson::array(); }, A, false},
      {"a member as a number", lobby, [](OrderedJson& j) { j["members"] = OrderedJson::array({A, B, 12}); }, A,
       false},

      // Members and joining.
      {"two members", lobby, [](OrderedJson& j) { j["members"] = ids({A, B}); }, A, false},
      {"nine members", lobby, [&](OrderedJson& j) {
         // The member list is rebuilt from empty with all nine ids. A stays first, so host and own
         // id remain members and only the size is at fault.
         j["members"] = OrderedJson::array();
         for (const auto& id : nine_clues) j["members"].push_back(id);
       }, A, false},
      {"a member twice", lobby, [](OrderedJson& j) { j["members"] = ids({A, B, B}); }, A, false},
      {"accepted twice", lobby, [](OrderedJson& j) { j["accepted"] = ids({A, A}); }, A, false},
      {"own id not a member", lobby, none, D, false},
      {"host not a member", lobby, [](OrderedJson& j) { j["host"] = D; }, A, false},
      {"host first among members", lobby, [](OrderedJson& j) { j["members"] = ids({B, C, A}); }, A, true},
      {"accepted without the host", lobby, [](OrderedJson& j) { j["accepted"] = ids({B}); }, B, false},
      {"a round before all joined", member_clues, [](OrderedJson& j) { j["accepted"] = ids({A, B}); }, B, false},
      {"upper-case group", lobby, [](OrderedJson& j) { j["group"] = "00000000000000FF"; }, A, false},
      {"empty group", lobby, [](OrderedJson& j) { j["group"] = ""; }, A, false},
      {"unknown pack", lobby, [](OrderedJson& j) { j["category"] = "animals"; }, A, false},
      {"phase voting", vote, [](OrderedJson& j) { j["phase"] = "voting"; }, A, false},

      // Mode and version.
      {"mode Typed", lobby, [](OrderedJson& j) { j["mode"] = "Typed"; }, A, false},
      {"mode whisper", lobby, [](OrderedJson& j) { j["mode"] = "whisper"; }, A, false},
      {"mode 5", lobby, [](OrderedJson& j) { j["mode"] = 5; }, A, false},
      {"spoken in version 1", spoken_vote, [](OrderedJson& j) {
         // Spoken mode needs version 2. The record still fails with version 1, even with counts
         // cleared.
         j["version"] = 1;
         // Counts are emptied because a version 1 record with any counts fails on its own, as a
         // later row shows.
         j["counts"] = OrderedJson::object();
       }, A, false},
      {"spoken with a clue", spoken_vote, [](OrderedJson& j) { j["clues"] = OrderedJson{{A, "ice"}}; }, A, false},
      {"version 1 with counts", v1_vote, [](OrderedJson& j) { j["counts"] = OrderedJson{{C, 1}}; }, A, false},
      {"counts in another order", [] { return hosted("guess"); },
       [](OrderedJson& j) { j["counts"] = OrderedJson{{A, 1}, {C, 2}}; }, A, true},
      {"counts off by one", [] { return hosted("guess"); },
       [](OrderedJson& j) { j["counts"] = OrderedJson{{C, 1}, {A, 1}}; }, A, false},
      {"counts not adding up to the voters", [] { return member_copy(hosted("vote"), B); },
       [](OrderedJson& j) { j["counts"] = OrderedJson{{C, 2}}; }, B, false},
      {"counts of 9", vote, [](OrderedJson& j) {
         // Counts must carry the tally's values and add up to the number of voters. Key order is
         // free: in guess, A 1 and C 2 passes while C 1 and A 1 fails. A single count of 9 exceeds
         // the voters.
         j["counts"] = OrderedJson{{C, 9}};
       }, A, false},

      // Clues.
      {"clue with an apostrophe and a hyphen", clues, [](OrderedJson& j) { j["clues"][A] = "o'clock-x"; }, A, true},
      {"clue with a space", clues, [](OrderedJson& j) { j["clues"][A] = "ice cream"; }, A, false},
      {"empty clue", clues, [](OrderedJson& j) { j["clues"][A] = ""; }, A, false},
      {"clue of 33 bytes", clues, [](OrderedJson& j) { j["clues"][A] = std::string(33, 'a'); }, A, false},
      {"clue of 32 bytes", clues, [](OrderedJson& j) { j["clues"][A] = std::string(32, 'a'); }, A, true},
      {"second member's clue first", clues, [](OrderedJson& j) { j["clues"] = OrderedJson{{B, "ice"}}; }, A, false},
      {"a clue from everybody while in clues", clues,
       [](OrderedJson& j) { j["clues"] = OrderedJson{{A, "ice"}, {B, "cold"}, {C, "bird"}}; }, A, false},
      {"typed vote missing a clue", vote, [](OrderedJson& j) { j["clues"].erase(C); }, A, false},
      {"a stranger's clue", clues, [](OrderedJson& j) { j["clues"] = OrderedJson{{A, "ice"}, {D, "cold"}}; }, A,
       false},

      // Numbers.
      {"sent 256", vote, [](OrderedJson& j) { j["sent"] = 256; }, A, true},
      {"sent 257", vote, [](OrderedJson& j) { j["sent"] = 257; }, A, false},
      {"processed 257", vote, [](OrderedJson& j) { j["processed"][B] = 257; }, A, false},
      {"processed -1", vote, [](OrderedJson& j) { j["processed"][B] = -1; }, A, false},
      {"acknowledgement above revision", vote, [](OrderedJson& j) { j["acknowledgements"][B] = 9; }, A, false},
      {"pending of 513 bytes", member_clues, [](OrderedJson& j) { j["pending"] = std::string(513, 'x'); }, B, false},

      // Votes.
      {"a vote for oneself", vote, [](OrderedJson& j) {
         // The counts are changed to match the edited ballot. That makes the self-vote the only
         // fault.
         j["ballots"][B] = B;
         j["counts"] = OrderedJson{{B, 1}};
       }, A, false},
      {"a ballot for a stranger", vote, [](OrderedJson& j) {
         // D is not among the members, so a ballot naming D fails even with matching counts.
         j["ballots"][B] = D;
         j["counts"] = OrderedJson{{D, 1}};
       }, A, false},
      {"ballots of other voters", vote, [](OrderedJson& j) {
         // This leaves a single ballot, keyed by C, with matching counts. It is still rejected, so
         // ballots must come from the recorded voters.
         j["ballots"] = OrderedJson{{C, B}};
         j["counts"] = OrderedJson{{B, 1}};
       }, A, false},
      {"guess before all voted", [] { return hosted("guess"); }, [](OrderedJson& j) {
         // Voters, ballots and counts agree with each other here. Guess still fails because C has
         // not voted.
         j["voters"] = ids({B, A});
         j["ballots"] = OrderedJson{{B, C}, {A, C}};
         j["counts"] = OrderedJson{{C, 2}};
       }, A, false},
      {"guess without a suspect", [] { return hosted("guess"); }, [](OrderedJson& j) { j["suspect"] = ""; }, A,
       false},
      {"votes in discussion", vote, [](OrderedJson& j) { j["phase"] = "discussion"; }, A, false},

      // Roles and results.
      {"crew without a word", member_clues, [](OrderedJson& j) { j["word"] = ""; }, B, false},
      {"crew with a word of another pack", member_clues, [](OrderedJson& j) { j["word"] = "pizza"; }, B, false},
      {"imposter with a word", member_clues, [](OrderedJson& j) { j["role"] = "imposter"; }, B, false},
      {"imposter without a word", member_clues, [](OrderedJson& j) {
         // An imposter must hold no word, while crew must hold a word from the category's pack.
         // Only this combination of role and empty word passes.
         j["role"] = "imposter";
         j["word"] = "";
       }, B, true},
      {"a role in the lobby", lobby, [](OrderedJson& j) { j["role"] = "crew"; }, A, false},
      {"role Crew", member_clues, [](OrderedJson& j) { j["role"] = "Crew"; }, B, false},
      {"done without a winner", done, [](OrderedJson& j) { j["winner"] = ""; }, A, false},
      {"done with winner spy", done, [](OrderedJson& j) { j["winner"] = "spy"; }, A, false},
      {"done revealing a word of no pack", member_done, [](OrderedJson& j) { j["revealedWord"] = "Penguin"; }, B,
       false},
      {"done revealing a stranger", member_done, [](OrderedJson& j) { j["revealedSpy"] = D; }, B, false},
      {"a winner before done", vote, [](OrderedJson& j) { j["winner"] = "crew"; }, A, false},
      {"a revealed word before done", vote, [](OrderedJson& j) { j["revealedWord"] = "penguin"; }, A, false},
      {"archived vote", vote, [](OrderedJson& j) { j["archived"] = true; }, A, false},
      {"archived canceled", canceled, [](OrderedJson& j) { j["archived"] = true; }, A, true},
      {"archived done, host", done, [](OrderedJson& j) { j["archived"] = true; }, A, true},

      // Host-only fields.
      {"running host record read by a member", vote, none, B, false},
      {"member copy with a secret", member_clues, [](OrderedJson& j) { j["secret"] = "penguin"; }, B, false},
      {"member copy with one processed entry", member_clues, [](OrderedJson& j) { j["processed"] = OrderedJson{{B, 1}}; },
       B, false},
      {"member copy with a spy", member_clues, [](OrderedJson& j) { j["spy"] = C; }, B, false},
      {"member copy with an acknowledgement", member_clues,
       [](OrderedJson& j) { j["acknowledgements"] = OrderedJson{{B, 1}}; }, B, false},
      {"host secret in another case", vote, [](OrderedJson& j) { j["secret"] = "Penguin"; }, A, false},
      {"host secret of another pack", vote, [](OrderedJson& j) { j["secret"] = "pizza"; }, A, false},
      {"host without a spy", vote, [](OrderedJson& j) { j["spy"] = ""; }, A, false},
      {"host ballots missing a voter", vote, [](OrderedJson& j) {
         // Both maps are emptied together so that they still agree. The missing ballots of the
         // recorded voters are then the only fault.
         j["ballots"] = OrderedJson::object();
         j["counts"] = OrderedJson::object();
       }, A, false},
  };
  for (const auto& c : cases) {
    // This stops with the row's label if a base function is empty, rather than calling it.
    ASSERT_TRUE(c.base) << c.what;
    OrderedJson j = imposter_game_json(c.base());
    // The edit works on the serialized form, so it can create records that no game value could
    // produce.
    c.edit(j);
    // Only acceptance or rejection is compared here, and a failure is labelled with the row's
    // description.
    EXPECT_EQ(parse_imposter_game(j, c.own).has_value(), c.kept) << c.what;
  }
}

// Each target gets one count per ballot naming it, and keys are ordered by the first ballot that
// names them. B comes first from A's ballot, then A with 2. No ballots give an empty map.
TEST(ImposterRecord, TallyKeepsTheOrderOfFirstVotes) {
  EXPECT_EQ(tally_ballots({{A, B}, {B, A}, {C, A}}), (IntMap{{B, 1}, {A, 2}}));
  EXPECT_EQ(tally_ballots({}), IntMap{});
}

}  // namespace
}  // namespace sorvane

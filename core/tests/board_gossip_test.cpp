/*
 * Exercises the gossip side of the board: id lists, answers to queries, deletions, sweeps by time,
 * the board file and records made with this node's own keys. Most tests build signed records with
 * BoardSigner, add them to a Board through insert_record at kNow, then act on that board and check
 * both the returned value and the board's fields afterwards. apply_deletion answers with the items
 * to forward, or nothing when the deletion is refused or has nothing left to delete. sweep_board
 * answers whether it removed anything, so a second sweep at the same time reports false.
 */
#include "sorvane/core/board_gossip.h"

#include <gtest/gtest.h>

#include "sorvane/core/node_identity.h"
#include "sorvane/testing/board_signer.h"

namespace sorvane::board_gossip_test {
namespace {

using testing_support::BoardSigner;

// A fixed clock in milliseconds shared by every test, so expiry checks never depend on the real
// time; kNow + 21'600'000 below is six hours.
constexpr std::int64_t kNow = 1'800'000'000'000;

// Consecutive numbers from 0x1000 make n distinct peer id texts, which lets the tests see which
// entries survive a cut.
std::vector<std::string> hex_ids(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(peer_id_text(0x1000 + i));
  return out;
}

TEST(BoardIds, ListsAreCutAt400AndNonTextsReadAsTheirJson) {
  auto ids = hex_ids(450);
  OrderedJson written = ids_json(ids);
  // 450 ids go in and only the first 400 are written, so ids[399] is the last one kept.
  ASSERT_EQ(written.size(), 400u);
  EXPECT_EQ(written[399], ids[399]);

  OrderedJson message = {{"k", "bd"}, {"ids", written}};
  auto read = read_ids(message);
  ASSERT_EQ(read.size(), 400u);
  EXPECT_EQ(read.front(), ids.front());

  // An element that is not a string comes back as its compact JSON text: 5 gives "5", null gives
  // "null" and [1] gives "[1]".
  OrderedJson mixed = {{"ids", OrderedJson::array({"abc", 5, nullptr, OrderedJson::array({1})})}};
  EXPECT_EQ(read_ids(mixed), (std::vector<std::string>{"abc", "5", "null", "[1]"}));
  // "ids" must be an array: a lone string, a missing key and a message that is not an object all
  // give an empty list.
  EXPECT_TRUE(read_ids(OrderedJson{{"ids", "0123456789abcdef"}}).empty());
  EXPECT_TRUE(read_ids(OrderedJson{{"k", "bd"}}).empty());
  EXPECT_TRUE(read_ids(OrderedJson::array()).empty());
}

TEST(BoardQuery, AnswersHeldIdsInTheOrderAsked) {
  BoardSigner author;
  Board board;
  std::vector<Rec> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(author.record(author.post(peer_id_text(0xa0 + i), kNow - i * 700'000, kNow + 1000)));
    ASSERT_TRUE(insert_record(board, held.back(), kNow));
  }
  // One held record is already past its exp: it is answered all the same.
  held[2].exp = kNow - 1;
  // The stored record and the test's copy get the same past exp, and board_query_answers still
  // returns it, so queries do not filter by time.
  board.records[2].exp = kNow - 1;
  // Six ids are asked: 0xee and 0xef are not held and are skipped, while held[0] is asked twice,
  // which leaves four answers in the order asked.
  std::vector<std::string> asked = {held[2].id, peer_id_text(0xee), held[0].id, peer_id_text(0xef), held[1].id,
                                    held[0].id};
  auto answers = board_query_answers(board, asked);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0], wire_record_text(held[2].post, held[2].sig));
  EXPECT_EQ(answers[1], wire_record_text(held[0].post, held[0].sig));
  EXPECT_EQ(answers[2], wire_record_text(held[1].post, held[1].sig));
  // A repeated id is answered again with the same wire text; answers are not made unique.
  EXPECT_EQ(answers[3], answers[1]);
}

// Three records inserted at kNow: a post by author, an answer by other to that post with ch 1, and
// an unrelated post by other with a later exp.
struct DeletionFixture {
  BoardSigner author;
  BoardSigner other;
  Board board;
  Rec post;
  Rec answer;
  Rec unrelated;
  DeletionFixture() {
    post = author.record(author.post("00000000000000a1", kNow, kNow + 5000));
    answer = other.record(other.answer("00000000000000b1", post.id, 1, kNow, kNow + 5000));
    unrelated = other.record(other.post("00000000000000c1", kNow, kNow + 9000));
    insert_record(board, post, kNow);
    insert_record(board, answer, kNow);
    insert_record(board, unrelated, kNow);
  }
};

TEST(BoardDeletion, TheAuthorsSignatureRemovesThePostWithItsAnswersAndForwardsToAllButTheSender) {
  DeletionFixture f;
  BoardDeletion d{f.post.id, f.author.sign(deletion_text(f.post.id))};
  EXPECT_EQ(deletion_text("x"), "del:x");
  const std::uint64_t sender = 7;
  // The sender 7 is linked as well, and it is the one peer left out: forwards go to 9 and then the
  // author's peer, in linked order.
  std::vector<std::uint64_t> linked = {9, sender, f.author.peer()};
  auto forwards = apply_deletion(f.board, sender, d, linked);
  ASSERT_TRUE(forwards);
  EXPECT_EQ(*forwards, (std::vector<BoardItem>{BxItem{d.id, d.sig, 9}, BxItem{d.id, d.sig, f.author.peer()}}));
  // The post goes together with its answer, so only the unrelated record is left.
  ASSERT_EQ(f.board.records.size(), 1u);
  EXPECT_EQ(f.board.records[0].id, f.unrelated.id);
  EXPECT_TRUE(f.board.deleted.contains(f.post.id));
  // The deleted id keeps the post's exp, which lets a later sweep forget the id once that time has
  // passed.
  EXPECT_EQ(f.board.deleted_exp.at(f.post.id), f.post.exp);
  // The same again: nothing held any more, nothing forwarded.
  EXPECT_FALSE(apply_deletion(f.board, sender, d, linked));
}

TEST(BoardDeletion, AnAnswerCanBeDeletedByItsAuthor) {
  DeletionFixture f;
  BoardDeletion d{f.answer.id, f.other.sign(deletion_text(f.answer.id))};
  // Linked to the sender only: applied, nothing to forward.
  std::vector<std::uint64_t> linked = {1};
  auto forwards = apply_deletion(f.board, 1, d, linked);
  ASSERT_TRUE(forwards);
  EXPECT_TRUE(forwards->empty());
  // Deleting the answer leaves its post and the unrelated record, so two records remain.
  EXPECT_EQ(f.board.records.size(), 2u);
  EXPECT_TRUE(f.board.deleted.contains(f.answer.id));
}

TEST(BoardDeletion, ForgedOrMisdirectedDeletionsChangeNothing) {
  DeletionFixture f;
  // Copied first so that every case can be checked for leaving the board exactly as it was, the
  // deleted set included.
  const Board before = f.board;
  std::vector<std::uint64_t> linked = {3, 4};
  struct Case {
    const char* what;
    BoardDeletion d;
  };
  // Only the record author's signature over deletion_text(id) counts. A signature by someone else,
  // one over another id or over the bare id, an unheld record, a signature that is not base64 and
  // empty fields are all refused.
  const Case cases[] = {
      {"signed by someone else", {f.post.id, f.other.sign(deletion_text(f.post.id))}},
      {"signature over another id", {f.post.id, f.author.sign(deletion_text(f.unrelated.id))}},
      {"signature of the bare id", {f.post.id, f.author.sign(f.post.id)}},
      {"record not held", {"00000000000000ff", f.author.sign(deletion_text("00000000000000ff"))}},
      {"signature not base64", {f.post.id, "not base64!"}},
      {"empty", {"", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(apply_deletion(f.board, 1, c.d, linked)) << c.what;
    EXPECT_EQ(f.board, before) << c.what;
  }
}

TEST(BoardDeletion, ReadDeletionTakesOnlyStrings) {
  // read_deletion takes the id from "r" and the signature from "b".
  EXPECT_EQ(read_deletion(OrderedJson{{"r", "ab"}, {"b", "cd"}}).id, "ab");
  EXPECT_EQ(read_deletion(OrderedJson{{"r", "ab"}, {"b", "cd"}}).sig, "cd");
  // Unlike read_ids, values that are not strings are not turned into their JSON text here; they
  // read as empty strings.
  auto d = read_deletion(OrderedJson{{"r", 5}, {"b", OrderedJson::array()}});
  EXPECT_EQ(d.id, "");
  EXPECT_EQ(d.sig, "");
}

TEST(BoardSweep, DropsWhatIsPastItsExpAndForgetsDeletedIdsPastTheirs) {
  Board board;
  // The two records differ only in exp: the one at kNow is still kept and the one at kNow - 1 is
  // dropped.
  board.records = {Rec{"00000000000000a1", "a", "p", "s", 0, kNow, ""},
                   Rec{"00000000000000a2", "a", "p", "s", 0, kNow - 1, ""}};
  board.deleted = {"00000000000000d1", "00000000000000d2", "00000000000000d3"};
  board.deleted_exp = {{"00000000000000d1", kNow}, {"00000000000000d2", kNow - 1}};
  EXPECT_TRUE(sweep_board(board, kNow));
  ASSERT_EQ(board.records.size(), 1u);
  EXPECT_EQ(board.records[0].id, "00000000000000a1");
  // d1 at its exp stays; d2 past it goes; d3, with no known exp, stays.
  EXPECT_EQ(board.deleted, (std::set<std::string>{"00000000000000d1", "00000000000000d3"}));
  EXPECT_EQ(board.deleted_exp.size(), 1u);
  EXPECT_FALSE(sweep_board(board, kNow));
}

TEST(BoardFile, DeletedExpiriesRoundTripAndOlderFilesStillRead) {
  Board board;
  board.deleted = {"00000000000000d1", "00000000000000d2"};
  board.deleted_exp = {{"00000000000000d1", 42}};
  std::string text = write_board(board);
  // The written text is compact and keeps the keys in the order records, deleted, deleted_exp.
  EXPECT_EQ(text, R"({"records":[],"deleted":["00000000000000d1","00000000000000d2"],"deleted_exp":{"00000000000000d1":42}})");
  EXPECT_EQ(read_board(text), board);
  // Without the key: every id stays, with no expiry.
  Board old = read_board(R"({"records":[],"deleted":["00000000000000d1"]})");
  EXPECT_EQ(old.deleted.size(), 1u);
  EXPECT_TRUE(old.deleted_exp.empty());
  // A bad entry, or one for an id that is not deleted, is skipped.
  Board odd = read_board(R"({"records":[],"deleted":["00000000000000d1"],"deleted_exp":{"00000000000000d1":"x","zz":5}})");
  EXPECT_EQ(odd.deleted.size(), 1u);
  EXPECT_TRUE(odd.deleted_exp.empty());
}

TEST(OwnRecords, APostIsWrittenInKeyOrderSignedDeterministicallyAndVerifies) {
  OwnKeys keys = seeded_keys(11);
  OrderedJson post = post_base(keys);
  // post_base gives the id, a, x and s keys. The keys added afterwards keep their insertion order
  // in OrderedJson, and the test checks that order.
  const std::string id = post["id"];
  EXPECT_TRUE(is_board_id(id));
  post["n"] = "Ann";
  post["e"] = "x";
  post["c"] = 3;
  post["k"] = "note";
  post["ts"] = kNow;
  post["exp"] = kNow + kPostLife;
  post["t"] = "hello";
  std::vector<std::string> keys_seen;
  for (const auto& [k, v] : post.items()) keys_seen.push_back(k);
  EXPECT_EQ(keys_seen, (std::vector<std::string>{"id", "a", "x", "s", "n", "e", "c", "k", "ts", "exp", "t"}));
  EXPECT_EQ(post["a"], peer_id_text(keys.id()));

  // Signing the same post twice gives the same text and the same signature, and the text is
  // exactly json_dump of the post.
  auto [text1, sig1] = sign_post(keys, post);
  auto [text2, sig2] = sign_post(keys, post);
  EXPECT_EQ(text1, text2);
  EXPECT_EQ(sig1, sig2);  // one nonce per text: the same signature twice
  EXPECT_EQ(text1, json_dump(post));

  Rec rec = new_post(keys, post, kNow);
  EXPECT_EQ(rec.id, id);
  EXPECT_EQ(rec.author, peer_id_text(keys.id()));
  EXPECT_EQ(rec.ts, kNow);
  // new_post takes ts and exp from the post, and kPostLife comes out as six hours, 21'600'000 ms.
  EXPECT_EQ(rec.exp, kNow + 21'600'000);
  EXPECT_EQ(rec.re, "");
  // A record made with own keys must pass the same verify_record check as a received one.
  auto verified = verify_record(rec.post, rec.sig, kNow);
  ASSERT_TRUE(std::holds_alternative<VerifiedRecord>(verified));
  EXPECT_EQ(std::get<VerifiedPost>(std::get<VerifiedRecord>(verified)).fields.t, "hello");
}

TEST(OwnRecords, AnAnswerCarriesThePostsExpAndVerifies) {
  OwnKeys keys = seeded_keys(12);
  BoardSigner author;
  Rec post = author.record(author.post("00000000000000a1", kNow - 1000, kNow + 50'000));
  Rec answer = new_answer(keys, post, 2, kNow);
  EXPECT_EQ(answer.re, post.id);
  // The answer copies the post's exp rather than starting a life of its own from kNow.
  EXPECT_EQ(answer.exp, post.exp);
  EXPECT_EQ(answer.ts, kNow);
  auto o = OrderedJson::parse(answer.post);
  std::vector<std::string> keys_seen;
  for (const auto& [k, v] : o.items()) keys_seen.push_back(k);
  // An answer carries re and ch in place of the post's content keys, and no t.
  EXPECT_EQ(keys_seen, (std::vector<std::string>{"id", "a", "x", "s", "re", "ch", "ts", "exp"}));
  auto verified = verify_record(answer.post, answer.sig, kNow);
  ASSERT_TRUE(std::holds_alternative<VerifiedRecord>(verified));
  EXPECT_EQ(std::get<VerifiedAnswer>(std::get<VerifiedRecord>(verified)).ch, 2);
}

TEST(OwnRecords, ADeletionSignedWithOwnKeysIsAccepted) {
  OwnKeys keys = seeded_keys(13);
  OrderedJson post = post_base(keys);
  post["ts"] = kNow;
  post["exp"] = kNow + kPostLife;
  post["t"] = "bye";
  Board board;
  Rec rec = new_post(keys, post, kNow);
  ASSERT_TRUE(insert_record(board, rec, kNow));
  std::vector<std::uint64_t> linked = {5};
  // With sender 1 and linked {5}, the deletion signed through sign_deletion is applied and
  // forwarded once.
  auto forwards = apply_deletion(board, 1, BoardDeletion{rec.id, sign_deletion(keys, rec.id)}, linked);
  ASSERT_TRUE(forwards);
  EXPECT_EQ(forwards->size(), 1u);
  EXPECT_TRUE(board.records.empty());
}

}  // namespace
}  // namespace sorvane::board_gossip_test

/*
 * Tests for the board store, which admits signed posts and answers into a Board and shows them to
 * a client. The record tests cover the admission rules in insert_record: held ids, per-author post
 * spacing, the post cap with its eviction, answer replacement, the caps on answers, and expiry.
 * Wire tests cover accept_wire_record, which parses, checks and forwards a record. Other tests
 * cover the board.json round trip through write_board and read_board, and the views built by
 * board_view. Records are made through BoardSigner helpers. The last test checks insert_record
 * against plain_insert, a slow restatement of the same rules, over long random runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "sorvane/testing/board_signer.h"
#include "sorvane/core/board.h"
#include "sorvane/core/board_gossip.h"

namespace sorvane::board_store_test {
namespace {

using testing_support::BoardSigner;
using testing_support::new_board_id;

// A fixed clock shared by every test. Times are in milliseconds, so kHour is 3,600,000 of them.
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kHour = 3'600'000;

// Builds a post under a fresh id, signed by s, and turns it into the Rec the store holds. `more`
// carries extra post fields through to s.post.
Rec post_rec(const BoardSigner& s, std::int64_t ts, std::int64_t exp, const OrderedJson& more = OrderedJson::object()) {
  return s.record(s.post(new_board_id(), ts, exp, more));
}
// An answer to the post id `re` with choice `ch`. By default it is written at kNow and lives for
// one hour.
Rec answer_rec(const BoardSigner& s, std::string_view re, std::int32_t ch, std::int64_t ts = kNow,
               std::int64_t exp = kNow + kHour) {
  return s.record(s.answer(new_board_id(), re, ch, ts, exp));
}

// Ids in record order, so tests can compare both which records are held and their order.
std::vector<std::string> ids_of(const std::vector<Rec>& records) {
  std::vector<std::string> ids;
  for (const Rec& r : records) ids.push_back(r.id);
  return ids;
}
// The same for the pointers live_records returns.
std::vector<std::string> ids_of(const std::vector<const Rec*>& records) {
  std::vector<std::string> ids;
  for (const Rec* r : records) ids.push_back(r->id);
  return ids;
}
bool holds(const Board& b, std::string_view id) {
  return std::any_of(b.records.begin(), b.records.end(), [&](const Rec& r) { return r.id == id; });
}
// A record with an empty `re` is a post. An answer carries its post's id in `re`.
std::size_t post_count(const Board& b) {
  return std::count_if(b.records.begin(), b.records.end(), [](const Rec& r) { return r.re.empty(); });
}

// Gives the refusal when accept_wire_record refused, and nullopt when it returned items to send.
std::optional<BoardRefusal> refusal_of(const std::variant<std::vector<BoardItem>, BoardRefusal>& r) {
  if (auto* f = std::get_if<BoardRefusal>(&r)) return *f;
  return std::nullopt;
}

// ---------------------------------------------------------------- insert_record
TEST(BoardStore, AHeldIdIsRefusedWhoeverWritesIt) {
  // An id already on the board, whether a post's or an answer's, is refused for any author and
  // either kind of record.
  BoardSigner a, b;
  Board board;
  Rec held = post_rec(a, kNow, kNow + kHour);
  ASSERT_TRUE(insert_record(board, held, kNow));
  Rec answer = answer_rec(a, held.id, 0);
  ASSERT_TRUE(insert_record(board, answer, kNow));
  // Another author posting under the held post's id.
  EXPECT_FALSE(insert_record(board, b.record(b.post(held.id, kNow, kNow + kHour)), kNow));
  EXPECT_FALSE(insert_record(board, b.record(b.answer(held.id, new_board_id(), 1, kNow, kNow + kHour)), kNow));
  // A post reusing the held answer's id.
  EXPECT_FALSE(insert_record(board, b.record(b.post(answer.id, kNow, kNow + kHour)), kNow));
  // The refusals leave both held records in their insertion order.
  EXPECT_EQ(ids_of(board.records), (std::vector<std::string>{held.id, answer.id}));
}

TEST(BoardStore, OnePostPerAuthorInTenMinutes) {
  BoardSigner a, b;
  const Rec held = post_rec(a, kNow, kNow + kHour);
  // Already past its exp at kNow, but still live at kNow - kHour, when each row's held record goes
  // in.
  const Rec faded = post_rec(a, kNow - kHour, kNow - 1);
  struct Row { const char* name; Rec held; Rec next; bool taken; };
  // The spacing is strict: posts by one author whose ts differ by 599,999 ms are refused, while
  // 600,000 either way is taken. In the last row the expired post is dropped before the spacing
  // check, so a post 1 ms after it is taken.
  const Row rows[] = {
      {"599,999 after", held, post_rec(a, kNow + 599'999, kNow + kHour), false},
      {"599,999 before", held, post_rec(a, kNow - 599'999, kNow + kHour), false},
      {"600,000 after", held, post_rec(a, kNow + 600'000, kNow + kHour), true},
      {"600,000 before", held, post_rec(a, kNow - 600'000, kNow + kHour), true},
      {"same ts, other author", held, post_rec(b, kNow, kNow + kHour), true},
      {"earlier post expired", faded, post_rec(a, kNow - kHour + 1, kNow + kHour), true},
  };
  for (const Row& row : rows) {
    Board board;
    // The held record goes in an hour earlier so that the faded row can still be inserted; the
    // next record then goes in at kNow.
    ASSERT_TRUE(insert_record(board, row.held, kNow - kHour));
    EXPECT_EQ(insert_record(board, row.next, kNow), row.taken) << row.name;
    EXPECT_EQ(holds(board, row.next.id), row.taken) << row.name;
  }
}

TEST(BoardStore, HundredFirstPostEvictsTheEarliestExpFirstInsertedOnTies) {
  Board board;
  std::vector<Rec> posts;
  // A fresh signer for every post keeps the spacing rule out of the way while the board fills to
  // 100 posts.
  for (int i = 0; i < 100; ++i) {
    // Posts 30 and 60 share the smallest exp.
    std::int64_t exp = (i == 30 || i == 60) ? kNow + 10 : kNow + kHour + i;
    posts.push_back(post_rec(BoardSigner(), kNow, exp));
    ASSERT_TRUE(insert_record(board, posts.back(), kNow));
  }
  BoardSigner voter;
  // An answer to post 30, to show that evicting a post leaves its answers.
  Rec answer = answer_rec(voter, posts[30].id, 1);
  ASSERT_TRUE(insert_record(board, answer, kNow));

  Rec newcomer = post_rec(BoardSigner(), kNow, kNow + 2 * kHour);
  // The 101st post evicts post 30. Posts 30 and 60 share the smallest exp, and 30 was inserted
  // first.
  ASSERT_TRUE(insert_record(board, newcomer, kNow));
  EXPECT_EQ(post_count(board), 100u);
  EXPECT_FALSE(holds(board, posts[30].id));
  EXPECT_TRUE(holds(board, posts[60].id));
  // The newcomer is appended at the end rather than put in the evicted post's place.
  EXPECT_EQ(board.records.back(), newcomer);
  EXPECT_TRUE(holds(board, answer.id));  // answers outlive their post

  // The next post evicts post 60, which now has the smallest exp.
  ASSERT_TRUE(insert_record(board, post_rec(BoardSigner(), kNow, kNow + 2 * kHour), kNow));
  EXPECT_FALSE(holds(board, posts[60].id));
  EXPECT_EQ(post_count(board), 100u);
}

TEST(BoardStore, AnAuthorsNewerAnswerReplacesTheOlder) {
  BoardSigner a;
  const std::string post = new_board_id();
  const Rec held = answer_rec(a, post, 1, kNow);
  struct Row { const char* name; std::int64_t ts; bool taken; };
  // The same author and post: only a strictly later ts replaces the held answer. An equal or
  // earlier ts is refused. Either way one answer is left.
  for (const Row& row : {Row{"same ts", kNow, false}, Row{"earlier", kNow - 1, false}, Row{"later", kNow + 1, true}}) {
    Board board;
    ASSERT_TRUE(insert_record(board, held, kNow));
    Rec next = answer_rec(a, post, 2, row.ts);
    EXPECT_EQ(insert_record(board, next, kNow), row.taken) << row.name;
    EXPECT_EQ(ids_of(board.records), std::vector<std::string>{row.taken ? next.id : held.id}) << row.name;
  }
}

TEST(BoardStore, FullPostStillLetsAnEarlierAuthorChangeTheAnswer) {
  Board board;
  BoardSigner owner;
  Rec post = post_rec(owner, kNow, kNow + kHour);
  ASSERT_TRUE(insert_record(board, post, kNow));
  std::vector<BoardSigner> voters(300);
  // 300 answers from distinct authors fill the post.
  for (const auto& v : voters) ASSERT_TRUE(insert_record(board, answer_rec(v, post.id, 0), kNow));

  // A 301st author is refused.
  EXPECT_FALSE(insert_record(board, answer_rec(BoardSigner(), post.id, 0), kNow));
  // A voter already counted can still replace its answer. The older one is removed before the
  // count, so the post stays at 300.
  Rec changed = answer_rec(voters[5], post.id, 2, kNow + 1);
  EXPECT_TRUE(insert_record(board, changed, kNow));
  // One post and 300 answers.
  EXPECT_EQ(board.records.size(), 301u);
  // The replacement is appended at the end, not put where the replaced answer was.
  EXPECT_EQ(board.records.back(), changed);
}

TEST(BoardStore, ExpiryAroundInserts) {
  BoardSigner a, b;
  // exp equal to now stays, but is not live.
  Board board;
  // exp equal to now is kept: records are dropped only when exp < now.
  Rec at_now = post_rec(a, kNow - kHour, kNow);
  ASSERT_TRUE(insert_record(board, at_now, kNow));
  Rec gone = post_rec(b, kNow - 2 * kHour, kNow - 1);
  // Pushed straight into the records, past insert_record's checks, with an exp already before
  // kNow.
  board.records.push_back(gone);
  Rec live = answer_rec(b, at_now.id, 0);
  EXPECT_TRUE(insert_record(board, live, kNow));
  EXPECT_EQ(ids_of(board.records), (std::vector<std::string>{at_now.id, live.id}));
  // live_records shows only records with exp after now, so at_now is held but not listed.
  EXPECT_EQ(ids_of(live_records(board.records, kNow)), std::vector<std::string>{live.id});

  // A refused insert still drops what has expired.
  board.records.push_back(gone);
  // `live` is already held, so this insert is refused.
  EXPECT_FALSE(insert_record(board, live, kNow));
  EXPECT_FALSE(holds(board, gone.id));

  // An answer already past its exp is taken, never live, and goes at the next insert.
  Rec late = answer_rec(a, new_board_id(), 1, kNow - 2 * kHour, kNow - 1);
  EXPECT_TRUE(insert_record(board, late, kNow));
  EXPECT_TRUE(holds(board, late.id));
  EXPECT_EQ(ids_of(live_records(board.records, kNow)), std::vector<std::string>{live.id});
  // Any later insert drops the expired answer.
  EXPECT_TRUE(insert_record(board, post_rec(BoardSigner(), kNow, kNow + kHour), kNow));
  EXPECT_FALSE(holds(board, late.id));
}

TEST(BoardStore, RemoveTakesAPostWithItsAnswersOrOneAnswer) {
  BoardSigner a, b, c;
  Board board;
  Rec p1 = post_rec(a, kNow, kNow + kHour), p2 = post_rec(b, kNow, kNow + kHour);
  Rec a1 = answer_rec(b, p1.id, 0), a2 = answer_rec(c, p1.id, 1), a3 = answer_rec(c, p2.id, 1);
  for (const Rec& r : {p1, a1, p2, a2, a3}) ASSERT_TRUE(insert_record(board, r, kNow));
  // A copy, so both removals start from the same five records.
  Board copy = board;
  // Removing a post also removes every answer whose `re` names it.
  remove_record(board, p1.id);
  EXPECT_EQ(ids_of(board.records), (std::vector<std::string>{p2.id, a3.id}));
  // Removing an answer takes only that record.
  remove_record(copy, a2.id);
  EXPECT_EQ(ids_of(copy.records), (std::vector<std::string>{p1.id, a1.id, p2.id, a3.id}));
}

TEST(BoardStore, LiveRecordsNewestFirstStable) {
  // Fields in order: id, author, post, sig, ts, exp, re. Record "4" has exp equal to kNow and is
  // not live.
  std::vector<Rec> records = {{"1", "", "", "", 5, kNow + 1, ""}, {"2", "", "", "", 7, kNow + 1, "x"},
                              {"3", "", "", "", 5, kNow + 1, ""}, {"4", "", "", "", 9, kNow, ""},
                              {"5", "", "", "", 7, kNow + 1, ""}};
  // Thirty records with equal ts check that ties keep their input order.
  for (int i = 0; i < 30; ++i) records.push_back({"s" + std::to_string(i), "", "", "", 6, kNow + 1, ""});
  auto ids = ids_of(live_records(records, kNow));
  // Newest ts first: 7 gives "2" and "5", 6 gives s0 to s29, and 5 gives "1" and "3", each group
  // in input order.
  std::vector<std::string> want = {"2", "5"};
  for (int i = 0; i < 30; ++i) want.push_back("s" + std::to_string(i));
  want.insert(want.end(), {"1", "3"});
  EXPECT_EQ(ids, want);
}

TEST(BoardStore, MissingIdsLooksAtTheFirst400) {
  BoardSigner a;
  std::vector<Rec> records = {post_rec(a, kNow, kNow + kHour), post_rec(a, kNow - kHour, kNow - 1)};
  // The two held ids, one of them expired, then an upper-case id and a fifteen-character one, both
  // taken as malformed.
  std::vector<std::string> offered = {records[0].id, records[1].id, "ABCDEF0123456789", "0123456789abcde"};
  std::string repeated = new_board_id();
  offered.push_back(repeated);
  offered.push_back(repeated);
  while (offered.size() < 450) offered.push_back(new_board_id());
  auto missing = missing_ids(records, offered);
  // Held ids (expired or not) and malformed ones are never asked for; the rest
  // of the first 400 are, in order, duplicates included.
  std::vector<std::string> want(offered.begin() + 4, offered.begin() + 400);
  EXPECT_EQ(missing, want);
}

// ---------------------------------------------------------------- the caps
TEST(BoardStore, OrphanAnswersStopAt2000) {
  Board board;
  BoardSigner owner, voter;
  Rec post = post_rec(owner, kNow, kNow + kHour);
  ASSERT_TRUE(insert_record(board, post, kNow));
  const std::string missing_post = new_board_id();
  // Fills the orphan cap with answers to posts nobody holds. The first goes to missing_post, so a
  // later one can target a post that already has an orphan answer.
  for (std::size_t i = 0; i < kMaxOrphanAnswers; ++i) {
    std::string re = i == 0 ? missing_post : new_board_id();
    ASSERT_TRUE(insert_record(board, answer_rec(voter, re, 0), kNow)) << i;
  }
  // A snapshot, to show that refused offers change nothing.
  const Board full = board;
  // One linked peer that is neither the sender nor the author, so an accepted record yields
  // exactly one forward.
  std::vector<std::uint64_t> linked = {BoardSigner().peer()};
  // The 2,001st, to a post nobody holds or to one that already has an orphan answer.
  for (const std::string& re : {new_board_id(), missing_post}) {
    BoardSigner other;
    auto orphan = accept_wire_record(board, 1, other.wire(other.answer(new_board_id(), re, 0, kNow, kNow + kHour)),
                                     kNow, linked, {});
    EXPECT_EQ(refusal_of(orphan), BoardRefusal::NotKept) << re;
    EXPECT_EQ(board, full);
  }

  // An answer to a held post is still taken, and forwarded.
  OrderedJson to_held = voter.answer(new_board_id(), post.id, 1, kNow, kNow + kHour);
  // An answer to a held post is not an orphan, so the orphan cap does not apply to it.
  auto kept = accept_wire_record(board, 1, voter.wire(to_held), kNow, linked, {});
  ASSERT_FALSE(refusal_of(kept));
  EXPECT_EQ(std::get<std::vector<BoardItem>>(kept).size(), 1u);
  EXPECT_EQ(board.records.size(), full.records.size() + 1);
}

// An answer whose post and signature texts together take exactly `bytes`.
Rec answer_of_size(const BoardSigner& s, std::size_t bytes) {
  for (;;) {
    OrderedJson o = s.answer(new_board_id(), new_board_id(), 0, kNow, kNow + kHour);
    // An empty "z" first, so the dump already counts the key and its quotes. Filling it then grows
    // the text by exactly the padding length.
    o["z"] = "";
    // A DER signature of 70 to 72 bytes is 96 characters of base64; a shorter
    // one (a leading zero byte) is rare, and another id signs differently.
    o["z"] = std::string(bytes - json_dump(o).size() - 96, 'z');
    Rec r = s.record(o);
    // Retried with a fresh id whenever the signature comes out shorter than 96 characters.
    if (r.post.size() + r.sig.size() == bytes) return r;
  }
}

TEST(BoardStore, AnswerTextStopsAt8MiB) {
  BoardSigner s;
  Board board;
  std::size_t total = 0;
  // Stops while 10,000 to 20,000 bytes of room remain. The loop runs only while total + 20,000
  // fits, and each pass adds 10,000.
  while (total + 20'000 <= kMaxAnswerBytes) {
    Rec r = answer_of_size(s, 10'000);
    ASSERT_TRUE(insert_record(board, r, kNow));
    total += 10'000;
  }
  // A post does not count towards the answers' text.
  ASSERT_TRUE(insert_record(board, post_rec(s, kNow, kNow + kHour, {{"z", std::string(9'000, 'z')}}), kNow));
  struct Row { std::size_t last; bool taken; };
  // Exactly filling the remaining room is taken; one byte more is refused. So only a total above
  // kMaxAnswerBytes is refused.
  for (auto row : {Row{kMaxAnswerBytes - total, true}, Row{kMaxAnswerBytes - total + 1, false}}) {
    // A copy per row, so both rows start from the same board.
    Board b = board;
    EXPECT_EQ(insert_record(b, answer_of_size(s, row.last), kNow), row.taken) << row.last;
  }
}

// ---------------------------------------------------------------- accept_wire_record
TEST(BoardStore, AcceptKeepsAndForwardsPastSenderAndAuthor) {
  BoardSigner author;
  OrderedJson post = author.post(new_board_id(), kNow, kNow + kHour, {{"t", "hi"}});
  std::string text = json_dump(post);
  std::string sig = author.sign(text);
  // The wire body carries the post text and its signature; the refusal tests show it as a JSON
  // object under "p" and "g".
  std::string body = wire_record_text(text, sig);
  const std::uint64_t sender = 0x1111, p1 = 0x2222, p2 = 0x3333;
  // Both the sender and the author's own peer are linked.
  std::vector<std::uint64_t> linked = {p1, sender, author.peer(), p2};

  Board board;
  auto result = accept_wire_record(board, sender, body, kNow, linked, {});
  ASSERT_FALSE(refusal_of(result));
  // Forwards go to every linked peer except the sender and the author, in the order linked.
  EXPECT_EQ(std::get<std::vector<BoardItem>>(result),
            (std::vector<BoardItem>{BpItem{body, p1}, BpItem{body, p2}}));
  ASSERT_EQ(board.records.size(), 1u);
  // The stored record holds the exact signed text and signature, the author's id, ts and exp, and
  // an empty re for a post.
  EXPECT_EQ(board.records[0], (Rec{post["id"].get<std::string>(), author.id(), text, sig, kNow, kNow + kHour, ""}));

  // The same record again is not kept.
  EXPECT_EQ(refusal_of(accept_wire_record(board, sender, body, kNow, linked, {})), BoardRefusal::NotKept);

  // Only the sender linked: kept, nothing to forward.
  Board alone;
  std::vector<std::uint64_t> just_sender = {sender};
  // Being kept does not depend on having anyone to forward to.
  auto quiet = accept_wire_record(alone, sender, body, kNow, just_sender, {});
  ASSERT_FALSE(refusal_of(quiet));
  EXPECT_TRUE(std::get<std::vector<BoardItem>>(quiet).empty());
  EXPECT_EQ(alone.records.size(), 1u);
}

TEST(BoardStore, FanOutGoesToEveryPeerInOrder) {
  BoardSigner me;
  Rec mine = post_rec(me, kNow, kNow + kHour);
  std::vector<std::uint64_t> peers = {5, me.peer(), 3};
  WireRec text = wire_record_text(mine.post, mine.sig);
  // Unlike accept_wire_record, fan_out_record skips no peer, not even the author's own.
  EXPECT_EQ(fan_out_record(mine, peers), (std::vector<BoardItem>{BpItem{text, 5}, BpItem{text, me.peer()}, BpItem{text, 3}}));
  EXPECT_TRUE(fan_out_record(mine, {}).empty());
}

TEST(BoardStore, AcceptRefusals) {
  BoardSigner author;
  OrderedJson post = author.post(new_board_id(), kNow, kNow + kHour);
  std::string text = json_dump(post);
  std::string sig = author.sign(text);
  // Both an unrelated id and the author are blocked.
  std::vector<std::string> blocked = {BoardSigner().id(), author.id()};

  Board deleted_and_blocked;
  deleted_and_blocked.deleted.insert(post["id"].get<std::string>());
  Board plain;

  struct Row { const char* name; Board* board; std::string body; std::vector<std::string> blocked; BoardRefusal want; };
  // The refusal reasons in their order of checks. A deleted id wins over a blocked author. A body
  // that is not an object holding "p" is NotJson, while a missing "g" is BadSignature.
  Row rows[] = {
      {"deleted and blocked", &deleted_and_blocked, wire_record_text(text, sig), blocked, BoardRefusal::Deleted},
      {"blocked", &plain, wire_record_text(text, sig), blocked, BoardRefusal::Blocked},
      {"an array body", &plain, json_dump(OrderedJson::array({text, sig})), {}, BoardRefusal::NotJson},
      {"not JSON", &plain, "p=" + text, {}, BoardRefusal::NotJson},
      {"no p", &plain, json_dump(OrderedJson{{"g", sig}}), {}, BoardRefusal::NotJson},
      {"no g", &plain, json_dump(OrderedJson{{"p", text}}), {}, BoardRefusal::BadSignature},
      {"expired", &plain, wire_record_text(text, sig), {}, BoardRefusal::Expired},
  };
  for (Row& row : rows) {
    Board before = *row.board;
    // At kNow + kHour the post's exp equals now. Here that is Expired, although insert_record
    // keeps a record whose exp equals now.
    std::int64_t now = std::string_view(row.name) == "expired" ? kNow + kHour : kNow;
    EXPECT_EQ(refusal_of(accept_wire_record(*row.board, 1, row.body, now, {}, row.blocked)), row.want) << row.name;
    // Every refusal leaves the board unchanged.
    EXPECT_EQ(*row.board, before) << row.name;
  }
}

// A record the board would refuse anyway is refused without its signature
// being checked; every other one is checked before anything changes, even the
// removal of the author's older answer or of expired records.
TEST(BoardStore, AcceptChecksTheSignatureBeforeAnyChange) {
  BoardSigner author, voter;
  const Rec post = post_rec(author, kNow, kNow + kHour);
  const Rec vote = answer_rec(voter, post.id, 0, kNow - 1000);
  auto forged = [](const BoardSigner& s, const OrderedJson& o) {
    // A well-formed body whose signature covers other text, so only the signature check can fail.
    return wire_record_text(json_dump(o), s.sign("some other text"));
  };
  // Records placed directly, without insert_record's checks.
  auto board_with = [](std::vector<Rec> records) {
    Board b;
    b.records = std::move(records);
    return b;
  };
  // At the 8 MiB of answer text, records put in directly as a loaded board holds them.
  // Within 100 bytes of it.
  Board full = board_with({post});
  // Fills answer text to within 100 bytes of the cap. Each answer is 96 bytes of signature plus
  // `size - 96` of text, under its own fresh re.
  for (std::size_t bytes = 0; bytes < kMaxAnswerBytes - 100;) {
    const std::size_t size = std::min<std::size_t>(10'000, kMaxAnswerBytes - 100 - bytes);
    full.records.push_back(Rec{new_board_id(), voter.id(), std::string(size - 96, 'p'), std::string(96, 's'), kNow,
                               kNow + kHour, new_board_id()});
    bytes += size;
  }
  // Past its exp at kNow, so an insert would drop it.
  Rec faded = post_rec(BoardSigner(), kNow - 2 * kHour, kNow - 1);
  Board deleted = board_with({post});
  const OrderedJson fresh = voter.answer(new_board_id(), post.id, 1, kNow, kNow + kHour);
  // The fresh answer's id is marked deleted.
  deleted.deleted.insert(fresh["id"].get<std::string>());

  struct Row {
    const char* name;
    Board board;
    std::string body;
    std::vector<std::string> blocked;
    BoardRefusal want;
  };
  // Rows the board would take, or would only change (replacing vote, dropping faded), show
  // BadSignature. Rows it would refuse anyway show their own reason, with no signature check.
  Row rows[] = {
      {"room for it", board_with({post}), forged(voter, fresh), {}, BoardRefusal::BadSignature},
      {"would replace the older answer", board_with({post, vote}), forged(voter, fresh), {},
       BoardRefusal::BadSignature},
      {"an expired record held", board_with({post, faded}), forged(voter, fresh), {}, BoardRefusal::BadSignature},
      {"held id", board_with({post}), forged(author, author.post(post.id, kNow, kNow + kHour)), {},
       BoardRefusal::NotKept},
      {"older than the answer held", board_with({post, vote}),
       forged(voter, voter.answer(new_board_id(), post.id, 1, kNow - 2000, kNow + kHour)), {}, BoardRefusal::NotKept},
      {"answer text full", full, forged(voter, fresh), {}, BoardRefusal::NotKept},
      {"deleted", deleted, forged(voter, fresh), {}, BoardRefusal::Deleted},
      {"blocked", board_with({post}), forged(voter, fresh), {voter.id()}, BoardRefusal::Blocked},
  };
  for (Row& row : rows) {
    const Board before = row.board;
    EXPECT_EQ(refusal_of(accept_wire_record(row.board, 1, row.body, kNow, {}, row.blocked)), row.want) << row.name;
    // Nothing changed in any row: vote and faded are still held.
    EXPECT_EQ(row.board, before) << row.name;
  }

  // The same answer signed is taken where there was room, replacing the older one.
  Board replaced = board_with({post, vote});
  // Signed properly, the fresh answer replaces vote and is appended after the post.
  ASSERT_FALSE(refusal_of(accept_wire_record(replaced, 1, voter.wire(fresh), kNow, {}, {})));
  EXPECT_EQ(ids_of(replaced.records), (std::vector<std::string>{post.id, fresh["id"].get<std::string>()}));
}

// An insert that passes over the records for expired ones leaves the
// earliest exp known exactly, so that a held id offered a moment later is
// still foreseen refused without a pass over the records.
TEST(BoardStore, RefusalForeseenAgainAfterAnExpiryPass) {
  BoardSigner a, b;
  Board board;
  Rec held = post_rec(a, kNow, kNow + kHour);
  ASSERT_TRUE(insert_record(board, held, kNow));
  // With exp kNow + 10, this answer is the board's earliest exp.
  ASSERT_TRUE(insert_record(board, answer_rec(b, held.id, 0, kNow, kNow + 10), kNow));
  // A held id is refused, and the refusal can be foreseen.
  EXPECT_TRUE(insert_would_refuse(board, held, kNow));
  // The newer answer replaces the one fading soonest; past that one's exp
  // nothing has expired, but only a pass over the records can tell.
  ASSERT_TRUE(insert_record(board, answer_rec(b, held.id, 1, kNow + 1, kNow + kHour), kNow + 1));
  // At kNow + 20 the insert makes a pass, finds nothing expired, and refuses the held id.
  ASSERT_FALSE(insert_record(board, held, kNow + 20));
  ASSERT_EQ(board.records.size(), 2u);
  // After that pass the refusal is foreseen again, well after kNow + 10.
  EXPECT_TRUE(insert_would_refuse(board, held, kNow + 5'000));
  // Past a held record's exp, step 1 must run first, so nothing is foreseen.
  board.records.push_back(post_rec(BoardSigner(), kNow - kHour, kNow + 6'000));
  // At now equal to the pushed post's exp nothing has expired yet, so the refusal is still
  // foreseen.
  EXPECT_TRUE(insert_would_refuse(board, held, kNow + 6'000));
  EXPECT_FALSE(insert_would_refuse(board, held, kNow + 6'001));
}

// ---------------------------------------------------------------- board.json
TEST(BoardStore, WriteBoardText) {
  // An empty board still writes both arrays.
  EXPECT_EQ(write_board(Board{}), R"({"records":[],"deleted":[]})");
  Board b;
  // Control characters, quotes and backslashes are escaped; other characters stay UTF-8.
  b.records.push_back({"0123456789abcdef", "00000000000000aa", "a\x01\n\"\\\xC3\xA9", "c2ln", 5, -6, ""});
  // deleted is a std::set, so it is written sorted: "a" before "b".
  b.deleted = {"b", "a"};
  EXPECT_EQ(write_board(b),
            "{\"records\":[{\"id\":\"0123456789abcdef\",\"author\":\"00000000000000aa\","
            "\"post\":\"a\\u0001\\n\\\"\\\\\xC3\xA9\",\"sig\":\"c2ln\",\"ts\":5,\"exp\":-6,\"re\":\"\"}],"
            "\"deleted\":[\"a\",\"b\"]}");
}

// board.json is written without building its JSON tree: the text is the
// tree's compact dump byte for byte, whatever the texts hold (escapes,
// invalid UTF-8 replaced, characters beyond U+FFFF) and at the integers' ends.
TEST(BoardStore, WriteBoardGivesTheTreesDump) {
  const std::vector<std::string> texts = {
      "", "plain", "a\x01\x1f\x7f\b\f\n\r\t\"\\/", "\xC3\xA9\xE2\x80\xA8\xF0\x9F\x8E\xB2",
      "bad \xFF\xC3 utf-8 \xED\xA0\x80", std::string("nul\0inside", 10), std::string(3'000, 'q')};
  const std::int64_t ends[] = {0, -1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
  Board b;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Texts rotate through the fields, so each text is written as each string field. The four
    // integer ends rotate through ts and exp.
    b.records.push_back(Rec{texts[i], texts[(i + 1) % texts.size()], texts[(i + 2) % texts.size()],
                            texts[(i + 3) % texts.size()], ends[i % 4], ends[(i + 1) % 4], texts[(i + 4) % texts.size()]});
    b.deleted.insert(texts[i]);
  }
  // By value: the deleted_exp entries added in the second pass stay on this copy only.
  for (Board board : {Board{}, b}) {
    for (bool with_exps : {false, true}) {
      if (with_exps) {
        // deleted_exp gets entries even for the empty board, so it is written with no records.
        for (std::size_t i = 0; i < texts.size(); ++i) board.deleted_exp[texts[i]] = ends[i % 4];
      }
      OrderedJson records = OrderedJson::array();
      for (const Rec& r : board.records) {
        records.push_back(OrderedJson{{"id", r.id}, {"author", r.author}, {"post", r.post}, {"sig", r.sig},
                                      {"ts", r.ts}, {"exp", r.exp}, {"re", r.re}});
      }
      // The reference tree keeps the record keys in write_board's order. deleted is filled from
      // the sorted set.
      OrderedJson tree{{"records", records}, {"deleted", OrderedJson::array()}};
      for (const std::string& id : board.deleted) tree["deleted"].push_back(id);
      // deleted_exp appears only when it has entries, matching the empty board written above.
      if (!board.deleted_exp.empty()) {
        tree["deleted_exp"] = OrderedJson::object();
        for (const auto& [id, exp] : board.deleted_exp) tree["deleted_exp"][id] = exp;
      }
      EXPECT_EQ(write_board(board), json_dump(tree)) << board.records.size() << " " << with_exps;
    }
  }
}

TEST(BoardStore, WriteThenReadGivesTheSameBoard) {
  BoardSigner a, b;
  Board board;
  // A text with a newline, quotes and a multi-byte character, to round-trip through the escapes.
  Rec p = post_rec(a, kNow, kNow + kHour, {{"t", "line\nbreak \"quoted\" \xE2\x82\xAC"}});
  ASSERT_TRUE(insert_record(board, p, kNow));
  ASSERT_TRUE(insert_record(board, answer_rec(b, p.id, 2), kNow));
  ASSERT_TRUE(insert_record(board, post_rec(b, kNow - 1, kNow + kHour), kNow));
  board.deleted = {new_board_id(), new_board_id(), "0000000000000000"};
  // Records, their order and the deleted set all survive a write and read.
  EXPECT_EQ(read_board(write_board(board)), board);
}

TEST(BoardStore, ReadBoardRules) {
  const std::string rec = R"({"id":"0123456789abcdef","author":"a","post":"p","sig":"s","ts":1,"exp":2,"re":"r"})";
  // The same record without "re". Read back, it is a post with an empty re.
  const std::string bare = R"({"id":"0123456789abcdef","author":"a","post":"p","sig":"s","ts":1,"exp":2})";
  auto board_of = [](const std::string& records, const std::string& deleted = "[\"d\"]") {
    return "{\"records\":[" + records + "],\"deleted\":" + deleted + "}";
  };
  // Drops a key, its value and the comma after it. It is used only on keys that are not last.
  auto without = [&](const std::string& key) {
    std::string r = rec;
    std::size_t at = r.find("\"" + key + "\":");
    std::size_t end = r.find_first_of(",}", r.find(':', at));
    return r.erase(at, end - at + (r[end] == ',' ? 1 : 0));
  };
  // Replaces the first occurrence of `from` in the record text.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string r = rec;
    return r.replace(r.find(from), from.size(), to);
  };
  const Rec full{"0123456789abcdef", "a", "p", "s", 1, 2, "r"};
  const Rec as_post{"0123456789abcdef", "a", "p", "s", 1, 2, ""};
  // The board, the records array and a record take three levels.
  const std::string deep = std::string(125, '[') + std::string(125, ']');

  struct Row { const char* name; std::string text; std::vector<Rec> records; std::set<std::string> deleted; };
  const std::set<std::string> d = {"d"};
  // Any failure yields an empty board: one bad record also loses the deleted list. Unknown keys
  // are ignored at every level, and duplicates are allowed only inside them. Numbers must be plain
  // integers within int64. Arrays may stand for the board and for its records, with six or seven
  // fields. A byte-order mark, trailing text or a trailing comma is refused.
  const Row rows[] = {
      {"object form", board_of(rec), {full}, d},
      {"white space around", " \t\r\n" + board_of(rec) + " \r\n\t", {full}, d},
      {"no re: a post", board_of(bare), {as_post}, d},
      {"array forms", R"([[["0123456789abcdef","a","p","s",1,2,"r"],["0123456789abcdef","a","p","s",1,2]],["d"]])",
       {full, as_post}, d},
      {"unknown keys at every level", R"({"x":{"y":[1,{"z":1,"z":2}]},"records":[)" + replace("\"re\"", "\"x\":[],\"re\"") +
       R"(],"deleted":["d"],"y":null})", {full}, d},
      {"a deleted id twice", board_of(rec, R"(["d","c","d"])"), {full}, {"c", "d"}},
      {"nested 128 deep", board_of(replace("\"re\"", "\"x\":" + deep + ",\"re\"")), {full}, d},
      {"nested 129 deep", board_of(replace("\"re\"", "\"x\":[" + deep + "],\"re\"")), {}, {}},
      {"no sig", board_of(without("sig")), {}, {}},
      {"no ts", board_of(without("ts")), {}, {}},
      {"ts 1.5", board_of(replace("\"ts\":1", "\"ts\":1.5")), {}, {}},
      {"ts 1e3", board_of(replace("\"ts\":1", "\"ts\":1e3")), {}, {}},
      {"ts 1.0", board_of(replace("\"ts\":1", "\"ts\":1.0")), {}, {}},
      {"ts in quotes", board_of(replace("\"ts\":1", "\"ts\":\"1\"")), {}, {}},
      {"exp past 64 bits", board_of(replace("\"exp\":2", "\"exp\":9223372036854775808")), {}, {}},
      {"post a number", board_of(replace("\"post\":\"p\"", "\"post\":5")), {}, {}},
      {"re null", board_of(replace("\"re\":\"r\"", "\"re\":null")), {}, {}},
      {"a key twice in a record", board_of(replace("\"re\"", "\"id\":\"0123456789abcdef\",\"re\"")), {}, {}},
      {"a key twice below a record's unknown key", board_of(replace("\"re\"", "\"x\":{\"k\":1,\"k\":2},\"re\"")),
       {full}, d},
      {"a key twice in a record of the array form",
       "[[" + replace("\"re\"", "\"ts\":1,\"re\"") + "],[\"d\"]]", {}, {}},
      {"a key twice in the board", board_of(rec).insert(1, R"("deleted":[],)"), {}, {}},
      {"no deleted", "{\"records\":[" + rec + "]}", {}, {}},
      {"deleted holds a number", board_of(rec, "[\"d\",1]"), {}, {}},
      {"a second value", board_of(rec) + " {}", {}, {}},
      {"a trailing comma", board_of(rec + ","), {}, {}},
      {"a record array of 5", board_of(R"(["0123456789abcdef","a","p","s",1])"), {}, {}},
      {"a record array of 8", board_of(R"(["0123456789abcdef","a","p","s",1,2,"r","x"])"), {}, {}},
      {"a board array of 3", R"([[],[],[]])", {}, {}},
      {"a byte-order mark", "\xEF\xBB\xBF" + board_of(rec), {}, {}},
      {"empty", "", {}, {}},
  };
  for (const Row& row : rows) {
    Board b = read_board(row.text);
    EXPECT_EQ(b.records, row.records) << row.name;
    EXPECT_EQ(b.deleted, row.deleted) << row.name;
  }
}

// ---------------------------------------------------------------- the view
TEST(BoardStore, ViewCountsAnswersAndHidesBlockedAuthors) {
  BoardSigner me, alice, blocked, carol;
  Board board;
  // Post fields n, e, c, k, t and o show in the view as name, emoji, color, kind, text and
  // options.
  Rec vote = post_rec(alice, kNow - 30, kNow + kHour,
                      {{"n", "Alice"}, {"e", "\xF0\x9F\x99\x82"}, {"c", 3}, {"k", "vote"}, {"t", "Lunch?"},
                       {"o", {"soup", "salad"}}});
  // pr shows as price and im as the image.
  Rec mine = post_rec(me, kNow - 20, kNow + kHour, {{"k", "offer"}, {"pr", "5"}, {"im", "AAAA"}});
  Rec hidden = post_rec(blocked, kNow - 10, kNow + kHour);
  Rec quiet = post_rec(carol, kNow - 40, kNow + kHour, {{"k", "vote"}, {"o", {"x", "y"}}, {"im", "A"}});
  Rec fading = post_rec(carol, kNow - kHour, kNow);  // exp equals now: not live
  for (const Rec& r : {vote, mine, hidden, quiet, fading}) ASSERT_TRUE(insert_record(board, r, kNow));

  // My vote, then my withdrawal: only the newer is held, and it clears my choice.
  ASSERT_TRUE(insert_record(board, answer_rec(me, vote.id, 1, kNow - 5), kNow));
  ASSERT_TRUE(insert_record(board, answer_rec(me, vote.id, -1, kNow - 4), kNow));
  // A choice written as text counts under its number; a blocked author's answer counts.
  OrderedJson text_choice = carol.answer(new_board_id(), vote.id, 0, kNow - 3, kNow + kHour);
  // The choice as the string "2" counts as choice 2.
  text_choice["ch"] = "2";
  ASSERT_TRUE(insert_record(board, carol.record(text_choice), kNow));
  // A blocked author's answer still counts, though the author's own post is hidden.
  ASSERT_TRUE(insert_record(board, answer_rec(blocked, vote.id, 2, kNow - 2), kNow));
  ASSERT_TRUE(insert_record(board, answer_rec(alice, vote.id, 0, kNow - 1), kNow));
  ASSERT_TRUE(insert_record(board, answer_rec(me, mine.id, 0, kNow - 1), kNow));
  // Answers that count nowhere: no ch, and one to a post not held.
  OrderedJson no_ch = alice.answer(new_board_id(), mine.id, 0, kNow - 1, kNow + kHour);
  no_ch.erase("ch");
  ASSERT_TRUE(insert_record(board, alice.record(no_ch), kNow));
  // An answer to a post not held adds to no post's counts.
  ASSERT_TRUE(insert_record(board, answer_rec(carol, new_board_id(), 1), kNow));

  auto views = board_view(board.records, kNow, me.id(), [&](std::string_view a) { return a == blocked.id(); });
  // Newest ts first: mine at -20, vote at -30, quiet at -40. The blocked author's post is hidden,
  // and fading is not live.
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[0].id, mine.id);
  EXPECT_EQ(views[1].id, vote.id);
  EXPECT_EQ(views[2].id, quiet.id);

  // Key order of a post view. Fields the post lacks (title, price, when, where) are empty strings,
  // and image is false without im. Counts on the vote: choice 0 from alice, and 2 from carol and
  // the blocked author. my_choice is null after my withdrawal.
  EXPECT_EQ(post_view_json(views[1]).dump(),
            R"({"id":")" + vote.id + R"(","author":")" + alice.id() +
                R"(","name":"Alice","emoji":")" "\xF0\x9F\x99\x82" R"(","color":3,"kind":"vote","title":"","text":"Lunch?",)"
                R"("price":"","when":"","where":"","options":["soup","salad"],"image":false,"ts":)" +
                std::to_string(kNow - 30) + R"(,"exp":)" + std::to_string(kNow + kHour) +
                R"(,"mine":false,"counts":{"0":1,"2":2},"my_choice":null})");
  EXPECT_TRUE(views[0].mine);
  EXPECT_TRUE(views[0].image);
  EXPECT_EQ(views[0].fields.pr, "5");
  // My own answer of 0 to my post: one count, and it is my choice.
  EXPECT_EQ(views[0].counts, (std::map<std::int32_t, std::uint32_t>{{0, 1}}));
  EXPECT_EQ(views[0].my_choice, 0);
  // No answers: empty counts and no choice; an undecodable photo is no photo.
  EXPECT_EQ(post_view_json(views[2])["counts"], OrderedJson::object());
  EXPECT_EQ(post_view_json(views[2])["my_choice"], nullptr);
  EXPECT_FALSE(views[2].image);

  // Hiding nobody shows the blocked author's post too.
  auto all = board_view(board.records, kNow, me.id(), [](std::string_view) { return false; });
  EXPECT_EQ(all.size(), 4u);
  // The snapshot lists the same three views under "posts".
  EXPECT_EQ(board_snapshot_json(views)["posts"].size(), 3u);
}

// A loaded board may hold two answers of one author to a post: the newer is the choice.
// The view of a board keeps each answer's choice once read; it agrees with
// the view of the bare records however the records change after a view:
// replaced answers, an id put in a second time, removed and taken anew.
TEST(BoardStore, TheBoardsViewAgreesWithTheRecordsView) {
  BoardSigner owner, a, b;
  Board board;
  const Rec post = post_rec(owner, kNow, kNow + kHour);
  ASSERT_TRUE(insert_record(board, post, kNow));
  auto nobody = [](std::string_view) { return false; };
  // Compares the view of the whole board with the view of its bare records. Returns the first
  // post's counts.
  auto agree = [&](const char* step) {
    std::vector<PostView> plain = board_view(board.records, kNow, a.id(), nobody);
    EXPECT_EQ(board_view(board, kNow, a.id(), nobody), plain) << step;
    return plain.empty() ? std::map<std::int32_t, std::uint32_t>{} : plain[0].counts;
  };
  const Rec first = answer_rec(a, post.id, 1, kNow - 10);
  ASSERT_TRUE(insert_record(board, first, kNow));
  ASSERT_TRUE(insert_record(board, answer_rec(b, post.id, 2, kNow - 10), kNow));
  EXPECT_EQ(agree("two answers"), (std::map<std::int32_t, std::uint32_t>{{1, 1}, {2, 1}}));

  // a's later answer replaces its first, so choice 1 goes and 3 comes.
  ASSERT_TRUE(insert_record(board, answer_rec(a, post.id, 3, kNow - 5), kNow));
  EXPECT_EQ(agree("replaced"), (std::map<std::int32_t, std::uint32_t>{{2, 1}, {3, 1}}));

  // Put in directly under a held id, as a loaded board may hold it.
  Rec twin = b.record(b.answer(first.id, post.id, 0, kNow - 1, kNow + kHour));
  board.records.push_back(twin);
  EXPECT_EQ(agree("an id held twice"), (std::map<std::int32_t, std::uint32_t>{{0, 1}, {2, 1}, {3, 1}}));

  // Removing by that id takes the twin, and the view drops its choice.
  remove_record(board, twin.id);
  EXPECT_EQ(agree("removed"), (std::map<std::int32_t, std::uint32_t>{{2, 1}, {3, 1}}));

  // An id freed by a replaced answer, taken by another answer with another choice.
  const Rec held = answer_rec(owner, post.id, 1, kNow - 10);
  ASSERT_TRUE(insert_record(board, held, kNow));
  EXPECT_EQ(agree("a third answer"), (std::map<std::int32_t, std::uint32_t>{{1, 1}, {2, 1}, {3, 1}}));
  // The owner's later answer frees held.id, which c then takes with choice 0.
  ASSERT_TRUE(insert_record(board, answer_rec(owner, post.id, 2, kNow - 5), kNow));
  BoardSigner c;
  ASSERT_TRUE(insert_record(board, c.record(c.answer(held.id, post.id, 0, kNow - 1, kNow + kHour)), kNow));
  EXPECT_EQ(agree("an id taken anew"), (std::map<std::int32_t, std::uint32_t>{{0, 1}, {2, 2}, {3, 1}}));

  // A withdrawal and a text that is no object count for nothing.
  ASSERT_TRUE(insert_record(board, answer_rec(b, post.id, -1, kNow - 1), kNow));
  board.records.push_back(Rec{new_board_id(), b.id(), "not json", "", kNow, kNow + kHour, post.id});
  agree("withdrawn");
}

TEST(BoardStore, ViewTakesTheNewestOwnAnswer) {
  BoardSigner me;
  Rec post = post_rec(me, kNow - 10, kNow + kHour);
  // The records are out of ts order. Every answer counts, but my_choice comes from the newest ts,
  // kNow - 1, which is choice 3.
  std::vector<Rec> records = {post, answer_rec(me, post.id, 1, kNow - 2), answer_rec(me, post.id, 3, kNow - 1),
                              answer_rec(me, post.id, 2, kNow - 3)};
  auto views = board_view(records, kNow, me.id(), [](std::string_view) { return false; });
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].my_choice, 3);
  EXPECT_EQ(views[0].counts, (std::map<std::int32_t, std::uint32_t>{{1, 1}, {2, 1}, {3, 1}}));
}

// The admission rules written as plainly as they read: every rule a pass over
// all records, as many passes as it takes.
bool plain_insert(std::vector<Rec>& records, Rec record, std::int64_t now) {
  // Step 1: drop every record whose exp is before now.
  std::erase_if(records, [&](const Rec& r) { return r.exp < now; });
  for (const Rec& r : records)
    if (r.id == record.id) return false;
  std::set<std::string> held_posts;
  for (const Rec& r : records)
    if (r.re.empty()) held_posts.insert(r.id);
  auto post_held = [&](const std::string& id) { return held_posts.contains(id); };
  if (record.re.empty()) {
    std::size_t posts = 0;
    for (const Rec& r : records) {
      if (!r.re.empty()) continue;
      ++posts;
      // Posts by one author must be at least kPostSpacing apart in ts, before or after.
      if (r.author == record.author && std::llabs(r.ts - record.ts) < kPostSpacing) return false;
    }
    // A full board evicts the post with the smallest exp. The strict < keeps the first inserted on
    // ties.
    if (posts >= kMaxBoardPosts) {
      auto victim = records.end();
      for (auto it = records.begin(); it != records.end(); ++it)
        if (it->re.empty() && (victim == records.end() || it->exp < victim->exp)) victim = it;
      records.erase(victim);
    }
  } else {
    for (const Rec& r : records)
      if (!r.re.empty() && r.re == record.re && r.author == record.author && r.ts >= record.ts) return false;
    // Otherwise the author's older answer goes before the caps are counted, so a replacement never
    // meets them.
    std::erase_if(records, [&](const Rec& r) { return r.re == record.re && r.author == record.author; });
    // The byte total starts with the newcomer's own post text and signature.
    std::size_t siblings = 0, orphans = 0, bytes = record.post.size() + record.sig.size();
    for (const Rec& r : records) {
      if (r.re.empty()) continue;
      bytes += r.post.size() + r.sig.size();
      if (r.re == record.re) ++siblings;
      // An orphan is an answer whose post is not held.
      if (!post_held(r.re)) ++orphans;
    }
    // The cap on answers per post and on answer bytes, both counted with the older answer gone.
    if (siblings >= kMaxAnswersPerPost || bytes > kMaxAnswerBytes) return false;
    // The orphan cap applies only when the newcomer is an orphan itself.
    if (!post_held(record.re) && orphans >= kMaxOrphanAnswers) return false;
  }
  records.push_back(std::move(record));
  return true;
}

// Long random runs of offers (posts and answers, new and stale, with pools
// small enough to meet each cap: 100 posts, 300 answers to a post, 2,000
// answers to posts not held, 8 MiB of answer text) mixed with expiry,
// removals, records put in directly and boards copied midway: insert_record
// keeps what the plain rules keep, refuses what they refuse, and leaves the
// records in the same order.
TEST(BoardStore, InsertAgreesWithThePlainRulesOverLongRuns) {
  // Ids and authors as sixteen lowercase hex digits.
  auto hex = [](std::uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return std::string(buf);
  };
  std::size_t most_answers = 0, most_bytes = 0;
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    std::mt19937_64 rng(seed);
    Board board;
    std::vector<Rec> plain;
    std::int64_t now = kNow;
    std::uint64_t next_id = 1;
    std::size_t kept = 0, refused = 0, foreseen_refusals = 0;
    for (int step = 0; step < 6'000; ++step) {
      const auto what = rng() % 100;
      // 2% of steps move the clock by up to two minutes. sweep_board must report whether any
      // record expired.
      if (what < 2) {
        now += static_cast<std::int64_t>(rng() % 120'000);
        const bool gone = std::erase_if(plain, [&](const Rec& r) { return r.exp < now; }) > 0;
        ASSERT_EQ(sweep_board(board, now), gone);
      } else if (what < 4 && !plain.empty()) {
        const std::string id = plain[rng() % plain.size()].id;
        remove_record(board, id);
        std::erase_if(plain, [&](const Rec& r) { return r.id == id || r.re == id; });
      } else if (what < 5) {
        // A board copied and assigned back must go on behaving as before.
        Board copy = board;
        board = copy;
      } else {
        Rec r;
        const bool post = what < 20;
        // One offer in fifty reuses a held id, to meet the held-id refusal.
        r.id = rng() % 50 == 0 && !plain.empty() ? plain[rng() % plain.size()].id : hex(next_id++);
        // 150 post authors and 600 answer authors, so posts meet the spacing rule and answers meet
        // replacement.
        r.author = hex(0xa000 + (post ? rng() % 150 : rng() % 600));
        // ts up to twenty minutes before now.
        r.ts = now - static_cast<std::int64_t>(rng() % 1'200'000);
        // Mostly long lives; a few run out within minutes.
        r.exp = r.ts + static_cast<std::int64_t>(rng() % 10 ? 2 * kHour + rng() % (4 * kHour) : rng() % 1'800'000);
        // A few posts draw many answers, to meet the 300 per post.
        r.re = post ? "" : hex(0xb000 + (rng() % 3 == 0 ? rng() % 3 : rng() % 140));
        // Seed 3 writes longer answers, so the runs reach the answer byte cap.
        r.post = std::string(post ? 200 : 500 + rng() % (seed == 3 ? 6'000 : 1'500), 'p');
        r.sig = std::string(96, 's');
        // A quarter of posts take ids from the range answers point at, so many answers have a held
        // post.
        if (post && rng() % 4 == 0) r.id = hex(0xb000 + rng() % 140);  // a post others answer
        // One step in a hundred puts the record in directly, bypassing every check on both sides.
        if (what == 6) {
          // Put in directly, as a loaded board holds it.
          board.records.push_back(r);
          plain.push_back(r);
          continue;
        }
        // A refusal foreseen must come, and come without removing anything.
        const bool foreseen = insert_would_refuse(board, r, now);
        // Ids are kept only when a refusal is foreseen, to check that the refused insert removes
        // nothing.
        const std::vector<std::string> before = foreseen ? ids_of(board.records) : std::vector<std::string>{};
        // The plain rules decide the expected result. insert_record must agree on the result and,
        // at the checks below, on record order.
        const bool want = plain_insert(plain, r, now);
        ASSERT_EQ(insert_record(board, r, now), want) << "seed " << seed << " step " << step;
        ++(want ? kept : refused);
        if (foreseen) {
          ASSERT_FALSE(want) << "seed " << seed << " step " << step;
          ASSERT_EQ(ids_of(board.records), before) << "seed " << seed << " step " << step;
          ++foreseen_refusals;
        }
      }
      // Every 25th step compares order and records the most answers and answer bytes seen.
      if (step % 25 != 0) continue;
      ASSERT_EQ(ids_of(board.records), ids_of(plain)) << "seed " << seed << " step " << step;
      std::size_t answers = 0, bytes = 0;
      for (const Rec& r : plain) {
        if (r.re.empty()) continue;
        ++answers;
        bytes += r.post.size() + r.sig.size();
      }
      most_answers = std::max(most_answers, answers);
      most_bytes = std::max(most_bytes, bytes);
    }
    ASSERT_EQ(ids_of(board.records), ids_of(plain)) << "seed " << seed;
    EXPECT_GT(kept, 500u);
    EXPECT_GT(refused, 500u);
    EXPECT_GT(foreseen_refusals, 500u);
  }
  // The runs met the caps on answers.
  EXPECT_GT(most_answers, kMaxOrphanAnswers);
  EXPECT_GT(most_bytes, kMaxAnswerBytes - 6'000);
}

}  // namespace
}  // namespace sorvane::board_store_test

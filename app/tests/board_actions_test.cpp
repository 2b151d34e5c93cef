// The window's board actions on a complete application (AppMesh): what each
// answers or rejects with, what it writes and what it sends.
#include <gtest/gtest.h>

#include "sorvane/app/board/boardnet.h"
#include "sorvane/app/store/store.h"
#include "sorvane/core/base64.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/board_signer.h"
#include "sorvane/testing/sealed_payloads.h"

namespace sorvane::board_actions_test {
namespace {

using namespace std::chrono_literals;
using testing_support::BoardSigner;

// Indices of the two nodes in the mesh; act runs on node A unless told otherwise.
constexpr std::size_t A = 0, B = 1;

// Wraps the board action as a task so mesh.run can drive it to completion; the answer comes back
// through out, which must outlive the run.
Task<void> call_action(Messenger* m, std::string name, OrderedJson args, ExtAnswer* out) {
  *out = co_await m->features.board->action(*m, std::move(name), std::move(args));
}

// Fixture with a two-node application mesh; every test starts with both nodes named and linked.
class BoardActions : public ::testing::Test {
 protected:
  AppMesh mesh{2};

  // Waits until each node reaches the other, so anything published is routed to the peer before
  // the test begins.
  void SetUp() override {
    mesh.name(A, "Ann");
    mesh.name(B, "Ben");
    mesh.link(A, B);
    ASSERT_TRUE(mesh.eventually([&] { return mesh.reaches(A, B) && mesh.reaches(B, A); }));
  }

  std::int64_t now() { return mesh.time().wall_ms(); }

  // Runs one board action to completion on the given node and returns what it answered, ok or with
  // an error.
  ExtAnswer act(std::string name, OrderedJson args, std::size_t node = A) {
    ExtAnswer out;
    mesh.run(call_action(mesh.messenger(node).get(), std::move(name), std::move(args), &out));
    return out;
  }

  // The stored text of a held record, parsed.
  OrderedJson post_of(std::string_view id) {
    // Reads node A's board only; an id that A does not hold gives null, which the callers then
    // index as JSON.
    auto board = lock_board(mesh[A]);
    for (const Rec& r : board->board->records)
      if (r.id == id) return OrderedJson::parse(r.post);
    return nullptr;
  }

  // The own answers held, oldest first: their choices.
  std::vector<std::int32_t> own_choices() {
    std::vector<std::int32_t> out;
    auto board = lock_board(mesh[A]);
    for (const Rec& r : board->board->records)
      if (!r.re.empty() && r.author == mesh.id_text(A)) out.push_back(OrderedJson::parse(r.post)["ch"]);
    return out;
  }

  // Fails the test if the board refuses the record, so later steps never act on a record that was
  // not stored.
  void hold(const Rec& rec) { ASSERT_TRUE(insert_record(*lock_board(mesh[A])->board, rec, now())); }
};

// A picture of the given size whose bytes are all 0x5a, base64-encoded; picture(3) is four
// characters long.
std::string picture(std::size_t bytes) { return base64_encode(Bytes(bytes, 0x5a)); }

// The cases run in order on the same node, so the ten-minute posting limit matters: only the last
// case publishes, and the clock is moved ten minutes after it.
TEST_F(BoardActions, PublishChecksItsArgumentsInOrder) {
  struct Case {
    const char* what;
    OrderedJson args;
    std::optional<std::string> error;  // none: published
  };
  // The first case has no text, yet the picture error wins, so the picture is checked before the
  // text. 6,001 bytes is refused and 6,000 is accepted. A non-breaking space counts as blank. " a
  // " trims to "a", which leaves one distinct option.
  const Case cases[] = {
      {"an unreadable picture comes first", {{"image", "@@@"}}, "That photo couldn't be read."},
      {"padding left out", {{"image", "QUI"}, {"text", "x"}}, "That photo couldn't be read."},
      {"6,001 bytes", {{"image", picture(6001)}, {"text", "x"}}, "That photo couldn't be shrunk small enough."},
      {"only spaces", {{"title", "   "}, {"text", "\u00a0"}}, "Write something first."},
      {"two equal options", {{"kind", "vote"}, {"text", "x"}, {"options", OrderedJson::array({"a", " a "})}},
       "A vote needs at least two options."},
      {"6,000 bytes", {{"image", picture(6000)}, {"text", "x"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    ExtAnswer answer = act("publish", c.args);
    if (c.error) {
      ASSERT_FALSE(answer.ok()) << c.what;
      EXPECT_EQ(answer.error(), *c.error) << c.what;
    } else {
      ASSERT_TRUE(answer.ok()) << c.what << ": " << answer.error();
      EXPECT_EQ(post_of(answer.value().get<std::string>())["t"], "x") << c.what;
      mesh.advance(600'000ms);
    }
  }
  // Each refused case stored nothing; only the 6,000-byte post remains.
  EXPECT_EQ(lock_board(mesh[A])->board->records.size(), 1u);
}

// Three posts: a vote, a note ten minutes later, and a third that comes too early.
TEST_F(BoardActions, AVoteKeepsDistinctTrimmedOptionsAndANoteCarriesNoneOfTheKindFields) {
  ExtAnswer vote = act("publish", {{"kind", "vote"},
                                   {"title", "Lunch?"},
                                   {"options", OrderedJson::array({"a", " a ", "", 7, "b", "c", "d", "e"})},
                                   {"price", "5"}});
  ASSERT_TRUE(vote.ok()) << vote.error();
  OrderedJson post = post_of(vote.value().get<std::string>());
  // Of eight options, the duplicate " a ", the empty string and the number 7 are dropped. Only
  // four are kept, so "e" is lost.
  EXPECT_EQ(post["o"], OrderedJson::array({"a", "b", "c", "d"}));
  // A vote keeps no price, and with no text given it has no "t" key.
  EXPECT_FALSE(post.contains("pr"));
  EXPECT_FALSE(post.contains("t"));

  // Exactly ten minutes is allowed, so the note goes through.
  mesh.advance(600'000ms);
  ExtAnswer note = act("publish", {{"text", " hi "}, {"price", "5"}, {"where", "here"}, {"options", OrderedJson::array({"a", "b"})}});
  ASSERT_TRUE(note.ok());
  post = post_of(note.value().get<std::string>());
  EXPECT_EQ(post["k"], "note");
  EXPECT_EQ(post["t"], "hi");
  // A note drops the price, place, options and the other kind fields it was given.
  for (const char* key : {"pr", "wh", "wr", "o", "ti", "im"}) EXPECT_FALSE(post.contains(key)) << key;

  // A second post within ten minutes.
  mesh.advance(599'999ms);
  ExtAnswer early = act("publish", {{"text", "again"}});
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error(), "One post every 10 minutes. Try again in a little while.");
}

// The stored post's keys follow a fixed order. The 70-character title is cut to 60. The price is
// trimmed. Expiry is six hours after ts: 21,600,000 ms.
TEST_F(BoardActions, AnOwnPostIsWrittenInKeyOrderAndSentToTheLinkedPeer) {
  ExtAnswer offer = act("publish", {{"kind", "offer"},
                                    {"title", std::string(70, 't')},
                                    {"text", "bike"},
                                    {"price", "  10 EUR  "},
                                    {"image", picture(3)}});
  ASSERT_TRUE(offer.ok()) << offer.error();
  const std::string id = offer.value().get<std::string>();
  OrderedJson post = post_of(id);
  std::vector<std::string> keys;
  for (const auto& [k, v] : post.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "a", "x", "s", "n", "e", "c", "k", "ts", "exp", "ti", "t", "pr",
                                            "im"}));
  EXPECT_EQ(post["id"], id);
  EXPECT_EQ(post["n"], "Ann");
  EXPECT_EQ(post["ti"], std::string(60, 't'));
  EXPECT_EQ(post["pr"], "10 EUR");
  EXPECT_EQ(post["exp"].get<std::int64_t>() - post["ts"].get<std::int64_t>(), 21'600'000);
  // The image action gives back the same base64 that was published.
  EXPECT_EQ(act("image", {{"id", id}}).value(), picture(3));

  // B got it and took it: the signature verified there.
  ASSERT_TRUE(mesh.eventually([&] { return !lock_board(mesh[B])->board->records.empty(); }));
  EXPECT_EQ(lock_board(mesh[B])->board->records.front().id, id);
  // Publishing also told A's window that something changed.
  EXPECT_TRUE(mesh.ui(A).changes() > 0);
}

// With four options, 7 is clamped to 3. -5, 1.5 and "2" are sent as -1. 1 repeated sends -1, which
// withdraws the earlier 1. The last choice, 2, is the one kept.
TEST_F(BoardActions, RespondClampsTheChoiceAndTheSameChoiceAgainWithdraws) {
  ExtAnswer vote = act("publish", {{"kind", "vote"}, {"text", "?"}, {"options", OrderedJson::array({"a", "b", "c", "d"})}});
  ASSERT_TRUE(vote.ok());
  const std::string id = vote.value().get<std::string>();
  const OrderedJson choices[] = {7, -5, 1.5, "2", 1, 1, 2};
  for (const OrderedJson& choice : choices) {
    // One millisecond between answers keeps each newer than the one before.
    mesh.advance(1ms);
    ExtAnswer answer = act("respond", {{"id", id}, {"choice", choice}});
    ASSERT_TRUE(answer.ok());
    EXPECT_TRUE(answer.value().is_null());
  }
  // The store keeps the newest answer only; each step is read from what was sent to B.
  std::vector<std::int32_t> sent;
  for (const OrderedJson& msg : sent_messages(mesh, A, B))
    if (msg.value("k", "") == "bp") {
      // The sent message's "b" field holds JSON text whose "p" field is itself JSON text, so the
      // post is parsed twice.
      auto p = OrderedJson::parse(OrderedJson::parse(msg["b"].get<std::string>())["p"].get<std::string>());
      if (p.contains("ch")) sent.push_back(p["ch"]);
    }
  EXPECT_EQ(sent, (std::vector<std::int32_t>{3, -1, -1, -1, 1, -1, 2}));
  EXPECT_EQ(own_choices(), (std::vector<std::int32_t>{2}));

  // An unknown id or an answer instead of a post: nothing made, still null.
  EXPECT_TRUE(act("respond", {{"id", "00000000000000ff"}, {"choice", 1}}).ok());
  // The unknown id added no own answer.
  EXPECT_EQ(own_choices().size(), 1u);
}

// The post is removed locally, but its id is not added to the deleted set and no "bx" message goes
// to B.
TEST_F(BoardActions, DeletingSomeoneElsesPostHidesItHereAndSendsNothing) {
  BoardSigner other;
  Rec rec = other.record(other.post("00000000000000a1", now(), now() + 100'000, {{"t", "theirs"}}));
  hold(rec);
  ASSERT_TRUE(act("delete", {{"id", rec.id}}).ok());
  EXPECT_TRUE(lock_board(mesh[A])->board->records.empty());
  EXPECT_FALSE(lock_board(mesh[A])->board->deleted.contains(rec.id));
  for (const OrderedJson& msg : sent_messages(mesh, A, B)) EXPECT_NE(msg.value("k", ""), "bx");
}

TEST_F(BoardActions, MessageMakesAnAcceptedContactOfTheAuthor) {
  BoardSigner stranger;
  Rec rec = stranger.record(stranger.post("00000000000000a1", now(), now() + 100'000,
                                          {{"n", "   "}, {"e", "\U0001F600"}, {"c", 5}, {"t", "hi"}}));
  hold(rec);
  ExtAnswer answer = act("message", {{"id", rec.id}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value(), stranger.id());
  std::optional<Peer> row;
  {
    auto db = db_lock(mesh[A]);
    row = get_peer(*db, stranger.id());
  }
  ASSERT_TRUE(row);
  EXPECT_EQ(row->name, "Someone");
  EXPECT_EQ(row->emoji, "\U0001F600");
  EXPECT_EQ(row->color, 5);
  EXPECT_TRUE(row->accepted);
  EXPECT_EQ(row->spki, stranger.key().spki());
  // The radio also learns the new peer, which it does asynchronously.
  ASSERT_TRUE(mesh.eventually([&] {
    auto known = mesh.radio().known_peers(mesh.id(A));
    return known && std::find(known->begin(), known->end(), stranger.peer()) != known->end();
  }));

  // B, known but not accepted, becomes accepted; its row is otherwise left.
  ASSERT_TRUE(act("publish", {{"text", "mine"}}, B).ok());
  ASSERT_TRUE(mesh.eventually([&] { return lock_board(mesh[A])->board->records.size() == 2; }));
  std::string bens;
  for (const Rec& r : lock_board(mesh[A])->board->records)
    if (r.author == mesh.id_text(B)) bens = r.id;
  ASSERT_TRUE(act("message", {{"id", bens}}).ok());
  auto db = db_lock(mesh[A]);
  EXPECT_EQ(get_peer(*db, mesh.id_text(B))->name, "Ben");
  EXPECT_TRUE(get_peer(*db, mesh.id_text(B))->accepted);
}

// Rejections: A's own post, an unknown id, an author whose key is 31 bytes, and a record whose
// text is not JSON.
TEST_F(BoardActions, RejectionsOfMessageImageAndUnknownActions) {
  ExtAnswer own = act("publish", {{"text", "mine"}});
  ASSERT_TRUE(own.ok());
  BoardSigner short_x(Bytes(31, 1));
  hold(short_x.record(short_x.post("00000000000000b1", now(), now() + 100'000)));
  {
    auto board = lock_board(mesh[A]);
    // Pushed straight into the list so that insert_record's checks do not refuse it.
    board->board->records.push_back(Rec{"00000000000000c1", "0000000000000001", "not json", "", now(), now() + 1000, ""});
  }
  struct Case {
    const char* action;
    std::string id;
    std::string error;
  };
  const Case cases[] = {
      {"message", own.value().get<std::string>(), "Can't message this author"},
      {"message", "00000000000000ff", "Can't message this author"},
      {"message", "00000000000000b1", "Can't message this author"},
      {"message", "00000000000000c1", "Can't message this author"},
      {"image", "00000000000000ff", "gone"},
      {"image", "00000000000000c1", "bad record"},
      {"x", "", "unknown action x"},
  };
  for (const Case& c : cases) {
    ExtAnswer answer = act(c.action, {{"id", c.id}});
    ASSERT_FALSE(answer.ok()) << c.action << " " << c.id;
    EXPECT_EQ(answer.error(), c.error) << c.action << " " << c.id;
  }
  // A post published without a picture gives an empty string, not an error.
  EXPECT_EQ(act("image", {{"id", own.value().get<std::string>()}}).value(), "");
}

}  // namespace
}  // namespace sorvane::board_actions_test

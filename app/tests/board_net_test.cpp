// The board between complete applications (AppMesh): records spreading along
// a line of three installations, digests and queries, deletions, the tick's
// sweep and writes of board.json. Records a real peer would never send are
// made with a test signer and handed to the board directly.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "sorvane/app/board/boardnet.h"
#include "sorvane/app/messenger/mesh_messaging.h"
#include "sorvane/core/json_store.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/board_signer.h"
#include "sorvane/testing/files.h"
#include "sorvane/testing/log_capture.h"
#include "sorvane/testing/sealed_payloads.h"

namespace sorvane::board_net_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::BoardSigner;

constexpr std::size_t A = 0, B = 1, C = 2;

Task<void> call_action(Messenger* m, std::string name, OrderedJson args, ExtAnswer* out) {
  *out = co_await m->features.board->action(*m, std::move(name), std::move(args));
}

class BoardNetTest : public ::testing::Test {
 protected:
  // The set-up's own messaging and board module: restored links trade
  // digests through the contact duties, and the 2-second tick runs.
  AppMesh mesh{3};

  void SetUp() override {
    mesh.name(A, "Ann");
    mesh.name(B, "Ben");
    mesh.name(C, "Cy");
    // A line: A - B - C, with A and C two hops apart.
    mesh.link(A, B);
    mesh.link(B, C);
    mesh.link(A, C, {.hops = 2, .rssi = std::nullopt});
    // Listed for the window too: a peer is shown once its contact duties have
    // run, so no digest from them can cross a test's own records later.
    ASSERT_TRUE(mesh.eventually([&] {
      for (std::size_t i : {A, B, C})
        for (std::size_t j : {A, B, C})
          if (i != j && (!mesh.reaches(i, j) || !mesh.shows(i, j))) return false;
      return true;
    }));
  }

  std::int64_t now() { return mesh.time().wall_ms(); }

  ExtAnswer act(std::size_t i, std::string name, OrderedJson args) {
    ExtAnswer out;
    mesh.run(call_action(mesh.messenger(i).get(), std::move(name), std::move(args), &out));
    return out;
  }

  // A board message from `from` (any peer id) handed straight to node i's board.
  void receive(std::size_t i, const std::string& from, OrderedJson message) {
    auto m = mesh.messenger(i);
    mesh.run(m->features.board->receive(*m, from, std::move(message)));
  }

  void tick(std::size_t i) {
    auto m = mesh.messenger(i);
    mesh.run(m->features.board->tick(*m));
  }

  std::set<std::string> held(std::size_t i) {
    std::set<std::string> out;
    auto board = lock_board(mesh[i]);
    for (const Rec& r : board->board->records) out.insert(r.id);
    return out;
  }

  std::set<std::string> live(std::size_t i) {
    std::set<std::string> out;
    auto board = lock_board(mesh[i]);
    for (const Rec* r : live_records(board->board->records, now())) out.insert(r->id);
    return out;
  }

  // The board messages node a handed its radio for node b, by kind.
  std::vector<OrderedJson> sent(std::size_t a, std::size_t b, std::string_view kind) {
    std::vector<OrderedJson> out;
    for (auto& msg : sent_messages(mesh, a, b))
      if (msg.value("k", "") == kind) out.push_back(std::move(msg));
    return out;
  }

  std::string publish(std::size_t i, std::string text) {
    auto answer = act(i, "publish", OrderedJson{{"text", std::move(text)}});
    EXPECT_TRUE(answer.ok()) << answer.error();
    return answer.ok() ? answer.value().get<std::string>() : "";
  }

  OrderedJson bp(const std::string& wire) { return OrderedJson{{"k", "bp"}, {"id", new_message_id()}, {"b", wire}}; }
};

TEST_F(BoardNetTest, APostSpreadsAlongTheLineAndNeverComesBack) {
  const std::string id = publish(A, "hello");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(mesh.eventually([&] { return held(B).contains(id) && held(C).contains(id); }));

  EXPECT_EQ(sent(A, B, "bp").size(), 1u);
  EXPECT_TRUE(sent(A, C, "bp").empty()) << "C is two hops from A";
  EXPECT_TRUE(sent(B, A, "bp").empty()) << "never back to the sender or the author";
  ASSERT_EQ(sent(B, C, "bp").size(), 1u);
  EXPECT_EQ(sent(B, C, "bp")[0]["b"], sent(A, B, "bp")[0]["b"]) << "forwarded byte for byte";
  EXPECT_TRUE(sent(C, B, "bp").empty());

  // C shows it, as B's record; A offers C nothing, being two hops away.
  OrderedJson section = mesh[C].features.board->snapshot(mesh[C]);
  ASSERT_EQ(section["posts"].size(), 1u);
  EXPECT_EQ(section["posts"][0]["author"], mesh.id_text(A));
  EXPECT_EQ(section["posts"][0]["mine"], false);
  // When B comes back into reach A offers it the live record; C, reached
  // again only through B, is offered nothing.
  ASSERT_TRUE(sent(A, B, "bd").empty()) << "the board was empty when the links came up";
  mesh.cut(A, B);
  mesh.cut(A, C);
  ASSERT_TRUE(mesh.eventually([&] { return !mesh.reaches(A, B) && !mesh.reaches(A, C); }));
  mesh.restore(A, B);
  mesh.restore(A, C);
  ASSERT_TRUE(mesh.eventually([&] { return sent(A, B, "bd").size() == 1 && mesh.reaches(A, C); }));
  EXPECT_EQ(sent(A, B, "bd")[0]["ids"], OrderedJson::array({id}));
  EXPECT_TRUE(sent(A, C, "bd").empty());
}

TEST_F(BoardNetTest, AfterLossesRestoredLinksBringEveryoneTheSameLiveRecords) {
  mesh.radio().set_loss(0.1);
  mesh.radio().set_duplicates(0.1);
  std::vector<std::string> posts;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i : {A, B, C}) posts.push_back(publish(i, "round " + std::to_string(round)));
    mesh.advance(600'000ms);
  }
  // Everyone answers everyone else's first post.
  for (std::size_t i : {A, B, C})
    for (const std::string& post : {posts[0], posts[1], posts[2]})
      if (held(i).contains(post)) (void)act(i, "respond", OrderedJson{{"id", post}, {"choice", 1}});
  mesh.cut(A, B);
  mesh.cut(B, C);
  ASSERT_TRUE(mesh.eventually([&] { return !mesh.reaches(B, A) && !mesh.reaches(B, C); }));
  posts.push_back(publish(A, "alone"));
  mesh.radio().set_loss(0);
  mesh.radio().set_duplicates(0);
  mesh.restore(A, B);
  mesh.restore(B, C);
  ASSERT_TRUE(mesh.eventually(
      [&] {
        auto a = live(A);
        return a.size() >= posts.size() && a == live(B) && a == live(C);
      },
      10s))
      << live(A).size() << " " << live(B).size() << " " << live(C).size();
  for (const std::string& post : posts) EXPECT_TRUE(live(C).contains(post)) << post;
}

TEST_F(BoardNetTest, ADuplicateIsNotKeptNorForwardedAndAnAnswerWaitsForItsPost) {
  BoardSigner author, voter;
  OrderedJson post = author.post("00000000000000a1", now(), now() + 100'000, {{"k", "vote"}, {"t", "?"}});
  OrderedJson answer = voter.answer("00000000000000b1", "00000000000000a1", 2, now(), now() + 100'000);
  spdlog::level::level_enum level = logger(kBoardLog)->level();
  logger(kBoardLog)->set_level(spdlog::level::debug);
  LogCapture log(kBoardLog);

  // The answer first: held, but nothing to show until its post is.
  receive(B, mesh.id_text(A), bp(voter.wire(answer)));
  EXPECT_TRUE(mesh[B].features.board->snapshot(mesh[B])["posts"].empty());
  receive(B, mesh.id_text(A), bp(author.wire(post)));
  receive(B, mesh.id_text(A), bp(author.wire(post)));
  logger(kBoardLog)->set_level(level);

  OrderedJson posts = mesh[B].features.board->snapshot(mesh[B])["posts"];
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["counts"], (OrderedJson{{"2", 1}}));
  EXPECT_EQ(sent(B, C, "bp").size(), 2u) << "the answer and the post, once each";
  EXPECT_TRUE(sent(B, A, "bp").empty());
  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, spdlog::level::debug);
  EXPECT_EQ(entries[0].text, "board record from " + mesh.id_text(A) + " refused: NotKept");
}

TEST_F(BoardNetTest, AnAuthorsDeletionSpreadsAndForgeriesChangeNothing) {
  const std::string id = publish(A, "soon gone");
  ASSERT_TRUE(mesh.eventually([&] { return held(C).contains(id); }));
  ASSERT_TRUE(act(C, "respond", OrderedJson{{"id", id}, {"choice", 0}}).ok());
  ASSERT_TRUE(mesh.eventually([&] { return held(A).size() == 2 && held(B).size() == 2; }));
  Rec kept;
  {
    auto board = lock_board(mesh[B]);
    kept = board->board->records.front();
  }

  // A bx signed by B over A's post, or by A over another id: nothing changes.
  BoardSigner stranger;
  receive(C, mesh.id_text(B),
          OrderedJson{{"k", "bx"}, {"b", stranger.sign(deletion_text(id))}, {"r", id}});
  receive(C, mesh.id_text(B),
          OrderedJson{{"k", "bx"}, {"b", sign_deletion(mesh[A].own_identity, "00000000000000ff")}, {"r", id}});
  EXPECT_EQ(held(C).size(), 2u);
  EXPECT_TRUE(sent(C, B, "bx").empty());

  EXPECT_TRUE(act(A, "delete", OrderedJson{{"id", id}}).ok());
  EXPECT_TRUE(held(A).empty());
  EXPECT_TRUE(lock_board(mesh[A])->board->deleted.contains(id));
  ASSERT_EQ(sent(A, B, "bx").size(), 1u);
  EXPECT_TRUE(sent(A, C, "bx").empty()) << "two hops";
  ASSERT_TRUE(mesh.eventually([&] { return held(B).empty() && held(C).empty(); }));
  EXPECT_EQ(sent(B, C, "bx").size(), 1u);
  EXPECT_TRUE(sent(B, A, "bx").empty()) << "not back to the sender";

  // The record offered again later is refused as deleted.
  spdlog::level::level_enum level = logger(kBoardLog)->level();
  logger(kBoardLog)->set_level(spdlog::level::debug);
  LogCapture log(kBoardLog);
  receive(C, mesh.id_text(B), bp(wire_record_text(kept.post, kept.sig)));
  logger(kBoardLog)->set_level(level);
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].text, "board record from " + mesh.id_text(B) + " refused: Deleted");
  EXPECT_TRUE(held(C).empty());
}

TEST_F(BoardNetTest, ADigestIsAnsweredWithOneQueryOfTheWellFormedMissingIds) {
  BoardSigner author;
  const Rec held_rec = author.record(author.post("00000000000000a1", now(), now() + 100'000));
  ASSERT_TRUE(insert_record(*lock_board(mesh[A])->board, held_rec, now()));
  std::vector<std::string> offered;
  std::vector<std::string> expected;
  for (int i = 0; i < 450; ++i) {
    std::string id = peer_id_text(0xb000 + i);
    if (i % 50 == 7) id = "ABCDEF0123456789";  // upper case
    if (i % 50 == 9) id = id.substr(1);        // 15 characters
    if (i == 3) id = held_rec.id;
    offered.push_back(id);
    if (i < 400 && is_board_id(id) && id != held_rec.id) expected.push_back(id);
  }
  receive(A, mesh.id_text(B), OrderedJson{{"k", "bd"}, {"ids", offered}});
  auto queries = sent(A, B, "bq");
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0]["ids"], OrderedJson(expected));

  // All held: no query.
  receive(A, mesh.id_text(B), OrderedJson{{"k", "bd"}, {"ids", OrderedJson::array({held_rec.id})}});
  EXPECT_EQ(sent(A, B, "bq").size(), 1u);
}

TEST_F(BoardNetTest, AQueryIsAnsweredWithTheHeldRecordsInTheOrderAsked) {
  std::vector<Rec> recs;
  for (int i = 0; i < 3; ++i) {
    BoardSigner author;
    recs.push_back(author.record(author.post(peer_id_text(0xa0 + i), now(), now() + 100'000)));
    ASSERT_TRUE(insert_record(*lock_board(mesh[A])->board, recs.back(), now()));
  }
  receive(A, mesh.id_text(B),
          OrderedJson{{"k", "bq"},
                      {"ids", OrderedJson::array({recs[2].id, "00000000000000e1", recs[0].id, "00000000000000e2", recs[1].id})}});
  auto answers = sent(A, B, "bp");
  ASSERT_EQ(answers.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const Rec& r = recs[std::vector<int>{2, 0, 1}[i]];
    EXPECT_EQ(answers[i]["b"], wire_record_text(r.post, r.sig));
  }
}

TEST_F(BoardNetTest, TheSweepRunsOncePerMinuteAndDropsOnlyWhatIsPastItsExp) {
  const fs::path file = mesh.folder(A) / kBoardFile;
  tick(A);  // the first tick sweeps at once
  const std::int64_t t0 = now();
  BoardSigner author;
  const Rec past = author.record(author.post("00000000000000a1", t0 - 1000, t0 + 59'999));
  BoardSigner other;
  const Rec at_now = other.record(other.post("00000000000000a2", t0 - 1000, t0 + 60'000));
  {
    auto board = lock_board(mesh[A]);
    ASSERT_TRUE(insert_record(*board->board, past, t0));
    ASSERT_TRUE(insert_record(*board->board, at_now, t0));
  }
  EXPECT_FALSE(fs::exists(file));

  mesh.advance(59'999ms);
  tick(A);
  EXPECT_EQ(held(A).size(), 2u) << "59,999 ms after the last sweep: none";
  mesh.advance(1ms);
  tick(A);
  // exp 1 ms past goes, exp = now stays; the file is written through its
  // temporary copy. The application's own tick may be the one that sweeps.
  ASSERT_TRUE(mesh.eventually([&] { return fs::exists(file); }));
  EXPECT_EQ(held(A), (std::set<std::string>{at_now.id}));
  EXPECT_FALSE(fs::exists(json_tmp_path(file)));
  EXPECT_EQ(read_board(read_file(file)).records, std::vector<Rec>{at_now});
}

TEST_F(BoardNetTest, ReceivedRecordsAreWrittenByTheTickOnlyWhenTheyChangedTheBoard) {
  const fs::path file = mesh.folder(B) / kBoardFile;
  tick(B);
  ASSERT_FALSE(fs::exists(file)) << "an empty board swept: nothing to write";

  // Refused records never write the file.
  BoardSigner author;
  OrderedJson expired = author.post("00000000000000a1", now() - 10'000, now() - 1);
  const std::string refused = author.wire(expired);
  for (int i = 0; i < 1000; ++i) receive(B, mesh.id_text(A), bp(refused));
  tick(B);
  EXPECT_FALSE(fs::exists(file));

  // Kept records wait for the tick, which writes them once.
  std::vector<BoardSigner> authors(40);
  for (std::size_t i = 0; i < authors.size(); ++i)
    receive(B, mesh.id_text(A), bp(authors[i].wire(authors[i].post(peer_id_text(0xc0 + i), now(), now() + 100'000))));
  EXPECT_FALSE(fs::exists(file)) << "not written on receipt";
  EXPECT_TRUE(lock_board(mesh[B])->dirty);
  tick(B);
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(read_board(read_file(file)).records.size(), 40u);
  EXPECT_FALSE(lock_board(mesh[B])->dirty);
  fs::remove(file);
  tick(B);
  EXPECT_FALSE(fs::exists(file)) << "nothing new: no second write";
}

TEST_F(BoardNetTest, TheTwoSecondTickWritesAReceivedRecord) {
  const fs::path file = mesh.folder(B) / kBoardFile;
  BoardSigner author;
  const std::string wire = author.wire(author.post("00000000000000a1", now(), now() + 100'000));
  receive(B, mesh.id_text(A), bp(wire));
  ASSERT_EQ(held(B).size(), 1u);
  EXPECT_FALSE(fs::exists(file)) << "not written on receipt";
  mesh.advance(2'000ms);
  ASSERT_TRUE(mesh.eventually([&] { return fs::exists(file); }));
  EXPECT_EQ(read_board(read_file(file)).records.size(), 1u);
  EXPECT_FALSE(lock_board(mesh[B])->dirty);
}

TEST_F(BoardNetTest, ADeletedIdIsForgottenAtTheFirstSweepPastItsExp) {
  const std::string id = publish(A, "short lived");
  std::int64_t exp = 0;
  {
    auto board = lock_board(mesh[A]);
    exp = board->board->records.front().exp;
  }
  ASSERT_TRUE(act(A, "delete", OrderedJson{{"id", id}}).ok());
  tick(A);
  {
    auto board = lock_board(mesh[A]);
    EXPECT_TRUE(board->board->deleted.contains(id));
    ASSERT_EQ(board->board->deleted_exp.at(id), exp) << "kept with the exp of the record it removed";
    // A post lives hours; the 2-second tick would catch up every period of
    // them. Its deletion is brought to a minute from now, which the sweep
    // judges the same way.
    exp = now() + 60'000;
    board->board->deleted_exp[id] = exp;
  }
  mesh.advance(std::chrono::milliseconds(exp - now()));
  tick(A);
  EXPECT_TRUE(lock_board(mesh[A])->board->deleted.contains(id)) << "at its exp it stays";
  mesh.advance(60'000ms);
  tick(A);
  // The application's own tick may be the one that sweeps.
  EXPECT_TRUE(mesh.eventually([&] { return !lock_board(mesh[A])->board->deleted.contains(id); }));
  EXPECT_TRUE(mesh.eventually(
      [&] { return read_board(read_file(mesh.folder(A) / kBoardFile)).deleted.empty(); }));
}

}  // namespace
}  // namespace sorvane::board_net_test

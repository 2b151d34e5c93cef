// The games host between complete applications (AppMesh): chess played over
// a lossy radio, game messages of every kind through the intake, the sweep
// and its targets, the table games' save step, game lines and notifications,
// the capability tags, and the games lock used from several threads.
#include "sorvane/app/games/games_host.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <future>
#include <thread>

#include "messenger_test_util.h"
#include "sorvane/app/games/game_tags.h"
#include "sorvane/app/games/games_state.h"
#include "sorvane/app/messenger/contacts.h"
#include "sorvane/app/messenger/profile.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wipe.h"
#include "sorvane/core/games/chess_view.h"
#include "sorvane/core/envelope.h"
#include "sorvane/core/node_identity.h"
#include "sorvane/testing/files.h"
#include "sorvane/testing/identities.h"
#include "sorvane/testing/log_capture.h"
#include "sorvane/testing/once_still.h"
#include "sorvane/testing/sealed_payloads.h"

namespace sorvane::games_host_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace app_test;

constexpr std::size_t A = 0, B = 1, C = 2;
const std::string kGroup = "00000000000000ff";

std::vector<std::string> keys_of(const OrderedJson& o) {
  std::vector<std::string> out;
  for (const auto& [k, v] : o.items()) out.push_back(k);
  return out;
}

// The game lines of a chat, by key.
std::map<std::string, Message> game_lines(Messenger& m, const std::string& convo) {
  auto db = db_lock(m);
  Stmt q = db->prepare("SELECT * FROM messages WHERE id LIKE 'game:%' AND convo=?1");
  EXPECT_TRUE(q && q.bind_text(1, convo));
  std::map<std::string, Message> out;
  for (Message& row : query_messages(q)) out[row.id] = std::move(row);
  return out;
}

// ------------------------------------------------------------------ fixture

AppMesh::Options with_blocking_pool(unsigned threads) {
  AppMesh::Options options;
  options.blocking_threads = threads;
  return options;
}

// Every scenario twice: each message sealed in its turn (no pool for blocking
// work), and sealed ahead on such a pool, as the program has one.
class GamesMesh : public ::testing::TestWithParam<unsigned> {
 protected:
  AppMesh mesh{3, with_blocking_pool(GetParam())};

  void SetUp() override {
    ASSERT_TRUE(name_link_and_meet(mesh, {{A, "Ann"}, {B, "Ben"}, {C, "Cy"}}));
    for (std::size_t i : {A, B, C})
      for (std::size_t j : {A, B, C}) {
        if (i == j) continue;
        ASSERT_TRUE(set_peer_flag(*db_lock(mesh[i]), id(j), PeerFlag::Accepted, 1).ok());
      }
  }

  std::string id(std::size_t i) { return mesh.id_text(i); }

  // Ann hosts a four-in-a-row game with Ben, saved and sent to him.
  void host_table_game(const std::string& gid) {
    GameOutputList out = with_games(mesh[A], [&](GamesState& g) {
      GameContext context = game_context(mesh[A]);
      EXPECT_TRUE(commit_table_game(g.stores->table, new_table_game(gid, "four", "", id(A), {id(A), id(B)}, "app"),
                                    context));
      sync_table_games(g.stores->table, context);
      EXPECT_TRUE(persist_table_games(mesh[A], g, context.output));
      return std::move(context.output);
    });
    mesh.run(deliver_game_outbox(mesh[A], std::move(out)));
  }

  std::optional<std::string> invite(std::size_t i, std::size_t j) {
    Messenger& m = mesh[i];
    ChessInviteResult r = with_games(m, [&](GamesState& g) {
      return invite_chess(g.stores->chess, id(j), chess_host(m, *g.stores));
    });
    mesh.run(deliver_game_outbox(m, std::move(r.output)));
    return r.id;
  }

  bool act(std::size_t i, const std::string& game, const std::string& action, const std::string& move = "") {
    Messenger& m = mesh[i];
    ChessActionResult r = with_games(m, [&](GamesState& g) {
      return chess_local_action(g.stores->chess, game, action, move, chess_host(m, *g.stores));
    });
    mesh.run(deliver_game_outbox(m, std::move(r.output)));
    return r.accepted;
  }

  std::optional<ChessGame> chess(std::size_t i, const std::string& game) {
    return with_games(mesh[i], [&](GamesState& g) -> std::optional<ChessGame> {
      if (const ChessGame* found = find_chess_game(g.stores->chess.games, game)) return *found;
      return std::nullopt;
    });
  }

  void sweep(std::size_t i, std::optional<std::string> peer = std::nullopt) {
    mesh.run(games_sweep(mesh[i], std::move(peer)));
  }

  // Sweeps both players until the condition holds: what the radio lost is
  // sent again by the next sweep.
  bool settle(const std::function<bool()>& done) {
    return mesh.eventually(
        [&] {
          if (done()) return true;
          sweep(A);
          sweep(B);
          return false;
        },
        30s);
  }

  std::vector<OrderedJson> sent(std::size_t a, std::size_t b, std::string_view kind) {
    std::vector<OrderedJson> out;
    for (auto& msg : sent_messages(mesh, a, b))
      if (msg.value("k", "") == kind) out.push_back(std::move(msg));
    return out;
  }
};

// The invitation waits for B to come back; then a whole game is played over
// a radio that loses and repeats messages, the sweeps repairing the losses.
TEST_P(GamesMesh, InvitationOnContactThenFoolsMateOverALossyRadio) {
  mesh.cut(A, B);
  ASSERT_TRUE(mesh.eventually([&] { return !mesh.reaches(A, B) && !mesh.reaches(B, A); }));
  auto game = invite(A, B);
  ASSERT_TRUE(game);
  ASSERT_EQ(chess(A, *game)->pending.size(), 1u);
  EXPECT_FALSE(chess(B, *game));

  // No sweep is run here: coming into reach alone delivers it.
  mesh.restore(A, B);
  ASSERT_TRUE(mesh.eventually([&] { return chess(B, *game).has_value(); }));
  EXPECT_EQ(chess(B, *game)->phase, ChessPhase::offer);
  EXPECT_TRUE(mesh.eventually([&] { return chess(A, *game)->pending.empty(); })) << "B acknowledged it";

  mesh.radio().set_loss(0.3);
  mesh.radio().set_duplicates(0.3);
  ASSERT_TRUE(act(B, *game, "accept"));
  ASSERT_TRUE(settle([&] { return chess(A, *game)->phase == ChessPhase::play; }));
  const std::pair<std::size_t, const char*> moves[] = {{A, "f2f3"}, {B, "e7e5"}, {A, "g2g4"}, {B, "d8h4"}};
  for (const auto& [who, move] : moves)
    ASSERT_TRUE(settle([&, who = who, move = move] { return act(who, *game, "move", move); })) << move;
  ASSERT_TRUE(settle([&] {
    auto a = chess(A, *game), b = chess(B, *game);
    return a->moves.size() == 4 && b->moves.size() == 4 && a->pending.empty() && b->pending.empty();
  }));

  for (auto [i, j] : {std::pair{A, B}, std::pair{B, A}}) {
    auto g = chess(i, *game);
    EXPECT_TRUE(chess_result_text(*g)) << i;
    auto lines = game_lines(mesh[i], id(j));
    const std::string result_key = "game:chess:" + *game + ":result";
    ASSERT_TRUE(lines.contains(result_key)) << i;
    EXPECT_EQ(lines[result_key].kind, "sys");
    EXPECT_TRUE(lines[result_key].mine);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.first.ends_with(":result"); }), 1);
  }
}

// A chess message belongs outside groups, an imposter message inside one:
// each arriving the other way is dropped. The same bodies the right way
// reach the engines.
TEST_P(GamesMesh, GameKindsOutsideTheirPlaceAreDropped) {
  for (std::size_t i : {A, B})
    ASSERT_TRUE(save_group(*db_lock(mesh[i]), "g:" + kGroup, "Pals", "e", 0, id(B), {id(B), id(A), id(C)}, 1, true));

  // The bodies B's engines produce for A, taken before they are sent.
  const std::string chess_id(32, 'c');
  const std::string chess_body = chess_command_body(chess_command_new(1, ChessAction::invite, 0, ""), chess_id);
  GameOutputList imposter_out = with_games(mesh[B], [&](GamesState& g) {
    GameContext context = game_context(mesh[B]);
    ImposterGame lobby = new_imposter_game(std::string(32, 'd'), kGroup, id(B), {id(B), id(A), id(C)});
    EXPECT_TRUE(commit_imposter_game(g.stores->imposter, context, lobby));
    sync_imposter_games(g.stores->imposter, context);
    return std::exchange(g.stores->imposter.output, {});
  });
  std::string imposter_body;
  for (const auto& item : imposter_out)
    if (auto* msg = std::get_if<GameMessage>(&item); msg && msg->peer == id(A)) imposter_body = msg->body;
  ASSERT_FALSE(imposter_body.empty());

  auto held = [&] {
    return with_games(mesh[A], [](GamesState& g) {
      return std::pair{g.stores->chess.games.size(), g.stores->imposter.games.size()};
    });
  };
  mesh.run(receive_game_message(mesh[A], "chess", id(B), kGroup, chess_body));
  mesh.run(receive_game_message(mesh[A], "imposter", id(B), "", imposter_body));
  EXPECT_EQ(held(), (std::pair<std::size_t, std::size_t>{0, 0}));

  mesh.run(receive_game_message(mesh[A], "chess", id(B), "", chess_body));
  mesh.run(receive_game_message(mesh[A], "imposter", id(B), kGroup, imposter_body));
  EXPECT_EQ(held(), (std::pair<std::size_t, std::size_t>{1, 1}));
}

// Through the intake: a game message from B reaches A's engine, and nothing
// of B's may be stored under a game line's id.
TEST_P(GamesMesh, IntakeHandsGamesOnAndDropsPeerMessagesWithGameLineIds) {
  auto game = invite(B, A);
  ASSERT_TRUE(game);
  ASSERT_TRUE(mesh.eventually([&] { return chess(A, *game).has_value(); }));
  const std::string key = "game:chess:" + *game + ":result";

  auto text_from_b = [&](const std::string& msg_id) {
    OrderedJson text{{"k", "text"}, {"id", msg_id}, {"ts", mesh.time().wall_ms()}, {"b", "hi"}};
    take_event(mesh, A, payload_event(seal_for(mesh, B, A, text), mesh.id(B)));
  };
  text_from_b(key);
  text_from_b("plainid");
  ASSERT_TRUE(mesh.eventually([&] { return get_message(*db_lock(mesh[A]), "plainid").has_value(); }));
  EXPECT_FALSE(get_message(*db_lock(mesh[A]), key)) << "dropped at intake";

  // A's own result line takes that key in A's chat with B.
  mesh.run(deliver_game_outbox(mesh[A], {GameChatLine{key, id(B), "Chess · B wins"}}));
  auto row = get_message(*db_lock(mesh[A]), key);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->convo, id(B));
  EXPECT_EQ(row->body, "Chess · B wins");
}

// Coming into reach, a peer gets what waits for it at once, even right after
// the tick's sweep; nobody else gets anything from that run.
TEST_P(GamesMesh, ANewlyReachablePeerGetsItsPendingCommandsAtOnce) {
  for (std::size_t j : {B, C}) mesh.cut(A, j);
  ASSERT_TRUE(mesh.eventually([&] { return !mesh.reaches(A, B) && !mesh.reaches(A, C); }));
  auto to_b = invite(A, B);
  auto to_c = invite(A, C);
  ASSERT_TRUE(to_b && to_c);
  const Instant last = mesh[A].time->now();
  mesh[A].games.lock()->last_games_sweep = last;
  const std::size_t to_c_before = sent(A, C, "chess").size();

  mesh.restore(A, B);
  ASSERT_TRUE(mesh.eventually([&] { return chess(B, *to_b).has_value(); }));
  EXPECT_EQ(sent(A, C, "chess").size(), to_c_before);
  EXPECT_EQ(chess(A, *to_c)->pending.size(), 1u);
  EXPECT_EQ(mesh[A].games.lock()->last_games_sweep, last);

  // A sweep for one peer sends to that peer only, reachable or not; C's
  // invitation still waits.
  ASSERT_TRUE(act(B, *to_b, "accept"));
  // A's acknowledgement is sent after A has taken the accept in: until B holds
  // it, it may still be on its way and would count as one more send below.
  ASSERT_TRUE(mesh.eventually(
      [&] { return chess(A, *to_b)->phase == ChessPhase::play && chess(B, *to_b)->pending.empty(); }));
  mesh.cut(A, B);
  ASSERT_TRUE(mesh.eventually([&] { return !mesh.reaches(A, B); }));
  ASSERT_TRUE(act(A, *to_b, "move", "e2e4"));
  const std::size_t to_b_now = sent(A, B, "chess").size();
  const std::size_t to_c_now = sent(A, C, "chess").size();
  sweep(A, id(B));
  EXPECT_EQ(sent(A, B, "chess").size(), to_b_now + 1) << "the pending move again";
  EXPECT_EQ(sent(A, C, "chess").size(), to_c_now);
  // Without a peer, only reachable peers are sent to: neither is.
  sweep(A);
  EXPECT_EQ(sent(A, B, "chess").size(), to_b_now + 1);
  EXPECT_EQ(sent(A, C, "chess").size(), to_c_now);
}

TEST_P(GamesMesh, MessagesCarryTheGroupLastAndOnlyWithOne) {
  const std::size_t before = sent_messages(mesh, A, B).size();
  mesh.run(deliver_game_outbox(mesh[A], {GameMessage{id(B), "", R"({"a":1})", GameKind::chess},
                                         GameMessage{id(B), kGroup, R"({"a":2})", GameKind::table}}));
  auto all = sent_messages(mesh, A, B);
  ASSERT_EQ(all.size(), before + 2);
  EXPECT_EQ(keys_of(all[before]), (std::vector<std::string>{"k", "id", "ts", "b"}));
  EXPECT_EQ(all[before]["k"], "chess");
  EXPECT_EQ(all[before]["b"], R"({"a":1})");
  EXPECT_EQ(keys_of(all[before + 1]), (std::vector<std::string>{"k", "id", "ts", "b", "g"}));
  EXPECT_EQ(all[before + 1]["k"], "table");
  EXPECT_EQ(all[before + 1]["g"], kGroup);
  EXPECT_NE(all[before]["id"], all[before + 1]["id"]);
}

// A long list mixing peers, lines, messages nobody can be sealed for and
// messages whose sealing fails: the radio gets each other message once,
// sealed for its own peer, in list order.
TEST_P(GamesMesh, ALongListGoesOutInItsOrder) {
  // Stored keys that derive the row's id but give no agreement (all zeros).
  Peer broken;
  broken.pub = Bytes(32, 0);
  broken.spki = seeded_keys(77).spki();
  const std::uint64_t broken_id = peer_id_of(ByteView(broken.pub), broken.spki);
  broken.id = peer_id_text(broken_id);
  broken.name = "Broken";
  ASSERT_TRUE(upsert_peer_card(*db_lock(mesh[A]), broken, 1000).ok());
  ASSERT_TRUE(peer_identity(mesh[A], broken.id).has_value());
  const std::size_t sent_before = mesh.radio().sent(mesh.id(A)).size();

  const std::size_t to_b = sent_messages(mesh, A, B).size(), to_c = sent_messages(mesh, A, C).size();
  GameOutputList list;
  for (int i = 0; i < 40; ++i) {
    list.push_back(GameMessage{id(i % 3 == 2 ? C : B), "", "{\"n\":" + std::to_string(i) + "}", GameKind::chess});
    if (i % 10 == 0) list.push_back(GameMessage{"00000000000000a9", "", "{}", GameKind::chess});
    if (i % 10 == 5) list.push_back(GameMessage{broken.id, "", "{}", GameKind::chess});
    if (i == 20) list.push_back(GameChatLine{"game:chess:x:stage", id(B), "a line between"});
  }
  mesh.run(deliver_game_outbox(mesh[A], std::move(list)));

  auto bodies = [&](std::size_t to, std::size_t from) {
    std::vector<std::string> out;
    auto all = sent_messages(mesh, A, to);
    for (std::size_t k = from; k < all.size(); ++k) out.push_back(all[k].value("b", ""));
    return out;
  };
  std::vector<std::string> want_b, want_c;
  for (int i = 0; i < 40; ++i) (i % 3 == 2 ? want_c : want_b).push_back("{\"n\":" + std::to_string(i) + "}");
  EXPECT_EQ(bodies(B, to_b), want_b);
  EXPECT_EQ(bodies(C, to_c), want_c);
  EXPECT_EQ(game_lines(mesh[A], id(B)).at("game:chess:x:stage").body, "a line between");
  const auto sent = mesh.radio().sent(mesh.id(A));
  for (std::size_t k = sent_before; k < sent.size(); ++k) EXPECT_NE(sent[k].destination, broken_id);
}

// A list's messages reach the radio one after another as they are sealed,
// none waiting for the radio's answer to the one before; the list counts as
// delivered once every answer has come.
TEST(GamesDelivery, EveryMessageReachesTheRadioBeforeAnyAnswer) {
  AppMesh mesh{2};
  ASSERT_TRUE(name_link_and_meet(mesh, {{A, "Ann"}, {B, "Ben"}}));
  const std::string ben = mesh.id_text(B);
  mesh.stop(A);
  // Ann again on her folder, over a radio the test answers by hand.
  auto made = mesh.start_by_hand(A);
  ASSERT_TRUE(made.ok()) << made.error();
  std::shared_ptr<Messenger> ann = made.value().messenger;
  Receiver<BleCommand>& commands = made.value().commands;

  GameOutputList list;
  for (int i = 0; i < 3; ++i)
    list.push_back(GameMessage{ben, "", "{\"n\":" + std::to_string(i) + "}", GameKind::chess});
  std::promise<void> delivered;
  boost::asio::co_spawn(mesh.pool(), deliver_game_outbox(*ann, std::move(list)),
                        [&delivered](std::exception_ptr) { delivered.set_value(); });
  std::future<void> done = delivered.get_future();

  std::vector<BleCommand::Send> sends;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (sends.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::optional<BleCommand> command;
    if (commands.try_receive(command) != RecvStatus::Value) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    if (auto* send = std::get_if<BleCommand::Send>(&command->value)) sends.push_back(std::move(*send));
  }
  ASSERT_EQ(sends.size(), 3u) << "a message waited for the answer to the one before";
  EXPECT_EQ(done.wait_for(20ms), std::future_status::timeout) << "delivered before the radio answered";
  for (std::size_t i = 0; i < sends.size(); ++i) {
    EXPECT_EQ(sends[i].destination, mesh.id(B));
    auto envelope = parse_json_object(as_text(sends[i].payload));
    ASSERT_TRUE(envelope);
    auto plain = open_json(mesh[B].own_identity, identity_of(ann->own_identity), *envelope);
    ASSERT_TRUE(plain);
    auto opened = parse_json_value(as_text(*plain));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->value("b", ""), "{\"n\":" + std::to_string(i) + "}");
  }
  for (auto& send : sends) send.reply.send(SendAnswer::Sent);
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
}

INSTANTIATE_TEST_SUITE_P(Sealing, GamesMesh, ::testing::Values(0u, 3u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return info.param == 0 ? std::string("InTurn") : std::string("OnAPool");
                         });

// A's table-games.json cannot be written while B's join arrives: A keeps the
// games as saved, shows the error, answers nothing; once the file can be
// written again, B's resent join goes through and the error clears.
TEST_P(GamesMesh, ATableSaveFailureKeepsTheGamesAsSavedAndAnswersNothing) {
  const std::string gid(32, 'e');
  host_table_game(gid);
  auto b_holds = [&] {
    return with_games(mesh[B], [&](GamesState& g) { return find_table_game(g.stores->table.games, gid); });
  };
  ASSERT_TRUE(mesh.eventually([&] { return b_holds().has_value(); }, 30s));
  const fs::path file = mesh.folder(A) / "table-games.json";
  // A saves again as B's acknowledgement comes in: the file is taken away
  // only once what A keeps holds still, or that save would put it back.
  const std::string saved = once_still([&] { return read_file(file); }, 50ms, 6);

  fs::remove(file);
  fs::create_directories(file / "in-the-way");
  LogCapture log(kGamesLog);
  const std::size_t answers = sent(A, B, "table").size();
  GameOutputList join = with_games(mesh[B], [&](GamesState& g) {
    GameContext context = game_context(mesh[B]);
    EXPECT_TRUE(table_local_command(g.stores->table, gid, "join", "", context));
    EXPECT_TRUE(persist_table_games(mesh[B], g, context.output));
    return std::move(context.output);
  });
  mesh.run(deliver_game_outbox(mesh[B], std::move(join)));
  ASSERT_TRUE(mesh.eventually([&] { return mesh[A].games.lock()->error.has_value(); }, 30s));
  EXPECT_EQ(*mesh[A].games.lock()->error, kGameSaveError);
  with_games(mesh[A], [&](GamesState& g) {
    EXPECT_EQ(g.stores->table.text, saved);
    EXPECT_EQ(g.stores->table_text, saved);
  });
  EXPECT_EQ(sent(A, B, "table").size(), answers);
  // Another message can be mid-save, its temporary file briefly there: what
  // matters is that no failed save leaves one behind.
  EXPECT_TRUE(mesh.eventually([&] { return !fs::exists(mesh.folder(A) / "table-games.json.tmp"); }, 10s));
  const std::string want = "could not save " + file.string();
  auto entries = log.entries();
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const Logged& l) { return l.text == want; }));

  fs::remove_all(file);
  auto a_game = [&] {
    return with_games(mesh[A], [&](GamesState& g) { return find_table_game(g.stores->table.games, gid); });
  };
  ASSERT_TRUE(settle([&] { return a_game()->accepted.size() == 2; }));
  EXPECT_FALSE(mesh[A].games.lock()->error.has_value());
  EXPECT_EQ(read_file(file), with_games(mesh[A], [](GamesState& g) { return g.stores->table_text; }));
}

// A member writes the state before it acknowledges it; the host keeps the
// acknowledgement in memory until its next write, here the sweep's.
TEST_P(GamesMesh, AnAcknowledgementIsWrittenByTheHostsNextWrite) {
  const std::string gid(32, 'd');
  host_table_game(gid);
  auto acknowledged = [&] {
    return with_games(mesh[A], [&](GamesState& g) {
      auto game = find_table_game(g.stores->table.games, gid);
      return game && int_map_get(game->acknowledgements, id(B)) == game->revision;
    });
  };
  ASSERT_TRUE(mesh.eventually(acknowledged, 30s));
  const std::string b_text = with_games(mesh[B], [](GamesState& g) { return g.stores->table.text; });
  EXPECT_NE(b_text.find(gid), std::string::npos);
  EXPECT_EQ(read_file(mesh.folder(B) / "table-games.json"), b_text);

  const fs::path file = mesh.folder(A) / "table-games.json";
  auto [held, written] = with_games(mesh[A], [](GamesState& g) {
    return std::pair{g.stores->table.text, g.stores->table_text};
  });
  EXPECT_NE(held, written);
  EXPECT_EQ(read_file(file), written);
  sweep(A);
  EXPECT_EQ(read_file(file), held);
  EXPECT_EQ(with_games(mesh[A], [](GamesState& g) { return g.stores->table_text; }), held);
}

// Sweeps, game messages, tag checks and saves of one application on several
// threads at once: the sanitizer finds no race, and no thread waits forever.
TEST_P(GamesMesh, TheGamesFromSeveralThreadsAtOnce) {
  Messenger& m = mesh[A];
  auto game = invite(A, B);
  ASSERT_TRUE(game);
  const std::string body = chess_command_body(chess_command_new(2, ChessAction::cancel, 0, ""), *game);
  std::vector<std::function<void()>> jobs = {
      [&] { mesh.run(games_sweep(m, std::nullopt)); },
      [&] { mesh.run(games_sweep(m, id(B))); },
      [&] { mesh.run(receive_game_message(m, "chess", id(B), "", body)); },
      [&] { EXPECT_FALSE(peer_has_game_tag(m, "00000000000000a9", "gm")); },
      [&] { (void)peer_has_game_tag(m, id(B), "gx"); },
      [&] {
        with_games(m, [&](GamesState& g) {
          GameOutputList none;
          EXPECT_TRUE(persist_table_games(m, g, none));
          EXPECT_TRUE(chess_host(m, *g.stores).save(chess_games_text(g.stores->chess.games)));
        });
      },
  };
  std::vector<std::future<void>> running;
  for (auto& job : jobs)
    running.push_back(std::async(std::launch::async, [&job] {
      for (int n = 0; n < 20; ++n) job();
    }));
  for (auto& f : running) {
    if (f.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "a games operation never finished";
      std::abort();  // a deadlocked thread cannot be joined
    }
  }
}

// ------------------------------------------------- one application, no tasks

class GamesAlone : public ::testing::Test {
 protected:
  AppMesh mesh{1, no_background_tasks()};
  Messenger& m = mesh[0];
  RecordingUi& ui = mesh.ui(0);
  const std::string own = own_id_text(m);
  const std::string kFay = "00000000000000a1";
  const std::string kGus = "00000000000000a2";  // a disappearing-message timer of an hour

  void SetUp() override {
    for (const auto& [pid, name] : {std::pair{kFay, "Fay"}, std::pair{kGus, "Gus"}}) {
      Peer p;
      p.id = pid;
      p.name = name;
      p.pub = Bytes(32, 1);
      ASSERT_TRUE(upsert_peer_card(*db_lock(m), p, 1000).ok());
    }
    ASSERT_TRUE(set_peer_flag(*db_lock(m), kGus, PeerFlag::Timer, 3600).ok());
  }

  void deliver(GameOutputList out) { mesh.run(deliver_game_outbox(m, std::move(out))); }

  void store_card(const std::string& pid, const std::string& card) {
    Peer p;
    p.id = pid;
    p.name = "P";
    p.pub = Bytes(32, 1);
    p.card.assign(card.begin(), card.end());
    ASSERT_TRUE(upsert_peer_card(*db_lock(m), p, 1000).ok());
  }
};

TEST_F(GamesAlone, GameLinesAreAddedReplacedAndKeptInTheirChat) {
  const std::string key = "game:chess:" + std::string(32, 'a') + ":start";
  const std::int64_t t0 = mesh.time().wall_ms();
  deliver({GameChatLine{key, kFay, "one"}});
  auto row = get_message(*db_lock(m), key);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->convo, kFay);
  EXPECT_EQ(row->sender, own);
  EXPECT_EQ(row->kind, "sys");
  EXPECT_EQ(row->status, 11);
  EXPECT_TRUE(row->mine);
  EXPECT_EQ(row->ts, t0);
  EXPECT_EQ(row->expires, 0);
  EXPECT_EQ(ui.changes(), 1);

  deliver({GameChatLine{key, kFay, "one"}});
  EXPECT_EQ(ui.changes(), 1) << "the same text changes nothing";

  mesh.advance(5s);
  deliver({GameChatLine{key, kFay, "two"}});
  auto replaced = get_message(*db_lock(m), key);
  EXPECT_EQ(replaced->body, "two");
  EXPECT_EQ(replaced->ts, t0);
  EXPECT_EQ(replaced->status, 11);
  EXPECT_EQ(ui.changes(), 2);

  const std::string hour_key = "game:table:" + std::string(32, 'b') + ":start";
  deliver({GameChatLine{hour_key, kGus, "timed"}});
  auto timed = get_message(*db_lock(m), hour_key);
  ASSERT_TRUE(timed);
  EXPECT_EQ(timed->expires, timed->ts + 3'600'000);
  EXPECT_EQ(ui.changes(), 3);

  // Never posted: a key that is not a game line's, a chat without a row.
  deliver({GameChatLine{"chess:x", kFay, "no"}, GameChatLine{"game:chess:y:start", "00000000000000a9", "no"}});
  EXPECT_FALSE(get_message(*db_lock(m), "chess:x"));
  EXPECT_FALSE(get_message(*db_lock(m), "game:chess:y:start"));
  EXPECT_EQ(ui.changes(), 3);
}

// A row with a line's id in another chat, or not a system line of ours, is
// never taken for the line.
TEST_F(GamesAlone, ARowUnderALineKeyInAnotherChatNeverChanges) {
  const std::string key = "game:chess:" + std::string(32, 'c') + ":result";
  Message seeded;
  seeded.id = key;
  seeded.convo = kGus;
  seeded.sender = kGus;
  seeded.kind = "text";
  seeded.body = "planted";
  seeded.ts = 5;
  seeded.status = kStatusUnread;
  ASSERT_TRUE(insert_message(*db_lock(m), seeded));
  deliver({GameChatLine{key, kFay, "White wins"}, GameChatLine{key, kGus, "White wins"}});
  EXPECT_EQ(get_message(*db_lock(m), key), seeded);
}

TEST_F(GamesAlone, NotificationsFollowTheScreenTheFocusAndThePreference) {
  struct Case {
    const char* what;
    bool screen;
    bool focused;
    const char* pref;  // nullptr: not set
    std::string peer;
    bool shown;
  } cases[] = {
      {"plain", false, true, nullptr, kFay, true},
      {"games screen in the focused window", true, true, nullptr, kFay, false},
      {"games screen, window not focused", true, false, nullptr, kFay, true},
      {"notifications off", false, false, "0", kFay, false},
      {"notifications on", false, false, "1", kFay, true},
      {"no row for the peer", false, true, nullptr, "00000000000000a9", false},
  };
  for (const auto& c : cases) {
    m.games.lock()->screen = c.screen;
    live_lock(m)->focused = c.focused;
    {
      auto db = db_lock(m);
      if (c.pref) ASSERT_TRUE(put_pref(*db, kPrefNotifications, c.pref).ok());
      else (void)db->exec("DELETE FROM prefs WHERE key='notifications'");
    }
    const auto shown = ui.notifications().size();
    const int changes = ui.changes();
    deliver({GameNotification{c.peer, "Your move"}, GameNotification{c.peer, "Again"}});
    EXPECT_EQ(ui.changes(), changes + 1) << c.what << ": one change event for the delivery";
    auto now = ui.notifications();
    ASSERT_EQ(now.size(), shown + (c.shown ? 2 : 0)) << c.what;
    if (c.shown) {
      EXPECT_EQ(now.back(), (RecordingUi::Notification{"Fay", "Again"})) << c.what;
    }
  }
}

TEST_F(GamesAlone, TheOwnCardCarriesTheFourTagsInOrder) {
  mesh.name(0, "Ann");
  ASSERT_TRUE(mesh.eventually([&] { return !mesh.radio().cards(mesh.id(0)).empty(); }));
  const std::string card = mesh.radio().cards(mesh.id(0)).back().card;
  auto verified = verify_card(card);
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->extra_tags, (CardFeatureFields{{"gm", "chess/1"}, {"gi", "imposter/2"}, {"gt", "table/1"},
                                                     {"gx", "boards/1"}}));
  auto body = parse_json_object(card.substr(0, card.find('\n')));
  ASSERT_TRUE(body);
  auto keys = keys_of(*body);
  auto at = std::find(keys.begin(), keys.end(), "gm");
  ASSERT_LE(at + 4, keys.end());
  EXPECT_EQ(std::vector<std::string>(at, at + 4), (std::vector<std::string>{"gm", "gi", "gt", "gx"}));

  OrderedJson again = OrderedJson::parse(R"({"n":"x","gx":"old","gm":1})");
  insert_game_tags(again);
  EXPECT_EQ(again.dump(), R"({"n":"x","gx":"boards/1","gm":"chess/1","gi":"imposter/2","gt":"table/1"})");
  insert_game_tags(again);
  EXPECT_EQ(keys_of(again), (std::vector<std::string>{"n", "gx", "gm", "gi", "gt"}));
}

// Peers' cards, signed by their own keys, with the game fields given.
std::string card_with(std::uint64_t seed, const OrderedJson& fields) {
  OwnKeys keys = seeded_keys(seed);
  CardFields profile;
  profile.name = "P";
  return sign_card(keys, card_body(keys.pub(), keys.spki(), profile, fields, 1));
}

TEST_F(GamesAlone, PeersQualifyOnlyWithTheExactTag) {
  const OrderedJson all = OrderedJson::parse(R"({"gm":"chess/1","gi":"imposter/2","gt":"table/1","gx":"boards/1"})");
  std::string forged = card_with(1, all);
  forged[forged.find("chess/1")] = 'C';
  struct Peer {
    const char* what;
    std::string id;
    std::string card;
    std::map<std::string, bool> want;
  } peers[] = {
      {"all four", "00000000000000b1", card_with(1, all), {{"gm", 1}, {"gi", 1}, {"gt", 1}, {"gx", 1}}},
      {"another chess version", "00000000000000b2", card_with(2, OrderedJson::parse(R"({"gm":"chess/2"})")),
       {{"gm", 0}}},
      {"chess as a number", "00000000000000b3", card_with(3, OrderedJson::parse(R"({"gm":1})")), {{"gm", 0}}},
      {"tables without boards", "00000000000000b4", card_with(4, OrderedJson::parse(R"({"gt":"table/1"})")),
       {{"gt", 1}, {"gx", 0}, {"gm", 0}}},
      {"a card that does not verify", "00000000000000b5", forged, {{"gm", 0}, {"gi", 0}, {"gt", 0}, {"gx", 0}}},
  };
  for (const auto& p : peers) {
    store_card(p.id, p.card);
    for (const auto& [tag, want] : p.want) EXPECT_EQ(peer_has_game_tag(m, p.id, tag), want) << p.what << " " << tag;
  }
  for (const GameTag& tag : kGameTags) EXPECT_TRUE(peer_has_game_tag(m, own, tag.key)) << "own id, no row";
  EXPECT_EQ(members_with_game_tag({own, "00000000000000b1", "00000000000000b4", "00000000000000b9"}, m),
            (std::set<std::string>{own, "00000000000000b1"}));

  // No row: nothing qualifies and nothing is cached.
  EXPECT_FALSE(peer_card_fields(m, "00000000000000b9"));
  EXPECT_FALSE(m.games.lock()->card_cache.contains("00000000000000b9"));
  EXPECT_FALSE(card_has_game_tag({}, "gm"));
  // A key outside the table expects the empty text.
  EXPECT_TRUE(card_has_game_tag({{"zz", ""}}, "zz"));
  EXPECT_FALSE(card_has_game_tag({{"zz", "1"}}, "zz"));
}

// A card is verified once per stored text: the cached answer, a failure too,
// stands until the stored text changes.
TEST_F(GamesAlone, ACardIsVerifiedOncePerStoredText) {
  const std::string pid = "00000000000000c1";
  std::string forged = card_with(7, OrderedJson::parse(R"({"gm":"chess/1"})"));
  forged[forged.find("chess/1")] = 'C';
  store_card(pid, forged);
  EXPECT_FALSE(peer_has_game_tag(m, pid, "gm"));
  {
    auto games = m.games.lock();
    ASSERT_TRUE(games->card_cache.contains(pid));
    EXPECT_EQ(games->card_cache[pid].card, forged);
    EXPECT_TRUE(games->card_cache[pid].fields.empty());
    // Marked: were the card verified again, the mark would be gone.
    games->card_cache[pid].fields = {{"gm", "chess/1"}};
  }
  EXPECT_TRUE(peer_has_game_tag(m, pid, "gm"));
  store_card(pid, card_with(7, OrderedJson::parse(R"({"gm":"chess/2"})")));
  EXPECT_FALSE(peer_has_game_tag(m, pid, "gm"));
  store_card(pid, card_with(7, OrderedJson::parse(R"({"gm":"chess/1"})")));
  EXPECT_TRUE(peer_has_game_tag(m, pid, "gm"));
}

// The games screen caches the card fields of every listed person; a person
// the store no longer holds leaves the cache with the next reading.
TEST_F(GamesAlone, TheCardCacheKeepsOnlyThePeopleStillStored) {
  const std::string card = card_with(7, OrderedJson::parse(R"({"gm":"chess/1"})"));
  const std::vector<std::string> heard = {"00000000000000d1", "00000000000000d2", "00000000000000d3"};
  for (const std::string& pid : heard) store_card(pid, card);
  (void)games_state_json(m);
  for (const std::string& pid : heard) EXPECT_TRUE(m.games.lock()->card_cache.contains(pid)) << pid;
  {
    auto db = db_lock(m);
    Stmt drop = db->prepare("DELETE FROM peers WHERE id IN ('00000000000000d1','00000000000000d3')");
    ASSERT_TRUE(drop && drop.step() == Stmt::Step::Done);
  }
  const OrderedJson state = games_state_json(m);
  std::set<std::string> shown;
  for (const auto& person : state["people"]) shown.insert(person["id"].get<std::string>());
  EXPECT_TRUE(shown.contains("00000000000000d2"));
  auto games = m.games.lock();
  EXPECT_FALSE(games->card_cache.contains("00000000000000d1"));
  EXPECT_TRUE(games->card_cache.contains("00000000000000d2"));
  EXPECT_FALSE(games->card_cache.contains("00000000000000d3"));
  for (const auto& [pid, entry] : games->card_cache) EXPECT_TRUE(shown.contains(pid)) << pid;
}

// A context serves one engine call: it reads each group, peer and name once
// and judges every later question by that reading, while a new context reads
// the store as it stands then.
TEST_F(GamesAlone, AGameContextReadsEachRowOnceForItsCall) {
  const std::string group = "00000000000000c1";
  ASSERT_TRUE(save_group(*db_lock(m), "g:" + group, "Club", "♟", 0, own, {own, kFay, kGus}, 1, true).ok());
  GameContext first = game_context(m);
  ASSERT_TRUE(first.check(group, kFay));
  ASSERT_TRUE(first.check(group, own));
  ASSERT_EQ(first.name(kFay), "Fay");

  Peer renamed = *get_peer(*db_lock(m), kFay);
  renamed.name = "Faye";
  ASSERT_TRUE(upsert_peer_card(*db_lock(m), renamed, 2000).ok());
  ASSERT_TRUE(set_peer_flag(*db_lock(m), kFay, PeerFlag::Blocked, 1).ok());
  ASSERT_TRUE(save_group(*db_lock(m), "g:" + group, "Club", "♟", 0, own, {own, kFay}, 2, true).ok());

  // The group was read along with Fay: Gus stays a member for this call.
  EXPECT_TRUE(first.check(group, kFay));
  EXPECT_TRUE(first.check(group, kGus));
  EXPECT_EQ(first.name(kFay), "Fay");
  GameContext later = game_context(m);
  EXPECT_FALSE(later.check(group, kFay));
  EXPECT_FALSE(later.check(group, kGus));
  EXPECT_TRUE(later.check(group, own));
  EXPECT_EQ(later.name(kFay), "Faye");
  // The same rule as may_play_in_group, which reads the store each time.
  for (const std::string& who : {own, kFay, kGus, std::string("00000000000000c9")})
    EXPECT_EQ(game_context(m).check(group, who), may_play_in_group(m, group, who)) << who;
}

// The intake hands on the sender's standing and the group it read for a
// message; the context judges with them and reads only everyone else.
TEST_F(GamesAlone, AGameContextJudgesWithTheRowsHandedToIt) {
  const std::string group = "00000000000000c1";
  ASSERT_TRUE(save_group(*db_lock(m), "g:" + group, "Club", "♟", 0, own, {own, kFay, kGus}, 1, true).ok());
  GameMessageRows rows;
  rows.sender = get_peer_standing(*db_lock(m), kFay);
  rows.group = get_group(*db_lock(m), "g:" + group);
  ASSERT_TRUE(rows.sender && rows.group);
  ASSERT_TRUE(save_group(*db_lock(m), "g:" + group, "Club", "♟", 0, own, {own, kFay}, 2, true).ok());
  ASSERT_TRUE(set_peer_flag(*db_lock(m), kGus, PeerFlag::Blocked, 1).ok());

  GameContext context = game_context(m, kFay, rows);
  EXPECT_TRUE(context.check(group, kFay));
  EXPECT_TRUE(context.check(group, own));
  // Gus is in the handed group, but his own row is read: blocked.
  EXPECT_FALSE(context.check(group, kGus));
  // Outside a group the handed standing decides: Fay was never accepted.
  EXPECT_FALSE(context.check("", kFay));
  rows.sender->accepted = true;
  EXPECT_TRUE(game_context(m, kFay, rows).check("", kFay));
  EXPECT_FALSE(game_context(m).check("", kFay));
  // Without handed rows the store is read as ever.
  EXPECT_FALSE(game_context(m).check(group, kGus));
  EXPECT_EQ(game_context(m, kFay, GameMessageRows{}).check(group, kFay), may_play_in_group(m, group, kFay));
}

TEST_F(GamesAlone, ErasingRemovesTheGameFilesAndTheirKeptCopies) {
  for (const char* file : kGameFiles) {
    write_file(m.dir / file, "[7]");
    write_file(m.dir / (std::string(file) + ".bak"), "[7]");
  }
  (void)lock_games(m);
  wipe(m);
  for (const char* file : kGameFiles) {
    EXPECT_FALSE(fs::exists(m.dir / file)) << file;
    EXPECT_FALSE(fs::exists(m.dir / (std::string(file) + ".bak"))) << file;
  }
  EXPECT_FALSE(m.games.lock()->stores.has_value());
}

TEST_F(GamesAlone, TheGamesLockIsNeverTakenInsideItselfOrTheStoreLock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto games = lock_games(m);
        (void)peer_card_fields(m, kFay);
      },
      "taking a feature lock while holding a feature lock");
  EXPECT_DEATH(
      {
        auto db = db_lock(m);
        (void)lock_games(m);
      },
      "taking a feature lock while holding the store lock");
}

}  // namespace
}  // namespace sorvane::games_host_test

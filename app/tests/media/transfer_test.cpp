// Photos, voice notes and files between complete applications (AppMesh) over
// the radio stand-in: the file message, its chunks and their answers, the
// repairs of lost answers and spoilt files, groups, and what a receiver
// stores, refuses and announces. Idle transfers are offered again by the
// tick, which every 2 s of the clock runs on each node.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <fstream>
#include <future>
#include <set>

#include "../messenger_test_util.h"
#include "sorvane/app/media/media_module.h"
#include "sorvane/app/media/media_traffic.h"
#include "sorvane/app/media/media_upkeep.h"
#include "sorvane/app/media/transfer_driver.h"
#include "sorvane/app/messenger/read_state.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/app/store/store.h"
#include "sorvane/core/envelope.h"
#include "sorvane/core/meta.h"
#include "sorvane/core/random.h"
#include "sorvane/core/transfer.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/files.h"
#include "sorvane/testing/identities.h"
#include "sorvane/testing/log_capture.h"
#include "sorvane/testing/sealed_payloads.h"

namespace sorvane {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t A = 0, B = 1, C = 2;
const std::string kHikers = "g:0123456789abcdef";

Bytes some_bytes(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  std::uint32_t x = 2463534242u + seed;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

Meta meta_of(const Bytes& bytes, std::string name = "notes.bin") {
  Meta meta;
  meta.fid = new_transfer_id();
  meta.name = std::move(name);
  meta.mime = "application/octet-stream";
  meta.size = static_cast<std::int64_t>(bytes.size());
  meta.sha = sha256_hex(bytes);
  meta.n = chunk_count(meta.size);
  return meta;
}

class Transfers : public ::testing::Test {
 protected:
  AppMesh mesh{3, options()};

  static AppMesh::Options options() {
    AppMesh::Options o;
    o.features = [](std::size_t) {
      Features f;
      f.media = std::make_shared<MediaModule>();
      return f;
    };
    return o;
  }

  void SetUp() override { ASSERT_TRUE(app_test::name_link_and_meet(mesh, {{A, "Ann"}, {B, "Ben"}, {C, "Cy"}})); }

  std::string id(std::size_t i) const { return mesh.id_text(i); }
  std::int64_t now() { return mesh.time().wall_ms(); }
  std::optional<Message> row(std::size_t i, const std::string& msg) { return get_message(*db_lock(mesh[i]), msg); }
  std::int64_t status(std::size_t i, const std::string& msg) {
    auto r = row(i, msg);
    return r ? r->status : -1;
  }
  std::filesystem::path media(std::size_t i) { return mesh.folder(i) / "media"; }
  std::string file_sha(std::size_t i, const std::string& fid) {
    auto path = media(i) / fid;
    return std::filesystem::exists(path) ? sha256_hex(read_bytes(path)) : "";
  }
  // Reads node i's transfer state under its media lock.
  template <class F>
  auto with_state(std::size_t i, F f) {
    auto lock = lock_media(mesh[i]);
    TransferStore* store = media_state(*lock, mesh.folder(i));
    EXPECT_TRUE(store);
    return f(store->state);
  }
  std::size_t notifications(std::size_t i) { return mesh.ui(i).notifications().size(); }
  void accept(std::size_t i, std::size_t j) { ASSERT_TRUE(set_peer_flag(*db_lock(mesh[i]), id(j), PeerFlag::Accepted, 1)); }
  void group(std::size_t i, std::vector<std::size_t> members) {
    std::vector<std::string> ids;
    for (auto n : members) ids.push_back(id(n));
    ASSERT_TRUE(save_group(*db_lock(mesh[i]), kHikers, "Hikers", "e", 0, ids.front(), ids, 1, true));
  }

  // An own media message of node i as the media actions store it: the file in
  // the media folder, the row queued.
  Message own_file(std::size_t i, const std::string& convo, const Bytes& bytes, const std::string& kind = "file") {
    Meta meta = meta_of(bytes);
    if (kind == "voice") meta.dur = 4000;
    {
      auto lock = lock_media(mesh[i]);
      TransferStore* store = media_state(*lock, mesh.folder(i));
      EXPECT_TRUE(store);
      EXPECT_FALSE(store_file(*store, meta, bytes));
    }
    Message m;
    m.id = meta.fid;
    m.convo = convo;
    m.sender = id(i);
    m.kind = kind;
    m.body = write_meta(meta);
    m.ts = now();
    m.status = kStatusQueued;
    m.mine = true;
    EXPECT_TRUE(insert_message(*db_lock(mesh[i]), m));
    return m;
  }

  void deliver(std::size_t i, const std::string& convo, const Message& m) { mesh.run(deliver_media(mesh[i], convo, m)); }

  // The 2-second rounds of the clock, each a tick on every node, until done
  // holds (at most `rounds`).
  bool drive(const std::function<bool()>& done, int rounds = 60) {
    for (int r = 0; r < rounds; ++r) {
      if (mesh.eventually(done, 300ms)) return true;
      mesh.advance(2s);
    }
    return done();
  }

  // Hands node to a message sealed by node from, as the radio would.
  void hand(std::size_t from, std::size_t to, const OrderedJson& object) {
    take_event(mesh, to, payload_event(seal_for(mesh, from, to, object), mesh.id(from)));
  }
  std::vector<OrderedJson> sent_kind(std::size_t from, std::size_t to, const std::string& kind) {
    std::vector<OrderedJson> out;
    for (auto& o : sent_messages(mesh, from, to))
      if (o.value("k", "") == kind) out.push_back(std::move(o));
    return out;
  }
  // The chunk a payload from node from to node to carries, opened with to's keys.
  std::optional<ChunkPayload> chunk_in(std::size_t from, std::size_t to, const Bytes& payload) {
    if (payload.empty() || payload[0] != kBinaryEnvelopeTag) return std::nullopt;
    auto plain = open_binary(mesh[to].own_identity, identity_of(mesh[from].own_identity), payload);
    return plain ? parse_chunk(*plain) : std::nullopt;
  }
  // The mesh message a payload from node from to node to carries.
  std::optional<OrderedJson> message_in(std::size_t from, std::size_t to, const Bytes& payload) {
    auto envelope = parse_json_object(as_text(payload));
    if (!envelope) return std::nullopt;
    auto plain = open_json(mesh[to].own_identity, identity_of(mesh[from].own_identity), *envelope);
    return plain ? parse_json_value(as_text(*plain)) : std::nullopt;
  }
};

// ---------------------------------------------------------------- one file to one peer

TEST_F(Transfers, AFileReachesItsPeerChunkByChunkAndIsAcknowledged) {
  const Bytes bytes = some_bytes(100 * 1024, 1);
  Message m = own_file(A, id(B), bytes);
  const Meta meta = *read_meta(m.body);
  ASSERT_EQ(meta.n, 13u);
  EXPECT_EQ(status(A, m.id), kStatusQueued);

  deliver(A, id(B), m);
  ASSERT_TRUE(mesh.eventually([&] { return status(A, m.id) == kStatusDelivered; }));
  auto got = row(B, m.id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, "file");
  EXPECT_EQ(got->status, kStatusUnread);
  EXPECT_EQ(got->convo, id(A));
  EXPECT_EQ(got->sender, id(A));
  EXPECT_EQ(got->body, write_meta(meta));
  EXPECT_EQ(file_sha(B, m.id), meta.sha);
  EXPECT_FALSE(std::filesystem::exists(media(B) / (m.id + ".part")));
  EXPECT_TRUE(with_state(A, [](State& s) { return s.outgoing.empty(); }));
  EXPECT_TRUE(with_state(B, [](State& s) { return s.incoming.empty(); }));
  ASSERT_TRUE(mesh.eventually([&] { return sent_kind(B, A, "fd").size() == 1; }));
  EXPECT_EQ(notifications(B), 1u);
  EXPECT_EQ(mesh.ui(B).notifications().front().body, "notes.bin");

  // Every chunk once, every chunk answered once, never more than six unanswered.
  std::vector<std::pair<std::uint64_t, int>> timeline;  // order, +1 chunk sent / -1 ask sent
  std::set<std::uint32_t> indices;
  for (const auto& s : mesh.radio().sent(mesh.id(A)))
    if (auto chunk = chunk_in(A, B, s.payload)) {
      EXPECT_EQ(chunk->fid, m.id);
      EXPECT_FALSE(s.flood);
      EXPECT_TRUE(indices.insert(chunk->index).second) << chunk->index;
      timeline.emplace_back(s.order, +1);
    }
  std::set<std::int64_t> asked;
  for (const auto& s : mesh.radio().sent(mesh.id(B)))
    if (auto o = message_in(B, A, s.payload); o && o->value("k", "") == "fa") {
      EXPECT_EQ(o->value("r", ""), m.id);
      EXPECT_FALSE(s.flood);
      EXPECT_TRUE(asked.insert(o->value("i", -1)).second);
      timeline.emplace_back(s.order, -1);
    }
  EXPECT_EQ(indices.size(), 13u);
  EXPECT_EQ(asked.size(), 13u);
  std::sort(timeline.begin(), timeline.end());
  int unanswered = 0, most = 0;
  for (auto [order, step] : timeline) most = std::max(most, unanswered += step);
  // Answers may come back before the sixth chunk is out, so six is the bound, not the rule.
  EXPECT_LE(most, 6);
  EXPECT_GE(most, 1);
}

TEST_F(Transfers, LossDuplicatesAndReorderingEndTheSame) {
  const Bytes bytes = some_bytes(100 * 1024, 2);
  Message m = own_file(A, id(B), bytes);
  mesh.radio().set_loss(0.1);
  mesh.radio().set_duplicates(0.1);
  mesh.radio().set_reorder(0.1);
  deliver(A, id(B), m);
  ASSERT_TRUE(drive([&] { return status(A, m.id) == kStatusDelivered; }, 120));
  EXPECT_EQ(file_sha(B, m.id), read_meta(m.body)->sha);
  EXPECT_EQ(status(B, m.id), kStatusUnread);
  EXPECT_EQ(notifications(B), 1u);
}

TEST_F(Transfers, ALostCompletionNoticeIsRepairedByTheNextFileMessage) {
  const Bytes bytes = some_bytes(30'000, 3);
  Message m = own_file(A, id(B), bytes);
  std::atomic<int> dropped{0};
  const auto dropping = mesh.radio().drop_in_scope(
      [&, a = mesh.id(A), b = mesh.id(B)](std::uint64_t from, std::uint64_t to, const Bytes& p) {
        if (from != b || to != a || dropped > 0) return false;
        auto o = message_in(B, A, p);
        if (!o || o->value("k", "") != "fd") return false;
        ++dropped;
        return true;
      });
  deliver(A, id(B), m);
  ASSERT_TRUE(mesh.eventually([&] { return dropped == 1; }));
  EXPECT_EQ(file_sha(B, m.id), read_meta(m.body)->sha);
  EXPECT_EQ(status(A, m.id), kStatusSent);
  const std::size_t file_messages = sent_kind(A, B, "file").size();

  ASSERT_TRUE(drive([&] { return status(A, m.id) == kStatusDelivered; }));
  EXPECT_GT(sent_kind(A, B, "file").size(), file_messages);
  EXPECT_TRUE(with_state(A, [](State& s) { return s.outgoing.empty(); }));
  EXPECT_EQ(notifications(B), 1u);
}

// Node A again over a radio the test answers by hand.
class HandDrivenA {
 public:
  explicit HandDrivenA(AppMesh& mesh) : mesh_(mesh) {
    mesh.stop(A);
    auto made = mesh.start_by_hand(A);
    EXPECT_TRUE(made.ok()) << made.error();
    if (made.ok()) node_.emplace(std::move(made.value()));
  }

  explicit operator bool() const { return node_.has_value(); }
  Messenger& ann() { return *node_->messenger; }
  // Starts sending A's media message m to B: the send the radio is handed
  // (the set-up's own commands, its card, come first), or none.
  BleCommand::Send* send(const Message& m) {
    auto sent = std::make_shared<std::promise<TransferActions>>();
    answer_ = sent->get_future();
    boost::asio::co_spawn(mesh_.pool(), send_media_message(ann(), mesh_.id_text(B), m),
                          [sent](std::exception_ptr, TransferActions actions) { sent->set_value(std::move(actions)); });
    for (int i = 0; i < 5000; ++i) {
      if (node_->commands.try_receive(command_) != RecvStatus::Value) {
        std::this_thread::sleep_for(1ms);
      } else if (auto* send = std::get_if<BleCommand::Send>(&command_->value)) {
        return send;
      }
    }
    return nullptr;
  }

  // What the send answered, once it has.
  std::optional<TransferActions> answer() {
    if (answer_.wait_for(10s) != std::future_status::ready) return std::nullopt;
    return answer_.get();
  }

 private:
  AppMesh& mesh_;
  std::optional<HandRadioNode> node_;
  std::optional<BleCommand> command_;
  std::future<TransferActions> answer_;
};

// The peer holds the file already and answers the file message with "fd"
// before the radio has answered the send: the answer ends the transfer, and
// nothing of it is set up again or sent after.
TEST_F(Transfers, AnAnswerTakenBeforeTheSendReturnsEndsTheTransfer) {
  const Bytes bytes = some_bytes(30'000, 5);
  Message m = own_file(A, id(B), bytes);
  HandDrivenA hand(mesh);
  ASSERT_TRUE(hand);
  BleCommand::Send* send = hand.send(m);
  ASSERT_TRUE(send);
  const Peer ben = *get_peer(*db_lock(hand.ann()), id(B));
  mesh.run(on_transfer_reply(hand.ann(), ben, OrderedJson{{"k", "fd"}, {"r", m.id}}));
  EXPECT_EQ(get_message(*db_lock(hand.ann()), m.id)->status, kStatusDelivered);
  send->reply.send(SendAnswer::Sent);

  auto answer = hand.answer();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->empty()) << "chunks of a file the peer holds";
  auto media = lock_media(hand.ann());
  EXPECT_TRUE(media_state(*media, mesh.folder(A))->state.outgoing.empty());
}

// A file message that does not go (the radio refuses it and the peer is not
// reachable) leaves the outgoing transfers as they stood: none set up for
// nothing, an earlier one of the same file kept with its progress.
TEST_F(Transfers, AFileMessageThatDoesNotGoLeavesTheTransfersAsTheyStood) {
  const Message fresh = own_file(A, id(B), some_bytes(30'000, 6));
  const Message resumed = own_file(A, id(B), some_bytes(30'000, 7));
  HandDrivenA hand(mesh);
  ASSERT_TRUE(hand);
  for (const Message* m : {&fresh, &resumed}) {
    const bool earlier = m == &resumed;
    SCOPED_TRACE(earlier ? "an earlier transfer" : "no earlier transfer");
    const std::string key = format_id_text(m->id, mesh.id(B));
    Out before;
    before.fid = m->id;
    before.peer = mesh.id(B);
    before.acked = {0, 1};
    before.last = 7;
    before.n = 4;
    if (earlier) {
      auto lock = lock_media(hand.ann());
      media_state(*lock, mesh.folder(A))->state.outgoing[key] = before;
    }
    BleCommand::Send* send = hand.send(*m);
    ASSERT_TRUE(send);
    send->reply.send(SendAnswer::NotSent);
    auto answer = hand.answer();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->empty());
    EXPECT_EQ(get_message(*db_lock(hand.ann()), m->id)->status, kStatusQueued);
    auto lock = lock_media(hand.ann());
    const auto& outgoing = media_state(*lock, mesh.folder(A))->state.outgoing;
    ASSERT_EQ(outgoing.contains(key), earlier);
    if (earlier) {
      const Out& now = outgoing.at(key);
      EXPECT_EQ(now.acked, before.acked);
      EXPECT_EQ(now.last, before.last);
      EXPECT_EQ(now.n, before.n);
    }
  }
}

TEST_F(Transfers, ASpoiltPartialFileFailsOnceAndIsFetchedWhole) {
  LogCapture log("sorvane_desktop::media");
  const Bytes bytes = some_bytes(40'000, 4);  // 5 chunks
  Message m = own_file(A, id(B), bytes);
  std::atomic<bool> hold_last{true};
  const auto dropping =
      mesh.radio().drop_in_scope([&, a = mesh.id(A)](std::uint64_t from, std::uint64_t, const Bytes& p) {
        if (from != a || !hold_last) return false;
        auto chunk = chunk_in(A, B, p);
        return chunk && chunk->index == 4;
      });
  deliver(A, id(B), m);
  ASSERT_TRUE(mesh.eventually([&] {
    return with_state(B, [&](State& s) { return s.incoming.contains(m.id) && s.incoming[m.id].got.size() == 4; });
  }));
  {
    std::fstream part(media(B) / (m.id + ".part"), std::ios::in | std::ios::out | std::ios::binary);
    part.seekp(100);
    part.write("spoilt", 6);
  }
  hold_last = false;
  ASSERT_TRUE(drive([&] { return status(A, m.id) == kStatusDelivered; }));
  EXPECT_EQ(file_sha(B, m.id), read_meta(m.body)->sha);
  int failures = 0;
  for (const auto& e : log.entries())
    if (e.text == "file " + m.id + " failed its checksum") ++failures;
  EXPECT_EQ(failures, 1);
  // After the failure all five chunks went again.
  std::map<std::uint32_t, int> sends;
  for (const auto& s : mesh.radio().sent(mesh.id(A)))
    if (auto chunk = chunk_in(A, B, s.payload)) ++sends[chunk->index];
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_GE(sends[i], 2) << i;
}

TEST_F(Transfers, APeerOutOfReachGetsTheFileWhenItArrives) {
  mesh.cut(A, B);
  ASSERT_TRUE(mesh.eventually([&] { return !mesh.reaches(A, B); }));
  Message m = own_file(A, id(B), some_bytes(20'000, 5), "image");
  deliver(A, id(B), m);
  EXPECT_EQ(status(A, m.id), kStatusQueued);
  EXPECT_TRUE(with_state(A, [](State& s) { return s.outgoing.empty(); }));

  mesh.restore(A, B);
  ASSERT_TRUE(mesh.eventually([&] { return status(A, m.id) == kStatusDelivered; }));
  std::size_t went = 0;
  for (const auto& s : mesh.radio().sent(mesh.id(A)))
    if (auto o = message_in(A, B, s.payload); o && o->value("k", "") == "file" && s.answer) ++went;
  EXPECT_EQ(went, 1u);
  EXPECT_EQ(row(B, m.id)->kind, "image");
  EXPECT_EQ(file_sha(B, m.id), read_meta(m.body)->sha);
}

// An 8 KiB chunk does not fit the 255 fragments a link of the smallest MTU
// (23: 13 bytes each, 3,315 in all) carries, and the wire keeps its chunk
// size. The sender's window says the file waits for a connection that can
// carry it, each offer tries one chunk rather than the whole window, and the
// file goes once its route's link is large enough (MTU 50: 208 fragments).
TEST_F(Transfers, AFileItsLinkCannotFrameWaitsForOneThatCan) {
  mesh.link(A, B, RadioStandIn::Link{.mtu = 23});
  Message m = own_file(A, id(B), some_bytes(3 * 1024 * 1024, 8));
  auto shown = [&] { return media_snapshot(mesh[A]); };
  auto refused = [&] {
    std::size_t n = 0;
    for (const auto& s : mesh.radio().sent(mesh.id(A))) n += s.answered == SendAnswer::TooLong ? 1 : 0;
    return n;
  };
  deliver(A, id(B), m);
  ASSERT_TRUE(mesh.eventually([&] { return shown()["waiting"] == OrderedJson::array({m.id}); }));
  EXPECT_EQ(json_dump(shown()["progress"][m.id]), "0.0");
  EXPECT_EQ(refused(), 1u);
  // Offered again with each resend while it waits: one refused chunk an offer.
  ASSERT_TRUE(drive([&] { return sent_kind(A, B, "file").size() >= 3; }, 20));
  EXPECT_TRUE(mesh.eventually([&] { return refused() == sent_kind(A, B, "file").size(); }));
  EXPECT_EQ(shown()["waiting"], OrderedJson::array({m.id}));
  EXPECT_FALSE(with_state(B, [&](State& s) { return s.incoming.contains(m.id) && !s.incoming[m.id].got.empty(); }));

  mesh.link(A, B, RadioStandIn::Link{.mtu = 50});
  ASSERT_TRUE(drive([&] { return status(A, m.id) == kStatusDelivered; }, 90));
  EXPECT_EQ(file_sha(B, m.id), read_meta(m.body)->sha);
  EXPECT_EQ(shown()["waiting"], OrderedJson::array());
  EXPECT_TRUE(lock_media(mesh[A])->too_long.empty());
}

// ---------------------------------------------------------------- groups

TEST_F(Transfers, GroupMembersAreServedUntilEachHasTheFile) {
  for (std::size_t i : {A, B, C}) group(i, {A, B, C});
  mesh.cut(A, B);
  ASSERT_TRUE(mesh.eventually([&] { return !mesh.reaches(A, B); }));
  Message m = own_file(A, kHikers, some_bytes(20'000, 6));
  deliver(A, kHikers, m);
  ASSERT_TRUE(mesh.eventually([&] { return status(A, m.id) == kStatusDelivered; }));
  EXPECT_EQ(acked_members(*db_lock(mesh[A]), m.id), std::vector<std::string>{id(C)});
  EXPECT_EQ(row(C, m.id)->convo, kHikers);
  auto to_c = sent_kind(A, C, "file");
  ASSERT_EQ(to_c.size(), 1u);
  EXPECT_EQ(to_c[0].value("g", ""), kHikers.substr(2));

  // Only the member that lacks the file gets the file message again.
  const std::size_t b_before = mesh.radio().sent(mesh.id(A)).size();
  deliver(A, kHikers, m);
  EXPECT_EQ(sent_kind(A, C, "file").size(), 1u);
  auto all = mesh.radio().sent(mesh.id(A));
  ASSERT_EQ(all.size(), b_before + 1);
  EXPECT_EQ(all.back().destination, mesh.id(B));

  mesh.restore(A, B);
  ASSERT_TRUE(mesh.eventually([&] { return acked_members(*db_lock(mesh[A]), m.id).size() == 2; }));
  EXPECT_EQ(file_sha(B, m.id), read_meta(m.body)->sha);

  // Everyone has it: nothing goes, the window is still told.
  ASSERT_TRUE(mesh.eventually([&] { return with_state(A, [](State& s) { return s.outgoing.empty(); }); }));
  const std::size_t sends = mesh.radio().sent(mesh.id(A)).size();
  const int changes = mesh.ui(A).changes();
  deliver(A, kHikers, m);
  EXPECT_EQ(mesh.radio().sent(mesh.id(A)).size(), sends);
  EXPECT_GT(mesh.ui(A).changes(), changes);
}

// ---------------------------------------------------------------- the file message

TEST_F(Transfers, FileMessagesCarryTheirKindTimerAndReply) {
  ASSERT_TRUE(set_peer_flag(*db_lock(mesh[A]), id(C), PeerFlag::Timer, 30));
  Message photo = own_file(A, id(B), some_bytes(100, 7), "image");
  Message voice = own_file(A, id(B), some_bytes(100, 8), "voice");
  Message file = own_file(A, id(C), some_bytes(100, 9), "file");
  {
    auto db = db_lock(mesh[A]);
    ASSERT_EQ(db->exec(("UPDATE messages SET reply_to='m0' WHERE id='" + file.id + "'").c_str()), 0);
  }
  file = *row(A, file.id);
  deliver(A, id(B), photo);
  deliver(A, id(B), voice);
  deliver(A, id(C), file);

  auto keys = [](const OrderedJson& o) {
    std::vector<std::string> out;
    for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
    return out;
  };
  using Keys = std::vector<std::string>;
  // The rows are queued, so a delivery on contact running meanwhile may send
  // one again: every copy of a message must be the same.
  auto sent_as = [&](std::size_t to, const Message& m) {
    std::vector<OrderedJson> out;
    for (auto& o : sent_kind(A, to, "file"))
      if (o.value("id", "") == m.id) out.push_back(std::move(o));
    for (const auto& o : out) EXPECT_EQ(o, out.front()) << m.id;
    return out;
  };
  const auto photos = sent_as(B, photo);
  const auto voices = sent_as(B, voice);
  EXPECT_EQ(sent_kind(A, B, "file").size(), photos.size() + voices.size());
  ASSERT_FALSE(photos.empty());
  EXPECT_EQ(keys(photos[0]), (Keys{"k", "id", "ts", "b", "im"}));
  EXPECT_EQ(photos[0]["b"], photo.body);
  EXPECT_EQ(photos[0]["im"], 1);
  ASSERT_FALSE(voices.empty());
  EXPECT_EQ(keys(voices[0]), (Keys{"k", "id", "ts", "b", "vo"}));
  EXPECT_EQ(voices[0]["vo"], 1);
  auto to_c = sent_as(C, file);
  ASSERT_FALSE(to_c.empty());
  EXPECT_EQ(keys(to_c[0]), (Keys{"k", "id", "ts", "b", "x", "rp", "rq", "ra"}));
  EXPECT_EQ(to_c[0]["x"], 30);
  EXPECT_EQ(to_c[0]["rp"], "m0");
  EXPECT_EQ(to_c[0]["rq"], "");
  EXPECT_EQ(to_c[0]["ra"], "");
  // Each row is read once its peer has acknowledged it: the deliveries above
  // return when the messages are handed to the radio, not when they arrive.
  ASSERT_TRUE(mesh.eventually([&] {
    return status(A, file.id) == kStatusDelivered && status(A, voice.id) == kStatusDelivered;
  }));
  auto at_c = row(C, file.id);
  ASSERT_TRUE(at_c);
  EXPECT_EQ(at_c->reply_to, "m0");
  auto at_b = row(B, voice.id);
  ASSERT_TRUE(at_b);
  EXPECT_EQ(at_b->kind, "voice");
}

// ---------------------------------------------------------------- receiving

OrderedJson file_json(const Meta& meta) { return {{"k", "file"}, {"id", "ignored"}, {"b", write_meta(meta)}}; }

TEST_F(Transfers, AReceivedFileMessageTakesItsKindAndExpiryLeniently) {
  struct Case {
    OrderedJson extra;
    std::string kind;
    std::int64_t lifetime;  // ms after arrival; 0: never expires
  };
  const std::vector<Case> cases = {
      {{{"im", 1}}, "image", 0},
      {{{"im", "1"}}, "image", 0},
      {{{"im", 1.7}}, "image", 0},
      {{{"im", 2}}, "file", 0},
      {{{"im", 1}, {"vo", 1}}, "image", 0},
      {{{"vo", 1}}, "voice", 0},
      {{{"x", 60}}, "file", 60'000},
      {{{"x", 0}}, "file", 0},
      {{{"x", -3}}, "file", 0},
      {{{"x", 700000}}, "file", 604'800'000},
      {{{"x", 90.9}}, "file", 90'000},
      {{{"x", "90"}}, "file", 90'000},
  };
  for (const auto& c : cases) {
    Meta meta = meta_of(some_bytes(10, 1));
    OrderedJson o = file_json(meta);
    for (auto it = c.extra.begin(); it != c.extra.end(); ++it) o[it.key()] = it.value();
    hand(A, B, o);
    auto got = row(B, meta.fid);
    ASSERT_TRUE(got) << c.extra.dump();
    EXPECT_EQ(got->kind, c.kind) << c.extra.dump();
    EXPECT_EQ(got->expires, c.lifetime ? now() + c.lifetime : 0) << c.extra.dump();
    EXPECT_EQ(got->status, kStatusUnread);
    EXPECT_EQ(got->ts, now());
  }
}

TEST_F(Transfers, FileMessagesThatClashWithWhatIsHeldAreDropped) {
  for (std::size_t i : {A, B, C}) group(i, {A, B, C});
  // Own file of B; a removed file; a file announced by A with other metadata.
  Message own = own_file(B, id(C), some_bytes(10, 1));
  Meta gone = meta_of(some_bytes(10, 2));
  {
    auto lock = lock_media(mesh[B]);
    forget_transfer(*media_state(*lock, mesh.folder(B)), gone.fid);
  }
  Meta first = meta_of(some_bytes(10, 3));
  hand(A, B, file_json(first));
  ASSERT_TRUE(row(B, first.fid));
  Meta other = first;
  other.name = "other.bin";
  Meta own_meta = *read_meta(own.body);
  const std::size_t before = notifications(B);
  // B's own queued file may go out to C meanwhile (delivery on contact),
  // which adds an outgoing entry: what a received message could change is
  // the rest.
  auto received_side = [](State s) {
    s.outgoing.clear();
    return transfers_json(s);
  };
  const auto state_before = with_state(B, received_side);

  struct Case {
    std::string why;
    std::size_t from;
    OrderedJson message;
  };
  OrderedJson in_group = file_json(first);
  in_group["g"] = kHikers.substr(2);
  Meta too_large = meta_of(some_bytes(10, 4));
  too_large.size = kMaxFileSize + 1;
  too_large.n = chunk_count(too_large.size);
  const std::vector<Case> cases = {
      {"larger than 4 MiB", A, file_json(too_large)},
      {"own fid", A, file_json(own_meta)},
      {"gone fid", A, file_json(gone)},
      {"other metadata", A, file_json(other)},
      {"other sender", C, file_json(first)},
      {"other conversation", A, in_group},
  };
  for (const auto& c : cases) {
    hand(c.from, B, c.message);
    EXPECT_EQ(with_state(B, received_side), state_before) << c.why;
  }
  EXPECT_FALSE(row(B, gone.fid));
  EXPECT_FALSE(row(B, too_large.fid));
  EXPECT_EQ(row(B, own.id)->mine, true);
  EXPECT_EQ(row(B, first.fid)->body, write_meta(first));
  EXPECT_EQ(notifications(B), before);

  // The same message again registers again (and adds no row, no notice).
  mesh.advance(5s);
  hand(A, B, file_json(first));
  EXPECT_EQ(with_state(B, [&](State& s) { return s.incoming.at(first.fid).last; }), media_now(mesh[B]));
  EXPECT_EQ(notifications(B), before);
}

TEST_F(Transfers, OnlyChunksThatFitTheAnnouncedFileAreTakenEachAnswered) {
  const Bytes bytes = some_bytes(20'000, 1);  // chunks of 8192, 8192 and 3616 bytes
  Meta meta = meta_of(bytes);
  hand(A, B, file_json(meta));
  ASSERT_TRUE(row(B, meta.fid));
  const Identity ben = identity_of(mesh[B].own_identity);
  auto chunk = [&](std::size_t from, const std::string& fid, std::uint32_t index, ByteView data) {
    take_event(mesh, B, payload_event(seal_chunk_for(mesh[from].own_identity, ben, fid, index, data), mesh.id(from)));
  };
  auto asks = [&](std::size_t to) {
    std::vector<std::int64_t> out;
    for (const auto& o : sent_kind(B, to, "fa")) out.push_back(o.value("i", -1));
    return out;
  };
  const ByteView all(bytes);
  chunk(A, new_transfer_id(), 0, all.subspan(0, 8192));  // no file message came for it
  chunk(A, meta.fid, 3, all.subspan(0, 3616));            // past the last chunk
  chunk(A, meta.fid, 2, all.subspan(16384, 100));         // the last chunk cut short
  chunk(A, meta.fid, 1, all.subspan(8192, 8000));         // a middle chunk cut short
  chunk(C, meta.fid, 0, all.subspan(0, 8192));            // from someone else than the sender
  EXPECT_TRUE(asks(A).empty());
  EXPECT_TRUE(asks(C).empty());
  EXPECT_FALSE(std::filesystem::exists(media(B) / (meta.fid + ".part")));

  chunk(A, meta.fid, 0, all.subspan(0, 8192));
  chunk(A, meta.fid, 0, all.subspan(0, 8192));  // a repeat is answered again
  chunk(A, meta.fid, 2, all.subspan(16384));
  EXPECT_EQ(asks(A), (std::vector<std::int64_t>{0, 0, 2}));
  EXPECT_EQ(with_state(B, [&](State& s) { return s.incoming.at(meta.fid).got; }), (std::set<std::uint32_t>{0, 2}));
  chunk(A, meta.fid, 1, all.subspan(8192, 8192));
  EXPECT_EQ(file_sha(B, meta.fid), meta.sha);
  ASSERT_TRUE(mesh.eventually([&] { return sent_kind(B, A, "fd").size() == 1; }));
  // A late copy after completion: "fd" again, no ask.
  chunk(A, meta.fid, 1, all.subspan(8192, 8192));
  EXPECT_EQ(asks(A).size(), 4u);
  EXPECT_TRUE(mesh.eventually([&] { return sent_kind(B, A, "fd").size() == 2; }));
}

TEST_F(Transfers, AsksAndCompletionNoticesCountOnlyFromThoseServed) {
  for (std::size_t i : {A, B}) group(i, {A, B});
  mesh.cut(A, B);  // the chunks the test starts stay here
  ASSERT_TRUE(mesh.eventually([&] { return !mesh.reaches(A, B); }));
  Message one = own_file(A, id(B), some_bytes(20'000, 1));
  Message grouped = own_file(A, kHikers, some_bytes(20'000, 2));
  for (const Message* m : {&one, &grouped}) {
    auto lock = lock_media(mesh[A]);
    (void)start_outgoing(*media_state(*lock, mesh.folder(A)), m->id, mesh.id(B), 3, media_now(mesh[A]));
  }
  auto acked = [&](const Message& m) {
    return with_state(A, [&](State& s) {
      auto it = s.outgoing.find(format_id_text(m.id, mesh.id(B)));
      return it == s.outgoing.end() ? std::set<std::uint32_t>{99} : it->second.acked;
    });
  };
  // An incoming file and a text of A's, as refusals by kind.
  Meta theirs = meta_of(some_bytes(10, 3));
  hand(B, A, file_json(theirs));
  ASSERT_TRUE(row(A, theirs.fid));
  {
    Message text;
    text.id = "t1";
    text.convo = id(B);
    text.sender = id(A);
    text.kind = "text";
    text.body = "hi";
    text.mine = true;
    ASSERT_TRUE(insert_message(*db_lock(mesh[A]), text));
  }
  auto fa = [](const std::string& fid, std::optional<int> i) {
    OrderedJson o{{"k", "fa"}, {"id", "x1"}, {"r", fid}};
    if (i) o["i"] = *i;
    return o;
  };
  hand(C, A, fa(one.id, 1));  // a stranger to the one-to-one chat
  hand(C, A, fa(grouped.id, 1));  // not a member
  hand(B, A, fa(theirs.fid, 1));
  hand(B, A, fa("t1", 1));
  hand(B, A, fa("nosuchfile1", 1));
  EXPECT_EQ(acked(one), std::set<std::uint32_t>{});
  EXPECT_EQ(acked(grouped), std::set<std::uint32_t>{});
  hand(C, A, {{"k", "fd"}, {"id", "x2"}, {"r", one.id}});
  hand(C, A, {{"k", "fd"}, {"id", "x3"}, {"r", grouped.id}});
  hand(B, A, {{"k", "fd"}, {"id", "x4"}, {"r", theirs.fid}});
  EXPECT_EQ(status(A, one.id), kStatusQueued);
  EXPECT_EQ(status(A, grouped.id), kStatusQueued);
  EXPECT_EQ(status(A, theirs.fid), kStatusUnread);

  // From the peer served: an ask without i takes chunk 0; "fd" ends it.
  hand(B, A, fa(one.id, std::nullopt));
  EXPECT_EQ(acked(one), std::set<std::uint32_t>{0});
  hand(B, A, fa(grouped.id, 2));
  EXPECT_EQ(acked(grouped), std::set<std::uint32_t>{2});
  hand(B, A, {{"k", "fd"}, {"id", "x5"}, {"r", grouped.id}});
  EXPECT_EQ(status(A, grouped.id), kStatusDelivered);
  EXPECT_EQ(acked_members(*db_lock(mesh[A]), grouped.id), std::vector<std::string>{id(B)});
  EXPECT_EQ(acked(grouped), std::set<std::uint32_t>{99});
}

TEST_F(Transfers, AReadReceiptFollowsCompletionOnlyWhenDue) {
  struct Case {
    std::string why;
    bool group;
    bool accepted;
    std::int64_t status;
    std::optional<std::string> receipts;
    bool receipt;
  };
  const std::vector<Case> cases = {
      {"read, accepted, receipts on", false, true, kStatusIncomingRead, std::nullopt, true},
      {"receipts \"1\"", false, true, kStatusIncomingRead, "1", true},
      {"receipts off", false, true, kStatusIncomingRead, "0", false},
      {"not read yet", false, true, kStatusUnread, std::nullopt, false},
      {"not accepted", false, false, kStatusIncomingRead, std::nullopt, false},
      {"group", true, true, kStatusIncomingRead, std::nullopt, false},
  };
  for (const auto& c : cases) {
    Meta meta = meta_of(some_bytes(10, 1));
    {
      auto db = db_lock(mesh[B]);
      ASSERT_TRUE(set_peer_flag(*db, id(A), PeerFlag::Accepted, c.accepted ? 1 : 0));
      if (c.receipts) ASSERT_TRUE(put_pref(*db, kPrefReadReceipts, *c.receipts));
      else ASSERT_EQ(db->exec("DELETE FROM prefs WHERE key='readReceipts'"), 0);
      Message in;
      in.id = meta.fid;
      in.convo = c.group ? kHikers : id(A);
      in.sender = id(A);
      in.kind = "image";
      in.body = write_meta(meta);
      in.status = c.status;
      ASSERT_TRUE(insert_message(*db, in));
    }
    mesh.run(send_file_done(mesh[B], id(A), meta.fid));
    bool done = false, read = false;
    for (const auto& o : sent_messages(mesh, B, A)) {
      if (o.value("k", "") == "fd" && o.value("r", "") == meta.fid) done = true;
      if (o.value("k", "") == "read" && o["r"] == OrderedJson::array({meta.fid})) read = true;
    }
    EXPECT_TRUE(done) << c.why;
    EXPECT_EQ(read, c.receipt) << c.why;
  }
}

TEST_F(Transfers, ANewFileIsReadOnScreenOrAnnounced) {
  Meta photo = meta_of(some_bytes(10, 1));
  OrderedJson o = file_json(photo);
  o["im"] = 1;
  {
    auto live = live_lock(mesh[B]);
    live->focused = true;
    live->open_convo = id(A);
  }
  hand(A, B, o);
  EXPECT_EQ(status(B, photo.fid), kStatusIncomingRead);
  EXPECT_EQ(notifications(B), 0u);

  live_lock(mesh[B])->open_convo.reset();
  Meta second = meta_of(some_bytes(10, 2));
  o = file_json(second);
  o["im"] = 1;
  hand(A, B, o);
  ASSERT_EQ(notifications(B), 1u);
  EXPECT_EQ(mesh.ui(B).notifications().back(), (RecordingUi::Notification{"Ann (message request)", "Photo"}));

  for (std::size_t i : {A, B}) group(i, {A, B});
  ASSERT_EQ(db_lock(mesh[B])->exec(("DELETE FROM peers WHERE id='" + kHikers + "'").c_str()), 0);
  Meta voice = meta_of(some_bytes(10, 3));
  voice.dur = 65'000;
  o = file_json(voice);
  o["vo"] = 1;
  o["g"] = kHikers.substr(2);
  hand(A, B, o);
  ASSERT_EQ(notifications(B), 2u);
  EXPECT_EQ(mesh.ui(B).notifications().back(), (RecordingUi::Notification{"Group", "Ann: Voice message (1:05)"}));
  EXPECT_EQ(row(B, voice.fid)->convo, kHikers);
}

TEST_F(Transfers, AFileMessageThatCannotBeStoredIsTakenBackAndComesAgain) {
  LogCapture log("sorvane_desktop::media");
  ASSERT_EQ(db_lock(mesh[B])->exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON messages "
                                   "BEGIN SELECT RAISE(ABORT, 'disk is full'); END"),
            0);
  Message m = own_file(A, id(B), some_bytes(20'000, 1), "image");
  deliver(A, id(B), m);
  ASSERT_TRUE(mesh.eventually([&] {
    for (const auto& e : log.entries())
      if (e.text.find(m.id) != std::string::npos) return true;
    return false;
  }));
  EXPECT_FALSE(row(B, m.id));
  EXPECT_EQ(notifications(B), 0u);
  EXPECT_FALSE(std::filesystem::exists(media(B) / (m.id + ".gone")));
  EXPECT_TRUE(with_state(B, [&](State& s) {
    return !s.incoming.contains(m.id) && !s.announced.contains(m.id);
  }));
  EXPECT_TRUE(lock_media(mesh[B])->in_hand.empty());
  for (const auto& e : log.entries()) EXPECT_EQ(e.level, spdlog::level::warn) << e.text;

  ASSERT_EQ(db_lock(mesh[B])->exec("DROP TRIGGER refuse"), 0);
  ASSERT_TRUE(drive([&] { return status(A, m.id) == kStatusDelivered; }));
  EXPECT_EQ(file_sha(B, m.id), read_meta(m.body)->sha);
  EXPECT_EQ(notifications(B), 1u);
}

}  // namespace
}  // namespace sorvane

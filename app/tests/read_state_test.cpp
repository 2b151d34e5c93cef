// Reading a conversation: what becomes read, who is told with a read
// receipt, and the window's focus.
#include "sorvane/app/messenger/read_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "messenger_test_util.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/payload_checks.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/core/envelope.h"
#include "sorvane/core/node_identity.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/identities.h"
#include "sorvane/testing/sealed_payloads.h"

namespace sorvane {
namespace {

// Decides which files count as arrived whole.
class ReadyFiles : public MediaFeature {
 public:
  // The set is fixed at construction, so whether a file counts as arrived whole never changes for
  // the life of the mesh.
  explicit ReadyFiles(std::set<std::string> ready) : ready_(std::move(ready)) {}
  // Only the file id is consulted and the path is ignored. Any id left out of the set, the empty
  // set included, is treated as still arriving.
  bool media_file_ready(const std::filesystem::path&, std::string_view fid) override {
    return ready_.contains(std::string(fid));
  }

 private:
  std::set<std::string> ready_;
};

// Ann (0) and Ben (1) in reach of each other; Ben holds unread messages.
struct ReadMesh {
  // Any failure here throws, which ends the test with the message before a case runs. The wait
  // covers both directions because each node learns of the other on its own.
  explicit ReadMesh(std::set<std::string> ready = {})
      : mesh(2, options(std::move(ready))), ann(mesh.id_text(0)) {
    mesh.name(0, "Ann");
    mesh.name(1, "Ben");
    mesh.link(0, 1);
    // The wait covers both directions because each node learns of the other on its own.
    if (!AppMesh::eventually([&] { return mesh.reaches(0, 1) && mesh.reaches(1, 0); }))
      throw std::runtime_error("the two did not meet");
    // Meeting sets off work of its own (cards, delivery on contact) that
    // tells Ben's window too; counts taken before it ends would include it.
    if (!AppMesh::eventually([&] {
          // This samples the window's change count, waits 300 ms and is true only if nothing
          // changed meanwhile. eventually retries that probe for up to 20 seconds, so the counts
          // the tests take later start from a quiet window.
          const int seen = mesh.ui(1).changes();
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          return mesh.ui(1).changes() == seen;
        }, std::chrono::seconds(20)))
      throw std::runtime_error("Ben's window never settled");
  }
  // The features callback runs per node index. Only Ben (1) gets a ReadyFiles, and Ann keeps
  // default Features. The set is captured by value because the lambda is kept in the options and
  // outlives this call.
  static AppMesh::Options options(std::set<std::string> ready) {
    AppMesh::Options o;
    o.features = [ready](std::size_t node) {
      Features f;
      if (node == 1) f.media = std::make_shared<ReadyFiles>(ready);
      return f;
    };
    return o;
  }

  Messenger& ben() { return mesh[1]; }
  // This stores Ann as accepted in Ben's store. The receipt tests need it, because an unaccepted
  // sender (a message request) gets no receipt, as the second test shows.
  void accept() { ASSERT_TRUE(set_peer_flag(*db_lock(ben()), ann, PeerFlag::Accepted, 1)); }
  // An incoming message at Ben, unread.
  void incoming(const std::string& id, const std::string& convo, const std::string& kind = "text") {
    // The pre-increment gives every inserted message a timestamp above the previous one: 1001,
    // 1002 and so on.
    Message m = app_test::text_message(id, convo, ++ts, false, kStatusUnread);
    // The sender is always Ann, even when the conversation is a group or Here.
    m.sender = ann;
    m.kind = kind;
    ASSERT_TRUE(insert_message(*db_lock(ben()), m));
  }
  // The optional is dereferenced unchecked, so the id must already be stored at Ben.
  std::int64_t status(const std::string& id) { return get_message(*db_lock(ben()), id)->status; }
  // The tests read statuses and outboxes right after open returns, relying on run having carried
  // the chat-opening work through.
  void open(std::optional<std::string> convo) { mesh.run(set_open_chat(ben(), std::move(convo))); }
  // Every message Ben gave anyone.
  std::vector<OrderedJson> sent_by_ben() { return outbox(mesh, 1, 0); }
  // This counts every radio send made under Ben's id, whatever the recipient, so it also catches
  // sends that never reach an outbox.
  std::size_t radio_sends() { return mesh.radio().sent(mesh.id(1)).size(); }

  // mesh must be declared before ann: members are initialised in declaration order, and ann is
  // built from mesh.id_text(0).
  AppMesh mesh;
  std::string ann;
  std::int64_t ts = 1000;
};

// Receipts list ids in no order the tests rely on here, so both sides are sorted before comparing.
std::vector<std::string> sorted_ids(const OrderedJson& r) {
  std::vector<std::string> out = r.get<std::vector<std::string>>();
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ReadState, OpeningAChatMarksItReadAndTellsTheAcceptedPeerOnce) {
  ReadMesh r;
  r.accept();
  for (const char* id : {"t1", "t2", "t3"}) r.incoming(id, r.ann);
  // A group message in another conversation must stay unread when Ann's chat is opened.
  r.incoming("other", "g:0011223344556677");

  r.open(r.ann);
  for (const char* id : {"t1", "t2", "t3"}) EXPECT_EQ(r.status(id), kStatusIncomingRead) << id;
  EXPECT_EQ(r.status("other"), kStatusUnread) << "another conversation";
  // The live state records which conversation is open.
  EXPECT_EQ(live_lock(r.ben())->open_convo, r.ann);
  auto sent = r.sent_by_ben();
  ASSERT_EQ(sent.size(), 1u);
  const OrderedJson& receipt = sent[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : receipt.items()) keys.push_back(key);
  // The key order is checked exactly. OrderedJson keeps insertion order, so this pins the order in
  // which the receipt is built.
  EXPECT_EQ(keys, (std::vector<std::string>{"k", "id", "ts", "r"}));
  EXPECT_EQ(receipt["k"], "read");
  // The receipt carries an id of its own, 20 characters long like the message ids seen elsewhere.
  EXPECT_EQ(receipt["id"].get<std::string>().size(), 20u);
  // The receipt is stamped with the mesh clock's wall time at the moment of opening.
  EXPECT_EQ(receipt["ts"], r.mesh.time().wall_ms());
  EXPECT_EQ(sorted_ids(receipt["r"]), (std::vector<std::string>{"t1", "t2", "t3"}));

  // Opening again finds nothing unread, so the outbox still holds the single receipt.
  r.open(r.ann);
  EXPECT_EQ(r.sent_by_ben().size(), 1u) << "nothing is unread the second time";
}

// In each case the messages are still marked read, but neither the radio nor the outbox sees
// anything.
TEST(ReadState, NoReceiptWithoutAcceptanceOrTheSwitchOrForHereAndGroups) {
  struct Case {
    const char* what;
    bool accepted;
    const char* receipts;  // the preference, none when unset
    std::string convo;     // empty: Ann's chat
  };
  // Every case builds a fresh ReadMesh, so preferences and flags from one case cannot leak into
  // the next.
  const Case cases[] = {
      {"receipts off", true, "0", ""},
      {"a message request", false, nullptr, ""},
      {"Here", true, nullptr, "#here"},
      {"a group", true, nullptr, "g:0011223344556677"},
  };
  for (const auto& c : cases) {
    ReadMesh r;
    if (c.accepted) r.accept();
    // Only the "receipts off" case writes the preference. The others leave it unset, which the
    // first test shows means receipts are sent.
    if (c.receipts) ASSERT_TRUE(put_pref(*db_lock(r.ben()), kPrefReadReceipts, c.receipts));
    const std::string convo = c.convo.empty() ? r.ann : c.convo;
    r.incoming("t1", convo);
    r.incoming("t2", convo);
    r.open(convo);
    EXPECT_EQ(r.status("t1"), kStatusIncomingRead) << c.what;
    EXPECT_EQ(r.status("t2"), kStatusIncomingRead) << c.what;
    EXPECT_EQ(r.radio_sends(), 0u) << c.what;
    EXPECT_TRUE(r.sent_by_ben().empty()) << c.what;
  }
}

// Only "photoready" counts as arrived. The image "photowait" and the voice "voicewait" are marked
// read like the rest but are left out of the receipt, which names "photoready" and "t1" (sorted).
TEST(ReadState, AFileStillArrivingIsReadButNotNamed) {
  ReadMesh r({"photoready"});
  r.accept();
  r.incoming("t1", r.ann);
  r.incoming("photowait", r.ann, "image");
  r.incoming("photoready", r.ann, "image");
  r.incoming("voicewait", r.ann, "voice");
  r.open(r.ann);
  for (const char* id : {"t1", "photowait", "photoready", "voicewait"})
    EXPECT_EQ(r.status(id), kStatusIncomingRead) << id;
  auto sent = r.sent_by_ben();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sorted_ids(sent[0]["r"]), (std::vector<std::string>{"photoready", "t1"}));
}

// When every unread message is a file still arriving, the receipt would be empty, so none is sent
// at all.
TEST(ReadState, OnlyUnfinishedFilesUnreadLeaveNoReceipt) {
  ReadMesh r;  // the default media side: no file counts as arrived
  r.accept();
  r.incoming("photowait", r.ann, "image");
  r.open(r.ann);
  EXPECT_EQ(r.status("photowait"), kStatusIncomingRead);
  EXPECT_TRUE(r.sent_by_ben().empty());
}

// t1 arrives while the chat is already open and is not marked by that. Closing with nullopt clears
// open_convo, leaves t1 unread, does not touch the window and sends nothing.
TEST(ReadState, ClosingTheChatMarksNothing) {
  ReadMesh r;
  r.accept();
  r.open(r.ann);
  r.incoming("t1", r.ann);
  const int before = r.mesh.ui(1).changes();
  r.open(std::nullopt);
  EXPECT_FALSE(live_lock(r.ben())->open_convo.has_value());
  EXPECT_EQ(r.status("t1"), kStatusUnread);
  EXPECT_EQ(r.mesh.ui(1).changes(), before);
  EXPECT_TRUE(r.sent_by_ben().empty());
}

// Losing and regaining focus only flips the focused flag. The chat stays open but t1 stays unread
// until the chat is explicitly opened again.
TEST(ReadState, RegainingTheFocusMarksNothing) {
  ReadMesh r;
  r.accept();
  r.open(r.ann);
  on_window_focus(r.ben(), false);
  EXPECT_FALSE(live_lock(r.ben())->focused);
  r.incoming("t1", r.ann);
  on_window_focus(r.ben(), true);
  EXPECT_TRUE(live_lock(r.ben())->focused);
  EXPECT_EQ(r.status("t1"), kStatusUnread);
  EXPECT_EQ(live_lock(r.ben())->open_convo, r.ann);
  r.open(r.ann);
  EXPECT_EQ(r.status("t1"), kStatusIncomingRead) << "the next opening reads it";
}

// Ann's texts that Ben has received and not read yet, under real message ids.
std::vector<std::string> backlog(ReadMesh& r, std::size_t n) {
  // For each new id, Ann (node 0) stores her own delivered text in Ben's conversation, and Ben
  // stores the unread incoming copy under the same id. Ben's receipts can then move Ann's rows to
  // read.
  std::vector<std::string> ids;
  const std::string ben = r.mesh.id_text(1);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string id = new_message_id();
    Message mine = app_test::text_message(id, ben, ++r.ts, true, kStatusDelivered);
    mine.sender = r.ann;
    EXPECT_TRUE(insert_message(*db_lock(r.mesh[0]), mine));
    r.incoming(id, r.ann);
    ids.push_back(id);
  }
  return ids;
}

TEST(ReadState, ALongBacklogIsReportedReadInReceiptsThatArrive) {
  ReadMesh r;
  r.accept();
  // 2000 ids are more than one receipt can name, so several receipts must go out and all must
  // arrive.
  const std::vector<std::string> ids = backlog(r, 2000);
  r.open(r.ann);

  auto read_at_ann = [&] {
    std::size_t n = 0;
    auto db = db_lock(r.mesh[0]);
    // Every id exists at Ann, because backlog inserted it there, so the dereference holds.
    for (const auto& id : ids) n += get_message(*db, id)->status == kStatusRead ? 1 : 0;
    return n;
  };
  // The wait gives the batches up to 20 seconds to move every row on Ann's side to kStatusRead.
  EXPECT_TRUE(AppMesh::eventually([&] { return read_at_ann() == ids.size(); }, std::chrono::seconds(20)))
      << read_at_ann() << " of " << ids.size() << " read on the sender's side";
  // Every receipt is one the receiver takes in whole, and each id is named once, in order.
  std::vector<std::string> named;
  // Every entry in Ben's outbox must be a read receipt naming at most kReceiptIds ids.
  for (const auto& receipt : r.sent_by_ben()) {
    ASSERT_EQ(receipt["k"], "read");
    EXPECT_LE(receipt["r"].size(), kReceiptIds);
    for (const auto& id : receipt["r"]) named.push_back(id.get<std::string>());
  }
  // Comparing sorted copies checks that the ids named across all receipts are exactly the backlog,
  // with none missing and none repeated. The ReceiptBatches test checks the order within the
  // batching.
  std::vector<std::string> listed = ids;
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> sorted = named;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, listed);
  // Each payload Ben's radio was handed must fit within kMaxEnvelopeText.
  for (const auto& sent : r.mesh.radio().sent(r.mesh.id(1))) EXPECT_LE(sent.payload.size(), kMaxEnvelopeText);
}

// The test builds each batch into a receipt the way the app does, seals it for Ben and checks the
// size limit, the id count, that order is kept and that no two neighbouring batches could have
// been merged.
TEST(ReceiptBatches, EachFitsSealedAndWithinTheReceiversCount) {
  const OwnKeys ann = seeded_keys(1), ben = seeded_keys(2);
  const Identity to = identity_of(ben);
  // A fixed timestamp goes to both receipt_batches and new_message, so the measured receipts match
  // the ones the batching sized.
  const std::int64_t now = 1'765'000'000'000;
  struct Case {
    const char* what;
    std::size_t count, length;
  };
  const Case cases[] = {
      {"short ids: the count decides", 1'600, 8},
      {"message ids", 2'000, 20},
      {"long ids: the size decides", 300, 200},
      {"a single id", 1, 20},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < c.count; ++i) {
      std::string id = std::to_string(i);
      // Each id is its decimal index left-padded with 'x' to exactly c.length characters. For
      // example, length 8 and index 42 give "xxxxxx42". The ids stay distinct, and the length must
      // cover the digits of the largest index.
      ids.push_back(std::string(c.length - id.size(), 'x') + id);
    }
    const auto batches = receipt_batches(ids, now);
    std::vector<std::string> joined;
    for (const auto& batch : batches) {
      EXPECT_FALSE(batch.empty()) << c.what;
      EXPECT_LE(batch.size(), kReceiptIds) << c.what;
      // The empty strings fill the two remaining arguments, so only "r" varies in size between
      // receipts.
      WireMessage receipt = new_message(now, "read", "", "");
      receipt["r"] = batch;
      const auto sealed = seal_json(ann, to, as_bytes(json_dump(receipt)));
      ASSERT_TRUE(sealed) << c.what;
      EXPECT_LE(sealed->size(), kMaxEnvelopeText) << c.what;
      joined.insert(joined.end(), batch.begin(), batch.end());
    }
    // Concatenating the batches must give back the input exactly: nothing dropped, duplicated or
    // reordered.
    EXPECT_EQ(joined, ids) << c.what << ": every id, in order";
    // Never more receipts than needed: two neighbours would not fit in one.
    for (std::size_t i = 1; i < batches.size(); ++i) {
      // A batch already holding kReceiptIds ids is ended by the count, so the size check below
      // does not apply to it.
      if (batches[i - 1].size() == kReceiptIds) continue;
      WireMessage both = new_message(now, "read", "", "");
      both["r"] = batches[i - 1];
      both["r"].push_back(batches[i].front());
      // Otherwise, adding the next batch's first id must push the sealed receipt past the limit.
      // This proves the split was forced by size.
      EXPECT_GT(seal_json(ann, to, as_bytes(json_dump(both)))->size(), kMaxEnvelopeText) << c.what;
    }
  }
  // An id that cannot travel even alone is left out; the others still go.
  const std::string huge(13'000, 'y');
  const auto batches = receipt_batches({"a1", huge, "a2"}, now);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0], (std::vector<std::string>{"a1", "a2"}));
}

// Each mark_read announces exactly one change, even when nothing is unread: the second call for
// Ann, and the calls for Here and the group.
TEST(ReadState, EveryMarkReadAnnouncesAChange) {
  ReadMesh r;
  r.accept();
  r.incoming("t1", r.ann);
  for (const std::string& convo : {r.ann, r.ann, std::string("#here"), std::string("g:0011223344556677")}) {
    const int before = r.mesh.ui(1).changes();
    r.mesh.run(mark_read(r.ben(), convo));
    EXPECT_EQ(r.mesh.ui(1).changes() - before, 1) << convo;
  }
}

}  // namespace
}  // namespace sorvane

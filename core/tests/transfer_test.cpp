/*
 * Tests the transfer code in three layers: the chunk wire format and name rules as pure functions,
 * the sender side on store a_, and the receiver side on store b_. Both stores come from new_store
 * inside the temporary media directory of MediaDirTest. Sender tests store a file with store_file,
 * open a transfer with start_outgoing, and then feed handle_file_ask, handle_file_done and
 * resend_due. Receiver tests must call register_incoming_file before accept_chunk, because chunks
 * for an unannounced fid are refused. Both sides report their work only as TransferActions plus
 * changes to state, dirty and files in dir.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

#include "transfer_fixture.h"

namespace sorvane {
namespace {

using namespace transfer;
using testing::meta_for;
using testing::only;
using testing::pattern_bytes;

// Two peer ids; kSender also serves as a second receiving peer in the sender tests, so per-peer
// records can be told apart.
constexpr std::uint64_t kSender = 0x1111222233334444ULL;
constexpr std::uint64_t kReceiver = 0x00000000000000ffULL;
// Twenty lowercase characters, inside the 8 to 32 length range that is_fid accepts in
// FidFormAndKeys.
const std::string kFid = "0123456789abcdef0123";

// Writes the chunk layout by hand (length byte, fid bytes, big-endian index, then data filled with
// 0x5A) so that lengths and indices the parser must refuse can still be built.
Bytes payload_of(std::size_t fid_len, char fid_char, std::uint32_t index, std::size_t data_len) {
  Bytes b;
  b.push_back(static_cast<std::uint8_t>(fid_len));
  b.insert(b.end(), fid_len, static_cast<std::uint8_t>(fid_char));
  put_u32(b, index);
  b.insert(b.end(), data_len, 0x5A);
  return b;
}

// The smallest valid payload is 1 + 8 + 4 + 0 = 13 bytes and the largest is 1 + 32 + 4 + 8192 =
// 8,229; each refused case goes one step past a limit, and each accepted one must survive a round
// trip through encode_chunk.
TEST(ChunkPayload, ParseBounds) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool ok;
  };
  Bytes upper = payload_of(8, 'a', 0, 0);
  // Byte 3 lies inside the eight fid bytes, which occupy 1 to 8, so exactly one fid letter becomes
  // upper case.
  upper[3] = 'A';
  // The length byte claims 20 fid bytes but only 12 follow, and the total of 13 bytes passes the
  // minimum size, so only the fid length check can refuse it.
  Bytes short_for_fid = {20, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'};
  const Case cases[] = {
      {"12 bytes", Bytes(12, 'a'), false},
      {"fid length 7", payload_of(7, 'a', 0, 1), false},
      {"fid length 33", payload_of(33, 'a', 0, 0), false},
      {"upper-case fid", upper, false},
      {"fid longer than the payload", short_for_fid, false},
      {"index 512", payload_of(8, 'a', 512, 0), false},
      {"index 2^32-1", payload_of(8, 'a', 0xFFFFFFFF, 0), false},
      {"8,193 data bytes", payload_of(8, 'a', 0, 8193), false},
      {"13 bytes, empty data", payload_of(8, 'a', 0, 0), true},
      {"8,229 bytes", payload_of(32, 'z', 511, 8192), true},
  };
  for (const auto& c : cases) {
    auto p = parse_chunk(c.bytes);
    EXPECT_EQ(p.has_value(), c.ok) << c.what;
    if (p) {
      // An accepted payload must re-encode to exactly the same bytes, so the parser cannot accept
      // two encodings of one chunk.
      EXPECT_EQ(encode_chunk(p->fid, p->index, p->data), c.bytes) << c.what;
    }
  }
  // Index 511 is the highest one accepted, which fits the 512-chunk limit that chunk_count shows
  // for 4,194,304 bytes.
  auto p = parse_chunk(payload_of(32, 'z', 511, 8192));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->fid, std::string(32, 'z'));
  EXPECT_EQ(p->index, 511u);
  EXPECT_EQ(p->data.size(), 8192u);
}

TEST(ChunkPayload, EncodeLayout) {
  // The expected text spells out the layout: length 08, the fid as ASCII, index 0x01020304 in
  // big-endian order, then the data byte.
  EXPECT_EQ(to_hex(encode_chunk("abcdefgh", 0x01020304, Bytes{0xEE})), "08" "6162636465666768" "01020304" "ee");
}

TEST(TransferNames, FidFormAndKeys) {
  struct Case {
    std::string fid;
    bool ok;
  };
  // Anything that could form a path, such as a slash, a dot, an embedded NUL or an empty string,
  // is refused, and so are upper-case letters and lengths 7 and 33.
  for (const auto& c : {Case{"abcdefgh", true}, Case{std::string(32, '9'), true}, Case{"abcdefg", false},
                        Case{std::string(33, 'a'), false}, Case{"ABCDEFGH", false}, Case{"../../etc", false},
                        Case{"abcd/efgh", false}, Case{"abcd.efgh", false}, Case{std::string("abcd\0efgh", 9), false},
                        Case{"", false}})
    EXPECT_EQ(is_fid(c.fid), c.ok) << c.fid;
  // The peer is written as 16 zero-padded lowercase hex digits after a bar; this text is the key
  // of state.outgoing, as the lookups further down show.
  EXPECT_EQ(format_id_text("abcdefgh", 255), "abcdefgh|00000000000000ff");
  EXPECT_EQ(format_id_text("abcdefgh", 0xFEDCBA9876543210ULL), "abcdefgh|fedcba9876543210");
}

TEST(TransferNames, ChunkCounts) {
  struct Case {
    std::int64_t size;
    std::uint32_t n;
  };
  // The count is the size divided by 8192 and rounded up, but never below one, so an empty file
  // still has one empty chunk; 8193 gives 2, and a negative size gives 0.
  for (auto c : {Case{0, 1}, Case{1, 1}, Case{8192, 1}, Case{8193, 2}, Case{4'194'304, 512}, Case{-1, 0}})
    EXPECT_EQ(chunk_count(c.size), c.n) << c.size;
}

class TransferEngine : public testing::MediaDirTest {
 protected:
  void SetUp() override {
    MediaDirTest::SetUp();
    a_ = new_store("a");
    b_ = new_store("b");
  }
  // Stores a file of the given size on the sender side and returns its metadata.
  Meta own_file(std::size_t size, const std::string& fid = kFid) {
    // Using the size as the seed gives files of different sizes different contents.
    Bytes bytes = pattern_bytes(size, static_cast<std::uint32_t>(size));
    Meta m = meta_for(fid, bytes);
    // store_file returns an optional error, so an empty result means the file was stored.
    EXPECT_FALSE(store_file(a_, m, bytes).has_value());
    return m;
  }
  // Collects chunk indices in the order the actions list them; an unparsable payload fails the
  // test instead of being skipped.
  std::vector<std::uint32_t> sent_indices(const TransferActions& actions) {
    std::vector<std::uint32_t> out;
    for (const auto& c : only<SendChunk>(actions)) {
      auto p = parse_chunk(c.payload);
      EXPECT_TRUE(p);
      out.push_back(p->index);
    }
    return out;
  }
  TransferStore a_, b_;
};

TEST_F(TransferEngine, StoreFileRefusesBytesThatDoNotMatch) {
  Bytes bytes = pattern_bytes(100, 1);
  Meta good = meta_for(kFid, bytes);
  Meta bad_size = good, bad_sha = good, bad_fid = good;
  bad_size.size = 99;
  // Swaps the first hex character of the digest for a different one, leaving its length intact.
  bad_sha.sha[0] = bad_sha.sha[0] == '0' ? '1' : '0';
  bad_fid.fid = "../escape";
  for (const Meta* m : {&bad_size, &bad_sha, &bad_fid}) {
    auto err = store_file(a_, *m, bytes);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind, TransferError::Kind::InvalidInput);
    EXPECT_EQ(err->text, "bytes do not match their metadata");
  }
  // A refusal must leave nothing behind: no file in dir, nothing outside it, no entry in mine and
  // no dirty flag.
  EXPECT_TRUE(std::filesystem::is_empty(a_.dir));
  EXPECT_FALSE(std::filesystem::exists(root_ / "escape"));
  EXPECT_TRUE(a_.state.mine.empty());
  EXPECT_FALSE(a_.dirty);

  EXPECT_FALSE(store_file(a_, good, bytes));
  EXPECT_EQ(read_bytes(a_.dir / kFid), bytes);
  EXPECT_TRUE(a_.state.mine.contains(kFid));
  EXPECT_TRUE(a_.dirty);
}

TEST_F(TransferEngine, StoreFileReportsTheWriteError) {
  Bytes bytes = pattern_bytes(10, 2);
  // A directory sitting at the target path makes the write fail, and the failure must surface as
  // an Io error carrying a code and a message.
  std::filesystem::create_directory(a_.dir / kFid);  // a folder where the file should go
  auto err = store_file(a_, meta_for(kFid, bytes), bytes);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, TransferError::Kind::Io);
  EXPECT_TRUE(err->code);
  EXPECT_FALSE(err->text.empty());
  EXPECT_TRUE(a_.state.mine.empty());
}

TEST_F(TransferEngine, WindowOfSixAndOneMorePerAcknowledgement) {
  // Ten full chunks exceed the window of six, so the later acknowledgements have chunks left to
  // release.
  Meta m = own_file(10 * 8192);
  auto first = start_outgoing(a_, m.fid, kReceiver, m.n, 1000);
  EXPECT_EQ(sent_indices(first), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  for (const auto& c : only<SendChunk>(first)) EXPECT_EQ(c.peer, kReceiver);

  // Acknowledging chunk 0 frees one window slot, so exactly one new chunk, number 6, goes out.
  EXPECT_EQ(sent_indices(handle_file_ask(a_, kReceiver, m.fid, 0, 1100)), (std::vector<std::uint32_t>{6}));
  EXPECT_TRUE(handle_file_ask(a_, kReceiver, m.fid, 0, 1200).empty()) << "a repeated acknowledgement";
  EXPECT_TRUE(handle_file_ask(a_, kReceiver, m.fid, 9, 1200).empty()) << "not in flight";
  EXPECT_TRUE(handle_file_ask(a_, kReceiver, m.fid, -1, 1200).empty());
  EXPECT_TRUE(handle_file_ask(a_, kReceiver, m.fid, 10, 1200).empty());
  EXPECT_TRUE(handle_file_ask(a_, kSender, m.fid, 1, 1200).empty()) << "another peer";

  // Only the accepted acknowledgement at 1100 moves last; the ignored ones at 1200 leave it alone.
  const Out& o = a_.state.outgoing.at(format_id_text(m.fid, kReceiver));
  EXPECT_EQ(o.acked, (std::set<std::uint32_t>{0}));
  EXPECT_EQ(o.in_flight, (std::set<std::uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(o.last, 1100u);

  // A restart (the file message went out again) skips what was acknowledged.
  EXPECT_EQ(sent_indices(start_outgoing(a_, m.fid, kReceiver, m.n, 2000)),
            (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(TransferEngine, ChunksCarryTheRightBytes) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> lens;
  };
  // 20,000 bytes split into 8192 + 8192 + 3616, and 8193 bytes into a full chunk plus one byte.
  for (const auto& c : {Case{0, {0}}, Case{8192, {8192}}, Case{8193, {8192, 1}}, Case{20000, {8192, 8192, 3616}}}) {
    // For example "size20000abcd", which is lowercase and digits and thirteen characters long, so
    // is_fid accepts it.
    std::string fid = "size" + std::to_string(c.size) + "abcd";
    Bytes bytes = pattern_bytes(c.size, 7);
    Meta m = meta_for(fid, bytes);
    ASSERT_FALSE(store_file(a_, m, bytes));
    auto chunks = only<SendChunk>(start_outgoing(a_, fid, kReceiver, m.n, 0));
    ASSERT_EQ(chunks.size(), c.lens.size()) << c.size;
    Bytes joined;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      auto p = parse_chunk(chunks[i].payload);
      ASSERT_TRUE(p);
      EXPECT_EQ(p->fid, fid);
      EXPECT_EQ(p->index, i);
      EXPECT_EQ(p->data.size(), c.lens[i]) << c.size << " chunk " << i;
      joined.insert(joined.end(), p->data.begin(), p->data.end());
    }
    EXPECT_EQ(joined, bytes);
  }
}

TEST_F(TransferEngine, StartOutgoingNeedsAFinishedFileThatIsNotGone) {
  EXPECT_TRUE(start_outgoing(a_, kFid, kReceiver, 1, 0).empty());
  EXPECT_TRUE(a_.state.outgoing.empty());
  EXPECT_TRUE(start_outgoing(a_, "NOT/A/FID", kReceiver, 1, 0).empty());

  Meta m = own_file(100);
  // forget_transfer leaves a gone marker behind, and start_outgoing checks for it even when the
  // file's bytes are present again.
  forget_transfer(a_, m.fid);
  write_file(a_.dir / m.fid, Bytes(100, 1));  // even with the bytes back, the marker wins
  EXPECT_TRUE(start_outgoing(a_, m.fid, kReceiver, m.n, 0).empty());
  EXPECT_TRUE(a_.state.outgoing.empty());
}

TEST_F(TransferEngine, EverythingAcknowledgedWithoutDoneStartsOver) {
  Meta m = own_file(3 * 8192);
  start_outgoing(a_, m.fid, kReceiver, m.n, 0);
  // All three chunks are acknowledged but no done message arrives, so the transfer record stays
  // and a restart sends every chunk from 0.
  for (std::int64_t i = 0; i < 3; ++i) handle_file_ask(a_, kReceiver, m.fid, i, 10);
  EXPECT_EQ(a_.state.outgoing.begin()->second.acked.size(), 3u);
  EXPECT_EQ(sent_indices(start_outgoing(a_, m.fid, kReceiver, m.n, 20)), (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST_F(TransferEngine, UnreadableFileSendsNothingButKeepsTheTransfer) {
  Meta m = own_file(10 * 8192);
  ASSERT_EQ(start_outgoing(a_, m.fid, kReceiver, m.n, 0).size(), 6u);
  const auto path = a_.dir / m.fid;
  // With the file moved away, chunks cannot be read, yet the record and its resend timer stay in
  // place.
  std::filesystem::rename(path, root_ / "away");
  EXPECT_TRUE(handle_file_ask(a_, kReceiver, m.fid, 0, 10).empty());
  EXPECT_EQ(a_.state.outgoing.size(), 1u);
  EXPECT_TRUE(start_outgoing(a_, m.fid, kReceiver, m.n, 20).empty());
  // 8021 lies more than 8000 ms past both times used above, 10 and 20, so a resend is due
  // whichever of them last holds.
  EXPECT_EQ(only<ResendFile>(resend_due(a_, {kReceiver}, 8021)).size(), 1u);

  // Back in place, the window goes on from where it stood.
  std::filesystem::rename(root_ / "away", path);
  // The acknowledgement of 0 at time 10 still counted even though chunk 6 could not be sent, so
  // acknowledging 1 leaves two free slots and chunks 6 and 7 go out.
  EXPECT_EQ(sent_indices(handle_file_ask(a_, kReceiver, m.fid, 1, 30)), (std::vector<std::uint32_t>{6, 7}));
}

TEST_F(TransferEngine, FileDoneEndsTheTransferAndAlwaysGivesDelivered) {
  Meta m = own_file(100);
  start_outgoing(a_, m.fid, kReceiver, m.n, 0);
  start_outgoing(a_, m.fid, kSender, m.n, 0);
  a_.dirty = false;
  // Only the record for this receiver is removed; the transfer to kSender keeps running.
  auto actions = handle_file_done(a_, kReceiver, m.fid);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0], TransferAction(Delivered{m.fid, kReceiver}));
  EXPECT_TRUE(a_.dirty);
  EXPECT_EQ(a_.state.outgoing.size(), 1u);

  a_.dirty = false;
  // Delivered is reported even for a fid with no record, but dirty is set only when a record was
  // actually removed.
  actions = handle_file_done(a_, kReceiver, "nosuchfile");
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0], TransferAction(Delivered{"nosuchfile", kReceiver}));
  EXPECT_FALSE(a_.dirty);
}

TEST_F(TransferEngine, ResendOnlyToReachablePeersAfterTheSilence) {
  Meta m = own_file(100);
  start_outgoing(a_, m.fid, kReceiver, m.n, 10'000);
  // Out of reach, however long it has been.
  for (std::uint64_t t : {18'001ULL, 100'000ULL, 10'000'000ULL})
    EXPECT_TRUE(resend_due(a_, {}, t).empty());
  EXPECT_TRUE(resend_due(a_, {kSender}, 10'000'000).empty());
  // Sets last directly so the boundary checks below measure from a known 10,000.
  a_.state.outgoing.begin()->second.last = 10'000;
  a_.dirty = false;
  // The silence must be strictly longer than 8000 ms, and the peer must be in the reachable list
  // given to resend_due.
  EXPECT_TRUE(resend_due(a_, {kReceiver}, 18'000).empty()) << "8,000 ms is not more than 8,000 ms";
  auto actions = resend_due(a_, {kReceiver}, 18'001);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0], TransferAction(ResendFile{m.fid, kReceiver}));
  EXPECT_FALSE(a_.dirty);
  // The resend at 18,001 reset last, so 20,001 is only 2000 ms later.
  EXPECT_TRUE(resend_due(a_, {kReceiver}, 20'001).empty()) << "the resend restarted the silence";
  EXPECT_TRUE(resend_due(a_, {kReceiver}, 5'000).empty()) << "a clock that went back counts as no silence";
}

TEST_F(TransferEngine, ProgressShowsTheSlowestPeerAndIncomingFiles) {
  Meta m = own_file(10 * 8192);
  for (std::uint64_t peer : {kReceiver, kSender}) start_outgoing(a_, m.fid, peer, m.n, 0);
  auto& outs = a_.state.outgoing;
  // Three of ten acknowledged for one peer and seven of ten for the other give a fid progress of
  // 0.3, the slower peer.
  for (std::uint32_t i = 0; i < 3; ++i) outs.at(format_id_text(m.fid, kReceiver)).acked.insert(i);
  for (std::uint32_t i = 0; i < 7; ++i) outs.at(format_id_text(m.fid, kSender)).acked.insert(i);
  // An incoming record with one chunk received out of four reports 0.25.
  a_.state.incoming["zzzzzzzz"] = In{"zzzzzzzz", "", kSender, 4 * 8192, {0}, 0, 4};
  auto progress = transfer_progress(a_);
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_FLOAT_EQ(progress.at(m.fid), 0.3f);
  EXPECT_FLOAT_EQ(progress.at("zzzzzzzz"), 0.25f);

  // A broken record (n of 0) never hides a real value.
  Out broken{"aaaaaaaa", 1, {}, {}, 0, 0, 0};
  Out real{"aaaaaaaa", 2, {0}, {}, 0, 2, 0};
  a_.state.outgoing = {{format_id_text("aaaaaaaa", 1), broken}, {format_id_text("aaaaaaaa", 2), real}};
  a_.state.incoming.clear();
  // The real record has one chunk of two acknowledged, giving 0.5, and the record with n of 0 does
  // not pull this value down.
  EXPECT_FLOAT_EQ(transfer_progress(a_).at("aaaaaaaa"), 0.5f);
}

class TransferReceiver : public TransferEngine {
 protected:
  void SetUp() override {
    TransferEngine::SetUp();
    // 3 × 8192 + 10 bytes makes four chunks, the last of them only 10 bytes long.
    bytes_ = pattern_bytes(3 * 8192 + 10, 3);
    meta_ = meta_for(kFid, bytes_);
  }
  Bytes chunk(std::uint32_t i) const {
    // Cuts the i-th kChunkBytes slice and stops at the end of the file, so chunk(3) holds the last
    // 10 bytes.
    std::size_t from = i * kChunkBytes, to = std::min(bytes_.size(), from + kChunkBytes);
    return encode_chunk(kFid, i, ByteView(bytes_).subspan(from, to - from));
  }
  Bytes bytes_;
  Meta meta_;
};

TEST_F(TransferReceiver, CompletesWithAckThenCompleted) {
  // A first announcement yields a list of actions that is empty, not an empty optional; an empty
  // optional means refused.
  auto reg = register_incoming_file(b_, kSender, "peer-convo", meta_, 5);
  ASSERT_TRUE(reg);
  EXPECT_TRUE(reg->empty());
  // Out of order on purpose: the partial file is written in place.
  for (std::uint32_t i : {2u, 0u, 1u}) {
    auto actions = accept_chunk(b_, kSender, chunk(i), 10 + i);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], TransferAction(SendAck{kFid, kSender, i}));
  }
  // Three of four chunks are held, so progress is 0.75.
  EXPECT_FLOAT_EQ(transfer_progress(b_).at(kFid), 0.75f);
  auto last = accept_chunk(b_, kSender, chunk(3), 20);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0], TransferAction(SendAck{kFid, kSender, 3}));
  EXPECT_EQ(last[1], TransferAction(Completed{kFid, kSender}));
  EXPECT_EQ(read_bytes(b_.dir / kFid), bytes_);
  EXPECT_FALSE(std::filesystem::exists(b_.dir / (kFid + ".part")));
  EXPECT_TRUE(b_.state.incoming.empty());
  // The incoming record is dropped once the file completes, but the announcement is kept, and that
  // lets late messages be answered with SendDone.
  EXPECT_TRUE(b_.state.announced.contains(kFid));
  EXPECT_TRUE(media_file_ready(b_.dir, kFid));

  // Late chunks and late announcements of a finished file are answered with "fd".
  auto late = accept_chunk(b_, kSender, chunk(1), 30);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0], TransferAction(SendDone{kFid, kSender}));
  reg = register_incoming_file(b_, kSender, "peer-convo", meta_, 40);
  ASSERT_TRUE(reg);
  ASSERT_EQ(reg->size(), 1u);
  EXPECT_EQ((*reg)[0], TransferAction(SendDone{kFid, kSender}));
  EXPECT_TRUE(b_.state.incoming.empty());
}

TEST_F(TransferReceiver, EmptyFileCompletesWithOneEmptyChunk) {
  Meta empty = meta_for(kFid, {});
  ASSERT_TRUE(register_incoming_file(b_, kSender, "c", empty, 0));
  // Chunk 0 with no data is the whole of an empty file, so an acknowledgement and then Completed
  // follow.
  auto actions = accept_chunk(b_, kSender, encode_chunk(kFid, 0, {}), 1);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[1], TransferAction(Completed{kFid, kSender}));
  EXPECT_TRUE(read_bytes(b_.dir / kFid).empty());
}

TEST_F(TransferReceiver, StoredChunkIsAcknowledgedAgainButNotRewritten) {
  ASSERT_TRUE(register_incoming_file(b_, kSender, "c", meta_, 0));
  ASSERT_EQ(accept_chunk(b_, kSender, chunk(0), 1).size(), 1u);
  const auto part = b_.dir / (kFid + ".part");
  Bytes on_disk = read_bytes(part);
  // Damaging the partial file on disk shows whether a repeated chunk gets written again.
  on_disk[0] ^= 0xFF;
  write_file(part, on_disk);
  b_.dirty = false;
  auto again = accept_chunk(b_, kSender, chunk(0), 50);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0], TransferAction(SendAck{kFid, kSender, 0}));
  EXPECT_EQ(read_bytes(part), on_disk);
  // A repeat still refreshes last and sets dirty, even though the file itself is left alone.
  EXPECT_EQ(b_.state.incoming.at(kFid).last, 50u);
  EXPECT_TRUE(b_.dirty);
}

TEST_F(TransferReceiver, RefusedChunksChangeNothing) {
  ASSERT_TRUE(register_incoming_file(b_, kSender, "c", meta_, 0));
  // Chunk 3 should carry 10 bytes, and every middle chunk the full 8192, so each of these is off
  // by one.
  Bytes short_last = encode_chunk(kFid, 3, Bytes(9, 1));
  Bytes long_mid = encode_chunk(kFid, 1, Bytes(8191, 1));
  struct Case {
    const char* what;
    std::uint64_t from;
    Bytes payload;
  };
  const Case cases[] = {
      {"garbage", kSender, Bytes(40, 0xFF)},
      {"another sender", kReceiver, chunk(0)},
      {"unannounced fid", kSender, encode_chunk("unknownfid", 0, Bytes(8192, 0))},
      {"index past the end", kSender, encode_chunk(kFid, 4, {})},
      {"last chunk too short", kSender, short_last},
      {"middle chunk too short", kSender, long_mid},
  };
  b_.dirty = false;
  for (const auto& c : cases) {
    EXPECT_TRUE(accept_chunk(b_, c.from, c.payload, 100).empty()) << c.what;
  }
  // Every refusal must leave state, dirty and disk untouched; not even the partial file gets
  // created.
  EXPECT_FALSE(b_.dirty);
  EXPECT_TRUE(b_.state.incoming.at(kFid).got.empty());
  EXPECT_FALSE(std::filesystem::exists(b_.dir / (kFid + ".part")));

  // An announced size beyond the limit (only a damaged state could hold one) is refused too.
  b_.state.incoming.at(kFid).size = kMaxFileSize + 1;
  EXPECT_TRUE(accept_chunk(b_, kSender, chunk(0), 100).empty());
  b_.state.incoming.at(kFid).size = -1;
  EXPECT_TRUE(accept_chunk(b_, kSender, encode_chunk(kFid, 0, {}), 100).empty());
}

TEST_F(TransferReceiver, ChunkThatCannotBeWrittenIsNotAcknowledged) {
  ASSERT_TRUE(register_incoming_file(b_, kSender, "c", meta_, 0));
  // A directory at the .part path makes the write fail, and a chunk that was not written is
  // neither acknowledged nor recorded.
  std::filesystem::create_directory(b_.dir / (kFid + ".part"));
  EXPECT_TRUE(accept_chunk(b_, kSender, chunk(0), 1).empty());
  EXPECT_TRUE(b_.state.incoming.at(kFid).got.empty());
}

TEST_F(TransferReceiver, DigestMismatchFailsAndDropsThePartialFile) {
  Meta lying = meta_;
  // A digest that cannot match these bytes, so the check after the fourth chunk fails.
  lying.sha = std::string(64, 'a');
  ASSERT_TRUE(register_incoming_file(b_, kSender, "c", lying, 0));
  TransferActions last;
  for (std::uint32_t i = 0; i < 4; ++i) last = accept_chunk(b_, kSender, chunk(i), i);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[1], TransferAction(Failed{kFid, kSender}));
  EXPECT_FALSE(std::filesystem::exists(b_.dir / (kFid + ".part")));
  EXPECT_FALSE(media_file_ready(b_.dir, kFid));
  EXPECT_TRUE(b_.state.incoming.empty());
  EXPECT_TRUE(b_.state.announced.contains(kFid));

  // The same announcement again fetches the file anew from its first chunk.
  ASSERT_TRUE(register_incoming_file(b_, kSender, "c", lying, 100));
  EXPECT_TRUE(b_.state.incoming.at(kFid).got.empty());
}

TEST_F(TransferReceiver, FirstAnnouncementWins) {
  ASSERT_TRUE(register_incoming_file(b_, kSender, "c", meta_, 0));
  ASSERT_EQ(accept_chunk(b_, kSender, chunk(0), 1).size(), 1u);

  Meta renamed = meta_, other_dur = meta_;
  renamed.name = "other.jpg";
  other_dur.dur = 5;
  // An announcement that differs in sender, conversation, name or duration is refused, and the
  // stored metadata stays the first one.
  EXPECT_FALSE(register_incoming_file(b_, kReceiver, "c", meta_, 10)) << "another sender";
  EXPECT_FALSE(register_incoming_file(b_, kSender, "other", meta_, 10)) << "another conversation";
  EXPECT_FALSE(register_incoming_file(b_, kSender, "c", renamed, 10));
  EXPECT_FALSE(register_incoming_file(b_, kSender, "c", other_dur, 10));
  EXPECT_EQ(b_.state.announced.at(kFid).meta.name, meta_.name);

  // An identical announcement only refreshes the transfer's time.
  In before = b_.state.incoming.at(kFid);
  auto again = register_incoming_file(b_, kSender, "c", meta_, 99);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  const In& after = b_.state.incoming.at(kFid);
  EXPECT_EQ(after.got, before.got);
  EXPECT_EQ(after.last, 99u);
}

TEST_F(TransferReceiver, OwnAndGoneFilesAreNotRegistered) {
  Meta own = own_file(50, "ownfile123");
  // A fid already in the store's own files is neither registered nor announced.
  EXPECT_FALSE(register_incoming_file(a_, kSender, "c", own, 0));
  EXPECT_TRUE(a_.state.announced.empty());

  ASSERT_TRUE(register_incoming_file(b_, kSender, "c", meta_, 0));
  forget_transfer(b_, kFid);
  EXPECT_TRUE(media_file_gone(b_.dir, kFid));
  // Once the gone marker exists, both announcements and chunks are refused, and no partial file
  // appears.
  EXPECT_FALSE(register_incoming_file(b_, kSender, "c", meta_, 1));
  EXPECT_TRUE(accept_chunk(b_, kSender, chunk(0), 2).empty());
  EXPECT_FALSE(std::filesystem::exists(b_.dir / (kFid + ".part")));

  Meta bad = meta_;
  bad.fid = "../../outside";
  EXPECT_FALSE(register_incoming_file(b_, kSender, "c", bad, 0));
}

TEST_F(TransferEngine, FileQueriesRefuseMalformedFids) {
  write_file(root_ / "outsider", Bytes{1});
  write_file(a_.dir / "ABCDEFGH", Bytes{1});
  write_file(a_.dir / "ABCDEFGH.gone", Bytes{});
  // Both queries check the fid's form before looking at the disk, so files named ABCDEFGH count as
  // neither ready nor gone, even though they exist.
  for (const char* fid : {"../outsider", "ABCDEFGH", "abc", ""}) {
    EXPECT_FALSE(media_file_ready(a_.dir, fid)) << fid;
    EXPECT_FALSE(media_file_gone(a_.dir, fid)) << fid;
  }
  write_file(a_.dir / "abcdefgh", Bytes{1});
  write_file(a_.dir / "abcdefgh.gone", Bytes{});
  EXPECT_TRUE(media_file_ready(a_.dir, "abcdefgh"));
  EXPECT_TRUE(media_file_gone(a_.dir, "abcdefgh"));
}

}  // namespace
}  // namespace sorvane

// Two engines in two media folders, wired sender to receiver through a test
// network that loses and reorders messages, with the media side's periodic
// tick (resend check and state save every 2 seconds) driven by a fake clock.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <random>

#include "transfer_fixture.h"

namespace sorvane {
namespace {

using namespace transfer;
using testing::meta_for;
using testing::pattern_bytes;

constexpr std::uint64_t kA = 0xA0A0A0A0A0A0A0A0ULL;  // the sender
constexpr std::uint64_t kB = 0x00000000000000B1ULL;  // the receiver
constexpr std::uint64_t kTickMs = 2000;
const std::string kConvo = "a0a0a0a0a0a0a0a0";

struct Msg {
  enum Kind { FileMessage, Chunk, Ask, Done } kind;
  Bytes payload;  // Chunk
  std::string fid;
  std::int64_t index = 0;  // Ask
};

struct Counts {
  int chunks_sent = 0, resends = 0, completed = 0, failed = 0, delivered = 0, lost = 0;
  std::vector<std::uint64_t> resend_times;
  std::vector<std::uint32_t> acks;  // indices acknowledged by the receiver, in order
};

class Loop {
 public:
  Loop(std::filesystem::path a_dir, std::filesystem::path b_dir, Meta meta, double loss, bool reorder,
       std::uint32_t seed)
      : meta_(std::move(meta)), loss_(loss), reorder_(reorder), rng_(seed) {
    a.dir = std::move(a_dir);
    b.dir = std::move(b_dir);
  }

  TransferStore a, b;
  Counts counts;
  std::uint64_t now = 1'000'000;
  bool reachable = true;
  std::function<void(Loop&)> after_chunk;  // called after each chunk the receiver took

  // The user sent the file: its message is handed to the link layer.
  void send_file() { run_sender({ResendFile{meta_.fid, kB}}, /*count_resend=*/false); }

  // One message off the wire, or the clock moved to the next tick when the wire is quiet.
  void step() {
    if (wire_.empty()) {
      now = next_tick_;
    } else {
      std::size_t at = reorder_ ? rng_() % wire_.size() : 0;
      Msg m = std::move(wire_[at]);
      wire_.erase(wire_.begin() + static_cast<std::ptrdiff_t>(at));
      now += 1;
      if (!reachable || std::bernoulli_distribution(loss_)(rng_))
        ++counts.lost;
      else
        deliver(m);
    }
    while (now >= next_tick_) {
      next_tick_ += kTickMs;
      tick();
    }
  }

  bool run_until(const std::function<bool()>& done, int max_steps = 2'000'000) {
    for (int i = 0; i < max_steps; ++i) {
      if (done()) return true;
      step();
    }
    return done();
  }

  // The program stops without a last save and starts again from what the tick saved.
  void restart() {
    wire_.clear();
    a = load_transfers(a.dir);
    b = load_transfers(b.dir);
  }

 private:
  void tick() {
    std::set<std::uint64_t> peers;
    if (reachable) peers.insert(kB);
    run_sender(resend_due(a, peers, now));
    if (a.dirty) save_transfers(a);
    if (b.dirty) save_transfers(b);
  }

  // The media side's executor for the sender: one queue, actions appended in order.
  void run_sender(TransferActions actions, bool count_resend = true) {
    std::deque<TransferAction> queue(actions.begin(), actions.end());
    while (!queue.empty()) {
      TransferAction action = std::move(queue.front());
      queue.pop_front();
      if (auto c = std::get_if<SendChunk>(&action)) {
        EXPECT_EQ(c->peer, kB);
        ++counts.chunks_sent;
        wire_.push_back({Msg::Chunk, std::move(c->payload), {}});
      } else if (auto r = std::get_if<ResendFile>(&action)) {
        if (count_resend) {
          ++counts.resends;
          counts.resend_times.push_back(now);
        }
        wire_.push_back({Msg::FileMessage, {}, r->fid});
        // The hand-off succeeded, so the transfer (re)starts.
        for (auto& more : start_outgoing(a, r->fid, r->peer, meta_.n, now)) queue.push_back(std::move(more));
      } else if (auto d = std::get_if<Delivered>(&action)) {
        EXPECT_EQ(d->peer, kB);
        ++counts.delivered;
      } else {
        ADD_FAILURE() << "unexpected action on the sender side: " << action.index();
      }
    }
  }

  void run_receiver(const TransferActions& actions) {
    for (const auto& action : actions) {
      if (auto k = std::get_if<SendAck>(&action)) {
        counts.acks.push_back(k->index);
        wire_.push_back({Msg::Ask, {}, k->fid, k->index});
      } else if (auto d = std::get_if<SendDone>(&action)) {
        wire_.push_back({Msg::Done, {}, d->fid});
      } else if (auto c = std::get_if<Completed>(&action)) {
        EXPECT_EQ(c->peer, kA);
        ++counts.completed;
        wire_.push_back({Msg::Done, {}, c->fid});
      } else if (std::get_if<Failed>(&action)) {
        ++counts.failed;
      } else {
        ADD_FAILURE() << "unexpected action on the receiver side: " << action.index();
      }
    }
  }

  void deliver(const Msg& m) {
    switch (m.kind) {
      case Msg::FileMessage:
        if (auto actions = register_incoming_file(b, kA, kConvo, meta_, now)) run_receiver(*actions);
        break;
      case Msg::Chunk:
        run_receiver(accept_chunk(b, kA, m.payload, now));
        if (after_chunk) after_chunk(*this);
        break;
      case Msg::Ask:
        run_sender(handle_file_ask(a, kB, m.fid, m.index, now));
        break;
      case Msg::Done:
        run_sender(handle_file_done(a, kB, m.fid));
        break;
    }
  }

  Meta meta_;
  double loss_;
  bool reorder_;
  std::mt19937 rng_;
  std::vector<Msg> wire_;
  std::uint64_t next_tick_ = 1'000'000 + kTickMs;
};

class TransferLoop : public testing::MediaDirTest {
 protected:
  // A file stored on the sender side, and a loop to move it.
  Loop make_loop(const Bytes& bytes, double loss, bool reorder, std::uint32_t seed) {
    TransferStore a = new_store("a" + std::to_string(++n_)), b = new_store("b" + std::to_string(n_));
    meta_ = meta_for(fid_, bytes);
    EXPECT_FALSE(store_file(a, meta_, bytes));
    Loop loop(a.dir, b.dir, meta_, loss, reorder, seed);
    loop.a.state = a.state;
    return loop;
  }
  bool finished(const Loop& l) const { return l.counts.delivered > 0; }
  void expect_clean_finish(const Loop& l, const Bytes& bytes) {
    EXPECT_EQ(l.counts.completed, 1);
    EXPECT_EQ(l.counts.delivered, 1);
    EXPECT_EQ(read_bytes(l.b.dir / fid_), bytes);
    EXPECT_FALSE(std::filesystem::exists(l.b.dir / (fid_ + ".part")));
    EXPECT_TRUE(l.a.state.outgoing.empty());
    EXPECT_TRUE(l.b.state.incoming.empty());
    EXPECT_TRUE(l.b.state.announced.contains(fid_));
  }
  const std::string fid_ = "f1e2d3c4b5a697887766";
  Meta meta_;
  int n_ = 0;
};

TEST_F(TransferLoop, FourMebibytesArriveWholeThroughALossyReorderingLoop) {
  const Bytes bytes = pattern_bytes(4 * 1024 * 1024, 99);
  struct Case {
    double loss;
    bool reorder;
    std::uint32_t seed;
  };
  for (auto c : {Case{0.0, false, 1}, Case{0.1, true, 2}, Case{0.3, true, 3}}) {
    SCOPED_TRACE(::testing::Message() << "loss " << c.loss << " seed " << c.seed);
    Loop loop = make_loop(bytes, c.loss, c.reorder, c.seed);
    ASSERT_EQ(meta_.n, 512u);
    loop.send_file();
    ASSERT_TRUE(loop.run_until([&] { return finished(loop); }));
    expect_clean_finish(loop, bytes);
    EXPECT_EQ(loop.counts.failed, 0);
    if (c.loss == 0.0) {
      EXPECT_EQ(loop.counts.chunks_sent, 512);
      EXPECT_EQ(loop.counts.resends, 0);
    } else {
      EXPECT_GT(loop.counts.lost, 0);
      EXPECT_GT(loop.counts.resends, 0);
    }
  }
}

TEST_F(TransferLoop, CorruptedPartialFailsAndIsFetchedAgainFromTheStart) {
  const Bytes bytes = pattern_bytes(40 * 8192 - 123, 5);
  Loop loop = make_loop(bytes, 0.0, false, 7);
  bool corrupted = false;
  loop.after_chunk = [&](Loop& l) {
    auto it = l.b.state.incoming.find(fid_);
    if (corrupted || it == l.b.state.incoming.end() || it->second.got.size() != 20) return;
    const auto part = l.b.dir / (fid_ + ".part");
    Bytes on_disk = read_bytes(part);
    on_disk[5] ^= 0x01;  // a stored chunk goes bad on the disk
    write_file(part, on_disk);
    corrupted = true;
  };
  loop.send_file();
  ASSERT_TRUE(loop.run_until([&] { return loop.counts.failed > 0; }));
  EXPECT_FALSE(media_file_ready(loop.b.dir, fid_));
  EXPECT_FALSE(std::filesystem::exists(loop.b.dir / (fid_ + ".part")));
  const std::size_t acks_before = loop.counts.acks.size();
  const std::uint64_t failed_at = loop.now;
  EXPECT_EQ(loop.counts.resends, 0);

  ASSERT_TRUE(loop.run_until([&] { return finished(loop); }));
  expect_clean_finish(loop, bytes);
  EXPECT_EQ(loop.counts.failed, 1);
  // The sender heard nothing for more than 8 s, sent the file message again,
  // and every chunk came once more, starting at the first.
  ASSERT_EQ(loop.counts.resend_times.size(), 1u);
  EXPECT_GT(loop.counts.resend_times[0] - failed_at, kResendDelayMs);
  std::vector<std::uint32_t> again(loop.counts.acks.begin() + static_cast<std::ptrdiff_t>(acks_before),
                                   loop.counts.acks.end());
  std::vector<std::uint32_t> all(40);
  for (std::uint32_t i = 0; i < 40; ++i) all[i] = i;
  EXPECT_EQ(again, all);
}

TEST_F(TransferLoop, ResendsOnlyToAReachablePeerAfterTheSilence) {
  const Bytes bytes = pattern_bytes(30 * 8192, 6);
  Loop loop = make_loop(bytes, 0.0, false, 8);
  loop.reachable = false;  // the peer went out of reach right after the file message went out
  loop.send_file();
  const std::uint64_t started = loop.now;
  loop.run_until([&] { return loop.now >= started + 120'000; });
  EXPECT_EQ(loop.counts.resends, 0);
  EXPECT_EQ(loop.counts.completed, 0);

  loop.reachable = true;
  const std::uint64_t back = loop.now;
  ASSERT_TRUE(loop.run_until([&] { return finished(loop); }));
  expect_clean_finish(loop, bytes);
  // One resend at the first tick after the peer came back, as the silence was long over.
  ASSERT_EQ(loop.counts.resends, 1);
  EXPECT_LE(loop.counts.resend_times[0] - back, kTickMs);
}

TEST_F(TransferLoop, StateFileCarriesATransferAcrossARestart) {
  const Bytes bytes = pattern_bytes(4 * 1024 * 1024, 11);
  Loop loop = make_loop(bytes, 0.05, true, 12);
  loop.send_file();
  ASSERT_TRUE(loop.run_until([&] {
    auto it = loop.b.state.incoming.find(fid_);
    return it != loop.b.state.incoming.end() && it->second.got.size() >= 250;
  }));
  // Let one more tick save the state, then stop half-way through the next interval.
  const std::uint64_t stop_at = (loop.now / kTickMs + 1) * kTickMs + kTickMs / 2;
  loop.run_until([&] { return loop.now >= stop_at; });
  loop.restart();

  ASSERT_EQ(loop.a.state.outgoing.size(), 1u);
  const Out& out = loop.a.state.outgoing.begin()->second;
  EXPECT_TRUE(out.in_flight.empty());
  EXPECT_EQ(out.cursor, 0u);
  const std::size_t saved_got = loop.b.state.incoming.at(fid_).got.size();
  EXPECT_GE(saved_got, 200u);
  EXPECT_FALSE(loop.a.dirty);
  EXPECT_FALSE(loop.b.dirty);

  // Nothing goes out until the file message is sent again after the silence.
  const int sent_before = loop.counts.chunks_sent, resends_before = loop.counts.resends;
  const std::uint64_t restarted_at = loop.now;
  ASSERT_TRUE(loop.run_until([&] {
    if (loop.counts.resends > resends_before) return true;
    EXPECT_EQ(loop.counts.chunks_sent, sent_before);
    return false;
  }));
  EXPECT_GT(loop.counts.chunks_sent, sent_before);
  EXPECT_GT(loop.counts.resend_times.back(), restarted_at);
  ASSERT_TRUE(loop.run_until([&] { return finished(loop); }));
  expect_clean_finish(loop, bytes);
  EXPECT_EQ(loop.counts.failed, 0);
}

}  // namespace
}  // namespace sorvane

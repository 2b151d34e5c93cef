// links: sorvane_board
// Board records checked per second (verify_record) for a short post and for
// one carrying an 8008-character photo, beside the bare P-256 signature check
// (P256PublicKey::verify with the key already parsed) on the same bytes; and
// insert_record on a board at its caps: 100 posts, 2,000 answers to posts not
// held, and answers up to 8 MiB of text, about 20,000 records in all.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "sorvane/core/base64.h"
#include "sorvane/core/board.h"
#include "sorvane/core/crypto.h"
#include "sorvane/core/identity.h"

using namespace sorvane;

namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kHour = 3'600'000;

std::string hex16(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

struct Author {
  P256PrivateKey key;
  Bytes x;
  std::string id;
};

const Author& author() {
  static const Author a = [] {
    Secret32 d;
    Bytes x(32);
    for (int i = 0; i < 32; ++i) {
      d[i] = static_cast<std::uint8_t>(0x21 + i);
      x[i] = static_cast<std::uint8_t>(0x71 + i);
    }
    P256PrivateKey key = *P256PrivateKey::from_scalar(d);
    std::string id = peer_id_text(peer_id_of(ByteView(x), key.spki()));
    return Author{key, x, id};
  }();
  return a;
}

OrderedJson base(std::string_view id) {
  OrderedJson o = OrderedJson::object();
  o["id"] = std::string(id);
  o["a"] = author().id;
  o["x"] = base64_encode(author().x);
  o["s"] = base64_encode(author().key.spki());
  return o;
}

struct Signed {
  std::string post;
  std::string sig;
  Bytes der;
};

Signed signed_post(bool photo) {
  OrderedJson o = base("0123456789abcdef");
  o["n"] = "Ana";
  o["e"] = "\xF0\x9F\x99\x82";
  o["c"] = 2;
  o["k"] = "offer";
  o["ts"] = kNow;
  o["exp"] = kNow + 6 * kHour;
  o["ti"] = "Bike for sale";
  o["t"] = "Blue, three gears, fresh tyres.";
  o["pr"] = "40";
  if (photo) o["im"] = base64_encode(Bytes(6006, 0x5a));  // 8008 characters
  Signed s;
  s.post = json_dump(o);
  s.der = *author().key.sign(as_bytes(s.post));
  s.sig = base64_encode(s.der);
  return s;
}

void BM_VerifyRecord(benchmark::State& state) {
  Signed s = signed_post(state.range(0) != 0);
  if (!std::holds_alternative<VerifiedRecord>(verify_record(s.post, s.sig, kNow))) state.SkipWithError("refused");
  for (auto _ : state) {
    auto r = verify_record(s.post, s.sig, kNow);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.post.size()));
  state.SetLabel(state.range(0) ? "8008-char photo" : "short post");
}
BENCHMARK(BM_VerifyRecord)->Arg(0)->Arg(1);

void BM_RawP256Verify(benchmark::State& state) {
  Signed s = signed_post(state.range(0) != 0);
  auto key = *P256PublicKey::from_spki(author().key.spki());
  for (auto _ : state) {
    bool ok = key.verify(as_bytes(s.post), s.der);
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) ? "8008-char photo" : "short post");
}
BENCHMARK(BM_RawP256Verify)->Arg(0)->Arg(1);

// ---------------------------------------------------------------- a board at its caps
// Record texts as the respond action writes them; the signature text has its
// usual length but is not checked by the store.
Rec answer_rec(std::uint64_t n, std::string_view re, std::int64_t ts) {
  Rec r;
  r.id = hex16(0xa000000000000000ULL + n);
  r.author = hex16(0xb000000000000000ULL + n);
  OrderedJson o = base(r.id);
  o["a"] = r.author;
  o["re"] = std::string(re);
  o["ch"] = static_cast<int>(n % 4);
  o["ts"] = ts;
  o["exp"] = kNow + 5 * kHour;
  r.post = json_dump(o);
  r.sig = std::string(96, 'S');
  r.ts = ts;
  r.exp = kNow + 5 * kHour;
  r.re = std::string(re);
  return r;
}

Rec post_rec(std::uint64_t n, std::int64_t ts, std::int64_t exp) {
  Rec r;
  r.id = hex16(0xc000000000000000ULL + n);
  r.author = hex16(0xd000000000000000ULL + n);
  OrderedJson o = base(r.id);
  o["a"] = r.author;
  o["k"] = "note";
  o["ts"] = ts;
  o["exp"] = exp;
  o["t"] = std::string(200, 't');
  r.post = json_dump(o);
  r.sig = std::string(96, 'S');
  r.ts = ts;
  r.exp = exp;
  return r;
}

const Board& capped_board() {
  static const Board board = [] {
    Board b;
    for (std::uint64_t i = 0; i < kMaxBoardPosts; ++i) b.records.push_back(post_rec(i, kNow, kNow + kHour + i));
    std::size_t bytes = 0;
    std::uint64_t n = 0;
    for (; n < kMaxOrphanAnswers; ++n) {
      b.records.push_back(answer_rec(n, hex16(0xe000000000000000ULL + n), kNow));
      bytes += b.records.back().post.size() + b.records.back().sig.size();
    }
    for (;; ++n) {
      Rec r = answer_rec(n, b.records[n % kMaxBoardPosts].id, kNow);
      if (bytes + 2 * (r.post.size() + r.sig.size()) > kMaxAnswerBytes) break;
      bytes += r.post.size() + r.sig.size();
      b.records.push_back(std::move(r));
    }
    return b;
  }();
  return board;
}

// A flood of answers to posts nobody holds, met by a full board: each is refused.
void BM_InsertAtCapsRefused(benchmark::State& state) {
  Board board = capped_board();
  std::uint64_t n = 1'000'000;
  for (auto _ : state) {
    bool kept = insert_record(board, answer_rec(n, hex16(n), kNow), kNow);
    if (kept) state.SkipWithError("a full board took an answer");
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["records"] = static_cast<double>(board.records.size());
}
BENCHMARK(BM_InsertAtCapsRefused);

// An author changing an answer: the older one goes, the newer is taken.
void BM_InsertAtCapsReplacingAnswer(benchmark::State& state) {
  Board board = capped_board();
  const Rec& target = board.records[kMaxBoardPosts + kMaxOrphanAnswers];  // an answer to a held post
  std::string re = target.re;
  Rec changed = target;
  std::int64_t ts = kNow;
  for (auto _ : state) {
    changed.id = hex16(0xf000000000000000ULL + static_cast<std::uint64_t>(ts));
    changed.ts = ++ts;
    if (!insert_record(board, changed, kNow)) state.SkipWithError("the newer answer was refused");
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["records"] = static_cast<double>(board.records.size());
}
BENCHMARK(BM_InsertAtCapsReplacingAnswer);

// A 101st post: the post with the earliest exp is evicted.
void BM_InsertAtCapsEvictingPost(benchmark::State& state) {
  Board board = capped_board();
  std::uint64_t n = 1'000;
  for (auto _ : state) {
    if (!insert_record(board, post_rec(n, kNow, kNow + 2 * kHour + static_cast<std::int64_t>(n)), kNow)) {
      state.SkipWithError("the post was refused");
    }
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["records"] = static_cast<double>(board.records.size());
}
BENCHMARK(BM_InsertAtCapsEvictingPost);

}  // namespace

BENCHMARK_MAIN();

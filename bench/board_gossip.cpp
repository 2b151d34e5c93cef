// links: sorvane_testing_app sorvane_app_board
// The board module of one complete application (AppMesh) holding a board at
// its caps: 100 posts of 200-character texts, and answers to them up to the
// 8 MiB of answer text (about 20,000 records). Times, on the wall clock:
//   - 400 received bp messages (new answers by 400 authors, signed, each
//     verified, then taken), merged into an empty board of another node;
//   - the same 400 merged into the full board, in all (aim < 100 ms): every
//     check but the signature's comes first, so at the answer cap each is
//     refused (NotKept) before its signature would be checked;
//   - the boardnet snapshot section (aim < 5 ms), the median of 20;
//   - one save of board.json (aim < 100 ms), the median of 5.
// Each merge reports the records kept and refused and the signature checks
// made (as the crypto layer counts them), so the output says which path it timed.
//   build/release/bench/bench_board_gossip
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "sorvane/app/board/boardnet.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/core/crypto_counts.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/board_signer.h"

using namespace sorvane;
using testing_support::BoardSigner;
using WallTimer = std::chrono::steady_clock;

namespace {

double ms_since(WallTimer::time_point t) { return std::chrono::duration<double, std::milli>(WallTimer::now() - t).count(); }

std::uint64_t signature_checks() { return crypto_counts().ecdsa_verify; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  AppMesh::Options options;
  options.features = [](std::size_t) {
    Features f;
    f.board = std::make_shared<BoardNet>();
    return f;
  };
  AppMesh mesh(1, options);
  mesh.name(0, "bench");
  Messenger& m = mesh[0];
  const std::int64_t now = mesh.time().wall_ms();

  // Fill: records need no valid signature once held.
  BoardSigner writer;
  std::vector<std::string> posts;
  {
    auto state = lock_board(m);
    Board& b = *state->board;
    for (int i = 0; i < 100; ++i) {
      OrderedJson o = writer.base(peer_id_text(0xc000 + i));
      o["a"] = peer_id_text(0xd000 + i);
      o["k"] = "vote";
      o["ts"] = now - i;
      o["exp"] = now + 3'600'000;
      o["t"] = std::string(200, 't');
      o["o"] = OrderedJson::array({"a", "b"});
      b.records.push_back(Rec{o["id"], o["a"], json_dump(o), std::string(96, 'S'), now - i, now + 3'600'000, ""});
      posts.push_back(o["id"]);
    }
    std::size_t bytes = 0;
    for (std::uint64_t n = 0;; ++n) {
      OrderedJson o = writer.base(peer_id_text(0xa0000000 + n));
      o["a"] = peer_id_text(0xb0000000 + n);
      o["re"] = posts[n % posts.size()];
      o["ch"] = static_cast<int>(n % 2);
      o["ts"] = now - 1;
      o["exp"] = now + 3'600'000;
      Rec r{o["id"], o["a"], json_dump(o), std::string(96, 'S'), now - 1, now + 3'600'000, o["re"]};
      bytes += r.post.size() + r.sig.size();
      if (bytes > kMaxAnswerBytes || n >= 100 * kMaxAnswersPerPost) break;
      b.records.push_back(std::move(r));
    }
    std::printf("board: %zu records\n", b.records.size());
  }

  // 400 answers by fresh authors, signed ahead of the clock.
  std::vector<OrderedJson> messages;
  for (int i = 0; i < 400; ++i) {
    BoardSigner author;
    OrderedJson a = author.answer(peer_id_text(0xe0000 + i), posts[i % posts.size()], 1, now, now + 3'600'000);
    messages.push_back(OrderedJson{{"k", "bp"}, {"id", new_message_id()}, {"b", author.wire(a)}});
  }
  const std::string sender = peer_id_text(0x1234);
  {
    AppMesh empty(1, options);
    empty.name(0, "empty");
    Messenger& e = empty[0];
    (void)lock_board(e);  // loaded before the clock starts, as the full one is
    std::vector<OrderedJson> copies = messages;
    const std::uint64_t checks_before = signature_checks();
    auto t = WallTimer::now();
    for (OrderedJson& msg : copies) empty.run(e.features.board->receive(e, sender, std::move(msg)));
    const double took = ms_since(t);
    const std::size_t kept = lock_board(e)->board->records.size();
    std::printf("400 received bp into an empty board: %.1f ms in all, %zu kept, %zu refused, %llu signatures checked\n",
                took, kept, messages.size() - kept,
                static_cast<unsigned long long>(signature_checks() - checks_before));
  }
  const std::size_t before = lock_board(m)->board->records.size();
  const std::uint64_t checks_before = signature_checks();
  auto t = WallTimer::now();
  for (OrderedJson& msg : messages) mesh.run(m.features.board->receive(m, sender, std::move(msg)));
  const double took = ms_since(t);
  const std::size_t after = lock_board(m)->board->records.size();
  const std::uint64_t checked = signature_checks() - checks_before;
  const std::size_t kept = after > before ? after - before : 0;
  std::printf("400 received bp into the full board: %.1f ms in all (aim < 100 ms), records %zu -> %zu, %zu kept, "
              "%zu refused, %llu signatures checked%s\n",
              took, before, after, kept, messages.size() - kept, static_cast<unsigned long long>(checked),
              checked == 0 && kept == 0 ? " (each refused at the cap before its signature)" : "");
  std::vector<double> snaps;
  std::size_t shown = 0;
  for (int i = 0; i < 20; ++i) {
    t = WallTimer::now();
    OrderedJson section = m.features.board->snapshot(m);
    snaps.push_back(ms_since(t));
    shown = section["posts"].size();
  }
  std::printf("boardnet section (%zu posts): median %.2f ms (aim < 5 ms)\n", shown, median(snaps));

  std::vector<double> saves;
  for (int i = 0; i < 5; ++i) {
    auto state = lock_board(m);
    t = WallTimer::now();
    save_board(m, *state);
    saves.push_back(ms_since(t));
  }
  std::printf("save of board.json: median %.1f ms (aim < 100 ms)\n", median(saves));
  return 0;
}

// links: sorvane_chess_exchange
// receive_chess_message on a store holding a game in play (with a command of
// its own pending), an invitation from another peer and a tombstone. The
// input is a run of messages, one a line: the first byte picks the sender
// (the opponent, another contact, a stranger or the own id) and whether the
// save fails, the rest is the body. After every call the store keeps its
// limits, its error tells whether the last save failed, every text saved reads
// back to exactly the store's records, and every message sent is a command
// body the opponent reads.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/core/games/chess_exchange.h"
#include "sorvane/core/json_read.h"

#include "script_lines.h"

namespace {

using namespace sorvane;

const std::string kOwn = "0123456789abcdef";
const std::string kPeer = "fedcba9876543210";
const std::string kOther = "1111111111111111";
const std::string kStranger = "2222222222222222";

ChessStore start_store() {
  ChessStore store{kOwn, {}, std::nullopt};
  ChessGame play;
  play.id = "00112233445566778899aabbccddeeff";
  play.white = kOwn;
  play.black = kPeer;
  play.phase = ChessPhase::play;
  play.moves = {"e2e4"};
  play.received = 1;
  play.sent = 2;
  play.pending = {chess_command_new(2, ChessAction::move, 0, "e2e4")};
  play.created = 10;
  ChessGame invited;
  invited.id = "ffeeddccbbaa99887766554433221100";
  invited.white = kOther;
  invited.black = kOwn;
  invited.phase = ChessPhase::offer;
  invited.received = 1;
  invited.created = 11;
  ChessGame tomb;
  tomb.id = "0123456789abcdef0123456789abcdef";
  tomb.white = kPeer;
  tomb.black = kOwn;
  tomb.phase = ChessPhase::archived;
  tomb.received = 3;
  tomb.sent = 2;
  tomb.created = 9;
  store.games = {play, invited, tomb};
  return store;
}

void check_saved(const std::string& text, const ChessStore& store) {
  auto list = parse_json_value(text);
  if (!list || !list->is_array() || list->size() != store.games.size()) std::abort();
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto g = read_chess_game((*list)[i], kOwn);
    if (!g || *g != store.games[i]) std::abort();
  }
}

void check_output(const GameOutputList& out) {
  for (const GameOutput& item : out) {
    const auto* m = std::get_if<GameMessage>(&item);
    if (m == nullptr) continue;
    if (m->body.size() > kChessBodyLimit || !m->group.empty() || m->kind != GameKind::chess) std::abort();
    auto o = parse_json_object(m->body);
    if (!o || !parse_chess_command(*o)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ChessStore store = start_store();
  bool fail = false;
  std::string saved;
  bool wrote = false;
  ChessHost host;
  host.peer_check = [](std::string_view p) { return p == kPeer || p == kOther || p == kOwn; };
  host.display_name = [](std::string_view p) { return std::string(p.substr(0, 4)); };
  host.save = [&](std::string_view text) {
    if (fail) return false;
    saved = std::string(text);
    wrote = true;
    return true;
  };
  host.now = [] { return std::int64_t{1'700'000'000'000}; };
  host.random = [](std::span<std::uint8_t> out) { std::fill(out.begin(), out.end(), 7); };

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  sorvane::fuzzing::for_each_script_line(input, [&](std::uint8_t pick, std::string_view body) {
    const std::string& sender = (pick & 3) == 0 ? kPeer : (pick & 3) == 1 ? kOther : (pick & 3) == 2 ? kStranger : kOwn;
    fail = (pick & 4) != 0;
    wrote = false;
    const std::vector<ChessGame> before = store.games;
    GameOutputList out = receive_chess_message(store, sender, body, host);
    check_output(out);
    if (wrote) {
      check_saved(saved, store);
      if (store.error) std::abort();
    } else if (store.games != before) {
      std::abort();
    }
    if (store.games.size() > 2 * kChessMaxOpenGames) std::abort();
    for (const ChessGame& g : store.games) {
      if (g.pending.size() > kChessMaxPending || g.sent > kChessMaxSequence || g.received > kChessMaxSequence) {
        std::abort();
      }
    }
  });
  return 0;
}

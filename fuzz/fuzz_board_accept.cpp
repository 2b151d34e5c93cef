// links: sorvane_board
// accept_wire_record on arbitrary bp bodies against a small held board. The
// first byte chooses the form of the rest: odd, a post text that the fixed
// author signs here and that is wrapped as {"p","g"}; even, the body itself.
// A kept record is in the board and goes to every linked peer but the sender
// and its author, in order; a refusal before the insert leaves the board as it
// was; the board never breaks its limits.
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "board_keys.h"
#include "sorvane/core/board.h"
#include "sorvane/core/identity.h"

namespace {

using namespace sorvane;

Board starting_board() {
  const auto& author = fuzzing::board_author();
  Board board;
  auto add = [&](std::string text, std::int64_t ts, std::int64_t exp, std::string re) {
    std::string id = OrderedJson::parse(text)["id"].get<std::string>();
    board.records.push_back(Rec{id, author.id, text, author.sign(text), ts, exp, std::move(re)});
  };
  std::string base = R"({"id":"%","a":")" + author.id + R"(","x":")" + base64_encode(author.x) + R"(","s":")" +
                     base64_encode(author.key.spki()) + "\",";
  auto with_id = [&](std::string_view id) {
    std::string b = base;
    return b.replace(b.find('%'), 1, id);
  };
  const std::int64_t now = fuzzing::kBoardNow;
  add(with_id("00000000000000a1") + R"("ts":1699999990000,"exp":1700003590000,"k":"vote","o":["a","b"]})",
      now - 10'000, now + 3'590'000, "");
  add(with_id("00000000000000b2") + R"("re":"00000000000000a1","ch":1,"ts":1699999995000,"exp":1700003590000})",
      now - 5'000, now + 3'590'000, "00000000000000a1");
  add(with_id("00000000000000c3") + R"("ts":1699990000000,"exp":1699999999999})", now - 10'000'000, now - 1, "");
  board.deleted = {"00000000000000d4"};
  return board;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const Board start = starting_board();
  static const std::vector<std::uint64_t> linked = {7, *parse_peer_id(fuzzing::board_author().id), 9, 7, 11};
  static const std::vector<std::string> blocked = {"00000000000000ee"};
  const std::uint64_t sender = 9;

  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string body = data[0] & 1 ? wire_record_text(input, fuzzing::board_author().sign(input)) : std::string(input);
  Board board = start;
  auto result = accept_wire_record(board, sender, body, fuzzing::kBoardNow, linked, blocked);

  std::size_t posts = std::count_if(board.records.begin(), board.records.end(), [](const Rec& r) { return r.re.empty(); });
  if (posts > kMaxBoardPosts || board.deleted != start.deleted) std::abort();
  if (auto* refusal = std::get_if<BoardRefusal>(&result)) {
    if (*refusal != BoardRefusal::NotKept && board != start) std::abort();
    return 0;
  }
  const Rec& kept = board.records.back();
  if (kept.exp <= fuzzing::kBoardNow || board.deleted.contains(kept.id) || kept.author == blocked[0]) std::abort();
  std::vector<BoardItem> expected;
  for (std::uint64_t peer : linked) {
    if (peer != sender && peer_id_text(peer) != kept.author) {
      expected.push_back(BpItem{wire_record_text(kept.post, kept.sig), peer});
    }
  }
  if (std::get<std::vector<BoardItem>>(result) != expected) std::abort();
  return 0;
}

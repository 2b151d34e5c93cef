// links: sorvane_board
// The readers of received board messages: the id lists of bd and bq, and the
// deletion a bx carries, applied to a small held board. The first byte
// chooses: odd, the rest is a record id that the fixed author's deletion
// signature is made for and put in {"k":"bx","r":id,"b":sig}, so inputs get
// past the signature; even, the rest is the message itself. Lists never pass
// 400 entries; a deletion either changes nothing or removes exactly the
// record it names with its answers, records the id and forwards to every
// linked peer but the sender.
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "board_keys.h"
#include "sorvane/core/board_gossip.h"
#include "sorvane/core/identity.h"

namespace {

using namespace sorvane;

Board starting_board() {
  const auto& author = fuzzing::board_author();
  Board board;
  std::string base = R"({"id":"%","a":")" + author.id + R"(","x":")" + base64_encode(author.x) + R"(","s":")" +
                     base64_encode(author.key.spki()) + "\",";
  auto add = [&](std::string_view id, std::string re) {
    std::string text = base;
    text.replace(text.find('%'), 1, id);
    text += re.empty() ? R"("ts":1,"exp":2})" : R"("re":")" + re + R"(","ch":1,"ts":1,"exp":2})";
    board.records.push_back(Rec{std::string(id), author.id, text, author.sign(text), 1, 2, re});
  };
  add("00000000000000a1", "");
  add("00000000000000b2", "00000000000000a1");
  add("00000000000000c3", "");
  return board;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const Board start = starting_board();
  static const std::vector<std::uint64_t> linked = {7, 9, 11};
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  OrderedJson message;
  if (data[0] & 1) {
    message = OrderedJson{{"k", "bx"}, {"r", std::string(rest)}, {"b", fuzzing::board_author().sign(deletion_text(rest))}};
  } else {
    auto parsed = parse_json_value(rest);
    if (!parsed) return 0;
    message = std::move(*parsed);
  }

  auto ids = read_ids(message);
  if (ids.size() > kMaxOfferedIds) std::abort();
  if (ids_json(ids).size() != ids.size()) std::abort();
  if (board_query_answers(start, ids).size() > ids.size()) std::abort();
  (void)missing_ids(start.records, ids);

  Board board = start;
  BoardDeletion d = read_deletion(message);
  auto forwards = apply_deletion(board, 9, d, linked);
  if (!forwards) {
    if (!(board == start)) std::abort();
    return 0;
  }
  if (!board.deleted.contains(d.id) || forwards->size() != 2) std::abort();
  for (const Rec& r : board.records)
    if (r.id == d.id || r.re == d.id) std::abort();
  return 0;
}

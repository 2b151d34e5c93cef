// links: sorvane_board
// verify_record on arbitrary text. The first byte chooses the form of the rest:
// odd, a post text that the fixed author signs here (so that mutations reach
// the checks after the signature); even, a post text, a line feed and a
// signature text. An accepted record keeps every limit it was checked against.
#include <cstdlib>
#include <string_view>

#include "board_keys.h"
#include "sorvane/core/board.h"
#include "sorvane/core/identity.h"

namespace {

using namespace sorvane;

bool within(std::string_view text, std::size_t units) { return utf16_len(text) <= units; }

void check_common(std::string_view post, const std::string& id, const std::string& a, const Bytes& x, const Bytes& s,
                  std::int64_t ts, std::int64_t exp) {
  bool ok = utf16_len(post) <= kMaxPostUnits && is_board_id(id) && a == peer_id_text(peer_id_of(ByteView(x), s)) &&
            exp > fuzzing::kBoardNow && ts <= fuzzing::kBoardNow + kMaxClockAhead &&
            exp - ts <= kMaxRecordLife;
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string post, sig;
  if (data[0] & 1) {
    post = std::string(input);
    sig = fuzzing::board_author().sign(post);
  } else {
    std::size_t cut = input.find('\n');
    post = std::string(input.substr(0, cut));
    sig = cut == std::string_view::npos ? "" : std::string(input.substr(cut + 1));
  }
  auto result = verify_record(post, sig, fuzzing::kBoardNow);
  if (verify_record(post, sig, fuzzing::kBoardNow) != result) std::abort();  // pure
  auto* record = std::get_if<VerifiedRecord>(&result);
  if (record == nullptr) {
    if (std::get<BoardRefusal>(result) > BoardRefusal::ImageTooLarge ||
        std::get<BoardRefusal>(result) == BoardRefusal::Deleted) {
      std::abort();
    }
    return 0;
  }
  if (auto* answer = std::get_if<VerifiedAnswer>(record)) {
    check_common(post, answer->id, answer->a, answer->x, answer->s, answer->ts, answer->exp);
    if (!is_board_id(answer->re) || answer->ch < -1 || answer->ch > 3) std::abort();
  } else {
    const auto& p = std::get<VerifiedPost>(*record);
    check_common(post, p.id, p.a, p.x, p.s, p.ts, p.exp);
    const PostFields& f = p.fields;
    bool ok = within(f.n, 32) && within(f.e, 8) && within(f.ti, 60) && within(f.t, kMaxBoardTextUnits) &&
              within(f.pr, 20) && within(f.wh, 40) && within(f.wr, 60) && f.o.size() <= 4 &&
              (!f.im || f.im->size() <= 6006);
    for (const auto& o : f.o) ok = ok && within(o, 40);
    if (!ok) std::abort();
  }
  return 0;
}

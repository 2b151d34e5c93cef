// links: sorvane_table_games
// The direct reading of a game body against the general parser on arbitrary
// text: whenever the direct reading takes the text, the general parser takes
// it too and gives the same tree, with the same kind of every number; and the
// body reader always answers as the general parser does.
#include <cstdlib>
#include <string_view>

#include "sorvane/core/games/game_json_read.h"

namespace {

using sorvane::OrderedJson;

bool same_tree(const OrderedJson& a, const OrderedJson& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
      if (x.key() != y.key() || !same_tree(x.value(), y.value())) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
      if (!same_tree(a[k], b[k])) return false;
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto general = parse_json_object(text);
  if (const auto plain = read_plain_game_body(text)) {
    if (!general || !same_tree(*plain, *general)) std::abort();
  }
  const auto body = read_game_body(text);
  if (body.has_value() != general.has_value() || (body && !same_tree(*body, *general))) std::abort();
  return 0;
}

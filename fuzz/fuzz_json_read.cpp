// links: sorvane_crypto
// parse_json_value against the general strict reader on arbitrary bytes: the
// quick reading of common shapes must give exactly the general reader's
// answer, the same value with the same kinds of numbers and members in the
// same order, or none when the general reader gives none.
#include <cstdlib>
#include <limits>
#include <string_view>

#include "sorvane/core/json_read.h"
#include "sorvane/core/json_strict.h"

namespace {

bool same_json(const sorvane::OrderedJson& a, const sorvane::OrderedJson& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto x = a.items().begin(), y = b.items().begin(); x != a.items().end(); ++x, ++y)
      if (x.key() != y.key() || !same_json(x.value(), y.value())) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_json(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto quick = parse_json_value(text);
  auto general = read_strict_json(text, std::numeric_limits<std::size_t>::max());
  if (quick.has_value() != general.has_value()) std::abort();
  if (quick && !same_json(*quick, general->value)) std::abort();
  return 0;
}

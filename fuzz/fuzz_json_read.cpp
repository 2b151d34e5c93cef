// links: sorvane_crypto sorvane_testing
// parse_json_value against the general strict reader on arbitrary bytes: the
// quick reading of common shapes must give exactly the general reader's
// answer, the same value with the same kinds of numbers and members in the
// same order, or none when the general reader gives none.
#include <cstdlib>
#include <limits>
#include <string_view>

#include "sorvane/core/json_read.h"
#include "sorvane/core/json_strict.h"
#include "sorvane/testing/same_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto quick = parse_json_value(text);
  auto general = read_strict_json(text, std::numeric_limits<std::size_t>::max());
  if (quick.has_value() != general.has_value()) std::abort();
  if (quick && !same_json_exactly(*quick, general->value)) std::abort();
  return 0;
}

// links: sorvane_transfer
// parse_transfers_json on arbitrary text: a state that reads writes a file
// that reads back to the same state, and writing that again changes nothing.
#include <cstdlib>

#include "sorvane/core/transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  auto state = parse_transfers_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!state) return 0;
  const std::string saved = transfers_json(*state);
  auto again = parse_transfers_json(saved);
  if (!again || transfers_json(*again) != saved) std::abort();
  return 0;
}

// links: sorvane_transfer
// The transfer state file as the media folder holds it after anything may
// have happened to it: parse_transfers_json on arbitrary text. Nothing
// crashes, and a state that reads is written as a text that reads back to a
// state written identically.
#include <cstdlib>

#include "sorvane/core/transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  auto state = parse_transfers_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!state) return 0;
  const std::string text = transfers_json(*state);
  auto again = parse_transfers_json(text);
  if (!again || transfers_json(*again) != text) std::abort();
  return 0;
}

// links: sorvane_transfer
// parse_chunk on arbitrary bytes: a parsed chunk must re-encode to the same
// bytes and stay within the limits every caller relies on.
#include <cstdlib>
#include <cstring>

#include "sorvane/core/transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto p = sorvane::parse_chunk({data, size});
  if (!p) return 0;
  if (!sorvane::is_fid(p->fid) || p->index > sorvane::kMaxChunkIndex || p->data.size() > sorvane::kChunkBytes)
    std::abort();
  auto again = sorvane::encode_chunk(p->fid, p->index, p->data);
  if (again.size() != size || std::memcmp(again.data(), data, size) != 0) std::abort();
  return 0;
}

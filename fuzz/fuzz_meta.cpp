// links: sorvane_envelope
// read_meta on arbitrary text: an accepted record keeps every limit, and when
// its own JSON fits the body limit, reading that JSON gives the record back
// (w and h only travel together, when w is above 0).
#include <cstdlib>

#include "sorvane/core/meta.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  auto m = read_meta(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!m) return 0;
  bool ok = m->size >= 0 && m->size <= kMaxFileSize && m->n >= 1 && m->n <= 512 && m->sha.size() == 64 &&
            m->fid.size() >= 8 && m->fid.size() <= 32 && utf16_length(m->name) <= 120 && !m->name.empty() &&
            utf16_length(m->mime) <= 80 && utf16_length(m->thumb) <= 12000 && utf16_length(m->wave) <= 120 &&
            m->dur >= 0 && m->dur <= kMaxVoiceMillis;
  if (!ok) std::abort();
  std::string again = write_meta(*m);
  if (utf16_length(again) > kMaxMetaText) return 0;
  Meta expected = *m;
  if (expected.w <= 0) expected.w = expected.h = 0;
  if (read_meta(again) != expected) std::abort();
  return 0;
}

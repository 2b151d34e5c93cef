// links: sorvane_official
// verify_crl on arbitrary text under the TEST ONLY root: an accepted list has
// a version above 0, the label "root" or a signer's key id, and entries that
// carry that label unless the root signed it.
#include <cstdlib>

#include "official_test_root.h"
#include "sorvane/core/json_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  using namespace sorvane::fuzzing;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = verify_crl(text, kTestOnlyNow, test_only_roots());
  if (!list) return 0;
  bool root = list->label == kRootLabel;
  bool ok = list->ver >= 1 && list->ver <= 2147483647u && list->text == trim_unicode(text) &&
            (root || list->label.size() == 16);
  std::string prefix = list->label + ":";
  for (const auto& entry : list->revoked) ok = ok && !is_all_white_space(entry) && (root || entry.starts_with(prefix));
  if (!ok) std::abort();
  return 0;
}

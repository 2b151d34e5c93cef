// links: sorvane_app_badge_rules
// The import decision on arbitrary text under the TEST ONLY root: every
// answer is one of the fixed sentences or a verified badge's, a badge names
// the own account and is the trimmed text, and a list is one that verifies.
#include <cstdlib>
#include <string>

#include "official_test_root.h"
#include "sorvane/app/badges/badge_rules.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  using namespace sorvane::fuzzing;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const Key32 account = test_only_account();
  static const RevokedSet revoked = {"revoked-1"};
  const ImportDecision d = decide_import(text, account, revoked, kTestOnlyNow, test_only_roots());
  switch (d.kind) {
    case ImportDecision::Kind::Refused:
      check(!d.msg.empty() && !d.badge && d.text.empty());
      break;
    case ImportDecision::Kind::List:
      check(d.text == trim_unicode(text) && verify_crl(d.text, kTestOnlyNow, test_only_roots()).has_value());
      break;
    case ImportDecision::Kind::Badge:
      check(d.badge && d.badge->account == account && d.badge->bundle == d.text && d.text == trim_unicode(text) &&
            d.msg == installed_text(*d.badge));
      break;
  }
  return 0;
}

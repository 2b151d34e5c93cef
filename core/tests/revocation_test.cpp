/*
 * Checks which revocation entries match a credential. The subject id, the credential id, the
 * issuer:subject pair or any entry of its id list is a hit; the issuer alone or a truncated id is
 * not.
 */
#include <gtest/gtest.h>

#include "sorvane/core/revocation.h"

namespace sorvane {
namespace {

TEST(Revocation, ContainsText) {
  CredentialIds cred{"iss1", "s42", "c7", {"c7", "root:c7", "c1", "root:c1"}};
  struct Case { std::set<std::string> revoked; bool hit; };
  for (const auto& c : {Case{{}, false}, Case{{"s42"}, true}, Case{{"c7"}, true}, Case{{"iss1:s42"}, true},
                        Case{{"root:c1"}, true}, Case{{"iss1"}, false}, Case{{"s4", "iss1:s4", "root"}, false}}) {
    EXPECT_EQ(contains_text(cred, c.revoked), c.hit) << (c.revoked.empty() ? "" : *c.revoked.begin());
  }
}

}  // namespace
}  // namespace sorvane

// The front end as the program embeds it, under the program's own window
// policy. (That the embedded table holds every file of ui/ and every script's
// hash is the platform's asset suite.)
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "sorvane/app/config.h"
#include "sorvane/platform/assets.h"
#include "sorvane/test_paths.hpp"

namespace sorvane {
namespace {

TEST(EmbeddedUi, EntryPageCarriesTheWindowPolicyWithEveryScriptHash) {
  const auto& ui = embedded_ui();
  std::string sources = "script-src 'self'";
  for (const auto& h : ui.script_hashes) sources += " " + std::string(h);
  std::string want(kContentSecurityPolicy);
  want.replace(want.find("script-src 'self'"), 17, sources);

  auto page = serve_asset(ui, "/index.html", kContentSecurityPolicy);
  ASSERT_TRUE(page.answer && page.answer->policy);
  EXPECT_EQ(*page.answer->policy, want);
  std::ifstream index(std::filesystem::path(sorvane::test_paths::source_dir()) / "ui/index.html", std::ios::binary);
  std::ostringstream body;
  body << index.rdbuf();
  EXPECT_EQ(page.answer->body, body.str());
}

}  // namespace
}  // namespace sorvane

/*
 * Tests the embedded asset tables and serve_asset. Each table entry must Brotli-decompress to the
 * exact bytes of its source file, matching one to one against a checked-in folder. Script hashes
 * must be sorted CSP hash sources, and HTML pages must also list the hashes of their inline
 * scripts. Serving picks files through extension, folder and entry-page fallbacks, and only HTML
 * answers carry a policy. Content types, inline-script extraction and stream damage are checked on
 * literal inputs.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sorvane/platform/assets.h"
#include "sorvane/test_paths.hpp"

namespace sorvane {
// Declared here because no included header declares the fixture table. The test links its
// definition.
const AssetTable& shell_fixture_ui();
}

namespace fs = std::filesystem;
using namespace sorvane;

namespace {

// This is the base policy passed to serve_asset. Its script-src directive is the one that gains
// hashes on HTML pages.
constexpr const char* kPolicy =
    "default-src 'self'; img-src 'self' data:; script-src 'self'; connect-src ipc: ipc://localhost";

// Reads in binary mode so comparisons are byte for byte.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The files a table must hold: everything under the folder except tooling.
std::vector<std::pair<std::string, fs::path>> files_of(const fs::path& root) {
  std::vector<std::pair<std::string, fs::path>> out;
  // Keys are the path relative to root with forward slashes and a leading slash, so
  // root/assets/mod.js becomes /assets/mod.js.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = fs::relative(it->path(), root).generic_string();
    bool tooling = rel.starts_with("tests/") || rel.starts_with("tools/") || rel.find("node_modules") != std::string::npos ||
                   rel.starts_with(".") || rel.find("/.") != std::string::npos;
    // Anything under tests/ or tools/, in node_modules, or with a dot-led component is skipped, as
    // is anything that is not a regular file.
    if (tooling || !it->is_regular_file()) continue;
    out.emplace_back("/" + rel, it->path());
  }
  return out;
}

// Requires an exact one-to-one match: the entry count equals the file count, and each file's key
// is found and decompresses to identical bytes. An extra or stale entry fails the count.
void expect_round_trip(const AssetTable& table, const fs::path& root) {
  auto files = files_of(root);
  // An empty folder would otherwise let the check pass with nothing compared.
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(table.entries.size(), files.size());
  for (const auto& [key, path] : files) {
    const AssetEntry* e = table.find(key);
    ASSERT_NE(e, nullptr) << key;
    auto plain = brotli_decompress(table.compressed(*e));
    ASSERT_TRUE(plain.has_value()) << key;
    EXPECT_TRUE(*plain == slurp(path)) << key << " differs from its file";
  }
}

const fs::path kFixture = fs::path(sorvane::test_paths::source_dir()) / "platform/tests/shell_fixture";

}  // namespace

TEST(EmbeddedUi, EveryFileRoundTripsByteForByte) {
  expect_round_trip(embedded_ui(), fs::path(sorvane::test_paths::source_dir()) / "ui");
}

// Every .js file under ui must have its hash in script_hashes. The list must be sorted and contain
// nothing else.
TEST(EmbeddedUi, HashListCoversEveryScriptSorted) {
  const auto& t = embedded_ui();
  std::vector<std::string> want;
  for (const auto& [key, path] : files_of(fs::path(sorvane::test_paths::source_dir()) / "ui"))
    if (key.ends_with(".js")) want.push_back(csp_hash_source(slurp(path)));
  std::sort(want.begin(), want.end());
  std::vector<std::string> got(t.script_hashes.begin(), t.script_hashes.end());
  EXPECT_EQ(got, want);
  ASSERT_NE(t.find("/index.html"), nullptr);
}

TEST(AssetTable, FixtureRoundTripsIncludingEmptyAndBinaryFiles) { expect_round_trip(shell_fixture_ui(), kFixture); }

TEST(AssetTable, HashSourceMatchesKnownDigest) {
  // The worked example of the content-security-policy recommendation.
  EXPECT_EQ(csp_hash_source("alert('Hello, world.');"), "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='");
  // The length is fixed for any input. 'sha256- is 8 characters, 32 digest bytes take 44 base64
  // characters, and the closing quote adds 1, giving 53.
  EXPECT_EQ(csp_hash_source("").size(), 53u);
}

TEST(AssetTable, ScriptHashesAreSortedAndPerPageListHasInlineScripts) {
  const auto& t = shell_fixture_ui();
  std::vector<std::string> want = {csp_hash_source(slurp(kFixture / "app.js")),
                                   csp_hash_source(slurp(kFixture / "assets/mod.js"))};
  std::sort(want.begin(), want.end());
  ASSERT_EQ(t.script_hashes.size(), 2u);
  EXPECT_EQ(t.script_hashes[0], want[0]);
  EXPECT_EQ(t.script_hashes[1], want[1]);

  // The sub page's inline script contains "</scrip", which must not end the script early.
  ASSERT_EQ(t.page_hashes.size(), 3u);  // every HTML page has an entry
  for (const auto& ph : t.page_hashes) {
    if (ph.page == "/index.html") {
      ASSERT_EQ(ph.hashes.size(), 1u);
      EXPECT_EQ(ph.hashes[0], csp_hash_source("window.inlineRan = true;"));
    } else if (ph.page == "/sub/index.html") {
      ASSERT_EQ(ph.hashes.size(), 1u);
      EXPECT_EQ(ph.hashes[0], csp_hash_source("let a = \"</scrip\";"));
    } else {
      EXPECT_EQ(ph.page, "/page.html");
      EXPECT_TRUE(ph.hashes.empty());
    }
  }
}

// Traced cases: /page has no file and is served page.html, /sub and /sub/ get that folder's
// index.html, and an empty path or a bare slash gets /index.html. A missing leading slash is
// added. Any other miss, including a case difference, gets the entry page.
TEST(AssetTable, ServingFallsBackAsTheRequestPathSuggests) {
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"/app.css", "/app.css"},
      {"/page", "/page.html"},
      {"/sub", "/sub/index.html"},
      {"/sub/", "/sub/index.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"app.js", "/app.js"},
      {"/assets/emoji/99.webp", "/index.html"},  // a mistyped picture gets the entry page
      {"/APP.CSS", "/index.html"},               // keys are case-sensitive
  };
  for (const auto& c : cases) {
    auto r = serve_asset(shell_fixture_ui(), c.path, kPolicy);
    ASSERT_TRUE(r.answer) << c.path << ": " << r.error;
    EXPECT_EQ(r.answer->key, c.key) << c.path;
    // substr(1) drops the key's leading slash so the key can be joined under the fixture folder.
    EXPECT_EQ(r.answer->body, slurp(kFixture / std::string(c.key).substr(1))) << c.path;
  }
}

TEST(AssetTable, EntryPageCarriesPolicyWithHashesScriptsCarryNone) {
  const auto& t = shell_fixture_ui();
  auto page = serve_asset(t, "/index.html", kPolicy);
  ASSERT_TRUE(page.answer);
  EXPECT_EQ(page.answer->content_type, "text/html; charset=utf-8");
  ASSERT_TRUE(page.answer->policy);
  // On the entry page, script-src gains both sorted file hashes and then the page's own inline
  // hash, in that order. The other directives are kept as given.
  std::string want_script = "script-src 'self' " + std::string(t.script_hashes[0]) + " " +
                            std::string(t.script_hashes[1]) + " " + csp_hash_source("window.inlineRan = true;");
  EXPECT_EQ(*page.answer->policy, "default-src 'self'; img-src 'self' data:; " + want_script +
                                      "; connect-src ipc: ipc://localhost");

  auto plain = serve_asset(t, "/page.html", kPolicy);
  ASSERT_TRUE(plain.answer && plain.answer->policy);
  // A page without inline scripts gets only the file hashes, so the directive ends right after
  // them.
  EXPECT_NE(plain.answer->policy->find("script-src 'self' " + std::string(t.script_hashes[0]) + " " +
                                       std::string(t.script_hashes[1]) + ";"),
            std::string::npos);

  auto script = serve_asset(t, "/app.js", kPolicy);
  ASSERT_TRUE(script.answer);
  // Non-HTML answers carry no policy at all.
  EXPECT_FALSE(script.answer->policy.has_value());
  EXPECT_EQ(script.answer->content_type, "text/javascript; charset=utf-8");
}

// With no entry page to fall back on, the error names the requested path.
TEST(AssetTable, MissingPathWithoutEntryPageFails) {
  AssetTable empty{};
  auto r = serve_asset(empty, "/x.webp", kPolicy);
  EXPECT_FALSE(r.answer);
  EXPECT_EQ(r.error, "asset not found: /x.webp");
}

TEST(AssetTable, DamagedStreamsDoNotDecompress) {
  const auto& t = shell_fixture_ui();
  const AssetEntry* e = t.find("/app.js");
  ASSERT_NE(e, nullptr);
  auto good = t.compressed(*e);
  // Both a stream cut by one byte and one with a trailing byte must fail, so the decoder rejects
  // truncated input and input with trailing data.
  std::vector<std::uint8_t> cut(good.begin(), good.end() - 1);
  EXPECT_FALSE(brotli_decompress(cut));
  std::vector<std::uint8_t> extra(good.begin(), good.end());
  extra.push_back(0);
  EXPECT_FALSE(brotli_decompress(extra));
  EXPECT_TRUE(brotli_decompress(good));
}

TEST(AssetTable, ContentTypes) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/a.webp", "image/webp"},         {"/fonts/intertight.woff2", "font/woff2"},
      {"/assets/logo.svg", "image/svg+xml"}, {"/x.CSS", "text/css; charset=utf-8"},
      {"/noext", "application/octet-stream"}, {"/dir.d/noext", "application/octet-stream"},
  };
  // The extension matches whatever its case and is taken only from the last path component, so a
  // dot in a folder name gives no type.
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(InlineScripts, FindsOnlyInlineScriptBodies) {
  struct Case {
    const char* html;
    std::vector<std::string> want;
  } cases[] = {
      {"<script>a()</script>", {"a()"}},
      {"<script src=\"x.js\"></script><script>b</script>", {"b"}},
      {"<SCRIPT type=module>c</SCRIPT >", {"c"}},
      {"<script data-src=\"y\" title='a>b'>d</script>", {"d"}},
      {"<script\nsrc=x.js defer></script>", {}},
      {"<scripts>e</scripts><noscript>f</noscript>", {}},
      {"<script>unterminated", {}},
      {"<script></script>", {""}},
  };
  // Only script elements without a src attribute count, and tag names match whatever their case.
  // Quoted attribute values may contain '>', and data-src is not src. An unterminated script
  // yields nothing, while an empty one yields an empty body.
  for (const auto& c : cases) EXPECT_EQ(inline_scripts(c.html), c.want) << c.html;
}

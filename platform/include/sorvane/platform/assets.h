#pragma once
// The front end compiled into the program: one Brotli stream per file of ui/,
// the sorted script hash list and the per-page inline-script hashes. The
// tables are generated at build time (see platform/cmake/30-shell.cmake);
// nothing of the front end is read from disk at run time.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane {

struct AssetEntry {
  std::string_view key;  // "/index.html", "/assets/emoji/6.webp"
  std::uint32_t offset;  // of the Brotli stream in the table's blob
  std::uint32_t size;
};

struct PageHashes {
  std::string_view page;  // key of an HTML file
  std::span<const std::string_view> hashes;  // of its inline scripts
};

struct AssetTable {
  std::span<const AssetEntry> entries;  // sorted by key
  const std::uint8_t* blob = nullptr;
  std::span<const std::string_view> script_hashes;  // "'sha256-...'", ascending
  std::span<const PageHashes> page_hashes;          // sorted by page

  const AssetEntry* find(std::string_view key) const;
  std::span<const std::uint8_t> compressed(const AssetEntry& e) const { return {blob + e.offset, e.size}; }
};

// The table generated from the ui/ folder.
const AssetTable& embedded_ui();

// The whole decompressed content of one Brotli stream; none when it is damaged.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream);

// Content type by file extension ("text/html; charset=utf-8", "image/webp", ...).
std::string_view content_type_for(std::string_view path);

// The policy with every hash added to "script-src" right after its first source.
std::string policy_with_script_hashes(std::string_view policy, std::span<const std::string_view> hashes,
                                      std::span<const std::string_view> page_hashes);

struct AssetAnswer {
  std::string key;  // the record served (after the fall-backs)
  std::string content_type;
  std::string body;
  std::optional<std::string> policy;  // Content-Security-Policy, HTML answers only
};

// Serves one request path of the application origin: the path, then path +
// ".html", then path + "/index.html", then the entry page. Failure text:
// "asset not found: " + path.
struct AssetResult {
  std::optional<AssetAnswer> answer;
  std::string error;
};
AssetResult serve_asset(const AssetTable& table, std::string_view path, std::string_view policy);

// "'sha256-" + padded base64 of the SHA-256 of the bytes + "'".
std::string csp_hash_source(std::string_view bytes);

// The text of every inline <script> element (no src attribute) of an HTML page.
std::vector<std::string> inline_scripts(std::string_view html);

}  // namespace sorvane

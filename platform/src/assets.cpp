/*
 * Serves the embedded front end. A path is resolved against a table of Brotli-compressed files
 * sorted by key, and the record found is decompressed and typed by its extension. An HTML page
 * also gets a policy whose script-src lists the table's script hashes and that page's
 * inline-script hashes. The build step that packs the table uses the same hashing and
 * inline-script extraction, so the hashes it records match what is served here. A missing key and
 * a bad stream both answer the same "asset not found" text.
 */
#include "sorvane/platform/assets.h"

#include <algorithm>
#include <cctype>

#include <brotli/decode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace sorvane {

// Binary search, so the entries must be sorted by key in string_view order; null unless the key
// matches exactly.
const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries.end() || it->key != key) return nullptr;
  return &*it;
}

// Decodes one whole stream through a 16 KiB buffer, looping while the decoder asks for more output
// room. Gives none when no decoder can be made, when the stream is cut short or corrupt, or when
// bytes follow its end.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  size_t avail_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::uint8_t buf[16384];
  BrotliDecoderResult r;
  do {
    size_t avail_out = sizeof buf;
    std::uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Bytes written this round; a full buffer gives 16384 - 0.
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  // Trailing bytes after the stream's end mean the record is not one clean stream.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

namespace {

std::string lower(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

struct Mime {
  std::string_view ext;
  std::string_view type;
};
// Text types carry their charset: the scripts and sheets hold emoji and are
// served without a byte-order mark.
constexpr Mime kMimes[] = {
    {"css", "text/css; charset=utf-8"},       {"gif", "image/gif"},
    {"htm", "text/html; charset=utf-8"},      {"html", "text/html; charset=utf-8"},
    {"ico", "image/x-icon"},                  {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},                    {"js", "text/javascript; charset=utf-8"},
    {"json", "application/json"},             {"mjs", "text/javascript; charset=utf-8"},
    {"mp3", "audio/mpeg"},                    {"ogg", "audio/ogg"},
    {"otf", "font/otf"},                      {"png", "image/png"},
    {"svg", "image/svg+xml"},                 {"ttf", "font/ttf"},
    {"txt", "text/plain; charset=utf-8"},     {"wasm", "application/wasm"},
    {"webm", "video/webm"},                   {"webp", "image/webp"},
    {"woff", "font/woff"},                    {"woff2", "font/woff2"},
};

bool is_html(std::string_view key) {
  auto t = content_type_for(key);
  return t.starts_with("text/html");
}

}  // namespace

// The extension comes from the last segment only and is matched case-blind: "/x/Style.CSS" is css,
// while "/v1.2/readme" and a name ending in '.' are octet-stream.
std::string_view content_type_for(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  auto ext = lower(name.substr(dot + 1));
  for (const auto& m : kMimes)
    if (m.ext == ext) return m.type;
  return "application/octet-stream";
}

// Only the first script-src directive changes; every other directive and separator is copied as
// is. For example, "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'" becomes "default-src
// 'self'; script-src 'self' <hashes> 'wasm-unsafe-eval'". A bare "script-src" gets the hashes at
// its end, and a policy without script-src comes back unchanged.
std::string policy_with_script_hashes(std::string_view policy, std::span<const std::string_view> hashes,
                                      std::span<const std::string_view> page_hashes) {
  std::string out;
  bool done = false;
  size_t pos = 0;
  while (pos <= policy.size()) {
    auto end = policy.find(';', pos);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = policy.substr(pos, end - pos);
    std::string d(directive);
    auto trimmed = directive;
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
    if (!done && (trimmed.starts_with("script-src ") || trimmed == "script-src")) {
      // After the first source ("'self'"), so the hashes only ever add to it.
      auto name_end = d.find("script-src") + 10;
      auto first_end = d.find(' ', name_end + 1);
      if (first_end == std::string::npos) first_end = d.size();
      std::string extra;
      for (auto h : hashes) extra += " " + std::string(h);
      for (auto h : page_hashes) extra += " " + std::string(h);
      d.insert(first_end, extra);
      done = true;
    }
    out += d;
    // Stops at the last directive, so no trailing ';' is added; an empty policy comes back empty.
    if (end == policy.size()) break;
    out += ';';
    pos = end + 1;
  }
  return out;
}

// The candidates are tried in order, e.g. "/settings/" tries "/settings/", "/settings/.html",
// "/settings/index.html" and then "/index.html". Because the root page is the last candidate, a
// lookup fails only when the table has no "/index.html".
AssetResult serve_asset(const AssetTable& table, std::string_view path, std::string_view policy) {
  std::string p(path);
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  std::string dir = p;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const std::string candidates[] = {p, p + ".html", (dir == "/" ? "" : dir) + "/index.html", "/index.html"};
  const AssetEntry* e = nullptr;
  for (const auto& c : candidates)
    if ((e = table.find(c))) break;
  AssetResult result;
  if (!e) {
    result.error = "asset not found: " + std::string(path);
    return result;
  }
  auto body = brotli_decompress(table.compressed(*e));
  if (!body) {
    result.error = "asset not found: " + std::string(path);
    return result;
  }
  AssetAnswer a;
  a.key = std::string(e->key);
  a.content_type = std::string(content_type_for(e->key));
  a.body = std::move(*body);
  if (is_html(e->key)) {
    std::span<const std::string_view> own;
    // When several entries name this page the last one wins; a page with no entry gets only the
    // shared script hashes.
    for (const auto& ph : table.page_hashes)
      if (ph.page == e->key) own = ph.hashes;
    a.policy = policy_with_script_hashes(policy, table.script_hashes, own);
  }
  result.answer = std::move(a);
  return result;
}

// The SHA-256 digest (32 bytes) encodes to 44 base64 characters; the 45-byte buffer also holds the
// NUL that EVP_EncodeBlock writes.
std::string csp_hash_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

namespace {

// Only the haystack is lowercased, so the needle must already be lowercase.
size_t find_ci(std::string_view hay, std::string_view needle, size_t from) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    bool ok = true;
    for (size_t j = 0; j < needle.size() && ok; ++j)
      ok = std::tolower(static_cast<unsigned char>(hay[i + j])) == needle[j];
    if (ok) return i;
  }
  return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

// Gives the bodies of script elements that have no src attribute, in document order. A body runs
// to the first case-blind "</script", and an unclosed tag or missing close ends the scan.
std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = find_ci(html, "<script", pos)) != std::string_view::npos) {
    size_t i = pos + 7;
    // A tag such as "<scripts" is not a script and is skipped.
    if (i < html.size() && !is_space(html[i]) && html[i] != '>' && html[i] != '/') {
      pos = i;
      continue;
    }
    // Attributes up to the closing '>', quotes respected.
    bool has_src = false;
    while (i < html.size() && html[i] != '>') {
      if (is_space(html[i]) || html[i] == '/') {
        ++i;
        continue;
      }
      size_t name_start = i;
      while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') ++i;
      // Matched case-blind, so "SRC" counts too, and any src, even an empty one, leaves the script
      // out.
      if (lower(html.substr(name_start, i - name_start)) == "src") has_src = true;
      while (i < html.size() && is_space(html[i])) ++i;
      if (i < html.size() && html[i] == '=') {
        ++i;
        while (i < html.size() && is_space(html[i])) ++i;
        if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
          char q = html[i++];
          while (i < html.size() && html[i] != q) ++i;
          if (i < html.size()) ++i;
        } else {
          while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
        }
      }
    }
    if (i >= html.size()) break;
    size_t body = i + 1;
    size_t close = find_ci(html, "</script", body);
    if (close == std::string_view::npos) break;
    if (!has_src) out.emplace_back(html.substr(body, close - body));
    // Moves past the 8 characters of "</script"; the next search scans over the closing '>'.
    pos = close + 8;
  }
  return out;
}

}  // namespace sorvane

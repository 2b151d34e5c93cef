// Build step: packs a front-end folder into an asset table for the program.
//   assets_pack <folder> <out.cpp> <out.bin> <function>
// Every file becomes one Brotli stream in out.bin; out.cpp embeds that blob
// and defines `const AssetTable& <function>()` with the sorted keys, the
// sorted script hash list and the inline-script hashes of every HTML page.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>

#include "sorvane/platform/assets.h"

namespace fs = std::filesystem;
using sorvane::content_type_for;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string compress(const std::string& data, bool text) {
  size_t cap = BrotliEncoderMaxCompressedSize(data.size());
  if (cap == 0) cap = data.size() + 1024;
  std::string out(cap, '\0');
  size_t n = cap;
  // Pictures and fonts do not shrink; a fast level keeps the build quick for them.
  int quality = text ? BROTLI_MAX_QUALITY : 5;
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &n,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(n);
  return out;
}

// Outside the front end itself: tooling that lives beside it (generators,
// test suites and their packages, dot-files).
bool skipped(const fs::path& rel) {
  auto first = rel.begin();
  if (first != rel.end() && (*first == "tests" || *first == "tools")) return true;
  for (const auto& part : rel) {
    auto s = part.string();
    if (s == "node_modules" || (!s.empty() && s[0] == '.')) return true;
  }
  return false;
}

std::string cxx_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void write_if_changed(const fs::path& p, const std::string& content) {
  std::error_code ec;
  if (fs::exists(p, ec)) {
    try {
      if (read_file(p) == content) return;
    } catch (...) {
    }
  }
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 5) {
    std::cerr << "usage: assets_pack <folder> <out.cpp> <out.bin> <function>\n";
    return 2;
  }
  fs::path root = argv[1];
  fs::path out_cpp = argv[2], out_bin = argv[3];
  std::string fn = argv[4];

  std::map<std::string, fs::path> files;  // key -> path, sorted by key
  if (fs::exists(root)) {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      auto rel = fs::relative(it->path(), root);
      if (skipped(rel)) {
        if (it->is_directory()) it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file()) continue;
      files.emplace("/" + rel.generic_string(), it->path());
    }
  }

  std::string blob;
  std::ostringstream entries, hashes, pages, page_lists;
  std::vector<std::string> script_hashes;
  size_t page_no = 0;
  for (const auto& [key, path] : files) {
    std::string data = read_file(path);
    auto type = content_type_for(key);
    bool text = type.starts_with("text/") || type == "image/svg+xml" || type == "application/json";
    std::string packed = compress(data, text);
    if (blob.size() + packed.size() > 0xffffffffu) throw std::runtime_error("front end too large");
    entries << "  {" << cxx_string(key) << ", " << blob.size() << "u, " << packed.size() << "u},\n";
    blob += packed;
    if (type.starts_with("text/javascript")) script_hashes.push_back(sorvane::csp_hash_source(data));
    if (type.starts_with("text/html")) {
      std::vector<std::string> own;
      for (const auto& s : sorvane::inline_scripts(data)) own.push_back(sorvane::csp_hash_source(s));
      std::sort(own.begin(), own.end());
      page_lists << "constexpr std::string_view kPage" << page_no << "[] = {";
      for (const auto& h : own) page_lists << cxx_string(h) << ", ";
      page_lists << "\"\"};\n";
      pages << "  {" << cxx_string(key) << ", std::span<const std::string_view>(kPage" << page_no << ", "
            << own.size() << ")},\n";
      ++page_no;
    }
  }
  std::sort(script_hashes.begin(), script_hashes.end());
  for (const auto& h : script_hashes) hashes << "  " << cxx_string(h) << ",\n";

  std::string sym = "sorvane_assets_blob_" + fn;
  std::string bin_path = fs::absolute(out_bin).string();
  std::string esc_bin;
  for (char c : bin_path) {
    if (c == '"' || c == '\\') esc_bin += '\\';
    esc_bin += c;
  }

  std::ostringstream cpp;
  cpp << "// Generated by assets_pack from " << fs::absolute(root).generic_string() << "; do not edit.\n"
      << "#include <span>\n#include <string_view>\n#include \"sorvane/platform/assets.h\"\n\n"
      << "__asm__(\".section .rodata\\n\"\n"
      << "        \".balign 16\\n\"\n"
      << "        \".type " << sym << ", @object\\n\"\n"
      << "        \"" << sym << ":\\n\"\n"
      << "        \".incbin \\\"" << esc_bin << "\\\"\\n\"\n"
      << "        \".byte 0\\n\"\n"
      << "        \".size " << sym << ", .-" << sym << "\\n\"\n"
      << "        \".previous\\n\");\n"
      << "extern \"C\" const unsigned char " << sym << "[];\n\n"
      << "namespace sorvane {\nnamespace {\n"
      << "// " << files.size() << " files, " << blob.size() << " bytes compressed.\n"
      << "constexpr AssetEntry kEntries[] = {\n" << entries.str() << "  {\"\", 0u, 0u}};\n"
      << "constexpr std::string_view kScriptHashes[] = {\n" << hashes.str() << "  \"\"};\n"
      << page_lists.str() << "const PageHashes kPages[] = {\n" << pages.str() << "  {\"\", {}}};\n"
      << "}  // namespace\n\n"
      << "const AssetTable& " << fn << "() {\n"
      << "  static const AssetTable table{std::span<const AssetEntry>(kEntries, " << files.size() << "), " << sym
      << ",\n      std::span<const std::string_view>(kScriptHashes, " << script_hashes.size() << "),\n"
      << "      std::span<const PageHashes>(kPages, " << page_no << ")};\n"
      << "  return table;\n}\n\n}  // namespace sorvane\n";

  write_if_changed(out_bin, blob);
  write_if_changed(out_cpp, cpp.str());
  return 0;
} catch (const std::exception& e) {
  std::cerr << "assets_pack: " << e.what() << "\n";
  return 1;
}

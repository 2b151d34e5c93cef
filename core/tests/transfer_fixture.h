#pragma once
// A media folder of its own per test, and helpers to make files and their metadata.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "sorvane/core/meta.h"
#include "sorvane/core/transfer.h"

namespace sorvane::testing {

inline std::filesystem::path make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "sorvane-transfer-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

inline Bytes pattern_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

inline Meta meta_for(std::string fid, ByteView bytes) {
  Meta m;
  m.fid = std::move(fid);
  m.name = "photo.jpg";
  m.mime = "image/jpeg";
  m.size = static_cast<std::int64_t>(bytes.size());
  m.sha = sha256_hex(bytes);
  m.n = chunk_count(m.size);
  return m;
}

inline Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& p, ByteView bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class MediaDirTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = make_temp_dir(); }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
  }
  // A fresh media folder inside this test's root.
  TransferStore new_store(const std::string& name) {
    auto dir = root_ / name;
    std::filesystem::create_directories(dir);
    TransferStore s;
    s.dir = dir;
    return s;
  }
  std::filesystem::path root_;
};

template <class T>
std::vector<T> only(const TransferActions& actions) {
  std::vector<T> out;
  for (const auto& a : actions)
    if (auto p = std::get_if<T>(&a)) out.push_back(*p);
  return out;
}

}  // namespace sorvane::testing

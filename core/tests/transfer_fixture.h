#pragma once
// A media folder of its own per test, and helpers to make files and their metadata.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "sorvane/core/meta.h"
#include "sorvane/core/transfer.h"
#include "sorvane/testing/files.h"
#include "sorvane/testing/temp_dir.h"

namespace sorvane::testing {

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

class MediaDirTest : public ::testing::Test {
 protected:
  // A fresh media folder inside this test's root.
  TransferStore new_store(const std::string& name) {
    auto dir = root_ / name;
    std::filesystem::create_directories(dir);
    TransferStore s;
    s.dir = dir;
    return s;
  }
  TempDir root_dir_{"sorvane-transfer"};
  const std::filesystem::path& root_ = root_dir_.path();
};

template <class T>
std::vector<T> only(const TransferActions& actions) {
  std::vector<T> out;
  for (const auto& a : actions)
    if (auto p = std::get_if<T>(&a)) out.push_back(*p);
  return out;
}

}  // namespace sorvane::testing

#pragma once
// Fixtures that the browser suites draw are recorded from the real code, so
// the front end is never tested against a stale shape: a run checks that the
// committed file still holds exactly what the code produces now, and
// SORVANE_RECORD_FIXTURES=1 writes it again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace sorvane {

// `source` names what produced the text, for the message of a stale file.
inline void expect_recorded_fixture(const std::string& file, const std::string& text, const std::string& source) {
  const char* again = std::getenv("SORVANE_RECORD_FIXTURES");
  if (again && std::string(again) == "1") {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << file;
    return;
  }
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in.good()) << file << " is missing: record it with SORVANE_RECORD_FIXTURES=1";
  std::stringstream stored;
  stored << in.rdbuf();
  EXPECT_TRUE(stored.str() == text) << file << " differs from what " << source
                                    << " shows now; record it again with SORVANE_RECORD_FIXTURES=1";
}

}  // namespace sorvane

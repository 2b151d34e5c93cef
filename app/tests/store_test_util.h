/*
 * Fixture and builder for store tests: each StoreTest gets its own temporary folder with a Db
 * opened on it, plus helpers that run SQL under an assertion and read one value back, while
 * make_message fills a Message for inserts.
 */
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sorvane/app/store/store.h"
#include "sorvane/testing/temp_dir.h"

namespace sorvane::store_test {

// A store opened in its own folder.
class StoreTest : public ::testing::Test {
 protected:
  TempDir dir{"sorvane-store"};
  // Declared after dir, so the folder exists before the store opens in it.
  Db db = open_store(dir.path()).value();

  void exec(const std::string& sql) { ASSERT_EQ(db.exec(sql.c_str()), 0) << sql << ": " << db.last_message(); }

  // The first column of the first row, as text ("" when none).
  std::string scalar(const std::string& sql) {
    Stmt s = db.prepare(sql);
    if (!s || s.step() != Stmt::Step::Row) return "";
    return std::string(s.column_text(0));
  }
};

inline Message make_message(std::string id, std::string convo, std::int64_t ts, bool mine = true,
                            std::string kind = "text", std::int64_t status = 0) {
  Message m;
  m.id = std::move(id);
  m.convo = convo;
  m.sender = mine ? "me" : convo;
  m.kind = std::move(kind);
  m.body = "body of " + m.id;
  m.ts = ts;
  m.status = status;
  m.mine = mine;
  return m;
}

}  // namespace sorvane::store_test

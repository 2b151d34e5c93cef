// The connection's cache of prepared statements.
#include <sqlite3.h>

#include "store_test_util.h"

namespace sorvane {
namespace {

using store_test::StoreTest;

using StoreCache = StoreTest;

// The cache is keyed by exact SQL text. When a lease ends, its statement is reset and its bindings
// are cleared, so the next lease of "SELECT ?1" gets the same handle and reads NULL. A trailing
// space makes a different text and a separate statement.
TEST_F(StoreCache, ATextIsPreparedOnceAndLentCleanEachTime) {
  sqlite3_stmt* first = nullptr;
  {
    CachedStmt s = db.cached("SELECT ?1");
    ASSERT_TRUE(s);
    first = s->handle();
    ASSERT_TRUE(s->bind_int(1, 42));
    ASSERT_EQ(s->step(), Stmt::Step::Row);
    EXPECT_EQ(s->column_int(0), 42);
  }
  EXPECT_EQ(sqlite3_stmt_busy(first), 0) << "the lease's end resets it";
  CachedStmt again = db.cached("SELECT ?1");
  EXPECT_EQ(again->handle(), first);
  ASSERT_EQ(again->step(), Stmt::Step::Row);
  EXPECT_EQ(again->column_type(0), ColumnType::Null) << "the earlier parameter is cleared";
  EXPECT_NE(db.cached("SELECT ?1 ")->handle(), first) << "another text, another statement";
}

// A failed prepare is not cached, so the same text prepares normally once its table exists.
TEST_F(StoreCache, ATextThatDoesNotPrepareIsNotKept) {
  const char* sql = "SELECT n FROM later";
  EXPECT_FALSE(db.cached(sql));
  EXPECT_NE(db.last_message().find("no such table"), std::string::npos) << db.last_message();
  exec("CREATE TABLE later (n INTEGER)");
  exec("INSERT INTO later VALUES (7)");
  CachedStmt s = db.cached(sql);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->step(), Stmt::Step::Row);
  EXPECT_EQ(s->column_int(0), 7);
}

// Both move construction and move assignment carry the cache along with the connection, so the
// same handle is returned and still steps.
TEST_F(StoreCache, AMovedConnectionKeepsItsStatements) {
  sqlite3_stmt* handle = db.cached("SELECT 1")->handle();
  Db moved = std::move(db);
  EXPECT_EQ(moved.cached("SELECT 1")->handle(), handle);
  Db assigned;
  assigned = std::move(moved);
  CachedStmt s = assigned.cached("SELECT 1");
  EXPECT_EQ(s->handle(), handle);
  ASSERT_EQ(s->step(), Stmt::Step::Row);
}

}  // namespace
}  // namespace sorvane

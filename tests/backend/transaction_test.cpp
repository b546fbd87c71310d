/*
 * Tests db::Transaction on a real SQLite file in a temporary home: steps stay only after a commit,
 * a nested begin and a commit through a moved-from owner come back as error values, and a commit
 * refused by a deferred foreign key leaves the transaction open until the owner goes out of scope
 * and rolls it back.
 */
#include "db/transaction.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "db/sqlite.hpp"
#include "support/temp_home.hpp"

namespace {

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data folder must exist before sqlite3_open can create the file; table t with column x is
    // the state each check compares against.
    std::filesystem::create_directories(home.data_dir());
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(home.db_path().c_str(), &raw), SQLITE_OK);
    connection.reset(raw);
    ASSERT_TRUE(db::execute(c(), "CREATE TABLE t (x INTEGER)").ok());
  }
  sqlite3* c() { return connection.get(); }
  // Returns the first column of the first row as text, or "" for NULL; the checks are non-fatal so
  // a bad query shows up as a test failure.
  std::string one(const char* sql) {
    auto s = db::Statement::prepare(c(), sql);
    EXPECT_TRUE(s.ok());
    auto row = s->step();
    EXPECT_TRUE(row.ok() && *row);
    auto text = s->text(0);
    return text ? *text : "";
  }
  test::TempHome home;
  db::Connection connection;
};

struct Case {
  const char* what;
  bool commit;
  const char* tables_after;
  const char* t_columns;
};

TEST_F(TransactionTest, TableAndRowStepsStayOnlyWhenCommitted) {
  const Case cases[] = {
      {"committed", true, "t,u", "y"},
      {"gone without a commit", false, "t", "x"},
  };
  // Each case renames t to u and makes a new t(y) inside a transaction; group_concat over sorted
  // names gives "t,u" and "y" once committed, but only "t" and "x" after a rollback.
  for (const auto& k : cases) {
    {
      auto transaction = db::Transaction::begin(c());
      ASSERT_TRUE(transaction.ok()) << transaction.error();
      ASSERT_TRUE(db::execute(c(), "ALTER TABLE t RENAME TO u").ok());
      ASSERT_TRUE(db::execute(c(), "CREATE TABLE t (y INTEGER)").ok());
      if (k.commit) {
        auto committed = transaction->commit();
        EXPECT_TRUE(committed.ok()) << committed.error();
      }
    }
    EXPECT_EQ(one("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master ORDER BY name)"),
              k.tables_after)
        << k.what;
    EXPECT_EQ(one("SELECT group_concat(name) FROM pragma_table_info('t')"), k.t_columns) << k.what;
    EXPECT_EQ(sqlite3_get_autocommit(c()), 1) << k.what << ": no transaction left open";
    // Restores t(x) after the committed case so the next case starts from the same schema.
    if (k.commit) {
      ASSERT_TRUE(db::execute(c(), "DROP TABLE t").ok());
      ASSERT_TRUE(db::execute(c(), "ALTER TABLE u RENAME TO t").ok());
    }
  }
}

TEST_F(TransactionTest, FailuresAreValuesAndAMovedTransactionRollsBackOnce) {
  auto first = db::Transaction::begin(c());
  ASSERT_TRUE(first.ok());
  // While `first` is open, a second begin on the same connection is refused.
  auto nested = db::Transaction::begin(c());
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error(), "cannot start a transaction within a transaction");

  ASSERT_TRUE(db::execute(c(), "INSERT INTO t VALUES (1)").ok());
  std::optional<db::Transaction> moved;
  // Moving hands the open transaction to `moved`, so resetting it rolls back the insert exactly
  // once, and autocommit shows that nothing is left open.
  moved.emplace(std::move(*first));
  auto again = first->commit();
  ASSERT_FALSE(again.ok()) << "the moved-from owner no longer holds the transaction";
  EXPECT_EQ(again.error(), "The transaction is no longer open");
  moved.reset();
  EXPECT_EQ(sqlite3_get_autocommit(c()), 1);

  auto s = db::Statement::prepare(c(), "SELECT COUNT(*) FROM t");
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s->step().ok());
  EXPECT_EQ(*s->int64(0), 0) << "the insert was rolled back";
}

TEST_F(TransactionTest, AFailedCommitLeavesItOpenForTheRollback) {
  // A deferred foreign key that is still broken at COMMIT refuses the commit.
  ASSERT_TRUE(db::execute(c(), "PRAGMA foreign_keys = ON").ok());
  ASSERT_TRUE(db::execute(c(), "CREATE TABLE p (k INTEGER PRIMARY KEY)").ok());
  ASSERT_TRUE(
      db::execute(c(), "CREATE TABLE r (k INTEGER REFERENCES p(k) DEFERRABLE INITIALLY DEFERRED)")
          .ok());
  {
    auto transaction = db::Transaction::begin(c());
    ASSERT_TRUE(transaction.ok());
    // No row 7 exists in p, and the deferred check lets the insert pass until COMMIT.
    ASSERT_TRUE(db::execute(c(), "INSERT INTO r VALUES (7)").ok());
    auto committed = transaction->commit();
    ASSERT_FALSE(committed.ok());
    EXPECT_EQ(committed.error(), "FOREIGN KEY constraint failed");
    // An autocommit value of 0 means SQLite still holds the transaction open.
    EXPECT_EQ(sqlite3_get_autocommit(c()), 0) << "still open after the failed commit";
  }
  // Leaving the scope rolled the transaction back, so the orphan row is gone.
  EXPECT_EQ(sqlite3_get_autocommit(c()), 1);
  auto s = db::Statement::prepare(c(), "SELECT COUNT(*) FROM r");
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s->step().ok());
  EXPECT_EQ(*s->int64(0), 0);
}

}  // namespace

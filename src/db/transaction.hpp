#pragma once
// One SQLite transaction as an owner: rolled back when it goes without a commit. The caller holds
// the connection's lock for the transaction's whole life.

#include <sqlite3.h>

#include "db/result.hpp"

namespace db {

class [[nodiscard]] Transaction {
 public:
  // Runs "BEGIN TRANSACTION" on `connection`.
  static Result<Transaction> begin(sqlite3* connection);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Rolls back unless committed; a failed rollback is passed over, never thrown.
  ~Transaction();

  // Runs "COMMIT"; after a failure the transaction is still open and rolled back when it goes.
  Status commit();

 private:
  explicit Transaction(sqlite3* connection) : connection_(connection) {}
  sqlite3* connection_;  // null once committed or moved from
};

}  // namespace db

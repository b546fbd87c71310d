/*
 * Begins a transaction with BEGIN TRANSACTION and rolls it back from the destructor unless commit
 * succeeded. A null connection marks a transaction that was committed or moved from, so neither of
 * those rolls back.
 */
#include "db/transaction.hpp"

#include <utility>

#include "db/sqlite.hpp"

namespace db {

Result<Transaction> Transaction::begin(sqlite3* connection) {
  if (auto begun = execute(connection, "BEGIN TRANSACTION"); !begun) return Error{begun.error()};
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
  if (!connection_) return;
  try {
    (void)execute(connection_, "ROLLBACK");
  } catch (...) {  // a destructor must not throw; the transaction ends with the connection anyway
  }
}

Status Transaction::commit() {
  if (!connection_) return Error{"The transaction is no longer open"};
  if (auto committed = execute(connection_, "COMMIT"); !committed) return committed;
  connection_ = nullptr;
  return success();
}

}  // namespace db

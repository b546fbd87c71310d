#pragma once
// Thin owners over the SQLite C interface: the connection, one prepared statement, and the
// readers that turn a column into a value or the database layer's failure text.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/result.hpp"

namespace db {

struct ConnectionCloser {
  void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// One prepared statement. Texts are bound without a copy: they must outlive the last step.
class Statement {
 public:
  static Result<Statement> prepare(sqlite3* connection, std::string_view sql);

  int parameter_count() const;
  Status bind(int index, std::string_view text);
  Status bind(int index, std::int64_t number);

  // One step: true with a row to read, false when the statement is done.
  Result<bool> step();
  // Steps to the end; for statements that give no rows.
  Status run();

  // Column readers; a value of another storage class is a failure, as is NULL.
  Result<std::string> text(int column) const;
  Result<std::int64_t> int64(int column) const;
  Result<std::int32_t> int32(int column) const;

 private:
  Statement(sqlite3* connection, sqlite3_stmt* statement)
      : connection_(connection), statement_(statement) {}
  Error failure() const;
  Error wrong_type(int column) const;

  sqlite3* connection_;
  std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement_;
};

// Prepares, runs and finalises one statement that takes no parameters.
Status execute(sqlite3* connection, std::string_view sql);

}  // namespace db

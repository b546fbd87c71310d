#pragma once
// Thin owners over the SQLite C interface: the connection, one prepared statement, and the
// readers that turn a column into a value or the database layer's failure text.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/result.hpp"

namespace db {

struct ConnectionCloser {
  void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// Finalises a statement of its own; one borrowed from a cache is reset and its bindings cleared
// instead, ready for the next use (and holding no pointer to the texts it was given).
struct StatementFinalizer {
  bool borrowed = false;
  void operator()(sqlite3_stmt* statement) const {
    if (!borrowed) {
      sqlite3_finalize(statement);
      return;
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  }
};

// One prepared statement. Texts are bound without a copy: they must outlive the last step.
class Statement {
 public:
  static Result<Statement> prepare(sqlite3* connection, std::string_view sql);
  // A statement that a cache owns, lent for one use.
  static Statement borrow(sqlite3* connection, sqlite3_stmt* statement);

  int parameter_count() const;
  Status bind(int index, std::string_view text);
  Status bind(int index, std::int64_t number);

  // One step: true with a row to read, false when the statement is done.
  Result<bool> step();
  // Steps to the end; for statements that give no rows.
  Status run();

  // Gives the statement up to the caller, who finalises it.
  sqlite3_stmt* release() { return statement_.release(); }

  // Column readers; a value of another storage class is a failure, as is NULL.
  Result<std::string> text(int column) const;
  // The text in SQLite's own buffer, good until the next step.
  Result<std::string_view> text_view(int column) const;
  Result<std::int64_t> int64(int column) const;
  Result<std::int32_t> int32(int column) const;

 private:
  Statement(sqlite3* connection, sqlite3_stmt* statement, bool borrowed = false)
      : connection_(connection), statement_(statement, StatementFinalizer{borrowed}) {}
  Error failure() const;
  Error wrong_type(int column) const;

  sqlite3* connection_;
  std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement_;
};

// The statements of one connection, each prepared on its first use and kept until the cache
// goes; keyed by the address of their text, which is a constant of the caller's. Not locked:
// its user holds the connection's lock.
class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache();

  Result<Statement> get(sqlite3* connection, std::string_view sql);

 private:
  struct Entry {
    const char* text;
    sqlite3_stmt* statement;
  };
  std::vector<Entry> entries_;
};

// Prepares, runs and finalises one statement that takes no parameters.
Status execute(sqlite3* connection, std::string_view sql);

}  // namespace db

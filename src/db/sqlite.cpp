/*
 * Wraps the SQLite calls the database layer uses: preparing a statement into an owning Statement,
 * binding and stepping it, and reading columns. Each column read checks the storage class and
 * turns a mismatch into a failure that names the column. StatementCache keeps prepared statements
 * across uses and lends them out through borrow, whose finalizer resets the statement instead of
 * finalising it. execute runs one-off statements that take no parameters.
 */
#include "db/sqlite.hpp"

#include <limits>

namespace db {

namespace {

const char* storage_class(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

}  // namespace

Result<Statement> Statement::prepare(sqlite3* connection, std::string_view sql) {
  // The length goes to sqlite3_prepare_v2 as an int, so longer text could not be passed whole.
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return Error{"statement too long"};
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement statement(connection, raw);  // owns `raw` from here on, also on failure
  if (rc != SQLITE_OK) return Error{sqlite3_errmsg(connection)};
  // SQLite reports success with no statement for text that holds only whitespace or comments. Any
  // text after the first statement is ignored, because the tail pointer is not requested.
  if (!raw) return Error{"empty statement"};
  return statement;
}

Statement Statement::borrow(sqlite3* connection, sqlite3_stmt* statement) {
  return Statement(connection, statement, true);
}

StatementCache::~StatementCache() {
  for (const auto& entry : entries_) sqlite3_finalize(entry.statement);
}

Result<Statement> StatementCache::get(sqlite3* connection, std::string_view sql) {
  // Entries are matched by the address of the text, not its contents, so the same SQL held in two
  // different strings is prepared and kept twice.
  for (const auto& entry : entries_)
    if (entry.text == sql.data()) return Statement::borrow(connection, entry.statement);
  auto fresh = Statement::prepare(connection, sql);
  if (!fresh) return Error{fresh.error()};
  // The cache takes ownership here, so the returned statement is borrowed and goes back reset and
  // unbound instead of being finalised.
  sqlite3_stmt* raw = fresh->release();
  entries_.push_back({sql.data(), raw});
  return Statement::borrow(connection, raw);
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(statement_.get()); }

Status Statement::bind(int index, std::string_view text) {
  int rc = sqlite3_bind_text64(statement_.get(), index, text.data(), text.size(), SQLITE_STATIC,
                               SQLITE_UTF8);
  if (rc != SQLITE_OK) return failure();
  return success();
}

Status Statement::bind(int index, std::int64_t number) {
  if (sqlite3_bind_int64(statement_.get(), index, number) != SQLITE_OK) return failure();
  return success();
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return failure();
}

Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return Error{row.error()};
    if (!*row) return success();
  }
}

Result<std::string_view> Statement::text_view(int column) const {
  // The type is checked first because sqlite3_column_text would otherwise convert an integer or
  // real to text. The size is read after the pointer, the order SQLite documents for getting a
  // matching length.
  if (sqlite3_column_type(statement_.get(), column) != SQLITE_TEXT) return wrong_type(column);
  const auto* bytes = sqlite3_column_text(statement_.get(), column);
  int size = sqlite3_column_bytes(statement_.get(), column);
  if (!bytes) return failure();  // out of memory while converting
  return std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

Result<std::string> Statement::text(int column) const {
  auto view = text_view(column);
  if (!view) return Error{view.error()};
  return std::string(*view);
}

Result<std::int64_t> Statement::int64(int column) const {
  if (sqlite3_column_type(statement_.get(), column) != SQLITE_INTEGER) return wrong_type(column);
  return static_cast<std::int64_t>(sqlite3_column_int64(statement_.get(), column));
}

Result<std::int32_t> Statement::int32(int column) const {
  auto wide = int64(column);
  if (!wide) return Error{wide.error()};
  // For example, a stored 3000000000 in column 0 fails with "Integer 3000000000 out of range at
  // index 0" rather than wrapping.
  if (*wide < std::numeric_limits<std::int32_t>::min() ||
      *wide > std::numeric_limits<std::int32_t>::max())
    return Error{"Integer " + std::to_string(*wide) + " out of range at index " +
                 std::to_string(column)};
  return static_cast<std::int32_t>(*wide);
}

Error Statement::failure() const { return Error{sqlite3_errmsg(connection_)}; }

Error Statement::wrong_type(int column) const {
  const char* name = sqlite3_column_name(statement_.get(), column);
  return Error{std::string("Invalid column type ") +
               storage_class(sqlite3_column_type(statement_.get(), column)) +
               " at index: " + std::to_string(column) + ", name: " + (name ? name : "")};
}

Status execute(sqlite3* connection, std::string_view sql) {
  auto statement = Statement::prepare(connection, sql);
  if (!statement) return Error{statement.error()};
  return statement->run();
}

}  // namespace db

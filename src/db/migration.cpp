/*
 * Converts a settings table that lacks an id column to the current schema in place. Under the
 * connection's lock it checks whether the table exists and whether it already has the column. It
 * then renames the table to settings_old inside one transaction, creates the new table from the
 * shared column list, copies the rows with fresh ids and the current time, and drops the old
 * table. Every outcome is reported as a line on standard output or standard error rather than
 * returned, so opening continues after a failed migration.
 */
#include <string>

#include "db/database.hpp"
#include "db/schema.hpp"
#include "db/transaction.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"

namespace db {

namespace {

// Each copied row gets 16 random bytes as lowercase hex for its id, which is 32 characters, and
// the migration time as its updated_at; key and value carry over unchanged.
constexpr std::string_view kCopySettings =
    "INSERT INTO settings (id, key, value, updated_at) "
    "SELECT LOWER(HEX(RANDOMBLOB(16))), key, value, ?1 FROM settings_old";

// Reads the first column of the first row as a 32-bit integer; a query that gives no row is an
// error rather than zero.
Result<std::int32_t> count(sqlite3* connection, std::string_view sql) {
  auto statement = Statement::prepare(connection, sql);
  if (!statement) return Error{statement.error()};
  auto row = statement->step();
  if (!row) return Error{row.error()};
  if (!*row) return Error{"Query returned no rows"};
  return statement->int32(0);
}

}  // namespace

Status copy_settings_rows(sqlite3* connection, std::int64_t now) {
  auto statement = Statement::prepare(connection, kCopySettings);
  if (!statement) return Error{statement.error()};
  if (int wanted = statement->parameter_count(); wanted != 1)
    return Error{"Wrong number of parameters passed to query. Got 1, needed " +
                 std::to_string(wanted)};
  if (auto bound = statement->bind(1, now); !bound) return bound;
  return statement->run();
}

void migrate_settings_table(Database& database) {
  using platform::err_line;
  using platform::out_line;
  // The guard is declared before the transaction, so on any return the transaction is destroyed
  // first and its rollback runs while the lock is still held.
  auto guard = database.conn().lock();
  if (!guard) {
    err_line("Failed to lock database connection during migration: " + std::string(kPoisonedLock));
    return;
  }
  sqlite3* c = (*guard)->get();

  auto tables =
      count(c, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='settings'");
  if (!tables) {
    err_line("Error checking if settings table exists: " + tables.error());
    return;
  }
  if (*tables == 0) {
    out_line("Settings table doesn't exist yet, no migration needed");
    return;
  }
  auto id_columns = count(c, "SELECT COUNT(*) FROM pragma_table_info('settings') WHERE name='id'");
  if (!id_columns) {
    err_line("Error checking for id column in settings table: " + id_columns.error());
    return;
  }
  if (*id_columns != 0) {
    out_line("Settings table already has id column, no migration needed");
    return;
  }

  out_line("Migrating settings table to new schema...");
  auto transaction = Transaction::begin(c);
  if (!transaction) {
    err_line("Failed to begin transaction for settings migration: " + transaction.error());
    return;
  }
  // Every early return below rolls the steps back, the renames and the new table included.
  if (auto renamed = execute(c, "ALTER TABLE settings RENAME TO settings_old"); !renamed) {
    err_line("Failed to rename settings table: " + renamed.error());
    return;
  }
  if (auto created = execute(c, "CREATE TABLE settings" + std::string(kSettingsColumns));
      !created) {
    err_line("Failed to create new settings table: " + created.error());
    return;
  }
  if (auto copied = copy_settings_rows(c, platform::unix_now()); !copied) {
    err_line("Failed to migrate data to new settings table: " + copied.error());
    return;
  }
  if (auto dropped = execute(c, "DROP TABLE settings_old"); !dropped)
    err_line("Failed to drop old settings table: " + dropped.error());
  if (auto committed = transaction->commit(); !committed) {
    err_line("Failed to commit settings migration transaction: " + committed.error());
    return;
  }
  out_line("Settings table migration completed successfully.");
}

}  // namespace db

/*
 * Tests the SQLite-backed database layer. A fixture opens a fresh database in a temporary home.
 * The tests then check connection settings (foreign keys, extended error codes), that values are
 * bound rather than pasted into SQL, that failed opens report their cause, the settings-copy step,
 * and that prepared statements are cached per connection and left idle after each use.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/database.hpp"
#include "support/temp_home.hpp"

namespace {

class Db : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data folder is created first. Opening a file inside a missing folder fails, as
    // `OpenDatabase` below shows.
    std::filesystem::create_directories(home.data_dir());
    ::testing::internal::CaptureStdout();
    // Whatever `open_database` prints to stdout is captured and dropped.
    auto opened = db::open_database(home.db_path().string());
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened.ok()) << opened.error();
    // Held in an optional so it is only built once opening succeeded. The ASSERT above stops the
    // test otherwise.
    database.emplace(std::move(opened).value());
  }
  test::TempHome home;
  std::optional<db::Database> database;
};

TEST_F(Db, TheConnectionEnforcesForeignKeysAndGivesExtendedCodes) {
  {
    // The lock guard lives only to the end of this block, so it is released before `save_chat`
    // uses the same connection.
    auto conn = database->conn().lock();
    ASSERT_TRUE(conn);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2((*conn)->get(), "PRAGMA foreign_keys", -1, &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 1);
    sqlite3_finalize(stmt);
  }
  // The chat names flow "no-flow", which does not exist, so the foreign key refuses it with
  // SQLite's own message.
  auto refused = database->save_chat({"c", "no-flow", "[]", 1, 1});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "FOREIGN KEY constraint failed");
  auto conn = database->conn().lock();
  EXPECT_EQ(sqlite3_extended_errcode((*conn)->get()), SQLITE_CONSTRAINT_FOREIGNKEY);
  // `sqlite3_errcode` returns the extended code only when extended result codes are on; otherwise
  // it would give plain SQLITE_CONSTRAINT.
  EXPECT_EQ(sqlite3_errcode((*conn)->get()), SQLITE_CONSTRAINT_FOREIGNKEY)
      << "extended codes are on";
}

TEST_F(Db, StatementsBindTheirValuesAndNeverSplice) {
  // Text that would end a quoted literal and drop the table if it were pasted into SQL.
  const std::string hostile = "x'); DROP TABLE flows; --";
  ASSERT_TRUE(database->save_flow({hostile, hostile, "\"" + hostile + "\"", 3, 3}).ok());
  auto got = database->get_flow(hostile);
  ASSERT_TRUE(got.ok() && got.value().has_value());
  EXPECT_EQ(got.value()->name, hostile);
  // One row and a readable name show the text was stored as a value and never ran as SQL.
  EXPECT_EQ(database->get_all_flows().value().size(), 1u);
  ASSERT_TRUE(database->save_setting({"id", hostile, "v", 1}).ok());
  EXPECT_EQ(database->get_setting_value(hostile).value(), std::optional<std::string>("v"));
}

TEST(OpenDatabase, RefusedPathsReportTheirCause) {
  // Invalid UTF-8 in the path is refused with a message that starts with "Invalid path: ".
  // `rfind(..., 0) == 0` checks that prefix.
  auto bad_text = db::open_database("/tmp/\xff\xfe.db");
  ASSERT_FALSE(bad_text.ok());
  EXPECT_EQ(bad_text.error().rfind("Invalid path: ", 0), 0u);
  auto missing = db::open_database("/nonexistent-folder/for/sure/vesper.db");
  ASSERT_FALSE(missing.ok());
  // The missing folder gives SQLite's own open error text.
  EXPECT_EQ(missing.error(), "unable to open database file");
}

TEST(CopySettingsRows, RunsOneInsertWithTheTimeBound) {
  test::TempHome home;
  test::RawDb seed(home.db_path());
  seed.exec(
      "CREATE TABLE settings_old (key TEXT, value TEXT); INSERT INTO settings_old VALUES ('a', "
      "'1');"
      "CREATE TABLE settings (id TEXT PRIMARY KEY, key TEXT NOT NULL UNIQUE, value TEXT NOT NULL,"
      " updated_at INTEGER NOT NULL)");
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(home.db_path().c_str(), &raw), SQLITE_OK);
  db::Connection connection(raw);
  // Copies settings_old's rows into settings with 1234 as `updated_at`, so ('a', '1') becomes
  // "a=1@1234".
  ASSERT_TRUE(db::copy_settings_rows(raw, 1234).ok());
  EXPECT_EQ(seed.one("SELECT key || '=' || value || '@' || updated_at FROM settings"), "a=1@1234");
  seed.exec("DROP TABLE settings_old");
  auto failed = db::copy_settings_rows(raw, 1);
  // With the source table gone, the failure carries SQLite's error text.
  EXPECT_EQ(failed.error(), "no such table: settings_old");
}

// Counts the statements still prepared on the connection; `sqlite3_next_stmt` walks every
// unfinalized one.
int statements_on(db::Database& database) {
  auto conn = database.conn().lock();
  int count = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt((*conn)->get(), nullptr); s;
       s = sqlite3_next_stmt((*conn)->get(), s))
    ++count;
  return count;
}

// Each statement is prepared once per connection and lent out again; a use that failed leaves
// it ready for the next, with no text still bound to it.
TEST_F(Db, StatementsArePreparedOnceAndReused) {
  // Three lookups leave one prepared statement, showing that the same one is lent each time.
  for (int i = 0; i < 3; ++i) {
    auto missing = database->get_flow("nothing");
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing.value().has_value());
  }
  EXPECT_EQ(statements_on(*database), 1);

  // A failed use followed by a successful one shows the statement was reset after the failure.
  EXPECT_FALSE(database->save_chat({"c", "no-flow", "[]", 1, 1}).ok());
  ASSERT_TRUE(database->save_flow({"f", "Flow", "[]", 2, 2}).ok());
  ASSERT_TRUE(database->save_chat({"c", "f", "[1]", 3, 3}).ok()) << "after a failed use";
  auto flow = database->get_flow("f");
  ASSERT_TRUE(flow.ok() && flow.value());
  EXPECT_EQ(flow.value()->updated_at, 2);
  int rows = 0;
  // The callback receives each row's id, name and two integers. Returning `db::success()` lets the
  // listing go on.
  ASSERT_TRUE(database
                  ->visit_flows_metadata(
                      [&](std::string_view id, std::string_view name, std::int64_t, std::int64_t) {
                        EXPECT_EQ(id, "f");
                        EXPECT_EQ(name, "Flow");
                        ++rows;
                        return db::success();
                      })
                  .ok());
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(statements_on(*database), 4);  // get_flow, save_chat, save_flow, the listing
  auto conn = database->conn().lock();
  for (sqlite3_stmt* s = sqlite3_next_stmt((*conn)->get(), nullptr); s;
       s = sqlite3_next_stmt((*conn)->get(), s)) {
    // Not busy means each statement was reset after use.
    EXPECT_FALSE(sqlite3_stmt_busy(s)) << sqlite3_sql(s);
    // SQLite shows a bound text parameter in quotes here, so a quote would mean some text was
    // still bound. No text saved above contains a quote.
    char* expanded = sqlite3_expanded_sql(s);  // parameters shown with their bound values
    EXPECT_EQ(std::string(expanded).find('\''), std::string::npos) << expanded;
    sqlite3_free(expanded);
  }
}

}  // namespace

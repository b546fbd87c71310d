/*
 * Tests start-up over a temporary HOME: creating the data folder and database, and migrating an
 * old two-column settings table to one with id and updated_at. `start_once` runs `build_app_state`
 * while capturing stdout and stderr, because the migration reports each step there without failing
 * start-up. Each test seeds the database directly through `RawDb` before a start and reads it back
 * afterwards. The cases cover a first start, an unchanged second start, a successful copy, copy
 * failures that roll back and retry, a blocked rename, and a failed drop that still commits. Fatal
 * failures are returned as the start-up's error text.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <variant>

#include "main/startup.hpp"
#include "support/temp_home.hpp"

namespace {

struct Started {
  std::string out, err;
  std::string fatal;  // "" when start-up succeeded
};

// One start of the program's side over the current HOME, with what it printed.
Started start_once() {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Capture surrounds the whole build, so every line the migration prints belongs to this start.
  auto built = app::build_app_state();
  Started s;
  s.out = ::testing::internal::GetCapturedStdout();
  s.err = ::testing::internal::GetCapturedStderr();
  // `built` is an expected-like result; its error text is what a fatal start-up returns.
  if (!built) s.fatal = built.error();
  return s;
}

std::string columns(test::RawDb& db, const std::string& table) {
  std::string out;
  for (const auto& row : db.rows("SELECT name FROM pragma_table_info('" + table + "')"))
    out += (out.empty() ? "" : ",") + row[0];
  return out;
}

class Migration : public ::testing::Test {
 protected:
  test::TempHome home;
  // Each call opens a new connection to the database file the start-up uses.
  test::RawDb seed() { return test::RawDb(home.db_path()); }
};

TEST_F(Migration, FirstStartCreatesTheFolderAndFourTablesLaterStartsChangeNothing) {
  auto first = start_once();
  EXPECT_EQ(first.fatal, "");
  // On a new database there is no settings table to migrate, and this is the only line printed.
  EXPECT_EQ(first.out, "Settings table doesn't exist yet, no migration needed\n");
  EXPECT_EQ(first.err, "");
  ASSERT_TRUE(std::filesystem::is_regular_file(home.db_path()));
  auto db = seed();
  EXPECT_EQ(
      db.one("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type='table' "
             "AND name NOT LIKE 'sqlite_%' ORDER BY name)"),
      "chats,flows,prompts,settings");
  EXPECT_EQ(columns(db, "flows"), "id,name,data,created_at,updated_at");
  EXPECT_EQ(columns(db, "chats"), "id,flow_id,messages,created_at,updated_at");
  EXPECT_EQ(columns(db, "settings"), "id,key,value,updated_at");
  EXPECT_EQ(columns(db, "prompts"),
            "id,name,prompt,model_provider,model,model_config,created_at,updated_at");
  // The full schema text is kept so the second start can be shown to change nothing at all.
  std::string schema = db.one("SELECT group_concat(sql, ';') FROM sqlite_master");

  auto second = start_once();
  // The second start sees the id column already present and leaves the schema text identical.
  EXPECT_EQ(second.out, "Settings table already has id column, no migration needed\n");
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(db.one("SELECT group_concat(sql, ';') FROM sqlite_master"), schema);
}

TEST_F(Migration, AnOldTableGetsIdsAndOneCommonTimeForEveryRow) {
  {
    auto db = seed();
    db.exec(
        "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "INSERT INTO settings VALUES ('ollama_address', 'http://localhost:11434'), ('theme', "
        "'dark'),"
        "('openai_api_key', 'sk-old')");
  }
  // The clock is read before the start; the migrated rows' time must fall within 5 seconds of it.
  const auto before = std::time(nullptr);
  auto s = start_once();
  EXPECT_EQ(s.fatal, "");
  EXPECT_EQ(s.out,
            "Migrating settings table to new schema...\nSettings table migration completed "
            "successfully.\n");
  EXPECT_EQ(s.err, "");

  auto db = seed();
  EXPECT_EQ(columns(db, "settings"), "id,key,value,updated_at");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM sqlite_master WHERE name = 'settings_old'"), "0");
  auto rows = db.rows("SELECT id, key, value, updated_at FROM settings ORDER BY key");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][1], "ollama_address");
  EXPECT_EQ(rows[0][2], "http://localhost:11434");
  EXPECT_EQ(rows[1][2], "sk-old") << "carried over in clear";
  for (const auto& row : rows) {
    // Ids are 32 lowercase hex digits. Every row's updated_at equals the first row's, so the copy
    // reads the clock once for all rows.
    EXPECT_TRUE(std::regex_match(row[0], std::regex("^[0-9a-f]{32}$"))) << row[0];
    EXPECT_EQ(row[3], rows[0][3]) << "one reading of the clock";
  }
  EXPECT_NEAR(std::stod(rows[0][3]), static_cast<double>(before), 5);
  // Two rows must not share an id.
  EXPECT_NE(rows[0][0], rows[1][0]);
}

struct BrokenCopy {
  const char* what;
  const char* seed;
  const char* cause;
};

TEST_F(Migration, AFailedCopyIsUndoneAndTriedAgainNextStart) {
  // Each seed breaks a rule of the new table: a repeated key breaks uniqueness of key, and a NULL
  // breaks NOT NULL on value.
  const BrokenCopy cases[] = {
      {"duplicate keys",
       "CREATE TABLE settings (key TEXT, value TEXT); INSERT INTO settings VALUES "
       "('k','1'),('k','2')",
       "UNIQUE constraint failed: settings.key"},
      {"null value",
       "CREATE TABLE settings (key TEXT, value TEXT); INSERT INTO settings VALUES ('k', NULL)",
       "NOT NULL constraint failed: settings.value"},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty data folder, so the previous case's database is gone.
    std::filesystem::remove_all(home.data_dir());
    seed().exec(c.seed);
    // Two starts: the failed copy restores the old table as it was, so the next start tries again
    // and fails the same way.
    for (int start = 0; start < 2; ++start) {
      auto s = start_once();
      EXPECT_EQ(s.fatal, "") << c.what;
      EXPECT_EQ(s.out, "Migrating settings table to new schema...\n")
          << c.what << " start " << start;
      EXPECT_EQ(s.err,
                std::string("Failed to migrate data to new settings table: ") + c.cause + "\n")
          << c.what;
      auto db = seed();
      EXPECT_EQ(columns(db, "settings"), "key,value")
          << c.what << ": the old table is back, untouched";
      // A cause starting with 'U' is the duplicate case, seeded with two rows; the null case has
      // one row.
      EXPECT_EQ(db.one("SELECT COUNT(*) FROM settings"), c.cause[0] == 'U' ? "2" : "1") << c.what;
      EXPECT_EQ(db.one("SELECT COUNT(*) FROM sqlite_master WHERE name = 'settings_old'"), "0")
          << c.what;
      // A failed migration does not stop the rest of start-up: the prompts table is still created.
      EXPECT_EQ(db.one("SELECT COUNT(*) FROM sqlite_master WHERE name = 'prompts'"), "1") << c.what;
    }
  }
}

TEST_F(Migration, AnExistingSettingsOldStopsTheRenameAndIsRolledBack) {
  seed().exec(
      "CREATE TABLE settings (key TEXT, value TEXT); INSERT INTO settings VALUES ('k', 'v');"
      "CREATE TABLE settings_old (x INTEGER)");
  auto s = start_once();
  EXPECT_EQ(s.fatal, "");
  EXPECT_EQ(s.out, "Migrating settings table to new schema...\n");
  // The rename to settings_old fails because that name is taken, so both old tables survive as
  // they were.
  EXPECT_EQ(s.err,
            "Failed to rename settings table: there is already another table or index with this "
            "name: settings_old\n");
  auto db = seed();
  EXPECT_EQ(columns(db, "settings"), "key,value");
  EXPECT_EQ(columns(db, "settings_old"), "x");
  EXPECT_EQ(db.one("SELECT value FROM settings"), "v");
}

TEST_F(Migration, AFailedDropStillCommits) {
  // A row elsewhere that refers to the old table keeps it from being dropped.
  seed().exec(
      "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);"
      "INSERT INTO settings VALUES ('k', 'v');"
      "CREATE TABLE refs (k TEXT REFERENCES settings(key));"
      "INSERT INTO refs VALUES ('k')");
  // The copy has finished before the drop is tried, so the drop's foreign-key failure goes to
  // stderr while the migration still reports success.
  auto s = start_once();
  EXPECT_EQ(s.fatal, "");
  EXPECT_EQ(s.out,
            "Migrating settings table to new schema...\nSettings table migration completed "
            "successfully.\n");
  EXPECT_EQ(s.err, "Failed to drop old settings table: FOREIGN KEY constraint failed\n");
  auto db = seed();
  EXPECT_EQ(columns(db, "settings"), "id,key,value,updated_at");
  EXPECT_EQ(db.one("SELECT value FROM settings WHERE key = 'k'"), "v");
  EXPECT_EQ(columns(db, "settings_old"), "key,value") << "left in the database";
}

struct Fatal {
  const char* what;
  void (*arrange)(const test::TempHome&);
  const char* message;
};

TEST_F(Migration, FatalStartUpFailuresAreReturnedAsTheirMessages) {
  // Each case breaks the data folder in one way and expects `build_app_state` to return exactly
  // this text.
  const Fatal cases[] = {
      {"data folder blocked by a file",
       [](const test::TempHome& h) { std::ofstream(h.data_dir()) << "x"; },
       "Failed to create app directory: Not a directory"},
      {"database is a folder",
       [](const test::TempHome& h) { std::filesystem::create_directories(h.db_path()); },
       "Failed to initialize database: unable to open database file"},
      {"database is not a database",
       [](const test::TempHome& h) {
         std::filesystem::create_directories(h.data_dir());
         // 4096 letters and no database header, so SQLite reports the file as not a database.
         std::ofstream(h.db_path()) << std::string(4096, 'g');
       },
       "Failed to initialize database: file is not a database"},
  };
  for (const auto& c : cases) {
    // Cleared before each case, so one arrangement cannot hide the next.
    std::filesystem::remove_all(home.data_dir());
    c.arrange(home);
    auto s = start_once();
    EXPECT_EQ(s.fatal, c.message) << c.what;
  }
}

}  // namespace

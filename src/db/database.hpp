#pragma once
// The program's one database: the connection behind its lock, opening with the schema and the
// settings migration, and the statement sequences of the commands.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/poison.hpp"
#include "db/records.hpp"
#include "db/result.hpp"
#include "db/sqlite.hpp"

namespace db {

struct Prepared;

class Database {
 public:
  explicit Database(Connection connection);
  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  ~Database();

  // The one lock around the connection. Each operation below takes it for its whole sequence;
  // callers hold the outer lock of the managed state first.
  PoisonMutex<Connection>& conn() { return *conn_; }

  Status save_flow(const Flow& flow);
  Result<std::optional<Flow>> get_flow(std::string_view id);
  Result<std::vector<Flow>> get_all_flows();
  // The listing without contents, row by row; the first failure (the visitor's too) ends it.
  using FlowMetadataRow = std::function<Status(std::string_view id, std::string_view name,
                                               std::int64_t created_at, std::int64_t updated_at)>;
  Status visit_flows_metadata(const FlowMetadataRow& row);
  Status delete_flow(std::string_view id);

  Status save_chat(const Chat& chat);
  Result<std::optional<Chat>> get_chat(std::string_view id);
  Result<std::vector<Chat>> list_chats_for_flow(std::string_view flow_id);
  Status delete_chat(std::string_view id);

  // Settings in their stored form; `reveal` turns each stored value into the replied one, and
  // its failure ends the listing.
  Status save_setting(const Setting& setting);
  Result<std::optional<std::string>> get_setting_value(std::string_view key);
  using Reveal = std::function<Status(const std::string& key, std::string& value)>;
  Result<std::vector<Setting>> get_all_settings(const Reveal& reveal);

  // `prompt.id` is ignored; the database assigns it.
  Status save_prompt(const Prompt& prompt);
  Result<std::vector<Prompt>> get_all_prompts();
  Status delete_prompt(std::int64_t id);

 private:
  template <class F>
  auto with_conn(F&& body);

  std::unique_ptr<PoisonMutex<Connection>> conn_;
  std::unique_ptr<StatementCache> statements_;  // used under `conn_` only
};

// Opens (creating when absent) the database at `path` with the program's connection settings,
// migrates an old `settings` table and creates the missing tables.
Result<Database> open_database(const std::string& path);

// Brings a `settings` table without an `id` column to the current schema; reports on standard
// output and standard error, undoes a failed step and never fails itself.
void migrate_settings_table(Database& database);

// The copy step of the migration: one INSERT with `now` as its only parameter.
Status copy_settings_rows(sqlite3* connection, std::int64_t now);

// Creates each of the four tables that is absent; stops at the first failure.
Status init_tables(Database& database);

}  // namespace db

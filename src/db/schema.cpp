/*
 * Creates the four tables with CREATE TABLE IF NOT EXISTS, so running it on a database that
 * already has them changes nothing; the settings statement is built from the column list it shares
 * with the migration.
 */
#include "db/schema.hpp"

#include <string>

#include "db/database.hpp"

namespace db {

namespace {

constexpr std::string_view kCreateFlows =
    "CREATE TABLE IF NOT EXISTS flows (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    name TEXT NOT NULL,\n"
    "    data TEXT NOT NULL,\n"
    "    created_at INTEGER NOT NULL,\n"
    "    updated_at INTEGER NOT NULL\n"
    ")";
constexpr std::string_view kCreateChats =
    "CREATE TABLE IF NOT EXISTS chats (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    flow_id TEXT NOT NULL,\n"
    "    messages TEXT NOT NULL,\n"
    "    created_at INTEGER NOT NULL,\n"
    "    updated_at INTEGER NOT NULL,\n"
    "    FOREIGN KEY(flow_id) REFERENCES flows(id)\n"
    ")";
constexpr std::string_view kCreatePrompts =
    "CREATE TABLE IF NOT EXISTS prompts (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    name TEXT NOT NULL,\n"
    "    prompt TEXT NOT NULL,\n"
    "    model_provider TEXT NOT NULL,\n"
    "    model TEXT NOT NULL,\n"
    "    model_config TEXT NOT NULL,\n"
    "    created_at INTEGER NOT NULL,\n"
    "    updated_at INTEGER NOT NULL\n"
    ")";

}  // namespace

Status init_tables(Database& database) {
  const std::string create_settings =
      "CREATE TABLE IF NOT EXISTS settings" + std::string(kSettingsColumns);
  // Flows come before chats, whose flow_id references flows. Each table takes the lock on its own,
  // so the lock is released between statements, and a failure leaves the tables created before it
  // in place.
  for (std::string_view sql :
       {kCreateFlows, kCreateChats, std::string_view(create_settings), kCreatePrompts}) {
    auto guard = database.conn().lock();
    if (!guard) return Error{std::string(kPoisonedLock)};
    if (auto created = execute((*guard)->get(), sql); !created) return created;
  }
  return success();
}

}  // namespace db

/*
 * Keeps one SQLite connection and one prepared upsert into the flows table. The constructor opens
 * the file, creates the table if it is absent and prepares the statement; put rebinds and runs it;
 * the destructor finalizes the statement before closing.
 */
#pragma once
// The bare side of the storage benchmarks: save_flow's row written on a connection of its own,
// the statement prepared once, nothing around it.

#include <sqlite3.h>

#include <stdexcept>
#include <string>

class BareTable {
 public:
  explicit BareTable(const std::string& file) {
    sqlite3_open_v2(file.c_str(), &db,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE IF NOT EXISTS flows (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
                 "data TEXT NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT OR REPLACE INTO flows (id, name, data, created_at, updated_at) "
                       "VALUES (?1, ?2, ?3, ?4, ?5)",
                       -1, &insert, nullptr);
  }
  BareTable(const BareTable&) = delete;
  BareTable& operator=(const BareTable&) = delete;
  ~BareTable() {
    // The statement goes first, since sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }

  // Every call writes the same id, so INSERT OR REPLACE keeps a single row that holds the latest
  // data. SQLITE_STATIC holds because the buffers are read only during the step inside this call.
  void put(const std::string& data) {
    sqlite3_reset(insert);
    sqlite3_bind_text(insert, 1, "bench-flow", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, "Bench", -1, SQLITE_STATIC);
    sqlite3_bind_text64(insert, 3, data.data(), data.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_int64(insert, 4, 1);
    sqlite3_bind_int64(insert, 5, 1);
    if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
  }

  sqlite3* db = nullptr;

 private:
  sqlite3_stmt* insert = nullptr;
};

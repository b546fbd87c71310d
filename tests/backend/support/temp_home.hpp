#pragma once
// A fresh home folder per test and the program's side started over it: the real data folder,
// the real SQLite file and a real worker pool, reached only through the command bridge.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "host/runtime.hpp"
#include "main/dispatch.hpp"
#include "main/startup.hpp"
#include "main/state.hpp"

namespace test {

namespace fs = std::filesystem;

// A whole file's bytes; empty when it cannot be read.
inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Points HOME at a new empty folder (and the per-user key with it) for the test's lifetime.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (fs::temp_directory_path() / "cr-home-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    if (const char* old = std::getenv("HOME")) old_home_ = old;
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_xdg_ = old;
    setenv("HOME", dir_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  ~TempHome() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    if (old_home_) setenv("HOME", old_home_->c_str(), 1);
    if (old_xdg_) setenv("XDG_CONFIG_HOME", old_xdg_->c_str(), 1);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const fs::path& path() const { return dir_; }
  fs::path data_dir() const { return dir_ / ".vesper"; }
  fs::path db_path() const { return data_dir() / "vesper.db"; }
  fs::path key_path() const { return dir_ / ".config" / "cobalt-relay" / "protection.key"; }

  // Today's error log (local date), as lines; empty when the file does not exist.
  fs::path log_path() const {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    return data_dir() / "logs" / ("error-" + std::string(day) + ".log");
  }
  std::string log_text() const { return slurp(log_path()); }
  // The messages of the log's lines, without the time stamps.
  std::vector<std::string> log_messages() const {
    std::vector<std::string> out;
    std::istringstream in(log_text());
    for (std::string line; std::getline(in, line);) {
      auto at = line.find("] ERROR: ");
      out.push_back(at == std::string::npos ? line : line.substr(at + 9));
    }
    return out;
  }

 private:
  fs::path dir_;
  std::optional<std::string> old_home_, old_xdg_;
};

// Starts the program's side (data folder, database, managed state) and a worker pool.
class Backend {
 public:
  explicit Backend(std::size_t threads = 4) : threads_(threads) {}

  // Runs start-up; a fatal start-up message fails the test.
  const app::Services& start() {
    auto built = app::build_app_state();
    if (!built) {
      ADD_FAILURE() << "start-up failed: " << built.error();
      return services_;
    }
    runtime_ = std::make_unique<host::Runtime>(threads_);
    services_.state = *built;
    services_.runtime = runtime_.get();
    return services_;
  }

  const app::Services& services() const { return services_; }
  TempHome& home() { return home_; }

  // Ends a command abnormally while it holds the outer lock, as a failing task would.
  void poison_db() {
    try {
      auto held = services_.state->db->lock();
      throw std::runtime_error("a task failed while holding the database");
    } catch (const std::runtime_error&) {
    }
  }

 private:
  TempHome home_;  // first in, last out: the folder outlives the pool and the database
  std::size_t threads_;
  app::Services services_;
  std::unique_ptr<host::Runtime> runtime_;
};

// Direct access to the database file, for setting up old schemas and looking behind replies.
class RawDb {
 public:
  explicit RawDb(const fs::path& file) {
    fs::create_directories(file.parent_path());
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db_);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (error ? error : "?");
      sqlite3_free(error);
    }
  }

  // Every row of a query, each column as text ("NULL" for null).
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const auto* text = sqlite3_column_text(stmt, i);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return out;
  }
  std::string one(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() || r[0].empty() ? "<none>" : r[0][0];
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace test

#pragma once
// The program's one managed state.

#include <memory>

#include "db/database.hpp"
#include "db/poison.hpp"

namespace app {

// `db` is taken before the database's own `conn`; a command that ends abnormally while holding
// it poisons it for the rest of the run.
struct AppState {
  std::shared_ptr<db::PoisonMutex<db::Database>> db;
};

}  // namespace app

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

// The one way to the database: `body` runs on it while the outer lock is held, and the lock is
// released when it returns. A poisoned lock runs `poisoned` instead, which gives the command's own
// answer for that (and writes its log entry where the command keeps one).
template <class Poisoned, class Body>
auto with_database(AppState& state, Poisoned&& poisoned, Body&& body) {
  auto guard = state.db->lock();
  if (!guard) return poisoned();
  return body(**guard);
}

}  // namespace app

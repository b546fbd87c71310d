#pragma once
// The replies of the plain record commands: the outer lock, one database operation, its reply.

#include <optional>
#include <string>
#include <utility>

#include "db/database.hpp"
#include "main/outcome.hpp"
#include "main/records_json.hpp"
#include "main/state.hpp"

namespace app {

// Runs `op` on the database under the outer lock; a poisoned lock is its failure, with the
// poisoned-lock text alone.
template <class Op>
Outcome under_lock(AppState& state, Op&& op) {
  return with_database(
      state, [] { return Outcome::fail(std::string(db::kPoisonedLock)); }, std::forward<Op>(op));
}

inline Outcome reply_status(const db::Status& status) {
  if (!status) return Outcome::fail(status.error());
  return Outcome::ok(nullptr);
}

template <class T>
Outcome reply_rows(const db::Result<T>& rows) {
  if (!rows) return Outcome::fail(rows.error());
  return Outcome::ok(to_json(rows.value()));
}

// An absent record is replied as null.
template <class T>
Outcome reply_record(const db::Result<std::optional<T>>& record) {
  if (!record) return Outcome::fail(record.error());
  if (!record.value()) return Outcome::ok(nullptr);
  return Outcome::ok(to_json(*record.value()));
}

}  // namespace app

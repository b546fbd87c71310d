/*
 * Commands that save one setting, get one setting, or get all settings. Each `run_` function reads
 * its arguments from the frame and hands them to a helper. The helper prints the call, works under
 * the database lock through `with_database`, and makes every failure both a log entry and the
 * reply text. Keys ending in "_api_key" have non-empty values protected before they are saved, and
 * protected values are made plain again when read. Other values pass through as stored.
 */
#include <string>

#include "db/database.hpp"
#include "main/commands.hpp"
#include "main/error_log.hpp"
#include "main/records_json.hpp"
#include "main/setting_id.hpp"
#include "main/state.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/protect.hpp"

// No line printed or logged here carries a setting's value: only keys, counts and causes.
namespace app {

namespace {

// Built once from `db::kPoisonedLock`, so each poisoned-lock message ends with the same text.
const std::string kPoisoned(db::kPoisonedLock);

// For example "openai_api_key" matches, but a bare "api_key" is one character too short to end
// with "_api_key".
bool is_api_key(std::string_view key) { return key.ends_with("_api_key"); }

// The replied failure is also the log entry, word for word.
Outcome failure(std::string text) {
  log_error(text);
  return Outcome::fail(std::move(text));
}

// A protected value becomes plain; any other stored value is replied as stored.
db::Status reveal(const std::string& key, std::string& value) {
  // Values of other keys, and unprotected ones such as the empty values `save_setting` leaves
  // plain, come back unchanged.
  if (!is_api_key(key) || !platform::is_protected(value)) return db::success();
  auto plain = platform::unprotect(value);
  if (!plain) return db::Error{plain.error()};
  value = std::move(plain).value();
  return db::success();
}

Outcome save_setting(AppState& state, const std::string& key, std::string value) {
  platform::out_line("save_setting command called for key: " + key);
  auto poisoned = [] {
    return failure("Failed to acquire DB lock during save_setting: " + kPoisoned);
  };
  return with_database(state, poisoned, [&](db::Database& d) {
    const std::string fails = "Error saving setting " + key + ": ";
    // Each save builds its row with a fresh random id and the current time; the value is moved in
    // rather than copied.
    db::Setting row{new_setting_id(), key, std::move(value), platform::unix_now()};
    // An empty value is stored plain, and `reveal` later lets it through unchanged.
    if (is_api_key(key) && !row.value.empty()) {
      auto sealed = platform::protect(row.value);
      // A failure to protect the value ends the command before anything is written.
      if (!sealed) return failure(fails + sealed.error());
      row.value = std::move(sealed).value();
    }
    if (auto saved = d.save_setting(row); !saved) return failure(fails + saved.error());
    platform::out_line("Setting saved successfully: " + key);
    return Outcome::ok(nullptr);
  });
}

Outcome get_setting(AppState& state, const std::string& key) {
  platform::out_line("get_setting command called for key: " + key);
  auto poisoned = [] {
    return failure("Failed to acquire DB lock during get_setting: " + kPoisoned);
  };
  return with_database(state, poisoned, [&](db::Database& d) {
    const std::string fails = "Error getting setting " + key + ": ";
    auto stored = d.get_setting_value(key);
    if (!stored) return failure(fails + stored.error());
    // With no stored value the reply stays null.
    Json reply = nullptr;
    if (auto& value = stored.value()) {
      // `reveal` rewrites the value in place, so the reply carries the plain text.
      if (auto shown = reveal(key, *value); !shown) return failure(fails + shown.error());
      reply = std::move(*value);
    }
    platform::out_line("Setting retrieved successfully: " + key);
    return Outcome::ok(std::move(reply));
  });
}

Outcome get_all_settings(AppState& state) {
  platform::out_line("get_all_settings command called");
  auto poisoned = [] {
    return failure("Failed to acquire DB lock during get_all_settings: " + kPoisoned);
  };
  return with_database(state, poisoned, [](db::Database& d) {
    // The database is given the same conversion that `get_setting` applies to a single value, for
    // use on the rows it reads.
    auto rows = d.get_all_settings(reveal);
    if (!rows) return failure("Error getting all settings: " + rows.error());
    platform::out_line("All settings retrieved successfully, count: " +
                       std::to_string(rows.value().size()));
    // Only the row count is printed, never the values.
    return Outcome::ok(to_json(rows.value()));
  });
}

}  // namespace

void run_save_setting(Frame& f) {
  AppState& state = f.state();
  auto key = f.text("key");
  auto value = f.text("value");
  // A refused argument ends the command before anything is saved.
  if (f.refused()) return;
  f.reply(save_setting(state, *key, std::move(*value)));
}

void run_get_setting(Frame& f) {
  AppState& state = f.state();
  auto key = f.text("key");
  if (f.refused()) return;
  f.reply(get_setting(state, *key));
}

void run_get_all_settings(Frame& f) { f.reply(get_all_settings(f.state())); }

}  // namespace app

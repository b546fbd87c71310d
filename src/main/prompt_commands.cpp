#include <string>

#include "db/database.hpp"
#include "main/commands.hpp"
#include "main/records_json.hpp"
#include "main/state.hpp"
#include "platform/clock.hpp"

// The prompt library: nothing here prints or logs, and the arguments are stored unchecked.
namespace app {

namespace {

template <class Op>
Outcome under_lock(AppState& state, Op&& op) {
  auto db = state.db->lock();
  if (!db) return Outcome::fail(std::string(db::kPoisonedLock));
  return op(**db);
}

Outcome reply_status(const db::Status& status) {
  if (!status) return Outcome::fail(status.error());
  return Outcome::ok(nullptr);
}

}  // namespace

void run_save_prompt(Frame& f) {
  AppState& state = f.state();
  db::Prompt prompt;
  prompt.name = f.text("name");
  prompt.prompt = f.text("prompt");
  prompt.model_provider = f.text("modelProvider");
  prompt.model = f.text("model");
  prompt.model_config = f.text("modelConfig");
  f.reply(under_lock(state, [&](db::Database& d) {
    prompt.created_at = prompt.updated_at = platform::unix_now();
    return reply_status(d.save_prompt(prompt));
  }));
}

void run_get_all_prompts(Frame& f) {
  f.reply(under_lock(f.state(), [](db::Database& d) {
    auto rows = d.get_all_prompts();
    if (!rows) return Outcome::fail(rows.error());
    return Outcome::ok(to_json(rows.value()));
  }));
}

void run_delete_prompt(Frame& f) {
  AppState& state = f.state();
  auto id = f.i64("id");
  f.reply(under_lock(state, [&](db::Database& d) { return reply_status(d.delete_prompt(id)); }));
}

}  // namespace app

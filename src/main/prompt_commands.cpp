#include <string>

#include "db/database.hpp"
#include "main/commands.hpp"
#include "main/record_replies.hpp"
#include "main/state.hpp"
#include "platform/clock.hpp"

// The prompt library: nothing here prints or logs, and the arguments are stored unchecked.
namespace app {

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
  f.reply(under_lock(f.state(), [](db::Database& d) { return reply_rows(d.get_all_prompts()); }));
}

void run_delete_prompt(Frame& f) {
  AppState& state = f.state();
  auto id = f.i64("id");
  f.reply(under_lock(state, [&](db::Database& d) { return reply_status(d.delete_prompt(id)); }));
}

}  // namespace app

/*
 * Three commands on the prompt library: save one, list all, and delete one by id. Each reads its
 * arguments from the frame and stops when the frame refuses them. It then runs one database
 * operation under the outer lock and replies with that operation's status or rows.
 */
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
  auto name = f.text("name");
  auto text = f.text("prompt");
  auto model_provider = f.text("modelProvider");
  auto model = f.text("model");
  auto model_config = f.text("modelConfig");
  // Every read comes before this check, so a refused argument stops the command before any of the
  // optionals below is dereferenced.
  if (f.refused()) return;
  db::Prompt prompt;
  prompt.name = std::move(*name);
  prompt.prompt = std::move(*text);
  prompt.model_provider = std::move(*model_provider);
  prompt.model = std::move(*model);
  prompt.model_config = std::move(*model_config);
  f.reply(under_lock(state, [&](db::Database& d) {
    // Both timestamps get the same instant, taken only once the lock is held.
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
  if (f.refused()) return;
  // The id goes to the database as given; the reply is only that operation's status.
  f.reply(under_lock(state, [&](db::Database& d) { return reply_status(d.delete_prompt(*id)); }));
}

}  // namespace app

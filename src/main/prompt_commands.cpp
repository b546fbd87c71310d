#include "main/commands.hpp"

// Placeholder bodies; each is replaced by its real command.
namespace app {
void run_save_prompt(Frame& f) { f.reply(Outcome::fail("save_prompt is not built yet")); }
void run_get_all_prompts(Frame& f) { f.reply(Outcome::fail("get_all_prompts is not built yet")); }
void run_delete_prompt(Frame& f) { f.reply(Outcome::fail("delete_prompt is not built yet")); }
}  // namespace app

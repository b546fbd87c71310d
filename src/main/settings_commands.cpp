#include "main/commands.hpp"

// Placeholder bodies; each is replaced by its real command.
namespace app {
void run_save_setting(Frame& f) { f.reply(Outcome::fail("save_setting is not built yet")); }
void run_get_setting(Frame& f) { f.reply(Outcome::fail("get_setting is not built yet")); }
void run_get_all_settings(Frame& f) { f.reply(Outcome::fail("get_all_settings is not built yet")); }
}  // namespace app

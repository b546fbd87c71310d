#include "main/commands.hpp"

// Placeholder bodies; each is replaced by its real command.
namespace app {
void run_export_content(Frame& f) { f.reply(Outcome::fail("export_content is not built yet")); }
}  // namespace app

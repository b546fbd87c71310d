#include "main/commands.hpp"

// Placeholder bodies; each is replaced by its real command.
namespace app {
void run_perplexity_search(Frame& f) { f.reply(Outcome::fail("perplexity_search is not built yet")); }
}  // namespace app

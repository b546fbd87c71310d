#include "main/commands.hpp"

// Placeholder bodies; each is replaced by its real command.
namespace app {
void run_check_ollama(Frame& f) { f.reply(Outcome::fail("check_ollama is not built yet")); }
void run_list_ollama_models(Frame& f) { f.reply(Outcome::fail("list_ollama_models is not built yet")); }
void run_generate_ollama_text(Frame& f) { f.reply(Outcome::fail("generate_ollama_text is not built yet")); }
}  // namespace app

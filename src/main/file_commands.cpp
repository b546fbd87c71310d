#include "main/commands.hpp"

// Placeholder bodies; each is replaced by its real command.
namespace app {
void run_save_file(Frame& f) { f.reply(Outcome::fail("save_file is not built yet")); }
void run_write_file(Frame& f) { f.reply(Outcome::fail("write_file is not built yet")); }
void run_download_file(Frame& f) { f.reply(Outcome::fail("download_file is not built yet")); }
void run_create_dir(Frame& f) { f.reply(Outcome::fail("create_dir is not built yet")); }
void run_exists_dir(Frame& f) { f.reply(Outcome::fail("exists_dir is not built yet")); }
void run_get_downloads_dir(Frame& f) { f.reply(Outcome::fail("get_downloads_dir is not built yet")); }
}  // namespace app

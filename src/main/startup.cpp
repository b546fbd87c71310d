/*
 * Sets up the program's side at start. data_folder makes the data folder under the home folder,
 * and build_app_state opens the database file inside it and wraps the handle in a PoisonMutex held
 * by a new AppState. remove_abandoned_downloads clears leftover staged download files. Failures
 * come back as messages in a platform::Result.
 */
#include "main/startup.hpp"

#include <filesystem>
#include <system_error>

#include "db/database.hpp"
#include "main/data_folder.hpp"
#include "platform/beneath.hpp"
#include "platform/downloads.hpp"
#include "platform/home.hpp"

namespace app {

platform::Result<std::filesystem::path> data_folder() {
  auto home = platform::home_dir();
  if (!home) return platform::failure("Failed to get home directory");

  std::filesystem::path data_dir = *home / kDataFolderName;
  std::error_code ec;
  // The error_code overload reports through ec instead of throwing, and a folder that already
  // exists is not an error.
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return platform::failure("Failed to create app directory: " + ec.message());
  return data_dir;
}

platform::Result<std::shared_ptr<AppState>> build_app_state() {
  auto data_dir = data_folder();
  if (!data_dir) return platform::failure(data_dir.error());

  auto database = db::open_database((*data_dir / "vesper.db").string());
  if (!database) return platform::failure("Failed to initialize database: " + database.error());

  auto state = std::make_shared<AppState>();
  state->db = std::make_shared<db::PoisonMutex<db::Database>>(std::move(database).value());
  return state;
}

void remove_abandoned_downloads() {
  if (auto folder = platform::downloads_dir()) platform::remove_abandoned_staged_files(*folder);
}

}  // namespace app

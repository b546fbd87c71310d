#pragma once
// Start-up of the program's side: the data folder, the database and the managed state.

#include <filesystem>
#include <memory>
#include <string>

#include "main/state.hpp"
#include "platform/result.hpp"

namespace app {

// Finds the home folder and creates the data folder in it when missing. A failure is the message
// the program ends with ("Failed to get home directory", "Failed to create app directory: ...").
platform::Result<std::filesystem::path> data_folder();

// Finds the home folder, creates the data folder (data_folder), opens and migrates the database,
// and builds the managed state. A fatal failure is returned as the message the program ends with
// ("Failed to get home directory", "Failed to create app directory: ...", ...).
platform::Result<std::shared_ptr<AppState>> build_app_state();

// Removes from the Downloads folder the staged files of downloads that a program ended before
// they were done (platform::remove_abandoned_staged_files). Nothing when there is no such folder.
void remove_abandoned_downloads();

}  // namespace app

#pragma once
// `handle_download_event`: where a download from the main window's web view is saved.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/download.hpp"

namespace app {

// The last piece of the URL's path, not percent-decoded; "download.zip" when it is empty.
std::string download_name(std::string_view url);

// An absolute name, a root or drive prefix, or a ".." component (either separator).
bool is_refused_download_name(std::string_view name);

// The user's Downloads folder (created when missing); none without a home folder.
std::optional<std::filesystem::path> downloads_folder();

using FolderLookup = std::function<std::optional<std::filesystem::path>()>;

// Prints the event's console line; a requested download is saved under its name from the URL in
// the Downloads folder (the web view's proposal stays when there is no such folder). False only
// for a refused name. Runs on the event-loop thread.
bool handle_download_event(host::DownloadEvent& event,
                           const FolderLookup& folder = downloads_folder);

}  // namespace app

#pragma once
// `handle_download_event`: where a download from the main window's web view is saved.

#include <climits>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/download_event.hpp"

namespace app {

// The last piece of the URL's path, not percent-decoded; "download.zip" when it is empty.
std::string download_name(std::string_view url);

// An absolute name, a root or drive prefix, a ".." component (either separator), a "/" inside
// it or the name "." (which would be the folder itself).
bool is_refused_download_name(std::string_view name);

// Whether a name is already used in the Downloads folder (by a file, a folder or a link).
using NameTaken = std::function<bool(const std::string&)>;

// The longest name a folder entry may have, in bytes.
inline constexpr std::size_t kNameMax = NAME_MAX;

// `stem` + `tag` + `extension` within `kNameMax` bytes: the stem is cut, at a character boundary,
// and the extension kept (unless it is so long that it is cut with the stem).
std::string fit_name(std::string stem, std::string_view tag, std::string extension);

// `name` when it is free, else the first free "stem (n).ext" as browsers number copies; none
// when even the last number tried is taken. Each is shortened to what a folder entry takes.
std::optional<std::string> next_free_name(const std::string& name, const NameTaken& taken);

// The name a requested download is saved under: for object and data URLs the name the page gave
// the link (the web view's suggestion; the URL's when there is none), for every other URL the
// last piece of its path; then the next free one. None for a refused name.
std::optional<std::string> choose_download_name(std::string_view url, std::string_view suggested,
                                                const NameTaken& taken);

// The user's Downloads folder (created when missing); none without a home folder.
std::optional<std::filesystem::path> downloads_folder();

using FolderLookup = std::function<std::optional<std::filesystem::path>()>;

// Prints the event's console line; a requested download is saved in the Downloads folder under
// `choose_download_name` (the web view's proposal stays when there is no such folder). False, with
// the event's `refusal` set, for a folder that cannot take a new file, a refused name or one that
// could not be checked beneath the folder. Runs on the event-loop thread.
bool handle_download_event(host::DownloadEvent& event,
                           const FolderLookup& folder = downloads_folder);

}  // namespace app

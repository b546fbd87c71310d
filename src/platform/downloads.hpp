#pragma once
// The user's Downloads folder, in place of the Downloads known folder.

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// The reply of the commands that need the folder when there is none.
inline constexpr std::string_view kNoDownloads = "Could not find Downloads directory";

// The XDG download directory of the user's `user-dirs.dirs` when it names one, else
// home/Downloads; none only when no home folder can be found. Nothing is created. Thread-safe.
std::optional<std::filesystem::path> downloads_dir();

}  // namespace platform

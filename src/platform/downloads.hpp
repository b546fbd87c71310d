#pragma once
// The user's Downloads folder, in place of the Downloads known folder.

#include <filesystem>
#include <optional>

namespace platform {

// The XDG download directory of the user's `user-dirs.dirs` when it names one, else
// home/Downloads; none only when no home folder can be found. Nothing is created. Thread-safe.
std::optional<std::filesystem::path> downloads_dir();

}  // namespace platform

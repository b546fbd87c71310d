#pragma once
// The user's Downloads folder, in place of the Downloads known folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/beneath.hpp"

namespace platform {

// The reply of the commands that need the folder when there is none.
inline constexpr std::string_view kNoDownloads = "Could not find Downloads directory";

// The XDG download directory of the user's `user-dirs.dirs` when it names one, else
// home/Downloads; none only when no home folder can be found. Nothing is created. Thread-safe.
std::optional<std::filesystem::path> downloads_dir();

// Creates the Downloads folder `downloads` with its missing parents; an existing folder is
// success, also one reached through a link. Beneath `home` nothing is created through a link that
// leads out of the home's tree (that fails with `escapes`); a folder configured outside the home
// is created where it is named.
Beneath create_downloads_dir(const std::filesystem::path& home,
                             const std::filesystem::path& downloads);

// The refusal of a Downloads folder that leads out of the home's tree.
std::string downloads_outside_home_text(const std::filesystem::path& downloads);

}  // namespace platform
